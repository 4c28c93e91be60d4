#include "audio/receive/audio_source.h"

#include <algorithm>
#include <cstring>

#include "audio/dsp/dsp_exports.h"
#include "audio/sendstage/audio_fec_mode.h"
#include "foundation/log.h"
#include "foundation/named_thread.h"

namespace {

BufferPoolOptions PoolOptions() {
  BufferPoolOptions o;
  o.ownershipList = false;
  return o;
}

// "音频网络解码失败，严重错误!" in GBK.
constexpr char kFecPutFailed[] =
    "\xd2\xf4\xc6\xb5\xcd\xf8\xc2\xe7\xbd\xe2\xc2\xeb\xca\xa7\xb0\xdc\xa3\xac\xd1\xcf\xd6\xd8\xb4\xed\xce\xf3!";
// "音频获取空闲缓冲块失败，，清楚掉一半换肿块GetBufferBusyCount:%d\n" in GBK.
constexpr char kQueueFull[] =
    "\xd2\xf4\xc6\xb5\xbb\xf1\xc8\xa1\xbf\xd5\xcf\xd0\xbb\xba\xb3\xe5\xbf\xe9\xca\xa7\xb0\xdc\xa3\xac\xa3\xac"
    "\xc7\xe5\xb3\xfe\xb5\xf4\xd2\xbb\xb0\xeb\xbb\xbb\xd6\xd7\xbf\xe9GetBufferBusyCount:%d\n";
// "音频Codec Decode，DecodeSize:%d,RawLen*JoinPack:%d\n" in GBK.
constexpr char kDecodeSize[] = "\xd2\xf4\xc6\xb5" "Codec Decode\xa3\xac" "DecodeSize:%d,RawLen*JoinPack:%d\n";

}  // namespace

AudioSource::AudioSource() : CBufferPool(kBufferCount, kBufferSize, PoolOptions()), silence_(CreateSilenceDetector()) {
  std::memset(leftover_, 0, sizeof leftover_);
  std::memset(lastFrame_, 0, sizeof lastFrame_);
  if (silence_) silence_->Enable(1);
}

AudioSource::~AudioSource() {
  AUDIO_Codec_Release(&decoder_);
  FEC_DestroyDecoder(&fec_);
  DestroySilenceDetector(&silence_);
}

int AudioSource::Init(const WAVEFORMATEX&) {
  started_ = 0;
  ResetStop();
  return 1;
}

CPoolBuffer* AudioSource::TakeFreeOrDropHalf() {
  CPoolBuffer* b = GetFreeBuffer(0);
  if (b) return b;
  const int half = int(GetBufferBusyCount() / 2);
  // A count of 0 would drop the whole queue.
  if (half > 0) DropBusyBuffers(half, 0);
  return nullptr;
}

bool AudioSource::DecodeInto(CPoolBuffer* buffer, const uint8_t* coded, int bytes, bool logFailure) {
  const int coded1 = decoder_->GetCodedFrameSize();
  const int pcm1 = pcmFrameSize_;
  int frames = coded1 > 0 ? bytes / coded1 : 0;
  // A block that would decode past one pool buffer keeps only the frames that fit.
  const int maxFrames = pcm1 > 0 ? int(kBufferSize) / pcm1 : 0;
  if (frames > maxFrames) {
    LogPrintLevel(2, "<AudioSource::InputPacket>,%d frames of %d bytes cut to %d\n", frames, bytes, maxFrames);
    frames = maxFrames;
  }
  const int want = pcm1 * frames;
  uint8_t* dst = frames > 0 ? buffer->GetBuffer(uint32_t(want)) : nullptr;
  const int got = dst ? decoder_->Decode(coded, frames * coded1, reinterpret_cast<short*>(dst), want) : 0;
  if (frames < 1 || got != want) {
    if (logFailure) LogPrintLevel(2, kDecodeSize, got, want);
    PutFreeBuffer(buffer);
    return false;
  }
  buffer->SetDataLen(uint32_t(want));
  PutBusyBuffer(buffer);
  framesQueued_ += uint64_t(frames);
  return true;
}

int AudioSource::InputPacket(const AUDIO_FRAME_INFO* packet) {
  CAutoLock lock(&lock_);
  if (!packet) return 0;
  if (packet->nDataLen < 0 || (packet->nDataLen > 0 && !packet->pData)) {
    LogPrintLevel(2, "<AudioSource::InputPacket>,malformed packet of %d bytes dropped\n", packet->nDataLen);
    return 0;
  }
  const BYTE type = BYTE(packet->nCodecType & 0xFF);
  if (!decoder_ || type != codecType_) {
    AUDIO_Codec_Release(&decoder_);
    codecType_ = 0;
    pcmFrameSize_ = 0;
    decoder_ = AUDIO_Codec_Create(type, AUDIO_CODEC_DECODER);
    if (!decoder_) return 0;
    codecType_ = type;
    const int pcm = decoder_->GetPcmFrameSize();
    pcmFrameSize_ = uint16_t(pcm > 0 && pcm <= int(kBufferSize) ? pcm : 0);
  }
  if (pcmFrameSize_ == 0 || decoder_->GetCodedFrameSize() < 1) return 0;
  return packet->nFECType == 0 ? InputPlain(packet) : InputProtected(packet);
}

int AudioSource::InputPlain(const AUDIO_FRAME_INFO* packet) {
  ++blocks_;
  CPoolBuffer* b = TakeFreeOrDropHalf();
  if (!b) return 0;
  return DecodeInto(b, packet->pData, packet->nDataLen, false) ? packet->nDataLen : 0;
}

int AudioSource::InputProtected(const AUDIO_FRAME_INFO* packet) {
  const int type = packet->nFECType;
  // Types beyond the table (6 and 7 fit the datagram's 3-bit field) are refused before the
  // current decoder is touched, so a stray packet cannot reset the stream's FEC state.
  if (type < 1 || type >= kAudioFecModeCount) return 0;
  if (type != fecType_ || !fec_) {
    FEC_DestroyDecoder(&fec_);
    fecType_ = 0;
    joinCount_ = 1;
    fec_ = FEC_CreateDecoder(kFecDepth);
    if (!fec_) return 0;
    fecType_ = BYTE(type);
    joinCount_ = kAudioFecModes[type].bJoin;
  }

  const uint8_t* p = packet->pData;
  const int total = packet->nDataLen;
  int pos = 0;
  while (pos < total) {
    const int len = p[pos];
    if (len > total - pos - 1) {
      LogPrintLevel(2, "<AudioSource::InputPacket>,record of %d bytes at %d passes the packet end %d\n", len, pos,
                    total);
      break;
    }
    if (!fec_->Put(p + pos + 1, BYTE(len))) {
      LogPrintLevel(2, "%s", kFecPutFailed);
      break;
    }
    pos += 1 + len;
    DrainFecBlocks();
  }
  return total;
}

void AudioSource::DrainFecBlocks() {
  for (;;) {
    CPoolBuffer* b = TakeFreeOrDropHalf();
    if (!b) {
      LogPrintLevel(2, kQueueFull, int(GetBufferBusyCount()));
      return;
    }
    int length = 0, count = 0;
    const BYTE* block = fec_->GetBlock(&length, &count, 0);
    if (!block || count < 1 || length < 1) {
      PutFreeBuffer(b);
      return;
    }
    ++blocks_;
    if (length == 1) {  // a silent group
      PutFreeBuffer(b);
      continue;
    }
    DecodeInto(b, block, length, true);
  }
}

uint64_t AudioSource::OnHand() {
  return leftoverLen_ + uint64_t(GetBufferBusyCount()) * pcmFrameSize_ * joinCount_;
}

int AudioSource::Read(short* dst, int bytes) {
  const uint32_t n = uint32_t(bytes) & 0xFFFF;
  if (!dst) return 0;
  if (!started_) {
    if (OnHand() < 3ull * n) return 0;
    started_ = 1;
    windowReads_ = 0;
    windowMin_ = UINT64_MAX;
    shedding_ = false;
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  const int got = ReadQueued(out, n);
  if (got == int(n) && n > 0) Trim(out, n);
  return got;
}

void AudioSource::Trim(uint8_t* out, uint32_t n) {
  // The target: the start threshold. A stream that never lost a packet stays at or below it
  // after each read (it started there and every block it gets is read within the block's time).
  const uint64_t target = 3ull * n;
  uint64_t depth = OnHand();
  if (!shedding_) {
    windowMin_ = std::min(windowMin_, depth);
    if (++windowReads_ < kTrimWindow) return;
    shedding_ = windowMin_ > target;
    windowReads_ = 0;
    windowMin_ = UINT64_MAX;
    sinceShed_ = 0;
    if (!shedding_) return;
  }
  ++sinceShed_;
  // The detector judges 40 ms: the frame played before and this one.
  bool silent = false;
  if (silence_ && n * 2 == sizeof lastFrame_) {
    std::memcpy(lastFrame_ + n, out, n);
    silent = silence_->Process(reinterpret_cast<const short*>(lastFrame_), int(sizeof lastFrame_)) != 0;
    std::memcpy(lastFrame_, out, n);
  }
  if (depth > target && (silent || sinceShed_ >= kTrimEvery)) {
    // This frame is not played: the next one takes its place.
    if (ReadQueued(out, n) == int(n)) {
      ++framesShed_;
      sinceShed_ = 0;
      depth = OnHand();
    }
  }
  if (depth <= target) shedding_ = false;
}

int AudioSource::ReadQueued(uint8_t* out, uint32_t n) {
  if (leftoverLen_ >= n) {
    std::memcpy(out, leftover_, n);
    std::memmove(leftover_, leftover_ + n, leftoverLen_ - n);
    leftoverLen_ -= n;
    return int(n);
  }
  uint32_t have = leftoverLen_;
  std::memcpy(out, leftover_, have);
  while (have < n) {
    CPoolBuffer* b = GetBusyBuffer(0);
    if (!b) {
      // Ran dry: back to waiting. What this call gathered goes back into the leftover (it
      // begins with the old leftover), so no sound taken from the queue is lost.
      if (have <= kLeftoverBytes) {
        std::memcpy(leftover_, out, have);
        leftoverLen_ = have;
      }
      started_ = 0;
      return 0;
    }
    const uint32_t len = b->GetDataLen();
    const uint32_t missing = n - have;
    if (len >= missing) {
      std::memcpy(out + have, b->GetData(), missing);
      // Decoded blocks fit one pool buffer, so the rest fits the leftover area; a longer
      // buffer (the pool grows buffers on request) keeps only what fits.
      uint32_t rest = len - missing;
      if (rest > kLeftoverBytes) rest = kLeftoverBytes;
      std::memcpy(leftover_, b->GetData() + missing, rest);
      leftoverLen_ = rest;
      PutFreeBuffer(b);
      return int(n);
    }
    std::memcpy(out + have, b->GetData(), len);
    have += len;
    PutFreeBuffer(b);
  }
  return int(n);
}
