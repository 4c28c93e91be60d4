/*
 * Walks every sound card ALSA reports, opens its control interface and collects each PCM device
 * that has a stream in the requested direction, named by card and device. A card whose control
 * cannot be opened, or a device without that stream, is skipped. The list's order gives the device
 * numbers that AlsaMixerSystem::Open takes.
 */
#include "outside/sounddev/alsa_devices.h"

#include <alsa/asoundlib.h>

namespace qv::sounddev {

std::vector<AlsaPcm> ListAlsaPcms(bool capture) {
  std::vector<AlsaPcm> list;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* ctl = nullptr;
    const std::string hw = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
    snd_ctl_card_info_t* cardInfo;
    snd_ctl_card_info_alloca(&cardInfo);
    std::string cardName = hw;
    if (snd_ctl_card_info(ctl, cardInfo) == 0) cardName = snd_ctl_card_info_get_name(cardInfo);
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
      snd_pcm_info_t* info;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, unsigned(device));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
      // snd_ctl_pcm_info fails for a device lacking the asked stream, so only devices able to
      // capture (or play) are listed.
      if (snd_ctl_pcm_info(ctl, info) < 0) continue;
      list.push_back(AlsaPcm{card, device, cardName + ": " + snd_pcm_info_get_name(info)});
    }
    snd_ctl_close(ctl);
  }
  return list;
}

}  // namespace qv::sounddev
