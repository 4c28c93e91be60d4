#include <mutex>

#include "outside/sounddev/mixer.h"
#include "outside/sounddev/voice_kit.h"

namespace qv::sounddev {

namespace {

std::mutex g_mixerMutex;
std::unique_ptr<IMixerSystem> g_installedMixers;

std::unique_ptr<IMixerSystem> TakeInstalledMixers() {
  std::lock_guard<std::mutex> lock(g_mixerMutex);
  return std::move(g_installedMixers);
}

}  // namespace

// The mixers of the process kit's device, so the engine's volume controls and the device
// manager's volume act on one mixer per device, as with a real card (the virtual device's fake
// mixers included).
IMixerSystem& ProcessMixerSystem() {
  static std::unique_ptr<IMixerSystem> installed = TakeInstalledMixers();
  static IMixerSystem& system = installed ? *installed : ProcessVoiceKit().Device().Mixers();
  return system;
}

void SetProcessMixerSystem(std::unique_ptr<IMixerSystem> system) {
  std::lock_guard<std::mutex> lock(g_mixerMutex);
  g_installedMixers = std::move(system);
}

}  // namespace qv::sounddev
