// Media types of the camera layer: the ids of major types, subtypes, format types and pin
// categories, the video format block and the 128-byte capability record of stream configuration.
#pragma once
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/picture/bitmap.h"
#include "platform/window/window_types.h"

namespace qv::camera {

using REFERENCE_TIME = int64_t;  // 100-ns units

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t FOURCC_YUY2 = MakeFourcc('Y', 'U', 'Y', '2');
constexpr uint32_t FOURCC_YUYV = MakeFourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t FOURCC_UYVY = MakeFourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t FOURCC_I420 = MakeFourcc('I', '4', '2', '0');
constexpr uint32_t FOURCC_IYUV = MakeFourcc('I', 'Y', 'U', 'V');
constexpr uint32_t FOURCC_YV12 = MakeFourcc('Y', 'V', '1', '2');
constexpr uint32_t FOURCC_MJPG = MakeFourcc('M', 'J', 'P', 'G');
constexpr uint32_t FOURCC_dvsd = MakeFourcc('d', 'v', 's', 'd');
constexpr uint32_t FOURCC_DVSD = MakeFourcc('D', 'V', 'S', 'D');

// {fourcc-0000-0010-8000-00AA00389B71}: the subtype of a four-character format.
constexpr GUID FourccSubtype(uint32_t fourcc) {
  return GUID::Make(fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

constexpr GUID MEDIATYPE_Video = FourccSubtype(MakeFourcc('v', 'i', 'd', 's'));
constexpr GUID MEDIATYPE_Interleaved = FourccSubtype(MakeFourcc('i', 'a', 'v', 's'));
constexpr GUID MEDIASUBTYPE_RGB24 = GUID::Make(0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70});
constexpr GUID MEDIASUBTYPE_RGB32 = GUID::Make(0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70});
constexpr GUID FORMAT_VideoInfo = GUID::Make(0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a});
constexpr GUID FORMAT_None = GUID::Make(0x0F6417D6, 0xc318, 0x11d0, {0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96});

constexpr GUID PIN_CATEGORY_CAPTURE = GUID::Make(0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba});
constexpr GUID PIN_CATEGORY_PREVIEW = GUID::Make(0xfb6c4282, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba});
constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = GUID::Make(0xfb6c4283, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba});
constexpr GUID PIN_CATEGORY_VIDEOPORT = GUID::Make(0xfb6c4284, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba});

// The subtype of an uncompressed or four-character bitmap format.
GUID SubtypeOfHeader(const BITMAPINFOHEADER& h);

struct VIDEOINFOHEADER {
  qv::win::RECT rcSource;
  qv::win::RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

// A media type. The format block is held in the record: with FORMAT_VideoInfo, `vih` is valid.
struct AM_MEDIA_TYPE {
  GUID majortype{};
  GUID subtype{};
  int32_t bFixedSizeSamples = 1;
  int32_t bTemporalCompression = 0;
  uint32_t lSampleSize = 0;
  GUID formattype{};
  VIDEOINFOHEADER vih{};
};

// A video media type of the header's size, format and frame duration.
AM_MEDIA_TYPE MakeVideoType(const BITMAPINFOHEADER& h, REFERENCE_TIME duration);

// The capability record of a stream configuration (128 bytes as the drivers report it).
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  uint32_t VideoStandard;
  qv::win::SIZE InputSize;
  qv::win::SIZE MinCroppingSize;
  qv::win::SIZE MaxCroppingSize;
  int32_t CropGranularityX;
  int32_t CropGranularityY;
  int32_t CropAlignX;
  int32_t CropAlignY;
  qv::win::SIZE MinOutputSize;
  qv::win::SIZE MaxOutputSize;
  int32_t OutputGranularityX;
  int32_t OutputGranularityY;
  int32_t StretchTapsX;
  int32_t StretchTapsY;
  int32_t ShrinkTapsX;
  int32_t ShrinkTapsY;
  REFERENCE_TIME MinFrameInterval;
  REFERENCE_TIME MaxFrameInterval;
  int32_t MinBitsPerSecond;
  int32_t MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "capability record is 128 bytes");

// True for formats a renderer and the grabber's users take as they are.
bool IsUncompressed(uint32_t compression);

}  // namespace qv::camera
