/*
 * Wraps libavformat's ASF muxer behind a Windows Media writer interface. The profile's numbered
 * streams become AVStreams, and the muxer writes through custom I/O callbacks into memory rather
 * than to a file. Bytes written during the header phase build header_. Later bytes collect in
 * pending_ and go to every registered sink as data units of at most kMaxDataUnit bytes. A seek
 * back into the header during data writing switches to rewriting header_, which EndWriting sends
 * again. The calls run in order: SetProfile, then BeginWriting, then WriteStreamSample or Flush,
 * then EndWriting, which ends in Release. Most public calls hold lock_.
 */
#include "mediaconvert/asf_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "outside/wmcodec/format_blocks.h"

namespace qv::mscov {
namespace {

// This is the AVIO buffer size; Release frees the buffer through io_->buffer.
constexpr int kIoBufferSize = 0x10000;

// Keeps ASCII code units and turns every other unit into '?'. For example, u"en-US" stays "en-US".
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// The allocation adds AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data. A length of zero
// leaves extradata unset.
HRESULT SetExtradata(AVCodecParameters* par, const uint8_t* bytes, size_t n) {
  if (n == 0) return S_OK;
  par->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return E_OUTOFMEMORY;
  std::memcpy(par->extradata, bytes, n);
  par->extradata_size = int(n);
  return S_OK;
}

}  // namespace

// The references that AddSink takes are dropped only here or in RemoveSink.
CAsfWriter::~CAsfWriter() {
  Release();
  for (IWMWriterSink* s : sinks_) s->Release();
}

HRESULT CAsfWriter::SetProfile(const WMProfile& profile) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The profile is fixed once writing has begun.
  if (context_ != nullptr) return E_UNEXPECTED;
  // Stream numbers must run 1, 2, 3 in order, because WriteStreamSample uses stream - 1 as both
  // the lastMs_ index and the AVStream index.
  for (size_t i = 0; i < profile.streams.size(); ++i)
    if (profile.streams[i].streamNumber != i + 1) return E_INVALIDARG;
  profile_.version = profile.version;
  profile_.name = profile.name;
  profile_.streams.clear();
  for (const WMStreamConfig& s : profile.streams) profile_.streams.emplace_back(s);
  return S_OK;
}

HRESULT CAsfWriter::AddSink(IWMWriterSink* sink) {
  if (sink == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Adding the same sink twice holds two references, and every header and data unit is then
  // delivered to it twice.
  sink->AddRef();
  sinks_.push_back(sink);
  return S_OK;
}

HRESULT CAsfWriter::RemoveSink(IWMWriterSink* sink) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return E_INVALIDARG;
  // Only the first matching entry is removed.
  sinks_.erase(it);
  sink->Release();
  return S_OK;
}

HRESULT CAsfWriter::GetInputCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  *count = DWORD(profile_.streams.size());
  return S_OK;
}

HRESULT CAsfWriter::SetInputProps(DWORD input, const void* props) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (input >= profile_.streams.size()) return E_INVALIDARG;
  // Only a null props is accepted; any real input format gets E_NOTIMPL.
  return props == nullptr ? S_OK : E_NOTIMPL;
}

HRESULT CAsfWriter::SetSyncTolerance(DWORD ms) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The tolerance takes effect at the next BeginWriting, which turns it into microseconds for
  // max_interleave_delta.
  syncToleranceMs_ = ms;
  return S_OK;
}

HRESULT CAsfWriter::SetLiveSource(bool) { return S_OK; }

// Runs with context_ allocated. If a stream is rejected, the AVStreams already added stay in
// place, and BeginWriting's Release frees them along with the context.
HRESULT CAsfWriter::AddStreams() {
  for (const WMStreamConfig& s : profile_.streams) {
    AVStream* st = avformat_new_stream(context_, nullptr);
    if (st == nullptr) return E_OUTOFMEMORY;
    AVCodecParameters* par = st->codecpar;
    const DMO_MEDIA_TYPE& mt = s.mediaType;
    qv::ByteReader r(mt.pbFormat, mt.cbFormat);
    if (s.streamType == MEDIATYPE_Video) {
      VIDEOINFOHEADER v;
      // Only the WMV1, WMV2 and WMV3 FourCCs map to codecs; any other value rejects the profile.
      if (!(mt.formattype == FORMAT_VideoInfo) || !ReadVideoInfo(r, &v)) return E_INVALIDARG;
      const uint32_t fourcc = v.bmiHeader.biCompression;
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      if (fourcc == MakeFourCC("WMV1")) {
        par->codec_id = AV_CODEC_ID_WMV1;
      } else if (fourcc == MakeFourCC("WMV2")) {
        par->codec_id = AV_CODEC_ID_WMV2;
      } else if (fourcc == MakeFourCC("WMV3")) {
        par->codec_id = AV_CODEC_ID_WMV3;
      } else {
        return E_INVALIDARG;
      }
      par->codec_tag = fourcc;
      par->width = v.bmiHeader.biWidth;
      // A negative biHeight still gives a positive height. For example, -480 becomes 480.
      par->height = v.bmiHeader.biHeight < 0 ? -v.bmiHeader.biHeight : v.bmiHeader.biHeight;
      par->bit_rate = s.bitrate;
      // The codec private data stays out of the muxer's format: the writer sink adds it.
    } else if (s.streamType == MEDIATYPE_Audio) {
      WAVEFORMATEX w;
      if (!(mt.formattype == FORMAT_WaveFormatEx) || !ReadWaveFormat(r, &w) || w.nChannels == 0) return E_INVALIDARG;
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      // Format tag 0x161 maps to AV_CODEC_ID_WMAV2 and 0x160 maps to AV_CODEC_ID_WMAV1.
      if (w.wFormatTag == 0x161) {
        par->codec_id = AV_CODEC_ID_WMAV2;
      } else if (w.wFormatTag == 0x160) {
        par->codec_id = AV_CODEC_ID_WMAV1;
      } else {
        return E_INVALIDARG;
      }
      par->codec_tag = w.wFormatTag;
      par->sample_rate = int(w.nSamplesPerSec);
      // The default layout for the channel count is used, because a WAVEFORMATEX carries no
      // channel mask.
      av_channel_layout_default(&par->ch_layout, w.nChannels);
      par->block_align = w.nBlockAlign;
      par->bits_per_coded_sample = w.wBitsPerSample;
      // For example, an nAvgBytesPerSec of 16000 gives 128000 bits per second.
      par->bit_rate = int64_t(w.nAvgBytesPerSec) * 8;
      // Clamping cbSize to the bytes the reader has left keeps an oversized cbSize from copying
      // past the format block.
      const size_t extra = std::min<size_t>(w.cbSize, r.Remaining());
      if (FAILED(SetExtradata(par, r.Current(), extra))) return E_OUTOFMEMORY;
    } else {
      return E_INVALIDARG;
    }
    // The file's language list holds language-only tags ("zh" of "zh-CN").
    const std::string tag = Narrow(s.language);
    // When the tag has no '-', find returns npos and substr keeps the whole tag. An empty tag adds
    // no metadata.
    const std::string language = tag.substr(0, tag.find('-'));
    if (!language.empty()) av_dict_set(&st->metadata, "language", language.c_str(), 0);
  }
  return S_OK;
}

HRESULT CAsfWriter::BeginWriting() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (context_ != nullptr) return E_UNEXPECTED;
  if (profile_.streams.empty()) return E_INVALIDARG;
  // Both a negative result and a null context count as failure. Resetting context_ makes later
  // calls see no muxer.
  if (avformat_alloc_output_context2(&context_, nullptr, "asf", nullptr) < 0 || context_ == nullptr) {
    context_ = nullptr;
    return E_FAIL;
  }
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  // The context has write_flag 1 and no read callback. Every write and seek reaches this object
  // through opaque.
  io_ = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WriteCallback, &SeekCallback) : nullptr;
  if (io_ == nullptr) {
    av_free(buffer);
    Release();
    return E_OUTOFMEMORY;
  }
  context_->pb = io_;
  // With this flag, avformat_free_context leaves pb alone, so Release frees it separately.
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  context_->max_interleave_delta = int64_t(syncToleranceMs_) * 1000;
  HRESULT hr = AddStreams();
  if (FAILED(hr)) {
    Release();
    return hr;
  }
  // Write routes bytes by phase_, so this state is reset before the header is written. In kHeader,
  // bytes build header_ at pos_.
  phase_ = Phase::kHeader;
  pos_ = end_ = 0;
  header_.clear();
  pending_.clear();
  failed_ = false;
  haveBase_ = false;
  // A value of -1 lets each stream's first sample take time 0.
  lastMs_.assign(profile_.streams.size(), -1);
  if (avformat_write_header(context_, nullptr) < 0) {
    Release();
    return E_FAIL;
  }
  // Flushing pushes the buffered header bytes through Write while phase_ is still kHeader, so all
  // of them land in header_ and none in pending_.
  avio_flush(io_);
  if (failed_ || io_->error < 0) {
    Release();
    return E_FAIL;
  }
  phase_ = Phase::kData;
  // Sinks receive the header before any data unit.
  hr = SendHeader(header_);
  if (FAILED(hr)) {
    Release();
    return hr;
  }
  return S_OK;
}

HRESULT CAsfWriter::SendHeader(const std::vector<uint8_t>& bytes) {
  // One buffer is shared by all sinks. This function's reference is released after the loop, so a
  // sink that keeps the buffer must take its own reference.
  HeapBuffer* buffer = HeapBuffer::Create(DWORD(bytes.size()));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  uint8_t* p = nullptr;
  buffer->GetBuffer(&p);
  std::memcpy(p, bytes.data(), bytes.size());
  buffer->SetLength(DWORD(bytes.size()));
  HRESULT result = S_OK;
  for (IWMWriterSink* s : sinks_) {
    const HRESULT hr = s->OnHeader(buffer);
    // One sink's failure does not stop the others; the first failure is the one returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  buffer->Release();
  return result;
}

HRESULT CAsfWriter::EmitPending() {
  HRESULT result = S_OK;
  size_t at = 0;
  while (at < pending_.size()) {
    // Units are at most kMaxDataUnit bytes. For example, pending_ holding 2.5 units' worth goes
    // out as two full units and one half unit.
    const DWORD n = DWORD(std::min<size_t>(kMaxDataUnit, pending_.size() - at));
    for (IWMWriterSink* s : sinks_) {
      INSSBuffer* unit = nullptr;
      HRESULT hr = s->AllocateDataUnit(n, &unit);
      uint8_t* p = nullptr;
      DWORD capacity = 0;
      // If a unit cannot be obtained, has no buffer, or is smaller than n, that sink gets
      // E_OUTOFMEMORY. The other sinks still receive the data.
      if (SUCCEEDED(hr) && unit != nullptr && unit->GetBuffer(&p) == S_OK && unit->GetMaxLength(&capacity) == S_OK &&
          capacity >= n) {
        std::memcpy(p, pending_.data() + at, n);
        unit->SetLength(n);
        hr = s->OnDataUnit(unit);
      } else if (SUCCEEDED(hr)) {
        hr = E_OUTOFMEMORY;
      }
      if (unit != nullptr) unit->Release();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    at += n;
  }
  // pending_ is cleared even on failure, so bytes are never sent twice.
  pending_.clear();
  return result;
}

int CAsfWriter::WriteCallback(void* opaque, uint8_t* buf, int size) {
  return static_cast<CAsfWriter*>(opaque)->Write(buf, size);
}

int64_t CAsfWriter::SeekCallback(void* opaque, int64_t offset, int whence) {
  return static_cast<CAsfWriter*>(opaque)->Seek(offset, whence);
}

// pos_ is the logical file offset and end_ is the file length so far.
int CAsfWriter::Write(const uint8_t* buf, int size) {
  if (size <= 0) return 0;
  const size_t n = size_t(size);
  switch (phase_) {
    case Phase::kHeader:
      // header_ grows to cover each write, and writes after a seek within the header overwrite
      // bytes in place.
      if (size_t(pos_) + n > header_.size()) header_.resize(size_t(pos_) + n);
      std::memcpy(header_.data() + pos_, buf, n);
      break;
    case Phase::kData:
      // In this phase, data can only be appended at end_.
      if (pos_ != end_) {
        failed_ = true;
        return AVERROR(EIO);
      }
      pending_.insert(pending_.end(), buf, buf + n);
      // Emitting as soon as a full unit is buffered keeps pending_ small.
      if (pending_.size() >= kMaxDataUnit) EmitPending();
      break;
    case Phase::kRewrite:
      if (size_t(pos_) + n > header_.size()) {
        failed_ = true;  // a rewritten header must keep its length
        return AVERROR(EIO);
      }
      std::memcpy(header_.data() + pos_, buf, n);
      // Marks that EndWriting must send header_ again.
      headerRewritten_ = true;
      break;
    case Phase::kIdle:
      return AVERROR(EIO);
  }
  // For example, a 100-byte write at pos_ 0 leaves pos_ and end_ at 100. After a seek to 16, a
  // 4-byte rewrite sets pos_ to 20, and end_ stays 100.
  pos_ += int64_t(n);
  end_ = std::max(end_, pos_);
  return size;
}

int64_t CAsfWriter::Seek(int64_t offset, int whence) {
  // AVSEEK_SIZE asks for the total size, which is end_.
  if (whence & AVSEEK_SIZE) return end_;
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = pos_ + offset; break;
    case SEEK_END: target = end_ + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0 || target > end_) return AVERROR(EINVAL);
  // A seek into the header during data writing first sends out the buffered data, then switches to
  // rewriting header_ in place. A target past the header points at data already handed to the
  // sinks.
  if (phase_ == Phase::kData && target != end_) {
    if (target >= int64_t(header_.size())) return AVERROR(ESPIPE);  // data already handed out
    EmitPending();
    phase_ = Phase::kRewrite;
  }
  pos_ = target;
  return target;
}

// Touches no writer state, so no lock is taken.
HRESULT CAsfWriter::AllocateSample(DWORD size, INSSBuffer** sample) {
  if (sample == nullptr) return E_POINTER;
  *sample = HeapBuffer::Create(size);
  return *sample != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAsfWriter::WriteStreamSample(uint16_t stream, uint64_t time, DWORD, uint64_t duration, DWORD flags,
                                      INSSBuffer* sample) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (context_ == nullptr || phase_ != Phase::kData) return E_UNEXPECTED;
  if (stream == 0 || stream > profile_.streams.size() || sample == nullptr) return E_INVALIDARG;
  uint8_t* data = nullptr;
  DWORD length = 0;
  if (sample->GetBufferAndLength(&data, &length) != S_OK || length == 0) return E_INVALIDARG;
  // The first sample's time becomes time zero for every stream.
  if (!haveBase_) {
    base_ = time;
    haveBase_ = true;
  }
  // Samples from before the first one (an encoder's delay) start the file too.
  int64_t ms = time > base_ ? int64_t((time - base_) / 10000) : 0;
  int64_t& last = lastMs_[stream - 1];
  // Keeps each stream's times strictly increasing. For example, two samples both at 2000 ms become
  // 2000 and 2001.
  if (ms <= last) ms = last + 1;
  last = ms;
  AVPacket* pkt = av_packet_alloc();
  if (pkt == nullptr || av_new_packet(pkt, int(length)) < 0) {
    av_packet_free(&pkt);
    return E_OUTOFMEMORY;
  }
  std::memcpy(pkt->data, data, length);
  AVStream* st = context_->streams[stream - 1];
  pkt->stream_index = stream - 1;
  pkt->pts = pkt->dts = av_rescale_q(ms, AVRational{1, 1000}, st->time_base);
  // Durations under 1 ms are raised to 1 ms.
  pkt->duration = av_rescale_q(std::max<int64_t>(1, int64_t(duration / 10000)), AVRational{1, 1000}, st->time_base);
  if (flags & WM_SF_CLEANPOINT) pkt->flags |= AV_PKT_FLAG_KEY;
  const int ret = av_interleaved_write_frame(context_, pkt);
  av_packet_free(&pkt);
  // The flush sends the muxer's output through Write, and EmitPending then forwards it. A mux or
  // write failure takes priority over a sink error.
  avio_flush(io_);
  const HRESULT emitted = EmitPending();
  if (ret < 0 || failed_) return E_FAIL;
  return emitted;
}

HRESULT CAsfWriter::Flush() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (context_ == nullptr || phase_ != Phase::kData) return E_UNEXPECTED;
  // A null packet flushes the muxer's interleaving queue.
  const int ret = av_interleaved_write_frame(context_, nullptr);
  avio_flush(io_);
  const HRESULT emitted = EmitPending();
  return ret < 0 || failed_ ? E_FAIL : emitted;
}

HRESULT CAsfWriter::EndWriting() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (context_ == nullptr) return E_UNEXPECTED;
  HRESULT result = S_OK;
  if (phase_ == Phase::kData) {
    // Cleared here so that only a rewrite during the trailer triggers a second header.
    headerRewritten_ = false;
    if (av_write_trailer(context_) < 0) result = E_FAIL;
    avio_flush(io_);
    // A seek made while writing the trailer may already have sent pending_ and moved phase_ to
    // kRewrite. In that case there is nothing left to emit here.
    if (phase_ == Phase::kData) {
      const HRESULT hr = EmitPending();
      if (SUCCEEDED(result)) result = hr;
    }
    if (failed_ && SUCCEEDED(result)) result = E_FAIL;
    if (headerRewritten_) {
      const HRESULT hr = SendHeader(header_);
      if (SUCCEEDED(result)) result = hr;
    }
  }
  // Every sink gets OnEndWriting even when the data phase was never reached. Release then returns
  // the writer to kIdle, so BeginWriting can run again.
  for (IWMWriterSink* s : sinks_) s->OnEndWriting();
  Release();
  return result;
}

void CAsfWriter::Release() {
  if (context_ != nullptr) {
    // pb is detached first because it is the custom I/O context, which is freed just below.
    context_->pb = nullptr;
    avformat_free_context(context_);
    context_ = nullptr;
  }
  if (io_ != nullptr) {
    // The current AVIO buffer is freed through io_->buffer. avio_context_free then frees the
    // context and nulls io_.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  phase_ = Phase::kIdle;
}

}  // namespace qv::mscov
