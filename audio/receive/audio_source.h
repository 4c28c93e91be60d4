// AudioSource: the receive buffer of one audio stream. Packets go in on the network thread:
// forward error correction is removed, the payload decoded with the stream's codec and the PCM
// queued as blocks in the pool. Read takes fixed amounts out at the playback pace; it starts
// once three requests' worth of sound is on hand and waits again when the queue runs dry.
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/dsp/silence_detector.h"
#include "foundation/wave_format.h"
#include "audio/sendstage/audio_frame_info.h"
#include "foundation/buffer_pool.h"
#include "outside/audiocodec/audio_codec.h"
#include "outside/netpack/fec_audio.h"
#include "platform/os/sync.h"

class AudioSource : public CBufferPool {
 public:
  static constexpr uint32_t kBufferCount = 30;
  static constexpr uint32_t kBufferSize = 2048;   // one decoded block must fit
  static constexpr uint32_t kLeftoverBytes = 4096;
  static constexpr int kFecDepth = 80;             // packets the FEC decoder may hold
  // Delay recovery: when the depth after every read of a window of kTrimWindow reads stayed
  // above the start threshold, the buffer sheds frames until it is back there: every frame the
  // silence detector calls silence, and others at most one in kTrimEvery reads.
  static constexpr int kTrimWindow = 25;  // 0.5 s of 20-ms reads
  static constexpr int kTrimEvery = 3;

  AudioSource();
  ~AudioSource() override;

  // Back to waiting (started cleared) and the stop event reset; the format carries no meaning,
  // sizes come from the decoder. Returns 1.
  int Init(const WAVEFORMATEX& format);
  // Takes one received packet under the buffer's lock. Returns nDataLen when it was taken in
  // (protected packets: always, once the decoders exist), 0 when refused or lost. Malformed
  // payloads are dropped and logged; nothing is read past nDataLen.
  int InputPacket(const AUDIO_FRAME_INFO* packet);
  // Fills dst with the low 16 bits of `bytes` bytes and returns that count, or 0 when the
  // stream is waiting for its start threshold or ran dry (dst may then be partly written).
  int Read(short* dst, int bytes);

  // What the buffer has taken in so far: blocks (a plain packet's frames or one FEC block,
  // silent blocks included) and the PCM frames queued from them.
  struct Counts {
    uint64_t blocks = 0;
    uint64_t framesQueued = 0;
    uint64_t framesShed = 0;  // dropped by the delay recovery
  };
  Counts GetCounts() const { return Counts{blocks_.load(), framesQueued_.load(), framesShed_.load()}; }

  bool Started() const { return started_.load(); }
  uint32_t LeftoverLength() const { return leftoverLen_; }
  BYTE DecoderType() const { return codecType_; }
  BYTE FecType() const { return fecType_; }

 private:
  // Takes a free buffer without waiting; with none free, drops the older half of the queue
  // and returns NULL.
  CPoolBuffer* TakeFreeOrDropHalf();
  // Decodes `bytes` coded bytes (whole frames, capped to one pool buffer) into buffer and
  // queues it; false when the decoder gave the wrong size (the buffer goes back free).
  bool DecodeInto(CPoolBuffer* buffer, const uint8_t* coded, int bytes, bool logFailure);
  int InputPlain(const AUDIO_FRAME_INFO* packet);
  int InputProtected(const AUDIO_FRAME_INFO* packet);
  void DrainFecBlocks();
  // Read's work once started: n bytes from the leftover and the queue, or 0 when it ran dry.
  int ReadQueued(uint8_t* out, uint32_t n);
  // Sound on hand by the start estimate (leftover and queued blocks).
  uint64_t OnHand();
  // After a full read of n bytes into out: delay recovery (may replace out by the next frame).
  void Trim(uint8_t* out, uint32_t n);

  qv::os::CriticalSection lock_;
  IAudioCodec* decoder_ = nullptr;
  BYTE codecType_ = 0;
  // Read on the playback thread for the start estimate while packets set them.
  std::atomic<uint16_t> pcmFrameSize_{0};
  IFecDecoder* fec_ = nullptr;
  std::atomic<uint8_t> joinCount_{1};
  BYTE fecType_ = 0;
  uint8_t leftover_[kLeftoverBytes];
  uint32_t leftoverLen_ = 0;
  std::atomic<int> started_{0};
  std::atomic<uint64_t> blocks_{0}, framesQueued_{0}, framesShed_{0};
  // Delay recovery state, touched by Read alone.
  ISilenceDetector* silence_ = nullptr;
  int windowReads_ = 0;
  uint64_t windowMin_ = UINT64_MAX;
  bool shedding_ = false;
  int sinceShed_ = 0;
  uint8_t lastFrame_[1280];  // the frame played before, and this one, for the detector
};
