// CMSCovEncoder: the conversion's audio and video encoders, opened for the converter's
// parameters, and the profile that describes the file's streams.
#pragma once
#include <cstdint>
#include <vector>

#include "mediaconvert/wm_profile.h"
#include "mediashare/codec/wm_audio_encoder.h"
#include "mediashare/codec/wm_video_encoder.h"
#include "video/pixels/frame_converter.h"

namespace qv::mscov {

struct MSCovVideoParams {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t frameRate = 0;
  uint16_t bitCount = 0;
  uint32_t colourFormat = 0;
  uint16_t keyInterval = 0;
  uint16_t quality = 0;
  uint32_t bitrate = 0;
};

struct MSCovAudioParams {
  uint32_t bitrate = 0;
  WAVEFORMATEX format{};
};

constexpr uint32_t kForcedAudioBitrate = 32000;

// The colour code of a colour format and bit count (0 when the table has none).
uint32_t ColourCodeOf(uint32_t colourFormat, uint16_t bitCount);

}  // namespace qv::mscov

class CMSCovEncoder {
 public:
  CMSCovEncoder() = default;
  ~CMSCovEncoder();
  CMSCovEncoder(const CMSCovEncoder&) = delete;
  CMSCovEncoder& operator=(const CMSCovEncoder&) = delete;

  HRESULT OpenAudio(const qv::mscov::MSCovAudioParams& audio);
  HRESULT OpenVideo(const qv::mscov::MSCovVideoParams& video);
  // S_OK when the encoder gave coded bytes; *time and *duration (100 ns) go in with the block and
  // come back as the encoder reports them.
  HRESULT EncodeAudio(const BYTE* pcm, int length, BYTE* out, int* outLength, REFERENCE_TIME* time,
                      REFERENCE_TIME* duration);
  // S_OK with *key set for a key frame; E_FAIL when the frame is shorter than the format's picture
  // or the encoder gives nothing.
  HRESULT EncodeVideo(const BYTE* frame, int length, BYTE* out, int* outLength, bool* key);
  // Null buffer: the size only; E_OUTOFMEMORY when *size is too small. A closed encoder has none.
  HRESULT GetVideoPrivateData(BYTE* buffer, DWORD* size);
  HRESULT CreateProfile(qv::mscov::WMProfile* profile);
  void CloseAudio();
  void CloseVideo();

  bool AudioOpen() const { return audioOpen_; }
  bool VideoOpen() const { return videoOpen_; }
  // The setups the encoders were last opened with.
  const WMA_ENCODE_SETUP& AudioSetup() const { return audioSetup_; }
  const WMV_ENCODE_SETUP& VideoSetup() const { return videoSetup_; }
  // Bytes of the picture the video encoder is fed (after conversion).
  uint32_t EncodedPictureSize() const { return encodedPicture_; }

 private:
  HRESULT AddAudioStream(qv::mscov::WMProfile* profile, uint16_t number, const std::u16string& language);
  HRESULT AddVideoStream(qv::mscov::WMProfile* profile, uint16_t number, const std::u16string& language);

  CWMVideoEncoder video_;
  CWMAudioEncoder audio_;
  bool videoOpen_ = false;
  bool audioOpen_ = false;
  qv::mscov::MSCovVideoParams videoParams_;
  qv::mscov::MSCovAudioParams audioParams_;
  qv::pixels::CFrameConverter* converter_ = nullptr;
  std::vector<BYTE> converted_;
  uint32_t inputPicture_ = 0;    // bytes a fed frame must have
  uint32_t encodedPicture_ = 0;  // bytes handed to the encoder
  WMA_ENCODE_SETUP audioSetup_{};
  WMV_ENCODE_SETUP videoSetup_{};
};
