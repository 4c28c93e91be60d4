// The host hooks of a render and the part that both render classes share.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/os/sync.h"
#include "platform/picture/bitmap.h"

// Called with every compressed frame (header included) just before it is decoded.
using VideoFrameCallback = void (*)(void* user, const uint8_t* frame, int length);

// Receives every decoded (or, for a raw preview, drawn) picture: bottom-up rows in the format
// that VIDEORenderGetFormat reports. The picture is lent for the call.
class IVideoFrameSink {
 public:
  virtual void OnFrame(void* user, int width, int height, const uint8_t* bits, int bytes) = 0;

 protected:
  ~IVideoFrameSink() = default;
};

// Holds a render's picture sink and the format of the pictures handed to it. The sink, its
// user value and the format are kept under a lock of their own, which is also held while the
// sink runs: once SetFrameSink returns, the previous sink is no longer called.
class CFrameSinkHolder {
 public:
  CFrameSinkHolder() { std::memset(&m_bihSink, 0, sizeof m_bihSink); }
  virtual ~CFrameSinkHolder() = default;
  CFrameSinkHolder(const CFrameSinkHolder&) = delete;
  CFrameSinkHolder& operator=(const CFrameSinkHolder&) = delete;

  // Stores the sink (NULL removes it) and its user value; returns 1.
  virtual int SetFrameSink(void* user, IVideoFrameSink* sink) {
    std::lock_guard<qv::os::CriticalSection> lock(m_sinkLock);
    m_pSinkUser = user;
    m_pFrameSink = sink;
    return 1;
  }
  // Copies the 40-byte header of the pictures handed out (zero before the first); returns 1.
  virtual int GetFormat(BITMAPINFOHEADER* out) {
    std::lock_guard<qv::os::CriticalSection> lock(m_sinkLock);
    if (out) *out = m_bihSink;
    return 1;
  }

 protected:
  // Records the format of the pictures handed out and their byte count.
  void SetSinkFormat(const BITMAPINFOHEADER& header, int imageBytes) {
    std::lock_guard<qv::os::CriticalSection> lock(m_sinkLock);
    m_bihSink = header;
    m_nImageBytes = imageBytes;
  }
  int ImageBytes() {
    std::lock_guard<qv::os::CriticalSection> lock(m_sinkLock);
    return m_nImageBytes;
  }
  // Hands one picture to the sink when one is set.
  void DeliverFrame(int width, int height, const uint8_t* bits, int bytes) {
    std::lock_guard<qv::os::CriticalSection> lock(m_sinkLock);
    if (m_pFrameSink) m_pFrameSink->OnFrame(m_pSinkUser, width, height, bits, bytes);
  }

 private:
  qv::os::CriticalSection m_sinkLock;
  IVideoFrameSink* m_pFrameSink = nullptr;
  void* m_pSinkUser = nullptr;
  BITMAPINFOHEADER m_bihSink;
  int m_nImageBytes = 0;
};
