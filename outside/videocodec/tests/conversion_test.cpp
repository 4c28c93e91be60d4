// The decoder's conversion to the drawing's pixels (libyuv where it has the route) against the
// exact conversion of the same decoded picture: at most 2 levels apart per channel (for 5-6-5,
// one step of a 5-bit channel and the read-back's rounding).
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "outside/videocodec/qv_codec.h"
#include "outside/videocodec/tests/test_pictures.h"

using namespace qv::codec::testing;

namespace {

// The frame decoded by libavcodec itself and converted in exact arithmetic into a bottom-up
// picture of the format's layout.
std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& frame, const BITMAPINFO& format) {
  const auto& h = format.bmiHeader;
  std::vector<uint8_t> out(h.biSizeImage);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(packet, int(frame.size())) == 0) {
    std::copy(frame.begin(), frame.end(), packet->data);
    if (avcodec_send_packet(ctx, packet) == 0 && avcodec_send_packet(ctx, nullptr) == 0 &&
        avcodec_receive_frame(ctx, picture) == 0) {
      // BT.601 with studio range, in exact arithmetic, each channel rounded once; chroma of
      // each 2 x 2 block shared by its four pixels.
      const int bpp = h.biBitCount / 8, stride = int(qv::picture::PaddedRowBytes(h.biWidth, h.biBitCount));
      for (int y = 0; y < picture->height && y < h.biHeight; ++y)
        for (int x = 0; x < picture->width && x < h.biWidth; ++x) {
          const double Y = picture->data[0][y * picture->linesize[0] + x] - 16.0;
          const double U = picture->data[1][y / 2 * picture->linesize[1] + x / 2] - 128.0;
          const double V = picture->data[2][y / 2 * picture->linesize[2] + x / 2] - 128.0;
          auto clamp = [](double c) { return c < 0 ? 0 : c > 255 ? 255 : int(c + 0.5); };
          const int r = clamp(1.164383 * Y + 1.596027 * V), g = clamp(1.164383 * Y - 0.391762 * U - 0.812968 * V),
                    b = clamp(1.164383 * Y + 2.017232 * U);
          uint8_t* px = out.data() + ptrdiff_t(h.biHeight - 1 - y) * stride + ptrdiff_t(x) * bpp;
          if (bpp == 2) {
            const uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
            px[0] = uint8_t(v), px[1] = uint8_t(v >> 8);
          } else {
            px[0] = uint8_t(b), px[1] = uint8_t(g), px[2] = uint8_t(r);
          }
        }
    }
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}

TEST(DecoderConversion, WithinTwoLevelsOfTheExactConversion) {
  const int w = 176, h = 144;
  const BITMAPINFOHEADER in = InputHeader(w, h, 32);
  const VIDEO_ENCODE_PARAM param{0, 15, 15, 0, 80, 400000, 1};
  void* enc = VIDEO_Encode_StartCompress(VIDEO_CODEC_TYPE_H264, &in, &param);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> source = ToDib(MakePicture(w, h, 3), w, h, 32);
  std::vector<uint8_t> frame(VIDEO_MAX_ENCODED_FRAME);
  VIDEO_CODEC_FRAME f{source.data(), int(source.size()), frame.data(), 0, 0};
  ASSERT_NE(VIDEO_Encode_Compress(enc, &f), 0);
  frame.resize(size_t(f.nOutputLen));
  VIDEO_Encode_EndCompress(&enc);

  for (int bits : {16, 24, 32}) {
    SCOPED_TRACE(bits);
    const BITMAPINFO format = OutputFormat(w, h, bits);
    void* dec = VIDEO_Decode_StartDecompress(VIDEO_CODEC_TYPE_H264, &format);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> ours(format.bmiHeader.biSizeImage + 1024);
    VIDEO_CODEC_FRAME d{frame.data(), int(frame.size()), ours.data(), 0, 0};
    ASSERT_NE(VIDEO_Decode_Decompress(dec, &d), 0);
    VIDEO_Decode_EndDecompress(&dec);
    const std::vector<uint8_t> reference = ReferenceDecode(frame, format);
    const std::vector<uint32_t> a = FromDib(ours.data(), w, h, bits), b = FromDib(reference.data(), w, h, bits);
    // 5-6-5 channels read back scaled to 8 bits: one step of a 5-bit channel is 8 levels.
    const int limit = bits == 16 ? 9 : 2;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
      for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int(a[i] >> s & 255) - int(b[i] >> s & 255)));
    EXPECT_LE(worst, limit);
  }
}

}  // namespace
