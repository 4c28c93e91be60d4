// The sound-device library's creators of the silence detector and the resampler.
#pragma once
#include "audio/dsp/resampler.h"
#include "audio/dsp/silence_detector.h"

extern "C" {
// A new, disabled silence detector; NULL when it cannot be allocated.
ISilenceDetector* CreateSilenceDetector();
// Deletes *pp when it is not NULL and sets it to NULL.
void DestroySilenceDetector(ISilenceDetector** pp);
// A resampler from inRate to outRate (both taken as unsigned) at quality 1; NULL when the
// object cannot be allocated (a failed filter design gives an object that refuses every call).
IResampler* CreateResampler(int inRate, int outRate);
// Deletes *pp when it is not NULL and sets it to NULL.
void DestroyResampler(IResampler** pp);
}
