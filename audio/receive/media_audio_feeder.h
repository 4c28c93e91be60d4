// CMediaAudioFeeder: turns the sound track of a shared media file (16-bit PCM of any rate and
// channel count, pushed in blocks by the capture library) into 16000 Hz mono 640-byte frames
// on its own thread. The audio engine takes one ready frame per captured microphone frame.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/dsp/resampler.h"
#include "audio/receive/audio_source.h"
#include "audio/receive/media_feeder_iface.h"
#include "foundation/wave_format.h"
#include "foundation/buffer_pool.h"
#include "foundation/named_thread.h"
#include "platform/os/sync.h"

class CMediaAudioFeeder : public CNamedThread, public CBufferPool, public IMediaAudioFeeder {
 public:
  static constexpr uint32_t kInputCount = 30;
  static constexpr uint32_t kInputSize = 1u << 20;
  static constexpr uint32_t kWorkBytes = 512u * 1024;
  static constexpr uint32_t kAreaBytes = 10240;  // leftover and resampler output areas
  static constexpr int kTargetRate = 16000;
  static constexpr int kFrameBytes = 640;

  CMediaAudioFeeder();
  // Stops a running thread first.
  ~CMediaAudioFeeder() override;

  BOOL Start() override;
  void Stop() override;
  void SetFormat(const WAVEFORMATEX* format) override;
  BOOL PushData(const short* pcm, int bytes) override;

  // Copies the oldest ready frame into dst (bytes long; zero-padded past 640) and gives the
  // frame back; false when none is ready.
  bool TakeFrame(uint8_t* dst, int bytes);
  // Converts one block now, on the calling thread (the thread body's step).
  void ProcessBlock(const uint8_t* data, uint32_t bytes);

  AudioSource& OutputQueue() { return output_; }
  // Bytes of one channel in 20 ms of the media, and 640 once a format is set (0 before).
  int MediaFrameSize() const { return mediaFrameSize_; }
  int OutputFrameSize() const { return outputFrameSize_; }
  uint32_t LeftoverLength() const { return leftoverLen_; }

 protected:
  uint32_t Run() override;

 private:
  // Cuts a mono stream of len bytes into frames and keeps the rest as the leftover.
  void Cut(const uint8_t* stream, uint32_t len);
  void Emit(const uint8_t* frame);

  WAVEFORMATEX media_{};
  int mediaFrameSize_ = 0;
  int outputFrameSize_ = 0;
  // One cutting step: chunkIn_ mono bytes of the media become chunkOut_ bytes at 16 kHz
  // (several 20-ms frames when 20 ms of the media is not a whole number of samples).
  uint32_t chunkIn_ = 0;
  uint32_t chunkOut_ = 0;
  uint32_t leftoverLen_ = 0;
  std::unique_ptr<uint8_t[]> resampled_;
  std::unique_ptr<uint8_t[]> leftover_;
  std::unique_ptr<uint8_t[]> work_;  // the mono stream: leftover, then the new block
  AudioSource output_;
  IResampler* resampler_ = nullptr;
  qv::os::CriticalSection processLock_;
  std::mutex pushLock_;  // keeps PushData out while Stop empties the stopped queue
};
