/*
 * Checks the gzip helpers against zlib itself. A compressed file must carry fixed header bytes,
 * then the source's base name, then exactly the raw level-6 deflate stream of the data, and it
 * must unpack back to the same bytes. Each failure path must give an error text that starts with
 * its own fixed phrase, and GunzipFile must honour an optional limit on output size. Sample makes
 * data that is partly random and partly repeating, so it compresses to something that is neither
 * empty nor trivial.
 */
#include "filetrans/gzip_file.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "testing/temp_dir.h"

using namespace qv::filetrans;
using qv::testing::ReadFile;
using qv::testing::WriteFile;

namespace {

std::string Sample(size_t n) {
  std::string s(n, 0);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step; every seventh byte takes bits 16 to 23 of the state and the
    // others cycle through 13 letters.
    x = x * 1103515245 + 12345;
    s[i] = char(i % 7 == 0 ? (x >> 16) : 'a' + i % 13);
  }
  return s;
}

TEST(Gzip, HeaderAndRoundTrip) {
  qv::testing::TempDir dir;
  // The stored name is the source's base name, not the target's "page1.jpeg123.zip".
  const std::string src = dir.File("page1.jpeg"), gz = dir.File("page1.jpeg123.zip"), out = dir.File("out");
  const std::string data = Sample(300000);
  WriteFile(src, data);
  std::string err;
  ASSERT_TRUE(GzipFile(src, gz, &err)) << err;
  const std::string z = ReadFile(gz);
  const uint8_t head[10] = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0x0B};
  ASSERT_GT(z.size(), 30u);
  // The offset is streamed with each failure so a mismatch names its byte.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(uint8_t(z[size_t(i)]), head[i]) << i;
  // The name and its terminating zero take offsets 10 to 20, so the compressed stream starts at
  // 21.
  EXPECT_EQ(z.substr(10, 11), std::string("page1.jpeg\0", 11));
  // Level 6 deflate of the same bytes (raw stream) is what follows the name.
  std::string raw(compressBound(uLong(data.size())) + 64, 0);
  z_stream zs{};
  // Negative window bits give a raw deflate stream with no zlib wrapper, matching what GzipFile
  // writes after the name.
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = (Bytef*)data.data();
  zs.avail_in = uInt(data.size());
  zs.next_out = (Bytef*)raw.data();
  zs.avail_out = uInt(raw.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  raw.resize(zs.total_out);
  deflateEnd(&zs);
  EXPECT_EQ(z.substr(21, raw.size()), raw);
  ASSERT_TRUE(GunzipFile(gz, out, &err)) << err;
  EXPECT_EQ(ReadFile(out), data);

  // Base names after '/', '\' and ':'.
  EXPECT_EQ(GzipBaseName("C:\\tmp\\a.bmp"), "a.bmp");
  EXPECT_EQ(GzipBaseName("d:x.gif"), "x.gif");
  EXPECT_EQ(GzipBaseName("plain"), "plain");
}

TEST(Gzip, FailuresCarryTheirTexts) {
  qv::testing::TempDir dir;
  const std::string src = dir.File("a"), gz = dir.File("a.zip");
  WriteFile(src, Sample(5000));
  std::string err;
  ASSERT_TRUE(GzipFile(src, gz, &err));
  const std::string z = ReadFile(gz);
  // Cutting 20 bytes removes the 8-byte gzip trailer and the end of the compressed data.
  WriteFile(dir.File("cut.zip"), z.substr(0, z.size() - 20));
  std::string bad = z;
  // Offset 40 lies past the 10-byte header and the two-byte name "a\0", so the flipped bits land
  // inside the compressed data.
  bad[40] ^= 0x55;
  WriteFile(dir.File("bad.zip"), bad);
  WriteFile(dir.File("plain.zip"), "not a gzip file at all");

  struct Case {
    const char* name;
    bool zip;
    std::string from, to;
    const char* text;
  } cases[] = {
      {"missing source", true, dir.File("none"), dir.File("x"), "unable to open source file"},
      {"same name", true, src, src, "target name must be different than source name"},
      {"no target folder", true, src, dir.File("no/x"), "unable to create target file"},
      {"missing gzip", false, dir.File("none"), dir.File("x"), "unable to open source file"},
      {"same name unzip", false, gz, gz, "target name must be different than source name"},
      {"truncated", false, dir.File("cut.zip"), dir.File("x"), "problem with zipping/unzipping operation : "},
      {"damaged", false, dir.File("bad.zip"), dir.File("x"), "problem with zipping/unzipping operation : "},
      {"not gzip", false, dir.File("plain.zip"), dir.File("x"), "problem with zipping/unzipping operation : "},
  };
  for (const Case& c : cases) {
    err.clear();
    EXPECT_FALSE(c.zip ? GzipFile(c.from, c.to, &err) : GunzipFile(c.from, c.to, &err)) << c.name;
    // rfind at 0 checks that the error text starts with the expected phrase; the damaged cases add
    // zlib's own detail after it.
    EXPECT_EQ(err.rfind(c.text, 0), 0u) << c.name << ": " << err;
  }
  // Output beyond the limit fails.
  EXPECT_FALSE(GunzipFile(gz, dir.File("y"), &err, 4096));
  EXPECT_TRUE(GunzipFile(gz, dir.File("y"), &err, 5000));
}

}  // namespace
