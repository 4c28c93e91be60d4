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

  void EnableDraw(int enable) { m_bEnableDraw = enable != 0; }
  void EnablePostProc(int enable) { m_bPostProc = enable; }
  int PostProc() const { return m_bPostProc; }
  void SetNotify(qv::win::HWND hwnd, qv::win::UINT message, qv::win::WPARAM wParam);
  void SetFrameCallback(int enable, void* user, VideoFrameCallback callback);
  void ApplyPictureSettings(const VIDEO_RENDER_SETTINGS* settings);
  uint16_t GetWidth() const { return m_wWidth.load(); }
  uint16_t GetHeight() const { return m_wHeight.load(); }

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

  const uint32_t m_nId;
  std::atomic<int> m_bPostProc{0};
  PictureChainPtr m_pChain;
  bool m_bDrawText = false;
  TextOverlayPtr m_pOverlay;
  qv::os::CriticalSection m_notifyLock;
  Notify m_notify;
  qv::os::CriticalSection m_hookLock;
  bool m_bHookEnabled = false;
  void* m_pHookUser = nullptr;
  VideoFrameCallback m_pfnHook = nullptr;
  qv::win::HWND m_hWnd = 0;
  CVideoRender m_VideoRender;
  CRenderDecoder mhDecoder;
  std::vector<uint8_t> m_pbDecompressBits;
  VIDEO_FRAME_HEADER m_curHeader;
  VIDEO_FRAME_HEADER m_openHeader;
  std::atomic<uint16_t> m_wWidth{0};
  std::atomic<uint16_t> m_wHeight{0};
  qv::win::RECT m_rcDraw = {0, 0, 1, 1};
  qv::os::CriticalSection m_decoderLock;
  qv::os::CriticalSection m_pictureLock;
  qv::os::CriticalSection m_frameLock;
  BITMAPINFO m_bmi;
  std::atomic<bool> m_bEnableDraw{true};
  uint8_t m_bLastKeyNo = 0;
  uint8_t m_bLastFrameNo = 0;
  bool m_bRefreshPending = false;
  bool m_bHavePicture = false;
  uint32_t m_dwRateStart = 0;
  double m_dRateBytes = 0;
  int m_nRateFrames = 0;
  bool m_bSnapshotPending = false;
  std::string m_strSnapshotPath;
  TextListPtr m_pTextList;
  bool m_bDrawingSetUp = false;
  int m_nSetUpWidth = 0;
  int m_nSetUpHeight = 0;
  char m_szText[128] = {};
  std::unique_ptr<CBufferPool> m_pQueue;
};
