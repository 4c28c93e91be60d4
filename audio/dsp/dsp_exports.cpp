// Exports of libQvAudDev: CreateSilenceDetector, DestroySilenceDetector, CreateResampler,
// DestroyResampler (ordinals 6, 7, 8, 9).
#include "audio/dsp/dsp_exports.h"

#include <new>

// Default visibility marks the functions as exported from the shared object.
#define QV_EXPORT __attribute__((visibility("default")))

extern "C" {

QV_EXPORT ISilenceDetector* CreateSilenceDetector() { return CSilenceDetector::Create(); }

QV_EXPORT void DestroySilenceDetector(ISilenceDetector** pp) {
  // A NULL handle or an already-destroyed pointer is ignored, so a second call does nothing.
  if (!pp || !*pp) return;
  delete *pp;
  *pp = nullptr;
}

QV_EXPORT IResampler* CreateResampler(int inRate, int outRate) {
  // The nothrow form yields NULL instead of throwing; casting to uint32_t turns a negative rate
  // into a large positive one.
  return new (std::nothrow) CResampler(uint32_t(inRate), uint32_t(outRate));
}

QV_EXPORT void DestroyResampler(IResampler** pp) {
  if (!pp || !*pp) return;
  delete *pp;
  *pp = nullptr;
}

}  // extern "C"
