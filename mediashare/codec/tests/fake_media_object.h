// A scriptable codec object for the wrapper tests: records the calls and property writes it
// gets and answers as its script says. Registered under a class id for the scope of a test.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "outside/wmcodec/media_object.h"
#include "platform/com/com.h"

namespace qv::testing {

struct FakeOutputChunk {
  std::vector<uint8_t> bytes;
  DWORD status = 0;
};

struct FakeScript {
  std::map<std::string, HRESULT> failProperty;  // property name -> answer of its write
  HRESULT setInput = S_OK;
  HRESULT setOutput = S_OK;
  HRESULT outputSizeInfo = S_OK;
  bool privateDataInterface = true;
  HRESULT partialOutput = S_OK;
  HRESULT privateSize = S_OK;
  HRESULT privateData = S_OK;
  std::vector<uint8_t> privateBytes;
  std::vector<DMO_MEDIA_TYPE> outputTypes;  // offered in order (format blocks owned by the script)
  DWORD inputStatus = DMO_INPUT_STATUSF_ACCEPT_DATA;
  std::deque<FakeOutputChunk> chunks;  // one per ProcessOutput; empty: S_FALSE
};

struct FakeRecord {
  std::vector<std::string> calls;        // "SetInputType", "SetOutputType", ...
  std::vector<std::string> properties;   // "name=vt:value"
  std::vector<uint8_t> outputFormat;     // format block given to SetOutputType
  std::vector<uint8_t> inputFormat;
  DWORD lastInputFlags = 0;
  REFERENCE_TIME lastInputTime = 0;
  int objects = 0;
};

// Registers the fake under clsid while alive; every object made reads script and writes record.
class FakeCodecClass {
 public:
  FakeCodecClass(const CLSID& clsid, FakeScript* script, FakeRecord* record);
  ~FakeCodecClass();

 private:
  uint32_t cookie_;
};

// A video type of the given format block fields (88 bytes).
DMO_MEDIA_TYPE VideoType(uint32_t compression, uint16_t bits, const GUID& formattype = FORMAT_VideoInfo,
                         uint32_t size = 88);
// An audio type: WAVEFORMATEX with the given fields.
DMO_MEDIA_TYPE AudioType(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t avgBytes, uint16_t blockAlign,
                         const GUID& formattype = FORMAT_WaveFormatEx, uint32_t size = 18);
void FreeTypes(std::vector<DMO_MEDIA_TYPE>* types);

}  // namespace qv::testing
