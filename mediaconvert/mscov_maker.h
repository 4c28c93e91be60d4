// CTVMSCovMaker: one conversion to a Windows Media file. Fed blocks are copied into a bounded
// pool (5 x 4,500,000 bytes) without waiting; a worker thread encodes them, stamps them with the
// process clock and writes them through the file writer, whose sink hands the header and data
// units back here for the file sink.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/buffer_pool.h"
#include "foundation/thread_base.h"
#include "mediaconvert/file_sink.h"
#include "mediaconvert/mscov_encoder.h"
#include "mediaconvert/qvmscovapi.h"
#include "mediaconvert/wm_file_writer.h"
#include "mediaconvert/writer_sink.h"
#include "platform/os/sync.h"

class CTVMSCovMaker final : public IWriterSinkCallback, public CThreadBase {
 public:
  static constexpr uint32_t kPoolBuffers = 5;
  static constexpr uint32_t kPoolBufferSize = 4500000;
  static constexpr int kCodedVideoSize = 0x80000;
  static constexpr int kCodedAudioSize = 0x10000;

  CTVMSCovMaker();
  // Waits for the worker, ends the file and frees everything.
  ~CTVMSCovMaker() override;
  CTVMSCovMaker(const CTVMSCovMaker&) = delete;
  CTVMSCovMaker& operator=(const CTVMSCovMaker&) = delete;

  // Opens encoders, writer and file, then starts the worker. A failure leaves no worker.
  HRESULT Open(const MSCOV_PARAM* param);
  // Queues a copy of the block, or drops it (logged) when no buffer is free. Always 1.
  int InputData(uint8_t type, const void* data, int length);
  // Lets the worker write every queued block, then stops it and the pool.
  void Stop();

  HRESULT OnHeader(INSSBuffer* header) override;
  HRESULT OnDataUnit(INSSBuffer* unit) override;

  // Tests: called on the worker before each block is encoded.
  void SetSampleHook(std::function<void(uint8_t type)> hook);
  CBufferPool& Pool() { return pool_; }
  const CMSCovEncoder& Encoder() const { return encoder_; }
  // The duration the sample step gives a PCM block of `length` bytes (100-ns units).
  int64_t AudioDuration(int length) const;

 protected:
  uint32_t Run() override;

 private:
  HRESULT OpenSteps(const MSCOV_PARAM& param);
  HRESULT OpenFileSink(const char* path);
  void SampleStep(uint8_t type, int64_t time, const uint8_t* data, int length);
  void StopAll();

  CBufferPool pool_;
  CMSCovEncoder encoder_;
  CWMFileWriter writer_;
  MSCOV_PARAM param_{};
  std::vector<uint8_t> codedVideo_;
  std::atomic<int> codedAudioCapacity_{0};
  std::vector<uint8_t> codedAudio_;
  std::atomic<int> codedVideoCapacity_{0};
  INSSBuffer* header_ = nullptr;
  std::recursive_mutex lock_;  // guards the file sink and the remembered header
  IWMWriterFileSink* fileSink_ = nullptr;
  CWriterSink* sink_ = nullptr;
  qv::os::Event stop_{true, false};
  qv::os::Event done_{true, false};
  bool started_ = false;
  std::atomic<bool> closing_{false};
  std::mutex drainLock_;
  std::condition_variable drained_;
  int queued_ = 0;  // under drainLock_
  std::mutex hookLock_;
  std::function<void(uint8_t)> hook_;
};
