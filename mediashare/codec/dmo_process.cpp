/*
 * Two helpers drive stream 0 of a codec object through a reusable lent buffer. Input points the
 * buffer at the caller's data and hands it over with timing flags. Output points it at the
 * caller's empty space and reads back the produced flags and times. The same buffer may serve both
 * calls, since each call re-points it.
 */
#include "mediashare/codec/dmo_process.h"

#include "mediashare/codec/wm_errors.h"

HRESULT DmoProcessInput(IMediaObject* dmo, const BYTE* data, int length, REFERENCE_TIME start,
                        REFERENCE_TIME duration, CDmoMediaBuffer* buffer) {
  if (dmo == nullptr || data == nullptr || buffer == nullptr || length <= 0) return E_INVALIDARG;
  DWORD flags = 0;
  HRESULT hr = dmo->GetInputStatus(0, &flags);
  if (FAILED(hr)) return hr;
  if (!(flags & DMO_INPUT_STATUSF_ACCEPT_DATA)) return WM_E_NOT_ACCEPTING;
  // The buffer is full on input: its length equals its maximum, so the object sees all `length`
  // bytes.
  buffer->Point(const_cast<BYTE*>(data), DWORD(length), DWORD(length));
  DWORD inFlags = DMO_INPUT_DATA_BUFFERF_SYNCPOINT;
  // A negative time leaves its flag clear; for example, start -1 with duration 200000 sets only
  // the time-length flag.
  if (start >= 0) inFlags |= DMO_INPUT_DATA_BUFFERF_TIME;
  if (duration >= 0) inFlags |= DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
  return dmo->ProcessInput(0, static_cast<IMediaBuffer*>(buffer), inFlags, start, duration);
}

HRESULT DmoProcessOutput(IMediaObject* dmo, BYTE* out, int capacity, DWORD* status, REFERENCE_TIME* time,
                         REFERENCE_TIME* duration, CDmoMediaBuffer* buffer) {
  if (dmo == nullptr || buffer == nullptr || status == nullptr || out == nullptr || capacity <= 0)
    return E_INVALIDARG;
  *status = 0;
  // The length starts at 0 so the object writes from the start of out.
  buffer->Point(out, DWORD(capacity), 0);
  DMO_OUTPUT_DATA_BUFFER b{static_cast<IMediaBuffer*>(buffer), 0, 0, 0};
  DWORD objectStatus = 0;
  // Only one output buffer is passed, and the object-level status is read but not returned.
  const HRESULT hr = dmo->ProcessOutput(0, 1, &b, &objectStatus);
  if (SUCCEEDED(hr)) {
    *status = b.dwStatus;
    if ((b.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) && time != nullptr) *time = b.rtTimestamp;
    if ((b.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) && duration != nullptr) *duration = b.rtTimelength;
  }
  return hr;
}
