/*
 * Checks picture preparation for sending. ConvertPictureToJpeg turns BMP, GIF, ICO and JPEG pages
 * into baseline JPEGs, with transparent pixels laid over white, and refuses metafiles.
 * CompressFile runs the JPEG and gzip steps as the task's flags select, updates the table entry it
 * is given, and returns the same prepared file when asked again. A converter path source, when
 * installed, supplies the page to convert. UnCompressFile replaces the final file with the
 * unpacked download and deletes the received archive. The picture builders below make small
 * in-memory files of each format, all with a blue right half.
 */
#include "filetrans/picture_prep.h"

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>

#include "filetrans/gzip_file.h"
#include "filetrans/tests/test_task.h"
#include "platform/picture/bmp_file.h"
#include "platform/picture/jpeg_file.h"
#include "platform/picture/picture_loader.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

using namespace qv::picture;
using qv::testing::ReadFile;
using qv::testing::WriteFile;

namespace {

constexpr int kW = 48, kH = 32;  // left half transparent in GIF and ICO pages, blue right half

std::string Bmp() {
  // Bmp24RowBytes pads each row, so pixels are placed by row stride and not by width times three.
  std::vector<uint8_t> px(Bmp24ImageBytes(kW, kH));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &px[Bmp24RowBytes(kW) * size_t(y) + 3 * size_t(x)];
      // BMP pixels are stored blue first, so this is pure blue.
      p[0] = 255, p[1] = 0, p[2] = 0;  // blue
    }
  std::vector<uint8_t> f = Bmp24Headers(kW, kH);
  f.insert(f.end(), px.begin(), px.end());
  return std::string(f.begin(), f.end());
}

// giflib output callback: appends each block to the std::string passed as UserData and reports
// every byte as written.
int WriteMem(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
  return n;
}

// Two-colour GIF: index 0 (black) is marked transparent and fills the left half; index 1 (blue)
// fills the right half.
std::string Gif() {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteMem, &err);
  GifColorType colours[2] = {{0, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  // Selects the 89a version, which the graphics control extension needs.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, kW, kH, 1, 0, map);
  GifByteType gce[4] = {1, 0, 0, 0};  // index 0 transparent
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr);
  GifPixelType line[kW];
  for (int x = 0; x < kW; ++x) line[x] = x < kW / 2 ? 0 : 1;
  for (int y = 0; y < kH; ++y) EGifPutLine(gif, line, kW);
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Writes the low n bytes of v at offset at, least significant first.
void Put(std::string& f, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) f[at + size_t(i)] = char(v >> (8 * i));
}

std::string Ico() {
  // The icon image is a 40-byte bitmap header, 32-bit pixels and a one-bit mask with padded rows;
  // the file adds a 6-byte directory header and one 16-byte entry, hence 22.
  const size_t image = 40 + size_t(kW) * kH * 4 + PaddedRowBytes(kW, 1) * kH;
  std::string f(22 + image, 0);
  // Type 1 (icon) and one image.
  Put(f, 2, 1, 2);
  Put(f, 4, 1, 2);
  f[6] = char(kW), f[7] = char(kH);
  // Image size, then its offset of 22 in the file.
  Put(f, 14, uint32_t(image), 4);
  Put(f, 18, 22, 4);
  Put(f, 22, 40, 4);
  Put(f, 26, kW, 4);
  // ICO bitmap headers give twice the height, counting the pixel rows and the mask rows.
  Put(f, 30, kH * 2, 4);
  Put(f, 34, 1, 2);
  Put(f, 36, 32, 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) Put(f, 62 + 4 * size_t(y * kW + x), x < kW / 2 ? 0 : 0xFF0000FFu, 4);
  return f;
}

std::string Jpeg(const qv::testing::TempDir& dir) {
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
  // RGB order, so byte 2 is blue.
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i + 2] = 255;
  std::string err;
  // Row stride kW * 3 at quality 90; the file is read back so the case holds its bytes.
  WriteJpegFile(dir.File("src.jpg").c_str(), kW, kH, rgb.data(), kW * 3, 90, &err);
  return ReadFile(dir.File("src.jpg"));
}

// Baseline: SOF0 (FF C0) and no progressive SOF2.
bool IsBaselineJpeg(const std::string& j) {
  return j.size() > 4 && uint8_t(j[0]) == 0xFF && uint8_t(j[1]) == 0xD8 && j.find("\xFF\xC0") != std::string::npos &&
         j.find("\xFF\xC2") == std::string::npos;
}

TEST(PicturePrep, PagesBecomeBaselineJpegOverWhite) {
  qv::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool transparentLeft;
  } cases[] = {{"bmp", Bmp(), false}, {"gif", Gif(), true}, {"ico", Ico(), true}, {"jpeg", Jpeg(dir), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.File(std::string("page.") + c.name), dst = src + ".out.jpeg";
    WriteFile(src, c.bytes);
    ASSERT_TRUE(ConvertPictureToJpeg(src.c_str(), dst.c_str()));
    const std::string j = ReadFile(dst);
    // Every output must be baseline, even from a JPEG source.
    EXPECT_TRUE(IsBaselineJpeg(j));
    Picture pic;
    ASSERT_EQ(LoadPictureFile(dst.c_str(), &pic), PictureError::kNone);
    ASSERT_EQ(pic.width, kW);
    ASSERT_EQ(pic.height, kH);
    // Samples the middle row four pixels in from each edge, away from the border between the
    // halves.
    const uint32_t left = pic.argb[size_t(kH / 2 * kW + 4)], right = pic.argb[size_t(kH / 2 * kW + kW - 4)];
    // JPEG is lossy, so each of the three colour bytes may differ by up to 24; the top byte is not
    // compared.
    auto near = [](uint32_t p, uint32_t want) {
      for (int s = 0; s < 24; s += 8)
        if (std::abs(int((p >> s) & 0xFF) - int((want >> s) & 0xFF)) > 24) return false;
      return true;
    };
    EXPECT_TRUE(near(right, 0x0000FF)) << std::hex << right;
    // Transparent pixels must come out white; opaque sources stay blue on both sides.
    EXPECT_TRUE(near(left, c.transparentLeft ? 0xFFFFFF : 0x0000FF)) << std::hex << left;
  }
  EXPECT_FALSE(ConvertPictureToJpeg(nullptr, dir.File("x").c_str()));
  EXPECT_FALSE(ConvertPictureToJpeg(dir.File("page.bmp").c_str(), nullptr));
  EXPECT_FALSE(ConvertPictureToJpeg(dir.File("missing").c_str(), dir.File("x").c_str()));
  // These header bytes must lead to the metafile refusal logged below.
  WriteFile(dir.File("wmf"), std::string("\xD7\xCD\xC6\x9A\0\0\0\0\0\0\0\0", 12));
  LogCapture log;
  EXPECT_FALSE(ConvertPictureToJpeg(dir.File("wmf").c_str(), dir.File("x").c_str()));
  EXPECT_TRUE(log.Contains("metafile pictures (WMF, EMF) are not supported"));
}

TEST(PicturePrep, CompressFileStepsAndReuse) {
  qv::testing::TempDir dir;
  const std::string page = dir.File("p1.bmp");
  WriteFile(page, Bmp());
  const uint8_t id[16] = {1};
  const char* paths[1] = {page.c_str()};
  struct Case {
    const char* name;
    int jpeg, cmp;
  } cases[] = {{"jpeg only", 1, 0}, {"gzip only", 0, 1}, {"both", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTask task;
    // The JPEG flag is set before GetFileInfo and the gzip step comes from its last argument.
    task.SetJpegFlag(c.jpeg);
    ASSERT_TRUE(task.GetFileInfo(1, id, 2, paths, "127.0.0.1", 9, 1, c.cmp));
    FileEntry rec = task.TableEntry(0);
    // CompressFile writes the chosen steps and the file to send back into rec.
    ASSERT_TRUE(task.CompressFile(rec, 0));
    EXPECT_EQ(rec.bJpeg, uint32_t(c.jpeg));
    EXPECT_EQ(rec.bCompressed, uint32_t(c.cmp));
    const std::string sent = rec.szLocalFile;
    if (c.cmp) {
      ASSERT_EQ(sent.substr(sent.size() - 4), ".zip");
      const std::string z = ReadFile(sent);
      std::string inner;
      ASSERT_TRUE(qv::filetrans::GunzipBuffer(reinterpret_cast<const uint8_t*>(z.data()), z.size(), &inner));
      // The stored name runs from offset 10 to its terminating zero.
      const size_t nameEnd = z.find('\0', 10);
      const std::string fname = z.substr(10, nameEnd - 10);
      if (c.jpeg) {
        // The gzip holds the JPEG made from the page; FNAME is that JPEG's base name.
        EXPECT_TRUE(IsBaselineJpeg(inner));
        // The JPEG's name is the page's name with a suffix ending in ".jpeg".
        EXPECT_EQ(fname.rfind("p1.bmp", 0), 0u);
        EXPECT_EQ(fname.substr(fname.size() - 5), ".jpeg");
      } else {
        EXPECT_EQ(inner, Bmp());
        EXPECT_EQ(fname, "p1.bmp");
      }
    } else {
      // Without gzip, the JPEG is sent and its path starts with the page's path.
      EXPECT_EQ(sent.rfind(page, 0), 0u);
      EXPECT_EQ(sent.substr(sent.size() - 5), ".jpeg");
      EXPECT_TRUE(IsBaselineJpeg(ReadFile(sent)));
    }
    // A repeated request of the same selection sends the same prepared file.
    ASSERT_TRUE(task.CompressFile(rec, 0));
    EXPECT_EQ(rec.szLocalFile, sent);
  }
  // A page that is not a picture fails with its line.
  WriteFile(dir.File("p2.txt"), "hello");
  // A text page fails the JPEG step and the log names its table index.
  const char* bad[1] = {nullptr};
  std::string p2 = dir.File("p2.txt");
  bad[0] = p2.c_str();
  TestTask task;
  task.SetJpegFlag(1);
  ASSERT_TRUE(task.GetFileInfo(1, id, 2, bad, "127.0.0.1", 9, 1, 0));
  LogCapture log;
  FileEntry rec = task.TableEntry(0);
  EXPECT_FALSE(task.CompressFile(rec, 0));
  EXPECT_TRUE(log.Contains("Convert to jpeg failed local[0]=" + p2));
}

TEST(PicturePrep, ConverterPathSourceFeedsFirstStep) {
  qv::testing::TempDir dir;
  const std::string page = dir.File("conv2.bmp");
  WriteFile(page, Bmp());
  // Records which page number the task asks for and hands back the prepared page.
  struct Source : qv::filetrans::IConvertPathSource {
    std::string path;
    int asked = 0;
    std::string GetConvertFilePath(int n) override {
      asked = n;
      return path;
    }
  } source;
  source.path = page;
  // The source is installed for all tasks, so it is removed before any assertion can leave it
  // pointing at this local.
  qv::filetrans::SetConvertPathSource(&source);
  const uint8_t id[16] = {1};
  TestTask task;
  task.SetJpegFlag(1);
  // Without local paths, entry 1 gets its file only from the source.
  ASSERT_TRUE(task.GetFileInfo(1, id, 2, nullptr, "127.0.0.1", 9, 3, 0));
  FileEntry rec = task.TableEntry(1);
  const bool ok = task.CompressFile(rec, 1);
  qv::filetrans::SetConvertPathSource(nullptr);
  ASSERT_TRUE(ok);
  // Entry 1 is asked for as page 2, the index plus one.
  EXPECT_EQ(source.asked, 2);  // page n + 1
  EXPECT_EQ(rec.szLocalFile.rfind(page, 0), 0u);
}

TEST(PicturePrep, UnCompressReplacesFinalAndDeletesReceived) {
  qv::testing::TempDir dir;
  const uint8_t id[16] = {1};
  const std::string final = dir.File("page3.jpg"), src = dir.File("content"), received = dir.File("page3.jpg77.zip");
  WriteFile(src, "new page content");
  std::string err;
  ASSERT_TRUE(qv::filetrans::GzipFile(src, received, &err));
  // The old file is longer than the new content, so the check shows it was replaced and not partly
  // overwritten.
  WriteFile(final, "an older, longer page file that must be replaced");
  TestTask task;
  ASSERT_TRUE(task.GetFileInfo(1, id, 2, nullptr, "127.0.0.1", 9, 1, 1));
  ASSERT_TRUE(task.UnCompressFile(received, final));
  EXPECT_EQ(ReadFile(final), "new page content");
  EXPECT_FALSE(qv::testing::FileExists(received));

  WriteFile(received, "damaged");
  LogCapture log;
  EXPECT_FALSE(task.UnCompressFile(received, final));
  // On failure the error text is logged, and the final file keeps its earlier content.
  EXPECT_TRUE(log.Contains("CFtpMgrBase::UnCompressFile Failed file=" + final +
                           " error=problem with zipping/unzipping operation : "));
  EXPECT_EQ(ReadFile(final), "new page content");

  TestTask plain;  // without cmpFlag nothing is unpacked
  ASSERT_TRUE(plain.GetFileInfo(1, id, 2, nullptr, "127.0.0.1", 9, 1, 0));
  // Without the gzip flag nothing is read, so even a missing received file succeeds.
  EXPECT_TRUE(plain.UnCompressFile(dir.File("none"), final));
}

}  // namespace
