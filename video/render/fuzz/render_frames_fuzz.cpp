// Feeds arbitrary frames (video frame header and payload) to a decode-and-draw render. The
// first input byte picks the mode: bit 0 raw frames from the input or a valid frame whose
// bytes the input overwrites (so decoding paths are reached too); bit 5 the codec of the
// valid frames, H.264 or the test codec; bits 1 and 4 the same frames through the queue and a
// render's thread; bits 2 and 3 any codec and picture size (otherwise that codec at 32 x 32).
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/byte_io.h"
#include "outside/videocodec/qv_codec.h"
#include "platform/window/window.h"
#include "video/render/render_dec.h"
#include "video/render/tests/test_stream.h"

namespace {

std::vector<std::vector<uint8_t>> Encode(int codec, int width, int height) {
  qv::render::testing::CodedStream s(codec, width, height);
  std::vector<std::vector<uint8_t>> f;
  for (int seed = 0; seed < 3; ++seed) f.push_back(s.EncodePattern(seed));
  return f;
}

// Frame i of a key frame and two delta frames of the codec. The test codec's pictures are
// 13 x 9 (24-bit rows of odd length), scaled to the 32 x 32 the frame headers are set to.
const std::vector<uint8_t>& ValidFrames(int codec, int i) {
  static const std::vector<std::vector<uint8_t>> h264 = Encode(VIDEO_CODEC_TYPE_H264, 32, 32);
  static const std::vector<std::vector<uint8_t>> test = Encode(VIDEO_CODEC_TYPE_TEST, 13, 9);
  const std::vector<std::vector<uint8_t>>& frames = codec == VIDEO_CODEC_TYPE_TEST ? test : h264;
  return frames[size_t(i) % frames.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::win::HWND window = qv::win::CreateHeadlessWindow(nullptr, 32, 24, 32);
  if (size < 1) return 0;
  // One render for the whole run, as a stream would see it: opening a decoder per input would
  // dominate the run. Every input starts on a fresh key-frame chain from its first key frame.
  static CVideoRenderDec render(1);
  static bool started = render.StartRender(window) != 0;
  (void)started;
  qv::ByteReader r(data + 1, size - 1);
  const bool patch = data[0] & 1;
  const int codec = (data[0] & 0x20) ? VIDEO_CODEC_TYPE_TEST : VIDEO_CODEC_TYPE_H264;
  int frames = 0;
  std::vector<std::vector<uint8_t>> written;
  while (r.Remaining() >= 2 && frames++ < 4) {
    size_t len = r.U16() % 2048;
    if (len > r.Remaining()) len = r.Remaining();
    std::vector<uint8_t> frame;
    if (patch) {
      // len / 2 patches of (offset, value) onto a valid frame.
      frame = ValidFrames(codec, frames - 1);
      for (size_t i = 0; i + 2 <= len; i += 2) frame[r.Current()[i] % frame.size()] = r.Current()[i + 1];
    } else {
      frame.assign(r.Current(), r.Current() + len);
    }
    r.Skip(len);
    // Other codecs and picture sizes (up to the size budget and past it) only when the input
    // asks: each change opens drawing and a decoder again, which costs far more than a frame.
    if ((data[0] & 0x0C) != 0x0C && frame.size() >= 3) {
      frame[0] = uint8_t((frame[0] & 0x38) | codec);
      frame[1] = 4;
      frame[2] = 4;
    }
    render.RealDraw(frame.data(), int(frame.size()));
    written.push_back(std::move(frame));
  }
  // The queue path too: the same frames written to a render that decodes on its own thread.
  if ((data[0] & 0x12) == 0x12) {
    static CVideoRenderDec queued(2);
    static bool queuedStarted = queued.StartRender(window) != 0;
    (void)queuedStarted;
    for (const std::vector<uint8_t>& f : written) queued.Write(f.data(), int(f.size()));
  }
  return 0;
}
