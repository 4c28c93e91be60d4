// The six audio forward-error-correction modes shared by the send stage and the receive
// buffers: `join` 20-ms frames form one block, K blocks one group, sent as N packets.
#pragma once
#include <cstdint>

struct AUDIO_FEC_MODE {
  uint8_t bType;
  uint8_t bReserved;
  uint8_t bJoin;
  uint8_t bK;
  uint8_t bN;
  char szName[20];
};

inline constexpr AUDIO_FEC_MODE kAudioFecModes[] = {
    {0, 0, 0, 0, 0, "Not FEC"},      {1, 0, 2, 4, 8, "2X 4 +  4"},    {2, 0, 2, 6, 12, "2X 6 +  6"},
    {3, 0, 2, 16, 32, "2X 16+ 16"},  {4, 0, 2, 12, 24, "2X 12+ 12"},  {5, 0, 2, 8, 16, "2X 8 +  8"},
};
inline constexpr int kAudioFecModeCount = int(sizeof kAudioFecModes / sizeof kAudioFecModes[0]);
