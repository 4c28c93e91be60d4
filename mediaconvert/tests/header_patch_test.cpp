// The writer sink's header patch on headers built here, and the sink's pass-through.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/byte_io.h"
#include "mediaconvert/writer_sink.h"

namespace {

using qv::mscov::PatchAsfHeader;

// The ASF header, stream-properties, video and audio media GUIDs. kOther is an arbitrary GUID used
// for filler and for the data object.
const GUID kHeader = GUID::Make(0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const GUID kStreamProps = GUID::Make(0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
const GUID kVideo = GUID::Make(0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
const GUID kAudio = GUID::Make(0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
const GUID kOther = GUID::Make(0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8});

using Bytes = std::vector<uint8_t>;

// An object: GUID, size, then `body` bytes of a pattern.
Bytes Object(const GUID& g, size_t body, uint8_t fill) {
  // A 24-byte object header (GUID, then a 64-bit little-endian size that counts itself), followed
  // by bytes fill, fill+1, and so on.
  qv::ByteWriter w;
  w.Bytes(g.bytes.data(), 16).U64(24 + body);
  for (size_t i = 0; i < body; ++i) w.U8(uint8_t(fill + i));
  return Bytes(w.Data(), w.Data() + w.Size());
}

// A Stream Properties Object of the type, with a 40-byte bitmap header for video.
Bytes StreamProps(const GUID& type, uint16_t number) {
  // 78 fixed bytes plus type-specific data: 51 for video (4+4+1+2 plus a 40-byte bitmap header),
  // or 18 zeros for audio. The stream number sits in the flags field.
  qv::ByteWriter w;
  const bool video = type == kVideo;
  const uint32_t typeSpecific = video ? 51 : 18;
  w.Bytes(kStreamProps.bytes.data(), 16).U64(78 + typeSpecific);
  w.Bytes(type.bytes.data(), 16).Zeros(16).U64(0).U32(typeSpecific).U32(0).U16(number).U32(0);
  if (video) {
    w.U32(320).U32(240).U8(2).U16(40);
    w.U32(40).I32(320).I32(240).U16(1).U16(24).U32(0x32564D57).U32(0).Zeros(16);
  } else {
    w.Zeros(18);
  }
  return Bytes(w.Data(), w.Data() + w.Size());
}

// A header of the objects, padded by the last object to `total` bytes when given.
Bytes Header(std::vector<Bytes> objects, size_t total = 0) {
  // 30 bytes are GUID, size, count and two reserved bytes. A filler object is added only when
  // total leaves room for its 24-byte header.
  size_t size = 30;
  for (const Bytes& o : objects) size += o.size();
  if (total > size + 24) {
    objects.push_back(Object(kOther, total - size - 24, 0x40));
    size = total;
  }
  qv::ByteWriter w;
  w.Bytes(kHeader.bytes.data(), 16).U64(size).U32(uint32_t(objects.size())).U8(1).U8(2);
  for (const Bytes& o : objects) w.Bytes(o.data(), o.size());
  // The data object header follows the header object in a writer's header buffer.
  w.Bytes(kOther.bytes.data(), 16).U64(50).Zeros(26);
  return Bytes(w.Data(), w.Data() + w.Size());
}

// Reads n bytes little-endian starting at at.
uint64_t Read(const Bytes& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

Bytes Extra(size_t n) {
  Bytes e(n);
  for (size_t i = 0; i < n; ++i) e[i] = uint8_t(0xA0 + i);
  return e;
}

// The output is sized as the header plus the extra data.
Bytes Patch(const Bytes& header, const Bytes& extra, HRESULT* hr) {
  Bytes out(header.size() + extra.size());
  *hr = PatchAsfHeader(header.data(), header.size(), extra.data(), extra.size(), out.data());
  return out;
}

// o = 30 + 104 (an 80-byte filler plus 24) + the audio object. The fields checked are the header
// size, the object size (o+16), the type-specific length (o+64), the format data size (o+87) and
// the bitmap header size (o+89). After the insert, the tail is moved by 32.
TEST(HeaderPatch, GrowsTheFiveFieldsAndInsertsAtTheEndOfTheVideoObject) {
  const Bytes video = StreamProps(kVideo, 2);
  Bytes header = Header({Object(kOther, 80, 1), StreamProps(kAudio, 1), video}, 0);
  // Pad the data tail so the whole header is 5,000 bytes.
  header.resize(5000, 0x5A);
  const Bytes extra = Extra(32);
  HRESULT hr;
  const Bytes out = Patch(header, extra, &hr);
  ASSERT_EQ(S_OK, hr);
  ASSERT_EQ(5032u, out.size());
  const size_t o = 30 + 104 + StreamProps(kAudio, 1).size();
  EXPECT_EQ(Read(header, 16, 8) + 32, Read(out, 16, 8));
  EXPECT_EQ(Read(header, o + 16, 8) + 32, Read(out, o + 16, 8));
  EXPECT_EQ(Read(header, o + 64, 4) + 32, Read(out, o + 64, 4));
  EXPECT_EQ(Read(header, o + 87, 2) + 32, Read(out, o + 87, 2));
  EXPECT_EQ(Read(header, o + 89, 4) + 32, Read(out, o + 89, 4));
  const size_t end = o + video.size();
  EXPECT_EQ(0, std::memcmp(out.data() + end, extra.data(), 32));
  EXPECT_EQ(0, std::memcmp(out.data() + end + 32, header.data() + end, header.size() - end));
}

// Only the first video object, index 2, grows. The later video object, index 4, is copied
// unchanged, moved by 5 bytes.
TEST(HeaderPatch, TargetThirdOfFiveKeepsTheOthersInOrder) {
  const std::vector<Bytes> objects = {Object(kOther, 10, 1), StreamProps(kAudio, 1), StreamProps(kVideo, 2),
                                      Object(kOther, 33, 7), StreamProps(kVideo, 3)};
  const Bytes header = Header(objects);
  const Bytes extra = Extra(5);
  HRESULT hr;
  const Bytes out = Patch(header, extra, &hr);
  ASSERT_EQ(S_OK, hr);
  size_t in = 30, at = 30;
  for (size_t i = 0; i < objects.size(); ++i) {
    const Bytes& o = objects[i];
    if (i == 2) {
      EXPECT_EQ(o.size() + 5, Read(out, at + 16, 8));
      EXPECT_EQ(0, std::memcmp(out.data() + at + 24, o.data() + 24, 40));  // stream type and more
      at += 5;
    } else {
      EXPECT_EQ(0, std::memcmp(out.data() + at, header.data() + in, o.size())) << "object " << i;
    }
    in += o.size();
    at += o.size();
  }
}

// A length of 29 (below 30) gives E_INVALIDARG. A wrong GUID, an object size past the end or below
// 24, or a video object too short for its bitmap header gives E_UNEXPECTED. No video gives E_FAIL.
TEST(HeaderPatch, RefusesBadHeaders) {
  const Bytes good = Header({StreamProps(kVideo, 1)});
  Bytes wrongGuid = good;
  wrongGuid[3] ^= 0xFF;
  Bytes truncated = good;
  truncated[30 + 16] = 0xF0;  // the object claims more bytes than the header has
  truncated[30 + 17] = 0x7F;
  Bytes tiny = good;
  tiny[30 + 16] = 10;  // an object size below 24 bytes
  tiny[30 + 17] = 0;
  struct Case {
    const char* name;
    Bytes header;
    size_t length;
    HRESULT expected;
  } cases[] = {
      {"short", good, 29, E_INVALIDARG},
      {"wrong GUID", wrongGuid, wrongGuid.size(), E_UNEXPECTED},
      {"no video", Header({Object(kOther, 8, 0), StreamProps(kAudio, 1)}), 0, E_FAIL},
      {"truncated object", truncated, truncated.size(), E_UNEXPECTED},
      {"object below 24 bytes", tiny, tiny.size(), E_UNEXPECTED},
      {"video object cut before its bitmap header", Header({Object(kStreamProps, 20, 0)}), 0, E_UNEXPECTED},
  };
  // A Stream Properties Object whose stream type says video but whose body stops short.
  Bytes shortVideo = Object(kStreamProps, 40, 0);
  std::memcpy(shortVideo.data() + 24, kVideo.bytes.data(), 16);
  // The last case gets an object whose stream type is video but which holds only 40 body bytes.
  cases[5].header = Header({shortVideo});
  const Bytes extra = Extra(4);
  for (Case& c : cases) {
    // A case length of 0 means the whole header.
    const size_t length = c.length ? c.length : c.header.size();
    Bytes out(length + extra.size());
    EXPECT_EQ(c.expected, PatchAsfHeader(c.header.data(), length, extra.data(), extra.size(), out.data())) << c.name;
  }
}

struct Recorder final : IWriterSinkCallback {
  HRESULT OnHeader(INSSBuffer* b) override { return Keep(b, &headers); }
  HRESULT OnDataUnit(INSSBuffer* b) override { return Keep(b, &units); }
  // Copies the buffer's bytes, since the buffer is released after the call.
  HRESULT Keep(INSSBuffer* b, std::vector<Bytes>* to) {
    uint8_t* p = nullptr;
    DWORD n = 0;
    b->GetBufferAndLength(&p, &n);
    to->emplace_back(p, p + n);
    return S_OK;
  }
  std::vector<Bytes> headers, units;
};

// IUnknown is refused and its out pointer set to null. The IWMWriterSink query adds a reference,
// which the Release returning 1 drops. IsRealTime reports 0.
TEST(WriterSink, PassesHeadersAndUnitsToItsCallback) {
  CWriterSink* sink = new CWriterSink;
  Recorder rec;
  sink->SetCallback(&rec);
  void* out = nullptr;
  EXPECT_EQ(E_NOINTERFACE, sink->QueryInterface(IID_IUnknown, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(S_OK, sink->QueryInterface(IID_IWMWriterSink, &out));
  EXPECT_EQ(1u, sink->Release());
  int realTime = 1;
  EXPECT_EQ(S_OK, sink->IsRealTime(&realTime));
  EXPECT_EQ(0, realTime);

  // Without extra data (an audio-only file) the header passes unchanged.
  const Bytes header = Header({StreamProps(kAudio, 1)});
  INSSBuffer* unit = nullptr;
  ASSERT_EQ(S_OK, sink->AllocateDataUnit(DWORD(header.size()), &unit));
  uint8_t* p = nullptr;
  unit->GetBuffer(&p);
  std::memcpy(p, header.data(), header.size());
  unit->SetLength(DWORD(header.size()));
  EXPECT_EQ(S_OK, sink->OnHeader(unit));
  EXPECT_EQ(S_OK, sink->OnDataUnit(unit));
  unit->Release();
  ASSERT_EQ(1u, rec.headers.size());
  EXPECT_EQ(header, rec.headers[0]);
  ASSERT_EQ(1u, rec.units.size());

  // With extra data the patched header goes on; a header it cannot patch does not.
  const Bytes extra = Extra(9);
  EXPECT_EQ(S_OK, sink->SetHeaderExtraData(extra.data(), DWORD(extra.size())));
  const Bytes video = Header({StreamProps(kVideo, 1)});
  // With extra data set, a header with no video fails with E_FAIL and is not passed on, so only
  // two headers are recorded. The patched one is 9 bytes longer.
  for (const Bytes* h : {&video, &header}) {
    ASSERT_EQ(S_OK, sink->AllocateDataUnit(DWORD(h->size()), &unit));
    unit->GetBuffer(&p);
    std::memcpy(p, h->data(), h->size());
    unit->SetLength(DWORD(h->size()));
    EXPECT_EQ(h == &video ? S_OK : E_FAIL, sink->OnHeader(unit));
    unit->Release();
  }
  ASSERT_EQ(2u, rec.headers.size());
  EXPECT_EQ(video.size() + 9, rec.headers[1].size());
  EXPECT_EQ(0u, sink->Release());
}

}  // namespace
