#include "audio/receive/media_audio_feeder.h"

#include <cstring>
#include <numeric>

#include "audio/dsp/dsp_exports.h"
#include "foundation/log.h"

namespace {

BufferPoolOptions InputOptions() {
  BufferPoolOptions o;
  o.ownershipList = false;
  return o;
}

// Blocks longer than this are converted in pieces, so a piece plus the leftover always fits
// the work area.
constexpr uint32_t kPieceBytes = 256u * 1024;

}  // namespace

CMediaAudioFeeder::CMediaAudioFeeder()
    : CNamedThread(nullptr, 0),
      CBufferPool(kInputCount, kInputSize, InputOptions()),
      resampled_(new uint8_t[kAreaBytes]),
      leftover_(new uint8_t[kAreaBytes]),
      work_(new uint8_t[kWorkBytes]) {}

CMediaAudioFeeder::~CMediaAudioFeeder() {
  if (HasThread()) Stop();
  DestroyResampler(&resampler_);
}

BOOL CMediaAudioFeeder::Start() {
  ResetStop();
  return CNamedThread::Start();
}

void CMediaAudioFeeder::Stop() {
  SetStop();
  CNamedThread::Stop();
  // The stopped pool moves nothing, so the queue is emptied with the stop briefly cleared and
  // PushData held off meanwhile.
  std::lock_guard<std::mutex> l(pushLock_);
  ResetStop();
  DropBusyBuffers(0, 0);
  SetStop();
}

void CMediaAudioFeeder::SetFormat(const WAVEFORMATEX* format) {
  CAutoLock lock(&processLock_);
  DestroyResampler(&resampler_);
  mediaFrameSize_ = outputFrameSize_ = 0;
  chunkIn_ = chunkOut_ = 0;
  leftoverLen_ = 0;
  std::memset(&media_, 0, sizeof media_);
  if (!format) return;
  std::memcpy(&media_, format, sizeof media_);
  const uint32_t rate = media_.nSamplesPerSec;
  const uint32_t channels = media_.nChannels;
  // 20 ms of the media is rate / 50 samples; when that is not whole, steps of k frames are.
  const uint32_t k = rate ? 50 / std::gcd(rate, 50u) : 0;
  const uint64_t in = rate ? uint64_t(rate) * k / 50 * 2 : 0;
  const uint64_t out = uint64_t(kFrameBytes) * k;
  if (channels == 0 || rate == 0 || in > kAreaBytes || out > kAreaBytes) {
    LogPrintLevel(2, "<CMediaAudioFeeder::SetFormat>,format refused: %u Hz, %u channels\n", rate, channels);
    std::memset(&media_, 0, sizeof media_);
    return;
  }
  if (rate != uint32_t(kTargetRate)) {
    resampler_ = CreateResampler(int(rate), kTargetRate);
    if (!resampler_) {
      LogPrintLevel(2, "<CMediaAudioFeeder::SetFormat>,no resampler for %u Hz\n", rate);
      return;
    }
  }
  mediaFrameSize_ = int(rate * 2u / 50u);
  outputFrameSize_ = kFrameBytes;
  chunkIn_ = uint32_t(in);
  chunkOut_ = uint32_t(out);
}

BOOL CMediaAudioFeeder::PushData(const short* pcm, int bytes) {
  if (!pcm || bytes <= 0) return 0;
  std::lock_guard<std::mutex> l(pushLock_);
  CPoolBuffer* b = GetFreeBuffer(0);
  if (!b) {
    int quarter = int(GetBufferBusyCount() / 4);
    if (quarter < 1) quarter = 1;  // a count of 0 would drop the whole queue
    DropBusyBuffers(quarter, 0);
    b = GetFreeBuffer(0);
    if (!b) return 0;
  }
  if (!b->SetData(pcm, uint32_t(bytes))) {
    PutFreeBuffer(b);
    return 0;
  }
  PutBusyBuffer(b);
  return 1;
}

uint32_t CMediaAudioFeeder::Run() {
  for (;;) {
    CPoolBuffer* b = GetBusyBuffer(kInfinite);
    if (!b) return 0;
    ProcessBlock(b->GetData(), b->GetDataLen());
    PutFreeBuffer(b);
  }
}

void CMediaAudioFeeder::ProcessBlock(const uint8_t* data, uint32_t bytes) {
  CAutoLock lock(&processLock_);
  const uint32_t channels = media_.nChannels;
  if (!data || chunkIn_ == 0 || channels == 0) return;
  const uint32_t sampleFrame = channels * 2;
  bytes -= bytes % sampleFrame;  // whole sample frames only
  const uint32_t piece = kPieceBytes / sampleFrame * sampleFrame;
  for (uint32_t done = 0; done < bytes; done += piece) {
    const uint32_t len = bytes - done < piece ? bytes - done : piece;
    const uint8_t* block = data + done;
    uint8_t* stream = work_.get();
    std::memcpy(stream, leftover_.get(), leftoverLen_);
    if (channels == 1) {
      std::memcpy(stream + leftoverLen_, block, len);
      Cut(stream, leftoverLen_ + len);
      continue;
    }
    // Down to mono: two channels average as (left + right) >> 1 (rounding toward minus
    // infinity); more channels are averaged over all of them.
    const uint32_t frames = len / sampleFrame;
    short* mono = reinterpret_cast<short*>(stream + leftoverLen_);
    for (uint32_t i = 0; i < frames; ++i) {
      int sum = 0;
      for (uint32_t c = 0; c < channels; ++c) {
        short s;
        std::memcpy(&s, block + (size_t(i) * channels + c) * 2, 2);
        sum += s;
      }
      mono[i] = short(channels == 2 ? sum >> 1 : sum / int(channels));
    }
    Cut(stream, leftoverLen_ + frames * 2);
  }
}

void CMediaAudioFeeder::Cut(const uint8_t* stream, uint32_t len) {
  uint32_t pos = 0;
  if (resampler_) {
    while (len - pos >= chunkIn_) {
      const int want = int(chunkOut_ / 2);
      const int got = resampler_->Process(reinterpret_cast<const short*>(stream + pos), int(chunkIn_ / 2),
                                          reinterpret_cast<short*>(resampled_.get()), want);
      if (got != want) {
        LogPrintLevel(1, "<CAudioProcesser::Process> m_downsampler->do_resample FALSE!,nResampleSize:%d,"
                      "m_nAudio20msSize/2:%d", got, want);
        // What is left of this block is dropped rather than kept past the leftover area.
        leftoverLen_ = 0;
        return;
      }
      for (uint32_t f = 0; f < chunkOut_; f += kFrameBytes) Emit(resampled_.get() + f);
      pos += chunkIn_;
    }
  } else {
    // A remainder of exactly one frame waits for the next block.
    while (len - pos > uint32_t(kFrameBytes)) {
      Emit(stream + pos);
      pos += kFrameBytes;
    }
  }
  leftoverLen_ = len - pos;
  std::memmove(leftover_.get(), stream + pos, leftoverLen_);
}

void CMediaAudioFeeder::Emit(const uint8_t* frame) {
  CPoolBuffer* b = output_.GetFreeBuffer(0);
  if (!b) return;  // output queue full: the frame is dropped
  if (!b->GetBuffer(kFrameBytes)) {
    output_.PutFreeBuffer(b);
    return;
  }
  std::memcpy(b->GetData(), frame, kFrameBytes);
  b->SetDataLen(kFrameBytes);
  output_.PutBusyBuffer(b);
}

bool CMediaAudioFeeder::TakeFrame(uint8_t* dst, int bytes) {
  if (!dst || bytes < 0) return false;
  CPoolBuffer* b = output_.GetBusyBuffer(0);
  if (!b) return false;
  const uint32_t len = b->GetDataLen() < uint32_t(bytes) ? b->GetDataLen() : uint32_t(bytes);
  std::memcpy(dst, b->GetData(), len);
  std::memset(dst + len, 0, size_t(bytes) - len);
  output_.PutFreeBuffer(b);
  return true;
}
