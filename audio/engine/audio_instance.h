// The audio engine CAudioInstance (its interface IAudioInstance is in the host header qvaudio.h),
// which captures, encodes and hands out packets, buffers and mixes the received streams for
// playback, and taps the mix for recording. All sound inside is 16 kHz mono 16-bit PCM in
// 20-ms frames of 640 bytes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/adapter/audio_dev_adapter.h"
#include "audio/engine/qvaudio.h"
#include "audio/receive/audio_level_meter.h"
#include "audio/receive/audio_mixer.h"
#include "audio/sendstage/audio_frame_info.h"
#include "audio/sendstage/audio_processer.h"

class CAudioInstance : public IAudioInstance, public IAudioDevEngine {
 public:
  static constexpr int kFrameBytes = 640;
  static constexpr int kPacketArea = 1960;
  static constexpr int kHeadroom = 64;

  // mixers: the mixer system of the volume controls (NULL: the process's).
  explicit CAudioInstance(qv::sounddev::IMixerSystem* mixers = nullptr);
  // Closes the devices and unregisters from them first, so no device call or callback
  // arrives once destruction goes on.
  ~CAudioInstance() override;
  CAudioInstance(const CAudioInstance&) = delete;
  CAudioInstance& operator=(const CAudioInstance&) = delete;

  int OpenCapture(int device, void* user, AudioPacketCallback cb) override;
  int CloseCapture() override;
  BOOL OpenPlayback(int device) override;
  int ClosePlayback() override;
  int GetParam(int id, int* value) override;
  int SetParam(int id, const int* value) override;
  int AddStream(int id) override;
  int RemoveStream(int id) override;
  int HasStream(int id) override;
  int InputPacket(AUDIO_FRAME_INFO* packet) override;
  int GetStreamValue(int id) override;
  int SetStreamValue(int id, int value) override;
  int GetStreamState(int id) override;
  int GetFeedback(int id, BYTE* block) override;
  int InputFeedback(const BYTE* block) override;
  void SetRecordCallback(void* user, BYTE codecType, AudioRecordCallback cb) override;
  void SetPcmCallback(void* user, AudioPcmCallback cb) override;

  // One captured frame (changed in place); frames other than 640 bytes are refused.
  void HandleCapAudioData(short* pcm, int bytes) override;
  // The next playback frame: the mix of every stream; 640 bytes (other sizes get silence).
  void FillPlayback(short* buf, int bytes) override;

  CAudioMixer& Mixer() { return *mixer_; }

 private:
  template <typename Cb>
  struct CallbackPair {
    Cb cb = nullptr;
    void* user = nullptr;
  };
  // Each callback and its user value are stored and read together under pairLock_.
  template <typename Cb>
  CallbackPair<Cb> LoadPair(const CallbackPair<Cb>& pair) {
    std::lock_guard<std::mutex> l(pairLock_);
    return pair;
  }
  template <typename Cb>
  void StorePair(CallbackPair<Cb>& pair, void* user, Cb cb) {
    std::lock_guard<std::mutex> l(pairLock_);
    pair.cb = cb;
    pair.user = user;
  }
  bool HasTap();
  void RecordTap(const short* buf, int bytes);

  std::unique_ptr<CAudioDevAdapter> adapter_;
  AUDIO_FRAME_INFO capture_{};
  int32_t frameCounter_ = 0;
  qv::os::CriticalSection recordLock_;
  std::unique_ptr<CAudioMixer> mixer_;
  std::unique_ptr<CAudioProcesser> stage_;
  AUDIO_FRAME_INFO out_{};
  alignas(8) uint8_t outBuffer_[kPacketArea];
  std::unique_ptr<CAudioLevelMeter> meter_;
  std::mutex pairLock_;
  CallbackPair<AudioPacketCallback> packet_;
  CallbackPair<AudioPcmCallback> pcm_;
  CallbackPair<AudioRecordCallback> record_;
  BYTE recordCodecType_ = 0;
  IAudioCodec* recordEncoder_ = nullptr;
  alignas(8) uint8_t local_[kPacketArea];
  alignas(8) uint8_t mix_[kPacketArea];
  alignas(8) uint8_t encoded_[kPacketArea];
  std::atomic<int> loopback_{0};
  std::atomic<int> capturePause_{0};
  std::atomic<int> send_{0};
  std::atomic<int> mixMedia_{0};
  AUDIO_FRAME_INFO media_{};
  alignas(8) uint8_t mediaStaging_[kFrameBytes];
};
