#include <cstdlib>
#include <cstring>
#include <mutex>

#include "outside/sounddev/fake_mixer.h"
#include "outside/sounddev/mixer.h"

namespace qv::sounddev {

namespace {

std::mutex g_mixerMutex;
std::unique_ptr<IMixerSystem> g_installedMixers;

std::unique_ptr<IMixerSystem> TakeProcessMixers() {
  std::lock_guard<std::mutex> lock(g_mixerMutex);
  if (g_installedMixers) return std::move(g_installedMixers);
  const char* kind = std::getenv("QV_SOUND_DEVICE");
  if (kind && std::strcmp(kind, "virtual") == 0)
    return std::make_unique<FakeMixerSystem>(std::vector<FakeMixerLayout>{FakeMixerLayout::Standard()});
  return CreateAlsaMixerSystem();
}

}  // namespace

IMixerSystem& ProcessMixerSystem() {
  static std::unique_ptr<IMixerSystem> system = TakeProcessMixers();
  return *system;
}

void SetProcessMixerSystem(std::unique_ptr<IMixerSystem> system) {
  std::lock_guard<std::mutex> lock(g_mixerMutex);
  g_installedMixers = std::move(system);
}

}  // namespace qv::sounddev
