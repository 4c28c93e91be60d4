/*
 * Connects the audio engine to the process-wide sound device manager. Each new adapter registers
 * itself as the manager's capture sink and playback source. It joins each pair of capture blocks
 * into one engine frame and serves each engine frame back as two playback blocks. Parameter ids go
 * to one of three places: the manager's switches, percent conversions on the CVolumeHolder's mixer
 * controls, or the atomic pause flag. Until SetEngine is called, captured frames are dropped and
 * playback copies out the split buffer as it stands, zeros at first.
 */
#include "audio/adapter/audio_dev_adapter.h"

#include <cstring>
#include <mutex>

namespace {

// Registration is process-wide: the most recently built adapter is the manager's sink and
// source. This records which one, so a destroyed adapter unregisters only itself.
std::mutex g_registrationMutex;
CAudioDevAdapter* g_registered = nullptr;

}  // namespace

// Uses the process's mixer system, the same one the manager's device uses, so a volume set here is
// read back through the manager.
CAudioDevAdapter::CAudioDevAdapter() : CAudioDevAdapter(qv::sounddev::ProcessMixerSystem()) {}

CAudioDevAdapter::CAudioDevAdapter(qv::sounddev::IMixerSystem& mixers)
    : manager_(GetAudioDevManager()), holder_(std::make_unique<CVolumeHolder>(mixers)) {
  // Zeroed so that any playback block served before the engine has filled the buffer is silence.
  std::memset(join_, 0, sizeof(join_));
  std::memset(split_, 0, sizeof(split_));
  // The mutex keeps the manager's registration and g_registered in step. A newer adapter replaces
  // an older one here, and the older one then no longer matches g_registered, so its destructor
  // leaves the newer registration in place.
  std::lock_guard<std::mutex> lock(g_registrationMutex);
  manager_->SetCaptureSink(this);
  manager_->SetPlaybackSource(this);
  g_registered = this;
}

CAudioDevAdapter::~CAudioDevAdapter() {
  {
    std::lock_guard<std::mutex> lock(g_registrationMutex);
    if (g_registered == this) {
      // Both return only when no device call is inside this adapter.
      manager_->SetCaptureSink(nullptr);
      manager_->SetPlaybackSource(nullptr);
      g_registered = nullptr;
    }
  }
  holder_.reset();
}

int CAudioDevAdapter::OpenCapture(int device, void*, AudioPacketCallback) {
  // The microphone mixer is selected even when the open that follows fails.
  holder_->SelectInputDevice(device);
  return manager_->OpenCapture(device);
}

int CAudioDevAdapter::CloseCapture() { return manager_->CloseCapture(); }

BOOL CAudioDevAdapter::OpenPlayback(int device) {
  // Resetting the phase makes a new playback start by asking the engine for a fresh frame rather
  // than replaying a stale second half.
  playbackPhase_ = 0;
  // On failure the loudspeaker mixer selection stays as it was.
  if (!manager_->OpenPlayback(device)) return 0;
  holder_->SelectOutputDevice(device);
  return 1;
}

int CAudioDevAdapter::ClosePlayback() { return manager_->ClosePlayback(); }

template <typename Control>
int CAudioDevAdapter::GetPercent(Control& control) {
  const double range = double(control.GetMaximum()) - double(control.GetMinimum());
  const int current = control.GetCurrentVolume();
  // An empty range or an unreadable control reads as 0 percent.
  if (range <= 0.0 || current < 0) return 0;
  // The current value is not offset by the minimum. For example, 32767 on 0..65535 gives 49, and
  // 150 on 100..200 gives 150.
  return int(double(current) / range * 100.0);
}

template <typename Control>
void CAudioDevAdapter::SetPercent(Control& control, int percent) {
  const double minimum = control.GetMinimum();
  const double range = double(control.GetMaximum()) - minimum;
  // Worked values: 10 on 0..65535 is 6553.5, truncated to 6553, and 50 on 100..200 is 50 + 100 =
  // 150. A negative result converts to a large unsigned value.
  control.SetCurrentVolume(unsigned(int64_t(double(percent) / 100.0 * range + minimum)));
}

BOOL CAudioDevAdapter::GetParam(int id, int* value) {
  if (!value) return 0;
  // Ids 1 to 4 map to the manager's switch kinds 3, 1, 4, 2.
  static constexpr int kSwitchKind[5] = {0, 3, 1, 4, 2};
  switch (id) {
    case 1:
    case 2:
    case 3:
    case 4: {
      int v = 0;
      *value = manager_->GetSwitch(kSwitchKind[id], &v) ? v : 0;
      return 1;
    }
    case 5: *value = GetPercent(holder_->Out()); return 1;
    case 6: *value = GetPercent(holder_->In()); return 1;
    case 7: *value = holder_->Out().GetMute(); return 1;
    case 8: *value = pause_; return 1;
    default: return 0;
  }
}

BOOL CAudioDevAdapter::SetParam(int id, const int* value) {
  if (!value) return 0;
  const int v = *value;
  switch (id) {
    // Any nonzero value turns a switch on. Kind 4 stores 2, the other kinds store 1.
    case 1: manager_->SetSwitch(3, v != 0 ? 1 : 0); return 1;
    case 2: manager_->SetSwitch(1, v != 0 ? 1 : 0); return 1;
    case 3: manager_->SetSwitch(4, v != 0 ? 2 : 0); return 1;
    case 4: manager_->SetSwitch(2, v != 0 ? 1 : 0); return 1;
    case 5: SetPercent(holder_->Out(), v); return 1;
    case 6: SetPercent(holder_->In(), v); return 1;
    case 7: holder_->Out().SetMute(v); return 1;
    case 8: pause_ = v; return 1;
    default: return 0;
  }
}

void CAudioDevAdapter::OnCaptureData(const short* pcm, int bytes) {
  // Only the low 16 bits count, so 0x10000 + 320 is taken as 320.
  const uint16_t length = uint16_t(bytes);
  // A refused block changes neither the block length nor the phase.
  if (!pcm || length > kMaxBlockBytes) return;
  // Playback uses this same length as its block size, so it follows the latest accepted capture
  // block.
  if (length != blockLength_) blockLength_ = length;
  if (capturePhase_ == 0) {
    std::memcpy(join_, pcm, length);
    capturePhase_ = 1;
    return;
  }
  // The second block lands right after the first. With 320-byte blocks the engine gets one
  // 640-byte frame.
  std::memcpy(join_ + length, pcm, length);
  capturePhase_ = 0;
  // Loaded once so the null check and the call use the same engine pointer.
  IAudioDevEngine* engine = engine_;
  // While paused, the frame is still joined and the phase reset, so capture stays aligned to frame
  // boundaries and resumes on the next completed frame.
  if (!pause_ && engine && length > 0) engine->HandleCapAudioData(reinterpret_cast<short*>(join_), 2 * length);
}

void CAudioDevAdapter::GetPlaybackData(short* buf, WORD* bytes) {
  // This is 320 until a capture block sets it.
  const uint16_t length = blockLength_;
  if (playbackPhase_ == 0) {
    IAudioDevEngine* engine = engine_;
    // The engine is asked only on the first half, and then for both blocks at once, 2 × length
    // bytes.
    if (engine) engine->FillPlayback(reinterpret_cast<short*>(split_), 2 * length);
    std::memcpy(buf, split_, length);
    playbackPhase_ = 1;
  } else {
    std::memcpy(buf, split_ + length, length);
    playbackPhase_ = 0;
  }
  *bytes = length;
}
