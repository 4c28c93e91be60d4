#include "video/render/render_dec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "video/render/snapshot.h"

using namespace qv::win;
using Lock = std::lock_guard<qv::os::CriticalSection>;

namespace {

// The largest compressed frame a render queues: a raw picture of the largest accepted size.
constexpr int kMaxFrameBytes = qv::render::kMaxFrameWidth * qv::render::kMaxFrameHeight * 3 / 2 + 1024;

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
      m_nId(id),
      m_pChain(MakePictureChain()),
      m_pOverlay(MakeTextOverlay()),
      m_pTextList(std::make_unique<CVideoTextList>()) {
  std::memset(&m_bmi, 0, sizeof m_bmi);
}

CVideoRenderDec::~CVideoRenderDec() { Stop(); }

int CVideoRenderDec::StartRender(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    LogPrint("CVideoRenderDec::StartRender(hwnd=%d) Failed\n", int(hwnd));
    return 0;
  }
  if (m_pQueue) m_pQueue->ResetStop();
  RECT rc = {0, 0, 1, 1};
  GetClientRect(hwnd, &rc);
  {
    Lock picture(m_pictureLock);
    Lock decoder(m_decoderLock);
    m_hWnd = hwnd;
    m_rcDraw = rc;
  }
  m_dwRateStart = qv::os::GetTickCount();
  Debug("出现可疑位置CVideoRenderDec::StartRender(HWND hWnd) %d,%d,%d,%d", rc.left, rc.right, rc.top, rc.bottom);
  return 1;
}

void CVideoRenderDec::SetDrawRect(const RECT* rect) {
  if (!rect) return;
  RECT rc = *rect;
  Debug("CVideoRenderDec::SetDrawRect  %d ,%d,%d,%d", rc.left, rc.right, rc.top, rc.bottom);
  if (rc.right <= rc.left) rc.right = rc.left + 1;
  if (rc.bottom <= rc.top) rc.bottom = rc.top + 1;
  Lock picture(m_pictureLock);
  Lock decoder(m_decoderLock);
  m_rcDraw = rc;
  SetPictureChainWidth(m_pChain, rc.right - rc.left);
  m_VideoRender.SetDrawRect(&m_rcDraw);
}

void CVideoRenderDec::SetNotify(HWND hwnd, UINT message, WPARAM wParam) {
  Lock l(m_notifyLock);
  m_notify = Notify{hwnd, message, wParam};
}

void CVideoRenderDec::SetFrameCallback(int enable, void* user, VideoFrameCallback callback) {
  Lock l(m_hookLock);
  m_bHookEnabled = enable != 0;
  m_pHookUser = user;
  m_pfnHook = callback;
}

void CVideoRenderDec::ApplyPictureSettings(const VIDEO_RENDER_SETTINGS* settings) {
  Lock picture(m_pictureLock);
  ApplySettings(m_pChain, settings);
}

void CVideoRenderDec::PostNotice(LPARAM lParam) {
  Notify n;
  {
    Lock l(m_notifyLock);
    n = m_notify;
  }
  if (n.hwnd && IsWindow(n.hwnd)) PostMessage(n.hwnd, n.message, n.wParam, lParam);
}

void CVideoRenderDec::CountRate(int length) {
  uint32_t now = qv::os::GetTickCount();
  if (m_dwRateStart == 0) m_dwRateStart = now;
  m_dRateBytes += length;
  m_nRateFrames += 1;
  uint32_t elapsed = now - m_dwRateStart;
  if (elapsed >= 1000) {
    uint32_t kbits = uint32_t(m_dRateBytes * 8 / elapsed);
    PostNotice(LPARAM(uint32_t(m_nRateFrames) + (kbits << 16)));
    m_dRateBytes = 0;
    m_nRateFrames = 0;
    m_dwRateStart = now;
  }
}

void CVideoRenderDec::Write(const uint8_t* frame, int length) {
  if (!frame || length < 4 || length > kMaxFrameBytes) {
    LogPrint("CVideoRenderDec::Write() buffer is invalid size=%d\n", length);
    return;
  }
  CountRate(length);
  if (!m_pQueue) {
    // Buffers start empty and grow to the frames actually received.
    VIDEO_FRAME_HEADER h;
    int width = qv::render::ParseFrameHeader(frame, size_t(length), &h) ? h.wWidth : 0;
    uint32_t count = (width >= 640 && width <= 800) ? 8 : 5;
    m_pQueue = std::make_unique<CBufferPool>(count, 0);
    Start();
    SetPriority(1);
  }
  CPoolBuffer* buffer = m_pQueue->GetFreeBuffer(0);
  if (!buffer) {
    LogPrint("%d- CVideoRenderDec::Write() buffer is full size=%d\n", int(m_nId), length);
    return;
  }
  if (!buffer->SetData(frame, uint32_t(length))) {
    LogPrint("%d- CVideoRenderDec::Write failed size=%d\n", int(m_nId), length);
    m_pQueue->PutFreeBuffer(buffer);
    return;
  }
  m_pQueue->PutBusyBuffer(buffer);
}

uint32_t CVideoRenderDec::Run() {
  for (;;) {
    CPoolBuffer* buffer = m_pQueue->GetBusyBuffer(CBufferPool::kInfinite);
    if (!buffer) break;
    if (!RealDraw(buffer->GetData(), int(buffer->GetDataLen()))) {
      Lock picture(m_pictureLock);
      if (m_bRefreshPending && m_bEnableDraw && m_bHavePicture) {
        Lock decoder(m_decoderLock);
        DrawPicture();
        m_bRefreshPending = false;
      }
    }
    m_pQueue->PutFreeBuffer(buffer);
  }
  LogPrint("CVideoRenderDec::ThreadProcEx() null buffer \n");
  LogPrint("CVideoRenderDec::ThreadProcEx() exit \n");
  return 0;
}

void CVideoRenderDec::Stop() {
  if (m_pQueue) m_pQueue->SetStop();
  CNamedThread::Stop();
  Lock picture(m_pictureLock);
  Lock decoder(m_decoderLock);
  m_VideoRender.Close();
  mhDecoder.Close();
  m_bDrawingSetUp = false;
  m_bHavePicture = false;
}

bool CVideoRenderDec::AcceptSequence(const VIDEO_FRAME_HEADER& h) {
  if (h.IsKey()) {
    Debug("接收到关键帧序号为%d", h.bKeyNo);
    m_bLastKeyNo = h.bKeyNo;
    m_bLastFrameNo = 0;
    return true;
  }
  if (m_bLastKeyNo == 0 || h.bKeyNo != m_bLastKeyNo || h.bFrameNo != qv::render::NextFrameNumber(m_bLastFrameNo)) {
    Debug("上次关键帧号%d,当前关%d,上个非%d,目前%d", m_bLastKeyNo, h.bKeyNo, m_bLastFrameNo, h.bFrameNo);
    return false;
  }
  m_bLastFrameNo = h.bFrameNo;
  return true;
}

bool CVideoRenderDec::SetUpDrawing(const VIDEO_FRAME_HEADER& h) {
  if (!qv::render::FrameSizeAccepted(h.wWidth, h.wHeight)) {
    LogPrint("%d -CVideoRenderDec::RealDraw() frame size %dx%d refused\n", int(m_nId), h.wWidth, h.wHeight);
    return false;
  }
  m_wWidth = h.wWidth;
  m_wHeight = h.wHeight;
  m_bDrawingSetUp = false;
  m_bHavePicture = false;
  std::memset(&m_bmi, 0, sizeof m_bmi);
  m_bmi.bmiHeader = qv::picture::MakeBitmapHeader(h.wWidth, h.wHeight, 0, BI_RGB);
  m_bmi.bmiHeader.biSize = sizeof(BITMAPINFO);
  m_VideoRender.Close();
  if (!m_VideoRender.Init(m_hWnd, &m_bmi)) {
    LogPrint("%d -CVideoRenderDec::RealDraw() m_VideoRender.Init failed \n", int(m_nId));
    return false;
  }
  m_VideoRender.SetDrawRect(&m_rcDraw);
  m_bDrawingSetUp = true;
  return true;
}

bool CVideoRenderDec::ReopenDecoder(const VIDEO_FRAME_HEADER& h) {
  m_openHeader = h;
  m_nSetUpWidth = h.wWidth;
  m_nSetUpHeight = h.wHeight;
  mhDecoder.Close();
  m_bHavePicture = false;
  m_VideoRender.GetFormat(&m_bmi);
  if (!mhDecoder.Open(h.bCodec, &m_bmi)) {
    LogPrint("%d -CVideoRenderDec::RealDraw() VIDEO_Decode_StartDecompress failed \n", int(m_nId));
    return false;
  }
  const BITMAPINFOHEADER& bih = m_bmi.bmiHeader;
  int64_t imageBytes = int64_t(bih.biBitCount) * bih.biHeight * bih.biWidth / 8;
  SetSinkFormat(bih, int(imageBytes));
  size_t need = size_t(bih.biSizeImage) + 1024;
  if (m_pbDecompressBits.size() < need) {
    m_pbDecompressBits.clear();
    m_pbDecompressBits.shrink_to_fit();
    m_pbDecompressBits.resize(need);
  }
  SetPictureChainFormat(m_pChain, &m_bmi);
  SetOverlayFormat(m_pOverlay, &bih);
  if (m_szText[0]) SetOverlayText(m_pOverlay, m_szText);
  SetTextListFormat(m_pTextList, &bih);
  PostNotice(0);
  return true;
}

void CVideoRenderDec::DrawPicture() {
  if (!m_bDrawingSetUp || m_pbDecompressBits.empty()) return;
  m_VideoRender.Draw(m_pbDecompressBits.data());
}

bool CVideoRenderDec::RealDraw(const uint8_t* frame, int length) {
  Lock frameLock(m_frameLock);
  VIDEO_FRAME_HEADER h;
  if (!frame || length < 0 || !qv::render::ParseFrameHeader(frame, size_t(length), &h)) return false;
  m_curHeader = h;
  if (!AcceptSequence(h)) return false;

  bool decoded = false;
  {
    Lock picture(m_pictureLock);
    Lock decoder(m_decoderLock);
    bool sizeChanged = h.wWidth != m_nSetUpWidth || h.wHeight != m_nSetUpHeight;
    bool drawingNew = false;
    if (!m_bDrawingSetUp || sizeChanged) {
      if (!h.IsKey()) {
        Debug("格式发生改变 等待关键帧");
        return false;
      }
      if (!SetUpDrawing(h)) return false;
      drawingNew = true;
    }
    // New drawing may want another pixel format: the decoder then writes that one.
    if (drawingNew || h.bCodec != m_openHeader.bCodec || !mhDecoder.IsOpen() || sizeChanged) {
      if (!ReopenDecoder(h)) return false;
    }
    if (m_pbDecompressBits.empty() || !mhDecoder.IsOpen()) {
      LogPrint("%d -CVideoRenderDec::RealDraw() m_pbDecompressBits=%d mhDecoder=%d error\n", int(m_nId),
               m_pbDecompressBits.empty() ? 0 : 1, mhDecoder.IsOpen() ? 1 : 0);
      return false;
    }
    {
      Lock hook(m_hookLock);
      if (m_bHookEnabled && m_pfnHook) m_pfnHook(m_pHookUser, frame, length);
    }
    if (!mhDecoder.Decode(frame + kVideoFrameHeaderSize, length - int(kVideoFrameHeaderSize),
                          m_pbDecompressBits.data(), m_pbDecompressBits.size())) {
      Debug("解码失败 LKEY %d,LSEQ %d,CKEY %d,CURSEQ %d", m_bLastKeyNo, m_bLastFrameNo, h.bKeyNo, h.bFrameNo);
      return false;
    }
    m_bHavePicture = true;
    decoded = true;
    if (m_bEnableDraw) {
      if (m_bDrawText) DrawOverlay(m_pOverlay, m_pbDecompressBits.data(), int(m_pbDecompressBits.size()));
      DrawPicture();
    }
  }
  int bytes = ImageBytes();
  if (decoded && bytes > 0) DeliverFrame(m_nSetUpWidth, m_nSetUpHeight, m_pbDecompressBits.data(), bytes);
  return decoded;
}

void CVideoRenderDec::Refresh() {
  Lock picture(m_pictureLock);
  m_bRefreshPending = true;
  if (m_bEnableDraw && m_bHavePicture) {
    Lock decoder(m_decoderLock);
    DrawPicture();
  }
}

void CVideoRenderDec::WritePictureSnapshot() {
  Lock decoder(m_decoderLock);
  qv::render::WriteSnapshot(m_strSnapshotPath.c_str(), m_pbDecompressBits.data(), m_pbDecompressBits.size(),
                            m_bmi.bmiHeader);
}

int CVideoRenderDec::Snapshot(const char* path) {
  Lock picture(m_pictureLock);
  m_strSnapshotPath = path ? std::string(path, strnlen(path, 259)) : std::string();
  m_bSnapshotPending = true;
  if (m_bEnableDraw && m_bHavePicture) {
    WritePictureSnapshot();
    m_bSnapshotPending = false;
  }
  return 1;
}

void CVideoRenderDec::SetDrawText(const char* text) {
  Lock picture(m_pictureLock);
  m_bDrawText = text != nullptr;
  std::memset(m_szText, 0, sizeof m_szText);
  if (text) std::strncpy(m_szText, text, sizeof m_szText - 1);
  SetOverlayText(m_pOverlay, text ? m_szText : nullptr);
}

void CVideoRenderDec::SetDrawTextEx(const char* text, int x, int y) { m_pTextList->Set(text, x, y); }
