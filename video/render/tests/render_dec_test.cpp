/*
 * Drives a decoding render on headless windows with frames of the test codec and H.264. The
 * fixture gives it a window to draw in, a second window that receives its notices, a counting
 * frame sink and a hook that keeps every debug line. Most tests call RealDraw, so a frame is
 * decoded and drawn before the call returns and window, sink, notices and log can be checked at
 * once; Write goes through the render's queue and thread. The last test drives the decoder and
 * drawing parts alone with odd widths.
 */
#include "video/render/render_dec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/debug_output.h"
#include "testing/temp_dir.h"
#include "video/render/tests/test_stream.h"

using namespace qv::win;
using namespace qv::render::testing;

namespace {

constexpr UINT kNotice = WM_APP + 5;

class DecodeRender : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateHeadlessWindow(nullptr, 176, 144, 32);
    notify_ = CreateHeadlessWindow(nullptr, 8, 8, 32);
    ASSERT_NE(0u, window_);
    // The render gets id 1 and the 176 by 144 window.
    render_ = std::make_unique<CVideoRenderDec>(1);
    ASSERT_EQ(1, render_->StartRender(window_));
    // Notices go to the small window as kNotice with wParam 77, which Notices checks.
    render_->SetNotify(notify_, kNotice, 77);
    // The sink is also its own user pointer, so tests can check what the render passes back.
    render_->SetFrameSink(&sink_, &sink_);
    // The previous hook is kept for TearDown. Lines are stored under a lock because they may come
    // from the render's thread.
    previousHook_ = qv::os::SetDebugOutputHook([this](const std::string& t) {
      std::lock_guard<std::mutex> l(debugLock_);
      debug_.push_back(t);
    });
  }
  void TearDown() override {
    // The render is released first, so it goes while the log hook and both windows still exist.
    render_.reset();
    qv::os::SetDebugOutputHook(previousHook_);
    DestroyWindow(window_);
    DestroyWindow(notify_);
  }

  // RealDraw decodes and draws on the calling thread and returns whether a picture was drawn.
  bool Draw(const std::vector<uint8_t>& frame) { return render_->RealDraw(frame.data(), int(frame.size())); }

  // Notices posted so far (lParam values).
  std::vector<LPARAM> Notices() {
    std::vector<LPARAM> out;
    MSG m;
    // Removes the kNotice messages it reads, so each call sees only the notices since the last
    // one.
    while (PeekMessage(&m, notify_, kNotice, kNotice, PM_REMOVE)) {
      EXPECT_EQ(77u, m.wParam);
      out.push_back(m.lParam);
    }
    return out;
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> l(debugLock_);
    for (const std::string& t : debug_)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  // Mean absolute difference per channel between the window and pattern seed.
  double WindowDiff(int seed, int w = 176, int h = 144) {
    std::vector<uint32_t> px;
    int ww = 0, wh = 0;
    EXPECT_TRUE(ReadWindowPixels(window_, &px, &ww, &wh));
    EXPECT_EQ(w, ww);
    EXPECT_EQ(h, wh);
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t a = px[size_t(y) * ww + x], b = PatternColour(w, h, seed, x, y);
        for (int s = 0; s < 24; s += 8) sum += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
      }
    return sum / (double(w) * h * 3);
  }

  HWND window_ = 0, notify_ = 0;
  std::unique_ptr<CVideoRenderDec> render_;
  CountingSink sink_;
  std::mutex debugLock_;
  std::vector<std::string> debug_;
  qv::os::DebugOutputHook previousHook_;
};

TEST_F(DecodeRender, KeyAndDeltaFramesOfTheTestCodecAreDecodedAndDrawn) {
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  // Seed 0 gives the key frame and seeds 1 to 4 give deltas on it; each must match the pattern
  // within a mean of 2 per channel.
  for (int seed = 0; seed < 5; ++seed) {
    std::vector<uint8_t> f = s.EncodePattern(seed);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(seed == 0, IsKeyFrame(f));
    ASSERT_TRUE(Draw(f)) << seed;
    EXPECT_LT(WindowDiff(seed), 2.0) << seed;
  }
  EXPECT_EQ(5, sink_.Count());
  EXPECT_EQ(176, sink_.width);
  EXPECT_EQ(144, sink_.height);
  EXPECT_EQ(&sink_, sink_.user);
  EXPECT_EQ(176, render_->GetWidth());
  EXPECT_EQ(144, render_->GetHeight());
  BITMAPINFOHEADER h;
  render_->GetFormat(&h);
  EXPECT_EQ(176, h.biWidth);
  EXPECT_EQ(144, h.biHeight);
  // At 32 bits per pixel, a sink picture is 176 * 144 * 4 bytes.
  EXPECT_EQ(32, h.biBitCount);
  EXPECT_EQ(size_t(176 * 144 * 4), sink_.Last().size());
  EXPECT_EQ(std::vector<LPARAM>{0}, Notices());  // one format notice
}

TEST_F(DecodeRender, H264KeyAndDeltaFramesAreDecodedAndDrawn) {
  CodedStream s(VIDEO_CODEC_TYPE_H264, 176, 144);
  int drawn = 0;
  // A seed may give no H.264 frame, so empty frames are skipped, and at least five of the six must
  // be drawn.
  for (int seed = 0; seed < 6; ++seed) {
    std::vector<uint8_t> f = s.EncodePattern(seed);
    if (f.empty()) continue;
    ASSERT_TRUE(Draw(f)) << seed;
    ++drawn;
    // Lossy coding, so a mean of 12 per channel is allowed.
    EXPECT_LT(WindowDiff(seed), 12.0) << seed;
  }
  EXPECT_GE(drawn, 5);
  EXPECT_EQ(drawn, sink_.Count());
}

TEST_F(DecodeRender, ADeltaStartDrawsNothingUntilTheFirstKeyFrame) {
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<uint8_t> key = s.EncodePattern(0);
  std::vector<uint8_t> d1 = s.EncodePattern(1);
  // With no key frame yet, the delta is dropped: no notice and no size.
  EXPECT_FALSE(Draw(d1));
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(0, render_->GetWidth());
  EXPECT_TRUE(Draw(key));
  EXPECT_TRUE(Draw(d1));
  EXPECT_EQ(std::vector<LPARAM>{0}, Notices());
}

TEST_F(DecodeRender, AGapInTheNumbersDropsDeltasUntilTheNextKeyFrame) {
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<std::vector<uint8_t>> f;
  for (int i = 0; i < 5; ++i) f.push_back(s.EncodePattern(i));
  // f[0] is key number 1, frame 0; the deltas carry frame numbers 1 to 4.
  ASSERT_TRUE(Draw(f[0]));
  ASSERT_TRUE(Draw(f[1]));
  EXPECT_FALSE(Draw(f[3]));  // 2 is missing
  // The drop leaves a message in the debug output.
  EXPECT_TRUE(Logged("上次关键帧号1,当前关1,上个非1,目前3"));
  // After a gap, every later delta of that key number is dropped, even the next one in line.
  EXPECT_FALSE(Draw(f[4]));
  EXPECT_EQ(2, sink_.Count());
  // A frame of another key number is dropped too.
  std::vector<uint8_t> other = f[2];
  SetNumbers(other, 9, 1);
  // Key number 9 is not the one in force.
  EXPECT_FALSE(Draw(other));
  std::vector<uint8_t> key = f[0];
  // A key frame with a new key number, 2, restarts the chain, and frame 1 of key 2 follows it.
  SetNumbers(key, 2, 0);
  EXPECT_TRUE(Draw(key));
  EXPECT_TRUE(Logged("接收到关键帧序号为2"));
  std::vector<uint8_t> next = f[1];
  SetNumbers(next, 2, 1);
  EXPECT_TRUE(Draw(next));
}

TEST_F(DecodeRender, FrameNumbersWrapFrom255ToOne) {
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<uint8_t> key = s.EncodePattern(0);
  ASSERT_TRUE(Draw(key));
  // Walk the chain to 253 with the same payload re-used (the test codec's deltas stand alone
  // or not: only acceptance by number is checked here through the drop log).
  std::vector<uint8_t> delta = key;
  delta[0] &= ~0x38;  // frame kind 0
  int accepted = 0;
  for (int n = 1; n <= 255; ++n) {
    // key[3] is the header's key number byte, so every delta names the same key frame, numbered 1
    // to 255 in order.
    SetNumbers(delta, key[3], uint8_t(n));
    accepted += Draw(delta) ? 1 : 0;
  }
  SetNumbers(delta, key[3], 1);
  // After 255 the next number is 1, not 0, and is accepted: 255 + 1 deltas make 256.
  accepted += Draw(delta) ? 1 : 0;
  EXPECT_FALSE(Logged("上次关键帧号"));
  EXPECT_EQ(256, accepted);
  SetNumbers(delta, key[3], 3);  // 2 is missing
  EXPECT_FALSE(Draw(delta));
  EXPECT_TRUE(Logged("上次关键帧号"));
}

TEST_F(DecodeRender, ASizeChangeWaitsForAKeyFrameAndPostsTheFormatNotice) {
  CodedStream small(VIDEO_CODEC_TYPE_TEST, 176, 144), large(VIDEO_CODEC_TYPE_TEST, 352, 288);
  ASSERT_TRUE(Draw(small.EncodePattern(0)));
  ASSERT_TRUE(Draw(small.EncodePattern(1)));
  EXPECT_EQ(std::vector<LPARAM>{0}, Notices());
  std::vector<uint8_t> bigKey = large.EncodePattern(2);
  std::vector<uint8_t> bigDelta = large.EncodePattern(3);
  SetNumbers(bigDelta, 1, 2);  // in sequence, but of the new size
  // A delta whose size differs from the running format is dropped even when in sequence, and a
  // message is logged.
  EXPECT_FALSE(Draw(bigDelta));
  EXPECT_TRUE(Logged("格式发生改变 等待关键帧"));
  EXPECT_TRUE(Notices().empty());
  // The old size stays until a key frame of the new size comes.
  EXPECT_EQ(176, render_->GetWidth());
  SetNumbers(bigKey, 2, 0);
  ASSERT_TRUE(Draw(bigKey));
  // The new size brings one more format notice, lParam 0.
  EXPECT_EQ(std::vector<LPARAM>{0}, Notices());
  EXPECT_EQ(352, render_->GetWidth());
  EXPECT_EQ(288, render_->GetHeight());
  BITMAPINFOHEADER h;
  render_->GetFormat(&h);
  EXPECT_EQ(352, h.biWidth);
  EXPECT_EQ(size_t(352 * 288 * 4), sink_.Last().size());
}

TEST_F(DecodeRender, HeadersAboveTheSizeBudgetAreRefused) {
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<uint8_t> key = s.EncodePattern(0);
  key[0] |= 0x80;   // height flag: 144 + 2040 = 2184 is accepted...
  key[2] = 34;      // ...but 272 + 2040 = 2312 is above 2304
  // Refused before anything changes: no notice, no size and nothing in the sink.
  EXPECT_FALSE(Draw(key));
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(0, render_->GetWidth());
  EXPECT_EQ(0, sink_.Count());
}

TEST_F(DecodeRender, ShortAndUndecodableFramesAreDropped) {
  const uint8_t three[3] = {0x08, 22, 18};
  render_->Write(three, 3);  // refused before queueing: no thread is started
  EXPECT_FALSE(render_->HasThread());
  // Three bytes are shorter than the nine-byte header.
  EXPECT_FALSE(render_->RealDraw(three, 3));
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<uint8_t> key = s.EncodePattern(0);
  std::vector<uint8_t> broken(key.begin(), key.begin() + 12);  // header and 3 bytes
  EXPECT_FALSE(Draw(broken));
  EXPECT_TRUE(Logged("解码失败"));
  EXPECT_EQ(0, sink_.Count());
  // A failed decode does not stop the next whole key frame.
  EXPECT_TRUE(Draw(key));
  EXPECT_EQ(1, sink_.Count());
}

TEST_F(DecodeRender, DrawingDisabledStillFeedsTheSink) {
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  render_->EnableDraw(0);
  ASSERT_TRUE(Draw(s.EncodePattern(3)));
  ASSERT_TRUE(Draw(s.EncodePattern(4)));
  EXPECT_EQ(2, sink_.Count());
  render_->Refresh();
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowPixels(window_, &px, &w, &h));
  for (uint32_t p : px) ASSERT_EQ(0u, p);  // nothing drawn
  // A snapshot waits for drawing.
  qv::testing::TempDir dir;
  // Returns 1, but no file is written.
  EXPECT_EQ(1, render_->Snapshot(dir.File("a.bmp").c_str()));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("a.bmp")));
  render_->EnableDraw(1);
  // With drawing back on, Refresh draws the last decoded picture, seed 4.
  render_->Refresh();
  EXPECT_LT(WindowDiff(4), 2.0);
}

TEST_F(DecodeRender, SnapshotOfA176x144PictureIsTheBmpFile) {
  qv::testing::TempDir dir;
  EXPECT_EQ(1, render_->Snapshot(dir.File("early.bmp").c_str()));  // no picture yet
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  ASSERT_TRUE(Draw(s.EncodePattern(5)));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("early.bmp")));  // decoded pictures do not write it
  EXPECT_EQ(1, render_->Snapshot(dir.File("snap.bmp").c_str()));
  std::string file = qv::testing::ReadFile(dir.File("snap.bmp"));
  // The size is 54 header bytes plus 176 * 3 = 528 bytes a row, a multiple of 4 and so unpadded,
  // times 144 rows: 54 + 76032 = 76086.
  ASSERT_EQ(76086u, file.size());
  EXPECT_EQ("BM", file.substr(0, 2));
  // Bottom row first: the first pixel is the pattern's bottom-left one.
  uint32_t want = PatternColour(176, 144, 5, 0, 143);
  // Pixels start after the 14-byte file header and the 40-byte info header, three bytes each:
  // blue, green, red.
  const uint8_t* px = reinterpret_cast<const uint8_t*>(file.data()) + 54;
  EXPECT_NEAR(int(want & 0xFF), px[0], 2);
  EXPECT_NEAR(int((want >> 8) & 0xFF), px[1], 2);
  EXPECT_NEAR(int((want >> 16) & 0xFF), px[2], 2);
}

TEST_F(DecodeRender, QueuedFramesAreDecodedOnTheRenderThreadAndHookedBeforeDecoding) {
  struct Hook {
    // Gets the whole frame as written, header included, before it is decoded.
    static void Fn(void* user, const uint8_t* frame, int length) {
      auto* h = static_cast<Hook*>(user);
      std::lock_guard<std::mutex> l(h->m);
      h->lengths.push_back(length);
      h->firstBytes.push_back(frame[0]);
    }
    std::mutex m;
    std::vector<int> lengths;
    std::vector<uint8_t> firstBytes;
  } hook;
  render_->SetFrameCallback(1, &hook, &Hook::Fn);
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(s.EncodePattern(i));
  for (auto& f : frames) {
    render_->Write(f.data(), int(f.size()));
    ASSERT_TRUE(sink_.WaitFor(int(&f - &frames[0]) + 1));  // the queue holds 5: wait per frame
  }
  EXPECT_TRUE(render_->HasThread());
  std::lock_guard<std::mutex> l(hook.m);
  ASSERT_EQ(4u, hook.lengths.size());
  // Each hooked length is the frame's full size, in the order of writing.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(int(frames[i].size()), hook.lengths[i]);
  EXPECT_EQ(frames[0][0], hook.firstBytes[0]);
}

TEST_F(DecodeRender, TheRateNoticeComesOnceASecondOnTheClock) {
  qv::os::ManualClock clock;
  // The render takes its time from clock while use is in scope; Advance moves it in milliseconds.
  qv::os::ScopedClock use(clock);
  auto render = std::make_unique<CVideoRenderDec>(2);
  ASSERT_EQ(1, render->StartRender(window_));
  render->SetNotify(notify_, kNotice, 77);
  std::vector<uint8_t> frame(1000, 0);  // 3 bytes of header kind bits 0: never decoded
  for (int i = 0; i < 9; ++i) {
    // Frames count toward the rate whether or not they decode.
    render->Write(frame.data(), int(frame.size()));
    clock.Advance(100);
  }
  EXPECT_TRUE(Notices().empty());  // 900 ms
  clock.Advance(100);
  render->Write(frame.data(), 500);
  // 10 frames, 9500 bytes in 1000 ms: 76 kbit/s.
  EXPECT_EQ(std::vector<LPARAM>{10 + (76 << 16)}, Notices());
  clock.Advance(999);
  render->Write(frame.data(), 500);
  // 999 ms after the last notice is not yet a second.
  EXPECT_TRUE(Notices().empty());
  clock.Advance(1);
  render->Write(frame.data(), 500);
  // Two frames of 500 bytes in 1000 ms make 8000 bits, 8 kbit/s.
  EXPECT_EQ(std::vector<LPARAM>{2 + (8 << 16)}, Notices());
  render.reset();
}

TEST_F(DecodeRender, StartRenderRefusesAHandleThatIsNoWindow) {
  CVideoRenderDec r(3);
  // Neither 0 nor an arbitrary value that is no window is accepted.
  EXPECT_EQ(0, r.StartRender(0));
  EXPECT_EQ(0, r.StartRender(0x7FFFFFF0));
}

TEST_F(DecodeRender, OverlayTextIsDrawnAndFollowsAFormatChange) {
  render_->SetDrawText("AB");
  CodedStream small(VIDEO_CODEC_TYPE_TEST, 176, 144), large(VIDEO_CODEC_TYPE_TEST, 352, 288);
  ASSERT_TRUE(Draw(small.EncodePattern(0)));
  auto redPixels = [this] {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    EXPECT_TRUE(ReadWindowPixels(window_, &px, &w, &h));
    int red = 0;
    for (uint32_t p : px) red += p == 0xFF0000u ? 1 : 0;
    return red;
  };
  EXPECT_GT(redPixels(), 0);
  // The sink gets the picture with the text laid over it (the window shows it scaled).
  auto redInSink = [this] {
    std::vector<uint8_t> p = sink_.Last();
    int red = 0;
    // Sink pictures are 4 bytes a pixel, blue first, so red reads 0, 0, 255.
    for (size_t i = 0; i + 3 < p.size(); i += 4) red += (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 255) ? 1 : 0;
    return red;
  };
  EXPECT_GT(redInSink(), 0);
  std::vector<uint8_t> key = large.EncodePattern(0);
  // Key number 2 makes the larger key frame start a new chain.
  SetNumbers(key, 2, 0);
  ASSERT_TRUE(Draw(key));
  // The text is still laid over the picture after the size change.
  EXPECT_GT(redInSink(), 0);
  // nullptr clears the text, so the next picture has no red.
  render_->SetDrawText(nullptr);
  std::vector<uint8_t> next = large.EncodePattern(1);
  SetNumbers(next, 2, 1);
  ASSERT_TRUE(Draw(next));
  EXPECT_EQ(0, redInSink());
}

TEST_F(DecodeRender, TheDrawRectangleLimitsWhereThePictureGoes) {
  qv::win::RECT right = {88, 0, 176, 144};
  // Only the right half of the window, x 88 to 176, is to be drawn in.
  render_->SetDrawRect(&right);
  CodedStream s(VIDEO_CODEC_TYPE_TEST, 176, 144);
  ASSERT_TRUE(Draw(s.EncodePattern(2)));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadWindowPixels(window_, &px, &w, &h));
  // Row 70 at x 40 and x 130 lies left and right of 88.
  EXPECT_EQ(0u, px[size_t(70) * w + 40]);   // left half untouched
  EXPECT_NE(0u, px[size_t(70) * w + 130]);  // right half drawn (picture scaled to half width)
  qv::win::RECT empty = {10, 10, 10, 10};    // widened to one pixel
  render_->SetDrawRect(&empty);
  // The test only requires that an empty rectangle and a Refresh go through without failing.
  render_->Refresh();
}

// The frame header carries sizes in steps of 8 pixels, so a render never meets an odd width
// through RealDraw; the decoder and drawing it drives still must agree on one row layout for
// any width a format change can bring. This drives them as RealDraw does (drawing settled
// first, the decoder opened on the drawing's format, the picture drawn) with widths 63 and 177
// of the test codec on 16- and 32-bit windows.
TEST(DecodeAndDrawOddWidths, PicturesWithVariedRowsDrawExactly) {
  for (int bits : {16, 32})
    for (int width : {63, 177}) {
      SCOPED_TRACE(::testing::Message() << "window " << bits << " width " << width);
      const int height = 6;
      HWND w = CreateHeadlessWindow(nullptr, width, height, bits);
      CVideoRender drawing;
      BITMAPINFO format{};
      // Bit count 0; GetFormat below reads back the format the drawing settled on for this window.
      format.bmiHeader = qv::picture::MakeBitmapHeader(width, height, 0, BI_RGB);
      format.bmiHeader.biSize = sizeof(BITMAPINFO);
      ASSERT_TRUE(drawing.Init(w, &format));
      const qv::win::RECT rc = {0, 0, width, height};
      drawing.SetDrawRect(&rc);
      drawing.GetFormat(&format);
      qv::render::RenderDecoder decoder;
      // The decoder opens on the drawing's format, so its rows are laid out as Draw reads them.
      ASSERT_TRUE(decoder.Open(VIDEO_CODEC_TYPE_TEST, &format));
      std::vector<uint8_t> picture(format.bmiHeader.biSizeImage + 1024);

      CodedStream stream(VIDEO_CODEC_TYPE_TEST, width, height);
      std::vector<uint8_t> varied = VariedPicture(width, height, 32);
      const std::vector<uint8_t> frame = stream.Encode(varied);
      ASSERT_GT(frame.size(), kVideoFrameHeaderSize);
      // Decode takes the payload after the nine-byte header.
      ASSERT_TRUE(decoder.Decode(frame.data() + kVideoFrameHeaderSize, int(frame.size() - kVideoFrameHeaderSize),
                                 picture.data(), picture.size()));
      ASSERT_TRUE(drawing.Draw(picture.data()));

      std::vector<uint32_t> px;
      int ww = 0, wh = 0;
      ASSERT_TRUE(ReadWindowPixels(w, &px, &ww, &wh));
      int wrong = 0;
      // At 16 bits, 63 pixels take 126 bytes a row, padded to 128, and 177 take 354, padded to
      // 356. At 32 bits, rows need no padding.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // At 16 bits the expected colour goes through Through565 first; every pixel must match
          // exactly.
          const uint32_t want = bits == 16 ? Through565(VariedColour(x, y)) : VariedColour(x, y);
          wrong += px[size_t(y) * ww + x] != want;
        }
      EXPECT_EQ(0, wrong) << "of " << width * height;
      DestroyWindow(w);
    }
}

}  // namespace
