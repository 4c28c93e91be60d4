// Crossbar router and the connector name table.
#include "video/capture/crossbar.h"

#include <algorithm>
#include <cstring>

namespace qv::vcap {

using namespace qv::camera;

// Maps a connector type to a display name: video types run from 1 to 13, audio types from 4096 to
// 4105, and anything else gives "Unknown".
const char* CCrossbar::ConnectorName(long type) {
  switch (type) {
    case 1: return "Video Tuner";
    case 2: return "Video Composite";
    case 3: return "Video SVideo";
    case 4: return "Video RGB";
    case 5: return "Video YRYBY";
    case 6: return "Video SerialDigital";
    case 7: return "Video ParallelDigital";
    case 8: return "Video SCSI";
    case 9: return "Video AUX";
    case 10: return "Video 1394";
    case 11: return "Video USB";
    case 12: return "Video Decoder";
    case 13: return "Video Encoder";
    case 4096: return "Audio Tuner";
    case 4097: return "Audio Line";
    case 4098: return "Audio Mic";
    case 4099: return "Audio AESDigital";
    case 4100: return "Audio SPDIFDigital";
    case 4101: return "Audio SCSI";
    case 4102: return "Audio AUX";
    case 4103: return "Audio 1394";
    case 4104: return "Audio USB";
    case 4105: return "Audio Decoder";
    default: return "Unknown";
  }
}

// hr stays E_FAIL when there is no pin, or when neither the pin nor the filter behind its peer
// exposes a crossbar. A found crossbar gives S_OK even when it has no video inputs.
CCrossbar::CCrossbar(Pin* analogIn, HRESULT* hr) {
  *hr = E_FAIL;
  if (analogIn == nullptr) return;
  // The crossbar sits on the analog input pin (or on the filter feeding it).
  IAMCrossbar* xbar = nullptr;
  void* p = nullptr;
  if (SUCCEEDED(analogIn->QueryInterface(IID_IAMCrossbar, &p))) {
    xbar = static_cast<IAMCrossbar*>(p);
  } else if (analogIn->Peer() != nullptr && SUCCEEDED(analogIn->Peer()->Owner()->QueryInterface(IID_IAMCrossbar, &p))) {
    xbar = static_cast<IAMCrossbar*>(p);
  }
  if (xbar == nullptr) return;
  long outputs = 0, inputs = 0;
  if (SUCCEEDED(xbar->get_PinCounts(&outputs, &inputs))) {
    for (long i = 0; i < inputs; ++i) {
      long related = 0, type = 0;
      // The first argument selects input pins (1) rather than output pins (0).
      if (FAILED(xbar->get_CrossbarPinInfo(1, i, &related, &type))) continue;
      // Types from the audio tuner up are skipped, so indices here are positions in the video-only
      // list, not crossbar pin numbers.
      if (type >= PhysConn_Audio_Tuner) continue;  // video inputs only
      // Each stored route holds its own reference, released in the destructor; the reference from
      // the query is released after the loop.
      xbar->AddRef();
      inputs_.push_back({xbar, i, type});
    }
  }
  xbar->Release();
  *hr = S_OK;
}

CCrossbar::~CCrossbar() {
  for (Route& r : inputs_) r.crossbar->Release();
}

HRESULT CCrossbar::GetInputCount(long* count) const {
  if (count == nullptr) return E_POINTER;
  *count = long(inputs_.size());
  return S_OK;
}

HRESULT CCrossbar::GetInputType(long index, long* type) const {
  if (type == nullptr) return E_POINTER;
  if (index < 0 || size_t(index) >= inputs_.size()) return E_INVALIDARG;
  *type = inputs_[size_t(index)].type;
  return S_OK;
}

// Copies at most size - 1 characters and always terminates: with size 6, "Video Composite" becomes
// "Video".
HRESULT CCrossbar::GetInputName(long index, char* name, long size) const {
  if (name == nullptr || size <= 0) return E_POINTER;
  if (index < 0 || size_t(index) >= inputs_.size()) return E_INVALIDARG;
  const char* text = ConnectorName(inputs_[size_t(index)].type);
  const size_t n = std::min(std::strlen(text), size_t(size - 1));
  std::memcpy(name, text, n);
  name[n] = '\0';
  return S_OK;
}

// Tries each video output of the crossbar and routes the first one that CanRoute accepts. current_
// changes only on success; otherwise the result is E_FAIL.
HRESULT CCrossbar::SetInputIndex(long index) {
  if (index < 0 || size_t(index) >= inputs_.size()) return E_INVALIDARG;
  const Route& r = inputs_[size_t(index)];
  long outputs = 0, inputs = 0;
  if (FAILED(r.crossbar->get_PinCounts(&outputs, &inputs))) return E_FAIL;
  // Route to the crossbar's video output.
  for (long o = 0; o < outputs; ++o) {
    long related = 0, type = 0;
    if (FAILED(r.crossbar->get_CrossbarPinInfo(0, o, &related, &type)) || type >= PhysConn_Audio_Tuner) continue;
    // CanRoute is compared with S_OK rather than tested with SUCCEEDED, so any other success code
    // counts as a refusal.
    if (r.crossbar->CanRoute(o, r.input) == S_OK && SUCCEEDED(r.crossbar->Route(o, r.input))) {
      current_ = index;
      return S_OK;
    }
  }
  return E_FAIL;
}

// Reports the index of the last successful SetInputIndex, or the initial value of current_ when
// none has succeeded yet.
HRESULT CCrossbar::GetInputIndex(long* index) const {
  if (index == nullptr) return E_POINTER;
  *index = current_;
  return S_OK;
}

}  // namespace qv::vcap
