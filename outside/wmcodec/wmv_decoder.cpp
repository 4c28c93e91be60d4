// The Windows Media Video decoder object on libavcodec's wmv1, wmv2 and wmv3 decoders. The format
// block comes from a peer: every length in it is checked before it is used.
#include <cstring>
#include <vector>

#include "outside/wmcodec/codec_classes.h"
#include "outside/wmcodec/codec_object.h"
#include "outside/wmcodec/format_blocks.h"
#include "outside/wmcodec/picture_io.h"

namespace qv::wmcodec {
namespace {

// Largest packet ProcessInput takes, 8 << 20 = 8388608 bytes; empty or longer buffers get
// E_INVALIDARG before anything is copied.
constexpr size_t kMaxPacket = 8u << 20;

// Decodes one compressed packet per ProcessInput and hands its picture out in the next
// ProcessOutput, with havePending_ making the two calls alternate. TakeInputType must succeed
// first, since it builds context_, and an output type must be set before input is taken.
class WmvDecoder final : public CodecObject {
 public:
  HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) override;
  HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
  HRESULT Flush() override;
  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override;
  HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                       REFERENCE_TIME timeLength) override;
  HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

 protected:
  HRESULT AcceptProperty(const std::u16string&, const VARIANT&) override { return S_OK; }
  HRESULT TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  HRESULT TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) override;
  // Only the input gate reopens; context_ and the output picture stay as they are.
  void Reset() override { havePending_ = false; }

 private:
  VIDEOINFOHEADER input_{};
  int width_ = 0, height_ = 0;
  ContextPtr context_;
  PictureOut picture_;
  FramePtr frame_{av_frame_alloc()};
  PacketPtr packet_{av_packet_alloc()};
  bool havePending_ = false;  // a packet sent whose frame was not asked for yet
};

// Only these three exact codes map to a decoder; any other gives AV_CODEC_ID_NONE, which
// TakeInputType rejects.
AVCodecID CodecOf(uint32_t compression) {
  if (compression == MakeFourCC("WMV1")) return AV_CODEC_ID_WMV1;
  if (compression == MakeFourCC("WMV2")) return AV_CODEC_ID_WMV2;
  if (compression == MakeFourCC("WMV3")) return AV_CODEC_ID_WMV3;
  return AV_CODEC_ID_NONE;
}

// Builds and opens a full decoder even when testOnly is set, so a test also fails on anything
// avcodec_open2 refuses, such as unusable codec bytes. Only a real set replaces context_ and the
// stored size and frame time.
HRESULT WmvDecoder::TakeInputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  if (!IsVideoInfoType(mt)) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  VIDEOINFOHEADER v;
  if (!ReadVideoInfo(r, &v)) return DMO_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& h = v.bmiHeader;
  // The header may grow by the codec bytes, never past the block.
  if (h.biSize < 40 || h.biSize > mt.cbFormat - 48) return DMO_E_TYPE_NOT_ACCEPTED;
  if (!PictureSizeOk(h.biWidth, h.biHeight)) return DMO_E_TYPE_NOT_ACCEPTED;
  const AVCodecID id = CodecOf(h.biCompression);
  if (id == AV_CODEC_ID_NONE) return DMO_E_TYPE_NOT_ACCEPTED;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
  ContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return E_OUTOFMEMORY;
  // The context gets EvenUp of the size, while width_ and height_ keep the header's own values,
  // which GetOutputType announces and TakeOutputType compares against.
  c->width = EvenUp(h.biWidth);
  c->height = EvenUp(h.biHeight);
  c->coded_width = c->width;
  c->coded_height = c->height;
  c->thread_count = 1;
  c->codec_tag = h.biCompression;
  // Every byte of the block after the fixed video-info part goes to the decoder as extradata; the
  // zeroed padding allocated after it lets the decoder read past the end.
  const size_t extra = mt.cbFormat - kVideoInfoSize;
  if (extra > 0) {
    c->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata == nullptr) return E_OUTOFMEMORY;
    std::memcpy(c->extradata, mt.pbFormat + kVideoInfoSize, extra);
    c->extradata_size = int(extra);
  }
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return DMO_E_TYPE_NOT_ACCEPTED;
  if (testOnly) return S_OK;
  input_ = v;
  width_ = h.biWidth;
  height_ = h.biHeight;
  context_ = std::move(c);
  // A new decoder starts with no packet in flight, so input is accepted again.
  havePending_ = false;
  return S_OK;
}

// Lists the formats from OutputFormats in their order, each with the stored size and the input's
// frame time; a null mt only probes whether index exists.
HRESULT WmvDecoder::GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!inputSet_) return DMO_E_TYPE_NOT_SET;
  size_t count = 0;
  const PictureFormat* formats = OutputFormats(&count);
  if (index >= count) return DMO_E_NO_MORE_ITEMS;
  if (mt == nullptr) return S_OK;
  const PictureFormat& f = formats[index];
  MoInitMediaType(mt);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = f.subtype;
  mt->bFixedSizeSamples = 1;
  // The fixed sample size is the format's byte count for the stored width and height, and it is
  // repeated in biSizeImage.
  mt->lSampleSize = uint32_t(PictureBytes(f, width_, height_));
  VIDEOINFOHEADER v{};
  v.rcSource = {0, 0, width_, height_};
  v.rcTarget = v.rcSource;
  v.AvgTimePerFrame = input_.AvgTimePerFrame;
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = width_;
  v.bmiHeader.biHeight = height_;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = f.bits;
  v.bmiHeader.biCompression = f.compression;
  v.bmiHeader.biSizeImage = mt->lSampleSize;
  qv::ByteWriter w;
  WriteVideoInfo(w, v);
  return MoSetFormat(mt, FORMAT_VideoInfo, w.Data(), uint32_t(w.Size()));
}

// Accepts an output only when its header repeats the input's width and height and the format's bit
// depth. Setup runs on a local, so a failure or a test leaves picture_ untouched.
HRESULT WmvDecoder::TakeOutputType(const DMO_MEDIA_TYPE& mt, bool testOnly) {
  if (!IsVideoInfoType(mt)) return DMO_E_TYPE_NOT_ACCEPTED;
  const PictureFormat* f = FindPictureFormat(mt.subtype);
  if (f == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
  qv::ByteReader r(mt.pbFormat, mt.cbFormat);
  VIDEOINFOHEADER v;
  if (!ReadVideoInfo(r, &v) || v.bmiHeader.biWidth != width_ || v.bmiHeader.biHeight != height_ ||
      v.bmiHeader.biBitCount != f->bits)
    return DMO_E_TYPE_NOT_ACCEPTED;
  PictureOut picture;
  if (!picture.Setup(*f, width_, height_)) return DMO_E_TYPE_NOT_ACCEPTED;
  if (!testOnly) picture_ = std::move(picture);
  return S_OK;
}

// Size 0 and alignment 1: any packet length up to kMaxPacket is taken, with no lookahead.
HRESULT WmvDecoder::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (size == nullptr || lookahead == nullptr || alignment == nullptr) return E_POINTER;
  *size = 0;
  *lookahead = 0;
  *alignment = 1;
  return S_OK;
}

// Each output buffer must hold a whole picture of the chosen format; ProcessOutput refuses smaller
// ones.
HRESULT WmvDecoder::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!outputSet_) return DMO_E_TYPE_NOT_SET;
  if (size == nullptr || alignment == nullptr) return E_POINTER;
  *size = DWORD(picture_.Bytes());
  *alignment = 1;
  return S_OK;
}

// Drops the decoder's buffered frames as well as the pending gate, so the next packet starts
// fresh.
HRESULT WmvDecoder::Flush() {
  if (context_) avcodec_flush_buffers(context_.get());
  havePending_ = false;
  return S_OK;
}

// Input is accepted only once an output type is set and the last packet's frame has been asked
// for.
HRESULT WmvDecoder::GetInputStatus(DWORD stream, DWORD* flags) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (flags == nullptr) return E_POINTER;
  *flags = outputSet_ && !havePending_ ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
  return S_OK;
}

// Copies one packet into packet_, sends it and closes the input gate until ProcessOutput runs. An
// EAGAIN from the decoder is reported as not accepting and leaves havePending_ unchanged.
HRESULT WmvDecoder::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                 REFERENCE_TIME) {
  if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (buffer == nullptr) return E_POINTER;
  if (!outputSet_ || !context_) return DMO_E_TYPE_NOT_SET;
  if (havePending_) return DMO_E_NOTACCEPTING;
  BYTE* data = nullptr;
  DWORD length = 0;
  const HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (data == nullptr || length == 0 || length > kMaxPacket) return E_INVALIDARG;
  // The decoder reads ahead of the bytes: hand it a padded copy.
  if (av_new_packet(packet_.get(), int(length)) < 0) return E_OUTOFMEMORY;
  std::memcpy(packet_->data, data, length);
  // The caller's time becomes the packet pts; ProcessOutput later reads it from the decoded frame.
  packet_->pts = (flags & DMO_INPUT_DATA_BUFFERF_TIME) ? time : AV_NOPTS_VALUE;
  const int sent = avcodec_send_packet(context_.get(), packet_.get());
  // Unreferenced right after sending, so packet_ can be reused on the next call.
  av_packet_unref(packet_.get());
  if (sent == AVERROR(EAGAIN)) return DMO_E_NOTACCEPTING;
  if (sent < 0) return E_FAIL;
  havePending_ = true;
  return S_OK;
}

// Takes at most one frame per call. The gate reopens before receive_frame, so a packet that gave
// no frame (S_FALSE) still lets the next packet in.
HRESULT WmvDecoder::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (status != nullptr) *status = 0;
  OutputSpace space;
  HRESULT hr = GetOutputSpace(buffers, count, &space);
  if (FAILED(hr)) return hr;
  buffers[0].dwStatus = 0;
  if (!context_ || !outputSet_) return DMO_E_TYPE_NOT_SET;
  havePending_ = false;
  const int got = avcodec_receive_frame(context_.get(), frame_.get());
  if (got == AVERROR(EAGAIN)) return S_FALSE;
  if (got < 0) return E_FAIL;
  hr = S_OK;
  if (picture_.Bytes() > space.room) {
    hr = E_INVALIDARG;  // never written past the caller's capacity
  } else if (!picture_.Write(*frame_, space.at)) {
    hr = E_FAIL;  // a picture of another size than announced
  } else {
    hr = CommitOutput(buffers, space, DWORD(picture_.Bytes()));
    // Key frames are marked as sync points, and the time flag is set only when the frame has a
    // pts, so untimed input gives untimed output.
    buffers[0].dwStatus = frame_->key_frame ? DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT : 0;
    if (frame_->pts != AV_NOPTS_VALUE) {
      buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
      buffers[0].rtTimestamp = frame_->pts;
    }
  }
  // Runs on every path after a frame is received, size failures included, so a frame that was not
  // written is dropped rather than kept for a retry.
  av_frame_unref(frame_.get());
  return hr;
}

}  // namespace

// Aggregation is refused. Release is called once after QueryInterface whatever its result, so only
// the interface handed to the caller keeps the object alive.
HRESULT CreateWmvDecoder(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  WmvDecoder* object = new (std::nothrow) WmvDecoder;
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace qv::wmcodec
