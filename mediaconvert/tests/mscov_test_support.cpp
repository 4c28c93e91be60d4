/*
 * Builds converter parameter records, I420 test pictures and PCM tone blocks, and reads a written
 * file back into a ProbedFile. ProbeFile first takes the raw bytes for the on-disk length and the
 * size field that FileSizeField finds. It then opens the file with libavformat, records each
 * stream's timing, packet and key-flag counts, and feeds each video stream it can decode through a
 * decoder to count the frames it yields.
 */
#include "mediaconvert/tests/mscov_test_support.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "foundation/byte_io.h"

namespace qv::mscov::test {

MSCOV_PARAM MakeParam(const std::string& path, bool audio, bool video, uint16_t width, uint16_t height) {
  MSCOV_PARAM p{};
  p.dwAudioBitrate = 64000;
  p.wfxAudio = MakePcmFormat(16000, 1);
  p.wWidth = width;
  p.wHeight = height;
  p.wFrameRate = 10;
  p.wBitCount = 12;
  p.dwColorFormat = kI420;
  p.wKeyInterval = 1;
  p.wQuality = 80;
  p.dwVideoBitrate = 300000;
  p.bHasAudio = audio;
  p.bHasVideo = video;
  // p was value-initialised, so copying at most size-1 bytes leaves the last byte zero: a path
  // that is too long is cut but still terminated.
  std::strncpy(p.szOutputPath, path.c_str(), sizeof p.szOutputPath - 1);
  return p;
}

std::vector<uint8_t> I420Frame(int width, int height, int n) {
  // A luma plane of width*height bytes followed by two quarter-size chroma planes: 320x240 gives
  // 76800 + 38400 = 115200 bytes.
  std::vector<uint8_t> f(size_t(width) * height * 3 / 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) f[size_t(y) * width + x] = uint8_t((x + y + 4 * n) & 0xFF);
  for (size_t i = size_t(width) * height; i < f.size(); ++i) f[i] = uint8_t(128 + (i % 7) + n);
  return f;
}

std::vector<uint8_t> Tone(int ms, int rate, int startSample) {
  const int n = rate * ms / 1000;
  std::vector<uint8_t> pcm(size_t(n) * 2);
  for (int i = 0; i < n; ++i) {
    // startSample keeps the phase continuous across consecutive blocks when callers pass the
    // running sample count, as Convert does with step * 1600.
    const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(startSample + i) / rate));
    pcm[2 * size_t(i)] = uint8_t(v);
    pcm[2 * size_t(i) + 1] = uint8_t(uint16_t(v) >> 8);
  }
  return pcm;
}

namespace {

// Walks the sub-objects by their 8-byte sizes and returns the 8-byte value at offset 40 of the one
// whose identifier matches kFileProperties, or 0 when none matches.
uint64_t FileSizeField(const std::vector<uint8_t>& bytes) {
  // Header Object, then its sub-objects; the File Properties Object holds the size at 40.
  static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  size_t at = 30;
  // 48 bytes must remain so that both the size at 16 and the value at 40 can be read.
  while (at + 48 <= bytes.size()) {
    qv::ByteReader r(bytes.data() + at, bytes.size() - at);
    r.Seek(16);
    const uint64_t size = r.U64();
    if (std::memcmp(bytes.data() + at, kFileProperties, 16) == 0) {
      r.Seek(40);
      return r.U64();
    }
    // A size under 24 cannot cover the identifier and size fields and could stop the walk from
    // advancing, so it ends the search.
    if (size < 24) break;
    at += size_t(size);
  }
  return 0;
}

}  // namespace

ProbedFile ProbeFile(const std::string& path) {
  ProbedFile out;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out.length = bytes.size();
  out.fileSizeField = FileSizeField(bytes);
  AVFormatContext* ctx = nullptr;
  // When libavformat cannot open the file, length and fileSizeField are already filled and opened
  // stays false.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(ctx, nullptr);
  out.opened = true;
  // Indexed like ctx->streams; null for audio streams and for video streams whose decoder could
  // not be found or opened.
  std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    ProbedStream s;
    s.number = st->id;
    s.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    s.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    s.start = -1;
    out.streams.push_back(s);
    if (s.video) {
      const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
      AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (c && avcodec_parameters_to_context(c, st->codecpar) >= 0 && avcodec_open2(c, codec, nullptr) >= 0) {
        decoders[i] = c;
      } else {
        avcodec_free_context(&c);
      }
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (av_read_frame(ctx, pkt) >= 0) {
    ProbedStream& s = out.streams[size_t(pkt->stream_index)];
    const AVRational tb = ctx->streams[pkt->stream_index]->time_base;
    const double t = double(pkt->pts) * av_q2d(tb);
    // start is -1 until the first packet, so it takes the first packet's time, not the smallest.
    if (s.start < 0) s.start = t;
    // end is the latest pts + duration seen, in seconds: pts 2900 and duration 100 in a 1/1000
    // time base give 3.0.
    s.end = std::max(s.end, t + double(pkt->duration) * av_q2d(tb));
    ++s.packets;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    s.keys.push_back(key);
    if (key) ++s.keyPackets;
    if (AVCodecContext* c = decoders[size_t(pkt->stream_index)]) {
      if (avcodec_send_packet(c, pkt) >= 0)
        while (avcodec_receive_frame(c, frame) >= 0) ++s.decoded;
    }
    av_packet_unref(pkt);
  }
  for (size_t i = 0; i < decoders.size(); ++i) {
    if (decoders[i] == nullptr) continue;
    // A null packet drains the decoder, so frames it still holds are counted before it is freed.
    avcodec_send_packet(decoders[i], nullptr);
    while (avcodec_receive_frame(decoders[i], frame) >= 0) ++out.streams[i].decoded;
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return out;
}

}  // namespace qv::mscov::test
