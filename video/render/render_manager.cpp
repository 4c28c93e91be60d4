/*
 * Forwards each call by id to a CVideoRenderDec held in a RenderTable slot, always under lock_.
 * Create allocates the slot and render, binds the render to its window, hands it the manager's
 * post-processing switch and picture settings, and only then registers it. The manager-wide
 * setters store their value before passing it on, so renders created later start with it too.
 */
#include "video/render/render_manager.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "foundation/log.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"

using namespace qv::render;
using namespace qv::win;
using Lock = std::lock_guard<qv::os::CriticalSection>;

// Renders created before any SetPictureSettings call get these defaults.
CViderRenderManager::CViderRenderManager() { GetDefaultRenderSettings(&settings_); }

CViderRenderManager::~CViderRenderManager() {
  Lock l(lock_);
  // Stops every render while it is still registered and under the lock, so no forwarded call runs
  // between Stop and the deletion done by Clear.
  table_.ForEach([](uint32_t, Slot& s) { s.render->Stop(); });
  table_.Clear();
}

uint32_t CViderRenderManager::Create(HWND hwnd) {
  // Allocation failure gives 0 instead of an exception; on the second failure the slot is freed by
  // its unique_ptr.
  auto slot = std::unique_ptr<Slot>(new (std::nothrow) Slot);
  if (!slot) return 0;
  Lock l(lock_);
  uint32_t id = table_.NextId();
  slot->render.reset(new (std::nothrow) CVideoRenderDec(id));
  if (!slot->render) return 0;
  // The StartRender result is not checked, so a render whose window is not valid is still
  // registered.
  slot->render->StartRender(hwnd);
  slot->render->EnablePostProc(bPostProc_);
  slot->render->ApplyPictureSettings(&settings_);
  // The id from NextId is given to the render before the slot is added; the caller gets what Add
  // returns.
  return table_.Add(std::move(slot));
}

int CViderRenderManager::Destroy(uint32_t id) {
  Lock l(lock_);
  // Remove detaches the slot; the render is stopped, then deleted when slot leaves scope, still
  // under the lock.
  std::unique_ptr<Slot> slot = table_.Remove(id);
  if (slot) slot->render->Stop();
  return 1;
}

uint16_t CViderRenderManager::GetWidth(uint32_t id) {
  Lock l(lock_);
  Slot* s = Find(id);
  return s ? s->render->GetWidth() : 0;
}

uint16_t CViderRenderManager::GetHeight(uint32_t id) {
  Lock l(lock_);
  Slot* s = Find(id);
  return s ? s->render->GetHeight() : 0;
}

int CViderRenderManager::WriteData(uint32_t id, const uint8_t* frame, int length) {
  // The start time is taken before the lock, so the logged time includes waiting for lock_ as well
  // as Write. For example, 25 ms is logged, 19 ms is not.
  uint32_t start = qv::os::GetTickCount();
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->Write(frame, length);
  uint32_t spent = qv::os::GetTickCount() - start;
  if (spent > 19) LogPrint("-------------------------WriteData(%d) timeinterval=%d \n", int(id), int(spent));
  return 1;
}

int CViderRenderManager::SetRenderPos(uint32_t id, const RECT* rect) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s || !rect) return 0;
  char text[160];
  // The text is cut at 159 characters; the values are printed in the order left, right, top,
  // bottom.
  snprintf(text, sizeof text, "CViderRenderManager::SetRenderPos  %d ,%d,%d,%d", rect->left, rect->right, rect->top,
           rect->bottom);
  qv::os::DebugOutput(text);
  s->render->SetDrawRect(rect);
  return 1;
}

int CViderRenderManager::EnableDraw(uint32_t id, int enable) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  // Only a change reaches the render. For example, stored 1 and enable 2 differ, so 2 is stored
  // and the render still sees drawing enabled.
  if (s->bDrawEnabled != enable) {
    s->bDrawEnabled = enable;
    s->render->EnableDraw(enable);
  }
  return 1;
}

int CViderRenderManager::Refresh(uint32_t id) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->Refresh();
  return 1;
}

int CViderRenderManager::EnablePostProc(uint32_t id, int enable) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->EnablePostProc(enable);
  return 1;
}

// Only reports whether the id exists.
int CViderRenderManager::SetParam(uint32_t id) {
  Lock l(lock_);
  return Find(id) ? 1 : 0;
}

int CViderRenderManager::SetDrawText(uint32_t id, const char* text) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->SetDrawText(text);
  return 1;
}

int CViderRenderManager::SetDrawTextEx(uint32_t id, const char* text, int x, int y) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->SetDrawTextEx(text, x, y);
  return 1;
}

int CViderRenderManager::SetNotify(uint32_t id, HWND hwnd, UINT message, WPARAM wParam) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->SetNotify(hwnd, message, wParam);
  return 1;
}

int CViderRenderManager::SetFrameCallback(uint32_t id, int enable, void* user, VideoFrameCallback callback) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->SetFrameCallback(enable, user, callback);
  return 1;
}

int CViderRenderManager::Snapshot(uint32_t id, const char* path) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  s->render->Snapshot(path);
  return 1;
}

int CViderRenderManager::SetFrameSink(uint32_t id, void* user, IVideoFrameSink* sink) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s) return 0;
  // Returns the render's own result, not 1.
  return s->render->SetFrameSink(user, sink);
}

int CViderRenderManager::GetFormat(uint32_t id, BITMAPINFOHEADER* out) {
  Lock l(lock_);
  Slot* s = Find(id);
  if (!s || !out) return 0;
  return s->render->GetFormat(out);
}

int CViderRenderManager::EnablePostProcAll(int enable) {
  Lock l(lock_);
  // Only a change of the manager-wide switch reaches the renders. For example, with the switch at
  // 0 and render 3 set to 1 by EnablePostProc, EnablePostProcAll(0) does nothing and render 3
  // keeps 1.
  if (bPostProc_ != enable) {
    bPostProc_ = enable;
    table_.ForEach([enable](uint32_t, Slot& s) { s.render->EnablePostProc(enable); });
  }
  return 1;
}

int CViderRenderManager::SetPictureSettings(const VIDEO_RENDER_SETTINGS* settings) {
  if (!settings) return 0;
  Lock l(lock_);
  // Each render gets a pointer to the manager's stored copy, not to the caller's struct.
  settings_ = *settings;
  table_.ForEach([this](uint32_t, Slot& s) { s.render->ApplyPictureSettings(&settings_); });
  return 1;
}
