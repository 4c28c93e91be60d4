#include "audio/receive/media_feeder_registry.h"

#include <algorithm>
#include <vector>

#include "foundation/named_thread.h"

namespace {

struct Registry {
  qv::os::CriticalSection lock;  // the module lock
  std::vector<CMediaAudioFeeder*> live;
  CMediaAudioFeeder* current = nullptr;
};

// Destroyed when the library unloads; the host destroys its engines and feeders before that.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

IMediaAudioFeeder* CreateMediaFeeder() {
  Registry& r = TheRegistry();
  CAutoLock lock(&r.lock);
  CMediaAudioFeeder* f = nullptr;
  try {
    f = new CMediaAudioFeeder();
  } catch (...) {  // no memory for its queues or work areas
    return nullptr;
  }
  r.live.push_back(f);
  r.current = f;
  return f;
}

void DestroyMediaFeeder(IMediaAudioFeeder* feeder) {
  if (!feeder) return;
  Registry& r = TheRegistry();
  CMediaAudioFeeder* found = nullptr;
  {
    CAutoLock lock(&r.lock);
    auto it = std::find_if(r.live.begin(), r.live.end(),
                           [feeder](CMediaAudioFeeder* f) { return static_cast<IMediaAudioFeeder*>(f) == feeder; });
    if (it == r.live.end()) return;
    found = *it;
    r.live.erase(it);
    if (r.current == found) r.current = nullptr;
  }
  // Out of the registry, no engine can reach it: stopping its thread needs no module lock.
  delete found;
}

MediaFrameResult TakeCurrentMediaFrame(uint8_t* dst, int bytes) {
  Registry& r = TheRegistry();
  CAutoLock lock(&r.lock);
  if (!r.current) return kMediaNoFeeder;
  return r.current->TakeFrame(dst, bytes) ? kMediaFrame : kMediaNoFrame;
}
