/*
 * Reads the integer keys of section [TVStream] from Tolvar.ini into a MediaShareConfig and keeps
 * one module-wide copy of them. ReadMediaShareConfig starts from the struct's defaults and
 * overwrites each field through a table that maps key names to fields. It then clamps the fields
 * that have limits. LoadMediaShareConfig replaces the shared copy with that result, and
 * ModuleConfig hands the copy out by reference. The sample-size clamps run after the BufOffset
 * clamp, so their lower bounds use the clamped offset.
 */
#include "mediashare/config/media_share_config.h"

#include <algorithm>

#include "foundation/log.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace qv::mediashare {
namespace {

constexpr const char* kSection = "TVStream";

// The shared copy is default-constructed, so ModuleConfig returns the struct defaults before any
// load. Each load overwrites the whole copy.
MediaShareConfig g_config;

// Forces value into low..high and logs only when the result differs from what was read. For
// example, BufOffset=2 with the range 6..4096 returns 6 and writes one line naming the key, 2 and
// 6.
int Clamp(const char* key, int value, int low, int high) {
  const int used = std::clamp(value, low, high);
  if (used != value) LogPrint("Tolvar.ini [TVStream] %s=%d out of range, %d used\n", key, value, used);
  return used;
}

}  // namespace

MediaShareConfig ReadMediaShareConfig(const std::string& path) {
  MediaShareConfig c;
  struct Key {
    const char* name;
    int* value;
  } const keys[] = {
      {"CapFrameNum", &c.CapFrameNum},       {"SendBufMaxSize", &c.SendBufMaxSize},
      {"SendBufMinSize", &c.SendBufMinSize}, {"CapModMin", &c.CapModMin},
      {"VideoSampleSize", &c.VideoSampleSize}, {"AudioSampleSize", &c.AudioSampleSize},
      {"SendPackSize", &c.SendPackSize},     {"BufOffset", &c.BufOffset},
      {"DropCount", &c.DropCount},           {"HeadSkip", &c.HeadSkip},
      {"TailSkip", &c.TailSkip},             {"VideoDelay", &c.VideoDelay},
      {"VideoBitrate", &c.VideoBitrate},     {"VideoKeyInter", &c.VideoKeyInter},
      {"VideoQuality", &c.VideoQuality},     {"AudioQuality", &c.AudioQuality},
      {"AudioBufSize", &c.AudioBufSize},     {"AudioPlaySize", &c.AudioPlaySize},
      {"VideoBufSize", &c.VideoBufSize},     {"DecInternal", &c.DecInternal},
      {"DecPushInternal", &c.DecPushInternal}, {"VideoBufferCut", &c.VideoBufferCut},
      {"RecKeyInternal", &c.RecKeyInternal}, {"NetActiveTime", &c.NetActiveTime},
  };
  // Each field's current value is passed as the default, so a missing key or a missing file leaves
  // that field at its struct default.
  for (const Key& k : keys) *k.value = qv::os::IniReadInt(kSection, k.name, *k.value, path);
  constexpr int kMax = 0x7FFFFFFF;
  c.BufOffset = Clamp("BufOffset", c.BufOffset, 6, 4096);
  c.SendPackSize = Clamp("SendPackSize", c.SendPackSize, 315, 65535);
  c.CapFrameNum = Clamp("CapFrameNum", c.CapFrameNum, 1, kMax);
  c.CapModMin = Clamp("CapModMin", c.CapModMin, 1, kMax);
  c.DecInternal = Clamp("DecInternal", c.DecInternal, 1, kMax);
  c.NetActiveTime = Clamp("NetActiveTime", c.NetActiveTime, 1000, kMax);
  // The lower bound follows BufOffset. With the default 32 it is 32 + 8 + 1 = 41 for video and 32
  // + 11 + 1 = 44 for audio. With BufOffset=100 the audio bound becomes 112.
  c.VideoSampleSize = Clamp("VideoSampleSize", c.VideoSampleSize, c.BufOffset + kMediaVideoHeaderSize + 1, 0x800000);
  c.AudioSampleSize = Clamp("AudioSampleSize", c.AudioSampleSize, c.BufOffset + kMediaAudioHeaderSize + 1, 0x800000);
  return c;
}

const MediaShareConfig& ModuleConfig() { return g_config; }

void LoadMediaShareConfig(const std::string& folder) {
  g_config = ReadMediaShareConfig(qv::os::JoinPath(folder, "Tolvar.ini"));
}

}  // namespace qv::mediashare
