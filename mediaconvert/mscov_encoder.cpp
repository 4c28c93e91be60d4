/*
 * Wraps one audio and one video encoder for a conversion: OpenAudio and OpenVideo build and keep
 * the encoder setups, EncodeAudio and EncodeVideo pass each block or frame through, and
 * CreateProfile then describes the open encoders' outputs as the profile's streams. Video in
 * colour format 3 at 16 bits is converted frame by frame to I420 into converted_, whose size, with
 * inputPicture_ and encodedPicture_, OpenVideo fixes and CloseVideo clears. Only encoders open
 * when CreateProfile runs get a stream.
 */
#include "mediaconvert/mscov_encoder.h"

#include <cstring>

#include "foundation/log.h"
#include "mediaconvert/mscov_log.h"
#include "mediashare/codec/colour_codes.h"
#include "video/pixels/video_fx.h"

namespace qv::mscov {

// Matches colourFormat against each row's FOURCC, then falls back on the bit count for format 0; 0
// means no match, which makes OpenVideo fail.
uint32_t ColourCodeOf(uint32_t colourFormat, uint16_t bitCount) {
  struct Row {
    const char* fourcc;
    uint32_t code;
  };
  static const Row kRows[] = {{"IYUV", 1}, {"I420", 2}, {"YV12", 3}, {"YUY2", 4},
                              {"YUYV", 5}, {"UYVY", 6}, {"YVYU", 7}};
  for (const Row& r : kRows) {
    // Packs the four characters with the first in the low byte, the order a FOURCC has as a 32-bit
    // value.
    const uint32_t f = uint32_t(uint8_t(r.fourcc[0])) | uint32_t(uint8_t(r.fourcc[1])) << 8 |
                       uint32_t(uint8_t(r.fourcc[2])) << 16 | uint32_t(uint8_t(r.fourcc[3])) << 24;
    if (f == colourFormat) return r.code;
  }
  if (colourFormat == 0) return bitCount == 16 ? 10 : bitCount == 24 ? 12 : bitCount == 32 ? 13 : 0;
  // Gets the I420 row's code because OpenVideo converts such frames to I420 before encoding.
  if (colourFormat == 3 && bitCount == 16) return 2;
  return 0;
}

}  // namespace qv::mscov

using qv::mscov::DebugLog;

CMSCovEncoder::~CMSCovEncoder() {
  CloseAudio();
  CloseVideo();
}

HRESULT CMSCovEncoder::OpenAudio(const qv::mscov::MSCovAudioParams& audio) {
  CloseAudio();
  audioParams_ = audio;
  WMA_ENCODE_SETUP s{};
  s.wfxInput = audio.format;
  s.dwBitrate = qv::mscov::kForcedAudioBitrate;
  s.dwVBRQuality = 85;
  s.dwPeakBufferWindow = 100000;
  s.dwPeakBitrate = qv::mscov::kForcedAudioBitrate;
  s.dwLowDelay = 1;
  s.dwMusicContent = 1;
  s.dwVBR = 0;
  s.dwPeakConstrained = 0;
  s.dwPasses = 1;
  s.dwCodec = 2;
  // Stored before Open so AudioSetup shows the last attempt even when it fails; Open reports
  // success with 1.
  audioSetup_ = s;
  if (audio_.Open(&s) != 1) {
    audio_.Close();
    CLog::Print(DebugLog(), "OpenWMVEncoder open audio failed bitrate=%d \n", int(qv::mscov::kForcedAudioBitrate));
    return E_FAIL;
  }
  audioOpen_ = true;
  return S_OK;
}

HRESULT CMSCovEncoder::OpenVideo(const qv::mscov::MSCovVideoParams& video) {
  CloseVideo();
  videoParams_ = video;
  const uint32_t code = qv::mscov::ColourCodeOf(video.colourFormat, video.bitCount);
  const int w = video.width, h = video.height;
  // An unknown format is only logged here; the setup is still built and stored, and the open fails
  // below on code == 0.
  if (code == 0) CLog::Print(DebugLog(), "unknow video format =%d\n", int(video.colourFormat));
  if (video.colourFormat == 3 && video.bitCount == 16) {
    converter_ = qv::pixels::VideoFx_CreateConverter();
    const BITMAPINFOHEADER src = qv::picture::MakeBitmapHeader(w, h, 16, BI_BITFIELDS);
    const BITMAPINFOHEADER dst = qv::picture::MakeBitmapHeader(w, h, 12, BI_I420);
    qv::pixels::VideoFx_SetConverterFormat(converter_, &src, &dst, 0);
    try {
      // An I420 picture takes 12 bits a pixel: 320×240 gives 115200 bytes, plus 1024 spare.
      converted_.assign(size_t(w) * h * 12 / 8 + 1024, 0);
    } catch (...) {
      CloseVideo();
      return E_OUTOFMEMORY;
    }
    videoParams_.colourFormat = BI_I420;
    // Callers feed the 16-bit picture (inputPicture_ bytes), while the encoder gets the I420 one
    // (encodedPicture_ bytes).
    inputPicture_ = src.biSizeImage;
    encodedPicture_ = uint32_t(size_t(w) * h * 12 / 8);
  } else if (const ColourCode* c = FindColourCode(code)) {
    // A row with no FOURCC is taken as RGB, so its picture size comes from a BI_RGB header; either
    // way frames reach the encoder unconverted.
    const bool rgb = c->fourcc == 0;
    inputPicture_ = qv::picture::MakeBitmapHeader(w, h, c->bits, rgb ? BI_RGB : c->fourcc).biSizeImage;
    encodedPicture_ = inputPicture_;
  }
  WMV_ENCODE_SETUP s{};
  s.guidOutput = MEDIASUBTYPE_WMV3;
  s.dwRateControlMode = 2;
  s.dwDecoderComplexity = 0;
  s.dwComplexity = 0;
  s.dwColourCode = code;
  s.nWidth = w;
  s.nHeight = h;
  s.dFrameRate = video.frameRate;
  s.nBitrate = int32_t(video.bitrate);
  // keyInterval times 1000, so 5 gives 5000; AddVideoStream gives the same interval in 100-ns
  // units.
  s.nKeyDistance = int32_t(video.keyInterval) * 1000;
  s.nCrispness = video.quality;
  s.nVideoWindow = 0;
  s.nPeakBitrate = 0;
  s.nPeakBufferWindow = 0;
  s.nVBRQuality = 85;
  s.dwInterlaced = 0;
  videoSetup_ = s;
  // CloseVideo also frees the converter and buffer made above.
  if (code == 0 || video_.Open(&s) != 1) {
    CloseVideo();
    CLog::Print(DebugLog(),
                "OpenWMVEncoder open video failed  frmae=%d, bitrate=%d, height=%d, width=%d, quality=%d, bitcount=%d\n",
                int(video.frameRate), int(video.bitrate), int(video.height), int(video.width), int(video.quality),
                int(video.bitCount));
    return E_FAIL;
  }
  videoOpen_ = true;
  return S_OK;
}

HRESULT CMSCovEncoder::EncodeAudio(const BYTE* pcm, int length, BYTE* out, int* outLength, REFERENCE_TIME* time,
                                   REFERENCE_TIME* duration) {
  if (!audioOpen_) return E_FAIL;
  const int answer = audio_.Encode(pcm, length, out, outLength, time, duration);
  // Succeeds only when the encoder answers 1 and gave more than zero bytes; an answer of 1 with
  // zero bytes is still E_FAIL.
  return answer == 1 && outLength != nullptr && *outLength > 0 ? S_OK : E_FAIL;
}

HRESULT CMSCovEncoder::EncodeVideo(const BYTE* frame, int length, BYTE* out, int* outLength, bool* key) {
  if (!videoOpen_ || frame == nullptr || key == nullptr) return E_FAIL;
  // The frame must hold at least one whole input picture; longer frames are passed on as they are.
  if (length < 0 || uint32_t(length) < inputPicture_) {
    CLog::Print(DebugLog(), "CMSCovEncoder::EncodeVideo frame of %d bytes, %u needed\n", length, inputPicture_);
    return E_FAIL;
  }
  const BYTE* picture = frame;
  int pictureLength = length;
  if (converter_ != nullptr) {
    qv::pixels::VideoFx_ConvertFrame(converter_, frame, length, converted_.data());
    picture = converted_.data();
    // The converted picture's length is the I420 size, not the input frame's length.
    pictureLength = int(encodedPicture_);
  }
  const int answer = video_.EncodeFrame(picture, pictureLength, out, outLength, 0);
  // EncodeFrame answers 0 on failure and 1 for a key frame; any other answer is a coded frame that
  // is not a key.
  if (answer == 0) return E_FAIL;
  *key = answer == 1;
  return S_OK;
}

HRESULT CMSCovEncoder::GetVideoPrivateData(BYTE* buffer, DWORD* size) {
  if (size == nullptr) return E_POINTER;
  if (!videoOpen_) {
    *size = 0;
    return S_OK;
  }
  DWORD have = 0;
  // Asks for the size first; with a buffer, a *size below that is refused before anything is
  // copied.
  video_.GetPrivateData(nullptr, &have);
  if (buffer == nullptr) {
    *size = have;
    return S_OK;
  }
  if (*size < have) return E_OUTOFMEMORY;
  return video_.GetPrivateData(buffer, size);
}

HRESULT CMSCovEncoder::AddAudioStream(qv::mscov::WMProfile* profile, uint16_t number, const std::u16string& language) {
  qv::mscov::WMStreamConfig s;
  s.streamType = MEDIATYPE_Audio;
  HRESULT hr = audio_.GetOutputType(&s.mediaType);
  if (FAILED(hr)) return hr;
  qv::ByteReader r(s.mediaType.pbFormat, s.mediaType.cbFormat);
  WAVEFORMATEX w;
  if (!ReadWaveFormat(r, &w)) return E_UNEXPECTED;
  s.streamNumber = number;
  const std::string name = "Audio" + std::to_string(number + 1);
  s.streamName.assign(name.begin(), name.end());
  // Taken from the encoder's actual output format: 4000 bytes a second gives 32000 bits.
  s.bitrate = w.nAvgBytesPerSec * 8;
  s.bufferWindowMs = 8000;
  s.vbrEnabled = false;
  s.language = language;
  profile->streams.push_back(s);
  return S_OK;
}

HRESULT CMSCovEncoder::AddVideoStream(qv::mscov::WMProfile* profile, uint16_t number, const std::u16string& language) {
  qv::mscov::WMStreamConfig s;
  s.streamType = MEDIATYPE_Video;
  HRESULT hr = video_.GetOutputType(&s.mediaType);
  if (FAILED(hr)) return hr;
  s.streamNumber = number;
  const std::string name = "Video" + std::to_string(number + 1);
  s.streamName.assign(name.begin(), name.end());
  s.bitrate = videoParams_.bitrate;
  s.bufferWindowMs = 8000;
  s.quality = videoParams_.quality;
  // keyInterval seconds in 100-ns units: 2 gives 20000000.
  s.maxKeyFrameSpacing = uint64_t(videoParams_.keyInterval) * 10000000;
  s.vbrEnabled = false;
  s.language = language;
  profile->streams.push_back(s);
  return S_OK;
}

HRESULT CMSCovEncoder::CreateProfile(qv::mscov::WMProfile* profile) {
  if (profile == nullptr) return E_POINTER;
  profile->version = qv::mscov::kProfileVersion9;
  profile->streams.clear();
  const std::string tag = qv::mscov::SystemLanguageTag();
  // Each byte of the tag becomes one UTF-16 unit, which keeps ASCII tags intact.
  const std::u16string language(tag.begin(), tag.end());
  // Numbers start at 1 with audio before video, so a file with both has audio 1 and video 2, the
  // in-order numbering CAsfWriter::SetProfile expects.
  uint16_t counter = 1;
  if (audioOpen_) {
    HRESULT hr = AddAudioStream(profile, counter, language);
    // A failure here or below returns with any stream already added still in profile.
    if (FAILED(hr)) return hr;
    ++counter;
  }
  if (videoOpen_) {
    HRESULT hr = AddVideoStream(profile, counter, language);
    if (FAILED(hr)) return hr;
    ++counter;
  }
  profile->name = u"Tolvar";
  return S_OK;
}

void CMSCovEncoder::CloseAudio() {
  audio_.Close();
  audioOpen_ = false;
}

void CMSCovEncoder::CloseVideo() {
  video_.Close();
  qv::pixels::VideoFx_DestroyConverter(&converter_);
  converted_.clear();
  // Gives the buffer's memory back, which clear alone would keep.
  converted_.shrink_to_fit();
  inputPicture_ = encodedPicture_ = 0;
  videoOpen_ = false;
}
