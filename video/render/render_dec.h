// CVideoRenderDec: the render behind one render id. It queues the compressed frames of one
// received stream, decodes them on its own thread straight into the pixel format the window
// drawing wants, lays the overlay text over each picture and draws it. It also posts format and
// receive-rate notices to a host window, hands frames and pictures to host hooks and writes
// snapshots.
//
// Locks, taken in this order: frame lock (a whole frame's decode), picture lock (the last
// picture, overlay text, snapshot and refresh state), decoder lock (decoder and drawing). The
// queue and the receive-rate counters belong to Write, which runs on the caller's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/buffer_pool.h"
#include "foundation/named_thread.h"
#include "platform/os/sync.h"
#include "platform/window/window.h"
#include "video/render/frame_header.h"
#include "video/render/frame_sink.h"
#include "video/draw/video_render.h"
#include "video/render/decoder.h"
#include "video/render/fx.h"

class CVideoRenderDec : public CNamedThread, public CFrameSinkHolder {
 public:
  // id: the render id, used in log lines.
  explicit CVideoRenderDec(uint32_t id);
  ~CVideoRenderDec() override;

  // Binds the render to its window; 0 (logged) when the handle is not a window.
  int StartRender(qv::win::HWND hwnd);
  // Stores the drawing rectangle (client coordinates); empty sides become 1 pixel.
  void SetDrawRect(const qv::win::RECT* rect);
  // Queues one compressed frame (header and payload); never waits: a full queue drops it.
  void Write(const uint8_t* frame, int length);
  // Ends the thread and closes drawing and decoder.
  void Stop() override;
  // Draws the last picture again (when drawing is enabled and a picture exists).
  void Refresh();
  // Writes the last picture to path as a 24-bit BMP when drawing is enabled and a picture
  // exists; otherwise nothing is written until the next call. Returns 1.
  int Snapshot(const char* path);
  // Overlay text (NULL removes it); at most 127 characters are kept.
  void SetDrawText(const char* text);
  // Extra text at x, y (NULL removes the text at that place).
  void SetDrawTextEx(const char* text, int x, int y);

  void EnableDraw(int enable) { enableDraw_ = enable != 0; }
  void EnablePostProc(int enable) { postProc_ = enable; }
  int PostProc() const { return postProc_; }
  void SetNotify(qv::win::HWND hwnd, qv::win::UINT message, qv::win::WPARAM wParam);
  void SetFrameCallback(int enable, void* user, VideoFrameCallback callback);
  void ApplyPictureSettings(const VIDEO_RENDER_SETTINGS* settings);
  uint16_t GetWidth() const { return width_.load(); }
  uint16_t GetHeight() const { return height_.load(); }

  // The thread body: decodes and draws queued frames until the queue is stopped.
  uint32_t Run() override;

  // Decodes and draws one frame; returns whether it was decoded. Runs on the render's thread
  // (tests call it directly).
  bool RealDraw(const uint8_t* frame, int length);

 private:
  struct Notify {
    qv::win::HWND hwnd = 0;
    qv::win::UINT message = 0;
    qv::win::WPARAM wParam = 0;
  };

  void PostNotice(qv::win::LPARAM lParam);
  void CountRate(int length);
  bool AcceptSequence(const VIDEO_FRAME_HEADER& h);
  bool SetUpDrawing(const VIDEO_FRAME_HEADER& h);  // decoder lock held
  bool ReopenDecoder(const VIDEO_FRAME_HEADER& h);  // decoder lock held
  void DrawPicture();                               // picture and decoder locks held
  void WritePictureSnapshot();                       // picture lock held

  const uint32_t id_;
  std::atomic<int> postProc_{0};
  qv::render::PictureChainPtr chain_;
  bool drawText_ = false;
  qv::render::TextOverlayPtr overlay_;
  qv::os::CriticalSection notifyLock_;
  Notify notify_;
  qv::os::CriticalSection hookLock_;
  bool hookEnabled_ = false;
  void* hookUser_ = nullptr;
  VideoFrameCallback hook_ = nullptr;
  qv::win::HWND window_ = 0;
  CVideoRender m_VideoRender;
  qv::render::RenderDecoder mhDecoder;
  std::vector<uint8_t> m_pbDecompressBits;
  VIDEO_FRAME_HEADER curHeader_;
  VIDEO_FRAME_HEADER openHeader_;
  std::atomic<uint16_t> width_{0};
  std::atomic<uint16_t> height_{0};
  qv::win::RECT drawRect_ = {0, 0, 1, 1};
  qv::os::CriticalSection decoderLock_;
  qv::os::CriticalSection pictureLock_;
  qv::os::CriticalSection frameLock_;
  BITMAPINFO pictureFormat_;
  std::atomic<bool> enableDraw_{true};
  uint8_t lastKeyNo_ = 0;
  uint8_t lastFrameNo_ = 0;
  bool refreshPending_ = false;
  bool havePicture_ = false;
  uint32_t rateStart_ = 0;
  double rateBytes_ = 0;
  int rateFrames_ = 0;
  bool snapshotPending_ = false;
  std::string snapshotPath_;
  qv::render::TextListPtr textList_;
  bool drawingSetUp_ = false;
  int setUpWidth_ = 0;
  int setUpHeight_ = 0;
  char overlayText_[128] = {};
  std::unique_ptr<CBufferPool> queue_;
};
