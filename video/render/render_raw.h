// Raw preview renders: a set (CVideoRenderRawManager) shows the uncompressed pictures of one
// source, the local camera, in any number of windows. Each entry (CVideoRenderRaw) converts a
// picture, when needed, into the format its window drawing wants, lays its overlay text on it
// and draws it at once on the calling thread. No queue and no thread.
//
// Locks: the set's lock covers the list; each entry's lock covers its drawing state. Drawing
// takes the set's lock, then the entry's; the sink is called after the entry's lock is left.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/sync.h"
#include "platform/window/window.h"
#include "video/render/frame_sink.h"
#include "video/draw/video_render.h"
#include "video/render/fx.h"

class CVideoRenderRaw : public CFrameSinkHolder {
 public:
  CVideoRenderRaw();
  ~CVideoRenderRaw() override;

  // Binds the entry to its window with the input format: sets up drawing, the converter (when
  // input and drawn formats differ) and the convert buffer. 0 when the window is not valid or
  // any step failed; the entry then refuses pictures until a successful restart.
  int StartRender(qv::win::HWND hwnd, const BITMAPINFOHEADER* input);
  // Closes drawing and frees the buffer, then starts again on the stored window with format.
  int Restart(const BITMAPINFOHEADER* input);
  // Closes drawing and frees the buffer.
  void Stop();
  // Converts, overlays and draws one picture of exactly the input format's image size. The
  // caller's picture is never changed.
  void Draw(const uint8_t* picture, int length);

  void Enable(int enable);
  void SetDrawRect(const qv::win::RECT* rect);
  void SetDrawText(const char* text);
  // The file is written after the next drawn picture.
  void Snapshot(const char* path);

 private:
  void StopLocked();
  // Lays the drawn picture's rows out as the window drawing reads them; returns the picture to
  // draw (the convert buffer or the caller's picture).
  const uint8_t* Prepare(const uint8_t* picture);

  qv::render::PictureChainPtr chain_;
  qv::render::ConverterPtr converter_;
  bool drawText_ = false;
  qv::render::TextOverlayPtr overlay_;
  qv::win::HWND window_ = 0;
  qv::os::CriticalSection lock_;
  CVideoRender m_VideoRender;
  std::vector<uint8_t> m_pbConvertBuffer;
  qv::win::RECT drawRect_ = {0, 0, 1, 1};
  BITMAPINFO drawFormat_;
  BITMAPINFOHEADER m_biIn;
  bool m_bEnableRend = true;
  bool snapshotPending_ = false;
  std::string snapshotPath_;
  size_t inputNeeded_ = 0;  // bytes the converter reads from an input picture
  size_t inputRowBytes_ = 0;  // row length of an input picture drawn without conversion
};

class CVideoRenderRawManager {
 public:
  CVideoRenderRawManager();
  // Stops and deletes every entry.
  virtual ~CVideoRenderRawManager();
  CVideoRenderRawManager(const CVideoRenderRawManager&) = delete;
  CVideoRenderRawManager& operator=(const CVideoRenderRawManager&) = delete;

  // New entry started on the window with the set's input format; its id (from 1), 0 when
  // memory runs out.
  int Add(qv::win::HWND hwnd);
  void Remove(int id);
  // Operations on one entry: 1, or 0 when the set has no such entry.
  int Enable(int id, int enable);
  int SetPos(int id, const qv::win::RECT* rect);
  int SetDrawText(int id, const char* text);
  int Snapshot(int id, const char* path);
  int SetParam(int id);
  int SetFrameSink(int id, void* user, IVideoFrameSink* sink);
  int GetFormat(int id, BITMAPINFOHEADER* out);
  // Draws the picture in every entry, in the order they were added.
  void WriteData(const uint8_t* picture, int length);
  // Restarts every entry with the new input format and keeps it for new entries.
  void SetFormat(const BITMAPINFOHEADER* input);

  int Count();

 private:
  struct Entry {
    int id;
    std::unique_ptr<CVideoRenderRaw> render;
  };
  CVideoRenderRaw* Find(int id);

  BITMAPINFOHEADER m_biIn;
  int nextId_ = 1;
  qv::os::CriticalSection lock_;
  std::vector<Entry> entries_;
};
