/* QvMSCovApi: raw frames and PCM sound written to a Windows Media (ASF) file.
 *
 * Ordinals of the exports (the host binds them in this order):
 *    1 Qv_CreateMSCov      2 Qv_MSCovInputData      3 Qv_DestroyMSCov
 *
 * One converter per output file; feeding is allowed from any thread and never waits. */
#ifndef QV_MEDIACONVERT_QVMSCOVAPI_H
#define QV_MEDIACONVERT_QVMSCOVAPI_H

#include <stdint.h>

#include "foundation/wave_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the converter is made for; copied whole by Qv_CreateMSCov. Natural alignment (312 bytes). */
typedef struct MSCOV_PARAM {
  uint32_t dwAudioBitrate;  /* ignored: the sound is coded at 32,000 bit/s */
  WAVEFORMATEX wfxAudio;    /* the PCM blocks fed: wFormatTag 1, nAvgBytesPerSec not 0 */
  uint16_t wWidth;          /* video frame width in pixels */
  uint16_t wHeight;         /* video frame height in pixels */
  uint16_t wFrameRate;      /* frames per second */
  uint16_t wBitCount;       /* bits per pixel of the fed frames */
  uint32_t dwColorFormat;   /* FOURCC of the frames; 0 RGB (16, 24 or 32 bits); 3 with 16 bits: bit-field RGB */
  uint16_t wKeyInterval;    /* seconds between key frames */
  uint16_t wQuality;        /* video quality */
  uint32_t dwVideoBitrate;  /* bit/s */
  uint32_t bHasAudio;       /* nonzero: the file gets an audio stream */
  uint32_t bHasVideo;       /* nonzero: the file gets a video stream */
  char szOutputPath[260];   /* the file to write: GBK, zero-terminated */
} MSCOV_PARAM;

#ifdef __cplusplus
static_assert(sizeof(MSCOV_PARAM) == 312, "MSCOV_PARAM is 312 bytes");
#endif

/* Feed types of Qv_MSCovInputData. */
#define MSCOV_FEED_AUDIO 0x1A /* a block of PCM sound in wfxAudio's format */
#define MSCOV_FEED_VIDEO 0x1B /* one whole frame in the video colour format */

typedef struct QvMSCov QvMSCov;

/* A running converter writing param->szOutputPath; NULL for a null record, a record with neither
 * stream, a path without its terminator, or when an encoder, the writer or the file cannot be
 * opened. */
QvMSCov* Qv_CreateMSCov(const MSCOV_PARAM* param);
/* Queues a copy of the block for the converter's worker; a block that finds no free buffer, or
 * null data or a length of 0 or less, is dropped. 1, or 0 for a null converter. */
int Qv_MSCovInputData(QvMSCov* converter, uint8_t type, const void* data, int length);
/* Writes the queued blocks, ends the file and destroys the converter; sets *converter to NULL.
 * 0 when the variable (or the pointer) is NULL, else 1. */
int Qv_DestroyMSCov(QvMSCov** converter);

#ifdef __cplusplus
}
#endif

#endif
