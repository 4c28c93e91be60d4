// Writes the seed corpora of the fuzz targets: a few real inputs each, made by the real
// writers (encoders, message builders of the fake servers, the recording writer) and wrapped in
// the form each target reads. Run it from the build folder after changing a format, then
// commit what it writes:  testing/fuzzseeds/fuzz_seeds <source folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "confclient/conf_protocol.h"
#include "docshare/protocol/wb_messages.h"
#include "media/session/media_protocol.h"
#include "outside/audiocodec/audio_codec.h"
#include "outside/netpack/fec_group.h"
#include "outside/videocodec/qv_codec.h"
#include "platform/os/clock.h"
#include "recfile/tests/rec_test_support.h"
#include "testing/fakeconf/conf_server_messages.h"
#include "testing/fakewb/fake_wb_server.h"
#include "testing/temp_dir.h"
#include "video/render/tests/test_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The source folder from the command line; every seed path is built under it.
fs::path g_root;
// Counts the files opened for writing, for the closing summary.
int g_written = 0;

void Write(const char* module, const char* target, const char* name, const Bytes& b) {
  // Seeds land in <root>/<module>/fuzz/corpus/<target>/<name>, for example
  // confclient/fuzz/corpus/conf_reader_fuzz/kick_user.
  const fs::path dir = g_root / module / "fuzz" / "corpus" / target;
  // Creates any missing folders and leaves existing ones as they are.
  fs::create_directories(dir);
  // Truncating means a rerun replaces an older seed of the same name instead of appending to it.
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  ++g_written;
}

// Little-endian, keeping only the low 16 bits of v: 300 becomes 0x2C, 0x01.
void PutU16(Bytes& b, size_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Messages one after another, each after its u16 length.
Bytes Framed(uint8_t first, const std::vector<Bytes>& messages) {
  // The leading byte comes first, then each message. For example, Framed(0, {{'a','b'}}) gives 00
  // 02 00 61 62.
  Bytes b{first};
  for (const Bytes& m : messages) {
    PutU16(b, m.size());
    b.insert(b.end(), m.begin(), m.end());
  }
  return b;
}

void ConferenceMessages() {
  namespace c = qv::testing::conf;
  const uint8_t device[6] = {1, 2, 3, 4, 5, 6};
  const std::vector<c::Participant> users{c::Named(7, "alice"), c::Named(9, "bob")};
  // Two MCU entries of kMcuInfoSize bytes each, filled with repeating letters so the bytes stay
  // printable.
  Bytes mcu(2 * qv::conf::kMcuInfoSize);
  for (size_t i = 0; i < mcu.size(); ++i) mcu[i] = uint8_t('a' + i % 26);
  // Each of these seeds is a single conference server message, stored unframed.
  const std::vector<std::pair<const char*, Bytes>> seeds{
      {"new_user", c::NewUser(users, true)},
      {"user_leave", c::UserLeave(9, 1)},
      {"device_info", c::UpdateDeviceInfo(7, device)},
      {"transmit_data", c::TransmitData(7, 9, 3, Bytes{'h', 'e', 'l', 'l', 'o'})},
      {"kick_user", c::KickUser(7, 1, "bye")},
      {"user_private_data", c::UserPrivateData(7, 0, Bytes(40, 0x5A))},
      {"mcu_list", c::ListPacket(qv::conf::MCUListInfo, 2, true, mcu, qv::conf::kMcuInfoSize)},
      {"speek_status", c::SpeekStatus(7, 1, 100, 0)},
  };
  for (const auto& [name, m] : seeds) Write("confclient", "conf_reader_fuzz", name, m);
  // One framed input carrying three messages in the order join, status, leave, so the reader gets
  // a sequence rather than a single message.
  Write("confclient", "conf_reader_fuzz", "session",
        Framed(0, {c::NewUser(users, true), c::UserStatus(7, 0, 5, 1), c::UserLeave(9, 0)}));
}

void WhiteboardMessages() {
  using qv::testing::FakeWbServer;
  using namespace qv::docshare;
  // A u16 record length of 3 followed by "abc", which is the form OnMessage expects after a
  // kWbData header.
  Bytes records{3, 0, 'a', 'b', 'c'};
  // Eight bytes in the place of the user id and meeting id that lead an extended relay, followed
  // by the same records.
  Bytes extended(8, 0x11);
  extended.insert(extended.end(), records.begin(), records.end());
  // A list chunk payload is a little-endian u32 total, a u32 position, then the chunk after its
  // u16 length.
  auto listChunk = [](uint32_t total, uint32_t position, const Bytes& chunk) {
    Bytes p;
    for (uint32_t v : {total, position})
      for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
    PutU16(p, chunk.size());
    p.insert(p.end(), chunk.begin(), chunk.end());
    return p;
  };
  Bytes list(24);
  for (size_t i = 0; i < list.size(); ++i) list[i] = uint8_t(i * 5);
  Write("docshare/protocol", "docshare_wb_reader_fuzz", "whiteboard_data",
        Framed(0, {FakeWbServer::Build(CMD_STOC_LOGININ, 0, {}), FakeWbServer::Build(CMD_STOC_WBDATA, 0, records),
                   FakeWbServer::Build(CMD_STOC_WBDATA_EX, 0, extended)}));
  // The 24-byte list is split into two 12-byte chunks at positions 0 and 12, so together they
  // cover the whole total.
  Write("docshare/protocol", "docshare_wb_reader_fuzz", "library_list",
        Framed(0, {FakeWbServer::Build(CMD_STOC_LIB_LIST, 0, listChunk(24, 0, Bytes(list.begin(), list.begin() + 12))),
                   FakeWbServer::Build(CMD_STOC_LIB_LIST, 0, listChunk(24, 12, Bytes(list.begin() + 12, list.end())))}));
  Write("docshare/protocol", "docshare_wb_reader_fuzz", "library_delete",
        Framed(0, {FakeWbServer::Build(CMD_STOC_LIB_DELETE, 0, Bytes(16, 0x42))}));
}

void MediaMessages() {
  namespace m = qv::media;
  m::ST_UDP_VIDEO_HEAD v;
  v.wMediaID = 12;
  v.flags = 6;
  v.bMainNum = 3;
  m::ST_UDP_AUDIO_HEAD a;
  a.wMediaID = 12;
  a.codecFec = m::ST_UDP_AUDIO_HEAD::Pack(AUDIO_CODEC_OPUS_VOICE, 1);
  a.sequence = 40;
  const Bytes piece(60, 0x33), packet(50, 0x44);
  uint8_t block[32];
  for (int i = 0; i < 32; ++i) block[i] = uint8_t(i);
  // The same video datagram is written twice: once on its own and once wrapped by BuildUdpData.
  const Bytes video = m::BuildVideoDatagram(v, piece.data(), piece.size());
  const std::vector<std::pair<const char*, Bytes>> seeds{
      {"login_answer", m::BuildLoginAnswer(0, {5000, 5002})},
      {"start_recv_video_answer", m::BuildStartRecvVideoAnswer(0, 12)},
      {"start_send_audio", m::BuildStartSendAudio(0)},
      {"heartbeat_answer", m::BuildHeartbeatAnswer()},
      {"resend", m::BuildResendAV(12, 1)},
      {"udp_data", m::BuildUdpData(video.data(), video.size())},
      {"login", m::BuildLogin(12, 1, 2)},
      {"keep_alive", m::BuildKeepAlive(12)},
      {"video_datagram", video},
      {"audio_datagram", m::BuildAudioDatagram(a, packet.data(), packet.size())},
      {"audio_feedback", m::BuildAudioFeedback(12, 13, block)},
  };
  for (const auto& [name, b] : seeds) Write("media/session", "media_session_fuzz", name, b);
}

// Coded frames of 20 ms of a tone in the audio source's packet form.
void AudioPackets() {
  short pcm[320 * 3];
  // A sawtooth whose sign flips every 20 samples. Its peak is 19 * 600 = 11400, well inside the
  // range of a short.
  for (int i = 0; i < 320 * 3; ++i) pcm[i] = short((i % 40 < 20 ? 1 : -1) * (i % 20) * 600);
  // One file per codec type, named after the type.
  for (BYTE type : {AUDIO_CODEC_PCM, AUDIO_CODEC_OPUS_VOICE, AUDIO_CODEC_OPUS_RECORD}) {
    IAudioCodec* enc = AUDIO_Codec_Create(type, AUDIO_CODEC_ENCODER);
    // A codec that cannot be created is skipped, so its seed file is not written.
    if (!enc) continue;
    Bytes out;
    for (int f = 0; f < 3; ++f) {
      BYTE coded[1024];
      // 640 is the byte size of the 320 16-bit samples in each frame.
      const int n = enc->Encode(pcm + 320 * f, 640, coded, sizeof coded);
      // Each packet is the codec type byte, a zero FEC byte, the u16 coded length and the coded
      // bytes.
      out.push_back(type);
      out.push_back(0);  // no FEC
      PutU16(out, size_t(n));
      out.insert(out.end(), coded, coded + n);
    }
    AUDIO_Codec_Release(&enc);
    Write("audio/receive", "audio_source_fuzz", type == AUDIO_CODEC_PCM ? "pcm" : type == AUDIO_CODEC_OPUS_VOICE ? "opus_voice" : "opus_record", out);
  }
}

// A group encoder's packets: raw form (each after its length byte) and an honest stream's shape.
void FecPackets() {
  // Two encoder settings, each written to its own seed file.
  for (const auto& [k, n, name] : {std::tuple{4, 6, "group_4_of_6"}, std::tuple{2, 3, "group_2_of_3"}}) {
    qv::fec::GroupEncoder enc(k, n, 200);
    // The file starts with byte 0; the encoder_stream seed below starts with 1 instead.
    Bytes out{0};
    // The encoder gets 2 * k blocks of growing length 30, 41, 52 and so on. For k = 4 the longest
    // is 30 + 7 * 11 = 107 bytes, which fits the 120-byte buffer.
    for (int b = 0; b < 2 * k; ++b) {
      uint8_t block[120];
      const size_t len = 30 + size_t(b) * 11;
      for (size_t i = 0; i < len; ++i) block[i] = uint8_t(b * 31 + i);
      enc.Put(block, len);
      size_t bytes;
      // All packets the encoder has ready are drained after each Put.
      while (const uint8_t* p = enc.GetPacket(&bytes)) {
        // A packet over 255 bytes cannot follow a one-byte length, so it is left out.
        if (bytes > 255) continue;
        out.push_back(uint8_t(bytes));
        out.insert(out.end(), p, p + bytes);
      }
    }
    Write("outside/netpack", "netpack_fec_decoder_fuzz", name, out);
  }
  Write("outside/netpack", "netpack_fec_decoder_fuzz", "encoder_stream",
        Bytes{1, 0x53, 10, 60, 120, 7, 33, 0, 199, 42, 11, 90, 5, 77});
}

// Key and delta frames of both codecs, with their video frame headers, as a render gets them.
void RenderFrames() {
  // Each stream has its own frame size and leading byte; three pattern seeds are encoded one after
  // another on the same stream.
  for (const auto& [codec, w, h, mode, name] :
       {std::tuple{int(VIDEO_CODEC_TYPE_H264), 32, 32, uint8_t(0x00), "h264_frames"},
        std::tuple{int(VIDEO_CODEC_TYPE_TEST), 13, 9, uint8_t(0x20), "test_codec_frames"}}) {
    qv::render::testing::CodedStream s(codec, w, h);
    std::vector<Bytes> frames;
    for (int seed = 0; seed < 3; ++seed) frames.push_back(s.EncodePattern(seed));
    Write("video/render", "video_render_frames_fuzz", name, Framed(mode, frames));
  }
}

// A key frame of each codec at 64 x 36 after the first byte the decode target reads.
void CodecFrames() {
  for (const auto& [type, first, name] : {std::tuple{int(VIDEO_CODEC_TYPE_H264), uint8_t(0x00), "h264_key_frame"},
                                          std::tuple{int(VIDEO_CODEC_TYPE_TEST), uint8_t(0x01), "test_key_frame"}}) {
    // A 64 x 36 picture at 24 bits per pixel, which is 6912 bytes.
    BITMAPINFOHEADER in{40, 64, 36, 1, 24, BI_RGB, 64 * 36 * 3, 0, 0, 0, 0};
    Bytes picture(64 * 36 * 3);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 3 + i / 192 * 5);
    const VIDEO_ENCODE_PARAM param{0, 15, 15, 0, 80, 200000, 1};
    void* enc = VIDEO_Encode_StartCompress(type, &in, &param);
    // Sized for the largest encoded frame; nOutputLen then says how many bytes were used.
    Bytes out(VIDEO_MAX_ENCODED_FRAME);
    VIDEO_CODEC_FRAME frame{picture.data(), int(picture.size()), out.data(), 0, 0};
    // If the encoder cannot start or compress, that codec gets no seed.
    if (!enc || !VIDEO_Encode_Compress(enc, &frame)) continue;
    VIDEO_Encode_EndCompress(&enc);
    // The leading byte differs per codec: 0 for H.264 and 1 for the test codec.
    Bytes seed{first};
    seed.insert(seed.end(), out.begin(), out.begin() + frame.nOutputLen);
    Write("outside/videocodec", "videocodec_decode_fuzz", name, seed);
  }
}

// Small recordings made by the recording writer on a manual clock.
void Recordings() {
  using namespace qv::rec::test;
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  qv::testing::TempDir dir;
  // Both recordings go to the same path, and each one is read back right after it is written.
  const std::string path = dir.File("seed.rec");
  WriteRecording(clock, path, {2}, Regular(250, 2100, 24), 2200);
  Write("recfile", "recfile_reader_fuzz", "one_stream", FileBytes(path));
  std::vector<PlannedRecord> two = Regular(400, 1300, 16);
  // Each record is copied, moved to stream 3 and added to the stream-2 records.
  for (PlannedRecord r : Regular(300, 1300, 10)) {
    r.stream = 3;
    two.push_back(r);
  }
  // Sorting by time interleaves the two streams' records in time order before they are written.
  std::sort(two.begin(), two.end(), [](const PlannedRecord& x, const PlannedRecord& y) { return x.time < y.time; });
  WriteRecording(clock, path, {2, 3}, two, 1500);
  Write("recfile", "recfile_reader_fuzz", "two_streams", FileBytes(path));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted; anything else prints the usage and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <source folder>\n");
    return 2;
  }
  g_root = argv[1];
  ConferenceMessages();
  WhiteboardMessages();
  MediaMessages();
  AudioPackets();
  FecPackets();
  RenderFrames();
  CodecFrames();
  Recordings();
  // The count covers every seed opened for writing across all the writers above.
  std::printf("%d seed files written\n", g_written);
  return 0;
}
