/* QvVCap: the capture library. Records, the frame callback and the exported functions.
   Ordinals (the export map lists the names):
     4 TolvarVGetDevicesName    5 TolvarVGetDevicesCount    6 TolvarVGetCodecCount
     7 TolvarVGetCodecName     22 TolvarVInitialize        23 TolvarVSetCustomLevel
    24 TolvarVUninitialize
   The capture object is an opaque pointer. */
#pragma once
#include <cstdint>

#pragma pack(push, 4)
/* Capture and encode parameters: 48 bytes, twelve signed 32-bit integers. */
struct VCAP_PARAM {
  int32_t nDevice;        /* camera index in the device list (named devices) */
  int32_t nWidth;
  int32_t nHeight;
  int32_t nInput;         /* crossbar input; at or above the count: the first composite input */
  int32_t nEncIndex;      /* codec index of QvCodec */
  int32_t nCmpMode;
  int32_t nFrameRate;     /* below 1 means 15 */
  int32_t nVBRQuqlity;
  int32_t nBitRate;       /* bit/s */
  int32_t nMaxBitRate;    /* ceiling of the adaptive frame rate; 0 switches it off */
  int32_t nFrameRate2;
  int32_t bVideoSizeType; /* size class */
};

/* The camera request: 20 bytes. */
struct VCAP_FORMAT {
  int32_t nDevice;
  int32_t nWidth;
  int32_t nHeight;
  int32_t nFrameRate;
  int32_t nInput;
};
#pragma pack(pop)

static_assert(sizeof(VCAP_PARAM) == 48, "VCAP_PARAM is 48 bytes");
static_assert(sizeof(VCAP_FORMAT) == 20, "VCAP_FORMAT is 20 bytes");

/* One encoded frame (a 9-byte frame header and the bit stream), on the capture object's encode
   thread. The 64 bytes in front of frame belong to the library's buffer and may be used during
   the call; the frame must be copied to be kept. The result is ignored. */
typedef int (*VideoCaptureCallback)(void* user, const uint8_t* frame, int length, uint8_t bKeyFrame);

extern "C" {
/* Name of the index-th camera (GBK) copied when its length is below bufferLength; returns the
   length, 0 when nothing was copied. */
int TolvarVGetDevicesName(int index, char* buffer, int bufferLength);
/* Number of named cameras. */
int TolvarVGetDevicesCount();
/* QvCodec's codec count and name, unchanged. */
int TolvarVGetCodecCount();
int TolvarVGetCodecName(int index, int reserved1, int reserved2);
/* Opens "log/TolvV.log" below the program's folder and reads the encoder level table from the
   level file that "Com.ini" names. Returns 1. */
int TolvarVInitialize();
/* Accepted and kept; changes nothing. Returns 1. */
int TolvarVSetCustomLevel(void* level, uint8_t flag, int value);
/* Returns 1; closes nothing. */
int TolvarVUninitialize();
}
