/*
 * Wraps a libopus encoder or decoder at 16 kHz mono, configured from one codec table row. Encode
 * codes each 640-byte frame into exactly the row's coded size, and Decode reads its input as
 * back-to-back frames of that size, so the coded stream carries no lengths.
 */
#include "outside/audiocodec/opus_codec.h"

#include <cstring>
#include <new>

namespace qv::acodec {

COpusCodec* COpusCodec::Create(const CodecInfo& info, bool encoder) {
  COpusCodec* c = new (std::nothrow) COpusCodec(info);
  if (!c) return nullptr;
  int err = OPUS_OK;
  if (encoder) {
    c->encoder_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
    if (c->encoder_) {
      opus_encoder_ctl(c->encoder_, OPUS_SET_BITRATE(info.bitRate));
      // With variable rate and discontinuous transmission off, silent frames also code at full
      // size.
      opus_encoder_ctl(c->encoder_, OPUS_SET_VBR(0));
      opus_encoder_ctl(c->encoder_, OPUS_SET_DTX(0));
      opus_encoder_ctl(c->encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    }
  } else {
    c->decoder_ = opus_decoder_create(kSampleRate, 1, &err);
  }
  // On failure the destructor frees whichever coder was made.
  if (err != OPUS_OK || (!c->encoder_ && !c->decoder_)) {
    delete c;
    return nullptr;
  }
  return c;
}

COpusCodec::~COpusCodec() {
  if (encoder_) opus_encoder_destroy(encoder_);
  if (decoder_) opus_decoder_destroy(decoder_);
}

int COpusCodec::Encode(const short* pcm, WORD pcmBytes, BYTE* out, int outCapacity) {
  if (!encoder_ || !pcm || !out || pcmBytes == 0 || pcmBytes % kPcmFrameBytes != 0) return 0;
  const int frames = pcmBytes / kPcmFrameBytes;
  const int size = info_.codedSize;
  // Checked before any frame is coded, so too little room writes nothing.
  if (outCapacity < frames * size) return 0;
  for (int f = 0; f < frames; ++f) {
    BYTE* dst = out + f * size;
    // The size limit caps each packet at the coded frame size.
    const int n = opus_encode(encoder_, pcm + f * kFrameSamples, kFrameSamples, dst, size);
    // Negative values are libopus errors.
    if (n < 1 || n > size) return 0;
    // Hard CBR already gives the full size; pad if the coder ever stops short.
    if (n < size && opus_packet_pad(dst, n, size) != OPUS_OK) return 0;
  }
  return frames * size;
}

int COpusCodec::Decode(const BYTE* in, int inBytes, short* pcm, int pcmCapacity) {
  if (!decoder_ || !in || !pcm || inBytes <= 0 || pcmCapacity <= 0) return 0;
  const int size = info_.codedSize;
  int frames = inBytes / size;
  // Clipped to whole frames of room: two frames in with 1000 bytes of room decode one frame, 640
  // bytes; trailing bytes short of a frame are ignored.
  if (frames > pcmCapacity / kPcmFrameBytes) frames = pcmCapacity / kPcmFrameBytes;
  int written = 0;
  for (int f = 0; f < frames; ++f) {
    const int n = opus_decode(decoder_, in + f * size, size, pcm + f * kFrameSamples, kFrameSamples, 0);
    // Stops at the first frame that does not decode to 320 samples and returns the bytes decoded
    // so far.
    if (n != kFrameSamples) break;
    written += kPcmFrameBytes;
  }
  return written;
}

}  // namespace qv::acodec
