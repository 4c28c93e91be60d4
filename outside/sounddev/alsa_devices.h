// The sound cards' PCM devices as ALSA lists them, for the ALSA sound device and mixer.
#pragma once
#include <string>
#include <vector>

namespace qv::sounddev {

struct AlsaPcm {
  int card = 0;
  int device = 0;
  std::string name;  // "<card name>: <device name>"
};

// Every PCM device of every card that has a capture (or playback) stream, in card order.
std::vector<AlsaPcm> ListAlsaPcms(bool capture);

}  // namespace qv::sounddev
