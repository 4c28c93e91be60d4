/*
 * Tests CVolumeIn, CVolumeOut and CVolumeHolder against fake mixer systems. Most cases start from
 * the Standard layout and edit one part of it, such as a missing control, a disabled or failing
 * control, or a changed mux. Each case builds a fresh mixer system and control, then checks the
 * results and, through LogCapture, the exact log text. Destination 0 is treated as the speakers
 * line and destination 1 as the recording line.
 */
#include <gtest/gtest.h>

#include "audio/adapter/tests/log_capture.h"
#include "audio/adapter/volume_holder.h"
#include "outside/sounddev/fake_mixer.h"

namespace {

using qv::sounddev::FakeMixerControl;
using qv::sounddev::FakeMixerLayout;
using qv::sounddev::FakeMixerLine;
using qv::sounddev::FakeMixerSystem;
using qv::sounddev::MixerComponent;
using qv::sounddev::MixerControlType;

FakeMixerLine& Recording(FakeMixerLayout& layout) { return layout.destinations[1]; }
FakeMixerLine& Speakers(FakeMixerLayout& layout) { return layout.destinations[0]; }

// Builds a volume control with range 0 to max, max + 1 steps, and `value` on both channels.
FakeMixerControl Volume(uint32_t id, int32_t value, uint32_t max = 65535) {
  return FakeMixerControl{id, MixerControlType::kVolume, false, 0, max, max + 1, {}, {value, value}, false, false};
}

// Recording-side layouts and what CVolumeIn makes of them.
TEST(CVolumeIn, FollowsTheRecordingMuxToItsSourceLine) {
  struct Case {
    const char* name;
    void (*edit)(FakeMixerLayout&);
    int selected;
    int volume;
    int available;
    const char* logged;
  };
  // Fields are the edit, the selected source index, the volume read, availability, and an expected
  // log line. When the mux text matches no line, nothing is selected, so volume, maximum and steps
  // read -1 and the control is unavailable.
  const Case cases[] = {
      {"mux on the microphone", [](FakeMixerLayout&) {}, 0, 40000, 1, nullptr},
      {"mux on line in",
       [](FakeMixerLayout& l) { Recording(l).controls[0].values = {0, 1}; }, 1, 20000, 1, nullptr},
      {"no mux", [](FakeMixerLayout& l) { Recording(l).controls.clear(); }, 0, 40000, 1, nullptr},
      {"no source volume: the recording line's own",
       [](FakeMixerLayout& l) {
         // With no source volume, the recording line's own volume (1234) is used, and the failed
         // source lookup is logged.
         Recording(l).controls = {Volume(250, 1234)};
         for (auto& s : Recording(l).sources) s.controls.clear();
       },
       0, 1234, 1, "CVolumeIn::Open mmResult != MMSYSERR_NOERROR"},
      {"no source lines at all: the recording line's own",
       [](FakeMixerLayout& l) {
         Recording(l).controls = {Volume(250, 4321)};
         Recording(l).sources.clear();
       },
       0, 4321, 1, nullptr},
      {"mux text matches no line",
       [](FakeMixerLayout& l) { Recording(l).controls[0].items = {"Stereo Mix", "Line In"}; }, -1, -1, 0, nullptr},
      {"disabled volume", [](FakeMixerLayout& l) { Recording(l).sources[0].controls[0].disabled = true; }, 0, 40000, 0,
       nullptr},
      {"unreadable source line",
       [](FakeMixerLayout& l) { Recording(l).sources[1].failInfo = true; }, 0, 40000, 1,
       "<CVolumeIn::Open>,Could not get the requested Source Line while initilaizing. mmResult=1"},
      {"unreadable volume",
       [](FakeMixerLayout& l) { Recording(l).sources[0].controls[0].failReads = true; }, 0, -1, 1,
       "<CVolumeIn::GetCurrentVolume>,Could not get volume. mmResult=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMixerLayout layout = FakeMixerLayout::Standard();
    c.edit(layout);
    FakeMixerSystem mixers({layout});
    // Created before the control, so messages logged during Open are caught.
    LogCapture log;
    CVolumeIn in(mixers);
    ASSERT_EQ(in.Open(0), 1);
    EXPECT_EQ(in.SelectedIndex(), c.selected);
    EXPECT_EQ(in.GetCurrentVolume(), c.volume);
    EXPECT_EQ(in.IsAvailable(), c.available);
    // Maximum and steps report -1 when no source line was selected.
    EXPECT_EQ(in.GetMaximum(), c.selected < 0 ? -1 : 65535);
    EXPECT_EQ(in.GetSteps(), c.selected < 0 ? -1 : 65536);
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    }
  }
}

TEST(CVolumeIn, WritesOnlyValuesInsideTheRange) {
  FakeMixerLayout layout = FakeMixerLayout::Standard();
  Recording(layout).sources[0].controls[0].minimum = 100;
  Recording(layout).sources[0].controls[0].maximum = 1000;
  FakeMixerSystem mixers({layout});
  LogCapture log;
  CVolumeIn in(mixers);
  ASSERT_EQ(in.Open(0), 1);
  struct Case {
    unsigned value;
    int after;
  };
  int current = 40000;
  // 99 and 1001 lie outside 100..1000 and leave the value at 500. The bounds 100 and 1000 are
  // accepted, and 0xFFFFFFFF leaves it at 1000.
  for (Case c : {Case{500, 500}, Case{99, 500}, Case{1001, 500}, Case{100, 100}, Case{1000, 1000},
                 Case{0xFFFFFFFFu, 1000}}) {
    in.SetCurrentVolume(c.value);
    current = in.GetCurrentVolume();
    EXPECT_EQ(current, c.after) << c.value;
  }
  // Out-of-range values are refused without logging.
  EXPECT_EQ(log.Text(), "");
  {
    auto lock = mixers.Lock();
    mixers.Control(0, 301)->failWrites = true;
  }
  // A failed write logs the requested value.
  in.SetCurrentVolume(200);
  EXPECT_TRUE(log.Has("<CVolumeIn::SetCurrentVolume> Could not set volume(200) mmResult=1")) << log.Text();
}

TEST(CVolumeIn, OpenFailures) {
  struct Case {
    const char* name;
    std::vector<FakeMixerLayout> layouts;
    const char* logged;
  };
  FakeMixerLayout failing = FakeMixerLayout::Standard();
  failing.failOpen = true;
  FakeMixerLayout noRecording = FakeMixerLayout::Standard();
  noRecording.destinations.pop_back();
  const Case cases[] = {
      {"no mixer device", {}, nullptr},
      {"mixer does not open", {failing}, "<CVolumeIn::Open>,Could not open Mixer. mmResult=1"},
      {"no recording line", {noRecording}, "<CVolumeIn::Open>,Could not get component. mmResult=1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty layout list means no mixer device, and the failure is not logged.
    FakeMixerSystem mixers(c.layouts);
    LogCapture log;
    CVolumeIn in(mixers);
    EXPECT_EQ(in.Open(0), 0);
    EXPECT_FALSE(in.IsOpen());
    EXPECT_EQ(in.GetCurrentVolume(), -1);
    EXPECT_EQ(in.IsAvailable(), 0);
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "");
    }
  }
}

TEST(CVolumeIn, ReportsOutsideChangesToItsCallbacks) {
  FakeMixerSystem mixers({FakeMixerLayout::Standard()});
  CVolumeIn in(mixers);
  struct Seen {
    int volume = -2;
    int line = -2;
  } seen;
  in.SetVolumeCallback([](int v, void* u) { static_cast<Seen*>(u)->volume = v; }, &seen);
  in.SetLineCallback([](int v, void* u) { static_cast<Seen*>(u)->line = v; }, &seen);
  ASSERT_EQ(in.Open(0), 1);
  // A change made outside the control reaches the volume callback with the new value.
  mixers.ChangeFromOutside(0, 301, {555});
  EXPECT_EQ(seen.volume, 555);
  mixers.ChangeFromOutside(0, 201, {0, 1});
  EXPECT_EQ(seen.line, 1);
  // After the outside change moves the mux to index 1, the volume reads 20000.
  EXPECT_EQ(in.GetCurrentVolume(), 20000);
}

TEST(CVolumeOut, LoudspeakerVolumeAndMute) {
  FakeMixerSystem mixers({FakeMixerLayout::Standard()});
  LogCapture log;
  CVolumeOut out(mixers);
  ASSERT_EQ(out.OpenDevice(0, MixerComponent::kDstSpeakers), 1);
  EXPECT_EQ(out.IsAvailable(), 1);
  EXPECT_EQ(out.GetCurrentVolume(), 32767);
  // 70000 is above the 65535 maximum and is ignored.
  out.SetCurrentVolume(70000);
  EXPECT_EQ(out.GetCurrentVolume(), 32767) << "above the maximum: unchanged";
  out.SetCurrentVolume(1000);
  {
    auto lock = mixers.Lock();
    EXPECT_EQ(mixers.Control(0, 101)->values, (std::vector<int32_t>{1000, 1000})) << "every channel";
  }
  EXPECT_EQ(out.SetMute(1), 1);
  EXPECT_EQ(out.GetMute(), 1);
  EXPECT_EQ(out.SetMute(0), 1);
  EXPECT_EQ(out.GetMute(), 0);
  EXPECT_EQ(log.Text(), "");
  // After Close, reads return -1 and SetMute returns 0.
  out.Close();
  EXPECT_EQ(out.GetCurrentVolume(), -1);
  EXPECT_EQ(out.SetMute(1), 0);
}

TEST(CVolumeOut, LayoutFaults) {
  struct Case {
    const char* name;
    void (*edit)(FakeMixerLayout&);
    int opened;
    int available;
    int setMute;
    int volume;
    const char* logged;
  };
  // The cases cover several layout faults. A missing mute control still opens, but SetMute fails.
  // A disabled volume opens but is unavailable and reads -1, while mute still works. A missing
  // volume control or speakers line fails the open.
  const Case cases[] = {
      {"no mute control", [](FakeMixerLayout& l) { Speakers(l).controls.pop_back(); }, 1, 1, 0, 32767,
       "<CVolumeOut::Init>,Could not get the Mute Volume Control. mmResult=1025"},
      {"disabled volume", [](FakeMixerLayout& l) { Speakers(l).controls[0].disabled = true; }, 1, 0, 1, -1,
       "<CVolumeOut::Init>, The Volume Control is disabled."},
      {"no volume control", [](FakeMixerLayout& l) { Speakers(l).controls.erase(Speakers(l).controls.begin()); }, 0, 0,
       0, -1, "<CVolumeOut::Init>,Could not get the Source line Volume Control. mmResult=1025"},
      {"no speakers line", [](FakeMixerLayout& l) { l.destinations.erase(l.destinations.begin()); }, 0, 0, 0, -1,
       "<CVolumeOut::Init>,Could not get component. mmResult=1024"},
      {"mixer does not open", [](FakeMixerLayout& l) { l.failOpen = true; }, 0, 0, 0, -1,
       "<CVolumeOut::Init>,Could not open Mixer. mmResult=1"},
      {"unreadable volume", [](FakeMixerLayout& l) { Speakers(l).controls[0].failReads = true; }, 1, 1, 1, -1,
       "<CVolumeOut::GetCurrentVolume>,Could not get volume. mmResult=1"},
      {"failing mute", [](FakeMixerLayout& l) { Speakers(l).controls[1].failWrites = true; }, 1, 1, 0, 32767,
       "<CVolumeOut::SetMute>,Set Mute failed,mmResult = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMixerLayout layout = FakeMixerLayout::Standard();
    c.edit(layout);
    FakeMixerSystem mixers({layout});
    LogCapture log;
    CVolumeOut out(mixers);
    EXPECT_EQ(out.OpenDevice(0, MixerComponent::kDstSpeakers), c.opened);
    EXPECT_EQ(out.IsAvailable(), c.available);
    EXPECT_EQ(out.SetMute(1), c.setMute);
    EXPECT_EQ(out.GetCurrentVolume(), c.volume);
    // GetMute is checked only when SetMute failed, where it stays 0.
    if (!c.setMute) {
      EXPECT_EQ(out.GetMute(), 0);
    }
    EXPECT_TRUE(log.Has(c.logged)) << log.Text();
  }
}

// Without any mixer, both selections fail, yet the device numbers are still recorded.
TEST(CVolumeHolder, WithoutAnyMixerBothSelectionsFailSilently) {
  FakeMixerSystem mixers;
  LogCapture log;
  CVolumeHolder holder(mixers);
  EXPECT_EQ(holder.SelectInputDevice(0), 0);
  EXPECT_EQ(holder.SelectOutputDevice(0), 0);
  EXPECT_EQ(holder.InputDevice(), 0);
  EXPECT_EQ(holder.OutputDevice(), 0);
  EXPECT_EQ(holder.In().GetCurrentVolume(), -1);
  EXPECT_EQ(holder.Out().GetCurrentVolume(), -1);
  EXPECT_EQ(holder.Out().GetMute(), 0);
  EXPECT_EQ(log.Text(), "");
}

TEST(CVolumeHolder, BindsEachControlToItsDevice) {
  FakeMixerLayout second = FakeMixerLayout::Standard();
  // The second device's speaker volume is 111, so each read shows which device the Out control is
  // bound to.
  Speakers(second).controls[0].values = {111, 111};
  FakeMixerSystem mixers({FakeMixerLayout::Standard(), second});
  CVolumeHolder holder(mixers);
  EXPECT_EQ(holder.SelectOutputDevice(1), 1);
  EXPECT_EQ(holder.Out().GetCurrentVolume(), 111);
  EXPECT_EQ(holder.SelectOutputDevice(0), 1);
  EXPECT_EQ(holder.Out().GetCurrentVolume(), 32767);
  EXPECT_EQ(holder.SelectInputDevice(1), 1);
  EXPECT_EQ(holder.In().Device(), 1);
}

}  // namespace
