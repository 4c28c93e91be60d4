// CAudioMixer: the receive buffers of all remote audio streams, keyed by stream id, and the
// per-playback-frame mix of whatever each has ready (saturating addition). It also holds the
// local source, which carries the engine's local sound from the capture thread to the record
// tap on the playback thread, and an output level meter made on first demand.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "audio/receive/audio_level_meter.h"
#include "audio/receive/audio_source.h"
#include "foundation/wave_format.h"
#include "platform/os/sync.h"

// The stream mixer interface, in slot order (the host gets one through QvAudio_CreateMixer).
class IAudioMixer {
 public:
  // 1 when a stream was added; 0 before SetFormat, for an id present, or without memory.
  virtual int AddStream(int id) = 0;
  // 1 when the stream was removed (with its buffer), 0 when none has this id.
  virtual int RemoveStream(int id) = 0;
  virtual int HasStream(int id) = 0;
  // Zero-fills dst and adds every stream that has `bytes` ready; returns bytes, or 0 (dst
  // untouched) when the scratch buffer cannot be allocated.
  virtual int Mix(short* dst, unsigned bytes) = 0;
  // Hands the packet to the stream nStreamID; 1 when the stream exists (whatever its buffer
  // did with the packet), else 0. The decode runs outside the mixer's lock (under the stream
  // buffer's own), so Mix never waits behind it.
  virtual int InputPacket(const AUDIO_FRAME_INFO* packet) = 0;
  virtual int SetValue(int value) = 0;
  virtual int GetStreamValue(int id) = 0;
  virtual int SetStreamValue(int id, int value) = 0;
  virtual int GetStreamState(int id) = 0;
  // Leaves the 32-byte block unchanged; 1 when the stream exists.
  virtual int GetFeedback(int id, BYTE* block) = 0;
  // Output level 0 to 100; the first call switches the meter on and returns 0.
  virtual int GetLevel() = 0;
  // PCM mono 16-bit at 8000, 16000 or 22050 Hz (other rates keep the format); also prepares
  // the local source and adds the mixer's own stream 65535. Returns 1.
  virtual int SetFormat(int rate) = 0;
  virtual ~IAudioMixer() = default;
};

class CAudioMixer : public IAudioMixer {
 public:
  static constexpr int kOwnStreamId = 0xFFFF;

  CAudioMixer();
  ~CAudioMixer() override;
  CAudioMixer(const CAudioMixer&) = delete;
  CAudioMixer& operator=(const CAudioMixer&) = delete;

  int AddStream(int id) override;
  int RemoveStream(int id) override;
  int HasStream(int id) override;
  int Mix(short* dst, unsigned bytes) override;
  int InputPacket(const AUDIO_FRAME_INFO* packet) override;
  int SetValue(int value) override;
  int GetStreamValue(int id) override;
  int SetStreamValue(int id, int value) override;
  int GetStreamState(int id) override;
  int GetFeedback(int id, BYTE* block) override;
  int GetLevel() override;
  int SetFormat(int rate) override;

  // Number of streams (the own stream 65535 included).
  int StreamCount();
  // The stream's receive counts; false when no stream has this id.
  bool StreamCounts(int id, AudioSource::Counts* counts);
  // Local source: fed on the capture thread and read on the playback thread, without the
  // mixer's lock. LocalRead is 1 when exactly `bytes` were delivered.
  int LocalInput(const AUDIO_FRAME_INFO* frame);
  int LocalRead(short* dst, int bytes);
  // Meter switch: on makes and starts a meter, off destroys it; the same state changes nothing.
  void SwitchMeter(bool on);

  const WAVEFORMATEX& Format() const { return format_; }

 private:
  // Shared so that a packet being decoded outside the lock keeps its buffer alive while the
  // stream is removed.
  struct Entry {
    int id;
    std::shared_ptr<AudioSource> source;
  };
  // Under the lock: the first entry with this id.
  Entry* Find(int id);

  bool meterOn_ = false;
  std::unique_ptr<CAudioLevelMeter> meter_;
  int value_ = 0;
  std::unique_ptr<short[]> scratch_;
  unsigned scratchBytes_ = 0;
  std::atomic<bool> formatSet_{false};
  WAVEFORMATEX format_{};
  qv::os::CriticalSection lock_;
  std::list<Entry> streams_;
  AudioSource local_;
};

// Saturating addition of n samples of b into a, limited to -32767 .. 32767.
void MixSaturate(short* a, const short* b, unsigned n);
