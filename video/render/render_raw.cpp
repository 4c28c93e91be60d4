/*
 * Draws uncompressed pictures in windows, one entry per window, on the caller's thread.
 * StartRender asks the window drawing for a format, reads back the format it actually uses and
 * then decides between a converter and direct drawing; it also sizes the convert buffer. Draw uses
 * Prepare to pick the bytes to show, lays the overlay on them and draws them. It then writes any
 * pending snapshot and passes the picture to the sink. The manager keeps entries in a vector with
 * ids from nextId_ and forwards calls by id under its lock. SetFormat restarts every entry and
 * keeps the format for later Adds.
 */
#include "video/render/render_raw.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/log.h"
#include "video/render/row_layout.h"
#include "video/render/snapshot.h"

using namespace qv::render;
using namespace qv::win;
using Lock = std::lock_guard<qv::os::CriticalSection>;

namespace {

// Only size, compression and bit depth are compared; headers that differ only in biSizeImage count
// as the same format, so no converter is made for them.
bool SameFormat(const BITMAPINFOHEADER& a, const BITMAPINFOHEADER& b) {
  return a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biCompression == b.biCompression &&
         a.biBitCount == b.biBitCount;
}

}  // namespace

CVideoRenderRaw::CVideoRenderRaw() : chain_(MakePictureChain()), overlay_(MakeTextOverlay()) {
  // With m_biIn zeroed and the convert buffer empty, an entry that was never started refuses every
  // picture in Draw.
  std::memset(&drawFormat_, 0, sizeof drawFormat_);
  std::memset(&m_biIn, 0, sizeof m_biIn);
}

CVideoRenderRaw::~CVideoRenderRaw() { Stop(); }

int CVideoRenderRaw::StartRender(HWND hwnd, const BITMAPINFOHEADER* input) {
  if (!IsWindow(hwnd) || !input) return 0;
  Lock l(lock_);
  window_ = hwnd;
  m_biIn = *input;
  std::memset(&drawFormat_, 0, sizeof drawFormat_);
  drawFormat_.bmiHeader = qv::picture::MakeBitmapHeader(input->biWidth, input->biHeight, input->biBitCount, BI_RGB);
  drawFormat_.bmiHeader.biSize = sizeof(BITMAPINFO);
  // Drawing is set up with the requested format; the GetFormat that follows reads back the one
  // actually used, and every later step uses that read-back header.
  if (!m_VideoRender.Init(hwnd, &drawFormat_)) return 0;
  m_VideoRender.SetDrawRect(&drawRect_);
  m_VideoRender.GetFormat(&drawFormat_);
  const BITMAPINFOHEADER& drawn = drawFormat_.bmiHeader;
  // The drawn pictures have padded rows (row_layout.h): that is the size handed out.
  SetSinkFormat(drawn, int(drawn.biSizeImage));

  // The converter reads a whole input picture and writes rows padded to 4 bytes; a picture
  // whose declared size is smaller than what the converter reads is never accepted.
  converter_.reset();
  bool convert = !SameFormat(*input, drawn);
  inputNeeded_ = convert ? PictureBytesOf(*input) : 0;
  // For example, a converter needing 614400 bytes with a declared biSizeImage of 600000 is
  // refused; so is a size of 0, the case PictureBytesOf cannot size.
  if (convert && (inputNeeded_ == 0 || input->biSizeImage < inputNeeded_)) {
    LogPrint("<CVideoRenderRaw::StartRender>, input format not convertible: biCompression=%u, biBitCount=%d, "
             "biWidth=%d, biHeight=%d, biImageSize=%d\n",
             input->biCompression, input->biBitCount, input->biWidth, input->biHeight, int(input->biSizeImage));
    return 0;
  }
  // Without a converter the caller's rows are drawn at their own length (biSizeImage / rows).
  inputRowBytes_ = convert ? 0 : qv::render::InputRowBytes(*input);
  if (!convert && inputRowBytes_ == 0) {
    LogPrint("<CVideoRenderRaw::StartRender>, input picture size too small for its rows: biWidth=%d, biHeight=%d, "
             "biImageSize=%d\n",
             input->biWidth, input->biHeight, int(input->biSizeImage));
    return 0;
  }
  // The buffer must hold both the converter's output and rows copied at the padded stride, so it
  // takes the larger size. Freeing the old storage first leaves the buffer empty if resize fails,
  // and Draw then refuses pictures.
  size_t need = std::max<size_t>(drawn.biSizeImage, qv::render::PaddedRgbBytes(drawn));
  m_pbConvertBuffer.clear();
  m_pbConvertBuffer.shrink_to_fit();
  try {
    m_pbConvertBuffer.resize(need);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The converter is made only after the buffer exists, so a failed start leaves converter_ null.
  if (convert) {
    converter_ = MakeConverter();
    SetConverterFormat(converter_, input, &drawn);
  }
  SetPictureChainFormat(chain_, &drawFormat_);
  SetOverlayFormat(overlay_, &drawn);
  LogPrintLevel(1,
                "<CVideoRenderRaw::StartRender>, convert format, source format:biCompression=%u, biBitCount=%d, "
                "biWidth=%d, biHeight=%d, biImageSize=%d\t\tdestination format:biCompression=%u, biBitCount=%d, "
                "biWidth=%d, biHeight=%d, biImageSize=%d\n",
                input->biCompression, input->biBitCount, input->biWidth, input->biHeight, int(input->biSizeImage),
                drawn.biCompression, drawn.biBitCount, drawn.biWidth, drawn.biHeight, int(drawn.biSizeImage));
  return 1;
}

int CVideoRenderRaw::Restart(const BITMAPINFOHEADER* input) {
  {
    // The lock is released before StartRender, which takes it again; a Draw in the gap sees the
    // emptied buffer and is refused.
    Lock l(lock_);
    StopLocked();
  }
  return StartRender(window_, input);
}

void CVideoRenderRaw::StopLocked() {
  m_VideoRender.Close();
  // An empty buffer is what makes Draw refuse pictures after Stop.
  m_pbConvertBuffer.clear();
  m_pbConvertBuffer.shrink_to_fit();
  converter_.reset();
}

void CVideoRenderRaw::Stop() {
  Lock l(lock_);
  StopLocked();
}

void CVideoRenderRaw::Enable(int enable) {
  Lock l(lock_);
  m_bEnableRend = enable != 0;
}

void CVideoRenderRaw::SetDrawRect(const RECT* rect) {
  if (!rect) return;
  Lock l(lock_);
  drawRect_ = *rect;
  // Empty or reversed sides become one pixel: for example, left 10 and right 5 give right 11.
  if (drawRect_.right <= drawRect_.left) drawRect_.right = drawRect_.left + 1;
  if (drawRect_.bottom <= drawRect_.top) drawRect_.bottom = drawRect_.top + 1;
  m_VideoRender.SetDrawRect(&drawRect_);
}

void CVideoRenderRaw::SetDrawText(const char* text) {
  Lock l(lock_);
  drawText_ = text != nullptr;
  SetOverlayText(overlay_, text);
}

void CVideoRenderRaw::Snapshot(const char* path) {
  Lock l(lock_);
  // The path is cut at 259 characters; a null path still arms the snapshot, with an empty path.
  // Only the last path set before the next drawn picture is used.
  snapshotPath_ = path ? std::string(path, strnlen(path, 259)) : std::string();
  snapshotPending_ = true;
}

const uint8_t* CVideoRenderRaw::Prepare(const uint8_t* picture) {
  const BITMAPINFOHEADER& drawn = drawFormat_.bmiHeader;
  uint8_t* buf = m_pbConvertBuffer.data();
  if (converter_) {
    // The converter reads m_biIn.biSizeImage bytes of input, which Draw has checked equal to
    // length.
    ConvertFrame(converter_, picture, int(m_biIn.biSizeImage), buf);
    return buf;
  }
  // Same format: drawn in place when the rows are the drawing's, else laid out again (also
  // when the overlay is drawn, so the caller's picture is never written).
  const size_t stride = qv::render::PaddedRowBytes(drawn);
  // For example, a 24-bit row of 638 pixels is 1914 bytes and pads to a 1916-byte stride. Input
  // rows of 1914 bytes are copied, while rows already 1916 bytes long are drawn in place unless
  // overlay text is set.
  if (!drawText_ && inputRowBytes_ == stride) return picture;
  // Copies the pixel bytes of each row into the padded stride; abs makes the row count positive
  // for top-down pictures as well.
  qv::render::CopyRows(buf, stride, picture, inputRowBytes_, qv::render::PixelRowBytes(drawn),
                       size_t(std::abs(drawn.biHeight)));
  return buf;
}

void CVideoRenderRaw::Draw(const uint8_t* picture, int length) {
  const uint8_t* drawnPicture = nullptr;
  int drawnBytes = 0;
  int width = 0, height = 0;
  {
    Lock l(lock_);
    // A picture must match the input format's image size exactly; a shorter or longer one is
    // logged and dropped.
    if (!m_bEnableRend || m_pbConvertBuffer.empty() || !picture || length < 0 ||
        uint32_t(length) != m_biIn.biSizeImage) {
      LogPrint("CVideoRenderRaw::WriteData()  error m_bEnableRend=%d, m_pbConvertBuffer=%d,\t\t\tunDataLen=%d, "
               "m_biIn.biSizeImage=%d\n",
               m_bEnableRend ? 1 : 0, m_pbConvertBuffer.empty() ? 0 : 1, length, int(m_biIn.biSizeImage));
      return;
    }
    const BITMAPINFOHEADER& drawn = drawFormat_.bmiHeader;
    drawnPicture = Prepare(picture);
    // A picture drawn in place keeps the caller's length; a converted or copied one has the drawn
    // image size.
    drawnBytes = drawnPicture == picture ? length : int(drawn.biSizeImage);
    // With overlay text set, Prepare always returns the convert buffer, so the text lands on the
    // picture that is drawn and never on the caller's bytes.
    if (drawText_) DrawOverlay(overlay_, m_pbConvertBuffer.data(), int(m_pbConvertBuffer.size()));
    m_VideoRender.Draw(drawnPicture);
    if (snapshotPending_) {
      // The snapshot is taken from the drawn bytes, overlay included, once per Snapshot call.
      qv::render::WriteSnapshot(snapshotPath_.c_str(), drawnPicture, size_t(drawnBytes), drawn);
      snapshotPending_ = false;
    }
    // The size is copied under the lock so it matches the picture just drawn.
    width = drawn.biWidth;
    height = drawn.biHeight;
  }
  if (length != 0) DeliverFrame(width, height, drawnPicture, drawnBytes);
}

CVideoRenderRawManager::CVideoRenderRawManager() { std::memset(&m_biIn, 0, sizeof m_biIn); }

CVideoRenderRawManager::~CVideoRenderRawManager() {
  Lock l(lock_);
  for (Entry& e : entries_) e.render->Stop();
  entries_.clear();
}

// A linear scan; callers hold lock_.
CVideoRenderRaw* CVideoRenderRawManager::Find(int id) {
  for (Entry& e : entries_)
    if (e.id == id) return e.render.get();
  return nullptr;
}

int CVideoRenderRawManager::Add(HWND hwnd) {
  std::unique_ptr<CVideoRenderRaw> render(new (std::nothrow) CVideoRenderRaw);
  if (!render) return 0;
  Lock l(lock_);
  // The start result is ignored: an entry on an invalid window is kept and refuses pictures until
  // a SetFormat restart succeeds.
  render->StartRender(hwnd, &m_biIn);
  // Ids are never reused: after Add, Add, Remove(1), the next Add returns 3.
  int id = nextId_++;
  entries_.push_back(Entry{id, std::move(render)});
  return id;
}

void CVideoRenderRawManager::Remove(int id) {
  Lock l(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id != id) continue;
    // Erasing deletes the entry; an unknown id changes nothing.
    it->render->Stop();
    entries_.erase(it);
    return;
  }
}

int CVideoRenderRawManager::Enable(int id, int enable) {
  Lock l(lock_);
  CVideoRenderRaw* r = Find(id);
  if (!r) return 0;
  r->Enable(enable);
  return 1;
}

int CVideoRenderRawManager::SetPos(int id, const RECT* rect) {
  Lock l(lock_);
  CVideoRenderRaw* r = Find(id);
  if (!r) return 0;
  r->SetDrawRect(rect);
  return 1;
}

int CVideoRenderRawManager::SetDrawText(int id, const char* text) {
  Lock l(lock_);
  CVideoRenderRaw* r = Find(id);
  if (!r) return 0;
  r->SetDrawText(text);
  return 1;
}

int CVideoRenderRawManager::Snapshot(int id, const char* path) {
  Lock l(lock_);
  CVideoRenderRaw* r = Find(id);
  if (!r) return 0;
  r->Snapshot(path);
  return 1;
}

int CVideoRenderRawManager::SetParam(int id) {
  Lock l(lock_);
  return Find(id) ? 1 : 0;
}

int CVideoRenderRawManager::SetFrameSink(int id, void* user, IVideoFrameSink* sink) {
  Lock l(lock_);
  CVideoRenderRaw* r = Find(id);
  if (!r) return 0;
  return r->SetFrameSink(user, sink);
}

int CVideoRenderRawManager::GetFormat(int id, BITMAPINFOHEADER* out) {
  Lock l(lock_);
  CVideoRenderRaw* r = Find(id);
  if (!r) return 0;
  return r->GetFormat(out);
}

void CVideoRenderRawManager::WriteData(const uint8_t* picture, int length) {
  Lock l(lock_);
  // Each entry checks length against its own input format, so one entry may draw while another
  // drops the same picture.
  for (Entry& e : entries_) e.render->Draw(picture, length);
}

void CVideoRenderRawManager::SetFormat(const BITMAPINFOHEADER* input) {
  if (!input) return;
  Lock l(lock_);
  // Entries are restarted before the format is stored; an entry whose restart fails keeps refusing
  // pictures.
  for (Entry& e : entries_) e.render->Restart(input);
  m_biIn = *input;
}

int CVideoRenderRawManager::Count() {
  Lock l(lock_);
  return int(entries_.size());
}
