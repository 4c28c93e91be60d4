// Download, page preparation and compression, each beside a baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "bench/common/side_by_side.h"
#include "filetrans/file_messages.h"
#include "filetrans/gzip_file.h"
#include "filetrans/picture_prep.h"
#include "filetrans/receive_manager.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/picture/bmp_file.h"
#include "testing/fakefile/fake_file_server.h"
#include "testing/temp_dir.h"

namespace {

// A 32-bit wrapping linear congruential step starting from x = 1 gives the same bytes on every
// call; bytes at positions divisible by 3 take the top 8 bits of x, the rest one of 16 letters
// from 'a' to 'p'.
std::string Bytes(size_t n) {
  std::string s(n, 0);
  uint32_t x = 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    s[i] = char(i % 3 ? 'a' + (x >> 28) : x >> 24);  // compressible, not trivially
  }
  return s;
}

const qv::testing::FileId kId = {1, 2, 3};

// A 20 MB download through the task against the fake file server, beside the same bytes pushed
// as 8,188-byte messages over a bare transport connection.
void Download20MB(benchmark::State& state) {
  // The transport library is started before any server or socket and cleaned up only after both
  // servers have stopped at the end.
  tvtcpc_startup();
  qv::testing::TempDir dir;
  const std::string data = Bytes(20 << 20);
  qv::testing::FakeFileServer server;
  server.Kit().SetRecording(false);
  server.PutFile(kId, 0, data);
  server.Start();
  qv::testing::LoopbackServer bare;
  bare.SetRecording(false);
  // Whatever message arrives, the handler answers with the whole file in chunks of at most
  // kDownloadDataMax bytes, the last chunk being the remainder from min().
  bare.SetHandler([&](qv::testing::ServerClient& c, const qv::testing::Message&) {
    for (size_t at = 0; at < data.size(); at += qv::filetrans::kDownloadDataMax) {
      const size_t n = std::min(qv::filetrans::kDownloadDataMax, data.size() - at);
      c.Send(qv::filetrans::BuildFileData(reinterpret_cast<const uint8_t*>(data.data()) + at, uint16_t(n)));
    }
  });
  bare.Start();
  const std::string path = dir.File("page.bin");
  const char* paths[1] = {path.c_str()};
  qv::bench::SideBySide(
      state,
      [&] {
        ::unlink(path.c_str());
        CReceiveManager task(-3);
        task.RecFile(1, kId.data(), 0, paths, "127.0.0.1", server.Port(), 1, 0, 0);
        while (!task.TableEntry(0).bFinished) std::this_thread::sleep_for(std::chrono::microseconds(200));
        task.StopTask();
      },
      [&] {
        int h = tvtcpc_socket();
        tvtcpc_connect(h, "127.0.0.1", bare.Port());
        uint8_t go = 1;
        // One byte is enough to make the bare server's handler start sending.
        tvtcpc_send(h, &go, 1);
        std::vector<uint8_t> buf(qv::filetrans::kFileMessageBuffer);
        FILE* f = std::fopen(path.c_str(), "wb");
        for (size_t got = 0; got < data.size();) {
          int n = tvtcpc_receive(h, buf.data(), int(buf.size()));
          // The first 4 bytes of each message are skipped and only what follows is written; a
          // receive of 4 bytes or fewer ends the loop even if fewer than all bytes arrived.
          if (n <= 4) break;
          std::fwrite(buf.data() + 4, 1, size_t(n - 4), f);
          got += size_t(n - 4);
        }
        std::fclose(f);
        tvtcpc_closesocket(&h);
      });
  // 20 << 20 is 20,971,520 bytes per iteration, the same for both sides.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  server.Stop();
  bare.Stop();
  tvtcpc_cleanup();
}

// libjpeg alone: the same pixels, quality 75, baseline, into memory.
void EncodeWithLibjpeg(const std::vector<uint8_t>& rgb, int w, int h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager must be installed before jpeg_create_compress, and jpeg_set_defaults reads
  // in_color_space, so the colour space and size are set before it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Each row starts next_scanline * w * 3 bytes in; the const_cast is needed because JSAMPROW is
    // a non-const pointer, though libjpeg only reads from it.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(c.next_scanline) * size_t(w) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocated the output buffer, so it is released here once compression is
  // finished.
  free(out);
}

void PageToJpeg(benchmark::State& state) {
  qv::testing::TempDir dir;
  const int w = 1050, h = 1280;
  std::vector<uint8_t> px(qv::picture::Bmp24ImageBytes(w, h));
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) ^ (i >> 11));
  const std::string bmp = dir.File("page.bmp"), jpg = dir.File("page.jpeg");
  qv::picture::WriteBmp24File(bmp.c_str(), w, h, px.data(), px.size());
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  // rgb is filled from px in order, wrapping with the modulo, so it has w * h * 3 bytes whatever
  // size the BMP pixel buffer has.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = px[i % px.size()];
  qv::bench::SideBySide(
      state, [&] { ConvertPictureToJpeg(bmp.c_str(), jpg.c_str()); }, [&] { EncodeWithLibjpeg(rgb, w, h); });
}

void Gzip20MB(benchmark::State& state) {
  qv::testing::TempDir dir;
  const std::string data = Bytes(20 << 20), src = dir.File("f"), gz = dir.File("f.zip");
  qv::testing::WriteFile(src, data);
  // compressBound gives the worst-case output size, so compress2 always has room; n is reset on
  // every call because compress2 overwrites it with the compressed length.
  std::vector<uint8_t> out(compressBound(uLong(data.size())));
  qv::bench::SideBySide(
      state,
      [&] {
        std::string err;
        qv::filetrans::GzipFile(src, gz, &err);
      },
      [&] {
        uLongf n = uLongf(out.size());
        // Level 6 is zlib's default compression level.
        compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6);
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

}  // namespace

// Fixed, small iteration counts keep these runs short, since each call moves 20 MB or encodes a
// full page.
BENCHMARK(Download20MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PageToJpeg)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Gzip20MB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
