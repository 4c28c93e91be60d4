// The three exports of QvMSCovApi.
#include <new>

#include "mediaconvert/mscov_maker.h"
#include "mediaconvert/qvmscovapi.h"

// Exports the three functions with C linkage and default visibility.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The opaque handle is the maker object itself.
CTVMSCovMaker* Maker(QvMSCov* c) { return reinterpret_cast<CTVMSCovMaker*>(c); }
}  // namespace

// A failed Open is followed by delete, and the destructor closes whatever Open had already opened.
QV_EXPORT QvMSCov* Qv_CreateMSCov(const MSCOV_PARAM* param) {
  if (param == nullptr) return nullptr;
  CTVMSCovMaker* maker = new (std::nothrow) CTVMSCovMaker;
  if (maker == nullptr) return nullptr;
  if (FAILED(maker->Open(param))) {
    delete maker;
    return nullptr;
  }
  return reinterpret_cast<QvMSCov*>(maker);
}

QV_EXPORT int Qv_MSCovInputData(QvMSCov* converter, uint8_t type, const void* data, int length) {
  if (converter == nullptr) return 0;
  return Maker(converter)->InputData(type, data, length);
}

// The caller's variable is cleared first. Stop then writes every queued block before the delete.
QV_EXPORT int Qv_DestroyMSCov(QvMSCov** converter) {
  if (converter == nullptr || *converter == nullptr) return 0;
  CTVMSCovMaker* maker = Maker(*converter);
  *converter = nullptr;
  maker->Stop();
  delete maker;
  return 1;
}
