// The work of TVRun apart from the control: reading the registered program from the store and
// starting it, and reaping the programs it started.
#pragma once
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

namespace qv::launcher {

// The key TVRun reads.
constexpr const char* kLumoraKey = "HKEY_LOCAL_MACHINE\\Software\\Lumora";
// The value with its terminator fits 260 bytes; the command line "path param" 2,047.
constexpr size_t kMaxValueBytes = 260;
constexpr size_t kMaxCommandBytes = 2047;

// Starts the program registered under appId in the store file; S_OK or S_FALSE.
HRESULT RunRegistered(const std::string& storeFile, BSTR appId, BSTR param);
// Waits (without blocking) for the programs this library started that have ended.
void ReapChildren();
// The number of started programs not reaped yet.
size_t ChildrenHeld();

}  // namespace qv::launcher
