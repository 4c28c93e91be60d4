// Arbitrary payloads into Decode of every class, and arbitrary bytes as archive records: no
// crash, no over-read, and whatever decoded encodes back to a payload that decodes the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "docshare/whiteboard/draw_classes.h"

using namespace qv::docshare;

namespace {

std::vector<uint8_t> EncodedOf(const CDrawObj& o) {
  const int n = o.Encode(nullptr, 0);
  std::vector<uint8_t> b(size_t(n > 0 ? n : 0));
  if (n > 0 && o.Encode(b.data(), n) != n) abort();
  return b;
}

void RoundTrip(const CDrawObj& o) {
  const std::vector<uint8_t> first = EncodedOf(o);
  if (first.empty()) return;
  auto again = CreateDrawObj(o.GetType(), 1);
  if (!again) return;  // a type byte from a record outside 1 to 13
  again->Decode(first.data(), int(first.size()));
  if (EncodedOf(*again) != first) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // (type, payload) into Decode.
  const int32_t type = int32_t(data[0] % 13) + 1;
  auto o = CreateDrawObj(type, 1);
  o->Decode(data + 1, int(size - 1));
  RoundTrip(*o);
  // The same bytes as a run of archive records, each loaded into the class its type names.
  qv::ByteReader r(data, size);
  for (int i = 0; i < 64 && r.Remaining() > 0; ++i) {
    auto obj = CreateDrawObj(int32_t(r.Current()[0] % 13) + 1, -1);
    if (!obj->Serialize(r)) break;
    qv::ByteWriter w;
    obj->Serialize(w);
  }
  return 0;
}
