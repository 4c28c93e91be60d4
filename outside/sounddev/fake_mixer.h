// A mixer whose lines and controls a test lays out, with failure switches per control; tests
// read back what was written and change controls "from outside" to fire change notices.
#pragma once
#include <mutex>

#include "outside/sounddev/mixer.h"

namespace qv::sounddev {

struct FakeMixerControl {
  uint32_t id = 0;
  MixerControlType type = MixerControlType::kVolume;
  bool disabled = false;
  uint32_t minimum = 0;
  uint32_t maximum = 65535;
  uint32_t steps = 65536;
  std::vector<std::string> items;  // MUX item texts
  std::vector<int32_t> values;     // per channel, or per item for a MUX
  bool failReads = false;
  bool failWrites = false;
};

struct FakeMixerLine {
  uint32_t id = 0;
  MixerComponent component = MixerComponent::kSrcOther;
  int channels = 1;
  std::string name;
  bool failInfo = false;  // reading this line's description fails
  std::vector<FakeMixerControl> controls;
  std::vector<FakeMixerLine> sources;
};

struct FakeMixerLayout {
  std::vector<FakeMixerLine> destinations;
  bool failOpen = false;

  // Speakers (2 channels, volume 0..65535 at 32767, mute) and a recording line with a MUX over
  // "Microphone" (selected) and "Line In", each with a volume 0..65535.
  static FakeMixerLayout Standard();
};

class FakeMixerSystem : public IMixerSystem {
 public:
  // One mixer per device index; with no layouts the system has no mixer device.
  explicit FakeMixerSystem(std::vector<FakeMixerLayout> layouts = {});
  int DeviceCount() override;
  int Open(int device, bool capture, std::unique_ptr<IMixer>* mixer) override;

  // Test access; every access holds the system's lock.
  FakeMixerControl* Control(int device, uint32_t controlId);  // lock with Lock() around use
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  // Changes a control as another program would, and notifies the open mixers of that device.
  void ChangeFromOutside(int device, uint32_t controlId, std::vector<int32_t> values);

 private:
  friend class FakeMixer;
  std::mutex mutex_;
  std::vector<FakeMixerLayout> layouts_;
  std::vector<class FakeMixer*> open_;
};

}  // namespace qv::sounddev
