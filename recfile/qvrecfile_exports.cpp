// The 15 exports of QvRecFile (ordinals in qvrecfile.h).
#include <new>

#include "recfile/module_log.h"
#include "recfile/qvrecfile.h"
#include "recfile/rec_reader.h"
#include "recfile/rec_writer.h"

// Default visibility keeps these symbols exported even when the library is built with hidden
// visibility.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

using qv::rec::TReader;
using qv::rec::TRecWriter;

namespace {

// The opaque handles are the C++ objects themselves, cast back and forth; no wrapper is allocated.
TReader* AsReader(QvRecReader* r) { return reinterpret_cast<TReader*>(r); }
TRecWriter* AsWriter(QvRecWriter* w) { return reinterpret_cast<TRecWriter*>(w); }

}  // namespace

QV_EXPORT QvRecReader* Qv_CreateRecReader(const char* path, RecReadCallback callback, void* user) {
  // Each create export reopens the shared module log, so the most recent create decides which file
  // receives output.
  qv::rec::OpenModuleLog("TRecReader.log");
  // nothrow new makes an allocation failure return null instead of throwing across the C boundary.
  TReader* r = new (std::nothrow) TReader(callback, user);
  if (!r) return nullptr;
  // A null path is checked only after construction, so the object is deleted either way.
  if (!path || !r->Create(path)) {
    delete r;
    return nullptr;
  }
  return reinterpret_cast<QvRecReader*>(r);
}

QV_EXPORT int Qv_GetRecPlayDuration(QvRecReader* reader, int* ms) {
  if (!reader || !ms) return 0;
  *ms = AsReader(reader)->PlayDuration();
  return 1;
}

QV_EXPORT int Qv_GetRecFileDesc(QvRecReader* reader, REC_FILE_DESC* desc) {
  if (!reader || !desc) return 0;
  AsReader(reader)->Header().GetDesc(desc);
  return 1;
}

QV_EXPORT int Qv_GetRecStreamCount(QvRecReader* reader, short* count) {
  if (!reader || !count) return 0;
  *count = short(AsReader(reader)->StreamCount());
  return 1;
}

QV_EXPORT int Qv_GetRecStreamType(QvRecReader* reader, uint16_t n, REC_STREAM_TYPE* type) {
  if (!reader || !type) return 0;
  return AsReader(reader)->StreamType(n, type) ? 1 : 0;
}

QV_EXPORT int Qv_RecPlay(QvRecReader* reader) { return reader ? AsReader(reader)->Play() : 0; }

QV_EXPORT int Qv_RecSeek(QvRecReader* reader, int ms) { return reader ? AsReader(reader)->Seek(ms) : 0; }

QV_EXPORT int Qv_RecPause(QvRecReader* reader) { return reader ? AsReader(reader)->Pause() : 0; }

QV_EXPORT int Qv_RecRestart(QvRecReader* reader) { return reader ? AsReader(reader)->Restart() : 0; }

// Deleting null does nothing, matching the null handling of the other exports.
QV_EXPORT void Qv_DestroyRecReader(QvRecReader* reader) { delete AsReader(reader); }

QV_EXPORT QvRecWriter* Qv_CreateRecWriter(const char* path) {
  qv::rec::OpenModuleLog("TRecWriter.log");
  TRecWriter* w = new (std::nothrow) TRecWriter();
  if (!w) return nullptr;
  // Open must succeed before StartThread; if either fails, the half-built writer is deleted and
  // null is returned.
  if (!path || !w->Open(path) || !w->StartThread()) {
    delete w;
    return nullptr;
  }
  return reinterpret_cast<QvRecWriter*>(w);
}

QV_EXPORT int Qv_SetRecFileDesc(QvRecWriter* writer, const REC_FILE_DESC* desc) {
  if (!writer || !desc) return 0;
  return AsWriter(writer)->SetFileDesc(*desc);
}

QV_EXPORT int Qv_AddRecStreamType(QvRecWriter* writer, const REC_STREAM_TYPE* type) {
  if (!writer || !type) return 0;
  return AsWriter(writer)->AddStreamType(*type);
}

QV_EXPORT int Qv_WriteRecData(QvRecWriter* writer, uint16_t streamId, uint32_t flags, const void* payload,
                              uint16_t length) {
  return writer ? AsWriter(writer)->WriteRecData(streamId, flags, payload, length) : 0;
}

QV_EXPORT void Qv_DestroyRecWriter(QvRecWriter* writer) { delete AsWriter(writer); }
