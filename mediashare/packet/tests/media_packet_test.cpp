// Media packet heads, the stream header parse, the counters, the in-place cutter and reassembly.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "mediashare/packet/frame_maker.h"
#include "mediashare/packet/media_packet.h"
#include "platform/os/debug_output.h"

namespace {

using namespace qv::mediashare;
using Bytes = std::vector<uint8_t>;

// The default log's lines, through the debugger output.
class PacketTest : public ::testing::Test {
 protected:
  // Makes log_ the default log and collects its debugger output into text_ under lock_, which Text
  // also takes.
  void SetUp() override {
    SetDefaultLog(&log_);
    qv::os::SetDebugOutputHook([this](const std::string& s) {
      std::lock_guard<std::mutex> hold(lock_);
      text_ += s;
    });
  }
  // Clears both hooks, so later log lines do not reach this fixture's text_.
  void TearDown() override {
    qv::os::SetDebugOutputHook(nullptr);
    SetDefaultLog(nullptr);
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }
  CLog log_{LogVariant::Stop, LOG_TO_DEBUGGER, 3, nullptr, false};
  std::mutex lock_;
  std::string text_;
};

TEST_F(PacketTest, HeadWriters) {
  uint8_t a[11];
  MEDIA_AUDIO_HEADER ah;
  ah.mediaId = 5;
  ah.sequence = 7;
  ah.startMs = 0x01020304;
  ah.durationMs = 40;
  WriteAudioHeader(a, ah);
  // 0x14 is id 5 shifted left by 2. startMs 0x01020304 is stored low byte first, as 4, 3, 2, 1.
  EXPECT_EQ((Bytes{0xAA, 0x14, 7, 4, 3, 2, 1, 40, 0, 0, 0}), Bytes(a, a + 11));
  MEDIA_AUDIO_HEADER ar;
  ASSERT_TRUE(ReadAudioHeader(a, 11, &ar));
  EXPECT_EQ(5, ar.mediaId);
  EXPECT_EQ(0x01020304u, ar.startMs);
  // Ten bytes is one short of the 11-byte audio head, so the read is refused.
  EXPECT_FALSE(ReadAudioHeader(a, 10, &ar));

  uint8_t v[8];
  MEDIA_VIDEO_HEADER vh;
  vh.key = true;
  vh.mediaId = 63;
  vh.keyCounter = 9;
  vh.sinceKey = 0;
  vh.timeMs = 1000;
  WriteVideoHeader(v, vh);
  // Key frame id 63 gives 0xFC plus the key bit, 0xFD. 1000 ms is stored as 0xE8, 0x03.
  EXPECT_EQ((Bytes{0xAC, 0xFD, 9, 0, 0xE8, 0x03, 0, 0}), Bytes(v, v + 8));
  vh.key = false;
  vh.sinceKey = 3;
  WriteVideoHeader(v, vh);
  // Without the key flag the type byte is 0xAB and the low bit of the second byte is 0.
  EXPECT_EQ((Bytes{0xAB, 0xFC, 9, 3, 0xE8, 0x03, 0, 0}), Bytes(v, v + 8));
  MEDIA_VIDEO_HEADER vr;
  ASSERT_TRUE(ReadVideoHeader(v, 8, &vr));
  EXPECT_FALSE(vr.key);
  EXPECT_EQ(63, vr.mediaId);
  EXPECT_EQ(3, vr.sinceKey);
}

TEST_F(PacketTest, StreamHeader) {
  MEDIA_STREAM_HEADER h;
  h.hasAudio = h.hasVideo = true;
  h.mediaId = 1;
  h.audioFormat.assign(28, 0x11);
  h.videoFormat.assign(92, 0x22);
  const Bytes b = WriteStreamHeader(h);
  // Three leading bytes, then each block is its format plus the tag and length bytes: 28 + 2 = 30
  // and 92 + 2 = 94.
  ASSERT_EQ(3u + 30 + 94, b.size());
  // 2 and 12 are the struct's default codec tag and colour code, which the writer puts first in
  // each block.
  EXPECT_EQ((Bytes{0x07, 30, 94, 2, 28}), Bytes(b.begin(), b.begin() + 5));
  EXPECT_EQ(12, b[3 + 30]);
  EXPECT_EQ(92, b[3 + 31]);
  MEDIA_STREAM_HEADER r;
  ASSERT_TRUE(ParseStreamHeader(b.data(), b.size(), &r));
  EXPECT_EQ(h.audioFormat, r.audioFormat);
  EXPECT_EQ(h.videoFormat, r.videoFormat);
  EXPECT_EQ(1, r.mediaId);
  // Refused: cut short, a block length that disagrees with its format, formats too small.
  EXPECT_FALSE(ParseStreamHeader(b.data(), b.size() - 1, &r));
  Bytes wrong = b;
  // Byte 4 is the audio format length. 27 + 2 no longer equals the block length 30.
  wrong[4] = 27;
  EXPECT_FALSE(ParseStreamHeader(wrong.data(), wrong.size(), &r));
  MEDIA_STREAM_HEADER small = h;
  // 87 is one below the video minimum of 88. The writer accepts it, but the parse refuses it.
  small.videoFormat.assign(87, 0);
  const Bytes s = WriteStreamHeader(small);
  EXPECT_FALSE(ParseStreamHeader(s.data(), s.size(), &r));
  small = h;
  // 254 is over the 253 bytes that the block-length byte allows, so the writer returns nothing.
  small.audioFormat.assign(254, 0);
  EXPECT_TRUE(WriteStreamHeader(small).empty());
}

TEST_F(PacketTest, MediaIdAndCounters) {
  MediaCounters c;
  EXPECT_EQ(1, c.OpenMedia());
  // After the first open, 63 more take the id through 63 to 0, because it is masked to six bits.
  for (int i = 0; i < 63; ++i) c.OpenMedia();
  EXPECT_EQ(0, c.MediaId());
  EXPECT_EQ(1, c.OpenMedia());  // 1 again after 64 more
  c.NextVideo(true, 0);
  MEDIA_VIDEO_HEADER last;
  for (int i = 0; i < 300; ++i) last = c.NextVideo(false, 0);
  // sinceKey is a byte, so 300 non-key frames after a key wrap to 300 - 256 = 44.
  EXPECT_EQ(44, last.sinceKey);
  const MEDIA_VIDEO_HEADER key = c.NextVideo(true, 0);
  EXPECT_EQ(last.keyCounter + 1, key.keyCounter);
  EXPECT_EQ(0, key.sinceKey);
  EXPECT_EQ(0, c.NextAudio(0, 0).sequence);
  EXPECT_EQ(1, c.NextAudio(0, 0).sequence);
  // Closing resets the audio sequence to 0 but keeps media id 1.
  c.CloseMedia();
  EXPECT_EQ(0, c.NextAudio(0, 0).sequence);
  EXPECT_EQ(1, c.MediaId());
}

struct Piece {
  Bytes bytes;
  bool first, last;
};

// The 32 bytes in front of the packet leave room for the first piece's 6-byte head, written in
// place. packSize 4000 gives a limit of 3950 bytes per piece.
std::vector<Piece> Cut(Bytes& buffer, size_t length, uint8_t sequence = 9) {
  std::vector<Piece> pieces;
  CutMediaPacket(buffer.data() + 32, length, 4000, sequence, [&](const uint8_t* p, size_t n, bool first, bool last) {
    pieces.push_back({Bytes(p, p + n), first, last});  // as seen at call time
  });
  return pieces;
}

TEST_F(PacketTest, CutterPieces) {
  // 3944 + 6 = 3950 is exactly the limit, so 3944 bytes fit in one piece. One byte more splits
  // into 3938 data bytes and 7 data bytes, the second piece being 11 bytes with its head.
  struct Case {
    size_t length;
    std::vector<size_t> sizes;
  } cases[] = {{3944, {3950}}, {3945, {3944, 11}}, {10000, {3944, 3946, 2124}}};
  for (const Case& c : cases) {
    Bytes buffer(32 + c.length);
    for (size_t i = 0; i < c.length; ++i) buffer[32 + i] = uint8_t(i * 7);
    // The packet is copied before cutting, because the cutter writes heads into the buffer.
    const Bytes packet(buffer.begin() + 32, buffer.end());
    const std::vector<Piece> pieces = Cut(buffer, c.length);
    ASSERT_EQ(c.sizes.size(), pieces.size()) << c.length;
    Bytes joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      EXPECT_EQ(c.sizes[i], p.bytes.size());
      EXPECT_EQ(i == 0, p.first);
      EXPECT_EQ(i + 1 == pieces.size(), p.last);
      EXPECT_EQ(9, p.bytes[0]);
      EXPECT_EQ(i, p.bytes[1]);
      EXPECT_EQ(c.sizes[i], size_t(p.bytes[2] | p.bytes[3] << 8));
      const size_t head = i == 0 ? 6 : 4;
      if (i == 0) {
        EXPECT_EQ(c.length, size_t(p.bytes[4] | p.bytes[5] << 8));
      }
      // Strips each head, so that the joined data can be compared with the original packet.
      joined.insert(joined.end(), p.bytes.begin() + ptrdiff_t(head), p.bytes.end());
    }
    EXPECT_EQ(packet, joined) << c.length;
  }
  Bytes big(32 + 65536);
  // 65536 is one past what the 16-bit whole-length field can hold. The sink fails the test if it
  // is ever called.
  EXPECT_EQ(-1, CutMediaPacket(big.data() + 32, 65536, 4000, 0, [](const uint8_t*, size_t, bool, bool) { FAIL(); }));
  EXPECT_NE(std::string::npos, Text().find("CutMediaPacket refused a packet of 65536 bytes"));
}

TEST_F(PacketTest, Reassembly) {
  CMediaBufferAllocator allocator;
  std::vector<std::pair<uint8_t, Bytes>> got;
  // The sink copies the packet out and then releases the sample, since it receives the reference.
  CTVFrmMaker maker(&allocator, [&](uint8_t seq, CMediaSample* s) {
    uint8_t* p = nullptr;
    DWORD n = 0;
    s->GetBufferAndLength(&p, &n);
    got.push_back({seq, Bytes(p, p + n)});
    s->Release();
  });
  Bytes buffer(32 + 10000);
  for (size_t i = 0; i < 10000; ++i) buffer[32 + i] = uint8_t(i);
  const Bytes packet(buffer.begin() + 32, buffer.end());
  std::vector<Piece> pieces = Cut(buffer, 10000, 4);

  // Back to back in one input.
  Bytes all;
  for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  // All three pieces arrive in one buffer. The walk handles each in turn, and the sink runs once,
  // after the last piece.
  maker.Input(all.data(), all.size());
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(4, got[0].first);
  EXPECT_EQ(packet, got[0].second);

  // A lost middle piece: the third is refused with the line; the next packet starts clean.
  maker.Input(pieces[0].bytes.data(), pieces[0].bytes.size());
  // Piece 2 follows piece 0, so its index is not 1 and it is refused. The last number in the line
  // is that piece's index, 2.
  maker.Input(pieces[2].bytes.data(), pieces[2].bytes.size());
  EXPECT_NE(std::string::npos,
            Text().find("OnSubPacket is failed lastSeqnum=4, LastSubSeqnum=0, curSeqNum=4, packetsize=2"));
  EXPECT_EQ(1u, got.size());
  // The next first piece discards the unfinished packet, and the full set completes a second
  // packet.
  maker.Input(all.data(), all.size());
  EXPECT_EQ(2u, got.size());

  // Data longer than announced is dropped; a piece below its head length ends the walk.
  Bytes longer = {1, 0, 10, 0, 2, 0, 1, 2, 3, 4};
  // A first piece of 10 bytes announces a 2-byte packet but carries 4 data bytes, so it is dropped
  // and nothing is left in progress.
  maker.Input(longer.data(), longer.size());
  EXPECT_FALSE(maker.InProgress());
  // A size of 3 is below the 6-byte first head, so the walk stops there and the packet after it in
  // walk is never read.
  Bytes shortHead = {1, 0, 3, 0, 2, 0, 1, 2};
  Bytes walk = shortHead;
  walk.insert(walk.end(), all.begin(), all.end());
  maker.Input(walk.data(), walk.size());
  EXPECT_EQ(2u, got.size());

  // An allocation failure gives its line.
  CMediaBufferAllocator tiny(4096);
  // The first piece announces 10000 bytes, which tiny fails to supply. The logged size is that
  // announced length.
  CTVFrmMaker small(&tiny, [](uint8_t, CMediaSample* s) { s->Release(); });
  // Only the first piece's bytes are passed in.
  small.Input(all.data(), pieces[0].bytes.size());
  EXPECT_NE(std::string::npos, Text().find("CTVFrmMaker::AllocBuffer Failed error="));
  EXPECT_NE(std::string::npos, Text().find(", size=10000"));
  EXPECT_FALSE(small.InProgress());
}

}  // namespace
