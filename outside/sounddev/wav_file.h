// Minimal WAV (RIFF, 16-bit PCM) reading and writing for the virtual sound device.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qv::sounddev {

// Reads a 16-bit PCM WAV file, mixes its channels down to mono and converts it to outRate.
// False when the file is missing or not 16-bit PCM; rates outside 8,000 to 192,000 Hz and
// channel counts outside 1 to 8 are refused with a log line.
bool ReadWavMono(const std::string& path, int outRate, std::vector<int16_t>* samples);

// Writes a 16-bit mono WAV file incrementally; the header sizes are fixed at Close.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, int rate);
  void Write(const int16_t* samples, int count);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  FILE* file_ = nullptr;
  uint32_t dataBytes_ = 0;
  int rate_ = 0;
};

}  // namespace qv::sounddev
