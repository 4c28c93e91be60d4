/*
 * Checks ByteWriter and ByteReader as a pair: values are written little-endian into a byte vector
 * and read back in the same order, fixed-width text fields are padded or cut and zero-terminated,
 * a short read fails and stays failed returning zero, and patches rewrite earlier fields in place.
 */
#include "foundation/byte_io.h"

#include <gtest/gtest.h>

using qv::ByteReader;
using qv::ByteWriter;

TEST(ByteIo, WritesAndReadsLittleEndian) {
  ByteWriter w;
  w.U8(0x01).U16(0x0203).U32(0x04050607).I32(-2).Text("ab", 4).Bytes("xyz", 3);
  // 0x0203 is stored as 03 02 and -2 as FE FF FF FF; Text("ab", 4) pads to 4 bytes with zeros.
  const std::vector<uint8_t> expected = {0x01, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04, 0xFE, 0xFF, 0xFF,
                                         0xFF, 'a',  'b',  0,    0,    'x',  'y',  'z'};
  EXPECT_EQ(w.Buffer(), expected);
  ByteReader r(w.Data(), w.Size());
  EXPECT_EQ(r.U8(), 1);
  EXPECT_EQ(r.U16(), 0x0203);
  EXPECT_EQ(r.U32(), 0x04050607u);
  EXPECT_EQ(r.I32(), -2);
  EXPECT_EQ(r.Text(4), "ab");
  char xyz[3];
  EXPECT_TRUE(r.Bytes(xyz, 3));
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_TRUE(r.Ok());
}

TEST(ByteIo, ShortInputFailsWithoutReadingPast) {
  const uint8_t data[3] = {1, 2, 3};
  ByteReader r(data, 3);
  EXPECT_EQ(r.U16(), 0x0201);
  EXPECT_EQ(r.U16(), 0);  // only one byte left
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.U8(), 0);  // stays failed
  ByteReader t(data, 3);
  EXPECT_EQ(t.Text(5), "");
  EXPECT_FALSE(t.Ok());
}

TEST(ByteIo, TextFieldsAreBoundedAndTerminated) {
  ByteWriter w;
  // "abcdef" is cut to fit a 4-byte field whose last byte is zero.
  w.Text("abcdef", 4);
  EXPECT_EQ(w.Size(), 4u);
  EXPECT_EQ(w.Buffer().back(), 0);
  const char unterminated[4] = {'w', 'x', 'y', 'z'};
  ByteReader r(unterminated, 4);
  // A field with no zero byte yields all 4 characters.
  EXPECT_EQ(r.Text(4), "wxyz");
}

TEST(ByteIo, PatchesEarlierLengths) {
  ByteWriter w;
  w.U16(0).U32(0).U8(9);
  w.PatchU16(0, 0xBEEF);
  w.PatchU32(2, 7);
  w.PatchU32(4, 1);  // would run past the end: ignored
  ByteReader r(w.Data(), w.Size());
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.U32(), 7u);
}
