// QvCodec: the video encoder and decoder library (our stand-in). Codec index 0 is H.264
// (libx264 encoder, FFmpeg's decoder), index 1 the deterministic test codec. Handles are
// opaque pointers, 0 meaning none; unknown handles are refused.
//
//   ord  name
//   1    VIDEO_Codec_GetCount
//   2    VIDEO_Codec_GetName
//   3    VIDEO_Codec_GetType
//   5    VIDEO_Encode_StartCompress
//   7    VIDEO_Encode_Compress
//   8    VIDEO_Encode_EndCompress
//   9    VIDEO_Decode_StartDecompress
//   11   VIDEO_Decode_Decompress
//   12   VIDEO_Decode_EndDecompress
#pragma once
#include "platform/picture/bitmap.h"

#define QV_CODEC_API extern "C" __attribute__((visibility("default")))

// Codec type numbers (the low 3 bits travel in every video frame header).
enum { VIDEO_CODEC_TYPE_H264 = 1, VIDEO_CODEC_TYPE_TEST = 7 };

// Largest encoded frame: the room the capture encoder leaves in its output buffer. A larger
// frame is dropped (Compress fails) and logged.
enum { VIDEO_MAX_ENCODED_FRAME = 1382327 };

// Key frames: the first frame after an open, then every this many frames.
enum { VIDEO_KEY_FRAME_INTERVAL = 30 };

struct VIDEO_ENCODE_PARAM {
  int nCmpMode;      // not read
  int nFrameRate;    // frames per second (15 when below 1)
  int nFrameRate2;   // not read
  int nVBRQuqlity;   // quality 1..100, used only when nBitRate is 0 or less
  int nReserved;     // always 80 from the capture encoder; not read
  int nBitRate;      // bits per second
  int bVideoSizeType;  // not read
};

struct VIDEO_CODEC_FRAME {
  const unsigned char* pbInput;
  int nInputLen;
  unsigned char* pbOutput;
  int nOutputLen;           // set by the codec (encoder: bytes written)
  unsigned char bKeyFrame;  // set by the encoder
};

// Number of codecs (2).
QV_CODEC_API int VIDEO_Codec_GetCount();
// The codec's name as a four-character code ('H264', 'TEST'), 0 for an unknown index. The
// second and third arguments are not read.
QV_CODEC_API int VIDEO_Codec_GetName(int index, int reserved1, int reserved2);
// Type number of codec index; nonzero on success.
QV_CODEC_API int VIDEO_Codec_GetType(int index, int* type);

// Opens an encoder for pictures of the input format (RGB 16/24/32, I420/IYUV, YV12, NV12,
// YUY2/YUYV, UYVY); 0 on failure.
QV_CODEC_API void* VIDEO_Encode_StartCompress(int type, const BITMAPINFOHEADER* input, const VIDEO_ENCODE_PARAM* param);
// Encodes one picture (nInputLen must cover the whole picture) into pbOutput, which must have
// room for VIDEO_MAX_ENCODED_FRAME bytes. Nonzero on success; nOutputLen may be 0 when the
// encoder gave nothing for this picture.
QV_CODEC_API int VIDEO_Encode_Compress(void* encoder, VIDEO_CODEC_FRAME* frame);
// Closes the encoder and zeroes *encoder.
QV_CODEC_API void VIDEO_Encode_EndCompress(void** encoder);

// Opens a decoder of type (low 3 bits) writing bottom-up pictures of the 52-byte output format
// (16 bits BI_BITFIELDS 5-6-5 or BI_RGB 5-5-5, 24 or 32 bits BI_RGB); 0 on failure or when
// biSizeImage cannot hold the picture.
QV_CODEC_API void* VIDEO_Decode_StartDecompress(int type, const BITMAPINFO* output);
// Decodes one frame's bit stream into pbOutput (at most biSizeImage bytes are written; a
// picture of another size is scaled to the output format). Nonzero on success.
QV_CODEC_API int VIDEO_Decode_Decompress(void* decoder, VIDEO_CODEC_FRAME* frame);
// Closes the decoder and zeroes *decoder; accepts a null pointer and a handle of 0.
QV_CODEC_API void VIDEO_Decode_EndDecompress(void** decoder);
