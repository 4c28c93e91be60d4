#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "outside/netpack/fec_audio.h"
#include "outside/netpack/fec_group.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Mode {
  int k, n;
};
// The audio modes (4+4, 6+6, 16+16, 12+12, 8+8) and two edge shapes.
const Mode kModes[] = {{4, 8}, {6, 12}, {16, 32}, {12, 24}, {8, 16}, {1, 2}, {5, 5}};

// Blocks of varied length, some of 1 byte (silent groups), each with recognisable content.
Bytes MakeBlock(int serial, std::mt19937& rng) {
  size_t len = serial % 7 == 3 ? 1 : 1 + rng() % 110;
  Bytes b(len);
  for (size_t i = 0; i < len; ++i) b[i] = uint8_t(serial * 31 + int(i) * 7 + int(rng() % 3));
  return b;
}

// Which packet indices of a group are lost.
using LossPattern = std::function<std::set<int>(int k, int n, int group, std::mt19937& rng)>;

std::set<int> RandomSubset(int n, int count, std::mt19937& rng) {
  std::vector<int> all(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) all[size_t(i)] = i;
  std::shuffle(all.begin(), all.end(), rng);
  return std::set<int>(all.begin(), all.begin() + std::min(count, n));
}

struct LossCase {
  const char* name;
  LossPattern lose;
};
const LossCase kLosses[] = {
    {"none", [](int, int, int, std::mt19937&) { return std::set<int>{}; }},
    {"all parity", [](int k, int n, int, std::mt19937&) {
       std::set<int> s;
       for (int i = k; i < n; ++i) s.insert(i);
       return s;
     }},
    {"first data packets", [](int k, int n, int, std::mt19937&) {
       std::set<int> s;
       for (int i = 0; i < n - k; ++i) s.insert(i);
       return s;
     }},
    {"every other packet", [](int k, int n, int, std::mt19937&) {
       std::set<int> s;
       for (int i = 0; i < n && int(s.size()) < n - k; i += 2) s.insert(i);
       return s;
     }},
    {"random N-K", [](int k, int n, int, std::mt19937& rng) { return RandomSubset(n, n - k, rng); }},
    {"random N-K+1 (too many)", [](int k, int n, int, std::mt19937& rng) { return RandomSubset(n, n - k + 1, rng); }},
    {"alternate groups wiped", [](int, int n, int group, std::mt19937&) {
       std::set<int> s;
       if (group % 2)
         for (int i = 0; i < n; ++i) s.insert(i);
       return s;
     }},
    {"burst of half the group", [](int k, int n, int group, std::mt19937&) {
       std::set<int> s;
       for (int i = group % k; i < group % k + n / 2 + 1 && i < n; ++i) s.insert(i);
       return s;
     }},
};

std::vector<Bytes> Drain(IFecDecoder* dec) {
  std::vector<Bytes> out;
  for (;;) {
    int len = -1, count = -1;
    BYTE* b = dec->GetBlock(&len, &count, 0);
    if (count < 1 || len < 1) {
      EXPECT_EQ(b, nullptr);
      break;
    }
    out.emplace_back(b, b + len);
  }
  return out;
}

// Sends `groups` damaged groups then two clean ones (so the damaged ones are given up), with
// packets shuffled within each group when asked, and checks the decoder's output exactly:
// every block of a group with K packets, else the data blocks that arrived, all in order.
void RunPattern(Mode mode, const LossCase& loss, bool shuffle, unsigned seed) {
  SCOPED_TRACE(testing::Message() << "K=" << mode.k << " N=" << mode.n << " loss: " << loss.name
                                  << (shuffle ? " shuffled" : ""));
  std::mt19937 rng(seed);
  IFecEncoder* enc = FEC_CreateEncoder(WORD(mode.k), mode.n - mode.k);
  IFecDecoder* dec = FEC_CreateDecoder(80);
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(dec, nullptr);
  const int damaged = 6, total = damaged + 2;
  // Every block is put first; packets are sorted into their groups by the header's group
  // number (a group's parity leaves with the next group's puts, so one more group is put).
  std::vector<std::vector<Bytes>> blocks(size_t(total + 1)), packets(size_t(total + 1));
  int serial = 0;
  for (int g = 0; g <= total; ++g) {
    for (int i = 0; i < mode.k; ++i) {
      blocks[size_t(g)].push_back(MakeBlock(serial++, rng));
      const Bytes& b = blocks[size_t(g)].back();
      ASSERT_NE(enc->Put(b.data(), WORD(b.size())), 0);
      int len = 0;
      while (BYTE* p = enc->GetPacket(&len)) {
        ASSERT_LE(len, 255);
        const int group = p[0] | (p[1] << 8);
        ASSERT_LE(group, g);
        packets[size_t(group)].emplace_back(p, p + len);
      }
    }
  }
  std::vector<Bytes> expected, got;
  for (int g = 0; g < total; ++g) {
    std::vector<Bytes>& group = packets[size_t(g)];
    ASSERT_EQ(int(group.size()), mode.n);
    std::sort(group.begin(), group.end(), [](const Bytes& a, const Bytes& b) { return a[2] < b[2]; });
    std::set<int> lost = g < damaged ? loss.lose(mode.k, mode.n, g, rng) : std::set<int>{};
    const bool whole = mode.n - int(lost.size()) >= mode.k;
    for (int i = 0; i < mode.k; ++i)
      if (whole || !lost.count(i)) expected.push_back(blocks[size_t(g)][size_t(i)]);
    std::vector<int> order;
    for (int i = 0; i < mode.n; ++i)
      if (!lost.count(i)) order.push_back(i);
    if (shuffle) std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
      ASSERT_NE(dec->Put(group[size_t(i)].data(), BYTE(group[size_t(i)].size())), 0);
      for (auto& b : Drain(dec)) got.push_back(std::move(b));
    }
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  FEC_DestroyEncoder(&enc);
  FEC_DestroyDecoder(&dec);
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(dec, nullptr);
}

TEST(FecAudio, EveryModeUnderEveryLossPattern) {
  unsigned seed = 1;
  for (const Mode& m : kModes)
    for (const LossCase& l : kLosses) RunPattern(m, l, false, seed++);
}

TEST(FecAudio, PacketsReorderedWithinTheirGroup) {
  unsigned seed = 100;
  for (const Mode& m : kModes)
    for (const LossCase& l : kLosses) RunPattern(m, l, true, seed++);
}

// Without loss each block comes out as soon as its data packet arrives, not at the group end.
TEST(FecAudio, BlocksComeOutWithoutWaitingForTheGroup) {
  IFecEncoder* enc = FEC_CreateEncoder(16, 16);
  IFecDecoder* dec = FEC_CreateDecoder(80);
  const BYTE block[3] = {1, 2, 3};
  ASSERT_NE(enc->Put(block, 3), 0);
  int len = 0;
  BYTE* p = enc->GetPacket(&len);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(dec->Put(p, BYTE(len)), 0);
  EXPECT_EQ(enc->GetPacket(&len), nullptr);
  auto out = Drain(dec);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Bytes({1, 2, 3}));
  FEC_DestroyEncoder(&enc);
  FEC_DestroyDecoder(&dec);
}

TEST(FecAudio, CreateRefusesShapesBeyondThirtyTwo) {
  struct Case {
    int k, redundant;
    bool ok;
  };
  for (Case c : {Case{4, 4, true}, Case{16, 16, true}, Case{32, 0, true}, Case{0, 4, false},
                 Case{16, 17, false}, Case{4, -1, false}, Case{33, 0, false}}) {
    IFecEncoder* e = FEC_CreateEncoder(WORD(c.k), c.redundant);
    EXPECT_EQ(e != nullptr, c.ok) << c.k << "+" << c.redundant;
    FEC_DestroyEncoder(&e);
  }
  FEC_DestroyEncoder(nullptr);
  FEC_DestroyDecoder(nullptr);
  IFecDecoder* d = nullptr;
  FEC_DestroyDecoder(&d);
}

TEST(FecAudio, BlockLengthsUpTo248Bytes) {
  IFecEncoder* enc = FEC_CreateEncoder(2, 2);
  Bytes big(249, 9);
  EXPECT_EQ(enc->Put(big.data(), 0), 0);
  EXPECT_EQ(enc->Put(big.data(), 249), 0);
  EXPECT_EQ(enc->GetPacket(nullptr), nullptr);
  int len = 0, count = 0;
  for (int i = 0; i < 4; ++i) {  // the first group's parity leaves with the second group
    ASSERT_NE(enc->Put(big.data(), 248), 0);
    while (enc->GetPacket(&len)) {
      EXPECT_LE(len, 255);
      ++count;
    }
  }
  EXPECT_EQ(count, 6);
  FEC_DestroyEncoder(&enc);
}

// Malformed packets are refused; late and duplicate ones are accepted and ignored.
TEST(FecAudio, DecoderRefusesMalformedPackets) {
  IFecDecoder* dec = FEC_CreateDecoder(80);
  struct Case {
    Bytes packet;
    int ok;
  };
  const Case cases[] = {
      {{0, 0, 0, 4}, 0},              // shorter than the header
      {{0, 0, 0, 4, 8}, 0},           // data packet without data
      {{0, 0, 0, 0, 8, 1}, 0},        // K = 0
      {{0, 0, 0, 5, 4, 1}, 0},        // N < K
      {{0, 0, 8, 4, 8, 1, 0, 0}, 0},  // index >= N
      {{0, 0, 0, 4, 33, 1}, 0},       // N beyond 32
      {{0, 0, 4, 4, 8, 1, 0}, 0},     // parity shorter than a shard of one byte
      {{0, 0, 0, 4, 8, 7}, 1},        // a good data packet of group 0
      {{0, 0, 0, 4, 8, 7}, 1},        // its duplicate
      {{0, 0, 1, 2, 8, 7}, 0},        // same group, other K
      {{0, 0, 4, 4, 8, 1, 0, 7, 0}, 1},  // parity, shard size 4
      {{0, 0, 5, 4, 8, 1, 0, 7}, 0},     // parity of another shard size
      {{0, 0, 1, 4, 8, 1, 2, 3}, 0},     // data longer than the group's shards
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(dec->Put(cases[i].packet.data(), BYTE(cases[i].packet.size())) != 0, cases[i].ok != 0) << i;
  FEC_DestroyDecoder(&dec);
}

// Core coder: group numbers wrap at 65536, a restarted sender is followed, and the hold
// limit gives up a group that waits too long.
TEST(FecGroup, GroupNumbersWrapAround) {
  qv::fec::GroupEncoder enc(1, 2, 16);
  qv::fec::GroupDecoder dec(2, 16, 80);
  size_t len;
  for (int g = 0; g < 70000; ++g) {
    uint8_t block[2] = {uint8_t(g), uint8_t(g >> 8)};
    ASSERT_TRUE(enc.Put(block, 2));
    const uint8_t* data = enc.GetPacket(&len);
    Bytes d(data, data + len);
    const uint8_t* parity = enc.GetPacket(&len);
    ASSERT_TRUE(dec.Put(g % 3 == 0 ? parity : d.data(), g % 3 == 0 ? len : d.size()));
    const uint8_t* out = dec.GetBlock(&len);
    ASSERT_NE(out, nullptr) << g;
    ASSERT_EQ(len, 2u);
    ASSERT_EQ(out[0] | (out[1] << 8), g & 0xFFFF);
  }
}

TEST(FecGroup, RestartedSenderIsFollowed) {
  qv::fec::GroupDecoder dec(8, 16, 80);
  auto send = [&](qv::fec::GroupEncoder& enc, int blocks) {
    size_t len;
    for (int i = 0; i < blocks; ++i) {
      uint8_t b = uint8_t(i);
      enc.Put(&b, 1);
      while (const uint8_t* p = enc.GetPacket(&len)) dec.Put(p, len);
    }
  };
  qv::fec::GroupEncoder first(2, 4, 16), second(2, 4, 16);
  send(first, 40);
  size_t len;
  int n = 0;
  while (dec.GetBlock(&len)) ++n;
  EXPECT_EQ(n, 40);
  send(second, 6);
  n = 0;
  while (dec.GetBlock(&len)) ++n;
  EXPECT_EQ(n, 6);
}

TEST(FecGroup, HoldLimitGivesUpTheWaitingGroup) {
  qv::fec::GroupEncoder enc(4, 6, 16);
  qv::fec::GroupDecoder dec(8, 16, 2);
  size_t len;
  std::vector<Bytes> packets;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = uint8_t(10 + i);
    enc.Put(&b, 1);
    while (const uint8_t* p = enc.GetPacket(&len)) packets.emplace_back(p, p + len);
  }
  // Block 0 is lost: blocks 1 and 2 wait; the third held packet passes the limit of 2.
  for (int i : {1, 2}) dec.Put(packets[size_t(i)].data(), packets[size_t(i)].size());
  EXPECT_EQ(dec.Ready(), 0u);
  dec.Put(packets[3].data(), packets[3].size());
  std::vector<int> out;
  while (const uint8_t* b = dec.GetBlock(&len)) out.push_back(b[0]);
  EXPECT_EQ(out, (std::vector<int>{11, 12, 13}));
}

// A put's packets go out in one datagram: with the parity spread no put carries more than one
// packet of a group (more only when a group has more parity than data packets), and a group's
// parity is all out before the next group ends. Without the spread the last put carries them all.
TEST(FecGroup, ParitySpreadOverTheNextGroupsPuts) {
  struct Case {
    int k, n, perPut, mostOfAGroup;
  };
  for (Case c : {Case{4, 8, 1, 1}, Case{6, 12, 1, 1}, Case{16, 32, 1, 1}, Case{12, 24, 1, 1}, Case{8, 16, 1, 1},
                 Case{4, 6, 1, 1}, Case{1, 3, 1, 2}, Case{2, 4, 2, 2}, Case{4, 8, 0, 5}, Case{5, 5, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.k << "/" << c.n << " per put " << c.perPut);
    qv::fec::GroupEncoder enc(c.k, c.n, 100, c.perPut);
    ASSERT_TRUE(enc.Valid());
    std::vector<int> perGroup(64, 0);
    int most = 0;
    for (int put = 0; put < 10 * c.k; ++put) {
      uint8_t b[3] = {uint8_t(put), 1, 2};
      ASSERT_TRUE(enc.Put(b, 1 + size_t(put % 3)));
      std::vector<int> inDatagram(64, 0);
      size_t len;
      int count = 0;
      while (const uint8_t* p = enc.GetPacket(&len)) {
        ++count;
        const int group = p[0] | (p[1] << 8);
        most = std::max(most, ++inDatagram[size_t(group)]);
        ++perGroup[size_t(group)];
      }
      EXPECT_LE(count, enc.MaxPacketsPerPut());
      const int finished = put / c.k;  // groups 0..finished-1 done, finished-1's parity at most one group late
      if (c.perPut && finished >= 2) {
        EXPECT_EQ(perGroup[size_t(finished - 2)], c.n) << "put " << put;
      }
      if (!c.perPut && (put + 1) % c.k == 0) {
        EXPECT_EQ(perGroup[size_t(finished)], c.n) << "put " << put;
      }
    }
    EXPECT_EQ(most, c.mostOfAGroup);
  }
}

TEST(FecGroup, EncoderRefusesBadShapesAndAFullQueue) {
  EXPECT_FALSE(qv::fec::GroupEncoder(0, 4, 10).Valid());
  EXPECT_FALSE(qv::fec::GroupEncoder(5, 4, 10).Valid());
  EXPECT_FALSE(qv::fec::GroupEncoder(4, 256, 10).Valid());
  EXPECT_FALSE(qv::fec::GroupEncoder(4, 8, 0).Valid());
  qv::fec::GroupEncoder enc(2, 4, 10);
  uint8_t b = 1;
  int accepted = 0;
  while (enc.Put(&b, 1)) ++accepted;  // nobody takes the packets
  EXPECT_EQ(accepted, 4);             // two whole groups fill the queue of 2N
  EXPECT_EQ(enc.Pending(), 8u);
}

}  // namespace
