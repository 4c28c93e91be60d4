// CAudioDevAdapter: binds the audio engine to the sound device manager of QvAudDev. It is the
// manager's capture sink and playback source, joins two 10-ms device blocks into one 20-ms
// engine frame, splits each engine frame into two playback blocks, and carries the engine's
// device parameters (processing switches, volumes in percent, loudspeaker mute, capture pause).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/adapter/audio_dev_engine.h"
#include "audio/adapter/volume_holder.h"
#include "audio/device/audio_dev.h"

// The adapter interface the engine forwards to, in slot order.
class IAudioDevAdapter {
 public:
  // Selects the microphone mixer of `device`, then opens capture; the manager's result.
  // user and cb belong to the engine and are not used here.
  virtual int OpenCapture(int device, void* user, AudioPacketCallback cb) = 0;
  virtual int CloseCapture() = 0;
  // Opens playback and then selects the loudspeaker mixer of `device`; 1 on success.
  virtual BOOL OpenPlayback(int device) = 0;
  virtual int ClosePlayback() = 0;
  // Ids 1 to 8 (switches, volumes in percent, mute, capture pause): 1; other ids: 0.
  virtual BOOL GetParam(int id, int* value) = 0;
  virtual BOOL SetParam(int id, const int* value) = 0;
  virtual ~IAudioDevAdapter() = default;
};

class CAudioDevAdapter : public IAudioDevAdapter, public IAudioCaptureSink, public IAudioPlaybackSource {
 public:
  static constexpr int kAreaBytes = 32768;
  // Largest device block taken: the kit's playback buffer (960 bytes). A larger block could
  // not be handed back on the playback side, so it is refused.
  static constexpr int kMaxBlockBytes = 960;

  // Registers with the process's sound device manager as its capture sink and playback
  // source; the mixer controls use the process's mixers (or the ones given).
  CAudioDevAdapter();
  explicit CAudioDevAdapter(qv::sounddev::IMixerSystem& mixers);
  // Unregisters from the manager when still the registered adapter, so the manager never
  // calls a freed adapter; then closes the mixer controls.
  ~CAudioDevAdapter() override;
  CAudioDevAdapter(const CAudioDevAdapter&) = delete;
  CAudioDevAdapter& operator=(const CAudioDevAdapter&) = delete;

  // Set by the engine right after construction.
  void SetEngine(IAudioDevEngine* engine) { engine_ = engine; }

  int OpenCapture(int device, void* user, AudioPacketCallback cb) override;
  int CloseCapture() override;
  BOOL OpenPlayback(int device) override;
  int ClosePlayback() override;
  BOOL GetParam(int id, int* value) override;
  BOOL SetParam(int id, const int* value) override;

  // Capture thread: joins two blocks and hands the frame to the engine.
  void OnCaptureData(const short* pcm, int bytes) override;
  // Playback thread: one block of the engine's frame, the other half on the next call.
  void GetPlaybackData(short* buf, WORD* bytes) override;

  CVolumeHolder& Volumes() { return *holder_; }
  int BlockLength() const { return blockLength_; }

 private:
  // Volume in percent of a control's range: current / (max - min) * 100, truncated.
  template <typename Control>
  static int GetPercent(Control& control);
  // percent / 100 * (max - min) + min, truncated, handed to the control.
  template <typename Control>
  static void SetPercent(Control& control, int percent);

  IAudioDevManager* manager_;
  std::atomic<IAudioDevEngine*> engine_{nullptr};
  std::unique_ptr<CVolumeHolder> holder_;
  std::atomic<int> pause_{0};
  std::atomic<uint16_t> blockLength_{320};
  alignas(8) uint8_t join_[kAreaBytes];
  uint8_t capturePhase_ = 0;
  alignas(8) uint8_t split_[kAreaBytes];
  std::atomic<uint8_t> playbackPhase_{0};
};
