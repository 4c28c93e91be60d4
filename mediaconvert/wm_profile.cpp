/*
 * Deep-copies stream configurations and derives a language tag from the locale environment
 * variables.
 */
#include "mediaconvert/wm_profile.h"

#include <cctype>
#include <cstdlib>

namespace qv::mscov {

WMStreamConfig::WMStreamConfig(const WMStreamConfig& o)
    : streamType(o.streamType),
      streamNumber(o.streamNumber),
      streamName(o.streamName),
      bitrate(o.bitrate),
      bufferWindowMs(o.bufferWindowMs),
      quality(o.quality),
      maxKeyFrameSpacing(o.maxKeyFrameSpacing),
      vbrEnabled(o.vbrEnabled),
      language(o.language) {
  // Each copy gets its own format block through MoCopyMediaType, so the source and the copy can
  // each free theirs in their destructors.
  MoInitMediaType(&mediaType);
  MoCopyMediaType(&mediaType, &o.mediaType);
}

std::string SystemLanguageTag() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  if (value == nullptr) return "en-US";
  std::string language, region;
  const char* p = value;
  while (std::isalpha(static_cast<unsigned char>(*p)) && language.size() < 8) language += char(std::tolower(*p++));
  if (*p == '_' || *p == '-') {
    ++p;
    while (std::isalpha(static_cast<unsigned char>(*p)) && region.size() < 8) region += char(std::toupper(*p++));
  }
  if (language.size() < 2 || language.size() > 3) return "en-US";  // C, POSIX and the like
  return region.empty() ? language : language + "-" + region;
}

}  // namespace qv::mscov
