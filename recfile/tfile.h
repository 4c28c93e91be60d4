// TFile: the thin file access both halves of the recording library use. Each operation answers
// true or false and, when given an error slot, stores 0 on success, the system error (errno) on
// failure, or -1 when the file is not open. Failures are logged at level 3 of the module log.
#pragma once
#include <cstdint>

namespace qv::rec {

class TFile {
 public:
  TFile() = default;
  virtual ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // write: create or truncate for writing; otherwise open an existing file for reading.
  // Refused when already open.
  bool Open(const char* path, bool write, int* error = nullptr);
  bool Close(int* error = nullptr);
  // One read (fewer bytes than asked at the end of the file; 0 there).
  bool Read(void* buffer, uint32_t count, uint32_t* done, int* error = nullptr);
  // One write, which fails unless every byte was written.
  bool Write(const void* buffer, uint32_t count, uint32_t* done, int* error = nullptr);
  bool GetFileSize(uint64_t* size, int* error = nullptr);
  bool SeekFile(uint64_t offset, int* error = nullptr);
  bool SeekToEnd(int* error = nullptr);

  // Reads exactly count bytes at offset (false on a short read); the file position moves
  // behind them.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t count);
  // Writes count bytes at offset in one positioned write; the file position does not move.
  bool WriteAt(uint64_t offset, const void* buffer, uint32_t count);

  bool IsOpen() const { return m_hFile >= 0; }

 protected:
  int m_hFile = -1;
};

}  // namespace qv::rec
