// Load and unload of QvMSCovApi: the logs beside the library.
#include "mediaconvert/mscov_log.h"

namespace {

struct QvMSCovModule {
  QvMSCovModule() { qv::mscov::Attach(reinterpret_cast<const void*>(&qv::mscov::Attach)); }
  ~QvMSCovModule() { qv::mscov::Detach(); }
};

QvMSCovModule g_module;

}  // namespace
