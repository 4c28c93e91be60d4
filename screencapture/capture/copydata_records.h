// The rectangle records that programs send the hidden capture window in WM_COPYDATA with dwData
// 112233: a zero-terminated text of 20-character records, four fields of 5 characters each
// (left, top, right, bottom), of which the first 4 characters are read as a decimal number.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/window/window_types.h"

namespace qv::screencap {

constexpr uintptr_t SCREEN_UPDATE_COPYDATA = 112233;
// The receiving buffer: records must lie inside it.
constexpr size_t kCopyDataBufferBytes = 1024;

// cbData / 20 records are announced; only complete records before the text's terminating zero
// and inside the 1,024-byte buffer are read, the rest is ignored.
std::vector<qv::win::RECT> ParseCopyDataRects(const void* data, size_t cbData);

}  // namespace qv::screencap
