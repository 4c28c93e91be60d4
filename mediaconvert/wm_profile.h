// The profile record: what the file's streams are, as the encoders describe them. It holds every
// value the converter sets; the writer carries what the file format stores (stream numbers, media
// types, bit rates, the language as its ISO 639 part).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/wmcodec/media_types.h"

namespace qv::mscov {

constexpr uint32_t kProfileVersion9 = 0x90000;

// One stream configuration; owns its media type's format block.
struct WMStreamConfig {
  WMStreamConfig() { MoInitMediaType(&mediaType); }
  ~WMStreamConfig() { MoFreeMediaType(&mediaType); }
  WMStreamConfig(const WMStreamConfig& o);
  WMStreamConfig& operator=(const WMStreamConfig&) = delete;

  GUID streamType{};  // MEDIATYPE_Audio or MEDIATYPE_Video
  uint16_t streamNumber = 0;
  std::u16string streamName;
  uint32_t bitrate = 0;
  uint32_t bufferWindowMs = 0;
  DMO_MEDIA_TYPE mediaType;
  uint32_t quality = 0;               // video only
  uint64_t maxKeyFrameSpacing = 0;    // video only, 100-ns units
  std::optional<bool> vbrEnabled;     // the "_VBRENABLED" property, when set
  std::u16string language;            // RFC 1766 tag
};

struct WMProfile {
  uint32_t version = kProfileVersion9;
  std::u16string name;
  std::vector<WMStreamConfig> streams;
};

// The RFC 1766 tag of the process's locale (LC_ALL, then LC_MESSAGES, then LANG): "zh_CN.GBK"
// gives "zh-CN"; C, POSIX or no locale gives "en-US".
std::string SystemLanguageTag();

}  // namespace qv::mscov
