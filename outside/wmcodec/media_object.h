// The codec object interfaces: IMediaObject (one input and one output stream, fed and drained a
// buffer at a time), the buffers it reads and writes, the property bag its settings are written
// through and the private-data interface of the video encoder. Only the operations the codec
// wrappers call are here, in their relative slot order.
#pragma once
#include <cstdint>

#include "outside/wmcodec/media_types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

using BYTE = uint8_t;

// {D8AD0F58-5494-4102-97C5-EC798E59BCF4}
constexpr IID IID_IMediaObject = GUID::Make(0xD8AD0F58, 0x5494, 0x4102, {0x97, 0xC5, 0xEC, 0x79, 0x8E, 0x59, 0xBC, 0xF4});
// {59EFF8B9-938C-4A26-82F2-95CB84CDC837}
constexpr IID IID_IMediaBuffer = GUID::Make(0x59EFF8B9, 0x938C, 0x4A26, {0x82, 0xF2, 0x95, 0xCB, 0x84, 0xCD, 0xC8, 0x37});
// {55272A00-42CB-11CE-8135-00AA004BB851}
constexpr IID IID_IPropertyBag = GUID::Make(0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51});
// {73F0BE8E-57F7-4F01-AA66-9F57340CFE0E}
constexpr IID IID_IWMCodecPrivateData = GUID::Make(0x73F0BE8E, 0x57F7, 0x4F01, {0xAA, 0x66, 0x9F, 0x57, 0x34, 0x0C, 0xFE, 0x0E});
// {E1CD3524-03D7-11D2-9EED-006097D2D7CF}
constexpr IID IID_INSSBuffer = GUID::Make(0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF});
// {C87CEAAF-75BE-4BC4-84EB-AC2798507672}
constexpr IID IID_INSSBuffer3 = GUID::Make(0xC87CEAAF, 0x75BE, 0x4BC4, {0x84, 0xEB, 0xAC, 0x27, 0x98, 0x50, 0x76, 0x72});
// The output-clean-point sample extension: a u32, nonzero asks for a key frame.
// {F72A3C6F-6EB4-4EBC-B192-09AD9759E828}
constexpr GUID WM_SampleExtensionGUID_OutputCleanPoint =
    GUID::Make(0xF72A3C6F, 0x6EB4, 0x4EBC, {0xB1, 0x92, 0x09, 0xAD, 0x97, 0x59, 0xE8, 0x28});

// Class ids of the codec objects.
constexpr CLSID CLSID_WMVEncoder = GUID::Make(0x96B57CDD, 0x8966, 0x410C, {0xBB, 0x1F, 0xC9, 0x7E, 0xEA, 0x76, 0x5C, 0x04});
constexpr CLSID CLSID_WMVDecoder = GUID::Make(0x82D353DF, 0x90BD, 0x4382, {0x8B, 0xC2, 0x3F, 0x61, 0x92, 0xB7, 0x6E, 0x34});
constexpr CLSID CLSID_WMSpeechEncoder = GUID::Make(0x67841B03, 0xC689, 0x4188, {0xAD, 0x3F, 0x4C, 0x9E, 0xBE, 0xEC, 0x71, 0x0B});
constexpr CLSID CLSID_WMAEncoder = GUID::Make(0x70F598E9, 0xF4AB, 0x495A, {0x99, 0xE2, 0xA7, 0xC4, 0xD3, 0xD8, 0x9A, 0xBF});
constexpr CLSID CLSID_WMSpeechDecoder = GUID::Make(0x874131CB, 0x4ECC, 0x443B, {0x89, 0x48, 0x74, 0x6B, 0x89, 0x59, 0x5D, 0x20});
constexpr CLSID CLSID_WMADecoder = GUID::Make(0x2EEB4ADF, 0x4578, 0x4D10, {0xBC, 0xA7, 0xBB, 0x95, 0x5F, 0x56, 0x32, 0x0A});

// Result codes of the codec objects.
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = MakeHresult(0x80040201u);
constexpr HRESULT DMO_E_INVALIDTYPE = MakeHresult(0x80040202u);
constexpr HRESULT DMO_E_TYPE_NOT_SET = MakeHresult(0x80040203u);
constexpr HRESULT DMO_E_NOTACCEPTING = MakeHresult(0x80040204u);
constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = MakeHresult(0x80040205u);
constexpr HRESULT DMO_E_NO_MORE_ITEMS = MakeHresult(0x80040206u);
constexpr HRESULT NS_E_UNSUPPORTED_PROPERTY = MakeHresult(0xC00D0BCDu);

// Flags.
constexpr DWORD DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4;
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x01000000;
constexpr DWORD DMO_SET_TYPEF_TEST_ONLY = 0x1;
constexpr DWORD DMO_SET_TYPEF_CLEAR = 0x2;

// A block of memory the codec object reads (input) or fills (output).
class IMediaBuffer : public IUnknown {
 public:
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* maxLength) = 0;
  // Either pointer may be null.
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

 protected:
  ~IMediaBuffer() = default;
};

// A buffer with per-sample properties (the clean-point extension).
class INSSBuffer3 : public IUnknown {
 public:
  virtual HRESULT GetLength(DWORD* length) = 0;
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* maxLength) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
  virtual HRESULT GetSampleProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT SetSampleProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT SetProperty(GUID id, void* value, DWORD size) = 0;
  virtual HRESULT GetProperty(GUID id, void* value, DWORD* size) = 0;

 protected:
  ~INSSBuffer3() = default;
};

struct DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};

class IMediaObject : public IUnknown {
 public:
  // The index-th type the output offers (given the input type): DMO_E_NO_MORE_ITEMS past the
  // end, DMO_E_TYPE_NOT_SET while the input type is missing. A null mt only tests the index.
  // The caller frees the type's format block (MoFreeMediaType).
  virtual HRESULT GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* mt) = 0;
  // S_OK when taken; DMO_E_TYPE_NOT_ACCEPTED (or DMO_E_INVALIDTYPE) when refused.
  virtual HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* mt, DWORD flags) = 0;
  virtual HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* mt, DWORD flags) = 0;
  virtual HRESULT GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* maxLookahead, DWORD* alignment) = 0;
  virtual HRESULT GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT Discontinuity(DWORD stream) = 0;
  virtual HRESULT GetInputStatus(DWORD stream, DWORD* flags) = 0;
  virtual HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                               REFERENCE_TIME timeLength) = 0;
  // Fills buffers[0]; S_FALSE when there was nothing to produce.
  virtual HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) = 0;

 protected:
  ~IMediaObject() = default;
};

// Named settings of a codec object.
class IPropertyBag : public IUnknown {
 public:
  virtual HRESULT Read(const OLECHAR* name, VARIANT* value, void* errorLog) = 0;
  virtual HRESULT Write(const OLECHAR* name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};

// The video encoder's codec bytes for a planned output type.
class IWMCodecPrivateData : public IUnknown {
 public:
  virtual HRESULT SetPartialOutputType(DMO_MEDIA_TYPE* mt) = 0;
  // Null data: only *size is set; a size below the data's answers E_INVALIDARG.
  virtual HRESULT GetPrivateData(BYTE* data, DWORD* size) = 0;

 protected:
  ~IWMCodecPrivateData() = default;
};
