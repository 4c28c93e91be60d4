// Feeds arbitrary frames (video frame header and payload) to a decode-and-draw render. The
// first input byte picks the mode: bit 0 raw frames from the input or a valid test-codec frame
// whose bytes the input overwrites (so decoding paths are reached too); bit 1 one more frame
// through the queue and the render's thread; bit 2 picture sizes beyond 56 x 56.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/byte_io.h"
#include "outside/videocodec/qv_codec.h"
#include "platform/window/window.h"
#include "video/render/render_dec.h"
#include "video/render/tests/test_stream.h"

namespace {

const std::vector<uint8_t>& ValidFrames(int i) {
  static std::vector<std::vector<uint8_t>> frames = [] {
    qv::render::testing::CodedStream s(VIDEO_CODEC_TYPE_TEST, 16, 16);
    std::vector<std::vector<uint8_t>> f;
    for (int seed = 0; seed < 3; ++seed) f.push_back(s.EncodePattern(seed));
    return f;
  }();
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
  int frames = 0;
  while (r.Remaining() >= 2 && frames++ < 8) {
    size_t len = r.U16() % 2048;
    if (len > r.Remaining()) len = r.Remaining();
    std::vector<uint8_t> frame;
    if (patch) {
      // len/4 patches of (offset, value) onto a valid frame.
      frame = ValidFrames(frames - 1);
      for (size_t i = 0; i + 2 <= len; i += 2) frame[r.Current()[i] % frame.size()] = r.Current()[i + 1];
    } else {
      frame.assign(r.Current(), r.Current() + len);
    }
    r.Skip(len);
    // Large pictures (up to the size budget and past it) only when the input asks: they cost
    // tens of megabytes each.
    if (!(data[0] & 4) && frame.size() >= 3) {
      frame[0] &= 0x3F;
      frame[1] &= 0x07;
      frame[2] &= 0x07;
    }
    render.RealDraw(frame.data(), int(frame.size()));
  }
  // The queue path too: frames written and decoded on a render's own thread.
  if (data[0] & 2) {
    CVideoRenderDec queued(2);
    queued.StartRender(window);
    for (int i = 0; i < 3; ++i) queued.Write(ValidFrames(i).data(), int(ValidFrames(i).size()));
    queued.Stop();
  }
  return 0;
}
