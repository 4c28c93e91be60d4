// The QvCodec entry points: codec list, and encoder and decoder handles kept in a registry so
// that a stale or foreign handle is refused instead of used.
#include <cstdarg>
#include <map>
#include <mutex>

#include "foundation/log.h"
#include "outside/videocodec/codec.h"

namespace qv::codec {

namespace {

// One entry per codec; the order here is the index order of the VIDEO_Codec_ calls.
struct CodecInfo {
  int type;
  int name;  // four-character code
};
constexpr CodecInfo kCodecs[] = {
    {VIDEO_CODEC_TYPE_H264, '4' << 24 | '6' << 16 | '2' << 8 | 'H'},
    {VIDEO_CODEC_TYPE_TEST, 'T' << 24 | 'S' << 16 | 'E' << 8 | 'T'},
};
// Element count of kCodecs; GetCount returns it and the index checks use it as their bound.
constexpr int kCodecCount = int(sizeof(kCodecs) / sizeof(kCodecs[0]));

// Maps each live handle, which is the object's own address, to shared ownership of the object, so
// only handles returned by Add are accepted.
template <typename T>
class HandleTable {
 public:
  void* Add(std::unique_ptr<T> object) {
    // An empty pointer from a failed factory gives a null handle and no entry.
    if (!object) return nullptr;
    std::shared_ptr<T> shared(std::move(object));
    std::lock_guard<std::mutex> l(m_);
    void* handle = shared.get();
    live_[handle] = std::move(shared);
    return handle;
  }
  // The returned shared_ptr keeps the object alive through the caller's use, even if Remove runs
  // on another thread meanwhile.
  std::shared_ptr<T> Find(void* handle) {
    std::lock_guard<std::mutex> l(m_);
    auto it = live_.find(handle);
    return it == live_.end() ? nullptr : it->second;
  }
  // An unknown or already removed handle is only set to null, so ending a handle twice does
  // nothing more.
  void Remove(void** handle) {
    if (!handle) return;
    std::shared_ptr<T> gone;  // freed outside the lock, after any call still using it
    {
      std::lock_guard<std::mutex> l(m_);
      auto it = live_.find(*handle);
      if (it != live_.end()) {
        gone = std::move(it->second);
        live_.erase(it);
      }
    }
    *handle = nullptr;
  }

 private:
  std::mutex m_;
  std::map<void*, std::shared_ptr<T>> live_;
};

HandleTable<VideoEncoder>& Encoders() {
  // Allocated once and never deleted, so no exit-time destructor runs for the table.
  static auto* t = new HandleTable<VideoEncoder>;
  return *t;
}
HandleTable<VideoDecoder>& Decoders() {
  static auto* t = new HandleTable<VideoDecoder>;
  return *t;
}

int AnchorForLogPath;

}  // namespace

void CodecLog(const char* format, ...) {
  // Created on the first call and then shared by every later one.
  static CLog* log = new CLog(LogVariant::Stop, LOG_TO_FILE, 3, LogFilePath(&AnchorForLogPath, "log", "QvCodec.log").c_str(), false);
  va_list args;
  va_start(args, format);
  log->PrintLine(format, args);
  va_end(args);
}

}  // namespace qv::codec

using namespace qv::codec;

QV_CODEC_API int VIDEO_Codec_GetCount() { return kCodecCount; }

// An out-of-range index gives 0; the two unnamed arguments are ignored.
QV_CODEC_API int VIDEO_Codec_GetName(int index, int, int) {
  return index >= 0 && index < kCodecCount ? kCodecs[index].name : 0;
}

QV_CODEC_API int VIDEO_Codec_GetType(int index, int* type) {
  if (index < 0 || index >= kCodecCount || !type) return 0;
  *type = kCodecs[index].type;
  return 1;
}

QV_CODEC_API void* VIDEO_Encode_StartCompress(int type, const BITMAPINFOHEADER* input, const VIDEO_ENCODE_PARAM* param) {
  if (!input || !param) return nullptr;
  // Only the low three bits pick the codec; any other value ends in the default and a null handle.
  switch (type & 7) {
    case VIDEO_CODEC_TYPE_H264:
      return Encoders().Add(MakeH264Encoder(*input, *param));
    case VIDEO_CODEC_TYPE_TEST:
      return Encoders().Add(MakeTestEncoder(*input));
    default:
      return nullptr;
  }
}

QV_CODEC_API int VIDEO_Encode_Compress(void* encoder, VIDEO_CODEC_FRAME* frame) {
  auto e = Encoders().Find(encoder);
  // Returns 0 for an unknown handle or a null frame before the codec is called.
  return e && frame && e->Encode(frame) ? 1 : 0;
}

// Frees the encoder once no Compress call still holds it, and sets *encoder to null.
QV_CODEC_API void VIDEO_Encode_EndCompress(void** encoder) { Encoders().Remove(encoder); }

QV_CODEC_API void* VIDEO_Decode_StartDecompress(int type, const BITMAPINFO* output) {
  if (!output) return nullptr;
  switch (type & 7) {
    case VIDEO_CODEC_TYPE_H264:
      return Decoders().Add(MakeH264Decoder(*output));
    case VIDEO_CODEC_TYPE_TEST:
      return Decoders().Add(MakeTestDecoder(*output));
    default:
      return nullptr;
  }
}

QV_CODEC_API int VIDEO_Decode_Decompress(void* decoder, VIDEO_CODEC_FRAME* frame) {
  auto d = Decoders().Find(decoder);
  return d && frame && d->Decode(frame) ? 1 : 0;
}

QV_CODEC_API void VIDEO_Decode_EndDecompress(void** decoder) { Decoders().Remove(decoder); }
