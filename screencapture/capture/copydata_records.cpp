/*
 * Parses the fixed-width rectangle records of a copied text into RECTs: ReadField reads one field,
 * and ParseCopyDataRects takes records while both the announced count and the readable text allow.
 */
#include "screencapture/capture/copydata_records.h"

#include <algorithm>
#include <cstring>

namespace qv::screencap {

namespace {

constexpr size_t kRecord = 20, kField = 5, kDigits = 4;

// atoi on at most kDigits characters: leading blanks, an optional sign, digits.
int ReadField(const char* p) {
  size_t i = 0;
  while (i < kDigits && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < kDigits && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  int value = 0;
  // At most four digits are read, so the value stays within ±9999.
  for (; i < kDigits && p[i] >= '0' && p[i] <= '9'; ++i) value = value * 10 + (p[i] - '0');
  return negative ? -value : value;
}

}  // namespace

std::vector<qv::win::RECT> ParseCopyDataRects(const void* data, size_t cbData) {
  std::vector<qv::win::RECT> rects;
  if (!data) return rects;
  const char* text = static_cast<const char*>(data);
  const size_t copied = std::min(cbData, kCopyDataBufferBytes);
  const char* end = static_cast<const char*>(std::memchr(text, 0, copied));
  const size_t length = end ? size_t(end - text) : copied;
  // For example, cbData 45 announces 2 records; with the zero at byte 30, only the first record is
  // complete, so only it is read.
  const size_t announced = cbData / kRecord;
  for (size_t k = 0; k < announced && (k + 1) * kRecord <= length; ++k) {
    const char* r = text + k * kRecord;
    rects.push_back({ReadField(r), ReadField(r + kField), ReadField(r + 2 * kField), ReadField(r + 3 * kField)});
  }
  return rects;
}

}  // namespace qv::screencap
