/*
 * Serves the mixer interface from in-memory layouts that a test builds, one layout per device
 * index. FakeMixerSystem owns the layouts, a mutex and the list of open FakeMixer objects. Each
 * mixer keeps only a back pointer and its device index, takes the system's lock on every call and
 * looks its layout up afresh, so a test's direct edits through Control show at once. Lines are
 * found by id through a depth-first walk of destinations and their sources. ChangeFromOutside
 * writes a control, then calls the listeners of that device's open mixers; the system must outlive
 * every mixer it opened.
 */
#include "outside/sounddev/fake_mixer.h"

#include <algorithm>

namespace qv::sounddev {

namespace {

// Depth-first: a line is checked before its sources, and if ids repeat, the first match in that
// order wins.
const FakeMixerLine* FindLine(const std::vector<FakeMixerLine>& lines, uint32_t id) {
  for (const FakeMixerLine& l : lines) {
    if (l.id == id) return &l;
    if (const FakeMixerLine* s = FindLine(l.sources, id)) return s;
  }
  return nullptr;
}

// Scans a line's own controls before descending into its sources, and reports through channels the
// channel count of the line that owns the control found; channels is left untouched when nothing
// matches.
FakeMixerControl* FindControl(std::vector<FakeMixerLine>& lines, uint32_t id, int* channels) {
  for (FakeMixerLine& l : lines) {
    for (FakeMixerControl& c : l.controls) {
      if (c.id == id) {
        *channels = l.channels;
        return &c;
      }
    }
    if (FakeMixerControl* c = FindControl(l.sources, id, channels)) return c;
  }
  return nullptr;
}

// connections is the number of source lines; the failure flag and the controls stay in the fake.
MixerLine Describe(const FakeMixerLine& l) {
  MixerLine m;
  m.lineId = l.id;
  m.component = l.component;
  m.channels = l.channels;
  m.connections = int(l.sources.size());
  m.shortName = l.name;
  return m;
}

// Carries the item count but not the item texts or the values, which come from GetListTexts and
// GetValues.
MixerControl Describe(const FakeMixerControl& c) {
  MixerControl m;
  m.controlId = c.id;
  m.type = c.type;
  m.disabled = c.disabled;
  m.minimum = c.minimum;
  m.maximum = c.maximum;
  m.steps = c.steps;
  m.items = int(c.items.size());
  return m;
}

}  // namespace

// Line ids run 1 to 4 and control ids are line × 100 + n. The MUX values {1, 0} mark "Microphone"
// as selected, and the speakers' volume holds one value per channel, {32767, 32767}.
FakeMixerLayout FakeMixerLayout::Standard() {
  FakeMixerLayout layout;
  FakeMixerLine speakers{1, MixerComponent::kDstSpeakers, 2, "Speakers", false, {}, {}};
  speakers.controls.push_back({101, MixerControlType::kVolume, false, 0, 65535, 65536, {}, {32767, 32767}, false, false});
  speakers.controls.push_back({102, MixerControlType::kMute, false, 0, 1, 2, {}, {0, 0}, false, false});
  FakeMixerLine rec{2, MixerComponent::kDstWaveIn, 1, "Recording", false, {}, {}};
  rec.controls.push_back({201, MixerControlType::kMux, false, 0, 1, 2, {"Microphone", "Line In"}, {1, 0}, false, false});
  FakeMixerLine mic{3, MixerComponent::kSrcMicrophone, 1, "Microphone", false, {}, {}};
  mic.controls.push_back({301, MixerControlType::kVolume, false, 0, 65535, 65536, {}, {40000}, false, false});
  FakeMixerLine line{4, MixerComponent::kSrcLine, 1, "Line In", false, {}, {}};
  line.controls.push_back({401, MixerControlType::kVolume, false, 0, 65535, 65536, {}, {20000}, false, false});
  rec.sources = {mic, line};
  layout.destinations = {speakers, rec};
  return layout;
}

class FakeMixer : public IMixer {
 public:
  FakeMixer(FakeMixerSystem* system, int device) : system_(system), device_(device) {}
  // Locks the system, so the system must still exist here; unregistering keeps ChangeFromOutside
  // from reaching a destroyed mixer.
  ~FakeMixer() override {
    auto lock = system_->Lock();
    auto& open = system_->open_;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }

  // Only destinations are searched; the first one with the component is described, and its
  // failInfo turns the answer into kMixerError.
  int GetDestination(MixerComponent component, MixerLine* line) override {
    auto lock = system_->Lock();
    for (const FakeMixerLine& l : Layout().destinations) {
      if (l.component == component) {
        if (l.failInfo) return kMixerError;
        *line = Describe(l);
        return kMixerOk;
      }
    }
    return kMixerInvalidLine;
  }

  int GetSource(uint32_t destinationLineId, int index, MixerLine* line) override {
    auto lock = system_->Lock();
    // FindLine also reaches nested lines, so the id need not name a top-level destination; index
    // counts that line's sources.
    const FakeMixerLine* d = FindLine(Layout().destinations, destinationLineId);
    if (!d || index < 0 || index >= int(d->sources.size())) return kMixerInvalidLine;
    if (d->sources[size_t(index)].failInfo) return kMixerError;
    *line = Describe(d->sources[size_t(index)]);
    return kMixerOk;
  }

  int GetControl(uint32_t lineId, MixerControlType type, MixerControl* control) override {
    auto lock = system_->Lock();
    // Any line, destination or source, may be named, but only that line's own controls are scanned
    // and the first of the type wins: asking "Recording" (id 2) for kVolume gives
    // kMixerInvalidControl, since its only control is the MUX.
    const FakeMixerLine* l = FindLine(Layout().destinations, lineId);
    if (!l) return kMixerInvalidLine;
    for (const FakeMixerControl& c : l->controls) {
      if (c.type == type) {
        *control = Describe(c);
        return kMixerOk;
      }
    }
    return kMixerInvalidControl;
  }

  int GetLineControls(uint32_t lineId, std::vector<MixerControl>* controls) override {
    auto lock = system_->Lock();
    const FakeMixerLine* l = FindLine(Layout().destinations, lineId);
    if (!l) return kMixerInvalidLine;
    controls->clear();
    for (const FakeMixerControl& c : l->controls) controls->push_back(Describe(c));
    return kMixerOk;
  }

  // count must lie between 1 and the number of stored values: on the speakers' volume, count 1
  // reads the first channel, 2 reads both, and 3 is kMixerError.
  int GetValues(uint32_t controlId, int count, int32_t* values) override {
    auto lock = system_->Lock();
    int channels = 0;
    FakeMixerControl* c = FindControl(Layout().destinations, controlId, &channels);
    if (!c) return kMixerInvalidControl;
    if (c->failReads || count <= 0 || count > int(c->values.size())) return kMixerError;
    std::copy(c->values.begin(), c->values.begin() + count, values);
    return kMixerOk;
  }

  // Writes the first count stored values and leaves the rest: count 1 with {100} turns {32767,
  // 32767} into {100, 32767}. Writing here fires no listener; only ChangeFromOutside does.
  int SetValues(uint32_t controlId, int count, const int32_t* values) override {
    auto lock = system_->Lock();
    int channels = 0;
    FakeMixerControl* c = FindControl(Layout().destinations, controlId, &channels);
    if (!c) return kMixerInvalidControl;
    if (c->failWrites || count <= 0 || count > int(c->values.size())) return kMixerError;
    std::copy(values, values + count, c->values.begin());
    return kMixerOk;
  }

  // A control without items gives an empty list and kMixerOk.
  int GetListTexts(uint32_t controlId, std::vector<std::string>* texts) override {
    auto lock = system_->Lock();
    int channels = 0;
    FakeMixerControl* c = FindControl(Layout().destinations, controlId, &channels);
    if (!c) return kMixerInvalidControl;
    if (c->failReads) return kMixerError;
    *texts = c->items;
    return kMixerOk;
  }

  // Set under the lock because ChangeFromOutside reads the listeners under it.
  void SetChangeListener(std::function<void(uint32_t)> listener) override {
    auto lock = system_->Lock();
    listener_ = std::move(listener);
  }

  int Device() const { return device_; }
  // Returns a copy, so the caller can still invoke it after the lock is released.
  std::function<void(uint32_t)> Listener() const { return listener_; }

 private:
  // device_ was range-checked in Open, so the index falls inside layouts_.
  FakeMixerLayout& Layout() { return system_->layouts_[size_t(device_)]; }
  FakeMixerSystem* system_;
  int device_;
  std::function<void(uint32_t)> listener_;
};

FakeMixerSystem::FakeMixerSystem(std::vector<FakeMixerLayout> layouts) : layouts_(std::move(layouts)) {}

int FakeMixerSystem::DeviceCount() {
  auto lock = Lock();
  return int(layouts_.size());
}

// The capture flag plays no part, so both sides of a device get a mixer over the same layout. A
// failOpen layout yields kMixerError and no mixer.
int FakeMixerSystem::Open(int device, bool, std::unique_ptr<IMixer>* mixer) {
  auto lock = Lock();
  if (device < 0 || device >= int(layouts_.size())) return kMixerBadDevice;
  if (layouts_[size_t(device)].failOpen) return kMixerError;
  auto m = std::make_unique<FakeMixer>(this, device);
  // Registering lets ChangeFromOutside find this mixer's listener; the destructor removes the
  // entry again.
  open_.push_back(m.get());
  *mixer = std::move(m);
  return kMixerOk;
}

// Takes no lock itself; callers hold Lock() while they use the returned pointer, as
// ChangeFromOutside does.
FakeMixerControl* FakeMixerSystem::Control(int device, uint32_t controlId) {
  if (device < 0 || device >= int(layouts_.size())) return nullptr;
  int channels = 0;
  return FindControl(layouts_[size_t(device)].destinations, controlId, &channels);
}

// An unknown device or control changes nothing and notifies no one. The values replace the whole
// vector, so its length may change.
void FakeMixerSystem::ChangeFromOutside(int device, uint32_t controlId, std::vector<int32_t> values) {
  std::vector<std::function<void(uint32_t)>> listeners;
  {
    auto lock = Lock();
    FakeMixerControl* c = Control(device, controlId);
    if (!c) return;
    c->values = std::move(values);
    for (FakeMixer* m : open_) {
      if (m->Device() == device && m->Listener()) listeners.push_back(m->Listener());
    }
  }
  // Listeners run after the lock is released. A listener that calls back into a mixer, such as
  // GetValues on the changed id, takes the same non-recursive mutex and would otherwise block
  // forever.
  for (auto& l : listeners) l(controlId);
}

}  // namespace qv::sounddev
