/*
 * Reads a capture device's mixer and works on one of its recording sources. Open walks the
 * recording destination's source lines and stores each one's volume control in lines_, then finds
 * the MUX control and reads which source it selects into selected_. Every accessor reaches the
 * line through Selected(), which gives null when no line is selected, so they fall back to -1 or
 * 0. When a callback was set before Open, mixer change notices arrive in OnControlChange, which
 * either reports the selected line's new volume or re-reads the MUX choice and reports the new
 * index.
 */
#include "audio/adapter/volume_in.h"

#include "foundation/log.h"

using qv::sounddev::kMixerOk;
using qv::sounddev::MixerComponent;
using qv::sounddev::MixerControl;
using qv::sounddev::MixerControlType;
using qv::sounddev::MixerLine;

namespace {

// Makes `control` the line's volume control: its id, its range and whether it is enabled.
void TakeVolumeControl(const MixerControl& control, CVolumeIn::SourceLine* entry) {
  // This is the only place valid is set, so a source whose volume query failed keeps valid false
  // and a zero range.
  entry->valid = true;
  entry->enabled = !control.disabled;
  entry->volumeControlId = control.controlId;
  entry->minimum = control.minimum;
  entry->maximum = control.maximum;
  entry->steps = control.steps;
}

}  // namespace

CVolumeIn::CVolumeIn(qv::sounddev::IMixerSystem& mixers) : mixers_(mixers) {}

CVolumeIn::~CVolumeIn() { Close(); }

const CVolumeIn::SourceLine* CVolumeIn::Selected() const {
  // This covers the -1 that ReadMuxChoice leaves when nothing matches, and an old index after
  // Close has emptied lines_.
  if (selected_ < 0 || selected_ >= int(lines_.size())) return nullptr;
  return &lines_[size_t(selected_)];
}

int CVolumeIn::IsAvailable() {
  const SourceLine* l = Selected();
  // A selected line whose volume control is disabled, or which never got one, counts as
  // unavailable.
  return l && l->enabled ? 1 : 0;
}

int CVolumeIn::GetSteps() {
  const SourceLine* l = Selected();
  // The range comes from the entry stored at Open, with no mixer call.
  return l ? int(l->steps) : -1;
}

int CVolumeIn::GetMinimum() {
  const SourceLine* l = Selected();
  return l ? int(l->minimum) : -1;
}

int CVolumeIn::GetMaximum() {
  const SourceLine* l = Selected();
  return l ? int(l->maximum) : -1;
}

int CVolumeIn::GetCurrentVolume() {
  const SourceLine* l = Selected();
  // mixer_ is null after Close, so a closed object answers -1 here.
  if (!l || !mixer_) return -1;
  int32_t value = 0;
  // Only one value is read, which is the first channel.
  const int r = mixer_->GetValues(l->volumeControlId, 1, &value);
  if (r != kMixerOk) {
    LogPrintLevel(2, "<CVolumeIn::GetCurrentVolume>,Could not get volume. mmResult=%d\n", r);
    return -1;
  }
  return value;
}

void CVolumeIn::SetCurrentVolume(unsigned value) {
  const SourceLine* l = Selected();
  // The value must lie within the entry's unsigned bounds. For example, with 0..65535 a value of
  // 70000 is dropped without a log line.
  if (!l || !mixer_ || value < l->minimum || value > l->maximum) return;
  const int32_t v = int32_t(value);
  const int r = mixer_->SetValues(l->volumeControlId, 1, &v);
  if (r != kMixerOk) LogPrintLevel(2, "<CVolumeIn::SetCurrentVolume> Could not set volume(%d) mmResult=%d\n", int(value), r);
}

void CVolumeIn::SetVolumeCallback(VolumeNotify callback, void* user) {
  volumeCallback_ = callback;
  volumeUser_ = user;
}

void CVolumeIn::SetLineCallback(VolumeNotify callback, void* user) {
  lineCallback_ = callback;
  lineUser_ = user;
}

int CVolumeIn::Open(int device) {
  // Reopening first drops the previous mixer and lines.
  if (open_) Close();
  device_ = device;
  // With no mixers at all, the open fails without logging, and device_ still keeps the requested
  // index.
  if (mixers_.DeviceCount() == 0) return 0;
  // The second argument is true here and false in CVolumeOut::Init, the playback side.
  int r = mixers_.Open(device, true, &mixer_);
  if (r != kMixerOk) {
    Close();
    LogPrintLevel(2, "<CVolumeIn::Open>,Could not open Mixer. mmResult=%d\n", r);
    return 0;
  }
  // Change notices reach OnControlChange only when someone listens for them.
  if (volumeCallback_ || lineCallback_) mixer_->SetChangeListener([this](uint32_t id) { OnControlChange(id); });

  MixerLine destination;
  r = mixer_->GetDestination(MixerComponent::kDstWaveIn, &destination);
  if (r != kMixerOk) {
    Close();
    LogPrintLevel(2, "<CVolumeIn::Open>,Could not get component. mmResult=%d\n", r);
    return 0;
  }
  channels_ = destination.channels;
  // There is one default entry per connection, so entry indexes follow the mixer's source
  // numbering even when a source query below fails.
  lines_.assign(size_t(destination.connections), SourceLine{});

  bool anyVolume = false;
  for (int i = 0; i < destination.connections; ++i) {
    MixerLine source;
    r = mixer_->GetSource(destination.lineId, i, &source);
    if (r != kMixerOk) {
      LogPrintLevel(2, "<CVolumeIn::Open>,Could not get the requested Source Line while initilaizing. mmResult=%d\n", r);
      // A failed source is skipped, and its entry stays invalid.
      continue;
    }
    SourceLine& entry = lines_[size_t(i)];
    entry.component = source.component;
    entry.lineId = source.lineId;
    // Names are cut to 64 characters, and ReadMuxChoice compares MUX item texts against these cut
    // names.
    entry.shortName = source.shortName.substr(0, 64);
    MixerControl control;
    r = mixer_->GetControl(source.lineId, MixerControlType::kVolume, &control);
    if (r != kMixerOk) {
      LogPrintLevel(2, "CVolumeIn::Open mmResult != MMSYSERR_NOERROR \n");
      continue;
    }
    TakeVolumeControl(control, &entry);
    anyVolume = true;
  }

  std::vector<MixerControl> controls;
  // Without the destination's control list the whole open fails, even when source volumes were
  // found.
  if (mixer_->GetLineControls(destination.lineId, &controls) != kMixerOk) {
    Close();
    return 0;
  }
  for (const MixerControl& c : controls) {
    // The first MUX control ends the scan, so a destination volume control listed after it is not
    // taken.
    if (c.type == MixerControlType::kMux) {
      muxControlId_ = c.controlId;
      muxItems_ = c.items;
      break;
    }
    if (!anyVolume && c.type == MixerControlType::kVolume) {
      // No source line has a volume: the recording line's own volume serves as entry 0 (a
      // recording line without sources gets that entry made for it).
      if (lines_.empty()) lines_.emplace_back();
      SourceLine& entry = lines_[0];
      entry.lineId = destination.lineId;
      entry.component = destination.component;
      entry.shortName = destination.shortName.substr(0, 64);
      TakeVolumeControl(c, &entry);
      anyVolume = true;
    }
  }
  open_ = true;
  // Starting at 0 gives a mixer without a MUX, or whose MUX read fails, the first entry.
  // ReadMuxChoice may then overwrite it.
  selected_ = 0;
  ReadMuxChoice();
  return 1;
}

void CVolumeIn::Close() {
  // selected_ is left as it is, and Selected() rejects it against the now empty lines_.
  mixer_.reset();
  lines_.clear();
  muxControlId_ = -1;
  muxItems_ = 0;
  open_ = false;
}

void CVolumeIn::ReadMuxChoice() {
  // This needs open_, so it only works after Open has set it.
  if (muxControlId_ < 0 || !open_ || muxItems_ <= 0) return;
  std::vector<std::string> texts;
  std::vector<int32_t> values(size_t(muxItems_), 0);
  if (mixer_->GetListTexts(uint32_t(muxControlId_), &texts) != kMixerOk) return;
  if (mixer_->GetValues(uint32_t(muxControlId_), muxItems_, values.data()) != kMixerOk) return;
  // From here, a MUX with no item at 1, or whose chosen text names no line, leaves -1, and the
  // accessors report no line.
  selected_ = -1;
  // For example, texts {"Mic","Line In"} with values {0,1} and "Line In" at lines_[1] give
  // selected_ = 1. Only the first item equal to exactly 1 is looked at.
  for (int i = 0; i < muxItems_ && i < int(texts.size()); ++i) {
    if (values[size_t(i)] != 1) continue;
    for (size_t j = 0; j < lines_.size(); ++j) {
      if (lines_[j].shortName == texts[size_t(i)]) {
        selected_ = int(j);
        break;
      }
    }
    break;
  }
}

void CVolumeIn::OnControlChange(uint32_t controlId) {
  const SourceLine* l = Selected();
  if (l && l->volumeControlId == controlId) {
    const int v = GetCurrentVolume();
    // A failed read (-1) is not passed on.
    if (v != -1 && volumeCallback_) volumeCallback_(v, volumeUser_);
  } else if (muxControlId_ >= 0 && uint32_t(muxControlId_) == controlId) {
    ReadMuxChoice();
    // The line callback receives the new index even when it is -1.
    if (lineCallback_) lineCallback_(selected_, lineUser_);
  }
}
