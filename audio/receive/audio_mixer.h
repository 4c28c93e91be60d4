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
#include "audio/receive/audio_mixer_iface.h"
#include "audio/receive/audio_source.h"
#include "foundation/wave_format.h"
#include "platform/os/sync.h"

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
