/*
 * Implements the sound device manager over one VoiceKit. The kit calls the static CaptureCallback
 * and PlaybackCallback on its threads with this as user data, and they forward blocks to the
 * registered sink and source under per-direction locks. Opening either direction stops a running
 * kit, selects both device indexes and the sample rate, and starts it again, so both directions
 * share one start. Closing stops the kit only when the other direction is closed as well. Volumes,
 * mutes and switches pass straight to the kit.
 */
#include "audio/device/audio_dev_manager.h"

#include "foundation/log.h"
#include "foundation/named_thread.h"

CAudioDevManager::CAudioDevManager(qv::sounddev::VoiceKit& kit) : kit_(kit) {
  // Switches go to the kit before Initialise, so it begins with 1, 1, 1, 2 for kinds 1 to 4.
  PassSwitches();
  // History code 4 (the shortest), no diagnostic dump files.
  kit_.Initialise(4, 0, &CAudioDevManager::CaptureCallback, &CAudioDevManager::PlaybackCallback, this);
}

CAudioDevManager::~CAudioDevManager() { kit_.Shutdown(); }

void CAudioDevManager::SetCaptureSink(IAudioCaptureSink* sink) {
  // Taking captureLock_ waits for a CaptureCallback that is running, which is why the caller may
  // free the old sink on return.
  CAutoLock lock(&captureLock_);
  captureSink_ = sink;
}

void CAudioDevManager::SetPlaybackSource(IAudioPlaybackSource* source) {
  CAutoLock lock(&playbackLock_);
  playbackSource_ = source;
}

BOOL CAudioDevManager::Open(bool capture, int device) {
  CAutoLock lock(&controlLock_);
  if (captureOpen_ || playbackOpen_) kit_.Stop();
  // For example, after OpenPlayback(2), OpenCapture(1) selects input 1 together with the stored
  // output 2.
  const uint8_t in = capture ? uint8_t(device) : inputDevice_.load();
  const uint8_t out = capture ? outputDevice_.load() : uint8_t(device);
  kit_.SelectDevices(in, out, sampleRate_);
  // On a failed start the stored indexes and open flags stay unchanged while the kit is already
  // stopped, so the other open direction gets no blocks until a later successful open.
  if (!kit_.Start()) return 0;
  // The switches are passed again after every start.
  PassSwitches();
  inputDevice_ = in;
  outputDevice_ = out;
  (capture ? captureOpen_ : playbackOpen_) = 1;
  return 1;
}

int CAudioDevManager::Close(bool capture) {
  CAutoLock lock(&controlLock_);
  (capture ? captureOpen_ : playbackOpen_) = 0;
  const BOOL other = capture ? playbackOpen_.load() : captureOpen_.load();
  // Closing capture while playback is open returns 1 without stopping. Closing the last open
  // direction returns the kit's Stop result.
  if (other) return other;
  return kit_.Stop();
}

BOOL CAudioDevManager::OpenPlayback(int device) { return Open(false, device); }
int CAudioDevManager::ClosePlayback() { return Close(false); }
BOOL CAudioDevManager::OpenCapture(int device) { return Open(true, device); }
int CAudioDevManager::CloseCapture() { return Close(true); }

BOOL CAudioDevManager::SetPlayVolume(int volume) { return kit_.SetPlaybackVolume(volume) ? 1 : 0; }

int CAudioDevManager::GetPlayVolume() {
  int volume = 0;
  // 30 is returned when the kit cannot read the volume.
  return kit_.GetPlaybackVolume(&volume) ? volume : kPlayVolumeFallback;
}

int CAudioDevManager::SetPlayMute(int mute) {
  // The rule that only 1 mutes is left to the kit, and the result is always 1.
  kit_.SetPlaybackMute(mute);
  return 1;
}

void CAudioDevManager::SetCapVolume(int volume) {
  if (!kit_.SetCaptureVolume(volume)) LogPrintLevel(2, "SetCapVolume failed,volume:%d\n", volume);
}

int CAudioDevManager::GetCapVolume() {
  int volume = 0;
  return kit_.GetCaptureVolume(&volume) ? volume : kCapVolumeFallback;
}

int CAudioDevManager::SetCapMute(int mute) {
  kit_.SetCaptureMute(mute);
  return 1;
}

std::atomic<uint8_t>* CAudioDevManager::SwitchByte(int kind) {
  switch (kind) {
    case 1: return &switchKind1_;
    case 2: return &switchKind2_;
    case 3: return &switchKind3_;
    case 4: return &switchKind4_;
    default: return nullptr;
  }
}

BOOL CAudioDevManager::GetSwitch(int kind, int* value) {
  std::atomic<uint8_t>* b = SwitchByte(kind);
  if (!b || !value) return 0;
  *value = b->load();
  return 1;
}

int CAudioDevManager::SetSwitch(int kind, int value) {
  std::atomic<uint8_t>* b = SwitchByte(kind);
  if (!b) return 0;
  *b = uint8_t(value);
  PassSwitches();
  return 1;
}

void CAudioDevManager::PassSwitches() {
  kit_.ConfigureSwitches(switchKind1_, switchKind2_, switchKind3_, switchKind4_);
}

int CAudioDevManager::GetSampleRate() { return sampleRate_; }

BOOL CAudioDevManager::SetSampleRate(int rate) {
  // Any other rate leaves the stored rate unchanged.
  if (rate != 8000 && rate != 16000) return 0;
  sampleRate_ = rate;
  kit_.SetSampleRate(rate);
  return 1;
}

void CAudioDevManager::CaptureCallback(void* user, const short* pcm, int* bytes) {
  auto* self = static_cast<CAudioDevManager*>(user);
  // The flag is checked before taking the lock, so a closed direction drops blocks without
  // locking.
  if (!self->captureOpen_) return;
  CAutoLock lock(&self->captureLock_);
  if (self->captureSink_) self->captureSink_->OnCaptureData(pcm, *bytes);
}

void CAudioDevManager::PlaybackCallback(void* user, short* buffer, int* length) {
  auto* self = static_cast<CAudioDevManager*>(user);
  if (!self->playbackOpen_) return;
  CAutoLock lock(&self->playbackLock_);
  if (self->playbackSource_) {
    // The kit's length is handed to the source as a WORD, and the source's answer comes back in
    // *length. Without a source the buffer stays as the kit gave it.
    WORD bytes = WORD(*length);
    self->playbackSource_->GetPlaybackData(buffer, &bytes);
    *length = bytes;
  }
}
