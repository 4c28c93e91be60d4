// Shared pieces of the engine tests: the process's virtual sound device (manual pacing,
// capturing a speech recording), fake mixers, and signal measures.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/engine/audio_instance.h"

#include "outside/sounddev/fake_mixer.h"
#include "outside/sounddev/virtual_sound_device.h"

namespace enginetest {

// Installed as the process's sound device on first call. Its capture signal is speech made by
// espeak-ng at test time (a synthetic voice when espeak-ng is missing), looped.
qv::sounddev::VirtualSoundDevice& Device();
// Mixers for the engines' volume controls.
qv::sounddev::FakeMixerSystem& Mixers();

// 48 kHz to 16 kHz by averaging groups of three samples.
std::vector<short> Decimate3(const std::vector<int16_t>& in);

struct Match {
  double correlation = 0;  // mean over the voiced windows of the best normalised correlation
  double delayMs = 0;      // median lag of the best match
  int windows = 0;
};
// Compares out with ref (both 16 kHz), window by window, searching lags 0..maxLagMs of out
// behind ref.
Match Correlate(const std::vector<short>& ref, const std::vector<short>& out, int maxLagMs = 600);

// 20 ms of a synthetic talking voice (harmonics under a syllable envelope), frame `index` of
// a continuous signal.
std::vector<short> VoiceFrame(int index);

// One packet an engine handed to its packet callback: one datagram of the media library.
struct Datagram {
  AUDIO_FRAME_INFO info{};
  std::vector<uint8_t> bytes;
};
// Feeds `frames` voice frames straight into the engine's capture entry (no device) with
// sending on, and returns the datagrams it sent.
std::vector<Datagram> Send(CAudioInstance& a, int frames, int firstFrame = 0);
// Gives datagram i of `datagrams` to stream 1 of b unless drop(i), pulling `pullPerDatagram`
// playback frames after each; the playback is appended to *played when given.
void Receive(CAudioInstance& b, const std::vector<Datagram>& datagrams, const std::function<bool(int)>& drop,
             int pullPerDatagram, std::vector<short>* played = nullptr);

}  // namespace enginetest
