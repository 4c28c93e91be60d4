// ALSA back end of the mixer layer over the simple mixer of the card behind a PCM device.
// Capture: a recording destination line whose sources are the elements with a capture volume,
// and whose MUX is the first capture enumeration ("Capture Source" and the like). Playback: a
// speakers line over "Master" (else the first element with a playback volume), with its
// playback switch as the mute control (mute = switch off). Change notices are not delivered.
#include <alsa/asoundlib.h>

#include <algorithm>

#include "outside/sounddev/alsa_devices.h"
#include "outside/sounddev/mixer.h"

namespace qv::sounddev {

namespace {

// Speakers and capture lines have fixed ids, and source i gets kFirstSource + i. This keeps every
// control id (line id * 4 + kind) distinct and lets Element map a source id back to its index in
// sources_.
constexpr uint32_t kSpeakersLine = 1;
constexpr uint32_t kWaveInLine = 2;
constexpr uint32_t kFirstSource = 0x100;
// Control ids: line id * 4 + kind.
constexpr uint32_t kVolumeKind = 1, kMuteKind = 2, kMuxKind = 3;

// Elements are picked once, in the constructor, from a loaded simple mixer. The mixer owns handle_
// and closes it in the destructor, so each element pointer is valid only while this object lives.
class AlsaMixer : public IMixer {
 public:
  // Inactive elements are skipped. In capture mode every element with a capture volume becomes a
  // source, in mixer order, and the first capture enumeration is the MUX. In playback mode the
  // first element with a playback volume is kept unless a later one is named "Master"; a "Master"
  // seen first is never replaced.
  AlsaMixer(snd_mixer_t* handle, bool capture) : handle_(handle), capture_(capture) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      if (capture_) {
        if (snd_mixer_selem_has_capture_volume(e)) sources_.push_back(e);
        if (!mux_ && snd_mixer_selem_is_enum_capture(e)) mux_ = e;
      } else if (snd_mixer_selem_has_playback_volume(e)) {
        if (!speakers_ || std::string(snd_mixer_selem_get_name(e)) == "Master") speakers_ = e;
      }
    }
  }
  ~AlsaMixer() override { snd_mixer_close(handle_); }

  // The capture destination is reported even with no sources: one channel and sources_.size()
  // connections. The speakers line needs an element to exist.
  int GetDestination(MixerComponent component, MixerLine* line) override {
    if (capture_ && component == MixerComponent::kDstWaveIn) {
      *line = MixerLine{kWaveInLine, component, 1, int(sources_.size()), "Capture"};
      return kMixerOk;
    }
    if (!capture_ && component == MixerComponent::kDstSpeakers && speakers_) {
      *line = MixerLine{kSpeakersLine, component, Channels(speakers_), 0, snd_mixer_selem_get_name(speakers_)};
      return kMixerOk;
    }
    return kMixerInvalidLine;
  }

  // Only the capture line has sources; on a playback mixer sources_ is empty, so every index is
  // refused. An element whose name contains "Mic" is reported as a microphone, any other as a
  // line.
  int GetSource(uint32_t destinationLineId, int index, MixerLine* line) override {
    if (destinationLineId != kWaveInLine || index < 0 || index >= int(sources_.size())) return kMixerInvalidLine;
    snd_mixer_elem_t* e = sources_[size_t(index)];
    const std::string name = snd_mixer_selem_get_name(e);
    const bool mic = name.find("Mic") != std::string::npos;
    *line = MixerLine{kFirstSource + uint32_t(index), mic ? MixerComponent::kSrcMicrophone : MixerComponent::kSrcLine,
                      Channels(e), 0, name};
    return kMixerOk;
  }

  // Returns the first control of the asked type among the line's controls, so the line's own
  // validity check comes first.
  int GetControl(uint32_t lineId, MixerControlType type, MixerControl* control) override {
    std::vector<MixerControl> all;
    if (int r = GetLineControls(lineId, &all); r != kMixerOk) return r;
    for (const MixerControl& c : all) {
      if (c.type == type) {
        *control = c;
        return kMixerOk;
      }
    }
    return kMixerInvalidControl;
  }

  // The capture line carries only the MUX, and only when one was found; volumes belong to each
  // source line. A volume's steps span the element's whole range, for example 0..31 gives 32.
  // Playback lines add a mute when the element has a playback switch.
  int GetLineControls(uint32_t lineId, std::vector<MixerControl>* controls) override {
    controls->clear();
    snd_mixer_elem_t* e = Element(lineId);
    if (lineId == kWaveInLine) {
      if (mux_) {
        MixerControl c;
        c.controlId = kWaveInLine * 4 + kMuxKind;
        c.type = MixerControlType::kMux;
        c.maximum = 1;
        c.steps = 2;
        c.items = snd_mixer_selem_get_enum_items(mux_);
        controls->push_back(c);
      }
      return kMixerOk;
    }
    if (!e) return kMixerInvalidLine;
    long low = 0, high = 0;
    if (capture_) {
      snd_mixer_selem_get_capture_volume_range(e, &low, &high);
    } else {
      snd_mixer_selem_get_playback_volume_range(e, &low, &high);
    }
    MixerControl volume;
    volume.controlId = lineId * 4 + kVolumeKind;
    volume.minimum = uint32_t(low);
    volume.maximum = uint32_t(high);
    volume.steps = uint32_t(high - low + 1);
    controls->push_back(volume);
    if (!capture_ && snd_mixer_selem_has_playback_switch(e)) {
      MixerControl mute;
      mute.controlId = lineId * 4 + kMuteKind;
      mute.type = MixerControlType::kMute;
      mute.maximum = 1;
      mute.steps = 2;
      controls->push_back(mute);
    }
    return kMixerOk;
  }

  // snd_mixer_handle_events refreshes the cached element state before reading. Values past the
  // element's channels repeat its last channel, so a mono element asked for two values returns the
  // same value twice. Mute is the inverted switch: a switch that is on reads as 0.
  int GetValues(uint32_t controlId, int count, int32_t* values) override {
    snd_mixer_handle_events(handle_);
    const uint32_t kind = controlId % 4;
    if (kind == kMuxKind) return MuxValues(controlId, count, values);
    snd_mixer_elem_t* e = Element(controlId / 4);
    if (!e || count <= 0) return kMixerInvalidControl;
    for (int i = 0; i < count; ++i) {
      const auto ch = snd_mixer_selem_channel_id_t(std::min(i, Channels(e) - 1));
      long v = 0;
      int sw = 0;
      int r = kind == kMuteKind ? snd_mixer_selem_get_playback_switch(e, ch, &sw)
              : capture_        ? snd_mixer_selem_get_capture_volume(e, ch, &v)
                                : snd_mixer_selem_get_playback_volume(e, ch, &v);
      if (r < 0) return kMixerError;
      values[i] = kind == kMuteKind ? (sw ? 0 : 1) : int32_t(v);
    }
    return kMixerOk;
  }

  // For the MUX, the first index whose value is 1 becomes the selected item on front left; with no
  // 1 the call fails. Volume and mute values beyond the element's channel count are ignored, and a
  // non-zero mute value turns the switch off.
  int SetValues(uint32_t controlId, int count, const int32_t* values) override {
    const uint32_t kind = controlId % 4;
    if (kind == kMuxKind) {
      if (!mux_ || controlId / 4 != kWaveInLine) return kMixerInvalidControl;
      for (int i = 0; i < count; ++i) {
        if (values[i] == 1) return snd_mixer_selem_set_enum_item(mux_, SND_MIXER_SCHN_FRONT_LEFT, unsigned(i)) < 0 ? kMixerError : kMixerOk;
      }
      return kMixerError;
    }
    snd_mixer_elem_t* e = Element(controlId / 4);
    if (!e || count <= 0) return kMixerInvalidControl;
    for (int i = 0; i < count && i < Channels(e); ++i) {
      const auto ch = snd_mixer_selem_channel_id_t(i);
      int r = kind == kMuteKind ? snd_mixer_selem_set_playback_switch(e, ch, values[i] ? 0 : 1)
              : capture_        ? snd_mixer_selem_set_capture_volume(e, ch, values[i])
                                : snd_mixer_selem_set_playback_volume(e, ch, values[i]);
      if (r < 0) return kMixerError;
    }
    return kMixerOk;
  }

  // Each item name is read into a 64-byte buffer; one failed read fails the whole call.
  int GetListTexts(uint32_t controlId, std::vector<std::string>* texts) override {
    if (!mux_ || controlId != kWaveInLine * 4 + kMuxKind) return kMixerInvalidControl;
    texts->clear();
    char name[64];
    for (int i = 0; i < snd_mixer_selem_get_enum_items(mux_); ++i) {
      if (snd_mixer_selem_get_enum_item_name(mux_, unsigned(i), sizeof(name), name) < 0) return kMixerError;
      texts->push_back(name);
    }
    return kMixerOk;
  }

  void SetChangeListener(std::function<void(uint32_t)>) override {}

 private:
  // Any element that is not mono is treated as two channels, so only front left and front right
  // are read or written.
  int Channels(snd_mixer_elem_t* e) const {
    const bool mono = capture_ ? snd_mixer_selem_is_capture_mono(e) : snd_mixer_selem_is_playback_mono(e);
    return mono ? 1 : 2;
  }

  // A line id belonging to the other direction maps to no element, which callers report as an
  // invalid line or control.
  snd_mixer_elem_t* Element(uint32_t lineId) const {
    if (!capture_ && lineId == kSpeakersLine) return speakers_;
    if (capture_ && lineId >= kFirstSource && lineId < kFirstSource + sources_.size())
      return sources_[lineId - kFirstSource];
    return nullptr;
  }

  // Gives one value per item index: 1 for the item selected on front left, else 0. With item 2 and
  // count 4 this gives 0, 0, 1, 0.
  int MuxValues(uint32_t controlId, int count, int32_t* values) {
    if (!mux_ || controlId != kWaveInLine * 4 + kMuxKind) return kMixerInvalidControl;
    unsigned item = 0;
    if (snd_mixer_selem_get_enum_item(mux_, SND_MIXER_SCHN_FRONT_LEFT, &item) < 0) return kMixerError;
    for (int i = 0; i < count; ++i) values[i] = unsigned(i) == item ? 1 : 0;
    return kMixerOk;
  }

  snd_mixer_t* handle_;
  const bool capture_;
  std::vector<snd_mixer_elem_t*> sources_;
  snd_mixer_elem_t* mux_ = nullptr;
  snd_mixer_elem_t* speakers_ = nullptr;
};

class AlsaMixerSystem : public IMixerSystem {
 public:
  // Counts the cards snd_card_next walks through.
  int DeviceCount() override {
    int count = 0, card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) ++count;
    return count;
  }

  // device indexes the PCM list for that direction, and the mixer is attached to that PCM's card
  // as hw:N. If any setup step fails the handle is closed here; on success the new AlsaMixer owns
  // it.
  int Open(int device, bool capture, std::unique_ptr<IMixer>* mixer) override {
    std::vector<AlsaPcm> list = ListAlsaPcms(capture);
    if (device < 0 || device >= int(list.size())) return kMixerBadDevice;
    snd_mixer_t* handle = nullptr;
    const std::string hw = "hw:" + std::to_string(list[size_t(device)].card);
    if (snd_mixer_open(&handle, 0) < 0) return kMixerError;
    if (snd_mixer_attach(handle, hw.c_str()) < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
        snd_mixer_load(handle) < 0) {
      snd_mixer_close(handle);
      return kMixerError;
    }
    *mixer = std::make_unique<AlsaMixer>(handle, capture);
    return kMixerOk;
  }
};

}  // namespace

std::unique_ptr<IMixerSystem> CreateAlsaMixerSystem() { return std::make_unique<AlsaMixerSystem>(); }

}  // namespace qv::sounddev
