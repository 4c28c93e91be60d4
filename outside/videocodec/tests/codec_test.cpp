/*
 * Tests the codec library through its C entry points only. EncodeSequence and DecodeSequence run
 * one encoder or decoder over a list of pictures and hand back the frames or the decoded RGB
 * words, which most tests compare. The checks cover the codec list, exact round trips of the test
 * codec, PSNR floors for H.264 at several sizes and drawing formats, the key-frame schedule, reads
 * kept inside the caller's picture, writes kept inside the output buffer, refusals of bad input
 * and handles, and the exported symbols.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "outside/videocodec/qv_codec.h"
#include "outside/videocodec/tests/test_pictures.h"
#include "testing/guarded_picture.h"
#include "testing/loaded_library.h"

using namespace qv::codec::testing;

namespace {

constexpr int kH264Index = 0, kTestIndex = 1;

// Fields in order: nCmpMode 0, nFrameRate and nFrameRate2 fps, quality 0, nReserved 80, nBitRate,
// bVideoSizeType 1. A bit rate of 0 takes the H.264 encoder's quality path, where quality 0
// becomes 50.
VIDEO_ENCODE_PARAM Param(int bitRate, int fps = 15) { return VIDEO_ENCODE_PARAM{0, fps, fps, 0, 80, bitRate, 1}; }

// Stays -1 when the call fails; the EXPECT records the failure without ending the test.
int TypeOf(int index) {
  int type = -1;
  EXPECT_NE(VIDEO_Codec_GetType(index, &type), 0);
  return type;
}

// One encoder over a sequence of pictures, keeping each encoded frame.
struct Encoded {
  // One entry for each picture that went in.
  std::vector<std::vector<uint8_t>> frames;
  // Parallel to frames: whether the encoder flagged that frame as a key frame.
  std::vector<bool> keys;
};
Encoded EncodeSequence(int type, const BITMAPINFOHEADER& in, const VIDEO_ENCODE_PARAM& param,
                       const std::vector<std::vector<uint8_t>>& pictures) {
  Encoded out;
  void* enc = VIDEO_Encode_StartCompress(type, &in, &param);
  EXPECT_NE(enc, nullptr);
  // An empty result makes the callers' size assertions fail instead of reading missing frames.
  if (!enc) return out;
  // One buffer of the size the API requires, reused for each picture; each frame is copied out
  // before the next call.
  std::vector<uint8_t> buffer(VIDEO_MAX_ENCODED_FRAME);
  for (const auto& p : pictures) {
    VIDEO_CODEC_FRAME f{p.data(), int(p.size()), buffer.data(), 0, 0};
    EXPECT_NE(VIDEO_Encode_Compress(enc, &f), 0);
    // More than 1 byte is required, so a picture for which the encoder gave nothing fails here.
    EXPECT_GT(f.nOutputLen, 1);
    out.frames.emplace_back(buffer.begin(), buffer.begin() + f.nOutputLen);
    out.keys.push_back(f.bKeyFrame != 0);
  }
  VIDEO_Encode_EndCompress(&enc);
  EXPECT_EQ(enc, nullptr);
  return out;
}

// Decodes every frame into the format; returns the pictures as RGB words.
std::vector<std::vector<uint32_t>> DecodeSequence(int type, const BITMAPINFO& format, const Encoded& e) {
  std::vector<std::vector<uint32_t>> out;
  void* dec = VIDEO_Decode_StartDecompress(type, &format);
  EXPECT_NE(dec, nullptr);
  if (!dec) return out;
  const auto& h = format.bmiHeader;
  // Slack past biSizeImage, so a write just past the format does not corrupt the heap.
  std::vector<uint8_t> buffer(h.biSizeImage + 1024);
  for (const auto& frame : e.frames) {
    VIDEO_CODEC_FRAME f{frame.data(), int(frame.size()), buffer.data(), 0, 0};
    EXPECT_NE(VIDEO_Decode_Decompress(dec, &f), 0);
    // FromDib reads the picture with the header's own width, height and depth, including a
    // negative height.
    out.push_back(FromDib(buffer.data(), h.biWidth, h.biHeight, h.biBitCount));
  }
  VIDEO_Decode_EndDecompress(&dec);
  EXPECT_EQ(dec, nullptr);
  return out;
}

TEST(CodecList, TwoCodecsWithDistinctTypesInThreeBits) {
  ASSERT_EQ(VIDEO_Codec_GetCount(), 2);
  const int h264 = TypeOf(kH264Index), test = TypeOf(kTestIndex);
  EXPECT_EQ(h264, VIDEO_CODEC_TYPE_H264);
  EXPECT_EQ(test, VIDEO_CODEC_TYPE_TEST);
  // The two types must stay apart in the 3 bits that travel in each frame header, and the H.264
  // type must fit in them.
  EXPECT_NE(h264 & 7, test & 7);
  EXPECT_EQ(h264, h264 & 7);
  int type = 0;
  EXPECT_EQ(VIDEO_Codec_GetType(2, &type), 0);
  EXPECT_EQ(VIDEO_Codec_GetType(-1, &type), 0);
  // A null type pointer is refused rather than written through.
  EXPECT_EQ(VIDEO_Codec_GetType(0, nullptr), 0);
  EXPECT_EQ(VIDEO_Codec_GetName(0, 0, 0), int(FourCc('H', '2', '6', '4')));
  EXPECT_EQ(VIDEO_Codec_GetName(1, 0, 0), int(FourCc('T', 'E', 'S', 'T')));
  EXPECT_EQ(VIDEO_Codec_GetName(5, 0, 0), 0);
}

// The test codec gives back exactly what went in, in 24 and 32-bit formats, and the 5-6-5
// form of it in 16 bits; odd widths leave rows that are not whole words.
class TestCodecExact : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(TestCodecExact, RoundTripIsExact) {
  const auto [inBits, outBits, w] = GetParam();
  // 176 pairs with 144; the odd width 33 pairs with 7 rows.
  const int h = w == 176 ? 144 : 7;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::vector<uint32_t>> expected;
  for (int n = 0; n < 5; ++n) {
    auto rgb = MakePicture(w, h, n);
    pictures.push_back(ToDib(rgb, w, h, inBits));
    // The expectation is the source carried through the output depth, so the 5-6-5 loss at 16 bits
    // is part of it.
    expected.push_back(FromDib(ToDib(rgb, w, h, outBits).data(), w, h, outBits));
  }
  const int type = TypeOf(kTestIndex);
  // The test codec does not read the bit rate.
  auto e = EncodeSequence(type, InputHeader(w, h, inBits), Param(0), pictures);
  auto decoded = DecodeSequence(type, OutputFormat(w, h, outBits), e);
  ASSERT_EQ(decoded.size(), expected.size());
  for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], expected[i]) << "frame " << i;
}

// 2 input depths by 3 output depths by 2 widths give 12 cases.
INSTANTIATE_TEST_SUITE_P(Formats, TestCodecExact,
                         ::testing::Combine(::testing::Values(24, 32), ::testing::Values(16, 24, 32),
                                            ::testing::Values(176, 33)));

using qv::testing::GuardedPicture;

// The converter's row readers run ahead of each row; the caller's picture ends exactly at its
// size, so the encoders read nothing past it (a read past it faults here).
struct GuardedInput {
  // Codec index, not type number.
  int codec;
  // BI_RGB or a four-character YUV code.
  uint32_t compression;
  int bits, width, height;
};
class EncoderInputBounds : public ::testing::TestWithParam<GuardedInput> {};

TEST_P(EncoderInputBounds, ReadsNothingPastTheCallersPicture) {
  const GuardedInput c = GetParam();
  auto rgb = MakePicture(c.width, c.height, 0);
  // YUV layouts are built by ToYuv, RGB ones as DIB rows.
  std::vector<uint8_t> bytes =
      c.compression == BI_RGB ? ToDib(rgb, c.width, c.height, c.bits) : ToYuv(rgb, c.width, c.height, c.compression);
  const BITMAPINFOHEADER in = InputHeader(c.width, c.height, c.bits, c.compression);
  ASSERT_GE(bytes.size(), in.biSizeImage);
  // Trims the bytes to exactly biSizeImage, so the end of the buffer is the end of the picture.
  bytes.resize(in.biSizeImage);
  GuardedPicture guarded(bytes);
  ASSERT_NE(guarded.data(), nullptr);
  const int type = TypeOf(c.codec);
  // The test codec ignores the bit rate; H.264 runs at 500000 bits per second.
  const VIDEO_ENCODE_PARAM param = Param(500000);
  void* enc = VIDEO_Encode_StartCompress(type, &in, &param);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> out(VIDEO_MAX_ENCODED_FRAME);
  VIDEO_CODEC_FRAME f{guarded.data(), int(bytes.size()), out.data(), 0, 0};
  EXPECT_NE(VIDEO_Encode_Compress(enc, &f), 0);
  EXPECT_GT(f.nOutputLen, 1);
  VIDEO_Encode_EndCompress(&enc);
}

// The test codec takes odd sizes down to 1 x 1; every H.264 case has even sides, since odd ones
// are refused at open.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EncoderInputBounds,
    ::testing::Values(GuardedInput{kTestIndex, BI_RGB, 24, 33, 7}, GuardedInput{kTestIndex, BI_RGB, 32, 17, 5},
                      GuardedInput{kTestIndex, BI_RGB, 24, 1, 1}, GuardedInput{kH264Index, BI_RGB, 24, 34, 6},
                      GuardedInput{kH264Index, BI_RGB, 32, 64, 48}, GuardedInput{kH264Index, BI_I420, 12, 34, 6},
                      GuardedInput{kH264Index, FourCc('N', 'V', '1', '2'), 12, 34, 6},
                      GuardedInput{kH264Index, FourCc('Y', 'U', 'Y', '2'), 16, 34, 6}));

// A delta frame decodes only once the key frame before it has been decoded in the same decoder.
TEST(TestCodec, DeltaFrameWithoutItsReferenceIsRefused) {
  const int w = 64, h = 48, type = TypeOf(kTestIndex);
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 0; n < 3; ++n) pictures.push_back(ToDib(MakePicture(w, h, n), w, h, 32));
  auto e = EncodeSequence(type, InputHeader(w, h, 32), Param(0), pictures);
  // With 3 pictures the schedule gives a key frame first and delta frames after it.
  ASSERT_TRUE(e.keys[0]);
  ASSERT_FALSE(e.keys[1]);
  BITMAPINFO format = OutputFormat(w, h, 32);
  void* dec = VIDEO_Decode_StartDecompress(type, &format);
  std::vector<uint8_t> out(format.bmiHeader.biSizeImage + 1024);
  VIDEO_CODEC_FRAME delta{e.frames[1].data(), int(e.frames[1].size()), out.data(), 0, 0};
  // A fresh decoder has no reference picture, so the delta frame is refused.
  EXPECT_EQ(VIDEO_Decode_Decompress(dec, &delta), 0);
  VIDEO_CODEC_FRAME key{e.frames[0].data(), int(e.frames[0].size()), out.data(), 0, 0};
  EXPECT_NE(VIDEO_Decode_Decompress(dec, &key), 0);
  // Frame 1 XORs against frame 0, which is now the reference, so the same bytes now decode.
  EXPECT_NE(VIDEO_Decode_Decompress(dec, &delta), 0);
  VIDEO_Decode_EndDecompress(&dec);
}

TEST(TestCodec, FrameLargerThanTheEncoderRoomIsDropped) {
  // Noise does not compress: 1280 x 720 x 3 bytes exceed the room of 1,382,327 bytes.
  const int w = 1280, h = 720;
  std::vector<uint8_t> noise(size_t(w) * h * 3);
  // A fixed seed keeps the noise, and so the frame size, the same on every run.
  std::mt19937 rng(7);
  for (auto& b : noise) b = uint8_t(rng());
  const BITMAPINFOHEADER in = InputHeader(w, h, 24);
  const VIDEO_ENCODE_PARAM param = Param(0);
  void* enc = VIDEO_Encode_StartCompress(TypeOf(kTestIndex), &in, &param);
  ASSERT_NE(enc, nullptr);
  // Bytes past VIDEO_MAX_ENCODED_FRAME carry a marker that must survive the failed call.
  std::vector<uint8_t> out(VIDEO_MAX_ENCODED_FRAME + 4096, 0xAB);
  VIDEO_CODEC_FRAME f{noise.data(), int(noise.size()), out.data(), 0, 0};
  EXPECT_EQ(VIDEO_Encode_Compress(enc, &f), 0);
  // A dropped frame reports no output.
  EXPECT_EQ(f.nOutputLen, 0);
  for (size_t i = VIDEO_MAX_ENCODED_FRAME; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
  VIDEO_Encode_EndCompress(&enc);
}

// H.264 at the conferencing sizes, decoded straight into each drawing format.
class H264RoundTrip : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(H264RoundTrip, DecodesIntoEveryDrawingFormatAbove35Db) {
  const auto [w, h] = GetParam();
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::vector<uint32_t>> source;
  for (int n = 0; n < 4; ++n) {
    source.push_back(MakePicture(w, h, n));
    pictures.push_back(ToDib(source.back(), w, h, 32));
  }
  const int type = TypeOf(kH264Index);
  // For example 176 x 144 runs at 202752 bits per second.
  auto e = EncodeSequence(type, InputHeader(w, h, 32), Param(w * h * 8), pictures);
  // One frame per picture: zero latency gives a packet for each picture.
  ASSERT_EQ(e.frames.size(), pictures.size());
  for (int bits : {16, 24, 32}) {
    auto decoded = DecodeSequence(type, OutputFormat(w, h, bits), e);
    ASSERT_EQ(decoded.size(), source.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
      // Measured against what the format can hold (16 bits: the 5-6-5 form of the source).
      const double psnr = Psnr(decoded[i], FromDib(ToDib(source[i], w, h, bits).data(), w, h, bits));
      EXPECT_GT(psnr, 35.0) << w << "x" << h << " " << bits << " bits, frame " << i;
    }
  }
}

// Names each case by its size, for example 176x144.
INSTANTIATE_TEST_SUITE_P(Sizes, H264RoundTrip,
                         ::testing::Values(std::pair{176, 144}, std::pair{640, 480}, std::pair{1280, 720}),
                         [](const auto& case_info) {
                           return std::to_string(case_info.param.first) + "x" + std::to_string(case_info.param.second);
                         });

// Key frames: the first after every open, then every VIDEO_KEY_FRAME_INTERVAL pictures.
class KeyFrames : public ::testing::TestWithParam<int> {};

TEST_P(KeyFrames, FirstAfterOpenThenAtTheInterval) {
  const int w = 176, h = 144, type = TypeOf(GetParam());
  std::vector<std::vector<uint8_t>> pictures;
  // 61 pictures put key frames at 0, 30 and 60.
  for (int n = 0; n < 2 * VIDEO_KEY_FRAME_INTERVAL + 1; ++n) pictures.push_back(ToDib(MakePicture(w, h, n), w, h, 24));
  // The sequence is encoded twice with a fresh open each time, so the count restarts at 0.
  for (int open = 0; open < 2; ++open) {
    auto e = EncodeSequence(type, InputHeader(w, h, 24), Param(300000), pictures);
    ASSERT_EQ(e.keys.size(), pictures.size());
    for (size_t i = 0; i < e.keys.size(); ++i) EXPECT_EQ(e.keys[i], i % VIDEO_KEY_FRAME_INTERVAL == 0) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeyFrames, ::testing::Values(kH264Index, kTestIndex),
                         [](const auto& case_info) { return case_info.param == kH264Index ? "H264" : "Test"; });

// Every capture layout the encoder takes, encoded and decoded.
class H264Inputs : public ::testing::TestWithParam<std::pair<uint32_t, int>> {};

TEST_P(H264Inputs, EncodesTheCaptureLayout) {
  const auto [compression, bits] = GetParam();
  const int w = 176, h = 144;
  auto rgb = MakePicture(w, h, 0);
  std::vector<uint8_t> picture = compression == BI_RGB ? ToDib(rgb, w, h, bits) : ToYuv(rgb, w, h, compression);
  const BITMAPINFOHEADER in = InputHeader(w, h, bits, compression);
  const int type = TypeOf(kH264Index);
  // One picture, which must come out as a key frame decodable on its own.
  auto e = EncodeSequence(type, in, Param(1000000), {picture});
  ASSERT_EQ(e.frames.size(), 1u);
  auto decoded = DecodeSequence(type, OutputFormat(w, h, 32), e);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_GT(Psnr(decoded[0], rgb), 33.0);  // the YUV layouts pass through 4:2:0 twice
}

INSTANTIATE_TEST_SUITE_P(Layouts, H264Inputs,
                         ::testing::Values(std::pair{BI_RGB, 24}, std::pair{BI_RGB, 32}, std::pair{BI_I420, 12},
                                           std::pair{FourCc('Y', 'V', '1', '2'), 12},
                                           std::pair{FourCc('N', 'V', '1', '2'), 12},
                                           std::pair{FourCc('Y', 'U', 'Y', '2'), 16}));

TEST(Decoder, PictureOfAnotherSizeIsScaledAndNothingIsWrittenPastTheFormat) {
  const int type = TypeOf(kH264Index);
  // Encoded at 176 x 144, then decoded below into larger and smaller output formats.
  auto e = EncodeSequence(type, InputHeader(176, 144, 32), Param(500000), {ToDib(MakePicture(176, 144, 0), 176, 144, 32)});
  for (auto [w, h] : {std::pair{352, 288}, std::pair{88, 72}}) {
    BITMAPINFO format = OutputFormat(w, h, 24);
    void* dec = VIDEO_Decode_StartDecompress(type, &format);
    ASSERT_NE(dec, nullptr);
    // Bytes past biSizeImage carry a marker; the loop below checks that none changed.
    std::vector<uint8_t> out(format.bmiHeader.biSizeImage + 1024, 0xCD);
    VIDEO_CODEC_FRAME f{e.frames[0].data(), int(e.frames[0].size()), out.data(), 0, 0};
    EXPECT_NE(VIDEO_Decode_Decompress(dec, &f), 0);
    for (size_t i = format.bmiHeader.biSizeImage; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << i;
    auto decoded = FromDib(out.data(), w, h, 24);
    // The floor is lower than at the same size because scaling adds its own error.
    EXPECT_GT(Psnr(decoded, MakePicture(w, h, 0)), 25.0);  // the same scene at the other size
    VIDEO_Decode_EndDecompress(&dec);
  }
}

TEST(Decoder, GarbageIsRefusedWithoutHarm) {
  std::mt19937 rng(3);
  for (int index : {kH264Index, kTestIndex}) {
    BITMAPINFO format = OutputFormat(176, 144, 32);
    void* dec = VIDEO_Decode_StartDecompress(TypeOf(index), &format);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> out(format.bmiHeader.biSizeImage + 1024);
    for (int round = 0; round < 50; ++round) {
      // Between 1 and 2000 random bytes.
      std::vector<uint8_t> junk(1 + rng() % 2000);
      for (auto& b : junk) b = uint8_t(rng());
      VIDEO_CODEC_FRAME f{junk.data(), int(junk.size()), out.data(), 0, 0};
      // The result is not checked: junk may fail or pass, but must do no harm.
      VIDEO_Decode_Decompress(dec, &f);
    }
    // A null input with zero length is refused by both codecs.
    VIDEO_CODEC_FRAME empty{nullptr, 0, out.data(), 0, 0};
    EXPECT_EQ(VIDEO_Decode_Decompress(dec, &empty), 0);
    VIDEO_Decode_EndDecompress(&dec);
  }
}

TEST(Refusals, BadFormatsHandlesAndLengths) {
  const VIDEO_ENCODE_PARAM param = Param(300000);
  const int h264 = TypeOf(kH264Index);
  // 8-bit input has no supported layout.
  BITMAPINFOHEADER bad = InputHeader(176, 144, 8);
  EXPECT_EQ(VIDEO_Encode_StartCompress(h264, &bad, &param), nullptr);
  bad = InputHeader(0, 144, 24);
  EXPECT_EQ(VIDEO_Encode_StartCompress(h264, &bad, &param), nullptr);
  bad = InputHeader(175, 144, 24);  // 4:2:0 needs even sides
  EXPECT_EQ(VIDEO_Encode_StartCompress(h264, &bad, &param), nullptr);
  bad = InputHeader(176, 144, 24);
  // 3 is not a codec type.
  EXPECT_EQ(VIDEO_Encode_StartCompress(3, &bad, &param), nullptr);
  EXPECT_EQ(VIDEO_Encode_StartCompress(h264, nullptr, &param), nullptr);

  void* enc = VIDEO_Encode_StartCompress(h264, &bad, &param);
  ASSERT_NE(enc, nullptr);
  // One byte short of the 76032 bytes a 176 x 144 24-bit picture needs.
  std::vector<uint8_t> picture(176 * 144 * 3 - 1), out(VIDEO_MAX_ENCODED_FRAME);
  VIDEO_CODEC_FRAME shortInput{picture.data(), int(picture.size()), out.data(), 0, 0};
  EXPECT_EQ(VIDEO_Encode_Compress(enc, &shortInput), 0);
  int notAHandle = 0;
  // A pointer that did not come from StartCompress is refused.
  EXPECT_EQ(VIDEO_Encode_Compress(&notAHandle, &shortInput), 0);
  void* copy = enc;
  VIDEO_Encode_EndCompress(&enc);
  VIDEO_Encode_EndCompress(&copy);  // a stale copy is ignored
  // Whether or not copy was zeroed, the closed encoder can no longer be used.
  EXPECT_EQ(VIDEO_Encode_Compress(copy, &shortInput), 0);

  BITMAPINFO format = OutputFormat(176, 144, 32);
  // One byte short of the 101376 bytes the picture needs.
  format.bmiHeader.biSizeImage -= 1;
  EXPECT_EQ(VIDEO_Decode_StartDecompress(h264, &format), nullptr);
  format = OutputFormat(176, 144, 16);
  // A green mask other than 5-6-5 makes the 16-bit bitfields format unsupported.
  format.bmiColors[1] = 0x03E0;
  EXPECT_EQ(VIDEO_Decode_StartDecompress(h264, &format), nullptr);
  format = OutputFormat(176, 144, 32);
  // Only one plane is accepted.
  format.bmiHeader.biPlanes = 2;
  EXPECT_EQ(VIDEO_Decode_StartDecompress(h264, &format), nullptr);
  // Both a null pointer and a handle of 0 are accepted without effect.
  VIDEO_Decode_EndDecompress(nullptr);
  void* none = nullptr;
  VIDEO_Decode_EndDecompress(&none);
}

TEST(Library, ExportsTheNineEntryPoints) {
  // QV_CODEC_LIBRARY names the built library to load.
  qv::testing::LoadedLibrary lib(QV_CODEC_LIBRARY);
  ASSERT_TRUE(lib.Loaded()) << lib.Error();
  for (const char* name : {"VIDEO_Codec_GetCount", "VIDEO_Codec_GetName", "VIDEO_Codec_GetType", "VIDEO_Encode_StartCompress",
                           "VIDEO_Encode_Compress", "VIDEO_Encode_EndCompress", "VIDEO_Decode_StartDecompress",
                           "VIDEO_Decode_Decompress", "VIDEO_Decode_EndDecompress"})
    EXPECT_NE(lib.Symbol(name), nullptr) << name;
  // The mangled name of qv::codec::CodecLog must not be exported.
  EXPECT_EQ(lib.Symbol("_ZN2qv5codec8CodecLogEPKcz"), nullptr);  // internals stay hidden
}

}  // namespace
