/*
 * Wraps a POSIX file descriptor, held in m_hFile with -1 meaning closed, behind calls that answer
 * true or false and fill an optional error slot. Open must succeed first, since every other
 * operation checks the descriptor and fails with -1 otherwise. Read and Write act at the current
 * position, which SeekFile and SeekToEnd move. ReadAt seeks and then repeats Read, while WriteAt
 * uses positioned writes that leave the position alone. Failures are logged with the clock's tick
 * count.
 */
#include "recfile/tfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/log.h"
#include "platform/os/clock.h"

namespace qv::rec {

namespace {

// Tick count for log lines, cut to int to match the %d in the formats.
int Tick() { return int(qv::os::GetTickCount()); }

bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

// Success clears the slot to 0, so a reused slot never keeps an older code.
bool Done(int* error) {
  if (error) *error = 0;
  return true;
}

}  // namespace

// Close on a file that is not open only reports -1 without logging, so destroying an unopened
// TFile does nothing more.
TFile::~TFile() { Close(); }

bool TFile::Open(const char* path, bool write, int* error) {
  if (m_hFile >= 0) {
    LogPrintLevel(3, "TFile::Open failed m_hFile is not null,ErrCode:%d,time:%d\n", -1, Tick());
    return Fail(error, -1);
  }
  // Writing truncates an existing file to zero length. The 0644 mode only matters when O_CREAT
  // makes a new file.
  const int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  int fd = path ? ::open(path, flags, 0644) : -1;
  if (fd < 0) {
    // A null path never reaches open and is reported as EINVAL.
    const int code = path ? errno : EINVAL;
    LogPrintLevel(3, "TFile::Open %s failed ErrCode:%d, %s,time:%d\n", write ? "CreateFile" : "OpenFile", code,
                  path ? path : "", Tick());
    return Fail(error, code);
  }
  m_hFile = fd;
  return Done(error);
}

bool TFile::Close(int* error) {
  if (m_hFile < 0) return Fail(error, -1);
  ::close(m_hFile);
  // The result of close is not checked, and the handle is reset either way so the object can be
  // opened again.
  m_hFile = -1;
  return Done(error);
}

bool TFile::Read(void* buffer, uint32_t count, uint32_t* done, int* error) {
  if (done) *done = 0;
  if (m_hFile < 0) {
    LogPrintLevel(3, "TFile::Read failed m_hFile is null,ErrCode:%d,time:%d\n", -1, Tick());
    return Fail(error, -1);
  }
  ssize_t n;
  // Only an interrupted call is retried. A short count is returned as it is, and 0 at the end of
  // the file still answers true.
  do {
    n = ::read(m_hFile, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    LogPrintLevel(3, "TFile::Read ::ReadFile failed,ErrCode:%d,time:%d\n", code, Tick());
    return Fail(error, code);
  }
  if (done) *done = uint32_t(n);
  return Done(error);
}

bool TFile::Write(const void* buffer, uint32_t count, uint32_t* done, int* error) {
  if (done) *done = 0;
  if (m_hFile < 0) {
    LogPrintLevel(3, "TFile::Write failed m_hFile is null,ErrCode:%d,time:%d\n", -1, Tick());
    return Fail(error, -1);
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t written = 0;
  while (written < count) {
    ssize_t n = ::write(m_hFile, p + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts nothing is reported as ENOSPC. done keeps the bytes already out, e.g.
      // 600 of 1000, so the caller knows how far the file got.
      const int code = n < 0 ? errno : ENOSPC;
      if (done) *done = written;
      LogPrintLevel(3, "TFile::Write ::WriteFile failed,ErrCode:%d,time:%d\n", code, Tick());
      return Fail(error, code);
    }
    written += uint32_t(n);
  }
  if (done) *done = written;
  return Done(error);
}

bool TFile::GetFileSize(uint64_t* size, int* error) {
  if (size) *size = 0;
  if (m_hFile < 0) {
    LogPrintLevel(3, "TFile::GetFileSize failed m_hFile is null,ErrCode:%d,time:%d\n", -1, Tick());
    return Fail(error, -1);
  }
  struct stat st;
  if (::fstat(m_hFile, &st) != 0) {
    const int code = errno;
    LogPrintLevel(3, "TFile::GetFileSize ::WriteFile failed,ErrCode:%d,time:%d\n", code, Tick());
    return Fail(error, code);
  }
  if (size) *size = uint64_t(st.st_size);
  return Done(error);
}

bool TFile::SeekFile(uint64_t offset, int* error) {
  if (m_hFile < 0) {
    LogPrintLevel(3, "TFile::SeekFile failed m_hFile is null,ErrCode:%d,time:%d\n", -1, Tick());
    return Fail(error, -1);
  }
  if (::lseek(m_hFile, off_t(offset), SEEK_SET) < 0) {
    const int code = errno;
    LogPrintLevel(3, "TFile::SeekFile ::SetFilePointer failed,ErrCode:%d,time:%d\n", code, Tick());
    return Fail(error, code);
  }
  return Done(error);
}

bool TFile::SeekToEnd(int* error) {
  if (m_hFile < 0) {
    LogPrintLevel(3, "TFile::SeekToEnd failed m_hFile is null,ErrCode:%d,time:%d\n", -1, Tick());
    return Fail(error, -1);
  }
  if (::lseek(m_hFile, 0, SEEK_END) < 0) {
    const int code = errno;
    LogPrintLevel(3, "TFile::SeekToEnd ::SetFilePointer failed,ErrCode:%d,time:%d\n", code, Tick());
    return Fail(error, code);
  }
  return Done(error);
}

bool TFile::ReadAt(uint64_t offset, void* buffer, uint32_t count) {
  if (!SeekFile(offset)) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    uint32_t n = 0;
    // A read of 0 bytes before count is reached means the file ended early, so the call answers
    // false instead of looping forever.
    if (!Read(p + got, count - got, &n) || n == 0) return false;
    got += n;
  }
  return true;
}

bool TFile::WriteAt(uint64_t offset, const void* buffer, uint32_t count) {
  if (m_hFile < 0) {
    LogPrintLevel(3, "TFile::Write failed m_hFile is null,ErrCode:%d,time:%d\n", -1, Tick());
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t written = 0;
  while (written < count) {
    // pwrite takes the offset itself, so a retry after a partial write goes to offset + written
    // and the position used by Read and Write stays where it was.
    ssize_t n = ::pwrite(m_hFile, p + written, count - written, off_t(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // There is no error slot here: errno, or ENOSPC for a write of nothing, goes only to the
      // log.
      LogPrintLevel(3, "TFile::Write ::WriteFile failed,ErrCode:%d,time:%d\n", n < 0 ? errno : ENOSPC, Tick());
      return false;
    }
    written += uint32_t(n);
  }
  return true;
}

}  // namespace qv::rec
