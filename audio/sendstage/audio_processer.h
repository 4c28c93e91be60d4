// CAudioProcesser: the send stage of the audio engine. It collects captured 640-byte frames
// into blocks of the mode's join count, drops or marks silent blocks, encodes each block with
// the codec library and, in a protected mode, passes it through the FEC coder; the result is
// written as one packet into the engine's output descriptor.
#pragma once
#include <cstdint>

#include "audio/dsp/silence_detector.h"
#include "audio/sendstage/audio_fec_mode.h"
#include "audio/sendstage/audio_frame_info.h"
#include "outside/audiocodec/audio_codec.h"
#include "outside/netpack/fec_audio.h"
#include "platform/os/sync.h"

class CAudioProcesser {
 public:
  static constexpr BYTE kNoCodecType = 15;  // the type reported before any encoder exists
  static constexpr int kAreaBytes = 2048;   // collection area and coder input area

  CAudioProcesser();
  virtual ~CAudioProcesser();
  CAudioProcesser(const CAudioProcesser&) = delete;
  CAudioProcesser& operator=(const CAudioProcesser&) = delete;

  // One captured frame. On entry out->pData has out->nDataLen bytes of room; on return
  // out->nDataLen is the packet length, 0 when this frame yields no packet. Returns 0 on
  // failure (no encoder, a refused frame, an encoding or protection failure).
  BOOL Process(const AUDIO_FRAME_INFO* frame, AUDIO_FRAME_INFO* out);
  // Makes an encoder of the type (also for the type reported while none exists); 1 on success.
  BOOL SetCodec(BYTE type);
  // Chooses mode 0 to 5 of kAudioFecModes; 1 when the mode's coder is ready.
  BOOL EnableFEC(int type);
  // 0 <= K <= N <= 32 and 0 <= join <= 3; a coder is made when K and N are both nonzero.
  BOOL SetFEC(int K, int N, int join);

  // Parameter 103: the silence detector switch (0 without a detector).
  int SetSilenceDetect(int on);
  int GetSilenceDetect();
  // Parameter 106: a stored value with no effect.
  int SetProcFlag(int value) {
    procFlag_ = value;
    return 1;
  }
  int GetProcFlag() const { return procFlag_; }
  // Parameters 107 and 104.
  BYTE GetCodecType() const { return codecType_; }
  BYTE GetFECType() const { return fecType_; }

 private:
  BOOL ProcessNoFEC(int blockBytes, AUDIO_FRAME_INFO* out);
  BOOL ProcessFEC(int blockBytes, bool silent, AUDIO_FRAME_INFO* out);
  void FillOut(AUDIO_FRAME_INFO* out, int length, int fecType);

  qv::os::CriticalSection lock_;
  IAudioCodec* codec_ = nullptr;
  BYTE codecType_ = kNoCodecType;
  int32_t packetCounter_ = 1;
  IFecEncoder* fec_ = nullptr;
  uint8_t coderInput_[kAreaBytes];
  uint8_t collection_[kAreaBytes];
  int procFlag_ = 0;
  BYTE fecType_ = 0;
  int k_ = 0, n_ = 0, join_ = 0;
  uint16_t framesCollected_ = 0;
  uint16_t codedFrameSize_ = 0;
  uint16_t pcmFrameSize_ = 0;
  ISilenceDetector* silence_ = nullptr;
};
