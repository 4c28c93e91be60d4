// CViderRenderManager: the process-wide table of decode-and-draw renders by id. One recursive
// lock orders every operation; each looks the id up and calls the render under it. Renders
// decode and draw on their own threads, which never take this lock.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/os/sync.h"
#include "platform/window/window.h"
#include "video/render/render_dec.h"
#include "video/render/render_table.h"

class CViderRenderManager {
 public:
  CViderRenderManager();
  // Stops and deletes every render still registered.
  ~CViderRenderManager();
  CViderRenderManager(const CViderRenderManager&) = delete;
  CViderRenderManager& operator=(const CViderRenderManager&) = delete;

  // Makes a render started on the window (registered even when the window is not valid) with
  // the manager's post-processing switch and picture settings; returns its id, 0 when memory
  // runs out.
  uint32_t Create(qv::win::HWND hwnd);
  // Stops and deletes the render; 1, also for an unknown id.
  int Destroy(uint32_t id);

  // Operations on one render; 0 when the id is unknown.
  uint16_t GetWidth(uint32_t id);
  uint16_t GetHeight(uint32_t id);
  int WriteData(uint32_t id, const uint8_t* frame, int length);
  int SetRenderPos(uint32_t id, const qv::win::RECT* rect);
  int EnableDraw(uint32_t id, int enable);
  int Refresh(uint32_t id);
  int EnablePostProc(uint32_t id, int enable);
  int SetParam(uint32_t id);
  int SetDrawText(uint32_t id, const char* text);
  int SetDrawTextEx(uint32_t id, const char* text, int x, int y);
  int SetNotify(uint32_t id, qv::win::HWND hwnd, qv::win::UINT message, qv::win::WPARAM wParam);
  int SetFrameCallback(uint32_t id, int enable, void* user, VideoFrameCallback callback);
  int Snapshot(uint32_t id, const char* path);
  int SetFrameSink(uint32_t id, void* user, IVideoFrameSink* sink);
  int GetFormat(uint32_t id, BITMAPINFOHEADER* out);

  // Operations on every render.
  int EnablePostProcAll(int enable);
  int SetPictureSettings(const VIDEO_RENDER_SETTINGS* settings);

 private:
  struct Slot {
    int bDrawEnabled = 1;
    std::unique_ptr<CVideoRenderDec> render;
  };
  Slot* Find(uint32_t id) { return table_.Find(id); }

  qv::os::CriticalSection lock_;
  int bPostProc_ = 0;
  qv::render::RenderTable<Slot> table_;
  VIDEO_RENDER_SETTINGS settings_;
};
