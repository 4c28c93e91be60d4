// The Windows Media Audio encoder object on libavcodec's wmav2 encoder. It offers the
// constant-rate types libavcodec opens for the input's rate and channel count.
#include <cstring>
#include <deque>
#include <vector>

#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/av_util.h"
#include "outside/wmcodec/codec_object.h"
#include "outside/wmcodec/format_blocks.h"

namespace qv::wmcodec {
namespace {

// Written into every offered type and required of any output type that is set.
constexpr uint16_t kWmaTag = 0x161;
// Rates tried for the offered types, in the order offered.
constexpr int kLadder[] = {24000, 32000, 40000, 48000, 64000, 80000, 96000, 128000, 160000, 192000};
// Encoded bytes held for the caller at most; beyond them no input is taken.
constexpr size_t kMaxPending = 1u << 20;

// One combination that libavcodec opened, together with the block size, frame size and extradata
// its opened context reported.
struct OfferedType {
  int rate;
  int channels;
  int bitRate;
  int blockAlign;
  int frameSize;
  std::vector<uint8_t> extra;
};

// Returns null if the encoder is missing, allocation fails or libavcodec refuses the settings.
// Input is planar float.
ContextPtr OpenWma(int rate, int channels, int bitRate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (codec == nullptr) return nullptr;
  ContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return nullptr;
  c->sample_rate = rate;
  av_channel_layout_default(&c->ch_layout, channels);
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = bitRate;
  c->thread_count = 1;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

// Seven rates × two channel counts × ten ladder bit rates gives up to 140 combinations, each
// probed once.
constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// Every constant-rate type libavcodec opens, by rate, channel count and bit rate (found once).
const std::vector<OfferedType>& AllTypes() {
  // An object, not a pointer kept for ever: a library that carries this code frees it when unloaded.
  static const std::vector<OfferedType> all = [] {
    std::vector<OfferedType> built;
    auto* list = &built;
    for (int rate : kRates)
      for (int channels = 1; channels <= 2; ++channels)
        for (int bitRate : kLadder) {
          ContextPtr c = OpenWma(rate, channels, bitRate);
          if (!c) continue;
          // The extradata is copied out, empty when the context has none, before the context is
          // released at the end of the iteration.
          list->push_back({rate, channels, bitRate, c->block_align, c->frame_size,
                           std::vector<uint8_t>(c->extradata, c->extradata + (c->extradata ? c->extradata_size : 0))});
        }
    return built;
  }();
  return all;
}

// Output types come from AllTypes. The codec opens when the second of the two types is set.
// ProcessInput buffers 16-bit samples and encodes whole frames into packets_, which ProcessOutput
// hands out as whole packets with times.
class WmaEncoder final : public CodecObject {
 public:
  HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) override;
  HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                       REFERENCE_TIME timeLength) override;
  HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

 protected:
  // Only the VARIANT type of these names is checked; the values are not used, and unknown names
  // are accepted.
  HRESULT AcceptProperty(const std::u16string& name, const VARIANT& v) override {
    if (name == u"_VBRENABLED") return v.vt == VT_BOOL ? S_OK : DISP_E_TYPEMISMATCH;
    if (name == u"_PASSESUSED" || name == u"_RMAX" || name == u"_BMAX") return v.vt == VT_I4 ? S_OK : DISP_E_TYPEMISMATCH;
    return S_OK;
  }
  HRESULT TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  HRESULT TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  // Output types are offered before the input type is known.
  bool OutputNeedsInput() const override { return false; }
  // Closes the codec and drops buffered samples and packets. nextPts_ is left alone; OpenCodec
  // sets it after calling this.
  void Reset() override {
    context_.reset();
    packets_.clear();
    samples_.clear();
    pendingBytes_ = 0;
    firstTime_ = -1;
  }

 private:
  struct Packet {
    std::vector<uint8_t> bytes;
    // Both pts and duration count samples, not reference time.
    int64_t pts;  // in samples
    int64_t duration;
  };
  void WriteType(const OfferedType& t, DMO_MEDIA_TYPE* mt) const;
  HRESULT EncodeFrames();
  // The offered types: those of the input's rate and channels once the input is known.
  std::vector<const OfferedType*> Offered() const;
  // Opens the codec once both types are set.
  HRESULT OpenCodec();

  WAVEFORMATEX input_{};
  // Points into AllTypes' static vector, so it stays valid for the life of the object.
  const OfferedType* chosen_ = nullptr;
  ContextPtr context_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  std::vector<int16_t> samples_;  // interleaved input not yet coded (less than one frame)
  // Sample position of the next frame sent, counting from 0 when the codec opens.
  int64_t nextPts_ = 0;
  std::deque<Packet> packets_;
  // Total size of the packets in packets_; it is raised when a packet is queued and lowered when
  // one is handed out.
  size_t pendingBytes_ = 0;
  REFERENCE_TIME firstTime_ = -1;  // time of the first input sample, when it came with one
};

// The block size must equal one 16-bit sample frame (4 for stereo). Once an output type is chosen,
// the rate and channel count must match it.
HRESULT WmaEncoder::TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  if (!IsWaveFormatType(mt) || mt.subtype != MEDIASUBTYPE_PCM) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  WAVEFORMATEX w;
  if (!ReadWaveFormat(r, &w) || w.wFormatTag != WAVE_FORMAT_PCM || w.wBitsPerSample != 16 || w.nChannels < 1 ||
      w.nChannels > 2 || w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 48000 || w.nBlockAlign != w.nChannels * 2)
    return DMO_E_TYPE_NOT_ACCEPTED;
  if (chosen_ != nullptr && (chosen_->rate != int(w.nSamplesPerSec) || chosen_->channels != w.nChannels))
    return DMO_E_TYPE_NOT_ACCEPTED;
  if (testOnly) return S_OK;
  input_ = w;
  // Until an output type is chosen, the format is only stored.
  return chosen_ != nullptr ? OpenCodec() : S_OK;
}

// Keeps AllTypes' order (rate, then channels, then ladder bit rate), filtered by the input's rate
// and channels once the input is set.
std::vector<const OfferedType*> WmaEncoder::Offered() const {
  std::vector<const OfferedType*> list;
  for (const OfferedType& t : AllTypes())
    if (!inputSet_ || (t.rate == int(input_.nSamplesPerSec) && t.channels == input_.nChannels)) list.push_back(&t);
  return list;
}

// On failure the previous context and buffers are kept. Reset runs before the move because it
// clears context_.
HRESULT WmaEncoder::OpenCodec() {
  ContextPtr c = OpenWma(chosen_->rate, chosen_->channels, chosen_->bitRate);
  if (!c) return E_FAIL;
  Reset();
  context_ = std::move(c);
  nextPts_ = 0;
  return S_OK;
}

// Extradata follows the 18-byte header and is counted in cbSize.
void WmaEncoder::WriteType(const OfferedType& t, DMO_MEDIA_TYPE* mt) const {
  MoInitMediaType(mt);
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_WMAUDIO2;
  mt->bFixedSizeSamples = 1;
  mt->lSampleSize = uint32_t(t.blockAlign);
  WAVEFORMATEX w{};
  w.wFormatTag = kWmaTag;
  w.nChannels = uint16_t(t.channels);
  w.nSamplesPerSec = uint32_t(t.rate);
  // For example, a bit rate of 64000 gives 8000 bytes per second.
  w.nAvgBytesPerSec = uint32_t(t.bitRate / 8);
  w.nBlockAlign = uint16_t(t.blockAlign);
  w.wBitsPerSample = 16;  // the input's: 16-bit PCM is what this encoder takes
  w.cbSize = uint16_t(t.extra.size());
  qv::ByteWriter out;
  WriteWaveFormat(out, w);
  out.Bytes(t.extra.data(), t.extra.size());
  // The result is not returned; GetOutputType checks pbFormat instead.
  MoSetFormat(mt, FORMAT_WaveFormatEx, out.Data(), uint32_t(out.Size()));
}

HRESULT WmaEncoder::GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  const std::vector<const OfferedType*> offered = Offered();
  // Once the input is set, the count depends on how many combinations opened for that rate and
  // channel count.
  if (index >= offered.size()) return DMO_E_NO_MORE_ITEMS;
  if (mt == nullptr) return S_OK;
  WriteType(*offered[index], mt);
  return mt->pbFormat ? S_OK : E_OUTOFMEMORY;
}

// An output type matches an offered one by tag, channels, rate, bytes per second and block align;
// extradata is not compared. The ladder's bit rates all differ after division by 8, so at most one
// offered type matches.
HRESULT WmaEncoder::TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  if (!IsWaveFormatType(mt) || mt.subtype != MEDIASUBTYPE_WMAUDIO2) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  WAVEFORMATEX w;
  if (!ReadWaveFormat(r, &w)) return DMO_E_TYPE_NOT_ACCEPTED;
  for (const OfferedType* t : Offered()) {
    if (w.wFormatTag != kWmaTag || w.nChannels != t->channels || w.nSamplesPerSec != uint32_t(t->rate) ||
        w.nAvgBytesPerSec != uint32_t(t->bitRate / 8) || w.nBlockAlign != t->blockAlign)
      continue;
    if (testOnly) return S_OK;
    chosen_ = t;
    return inputSet_ ? OpenCodec() : S_OK;
  }
  return DMO_E_TYPE_NOT_ACCEPTED;
}

HRESULT WmaEncoder::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!inputSet_) return DMO_E_TYPE_NOT_SET;
  if (size == nullptr || lookahead == nullptr || alignment == nullptr) return E_POINTER;
  *size = 0;
  *lookahead = 0;
  *alignment = input_.nBlockAlign;
  return S_OK;
}

HRESULT WmaEncoder::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  // Sizes are known only once the codec is open.
  if (!context_) return DMO_E_TYPE_NOT_SET;
  if (size == nullptr || alignment == nullptr) return E_POINTER;
  *size = DWORD(context_->block_align);
  *alignment = 1;
  return S_OK;
}

HRESULT WmaEncoder::GetInputStatus(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags == nullptr) return E_POINTER;
  *flags = context_ && pendingBytes_ < kMaxPending ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
  return S_OK;
}

// Encodes each complete frame_size chunk of buffered samples. For example, frame_size 2048 in
// stereo takes 4096 values per frame, and the remainder stays in samples_ for the next input.
HRESULT WmaEncoder::EncodeFrames() {
  const int channels = input_.nChannels;
  const int n = context_->frame_size;
  while (samples_.size() >= size_t(n) * channels) {
    frame_->nb_samples = n;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    frame_->sample_rate = context_->sample_rate;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
    for (int ch = 0; ch < channels; ++ch) {
      float* plane = reinterpret_cast<float*>(frame_->data[ch]);
      // Deinterleaves into planes and scales 16-bit values into [-1, 1).
      for (int i = 0; i < n; ++i) plane[i] = float(samples_[size_t(i) * channels + ch]) / 32768.0f;
    }
    frame_->pts = nextPts_;
    nextPts_ += n;
    samples_.erase(samples_.begin(), samples_.begin() + ptrdiff_t(n) * channels);
    const int sent = avcodec_send_frame(context_.get(), frame_.get());
    av_frame_unref(frame_.get());
    if (sent < 0) return E_FAIL;
    while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
      packets_.push_back({std::vector<uint8_t>(packet_->data, packet_->data + packet_->size), packet_->pts,
                          packet_->duration > 0 ? packet_->duration : n});
      pendingBytes_ += size_t(packet_->size);
      av_packet_unref(packet_.get());
    }
  }
  return S_OK;
}

HRESULT WmaEncoder::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                 REFERENCE_TIME) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (buffer == nullptr) return E_POINTER;
  if (!context_) return DMO_E_TYPE_NOT_SET;
  if (pendingBytes_ >= kMaxPending) return DMO_E_NOTACCEPTING;
  BYTE* data = nullptr;
  DWORD length = 0;
  const HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (data == nullptr) return E_POINTER;
  // Only the first input after the codec opens sets the start time: its timestamp if it carries
  // one, otherwise 0.
  if (firstTime_ < 0 && nextPts_ == 0 && samples_.empty()) firstTime_ = (flags & DMO_INPUT_DATA_BUFFERF_TIME) ? time : 0;
  // Whole sample frames only; a trailing partial sample is dropped.
  const size_t count = length / 2;
  const size_t old = samples_.size();
  samples_.resize(old + count);
  for (size_t i = 0; i < count; ++i) samples_[old + i] = int16_t(LoadU16(data + 2 * i));
  // Keeps samples_ a whole number of sample frames: in stereo, 7 new values leave 6.
  samples_.resize(old + count - count % input_.nChannels);
  return EncodeFrames();
}

HRESULT WmaEncoder::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (status != nullptr) *status = 0;
  OutputSpace space;
  HRESULT hr = GetOutputSpace(buffers, count, &space);
  if (FAILED(hr)) return hr;
  buffers[0].dwStatus = 0;
  if (packets_.empty()) return S_FALSE;
  // Whole packets only, as many as fit; the rest waits for the next call.
  DWORD written = 0;
  const int64_t firstPts = packets_.front().pts;
  int64_t duration = 0;
  // written never exceeds space.room, so the subtraction cannot wrap.
  while (!packets_.empty() && packets_.front().bytes.size() <= space.room - written) {
    const Packet& p = packets_.front();
    std::memcpy(space.at + written, p.bytes.data(), p.bytes.size());
    written += DWORD(p.bytes.size());
    duration += p.duration;
    pendingBytes_ -= p.bytes.size();
    packets_.pop_front();
  }
  // The packets stay queued; a bigger buffer is needed to take the first one.
  if (written == 0) return E_INVALIDARG;  // not even one packet fits
  hr = CommitOutput(buffers, space, written);
  const int rate = int(input_.nSamplesPerSec);
  buffers[0].dwStatus = DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT | DMO_OUTPUT_DATA_BUFFERF_TIME |
                        DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH |
                        (packets_.empty() ? 0 : DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
  // Packet times count from the first input sample's time (libavcodec's start at minus its
  // padding).
  buffers[0].rtTimestamp = std::max<REFERENCE_TIME>(0, firstTime_) +
                           av_rescale(std::max<int64_t>(0, firstPts + context_->initial_padding), 10000000, rate);
  // The summed sample durations of the packets written, converted to reference-time units.
  buffers[0].rtTimelength = av_rescale(duration, 10000000, rate);
  return hr;
}

}  // namespace

HRESULT CreateWmaEncoder(IUnknown* outer, REFIID iid, void** out) {
  // Aggregation is refused; otherwise the result is whatever QueryInterface returns for iid.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  WmaEncoder* object = new (std::nothrow) WmaEncoder;
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace qv::wmcodec
