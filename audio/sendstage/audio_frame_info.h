// AUDIO_FRAME_INFO: the descriptor of one audio frame or packet passed between the media
// library and the audio engine (natural alignment; 40 bytes on 64-bit, where the data pointer
// is 8 bytes). The bytes at pData are not owned by the descriptor.
#pragma once
#include <cstdint>

struct AUDIO_FRAME_INFO {
  uint8_t bLocal;        // 1 for a frame or packet made by this engine, 0 for a received one
  int32_t nStreamID;     // 0 for the local stream
  int32_t nCodecType;    // audio codec type; only the low 8 bits carry meaning
  int32_t nFECType;      // forward-error-correction type 0 to 5
  int32_t nSequence;     // packet sequence number
  uint32_t dwTimeStamp;  // capture time of captured frames; 0 in packets
  int32_t nDataLen;      // bytes at pData
  uint8_t* pData;
};
