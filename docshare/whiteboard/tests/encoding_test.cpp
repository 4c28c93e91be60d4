// Payloads and archive records of the 13 classes: exact layouts, lengths and refusals, round
// trips, and the decode rules for damaged or odd payloads.
#include <gtest/gtest.h>

#include <cstring>

#include "docshare/whiteboard/tests/model_test_support.h"

namespace qv::docshare {
namespace {

using namespace qv::docshare::test;
using Bytes = std::vector<uint8_t>;

constexpr COLORREF kColor = 0x00112233;

// An object of each class with its attributes and points set the way the canvas sets them.
std::unique_ptr<CDrawObj> Sample(int32_t type) {
  auto o = CreateDrawObj(type, 4242);
  const COLORREF color = kColor;
  o->SetColor(&color);
  o->SetPenWidth(3);
  o->SetPenStyle(2);
  o->SetFillStyle(5);
  const RECT box{10, -20, 300, 400};
  switch (type) {
    case kDrawLine:
    case kDrawArrow:
      o->OnLButtonDown(POINT{10, -20});
      o->OnLButtonUp(POINT{300, 400});
      break;
    case kDrawPoly:
    case kDrawPen:
      Click(*o, {{1, 2}, {-3, 70000}});
      o->OnRButtonDown(POINT{50, 60});
      break;
    case kDrawPencil:
      o->OnLButtonDown(POINT{1, 2});
      o->OnMouseMove(POINT{-3, 70000});
      o->OnLButtonUp(POINT{-3, 70000});
      break;
    case kDrawText: {
      LOGFONTA f{};
      f.lfHeight = 20;
      f.lfWeight = 400;
      f.lfCharSet = 134;
      std::strcpy(f.lfFaceName, "Arial");
      o->SetFont(&f);
      o->SetText("hi\r\nyo");
      o->SetBounds(&box);
      break;
    }
    case kDrawIcon: {
      const POINT anchor{500, 600};
      static_cast<CIconObj&>(*o).SetIcon(102, &anchor);
      break;
    }
    default:
      o->SetBounds(&box);
  }
  return o;
}

const Bytes kOutline = {0x33, 0x22, 0x11, 0x00, 0x02, 0x03, 0x0A, 0x00, 0x00, 0x00, 0xEC, 0xFF,
                        0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00};
const Bytes kFilled = {0x33, 0x22, 0x11, 0x00, 0x05, 0x0A, 0x00, 0x00, 0x00, 0xEC, 0xFF,
                       0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00};
const Bytes kTwoPointList = {0x33, 0x22, 0x11, 0x00, 0x02, 0x03, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                             0x00, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00};
const Bytes kIcon = {0x66, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00};

Bytes Encoded(const CDrawObj& o) {
  Bytes b(size_t(std::max(o.Encode(nullptr, 0), 0)));
  if (!b.empty()) {
    EXPECT_EQ(o.Encode(b.data(), int(b.size())), int(b.size()));
  }
  return b;
}

TEST(Encoding, EveryClassWritesItsLayoutAndReadsItBack) {
  struct Case {
    int32_t type;
    const char* name;
    int length;
    const Bytes* exact;  // the whole payload, where the sample's is given here
  } cases[] = {
      {kDrawLine, "CLineObj", 22, &kOutline},
      {kDrawArrow, "CArrowObj", 22, &kOutline},
      {kDrawRect, "CRectObj", 22, &kOutline},
      {kDrawRectFill, "CRectfillObj", 21, &kFilled},
      {kDrawRoundRect, "CRoundrectObj", 22, &kOutline},
      {kDrawRoundRectFill, "CRoundrectfillObj", 21, &kFilled},
      {kDrawEllipse, "CEllipseObj", 22, &kOutline},
      {kDrawEllipseFill, "CEllipsefillObj", 21, &kFilled},
      {kDrawPoly, "CPolyObj", 10 + 8 * 2, nullptr},
      {kDrawText, "CTextObj", 82 + 6, nullptr},
      {kDrawPen, "CPenObj", 10 + 8 * 2, nullptr},
      {kDrawPencil, "CPencilObj", 10 + 8 * 2, &kTwoPointList},
      {kDrawIcon, "CIconObj", 12, &kIcon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Sample(c.type);
    EXPECT_STREQ(o->GetClassName(), c.name);
    EXPECT_EQ(o->GetType(), c.type);
    EXPECT_EQ(o->GetId(), 4242);
    EXPECT_EQ(FindDrawClassByName(c.name), FindDrawClass(c.type));
    EXPECT_EQ(o->Encode(nullptr, 0), c.length);
    Bytes buf(size_t(c.length) + 4, 0xAB);
    EXPECT_EQ(o->Encode(nullptr, c.length), 0);
    EXPECT_EQ(o->Encode(buf.data(), c.length - 1), 0);
    EXPECT_EQ(buf[0], 0xAB);  // nothing written into a short buffer
    ASSERT_EQ(o->Encode(buf.data(), int(buf.size())), c.length);
    EXPECT_EQ(buf[size_t(c.length)], 0xAB);
    buf.resize(size_t(c.length));
    if (c.exact) {
      EXPECT_EQ(buf, *c.exact);
    }
    EXPECT_EQ(CreateDrawObj(c.type, 1)->Encode(buf.data(), int(buf.size())), 0);  // no points

    auto back = CreateDrawObj(c.type, 7);
    back->Decode(buf.data(), int(buf.size()));
    EXPECT_EQ(Encoded(*back), buf);
    EXPECT_EQ(PointsOf(*back), PointsOf(*o));
    if (c.type != kDrawIcon) {
      EXPECT_EQ(back->GetColor(), kColor);  // the icon payload has none
    }
    EXPECT_STREQ(back->GetText(), o->GetText());
  }
}

TEST(Encoding, PolygonAndPenCarryTheirClickedPoints) {
  const Bytes list = Encoded(*Sample(kDrawPoly));
  ASSERT_EQ(list.size(), 26u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 10), Bytes(kTwoPointList.begin(), kTwoPointList.begin() + 10));
  EXPECT_EQ(Bytes(list.begin() + 10, list.end()), Bytes(kTwoPointList.begin() + 10, kTwoPointList.end()));
  CPolyObj poly(1);
  poly.Decode(list.data(), int(list.size()));
  EXPECT_EQ(poly.GetCapacity(), 3u);  // one spare slot for the closing point
  CPenObj pen(1);
  pen.Decode(list.data(), int(list.size()));
  EXPECT_EQ(pen.GetCapacity(), 2u);
}

TEST(Encoding, TextPayloadFields) {
  const Bytes b = Encoded(*Sample(kDrawText));
  ASSERT_EQ(b.size(), 88u);
  auto u32 = [&](size_t off) { return uint32_t(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24); };
  EXPECT_EQ(u32(0), kColor);
  EXPECT_EQ(u32(4), 20u);    // lfHeight
  EXPECT_EQ(u32(20), 400u);  // lfWeight
  EXPECT_EQ(b[27], 134);     // lfCharSet
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[32])), "Arial");
  EXPECT_EQ(b[64] | b[65] << 8, 6);
  EXPECT_EQ(u32(66), 10u);
  EXPECT_EQ(u32(70), uint32_t(-20));
  EXPECT_EQ(u32(74), 300u);
  EXPECT_EQ(u32(78), 400u);
  EXPECT_EQ(std::string(b.begin() + 82, b.end()), "hi\r\nyo");
}

Bytes TextPayload(uint16_t declared, size_t actual, const char* face = "Song") {
  CTextObj t(1);
  const RECT box{0, 0, 100, 40};
  t.SetBounds(&box);
  LOGFONTA f{};
  std::strncpy(f.lfFaceName, face, sizeof(f.lfFaceName) - 1);
  t.SetFont(&f);
  Bytes b = Encoded(t);
  b[64] = uint8_t(declared);
  b[65] = uint8_t(declared >> 8);
  b.resize(82 + actual, 'x');
  return b;
}

TEST(Decoding, EdgeCases) {
  // A rectangle stored from its bottom-right-ish corner arrives normalised.
  {
    Bytes b = kOutline;
    const int32_t v[4] = {200, 50, 20, 150};
    std::memcpy(&b[6], v, 16);
    CRectObj r(1);
    r.Decode(b.data(), int(b.size()));
    ASSERT_EQ(r.GetPointCount(), 8u);
    EXPECT_EQ(r.GetPoints()[0], (POINT{20, 50}));
    EXPECT_EQ(r.GetPoints()[4], (POINT{200, 150}));
    EXPECT_EQ(r.GetPoints()[1], (POINT{110, 50}));
  }
  // Exact-length layouts: one byte more or less changes nothing.
  for (int32_t type : {kDrawLine, kDrawRect, kDrawRectFill, kDrawIcon}) {
    SCOPED_TRACE(type);
    auto o = Sample(type);
    const Bytes before = Encoded(*o);
    Bytes other = before;
    for (auto& byte : other) byte ^= 0x5A;
    for (int delta : {-1, 1}) {
      Bytes b = other;
      b.resize(size_t(int(b.size()) + delta), 0);
      o->Decode(b.data(), int(b.size()));
      EXPECT_EQ(Encoded(*o), before);
    }
  }
  // A point list one byte too long takes colour and pen, keeps its points.
  {
    auto o = Sample(kDrawPencil);
    Bytes b = kTwoPointList;
    b[0] = 0x44;
    b[4] = 1;
    b[5] = 9;
    b[10] = 0x77;
    b.push_back(0);
    const auto points = PointsOf(*o);
    o->Decode(b.data(), int(b.size()));
    EXPECT_EQ(o->GetColor(), 0x00112244u);
    EXPECT_EQ(o->GetPenStyle(), 1);
    EXPECT_EQ(o->GetPenWidth(), 9);
    EXPECT_EQ(PointsOf(*o), points);
  }
  // n = 0x20000000 with a 10-byte payload: the head is taken, nothing else.
  {
    auto o = Sample(kDrawPen);
    Bytes b(kTwoPointList.begin(), kTwoPointList.begin() + 10);
    b[6] = 0, b[7] = 0, b[8] = 0, b[9] = 0x20;
    const auto points = PointsOf(*o);
    o->Decode(b.data(), int(b.size()));
    EXPECT_EQ(PointsOf(*o), points);
  }
  // Text: 177 bytes travel, 178 arrive as an empty text; an inconsistent L keeps the old text.
  {
    CTextObj t(1);
    Bytes b = TextPayload(177, 177);
    t.Decode(b.data(), int(b.size()));
    EXPECT_EQ(std::string(t.GetText()), std::string(177, 'x'));
    CTextObj u(1);
    b = TextPayload(178, 178);
    u.Decode(b.data(), int(b.size()));
    EXPECT_STREQ(u.GetText(), "");
    EXPECT_EQ(u.GetPointCount(), 8u);  // the box is still taken
    b = TextPayload(10, 12);
    t.Decode(b.data(), int(b.size()));
    EXPECT_EQ(std::string(t.GetText()), std::string(177, 'x'));
  }
  // A face name filling all 32 bytes reads as 31.
  {
    Bytes b = TextPayload(0, 0);
    std::memset(&b[32], 'F', 32);
    CTextObj t(1);
    t.Decode(b.data(), int(b.size()));
    LOGFONTA f{};
    t.GetFont(&f);
    EXPECT_EQ(std::string(f.lfFaceName), std::string(31, 'F'));
  }
  // An icon payload sets the marker's box beside its anchor.
  {
    CIconObj icon(1);
    icon.Decode(kIcon.data(), int(kIcon.size()));
    EXPECT_EQ(icon.GetIconId(), 102);
    EXPECT_EQ(icon.GetPoints()[0], (POINT{468, 585}));
    EXPECT_EQ(icon.GetPoints()[4], (POINT{500, 617}));
  }
  // Codes outside 1 to 13 name no class.
  EXPECT_EQ(CreateDrawObj(0, 1), nullptr);
  EXPECT_EQ(CreateDrawObj(14, 1), nullptr);
  EXPECT_EQ(FindDrawClassByName("CDrawObj"), nullptr);
}

TEST(Archive, RecordsStoreAndLoad) {
  size_t count = 0;
  const DrawClassInfo* classes = DrawClasses(&count);
  ASSERT_EQ(count, 13u);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(classes[i].name);
    auto o = Sample(classes[i].type);
    qv::ByteWriter w;
    o->Serialize(w);
    const Bytes record = w.Take();
    const Bytes payload = Encoded(*o);
    ASSERT_EQ(record.size(), 9 + payload.size());
    EXPECT_EQ(record[0], uint8_t(classes[i].type));
    EXPECT_EQ(record[1] | record[2] << 8, 4242);
    EXPECT_EQ(size_t(record[5] | record[6] << 8), payload.size());
    auto back = classes[i].create(-1);
    qv::ByteReader r(record.data(), record.size());
    ASSERT_TRUE(back->Serialize(r));
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(back->GetId(), 4242);
    EXPECT_EQ(Encoded(*back), payload);
  }
}

TEST(Archive, LoadRefusals) {
  CLineObj source(77);
  source.OnLButtonDown(POINT{1, 1});
  source.OnLButtonUp(POINT{9, 9});
  qv::ByteWriter w;
  source.Serialize(w);
  Bytes record = w.Take();
  // Cut anywhere before the end: the load fails.
  for (size_t cut = 0; cut < record.size(); ++cut) {
    CLineObj o;
    qv::ByteReader r(record.data(), cut);
    EXPECT_FALSE(o.Serialize(r)) << cut;
  }
  // n passing what is left fails before anything is taken from it.
  Bytes big = record;
  big[5] = 0xFF, big[6] = 0xFF, big[7] = 0xFF, big[8] = 0x7F;
  CLineObj o;
  qv::ByteReader r(big.data(), big.size());
  EXPECT_FALSE(o.Serialize(r));
  EXPECT_EQ(o.GetPointCount(), 0u);
  // n = 0: type and id only, the object keeps no payload.
  const Bytes empty = {1, 5, 0, 0, 0, 0, 0, 0, 0};
  CLineObj e;
  qv::ByteReader er(empty.data(), empty.size());
  EXPECT_TRUE(e.Serialize(er));
  EXPECT_EQ(e.GetId(), 5);
  EXPECT_EQ(e.GetPointCount(), 0u);
  // An object without points stores n = 0.
  qv::ByteWriter ew;
  e.Serialize(ew);
  EXPECT_EQ(ew.Buffer(), empty);
}

}  // namespace
}  // namespace qv::docshare
