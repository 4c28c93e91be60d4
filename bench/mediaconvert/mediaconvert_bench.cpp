// The coded frames of 10 s of 640 x 480 video at 25 frames per second written to an ASF file
// through the conversion's writer, writer sink (header patch) and file sink, beside libavformat's
// asf muxer writing the same packets straight to a file, in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench/common/side_by_side.h"
#include "mediaconvert/file_sink.h"
#include "mediaconvert/mscov_encoder.h"
#include "mediaconvert/wm_file_writer.h"
#include "mediaconvert/writer_sink.h"
#include "testing/temp_dir.h"

namespace {

// kFrames is 10 * 25 = 250 pictures.
constexpr int kWidth = 640, kHeight = 480, kFps = 25, kFrames = 10 * kFps;

// keys runs parallel to frames: keys[i] records whether frames[i] came out as a key frame.
struct Coded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> keys;
  std::vector<uint8_t> privateData;
  qv::mscov::WMProfile profile;
};

const Coded& Frames() {
  // The function-local static encodes once for the whole process; both writers read the same coded
  // frames, private data and profile.
  static const Coded coded = [] {
    Coded c;
    CMSCovEncoder e;
    qv::mscov::MSCovVideoParams v;
    v.width = kWidth;
    v.height = kHeight;
    v.frameRate = kFps;
    v.bitCount = 12;
    v.colourFormat = BI_I420;
    v.keyInterval = 2;
    v.quality = 80;
    v.bitrate = 800000;
    e.OpenVideo(v);
    // Each I420 picture is 640 * 480 * 3 / 2 = 460,800 bytes, and only the luma plane is redrawn,
    // its gradient shifted by 3 per frame; out holds 0x80000 bytes for one coded frame.
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3 / 2), out(0x80000);
    for (int n = 0; n < kFrames; ++n) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) picture[size_t(y) * kWidth + x] = uint8_t(x + y + 3 * n);
      // length is reset to the buffer capacity before every call, and after success it holds the
      // coded size used to slice out the frame.
      int length = int(out.size());
      bool key = false;
      // A frame that fails to encode is skipped without a key entry, so frames and keys stay
      // aligned but may hold fewer than 250 entries.
      if (e.EncodeVideo(picture.data(), int(picture.size()), out.data(), &length, &key) != S_OK) continue;
      c.frames.emplace_back(out.begin(), out.begin() + length);
      c.keys.push_back(key);
    }
    DWORD size = 0;
    // The first call with a null buffer only reports the size; the second fills the resized
    // vector.
    e.GetVideoPrivateData(nullptr, &size);
    c.privateData.resize(size);
    e.GetVideoPrivateData(c.privateData.data(), &size);
    e.CreateProfile(&c.profile);
    return c;
  }();
  return coded;
}

// ToFile forwards the header and each data unit that the writer sink produces to the file sink.
struct ToFile final : IWriterSinkCallback {
  explicit ToFile(IWMWriterSink* f) : file(f) {}
  HRESULT OnHeader(INSSBuffer* b) override { return file->OnHeader(b); }
  HRESULT OnDataUnit(INSSBuffer* b) override { return file->OnDataUnit(b); }
  IWMWriterSink* file;
};

void Ours(const std::string& path) {
  const Coded& c = Frames();
  IWMWriterFileSink* file = nullptr;
  WMCreateWriterFileSink(&file);
  file->Open(path.c_str());
  ToFile forward(file);
  CWriterSink* sink = new CWriterSink;
  sink->SetCallback(&forward);
  sink->SetHeaderExtraData(c.privateData.data(), DWORD(c.privateData.size()));
  {
    CWMFileWriter writer;
    writer.Open(&c.profile, sink);
    for (size_t i = 0; i < c.frames.size(); ++i)
      writer.WriteVideo(uint64_t(i) * 10000000 / kFps, 10000, c.keys[i], c.frames[i].data(),
                        uint32_t(c.frames[i].size()));
    writer.Close();
  }
  sink->Release();
  file->OnEndWriting();
  file->Release();
}

void Baseline(const std::string& path) {
  const Coded& c = Frames();
  AVFormatContext* ctx = nullptr;
  avformat_alloc_output_context2(&ctx, nullptr, "asf", path.c_str());
  AVStream* st = avformat_new_stream(ctx, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_WMV2;
  st->codecpar->codec_tag = MKTAG('W', 'M', 'V', '2');
  st->codecpar->width = kWidth;
  st->codecpar->height = kHeight;
  // FFmpeg needs extradata followed by AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes;
  // avformat_free_context later frees it along with the stream.
  st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(c.privateData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(c.privateData.begin(), c.privateData.end(), st->codecpar->extradata);
  st->codecpar->extradata_size = int(c.privateData.size());
  avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (avformat_write_header(ctx, nullptr) < 0) std::abort();
  AVPacket* pkt = av_packet_alloc();
  for (size_t i = 0; i < c.frames.size(); ++i) {
    av_new_packet(pkt, int(c.frames[i].size()));
    std::copy(c.frames[i].begin(), c.frames[i].end(), pkt->data);
    // Each frame's time is i * 1000 / 25 ms (frame 3 is 120 ms), rescaled to the time base that
    // avformat_write_header set on the stream.
    pkt->pts = pkt->dts = av_rescale_q(int64_t(i) * 1000 / kFps, AVRational{1, 1000}, st->time_base);
    pkt->duration = 1;
    if (c.keys[i]) pkt->flags |= AV_PKT_FLAG_KEY;
    av_interleaved_write_frame(ctx, pkt);
  }
  av_packet_free(&pkt);
  av_write_trailer(ctx);
  avio_closep(&ctx->pb);
  avformat_free_context(ctx);
}

void BM_WriteCodedFrames(benchmark::State& state) {
  qv::testing::TempDir dir;
  const std::string ours = dir.File("ours.wmv"), base = dir.File("base.wmv");
  // Calling Frames() here runs the one-time encoding before timing starts, so neither side pays
  // for it.
  Frames();
  qv::bench::SideBySide(state, [&] { Ours(ours); }, [&] { Baseline(base); });
  // The item count uses the frames actually coded, not kFrames.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Frames().frames.size()));
}
BENCHMARK(BM_WriteCodedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
