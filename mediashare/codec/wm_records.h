// Setup records of the codec wrappers and the codec format descriptor (in-process records).
#pragma once
#include <cstdint>

#include "foundation/wave_format.h"
#include "platform/com/guid.h"

struct WMV_ENCODE_SETUP {
  GUID guidOutput;              // WMV1, WMV2 or WMV3 subtype; any other GUID means WMV1
  uint32_t dwRateControlMode;   // 0 to 4
  uint32_t dwDecoderComplexity; // 0 "MP", 1 "SP", 2 "CP"
  uint32_t dwComplexity;        // "_COMPLEXITYEX"
  uint32_t dwColourCode;        // input picture format
  int32_t nWidth;
  int32_t nHeight;
  double dFrameRate;
  int32_t nBitrate;             // bit/s, default 300,000
  int32_t nKeyDistance;         // ms, default 8,000
  int32_t nCrispness;           // default 0
  int32_t nVideoWindow;         // ms, default 5,000
  int32_t nPeakBitrate;         // bit/s, default 900,000
  int32_t nPeakBufferWindow;    // ms, default 5,000
  int32_t nVBRQuality;          // 0-100, default 80
  uint32_t dwInterlaced;
  uint32_t dwReserved[4];
};

struct WMA_ENCODE_SETUP {
  WAVEFORMATEX wfxInput;        // PCM fed; wFormatTag must be 1
  uint32_t dwBitrate;           // wanted bit/s
  uint32_t dwVBRQuality;        // quality looked for in one-pass VBR
  uint32_t dwPeakBufferWindow;  // "_BMAX"
  uint32_t dwPeakBitrate;       // "_RMAX"
  uint32_t dwLowDelay;          // nonzero refuses types with few blocks per second
  uint32_t dwMusicContent;      // 0: the speech codec is told the content is speech
  uint32_t dwVBR;
  uint32_t dwPeakConstrained;   // with VBR: "_RMAX" and "_BMAX" are set
  uint32_t dwPasses;
  uint32_t dwCodec;             // 1 speech codec, 2 WMA
};

// What a decoder is opened with and what an encoder's format is reported in.
struct CODEC_FORMAT_DESC {
  uint8_t bTag;     // audio: 1 speech, 2 WMA; video: the colour code to produce
  uint8_t bLength;  // bytes of the format
  uint8_t* pFormat;
};
