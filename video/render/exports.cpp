// The exported functions of QvRender and the module state: the module log (which opens no
// file) and the one render manager, made at load and released at unload.
#include <new>

#include "foundation/log.h"
#include "video/render/qvrender.h"
#include "video/render/render_manager.h"
#include "video/render/render_raw.h"

namespace {

// Members are built in order, so the log exists before the manager and is destroyed after it.
struct Module {
  Module() : log(LogVariant::Plain, LOG_TO_FILE, 1, nullptr, false) { SetDefaultLog(&log); }
  // Runs before either member is destroyed, so the default log no longer points at this log while
  // the manager and log are torn down.
  ~Module() { SetDefaultLog(nullptr); }
  CLog log;
  CViderRenderManager manager;
};

Module& TheModule() {
  // Function-local static: it is made on the first call, with thread-safe initialization in C++,
  // and destroyed at unload or exit.
  static Module module;
  return module;
}

CViderRenderManager& Manager() { return TheModule().manager; }

// Made when the library is loaded, before any export can be called.
__attribute__((constructor)) void LoadModule() { TheModule(); }

}  // namespace

using namespace qv::win;

// Every by-id export forwards to the one manager, which decides what an unknown id gives.
QVRENDER_API uint32_t VIDEORenderCreate(HWND hwnd) { return Manager().Create(hwnd); }
QVRENDER_API uint16_t VIDEORenderGetWidth(uint32_t id) { return Manager().GetWidth(id); }
QVRENDER_API uint16_t VIDEORenderGetHeight(uint32_t id) { return Manager().GetHeight(id); }
QVRENDER_API int VIDEORenderWriteData(uint32_t id, const uint8_t* frame, int length) {
  return Manager().WriteData(id, frame, length);
}
QVRENDER_API int VIDEORenderSetRenderPos(uint32_t id, const RECT* rect) { return Manager().SetRenderPos(id, rect); }
QVRENDER_API int VIDEORenderEnableDraw(uint32_t id, int enable) { return Manager().EnableDraw(id, enable); }
QVRENDER_API int VIDEORenderRefresh(uint32_t id) { return Manager().Refresh(id); }
QVRENDER_API int VIDEORenderEnablePostProcAll(int enable) { return Manager().EnablePostProcAll(enable); }
QVRENDER_API int VIDEORenderSetPictureSettings(const VIDEO_RENDER_SETTINGS* settings) {
  return Manager().SetPictureSettings(settings);
}
// Fills the caller's record and returns the same pointer. A null pointer fills nothing and is
// returned as is.
QVRENDER_API VIDEO_RENDER_SETTINGS* VIDEORenderGetDefaultSettings(VIDEO_RENDER_SETTINGS* settings) {
  qv::render::GetDefaultRenderSettings(settings);
  return settings;
}
// Both SetParam exports drop their extra arguments and pass only the id.
QVRENDER_API int VIDEORenderSetParam(uint32_t id, int, int) { return Manager().SetParam(id); }
QVRENDER_API int VIDEORenderSetParam2(uint32_t id, int, int, int) { return Manager().SetParam(id); }
QVRENDER_API int VIDEORenderSetDrawText(uint32_t id, const char* text) { return Manager().SetDrawText(id, text); }
QVRENDER_API int VIDEORenderSetDrawTextEx(uint32_t id, const char* text, int x, int y) {
  return Manager().SetDrawTextEx(id, text, x, y);
}
QVRENDER_API int VIDEORenderSetNotify(uint32_t id, HWND hwnd, UINT message, WPARAM wParam) {
  return Manager().SetNotify(id, hwnd, message, wParam);
}
QVRENDER_API int VIDEORenderSetFrameCallback(uint32_t id, int enable, void* user, VideoFrameCallback callback) {
  return Manager().SetFrameCallback(id, enable, user, callback);
}
QVRENDER_API int VIDEORenderSnapshot(uint32_t id, const char* path) { return Manager().Snapshot(id, path); }
QVRENDER_API int VIDEORenderDestroy(uint32_t id) { return Manager().Destroy(id); }
QVRENDER_API int VIDEORenderSetFrameSink(uint32_t id, void* user, IVideoFrameSink* sink) {
  return Manager().SetFrameSink(id, user, sink);
}
QVRENDER_API int VIDEORenderGetFormat(uint32_t id, BITMAPINFOHEADER* out) { return Manager().GetFormat(id, out); }
QVRENDER_API int VIDEORenderEnablePostProc(unsigned long id, int enable) {
  // id arrives as unsigned long. A value above 32 bits gives 0 rather than being cut down to
  // another id; for example, 0x100000001 would otherwise reach id 1.
  return id > 0xFFFFFFFFul ? 0 : Manager().EnablePostProc(uint32_t(id), enable);
}

// nothrow new gives null when allocation fails, and every raw export then gives 0 or does nothing
// for that null set.
QVRENDER_API CVideoRenderRawManager* VIDEORenderRawCreate() { return new (std::nothrow) CVideoRenderRawManager; }
// The caller owns the set, and deleting null does nothing.
QVRENDER_API void VIDEORenderRawDestroy(CVideoRenderRawManager* set) { delete set; }
QVRENDER_API int VIDEORenderRawAdd(CVideoRenderRawManager* set, HWND hwnd) { return set ? set->Add(hwnd) : 0; }
QVRENDER_API void VIDEORenderRawRemove(CVideoRenderRawManager* set, int id) {
  if (set) set->Remove(id);
}
QVRENDER_API int VIDEORenderRawEnable(CVideoRenderRawManager* set, int id, int enable) {
  return set ? set->Enable(id, enable) : 0;
}
QVRENDER_API int VIDEORenderRawSetPos(CVideoRenderRawManager* set, int id, const RECT* rect) {
  return set ? set->SetPos(id, rect) : 0;
}
QVRENDER_API int VIDEORenderRawSetDrawText(CVideoRenderRawManager* set, int id, const char* text) {
  return set ? set->SetDrawText(id, text) : 0;
}
QVRENDER_API int VIDEORenderRawSnapshot(CVideoRenderRawManager* set, int id, const char* path) {
  return set ? set->Snapshot(id, path) : 0;
}
// The three raw SetParam exports keep only the id.
QVRENDER_API int VIDEORenderRawSetParam(CVideoRenderRawManager* set, int id, int, int) {
  return set ? set->SetParam(id) : 0;
}
QVRENDER_API int VIDEORenderRawSetParam2(CVideoRenderRawManager* set, int id, int, int, int) {
  return set ? set->SetParam(id) : 0;
}
QVRENDER_API int VIDEORenderRawSetParam3(CVideoRenderRawManager* set, int id, int, int, int) {
  return set ? set->SetParam(id) : 0;
}
QVRENDER_API int VIDEORenderRawSetFrameSink(CVideoRenderRawManager* set, int id, void* user, IVideoFrameSink* sink) {
  return set ? set->SetFrameSink(id, user, sink) : 0;
}
QVRENDER_API int VIDEORenderRawGetFormat(CVideoRenderRawManager* set, int id, BITMAPINFOHEADER* out) {
  return set ? set->GetFormat(id, out) : 0;
}
// Raw pictures go to the whole set, not to one id.
QVRENDER_API void VIDEORenderRawWriteData(CVideoRenderRawManager* set, const uint8_t* picture, int length) {
  if (set) set->WriteData(picture, length);
}
QVRENDER_API void VIDEORenderRawSetFormat(CVideoRenderRawManager* set, const BITMAPINFOHEADER* format) {
  if (set) set->SetFormat(format);
}
