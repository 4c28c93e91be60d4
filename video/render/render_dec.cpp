/*
 * Decodes and draws one received stream. Frames reach RealDraw either directly or through Write,
 * which copies them into a buffer pool that Run drains on the render's own thread. RealDraw checks
 * the key-frame chain and, on a key frame, sets up drawing and reopens the decoder for a new size
 * or codec. It then decodes into m_pbDecompressBits, draws with the optional text and hands the
 * picture to the sink. Wherever both are held, pictureLock_ is taken before decoderLock_, and
 * frameLock_ keeps one RealDraw running at a time.
 */
#include "video/render/render_dec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "video/render/snapshot.h"

using namespace qv::render;
using namespace qv::win;
using Lock = std::lock_guard<qv::os::CriticalSection>;

namespace {

// The largest compressed frame a render queues: a raw picture of the largest accepted size.
constexpr int kMaxFrameBytes = qv::render::kMaxFrameWidth * qv::render::kMaxFrameHeight * 3 / 2 + 1024;

// Text longer than 1023 bytes is cut by vsnprintf.
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Debug(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  qv::os::DebugOutput(text);
}

}  // namespace

CVideoRenderDec::CVideoRenderDec(uint32_t id)
    : CNamedThread("CVideoRenderDec", int(id)),
      id_(id),
      chain_(MakePictureChain()),
      overlay_(MakeTextOverlay()),
      textList_(std::make_unique<CVideoTextList>()) {
  // Zeroed so the format reads as empty until the first key frame sets it up.
  std::memset(&pictureFormat_, 0, sizeof pictureFormat_);
}

CVideoRenderDec::~CVideoRenderDec() { Stop(); }

int CVideoRenderDec::StartRender(HWND hwnd) {
  // Anything that is not a live window is refused, and the render is left unchanged.
  if (!IsWindow(hwnd)) {
    LogPrint("CVideoRenderDec::StartRender(hwnd=%d) Failed\n", int(hwnd));
    return 0;
  }
  // Clears a stop that an earlier Stop left on an existing queue.
  if (queue_) queue_->ResetStop();
  RECT rc = {0, 0, 1, 1};
  GetClientRect(hwnd, &rc);
  {
    Lock picture(pictureLock_);
    Lock decoder(decoderLock_);
    window_ = hwnd;
    drawRect_ = rc;
  }
  rateStart_ = qv::os::GetTickCount();
  Debug("出现可疑位置CVideoRenderDec::StartRender(HWND hWnd) %d,%d,%d,%d", rc.left, rc.right, rc.top, rc.bottom);
  return 1;
}

void CVideoRenderDec::SetDrawRect(const RECT* rect) {
  if (!rect) return;
  RECT rc = *rect;
  Debug("CVideoRenderDec::SetDrawRect  %d ,%d,%d,%d", rc.left, rc.right, rc.top, rc.bottom);
  // An empty or inverted rectangle is widened to one pixel: left 10 with right 5 becomes right 11.
  if (rc.right <= rc.left) rc.right = rc.left + 1;
  if (rc.bottom <= rc.top) rc.bottom = rc.top + 1;
  Lock picture(pictureLock_);
  Lock decoder(decoderLock_);
  drawRect_ = rc;
  SetPictureChainWidth(chain_, rc.right - rc.left);
  m_VideoRender.SetDrawRect(&drawRect_);
}

void CVideoRenderDec::SetNotify(HWND hwnd, UINT message, WPARAM wParam) {
  Lock l(notifyLock_);
  notify_ = Notify{hwnd, message, wParam};
}

void CVideoRenderDec::SetFrameCallback(int enable, void* user, VideoFrameCallback callback) {
  Lock l(hookLock_);
  hookEnabled_ = enable != 0;
  hookUser_ = user;
  hook_ = callback;
}

void CVideoRenderDec::ApplyPictureSettings(const VIDEO_RENDER_SETTINGS* settings) {
  Lock picture(pictureLock_);
  ApplySettings(chain_, settings);
}

void CVideoRenderDec::PostNotice(LPARAM lParam) {
  Notify n;
  {
    Lock l(notifyLock_);
    // The values are copied under the lock and posted after it is released, so PostMessage runs
    // without notifyLock_ held.
    n = notify_;
  }
  if (n.hwnd && IsWindow(n.hwnd)) PostMessage(n.hwnd, n.message, n.wParam, lParam);
}

void CVideoRenderDec::CountRate(int length) {
  uint32_t now = qv::os::GetTickCount();
  if (rateStart_ == 0) rateStart_ = now;
  rateBytes_ += length;
  rateFrames_ += 1;
  // Unsigned subtraction stays correct across a wrap of the tick count.
  uint32_t elapsed = now - rateStart_;
  if (elapsed >= 1000) {
    // For example, 250000 bytes in 1000 ms give 250000 * 8 / 1000 = 2000 kbit/s, and with 25
    // frames lParam is 25 + (2000 << 16).
    uint32_t kbits = uint32_t(rateBytes_ * 8 / elapsed);
    PostNotice(LPARAM(uint32_t(rateFrames_) + (kbits << 16)));
    rateBytes_ = 0;
    rateFrames_ = 0;
    rateStart_ = now;
  }
}

void CVideoRenderDec::Write(const uint8_t* frame, int length) {
  // The upper bound is a raw picture of the largest accepted size: 4096 * 2304 * 3 / 2 + 1024 =
  // 14156800 bytes.
  if (!frame || length < 4 || length > kMaxFrameBytes) {
    LogPrint("CVideoRenderDec::Write() buffer is invalid size=%d\n", length);
    return;
  }
  CountRate(length);
  // The pool and thread are made on the first valid frame. It gets 8 buffers when that header
  // gives a width from 640 to 800, and 5 otherwise, including when the header cannot be read.
  if (!queue_) {
    // Buffers start empty and grow to the frames actually received.
    VIDEO_FRAME_HEADER h;
    int width = qv::render::ParseFrameHeader(frame, size_t(length), &h) ? h.wWidth : 0;
    uint32_t count = (width >= 640 && width <= 800) ? 8 : 5;
    queue_ = std::make_unique<CBufferPool>(count, 0);
    Start();
    SetPriority(1);
  }
  // When no free buffer comes back, the frame is dropped and logged.
  CPoolBuffer* buffer = queue_->GetFreeBuffer(0);
  if (!buffer) {
    LogPrint("%d- CVideoRenderDec::Write() buffer is full size=%d\n", int(id_), length);
    return;
  }
  // A buffer that cannot take the data goes back to the free list, so the pool keeps its size.
  if (!buffer->SetData(frame, uint32_t(length))) {
    LogPrint("%d- CVideoRenderDec::Write failed size=%d\n", int(id_), length);
    queue_->PutFreeBuffer(buffer);
    return;
  }
  queue_->PutBusyBuffer(buffer);
}

uint32_t CVideoRenderDec::Run() {
  for (;;) {
    CPoolBuffer* buffer = queue_->GetBusyBuffer(CBufferPool::kInfinite);
    if (!buffer) break;
    // When a frame gives no new picture, a pending Refresh redraws the last one and is then
    // cleared.
    if (!RealDraw(buffer->GetData(), int(buffer->GetDataLen()))) {
      Lock picture(pictureLock_);
      if (refreshPending_ && enableDraw_ && havePicture_) {
        Lock decoder(decoderLock_);
        DrawPicture();
        refreshPending_ = false;
      }
    }
    queue_->PutFreeBuffer(buffer);
  }
  LogPrint("CVideoRenderDec::ThreadProcEx() null buffer \n");
  LogPrint("CVideoRenderDec::ThreadProcEx() exit \n");
  return 0;
}

void CVideoRenderDec::Stop() {
  // The queue is stopped before the thread, and Run leaves its loop only on a null buffer.
  if (queue_) queue_->SetStop();
  CNamedThread::Stop();
  Lock picture(pictureLock_);
  Lock decoder(decoderLock_);
  m_VideoRender.Close();
  mhDecoder.Close();
  // With drawing and picture flags cleared, the next frame must be a key frame that sets
  // everything up again.
  drawingSetUp_ = false;
  havePicture_ = false;
}

bool CVideoRenderDec::AcceptSequence(const VIDEO_FRAME_HEADER& h) {
  if (h.IsKey()) {
    Debug("接收到关键帧序号为%d", h.bKeyNo);
    lastKeyNo_ = h.bKeyNo;
    lastFrameNo_ = 0;
    return true;
  }
  // Key numbers are never 0, so lastKeyNo_ 0 means no key frame yet. For example, after key 7 and
  // frame 3 only (7, 4) is taken, and after frame 255 the next must be 1.
  if (lastKeyNo_ == 0 || h.bKeyNo != lastKeyNo_ || h.bFrameNo != qv::render::NextFrameNumber(lastFrameNo_)) {
    Debug("上次关键帧号%d,当前关%d,上个非%d,目前%d", lastKeyNo_, h.bKeyNo, lastFrameNo_, h.bFrameNo);
    return false;
  }
  lastFrameNo_ = h.bFrameNo;
  return true;
}

bool CVideoRenderDec::SetUpDrawing(const VIDEO_FRAME_HEADER& h) {
  if (!qv::render::FrameSizeAccepted(h.wWidth, h.wHeight)) {
    LogPrint("%d -CVideoRenderDec::RealDraw() frame size %dx%d refused\n", int(id_), h.wWidth, h.wHeight);
    return false;
  }
  width_ = h.wWidth;
  height_ = h.wHeight;
  // Cleared before Init, so a failed Init leaves the render not set up and the next key frame
  // tries again.
  drawingSetUp_ = false;
  havePicture_ = false;
  std::memset(&pictureFormat_, 0, sizeof pictureFormat_);
  pictureFormat_.bmiHeader = qv::picture::MakeBitmapHeader(h.wWidth, h.wHeight, 0, BI_RGB);
  pictureFormat_.bmiHeader.biSize = sizeof(BITMAPINFO);
  m_VideoRender.Close();
  if (!m_VideoRender.Init(window_, &pictureFormat_)) {
    LogPrint("%d -CVideoRenderDec::RealDraw() m_VideoRender.Init failed \n", int(id_));
    return false;
  }
  m_VideoRender.SetDrawRect(&drawRect_);
  drawingSetUp_ = true;
  return true;
}

bool CVideoRenderDec::ReopenDecoder(const VIDEO_FRAME_HEADER& h) {
  // Codec and sizes are recorded before Open. After a failed Open, the next frame reopens through
  // the IsOpen check rather than as a size change.
  openHeader_ = h;
  setUpWidth_ = h.wWidth;
  setUpHeight_ = h.wHeight;
  mhDecoder.Close();
  havePicture_ = false;
  // The decoder is opened for the pixel format the drawing layer chose, read back here.
  m_VideoRender.GetFormat(&pictureFormat_);
  if (!mhDecoder.Open(h.bCodec, &pictureFormat_)) {
    LogPrint("%d -CVideoRenderDec::RealDraw() VIDEO_Decode_StartDecompress failed \n", int(id_));
    return false;
  }
  const BITMAPINFOHEADER& bih = pictureFormat_.bmiHeader;
  // The decoder writes padded rows (row_layout.h): the picture handed out is biSizeImage long.
  SetSinkFormat(bih, int(bih.biSizeImage));
  size_t need = size_t(bih.biSizeImage) + 1024;
  // The buffer only grows, to biSizeImage + 1024. The old block is released before the new one is
  // allocated, and its contents are not kept.
  if (m_pbDecompressBits.size() < need) {
    m_pbDecompressBits.clear();
    m_pbDecompressBits.shrink_to_fit();
    m_pbDecompressBits.resize(need);
  }
  SetPictureChainFormat(chain_, &pictureFormat_);
  SetOverlayFormat(overlay_, &bih);
  if (overlayText_[0]) SetOverlayText(overlay_, overlayText_);
  SetTextListFormat(textList_, &bih);
  // lParam 0 tells the notify window that the decoder was opened for a new format.
  PostNotice(0);
  return true;
}

void CVideoRenderDec::DrawPicture() {
  if (!drawingSetUp_ || m_pbDecompressBits.empty()) return;
  m_VideoRender.Draw(m_pbDecompressBits.data());
}

bool CVideoRenderDec::RealDraw(const uint8_t* frame, int length) {
  Lock frameLock(frameLock_);
  VIDEO_FRAME_HEADER h;
  // ParseFrameHeader needs 9 bytes, so the payload length given to Decode below is never negative.
  if (!frame || length < 0 || !qv::render::ParseFrameHeader(frame, size_t(length), &h)) return false;
  curHeader_ = h;
  if (!AcceptSequence(h)) return false;

  bool decoded = false;
  {
    Lock picture(pictureLock_);
    Lock decoder(decoderLock_);
    bool sizeChanged = h.wWidth != setUpWidth_ || h.wHeight != setUpHeight_;
    bool drawingNew = false;
    // The first frame and every size change wait for a key frame, and other frames are dropped
    // until one arrives.
    if (!drawingSetUp_ || sizeChanged) {
      if (!h.IsKey()) {
        Debug("格式发生改变 等待关键帧");
        return false;
      }
      if (!SetUpDrawing(h)) return false;
      drawingNew = true;
    }
    // New drawing may want another pixel format: the decoder then writes that one.
    if (drawingNew || h.bCodec != openHeader_.bCodec || !mhDecoder.IsOpen() || sizeChanged) {
      if (!ReopenDecoder(h)) return false;
    }
    if (m_pbDecompressBits.empty() || !mhDecoder.IsOpen()) {
      LogPrint("%d -CVideoRenderDec::RealDraw() m_pbDecompressBits=%d mhDecoder=%d error\n", int(id_),
               m_pbDecompressBits.empty() ? 0 : 1, mhDecoder.IsOpen() ? 1 : 0);
      return false;
    }
    {
      Lock hook(hookLock_);
      // The hook sees the whole frame, header included, before decoding. It runs under its own
      // lock, so SetFrameCallback cannot swap it mid-call.
      if (hookEnabled_ && hook_) hook_(hookUser_, frame, length);
    }
    if (!mhDecoder.Decode(frame + kVideoFrameHeaderSize, length - int(kVideoFrameHeaderSize),
                          m_pbDecompressBits.data(), m_pbDecompressBits.size())) {
      Debug("解码失败 LKEY %d,LSEQ %d,CKEY %d,CURSEQ %d", lastKeyNo_, lastFrameNo_, h.bKeyNo, h.bFrameNo);
      return false;
    }
    havePicture_ = true;
    decoded = true;
    if (enableDraw_) {
      // The text is painted into the decoded picture itself, so the sink receives it too.
      if (drawText_) DrawOverlay(overlay_, m_pbDecompressBits.data(), int(m_pbDecompressBits.size()));
      DrawPicture();
    }
  }
  int bytes = ImageBytes();
  // The sink runs after pictureLock_ and decoderLock_ are released, so Refresh and Snapshot are
  // not held up by it.
  if (decoded && bytes > 0) DeliverFrame(setUpWidth_, setUpHeight_, m_pbDecompressBits.data(), bytes);
  return decoded;
}

void CVideoRenderDec::Refresh() {
  Lock picture(pictureLock_);
  // Set even when nothing can be drawn yet. Run then redraws once a picture exists and a later
  // frame gives no new one.
  refreshPending_ = true;
  if (enableDraw_ && havePicture_) {
    Lock decoder(decoderLock_);
    DrawPicture();
  }
}

void CVideoRenderDec::WritePictureSnapshot() {
  // Callers hold pictureLock_, so decoderLock_ is taken second, in the usual order.
  Lock decoder(decoderLock_);
  qv::render::WriteSnapshot(snapshotPath_.c_str(), m_pbDecompressBits.data(), m_pbDecompressBits.size(),
                            pictureFormat_.bmiHeader);
}

int CVideoRenderDec::Snapshot(const char* path) {
  Lock picture(pictureLock_);
  // At most 259 bytes of path are kept, and a null path gives an empty one.
  snapshotPath_ = path ? std::string(path, strnlen(path, 259)) : std::string();
  snapshotPending_ = true;
  // Without a picture, the request stays pending and 1 is still returned.
  if (enableDraw_ && havePicture_) {
    WritePictureSnapshot();
    snapshotPending_ = false;
  }
  return 1;
}

void CVideoRenderDec::SetDrawText(const char* text) {
  Lock picture(pictureLock_);
  drawText_ = text != nullptr;
  std::memset(overlayText_, 0, sizeof overlayText_);
  // The buffer is zeroed first, so the copy stays terminated even when the text is cut.
  if (text) std::strncpy(overlayText_, text, sizeof overlayText_ - 1);
  SetOverlayText(overlay_, text ? overlayText_ : nullptr);
}

void CVideoRenderDec::SetDrawTextEx(const char* text, int x, int y) { textList_->Set(text, x, y); }
