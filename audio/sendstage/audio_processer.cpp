#include "audio/sendstage/audio_processer.h"

#include <cstring>

#include "audio/dsp/dsp_exports.h"
#include "foundation/log.h"
#include "foundation/named_thread.h"

namespace {

constexpr int kMaxRecordPacket = 255;  // what one length byte can describe

// "<CAudioProcesser::ProcessNoFEC>,音频编码失败, 编码后的大小:%d,输出缓冲块大小:%d\n" in GBK.
constexpr char kEncodeFailed[] =
    "<CAudioProcesser::ProcessNoFEC>,"
    "\xd2\xf4\xc6\xb5\xb1\xe0\xc2\xeb\xca\xa7\xb0\xdc, "
    "\xb1\xe0\xc2\xeb\xba\xf3\xb5\xc4\xb4\xf3\xd0\xa1:%d,"
    "\xca\xe4\xb3\xf6\xbb\xba\xb3\xe5\xbf\xe9\xb4\xf3\xd0\xa1:%d\n";

// Whether a block of `join` coded frames (one frame for a join count of 0) fits one coder
// block; without a coder every size does.
bool FitsCoder(int codedFrameSize, int K, int N, int join) {
  if (!K || !N) return true;
  return codedFrameSize * (join > 0 ? join : 1) <= qv::fec::kAudioMaxBlock;
}

}  // namespace

CAudioProcesser::CAudioProcesser() : silence_(CreateSilenceDetector()) {
  std::memset(coderInput_, 0, sizeof coderInput_);
  std::memset(collection_, 0, sizeof collection_);
}

CAudioProcesser::~CAudioProcesser() {
  AUDIO_Codec_Release(&codec_);
  FEC_DestroyEncoder(&fec_);
  DestroySilenceDetector(&silence_);
}

BOOL CAudioProcesser::Process(const AUDIO_FRAME_INFO* frame, AUDIO_FRAME_INFO* out) {
  CAutoLock lock(&lock_);
  if (!out) return 0;
  if (!codec_) {
    LogPrintLevel(1, "<CAudioProcesser::Process> m_pAudioCodec uninitialize!");
    out->nDataLen = 0;
    return 0;
  }
  // Only whole PCM frames that fit the collection area are taken.
  const int offset = framesCollected_ * pcmFrameSize_;
  if (!frame || !frame->pData || frame->nDataLen != pcmFrameSize_ || offset + frame->nDataLen > kAreaBytes) {
    LogPrintLevel(1, "<CAudioProcesser::Process>,frame of %d bytes refused, %d collected\n",
                  frame ? frame->nDataLen : -1, int(framesCollected_));
    out->nDataLen = 0;
    return 0;
  }
  std::memcpy(collection_ + offset, frame->pData, size_t(frame->nDataLen));
  ++framesCollected_;
  if (framesCollected_ < join_) {
    out->nDataLen = 0;
    return 1;
  }

  const int blockBytes = framesCollected_ * pcmFrameSize_;
  const bool silent = silence_ && silence_->Process(reinterpret_cast<const short*>(collection_), blockBytes) != 0;
  BOOL result;
  if (fec_) {
    result = ProcessFEC(blockBytes, silent, out);
  } else if (silent) {
    out->nDataLen = 0;
    result = 1;
  } else {
    result = ProcessNoFEC(blockBytes, out);
  }
  framesCollected_ = 0;
  return result;
}

void CAudioProcesser::FillOut(AUDIO_FRAME_INFO* out, int length, int fecType) {
  out->nDataLen = length;
  out->nSequence = packetCounter_++;
  out->nStreamID = 0;
  out->dwTimeStamp = 0;
  out->nCodecType = codecType_;
  out->nFECType = fecType;
}

BOOL CAudioProcesser::ProcessNoFEC(int blockBytes, AUDIO_FRAME_INFO* out) {
  const int room = out->pData ? out->nDataLen : 0;
  const int result = room > 0 ? codec_->Encode(reinterpret_cast<const short*>(collection_), WORD(blockBytes),
                                               out->pData, room)
                              : 0;
  if (result < 1 || result > room) {
    LogPrintLevel(1, kEncodeFailed, result, room);
    out->nDataLen = 0;
    return 0;
  }
  FillOut(out, result, 0);
  return 1;
}

BOOL CAudioProcesser::ProcessFEC(int blockBytes, bool silent, AUDIO_FRAME_INFO* out) {
  int coderBytes = 1;
  if (silent) {
    coderInput_[0] = 0;
  } else {
    // Room for the block's frames (a join count of 0 still makes blocks of one frame).
    int room = codedFrameSize_ * (blockBytes / pcmFrameSize_);
    if (room > kAreaBytes) room = kAreaBytes;
    coderBytes = codec_->Encode(reinterpret_cast<const short*>(collection_), WORD(blockBytes), coderInput_, room);
    if (coderBytes < 1 || coderBytes > room) {
      LogPrintLevel(1, kEncodeFailed, coderBytes, room);
      out->nDataLen = 0;
      return 0;
    }
  }
  if (!fec_->Put(coderInput_, WORD(coderBytes))) {
    LogPrintLevel(1, "<CAudioProcesser::Process>,FEC Encode FAILED\r\n");
    out->nDataLen = 0;
    return 0;
  }

  // One record per ready packet: a length byte, then the packet. Every packet is taken even
  // when the records cannot all be written, so none is left over for the next frame.
  const int room = out->pData ? out->nDataLen : 0;
  int written = 0;
  bool fits = true;
  int len = 0;
  while (const BYTE* packet = fec_->GetPacket(&len)) {
    if (!fits) continue;
    if (len < 0 || len > kMaxRecordPacket || written + 1 + len > room) {
      LogPrintLevel(1, "<CAudioProcesser::ProcessFEC>,packet of %d bytes after %d does not fit %d, frame dropped\n",
                    len, written, room);
      fits = false;
      continue;
    }
    out->pData[written] = BYTE(len);
    std::memcpy(out->pData + written + 1, packet, size_t(len));
    written += 1 + len;
  }
  if (!fits) {
    out->nDataLen = 0;
    return 0;
  }
  FillOut(out, written, fecType_);
  return 1;
}

BOOL CAudioProcesser::SetCodec(BYTE type) {
  CAutoLock lock(&lock_);
  if (type == codecType_ && codec_) return 1;
  IAudioCodec* codec = AUDIO_Codec_Create(type, 1);
  // A codec whose blocks the current protection mode cannot carry is refused before anything
  // changes: the stage keeps sending with its old codec.
  if (codec && !FitsCoder(codec->GetCodedFrameSize(), k_, n_, join_)) {
    LogPrintLevel(2, "<CAudioProcesser::SetCodec>,codec %d (%d bytes a frame) does not fit FEC type %d, refused\n",
                  type, codec->GetCodedFrameSize(), fecType_);
    AUDIO_Codec_Release(&codec);
    return 0;
  }
  AUDIO_Codec_Release(&codec_);
  codecType_ = 0;
  codec_ = codec;
  if (!codec_) return 0;
  const int coded = codec_->GetCodedFrameSize();
  const int pcm = codec_->GetPcmFrameSize();
  // Three frames of either size must fit their areas.
  if (coded < 1 || pcm < 1 || coded * 3 > kAreaBytes || pcm * 3 > kAreaBytes) {
    LogPrintLevel(1, "<CAudioProcesser::SetCodec>,codec %d frame sizes %d/%d do not fit\n", type, coded, pcm);
    AUDIO_Codec_Release(&codec_);
    return 0;
  }
  codedFrameSize_ = uint16_t(coded);
  pcmFrameSize_ = uint16_t(pcm);
  if (!SetFEC(k_, n_, join_)) {
    AUDIO_Codec_Release(&codec_);
    return 0;
  }
  codecType_ = type;
  return 1;
}

BOOL CAudioProcesser::EnableFEC(int type) {
  CAutoLock lock(&lock_);
  if (type == fecType_) return 1;
  if (type < 0 || type >= kAudioFecModeCount) return 0;
  const AUDIO_FEC_MODE& mode = kAudioFecModes[type];
  // A mode whose blocks cannot carry the current codec's frames would send nothing: refused,
  // nothing changes.
  if (codec_ && !FitsCoder(codedFrameSize_, mode.bK, mode.bN, mode.bJoin)) {
    LogPrintLevel(2, "<CAudioProcesser::EnableFEC>,FEC type %d does not fit codec %d (%d bytes a frame), refused\n",
                  type, codecType_, int(codedFrameSize_));
    return 0;
  }
  fecType_ = BYTE(type);
  LogPrintLevel(2, "<CAudioProcesser::EnableFEC> m_bFECType = %d,K:%d, N:%d, Join:%d\r\n", type, mode.bK, mode.bN,
                mode.bJoin);
  return SetFEC(mode.bK, mode.bN, mode.bJoin);
}

BOOL CAudioProcesser::SetFEC(int K, int N, int join) {
  CAutoLock lock(&lock_);
  if (K < 0 || K > 32 || N < K || N > 32 || join < 0 || join > 3) return 0;
  if (codec_ && !FitsCoder(codedFrameSize_, K, N, join)) {
    LogPrintLevel(2, "<CAudioProcesser::SetFEC>,K:%d N:%d Join:%d cannot carry %d-byte frames, refused\n", K, N, join,
                  int(codedFrameSize_));
    return 0;
  }
  FEC_DestroyEncoder(&fec_);
  k_ = K;
  n_ = N;
  join_ = join;
  framesCollected_ = 0;
  if (K && N) {
    fec_ = FEC_CreateEncoder(WORD(K), N - K);
    return fec_ != nullptr;
  }
  return 1;
}

int CAudioProcesser::SetSilenceDetect(int on) { return silence_ ? silence_->Enable(on) : 0; }

int CAudioProcesser::GetSilenceDetect() { return silence_ ? silence_->IsEnabled() : 0; }
