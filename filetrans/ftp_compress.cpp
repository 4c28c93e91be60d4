// The upload's preparation of a file (JPEG, then gzip) and the download's unpacking.
#include <cstdio>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "filetrans/ftp_mgr_base.h"
#include "filetrans/gzip_file.h"
#include "filetrans/picture_prep.h"
#include "foundation/log.h"
#include "platform/os/clock.h"

namespace {

// One counter is shared by every task, so two unpackings in the same tick still get different
// temporary names.
std::atomic<int> g_unpackCounter{0};

// Appends the tick in decimal and the suffix, so "a.bmp" at tick 5000 becomes "a.bmp5000.jpeg".
std::string WithTick(const std::string& path, const char* suffix) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "%u%s", qv::os::GetTickCount(), suffix);
  return path + tail;
}

}  // namespace

bool CFtpMgrBase::CompressFile(FileEntry& record, int i) {
  std::string input;
  // Once a step is done the record's path already names the prepared file, so it is reused.
  // Otherwise the converter's path for page i + 1 is taken while a converter is set.
  if (record.bJpeg || record.bCompressed) {
    input = record.szLocalFile;
  } else if (qv::filetrans::IConvertPathSource* src = qv::filetrans::GetConvertPathSource()) {
    input = src->GetConvertFilePath(i + 1);
  } else {
    input = record.szLocalFile;
  }
  if (jpegFlag_ && !record.bJpeg) {
    const std::string output = WithTick(input, ".jpeg");
    ::unlink(output.c_str());
    if (!ConvertPictureToJpeg(input.c_str(), output.c_str())) {
      LogPrint("Convert to jpeg failed local[%d]=%s\n", i, input.c_str());
      return false;
    }
    record.bJpeg = 1;
    input = output;
    // The record is updated so that the gzip step and later selections use the JPEG, and the flag
    // keeps the conversion from repeating.
    record.szLocalFile = output;
  }
  if (cmpFlag_ && !record.bCompressed) {
    // The name builds on the current input, which may already be the JPEG, giving for example
    // "a.bmp5000.jpeg5001.zip".
    const std::string output = WithTick(input, ".zip");
    ::unlink(output.c_str());
    std::string error;
    if (!qv::filetrans::GzipFile(input, output, &error)) {
      LogPrint("CFtpMgrBase::CompressFile Failed index=%d, file=%s error=%s\n", i, input.c_str(), error.c_str());
      return false;
    }
    record.bCompressed = 1;
    record.szLocalFile = output;
  }
  return true;
}

bool CFtpMgrBase::UnCompressFile(const std::string& received, const std::string& finalName) {
  if (!cmpFlag_) return true;
  // The temporary file is named after the final name plus the counter and the tick, for example
  // "doc.pdf-3-70000".
  const int n = ++g_unpackCounter;
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%d-%u", n, qv::os::GetTickCount());
  const std::string temporary = finalName + tail;
  std::string error;
  if (!qv::filetrans::GunzipFile(received, temporary, &error)) {
    ::unlink(temporary.c_str());
    LogPrint("CFtpMgrBase::UnCompressFile Failed file=%s error=%s\n", finalName.c_str(), error.c_str());
    return false;
  }
  // The rename replaces the final name in one step.
  if (std::rename(temporary.c_str(), finalName.c_str()) != 0) {
    ::unlink(temporary.c_str());
    LogPrint("CFtpMgrBase::UnCompressFile Failed file=%s error=%s\n", finalName.c_str(), "rename failed");
    return false;
  }
  ::unlink(received.c_str());
  return true;
}
