/*
 * Implements VoiceKit, which sits between an ISoundDevice and a client that works in 8 or 16 kHz
 * blocks through two plain callbacks. The kit registers itself as the device's client. A
 * VoiceProcessor turns each captured device period into one client block, and turns each client
 * playback buffer back into a device period. Mute, the four switch kinds and capture volume
 * steering act along that path, while the mixer references chosen in SelectDevices serve both the
 * volume calls and the steering. The process-wide kit is built once, from an installed device or
 * from the environment.
 */
#include "outside/sounddev/voice_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "outside/sounddev/virtual_sound_device.h"
#include "platform/os/clock.h"

namespace qv::sounddev {

namespace {

// Packs the four kinds into one word with kind1 in the low byte; each is cut to 8 bits, so 256
// packs as 0.
uint32_t PackSwitches(int k1, int k2, int k3, int k4) {
  return uint32_t(uint8_t(k1)) | uint32_t(uint8_t(k2)) << 8 | uint32_t(uint8_t(k3)) << 16 |
         uint32_t(uint8_t(k4)) << 24;
}

// The inverse of PackSwitches; the fourth byte becomes the level.
VoiceSwitches ToSwitches(uint32_t v) {
  return VoiceSwitches{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Gain steering: mean-square levels of the captured 16 kHz signal (full scale is 32768^2).
constexpr double kSpeechFloor = 100.0 * 100.0;   // below: silence, leave the volume alone
// Mean-square values: the floor is 10,000, the low target 2,250,000 and the high target
// 64,000,000.
constexpr double kTargetLow = 1500.0 * 1500.0;   // below: raise the volume a step
constexpr double kTargetHigh = 8000.0 * 8000.0;  // above: lower it a step

}  // namespace

// The default switches are 1, 1, 1, 2, and the level of 2 turns capture volume steering on.
VoiceKit::VoiceKit(std::unique_ptr<ISoundDevice> device)
    : device_(std::move(device)), switches_(PackSwitches(1, 1, 1, 2)) {}

VoiceKit::~VoiceKit() { Shutdown(); }

int VoiceKit::Initialise(int history, int, KitCaptureCallback capture, KitPlaybackCallback playback, void* user) {
  // A history outside 0 to 12 is refused with 0; the second argument is not used.
  if (history < 0 || history > 12) return 0;
  std::lock_guard<std::mutex> lock(controlMutex_);
  captureCb_ = capture;
  playbackCb_ = playback;
  user_ = user;
  return 1;
}

void VoiceKit::ConfigureSwitches(int kind1, int kind2, int kind3, int kind4) {
  // A running processor gets the new switches at once; otherwise they apply at the next Start.
  switches_ = PackSwitches(kind1, kind2, kind3, kind4);
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (processor_) processor_->SetSwitches(ToSwitches(switches_));
}

VoiceSwitches VoiceKit::Switches() const { return ToSwitches(switches_); }

int VoiceKit::SelectDevices(int inputIndex, int outputIndex, int rate) {
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    inputIndex_ = inputIndex;
    outputIndex_ = outputIndex;
    // An unsupported rate is ignored and the previous one kept, while both indices are stored; all
    // three are used at the next Start.
    if (rate == 8000 || rate == 16000) rate_ = rate;
  }
  std::lock_guard<std::mutex> lock(mixerMutex_);
  // Both mixers are reopened on every call; a failed open leaves that reference invalid.
  OpenInputMixer(device_->Mixers(), inputIndex, &inputVolume_);
  OpenOutputMixer(device_->Mixers(), outputIndex, &outputVolume_);
  return inputVolume_.valid && outputVolume_.valid ? 1 : 0;
}

int VoiceKit::Start() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (running_) return 0;
  // Each run gets a fresh processor at the current rate.
  processor_ = std::make_unique<VoiceProcessor>(rate_);
  processor_->SetSwitches(ToSwitches(switches_));
  steerCount_ = 0;
  steerEnergy_ = 0;
  // running_ and processor_ are set before the device starts, so that callbacks arriving as soon
  // as the device runs find a processor.
  running_ = true;
  // On failure the run state is rolled back and 0 is returned.
  if (!device_->Start(inputIndex_, outputIndex_, this)) {
    running_ = false;
    processor_.reset();
    return 0;
  }
  return 1;
}

int VoiceKit::Stop() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (!running_) return 0;
  // The device is stopped before the processor its callbacks use is destroyed.
  device_->Stop();
  running_ = false;
  processor_.reset();
  return 1;
}

void VoiceKit::Shutdown() {
  // Gives a running kit up to about 100 ms (100 sleeps of 1 ms) to stop on its own, then stops it.
  for (int i = 0; i < 100 && running_; ++i) qv::os::Sleep(1);
  Stop();
  std::lock_guard<std::mutex> lock(mixerMutex_);
  // With the references cleared, later volume calls fail.
  inputVolume_ = MixerControlRef{};
  outputVolume_ = MixerControlRef{};
}

int VoiceKit::SetSampleRate(int rate) {
  // Stored for the next Start; a running processor keeps its rate.
  if (rate != 8000 && rate != 16000) return 0;
  std::lock_guard<std::mutex> lock(controlMutex_);
  rate_ = rate;
  return 1;
}

void VoiceKit::OnDeviceCapture(const int16_t* pcm, int samples) {
  // Only full device periods are processed; a period of any other size is dropped without a
  // callback.
  if (samples != kDevicePeriod) return;
  int16_t block[VoiceProcessor::kProcessBlock];
  processor_->ProcessCapture(pcm, block);
  const int blockSamples = processor_->BlockSamples();
  // Only the value 1 mutes, and the block is zeroed after processing.
  if (captureMute_ == 1) std::memset(block, 0, sizeof(block));
  // Steering uses the processor's capture energy, so it still runs while the capture is muted.
  if (ToSwitches(switches_).level >= 2) SteerCaptureVolume(processor_->LastCaptureEnergy());
  // Two bytes per sample, so 160 samples at 16 kHz give 320; the callback may change bytes, but
  // the value is not read back.
  int bytes = blockSamples * 2;
  if (captureCb_) captureCb_(user_, block, &bytes);
}

void VoiceKit::OnDevicePlayback(int16_t* pcm, int samples) {
  if (samples != kDevicePeriod) return;
  // Cleared first, so a client that leaves the buffer untouched plays silence.
  short buffer[kBufferBytes / 2] = {};
  // The whole buffer is offered, and the length the client returns is not read.
  int length = kBufferBytes;
  if (playbackCb_) playbackCb_(user_, buffer, &length);
  processor_->ProcessPlayback(buffer, pcm);
  if (playbackMute_ == 1) std::memset(pcm, 0, sizeof(int16_t) * size_t(samples));
}

void VoiceKit::SteerCaptureVolume(double energy) {
  steerEnergy_ += energy;
  // Energies accumulate over kSteerPeriodBlocks blocks, and one decision is made on their mean.
  if (++steerCount_ < kSteerPeriodBlocks) return;
  const double mean = steerEnergy_ / steerCount_;
  steerCount_ = 0;
  steerEnergy_ = 0;
  // Near-silence and levels inside the target band leave the volume alone.
  if (mean < kSpeechFloor || (mean >= kTargetLow && mean <= kTargetHigh)) return;
  std::lock_guard<std::mutex> lock(mixerMutex_);
  if (!inputVolume_.valid) return;
  int volume = 0;
  if (!GetVolume(inputVolume_, &volume)) return;
  const int64_t low = inputVolume_.minimum, high = inputVolume_.maximum;
  const int64_t span = high - low;
  // The volume rises by 1/32 of the range and falls by 1/16, by at least 1: for a control from 0
  // to 65535, 40000 rises to 42047 or falls to 35905.
  const int64_t step = mean < kTargetLow ? std::max<int64_t>(1, span / 32) : -std::max<int64_t>(1, span / 16);
  // The result is clamped into the control's range.
  SetVolume(inputVolume_, int(std::clamp<int64_t>(volume + step, low, high)));
}

bool VoiceKit::SetVolume(MixerControlRef& ref, int volume) {
  if (!ref.valid) return false;
  // The same value is written to every channel.
  std::vector<int32_t> values(size_t(ref.channels), volume);
  return ref.mixer->SetValues(ref.controlId, ref.channels, values.data()) == kMixerOk;
}

bool VoiceKit::GetVolume(MixerControlRef& ref, int* volume) {
  if (!ref.valid) return false;
  int32_t value = 0;
  // Only the first channel is read.
  if (ref.mixer->GetValues(ref.controlId, 1, &value) != kMixerOk) return false;
  *volume = value;
  return true;
}

bool VoiceKit::SetCaptureVolume(int volume) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  return SetVolume(inputVolume_, volume);
}

bool VoiceKit::GetCaptureVolume(int* volume) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  return GetVolume(inputVolume_, volume);
}

bool VoiceKit::SetPlaybackVolume(int volume) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  return SetVolume(outputVolume_, volume);
}

bool VoiceKit::GetPlaybackVolume(int* volume) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  return GetVolume(outputVolume_, volume);
}

// The microphone's volume: the first microphone source line with a volume control, else the
// first source with one, else the recording line's own.
void VoiceKit::OpenInputMixer(IMixerSystem& system, int device, MixerControlRef* ref) {
  *ref = MixerControlRef{};
  // *ref was reset just above, so any failed step leaves valid false.
  if (system.Open(device, true, &ref->mixer) != kMixerOk) return;
  MixerLine dest;
  if (ref->mixer->GetDestination(MixerComponent::kDstWaveIn, &dest) != kMixerOk) return;
  MixerControl control;
  int best = -1;
  for (int i = 0; i < dest.connections; ++i) {
    MixerLine src;
    if (ref->mixer->GetSource(dest.lineId, i, &src) != kMixerOk) continue;
    if (ref->mixer->GetControl(src.lineId, MixerControlType::kVolume, &control) != kMixerOk) continue;
    // Microphone sources rank above other sources, and with a strict >, the first source of the
    // best rank wins.
    const int rank = src.component == MixerComponent::kSrcMicrophone ? 2 : 1;
    if (rank > best) {
      best = rank;
      ref->controlId = control.controlId;
      ref->channels = src.channels;
      ref->minimum = control.minimum;
      ref->maximum = control.maximum;
    }
  }
  // If no source had a volume control, the recording destination's own control is used.
  if (best < 0) {
    if (ref->mixer->GetControl(dest.lineId, MixerControlType::kVolume, &control) != kMixerOk) return;
    ref->controlId = control.controlId;
    ref->channels = dest.channels;
    ref->minimum = control.minimum;
    ref->maximum = control.maximum;
  }
  // A reference counts as valid only with at least one channel.
  ref->valid = ref->channels > 0;
}

// The loudspeaker's volume: the speakers destination line's volume control.
void VoiceKit::OpenOutputMixer(IMixerSystem& system, int device, MixerControlRef* ref) {
  *ref = MixerControlRef{};
  if (system.Open(device, false, &ref->mixer) != kMixerOk) return;
  MixerLine dest;
  MixerControl control;
  if (ref->mixer->GetDestination(MixerComponent::kDstSpeakers, &dest) != kMixerOk) return;
  if (ref->mixer->GetControl(dest.lineId, MixerControlType::kVolume, &control) != kMixerOk) return;
  ref->controlId = control.controlId;
  ref->channels = dest.channels;
  ref->minimum = control.minimum;
  ref->maximum = control.maximum;
  ref->valid = ref->channels > 0;
}

namespace {

std::mutex g_processMutex;
// A device set by SetProcessSoundDevice, taken by the first ProcessVoiceKit call.
std::unique_ptr<ISoundDevice> g_installed;

std::unique_ptr<ISoundDevice> DeviceFromEnvironment() {
  const char* kind = std::getenv("QV_SOUND_DEVICE");
  // QV_SOUND_DEVICE=virtual selects a real-time-paced virtual device; any other value, or none,
  // selects the ALSA device.
  if (kind && std::strcmp(kind, "virtual") == 0) {
    VirtualSoundConfig config;
    if (const char* in = std::getenv("QV_SOUND_CAPTURE_WAV")) config.captureWav = in;
    if (const char* out = std::getenv("QV_SOUND_PLAYBACK_WAV")) config.playbackWav = out;
    // Nothing is kept in memory; played samples go only to the WAV file when one is named.
    config.keepPlayed = 0;
    return std::make_unique<VirtualSoundDevice>(config);
  }
  return CreateAlsaSoundDevice();
}

std::unique_ptr<ISoundDevice> TakeProcessDevice() {
  std::lock_guard<std::mutex> lock(g_processMutex);
  // An installed device is moved out and used once; otherwise a device is made from the
  // environment.
  return g_installed ? std::move(g_installed) : DeviceFromEnvironment();
}

}  // namespace

// Destroyed at exit or unload, after the objects that were built on it.
VoiceKit& ProcessVoiceKit() {
  // Built on the first call, so SetProcessSoundDevice must run before it; a device installed later
  // is never used.
  static VoiceKit kit(TakeProcessDevice());
  return kit;
}

void SetProcessSoundDevice(std::unique_ptr<ISoundDevice> device) {
  std::lock_guard<std::mutex> lock(g_processMutex);
  // Replaces any device that was installed earlier and not yet taken.
  g_installed = std::move(device);
}

}  // namespace qv::sounddev
