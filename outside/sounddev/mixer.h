// Mixer layer of the voice kit: the lines and controls of a sound card's mixer in the shape the
// volume classes walk (a destination line with source lines; volume, mute and MUX controls).
// Back ends: ALSA's simple mixer (alsa_mixer.cpp) and a fake mixer laid out by tests
// (fake_mixer.h). Every call returns a result code: kMixerOk or one of the errors below.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::sounddev {

enum MixerResult : int {
  kMixerOk = 0,
  kMixerError = 1,            // unspecified failure
  kMixerBadDevice = 2,        // no such mixer device
  kMixerNoMemory = 7,
  kMixerInvalidLine = 1024,   // no such line
  kMixerInvalidControl = 1025,  // no such control
};

enum class MixerComponent { kDstSpeakers, kDstWaveIn, kDstOther, kSrcMicrophone, kSrcLine, kSrcCd, kSrcOther };
enum class MixerControlType { kVolume, kMute, kMux };

struct MixerLine {
  uint32_t lineId = 0;
  MixerComponent component = MixerComponent::kSrcOther;
  int channels = 1;
  int connections = 0;  // source lines of a destination line
  std::string shortName;
};

struct MixerControl {
  uint32_t controlId = 0;
  MixerControlType type = MixerControlType::kVolume;
  bool disabled = false;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  uint32_t steps = 0;
  int items = 0;  // MUX choices
};

// One open mixer device.
class IMixer {
 public:
  virtual ~IMixer() = default;
  // The destination line of the given kind (kDstSpeakers, kDstWaveIn).
  virtual int GetDestination(MixerComponent component, MixerLine* line) = 0;
  // Source line `index` of a destination line.
  virtual int GetSource(uint32_t destinationLineId, int index, MixerLine* line) = 0;
  // The first control of the given type on a line.
  virtual int GetControl(uint32_t lineId, MixerControlType type, MixerControl* control) = 0;
  // Every control of a line, in the mixer's order.
  virtual int GetLineControls(uint32_t lineId, std::vector<MixerControl>* controls) = 0;
  // Values of a control: one per channel for volume and mute (count channels), one 0/1 per item
  // for a MUX (count items). Reading fewer channels than the line has reads the first ones.
  virtual int GetValues(uint32_t controlId, int count, int32_t* values) = 0;
  virtual int SetValues(uint32_t controlId, int count, const int32_t* values) = 0;
  // The item texts of a MUX control.
  virtual int GetListTexts(uint32_t controlId, std::vector<std::string>* texts) = 0;
  // Called with a control id whenever a control changes from outside (may be left unset).
  virtual void SetChangeListener(std::function<void(uint32_t controlId)> listener) = 0;
};

// The mixer devices of the system.
class IMixerSystem {
 public:
  virtual ~IMixerSystem() = default;
  virtual int DeviceCount() = 0;
  // Opens the mixer that serves capture device `device` (capture true) or playback device
  // `device`.
  virtual int Open(int device, bool capture, std::unique_ptr<IMixer>* mixer) = 0;
};

// ALSA's simple mixer of the cards behind the ALSA sound devices.
std::unique_ptr<IMixerSystem> CreateAlsaMixerSystem();

// The mixers the process's volume controls use: the one installed with SetProcessMixerSystem,
// else the mixers of the process kit's sound device (ProcessVoiceKit), the same objects the
// device manager's volume uses: one mixer per device in the process.
IMixerSystem& ProcessMixerSystem();
// Installs the process's mixer system; only before its first use.
void SetProcessMixerSystem(std::unique_ptr<IMixerSystem> system);

}  // namespace qv::sounddev
