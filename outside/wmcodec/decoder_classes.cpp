/*
 * Registers the WMV and WMA decoder classes with the component layer once per library; destroying
 * the static Registration revokes them.
 */
#include "outside/wmcodec/codec_classes.h"

#include <mutex>

#include "platform/com/com.h"

namespace qv::wmcodec {
namespace {
struct Registration {
  uint32_t video = 0, audio = 0;
  ~Registration() {
    // A zero id means the class was never registered.
    if (video) qv::com::RevokeBuiltinClass(video);
    if (audio) qv::com::RevokeBuiltinClass(audio);
  }
};
Registration registration;
std::once_flag once;
}  // namespace

void EnsureDecoderClasses() {
  std::call_once(once, [] {
    registration.video = qv::com::RegisterBuiltinClass(CLSID_WMVDecoder, CreateWmvDecoder);
    registration.audio = qv::com::RegisterBuiltinClass(CLSID_WMADecoder, CreateWmaDecoder);
  });
}

}  // namespace qv::wmcodec
