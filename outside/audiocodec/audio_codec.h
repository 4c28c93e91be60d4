// QvACodec: the audio codec library. Codecs work on 20-ms frames of 16-bit mono PCM at 16 kHz
// (640 bytes); every codec type has a fixed coded frame size, so n frames encode to n coded
// frames of that size and decode back to n PCM frames.
#pragma once
#include <cstdint>

typedef unsigned char BYTE;
typedef unsigned short WORD;

// Codec types (5 bits on the wire).
enum : BYTE {
  AUDIO_CODEC_PCM = 1,         // raw 16-bit PCM
  AUDIO_CODEC_OPUS_VOICE = 2,  // Opus, 20 kbit/s constant: 50 bytes per frame
  AUDIO_CODEC_OPUS_RECORD = 7, // Opus, 32 kbit/s constant: 80 bytes per frame (recordings)
};

// AUDIO_Codec_Create modes.
enum { AUDIO_CODEC_ENCODER = 1, AUDIO_CODEC_DECODER = 16 };

// AUDIO_Codec_GetInfo fields.
enum {
  AUDIO_CODEC_INFO_TYPE = 0,        // codec type number
  AUDIO_CODEC_INFO_BITRATE = 1,     // bits per second
  AUDIO_CODEC_INFO_CODED_SIZE = 2,  // bytes per coded frame
  AUDIO_CODEC_INFO_PCM_SIZE = 3,    // bytes per PCM frame
  AUDIO_CODEC_INFO_SAMPLE_RATE = 4, // Hz
};

class IAudioCodec {
 public:
  // Encodes whole frames: pcmBytes must be a multiple of the PCM frame size. Returns the coded
  // bytes written (frames x coded size), or 0 when the input is not whole frames, the room is
  // too small or this object is a decoder.
  virtual int Encode(const short* pcm, WORD pcmBytes, BYTE* out, int outCapacity) = 0;
  // Decodes inBytes / coded size frames (as many as fit pcmCapacity bytes); returns the PCM
  // bytes written. 0 for an encoder.
  virtual int Decode(const BYTE* in, int inBytes, short* pcm, int pcmCapacity) = 0;
  virtual int GetCodedFrameSize() = 0;
  // Bits per second of the coded stream.
  virtual int GetBitRate() = 0;
  virtual int GetPcmFrameSize() = 0;
  virtual ~IAudioCodec() = default;
};

extern "C" {
// An encoder (mode 1) or decoder (mode 16) of the type, or NULL when it is not available.
IAudioCodec* AUDIO_Codec_Create(BYTE type, int mode);
// Frees *p (NULL allowed) and sets it to NULL.
void AUDIO_Codec_Release(IAudioCodec** p);
// Number of codec types available.
int AUDIO_Codec_GetCount();
// Field `field` (AUDIO_CODEC_INFO_*) of the codec at position index (0 to count - 1); -1 for
// an index or field out of range. The last two arguments are reserved (pass 0).
int AUDIO_Codec_GetInfo(BYTE index, int field, int reserved1, int reserved2);
}
