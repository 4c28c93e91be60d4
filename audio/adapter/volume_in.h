// CVolumeIn: the recording-side volume of a capture device's mixer. It reads the recording
// line's source lines and their volume controls, follows the recording MUX to the selected
// source, and reads and writes that source's volume. Mixer errors are logged at level 2 and
// read as -1 (volumes, ranges) or 0 (availability).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/sounddev/mixer.h"

// A change notice: (new value, user value).
using VolumeNotify = void (*)(int value, void* user);

class CVolumeIn {
 public:
  struct SourceLine {
    uint32_t lineId = 0;
    uint32_t volumeControlId = 0;
    qv::sounddev::MixerComponent component = qv::sounddev::MixerComponent::kSrcOther;
    bool valid = false;    // a volume control was found
    bool enabled = false;  // that control is not disabled
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t steps = 0;
    std::string shortName;
  };

  explicit CVolumeIn(qv::sounddev::IMixerSystem& mixers);
  CVolumeIn(const CVolumeIn&) = delete;
  CVolumeIn& operator=(const CVolumeIn&) = delete;

  // The selected line's enabled flag; 0 without a selected line.
  virtual int IsAvailable();
  // The selected line's range; -1 without a selected line.
  virtual int GetSteps();
  virtual int GetMinimum();
  virtual int GetMaximum();
  // The selected line's volume (first channel), or -1 without a line or when the read fails.
  virtual int GetCurrentVolume();
  // Writes the selected line's volume (one channel); ignored without a line or outside the
  // line's range.
  virtual void SetCurrentVolume(unsigned value);
  // Called with the new volume when it changes from outside; set before Open.
  virtual void SetVolumeCallback(VolumeNotify callback, void* user);
  virtual ~CVolumeIn();
  // Opens the mixer of capture device `device` and reads its recording lines; 1 on success.
  virtual int Open(int device);
  virtual void Close();
  // Called with the new selected line index when the MUX choice changes; set before Open.
  virtual void SetLineCallback(VolumeNotify callback, void* user);
  // Reacts to a change notice of the mixer for control `controlId`.
  virtual void OnControlChange(uint32_t controlId);

  bool IsOpen() const { return open_; }
  int Device() const { return device_; }
  int SelectedIndex() const { return selected_; }

 private:
  const SourceLine* Selected() const;
  void ReadMuxChoice();

  qv::sounddev::IMixerSystem& mixers_;
  bool open_ = false;
  int device_ = -1;
  std::unique_ptr<qv::sounddev::IMixer> mixer_;
  int64_t muxControlId_ = -1;
  int muxItems_ = 0;
  int channels_ = 0;
  int selected_ = -1;
  std::vector<SourceLine> lines_;
  VolumeNotify volumeCallback_ = nullptr;
  void* volumeUser_ = nullptr;
  VolumeNotify lineCallback_ = nullptr;
  void* lineUser_ = nullptr;
};
