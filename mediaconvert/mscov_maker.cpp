/*
 * Implements the converter: Open checks the record, forces the audio bitrate, opens the encoders,
 * the file writer with its writer sink, and the file sink, then starts the worker thread.
 * InputData copies each fed block into a pool buffer behind a one-byte type and counts it in
 * queued_. Run takes busy buffers, stamps each with the tick count in 100-ns units, encodes and
 * writes it, then frees the buffer and lowers the count. Stop waits for the count to reach zero
 * before StopAll ends the worker. The writer sink calls OnHeader and OnDataUnit, which pass data
 * to the file sink under lock_ and keep the latest header for a file sink opened later.
 */
#include "mediaconvert/mscov_maker.h"

#include <cstring>
#include <new>

#include "foundation/log.h"
#include "mediaconvert/mscov_log.h"
#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "platform/os/text.h"

using qv::mscov::DebugLog;
using qv::mscov::FileLog;

CTVMSCovMaker::CTVMSCovMaker() : pool_(kPoolBuffers, kPoolBufferSize) {}

// StopAll runs first so the worker's loop sees stop_. done_ is waited on only when Open started
// the thread, because nothing else ever sets it. The writer and encoders close while fileSink_ is
// still set.
CTVMSCovMaker::~CTVMSCovMaker() {
  StopAll();
  if (started_) done_.Wait();
  CThreadBase::Stop();
  writer_.Close();
  encoder_.CloseAudio();
  encoder_.CloseVideo();
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (fileSink_ != nullptr) fileSink_->OnEndWriting();
    qv::com::SafeRelease(fileSink_);
    qv::com::SafeRelease(header_);
  }
  codedAudio_.clear();
  codedVideo_.clear();
  // The callback is cleared before the release, so the sink keeps no pointer to this object while
  // it is being destroyed.
  if (sink_ != nullptr) {
    sink_->SetCallback(nullptr);
    qv::com::SafeRelease(sink_);
  }
  qv::os::DebugOutput("CTVMSCovMaker::~CTVMSCovMaker() end");
}

// Zeroing the capacities makes SampleStep return before it encodes anything, so a block taken
// after the stop is not written.
void CTVMSCovMaker::StopAll() {
  stop_.Set();
  pool_.SetStop();
  codedAudioCapacity_ = 0;
  codedVideoCapacity_ = 0;
}

// The first StopAll keeps stop_ set until the worker is about to start. A zero nAvgBytesPerSec is
// refused because AudioDuration divides by it. The caller's dwAudioBitrate is always replaced.
HRESULT CTVMSCovMaker::Open(const MSCOV_PARAM* param) {
  StopAll();
  if (param == nullptr) return E_POINTER;
  if (!param->bHasAudio && !param->bHasVideo) return E_INVALIDARG;
  if (std::memchr(param->szOutputPath, 0, sizeof param->szOutputPath) == nullptr) return E_INVALIDARG;
  if (param->bHasAudio && param->wfxAudio.nAvgBytesPerSec == 0) return E_INVALIDARG;
  param_ = *param;
  param_.dwAudioBitrate = qv::mscov::kForcedAudioBitrate;
  HRESULT hr = OpenSteps(param_);
  if (FAILED(hr)) {
    StopAll();
    return hr;
  }
  // When the file sink fails, the encoders and writer stay open and the destructor closes them.
  hr = OpenFileSink(param_.szOutputPath);
  if (FAILED(hr)) return hr;
  // The stop flags are cleared only after everything has opened, just before the thread starts.
  stop_.Reset();
  pool_.ResetStop();
  if (!Start()) {
    StopAll();
    return E_OUTOFMEMORY;
  }
  started_ = true;
  SetPriority(2);  // the highest normal priority (a hint here)
  return S_OK;
}

HRESULT CTVMSCovMaker::OpenSteps(const MSCOV_PARAM& p) {
  HRESULT hr;
  if (p.bHasAudio) {
    qv::mscov::MSCovAudioParams audio;
    audio.bitrate = p.dwAudioBitrate;
    audio.format = p.wfxAudio;
    hr = encoder_.OpenAudio(audio);
    if (FAILED(hr)) {
      CLog::Print(FileLog(), "open audio failed bit=%d \n", int(qv::mscov::kForcedAudioBitrate));
      return hr;
    }
  }
  if (p.bHasVideo) {
    qv::mscov::MSCovVideoParams video;
    video.width = p.wWidth;
    video.height = p.wHeight;
    video.frameRate = p.wFrameRate;
    video.bitCount = p.wBitCount;
    video.colourFormat = p.dwColorFormat;
    video.keyInterval = p.wKeyInterval;
    video.quality = p.wQuality;
    video.bitrate = p.dwVideoBitrate;
    hr = encoder_.OpenVideo(video);
    if (FAILED(hr)) return hr;
  }
  // From here until success, every failure releases this sink. On success, sink_ owns it.
  CWriterSink* sink = new (std::nothrow) CWriterSink;
  if (sink == nullptr) return E_OUTOFMEMORY;
  // The size query works in two calls. A null buffer returns the size, and a zero size skips the
  // extra header data.
  DWORD size = 0;
  encoder_.GetVideoPrivateData(nullptr, &size);
  if (size != 0) {
    std::vector<BYTE> data(size);
    hr = encoder_.GetVideoPrivateData(data.data(), &size);
    if (SUCCEEDED(hr)) hr = sink->SetHeaderExtraData(data.data(), size);
    if (FAILED(hr)) {
      sink->Release();
      return hr;
    }
  }
  // The callback is set before writer_.Open, so anything the writer delivers reaches this object.
  sink->SetCallback(this);
  qv::mscov::WMProfile profile;
  hr = encoder_.CreateProfile(&profile);
  if (SUCCEEDED(hr)) hr = writer_.Open(&profile, sink);
  if (SUCCEEDED(hr)) {
    // assign can throw bad_alloc, which becomes E_OUTOFMEMORY. The buffers are 65,536 bytes for
    // audio and 524,288 bytes for video.
    try {
      if (p.bHasAudio) codedAudio_.assign(kCodedAudioSize, 0);
      if (p.bHasVideo) codedVideo_.assign(kCodedVideoSize, 0);
    } catch (...) {
      hr = E_OUTOFMEMORY;
    }
  }
  if (FAILED(hr)) {
    writer_.Close();
    {
      // A remembered header lent by the sink goes back before the sink does.
      std::lock_guard<std::recursive_mutex> hold(lock_);
      qv::com::SafeRelease(header_);
    }
    sink->SetCallback(nullptr);
    sink->Release();
    return hr;
  }
  // The capacities are set last. SampleStep treats a capacity of 0 as a stream that is not ready.
  sink_ = sink;
  codedAudioCapacity_ = p.bHasAudio ? kCodedAudioSize : 0;
  codedVideoCapacity_ = p.bHasVideo ? kCodedVideoSize : 0;
  return S_OK;
}

// Any earlier file sink is ended and released first. A header already kept by OnHeader is handed
// to the new sink as soon as it opens.
HRESULT CTVMSCovMaker::OpenFileSink(const char* path) {
  const std::string fsPath = qv::os::GbkToUtf8(path);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (fileSink_ != nullptr) {
    fileSink_->OnEndWriting();
    qv::com::SafeRelease(fileSink_);
  }
  IWMWriterFileSink* sink = nullptr;
  HRESULT hr = WMCreateWriterFileSink(&sink);
  if (FAILED(hr)) return hr;
  hr = sink->Open(fsPath.c_str());
  if (SUCCEEDED(hr) && header_ != nullptr) hr = sink->OnHeader(header_);
  if (FAILED(hr)) {
    sink->Release();
    return hr;
  }
  fileSink_ = sink;
  return S_OK;
}

// GetFreeBuffer(0) does not wait. Every path returns 1. A 10-byte frame is stored as 11 bytes,
// with p[0] holding the type.
int CTVMSCovMaker::InputData(uint8_t type, const void* data, int length) {
  if (data == nullptr || length <= 0) {
    CLog::Print(DebugLog(), "Qv_MSCovInputData dropped a block of %d bytes (type %d)\n", length, int(type));
    return 1;
  }
  if (closing_) return 1;
  CPoolBuffer* b = pool_.GetFreeBuffer(0);
  if (b == nullptr) {
    CLog::Print(DebugLog(), "Get Buffer is null \n");
    return 1;
  }
  const uint32_t total = uint32_t(length) + 1;
  uint8_t* p = b->GetBuffer(total);
  if (p == nullptr) {
    pool_.PutFreeBuffer(b);
    return 1;
  }
  p[0] = type;
  std::memcpy(p + 1, data, size_t(length));
  b->SetDataLen(total);
  {
    std::lock_guard<std::mutex> hold(drainLock_);
    ++queued_;
  }
  pool_.PutBusyBuffer(b);
  return 1;
}

// closing_ turns away new blocks. The wait then lasts until Run has finished every counted block,
// and only after that does StopAll end the worker.
void CTVMSCovMaker::Stop() {
  closing_ = true;
  if (started_) {
    std::unique_lock<std::mutex> hold(drainLock_);
    drained_.wait(hold, [this] { return queued_ <= 0; });
  }
  StopAll();
}

void CTVMSCovMaker::SetSampleHook(std::function<void(uint8_t)> hook) {
  std::lock_guard<std::mutex> hold(hookLock_);
  hook_ = std::move(hook);
}

// Time in ms times 10,000 gives 100-ns units, so 1,500 ms becomes 15,000,000. The hook is copied
// under hookLock_ and called outside it.
uint32_t CTVMSCovMaker::Run() {
  while (!stop_.IsSet()) {
    CPoolBuffer* b = pool_.GetBusyBuffer(CBufferPool::kInfinite);
    if (b == nullptr) break;
    const int64_t time = int64_t(qv::os::GetTickCount64()) * 10000;
    std::function<void(uint8_t)> hook;
    {
      std::lock_guard<std::mutex> hold(hookLock_);
      hook = hook_;
    }
    const uint8_t* p = b->GetData();
    const int length = int(b->GetDataLen());
    // An empty buffer is skipped but is still freed and uncounted, so Stop does not wait on it
    // forever.
    if (p != nullptr && length >= 1) {
      if (hook) hook(p[0]);
      SampleStep(p[0], time, p + 1, length - 1);
    }
    pool_.PutFreeBuffer(b);
    {
      std::lock_guard<std::mutex> hold(drainLock_);
      --queued_;
    }
    drained_.notify_all();
  }
  done_.Set();
  return 0;
}

// 3,200 bytes at 16,000 bytes/s come to 2,000,000 (0.2 s). The int64 product keeps 4,500,000 ×
// 10,000,000 from overflowing.
int64_t CTVMSCovMaker::AudioDuration(int length) const {
  const uint32_t rate = param_.wfxAudio.nAvgBytesPerSec;
  return rate == 0 ? 0 : int64_t(length) * 10000000 / int64_t(rate);
}

// Blocks for a stream that was not opened, and blocks of unknown type, are ignored. The encoder
// replaces outLength with the coded size, and audio t and duration are written as the encoder
// leaves them. Video gets a fixed duration of 10,000 (1 ms). A failed encode writes nothing.
void CTVMSCovMaker::SampleStep(uint8_t type, int64_t time, const uint8_t* data, int length) {
  if (stop_.IsSet()) return;
  if (type == MSCOV_FEED_AUDIO) {
    if (!param_.bHasAudio) return;
    REFERENCE_TIME t = time, duration = AudioDuration(length);
    int outLength = codedAudioCapacity_;
    if (outLength <= 0) return;
    if (SUCCEEDED(encoder_.EncodeAudio(data, length, codedAudio_.data(), &outLength, &t, &duration)))
      writer_.WriteAudio(uint64_t(t), uint64_t(duration), codedAudio_.data(), uint32_t(outLength));
  } else if (type == MSCOV_FEED_VIDEO) {
    if (!param_.bHasVideo) return;
    int outLength = codedVideoCapacity_;
    if (outLength <= 0) return;
    bool key = false;
    if (SUCCEEDED(encoder_.EncodeVideo(data, length, codedVideo_.data(), &outLength, &key)))
      writer_.WriteVideo(uint64_t(time), 10000, key, codedVideo_.data(), uint32_t(outLength));
  }
}

// AddRef comes before the old header is released, so a header passed in twice stays alive.
HRESULT CTVMSCovMaker::OnHeader(INSSBuffer* header) {
  if (header == nullptr) return E_OUTOFMEMORY;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  HRESULT hr = S_OK;
  if (fileSink_ != nullptr) hr = fileSink_->OnHeader(header);
  header->AddRef();
  qv::com::SafeRelease(header_);
  header_ = header;
  return hr;
}

// GetLength only checks that the unit answers. With no file sink, units are dropped with S_OK.
HRESULT CTVMSCovMaker::OnDataUnit(INSSBuffer* unit) {
  if (unit == nullptr) return E_POINTER;
  DWORD length = 0;
  HRESULT hr = unit->GetLength(&length);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return fileSink_ != nullptr ? fileSink_->OnDataUnit(unit) : S_OK;
}
