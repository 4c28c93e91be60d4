// Feeding and draining a codec object through a lent buffer. Times are 100-ns units; a negative
// value means "none".
#pragma once
#include "mediashare/codec/dmo_media_buffer.h"

// E_INVALIDARG for a null object, data or buffer or a length <= 0; WM_E_NOT_ACCEPTING when the
// object takes no input now; otherwise the object's ProcessInput answer (sync point always set).
HRESULT DmoProcessInput(IMediaObject* dmo, const BYTE* data, int length, REFERENCE_TIME start,
                        REFERENCE_TIME duration, CDmoMediaBuffer* buffer);
// One ProcessOutput into out (capacity bytes). *status gets the buffer's flags on success; the
// time and duration are stored when their flags are set and a pointer is given. The produced
// length is then the buffer's length.
HRESULT DmoProcessOutput(IMediaObject* dmo, BYTE* out, int capacity, DWORD* status, REFERENCE_TIME* time,
                         REFERENCE_TIME* duration, CDmoMediaBuffer* buffer);
