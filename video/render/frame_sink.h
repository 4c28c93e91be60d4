// The part that both render classes share: the picture sink of the host hooks (qvrender.h).
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/os/sync.h"
#include "platform/picture/bitmap.h"
#include "video/render/qvrender.h"

// Holds a render's picture sink and the format of the pictures handed to it. The sink, its
// user value and the format are kept under a lock of their own, which is also held while the
// sink runs: once SetFrameSink returns, the previous sink is no longer called.
class CFrameSinkHolder {
 public:
  CFrameSinkHolder() { std::memset(&sinkFormat_, 0, sizeof sinkFormat_); }
  virtual ~CFrameSinkHolder() = default;
  CFrameSinkHolder(const CFrameSinkHolder&) = delete;
  CFrameSinkHolder& operator=(const CFrameSinkHolder&) = delete;

  // Stores the sink (NULL removes it) and its user value; returns 1.
  virtual int SetFrameSink(void* user, IVideoFrameSink* sink) {
    std::lock_guard<qv::os::CriticalSection> lock(sinkLock_);
    sinkUser_ = user;
    frameSink_ = sink;
    return 1;
  }
  // Copies the 40-byte header of the pictures handed out (zero before the first); returns 1.
  virtual int GetFormat(BITMAPINFOHEADER* out) {
    std::lock_guard<qv::os::CriticalSection> lock(sinkLock_);
    if (out) *out = sinkFormat_;
    return 1;
  }

 protected:
  // Records the format of the pictures handed out and their byte count.
  void SetSinkFormat(const BITMAPINFOHEADER& header, int imageBytes) {
    std::lock_guard<qv::os::CriticalSection> lock(sinkLock_);
    sinkFormat_ = header;
    imageBytes_ = imageBytes;
  }
  int ImageBytes() {
    std::lock_guard<qv::os::CriticalSection> lock(sinkLock_);
    return imageBytes_;
  }
  // Hands one picture to the sink when one is set.
  void DeliverFrame(int width, int height, const uint8_t* bits, int bytes) {
    std::lock_guard<qv::os::CriticalSection> lock(sinkLock_);
    if (frameSink_) frameSink_->OnFrame(sinkUser_, width, height, bits, bytes);
  }

 private:
  qv::os::CriticalSection sinkLock_;
  IVideoFrameSink* frameSink_ = nullptr;
  void* sinkUser_ = nullptr;
  BITMAPINFOHEADER sinkFormat_;
  int imageBytes_ = 0;
};
