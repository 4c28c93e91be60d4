// CWMFileWriter: drives the media writer over a profile and a sink and writes compressed samples
// to the profile's audio and video streams.
#pragma once
#include <cstdint>
#include <memory>

#include "mediaconvert/asf_writer.h"
#include "mediaconvert/wm_profile.h"
#include "mediaconvert/wm_sink.h"

class CWMFileWriter {
 public:
  CWMFileWriter() = default;
  ~CWMFileWriter() { Close(); }
  CWMFileWriter(const CWMFileWriter&) = delete;
  CWMFileWriter& operator=(const CWMFileWriter&) = delete;

  // Closes what is open, then begins writing the profile's streams through the sink (one
  // reference kept). E_INVALIDARG for a null profile or sink; any step's failure unchanged.
  HRESULT Open(const qv::mscov::WMProfile* profile, IWMWriterSink* sink);
  // Nothing when the profile has no such stream; times and durations in 100-ns units.
  void WriteAudio(uint64_t time, uint64_t duration, const uint8_t* data, uint32_t length);
  void WriteVideo(uint64_t time, uint64_t duration, bool key, const uint8_t* data, uint32_t length);
  // Flushes and ends writing (the sink gets the rewritten header and the end), then lets go.
  void Close();

  bool HasAudio() const { return hasAudio_; }
  bool HasVideo() const { return hasVideo_; }
  uint16_t AudioStream() const { return audioStream_; }
  uint16_t VideoStream() const { return videoStream_; }
  bool Writing() const { return writing_; }

 private:
  void Write(uint16_t stream, uint64_t time, uint64_t duration, DWORD flags, const uint8_t* data, uint32_t length);

  std::unique_ptr<qv::mscov::CAsfWriter> writer_;
  IWMWriterSink* sink_ = nullptr;
  bool hasAudio_ = false;
  bool hasVideo_ = false;
  uint16_t audioStream_ = 0;
  uint16_t videoStream_ = 0;
  bool writing_ = false;
};
