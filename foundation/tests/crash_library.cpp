// A library that carries its own copy of the crash report writer, as each deliverable does.
#include "foundation/crash_handler.h"

static CCrashHandler g_crashHandler;

extern "C" __attribute__((visibility("default"))) const char* CrashLibraryReportPath() {
  return CCrashHandler::ReportPath();
}
