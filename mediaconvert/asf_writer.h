// The media writer: compressed samples of the profile's streams go into an ASF file through
// libavformat's asf muxer, which writes through a seekable custom I/O context. The bytes the muxer
// writes while writing its header go to each sink's OnHeader (seeks inside the header act on the
// bytes held); everything after that becomes data units of at most 64 KiB (packets, then the
// index); at the end the muxer rewrites the header, which gives each sink a second OnHeader.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "mediaconvert/wm_profile.h"
#include "mediaconvert/wm_sink.h"

struct AVFormatContext;
struct AVIOContext;

namespace qv::mscov {

constexpr uint32_t kMaxDataUnit = 0x10000;
constexpr DWORD WM_SF_CLEANPOINT = 1;

class CAsfWriter {
 public:
  CAsfWriter() = default;
  ~CAsfWriter();
  CAsfWriter(const CAsfWriter&) = delete;
  CAsfWriter& operator=(const CAsfWriter&) = delete;

  // Takes a copy. Streams must be numbered 1, 2, ... in order (the file numbers them so).
  HRESULT SetProfile(const WMProfile& profile);
  HRESULT AddSink(IWMWriterSink* sink);
  HRESULT RemoveSink(IWMWriterSink* sink);
  // One input per stream; only null properties (samples come compressed) are taken.
  HRESULT GetInputCount(DWORD* count);
  HRESULT SetInputProps(DWORD input, const void* props);
  // How far apart in time the streams may run before the writer stops waiting for the slower.
  HRESULT SetSyncTolerance(DWORD ms);
  HRESULT SetLiveSource(bool live);
  HRESULT BeginWriting();
  // A buffer of size bytes for one sample (one reference).
  HRESULT AllocateSample(DWORD size, INSSBuffer** sample);
  // time and duration in 100-ns units. Times count from the file's first sample; a time not after
  // the stream's previous one is written 1 ms after it.
  HRESULT WriteStreamSample(uint16_t stream, uint64_t time, DWORD sendTime, uint64_t duration, DWORD flags,
                            INSSBuffer* sample);
  HRESULT Flush();
  HRESULT EndWriting();

  bool Writing() const { return context_ != nullptr; }

 private:
  enum class Phase { kIdle, kHeader, kData, kRewrite };
  static int WriteCallback(void* opaque, uint8_t* buf, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);
  int Write(const uint8_t* buf, int size);
  int64_t Seek(int64_t offset, int whence);
  HRESULT AddStreams();
  HRESULT EmitPending();
  HRESULT SendHeader(const std::vector<uint8_t>& bytes);
  void Release();

  std::recursive_mutex lock_;
  WMProfile profile_;
  std::vector<IWMWriterSink*> sinks_;
  DWORD syncToleranceMs_ = 3000;
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  Phase phase_ = Phase::kIdle;
  int64_t pos_ = 0;        // where the muxer writes next
  int64_t end_ = 0;        // bytes the muxer has written in all
  std::vector<uint8_t> header_;
  bool headerRewritten_ = false;
  std::vector<uint8_t> pending_;  // data not yet handed out as units
  bool failed_ = false;
  bool haveBase_ = false;
  uint64_t base_ = 0;
  std::vector<int64_t> lastMs_;
};

}  // namespace qv::mscov
