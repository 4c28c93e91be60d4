// Generic K-of-N erasure coding of a stream of blocks (Reed-Solomon over GF(2^8), ISA-L).
// Blocks are numbered into groups of K; each group goes out as K data packets, sent as soon as
// their block is put, and N - K parity packets after the group's last block: all at once, or
// spread over the following puts (a few with each), so that a transport sending each put's
// packets in one datagram loses at most that few packets of a group with one datagram. Any K of
// the N packets of a group rebuild all its blocks. Both sides work on whole packets and keep no
// knowledge of the transport, so the audio and the video packetisers share this code.
//
// Packet layout (little-endian): u16 group number, u8 index in the group (0..N-1), u8 K,
// u8 N, then for a data packet (index < K) the block itself, and for a parity packet the
// group's shard size S of coded bytes. A shard is u16 block length, the block, zero padding,
// S bytes in all (S = 2 + the group's longest block), so a rebuilt shard knows its length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qv::fec {

constexpr int kHeaderBytes = 5;
constexpr int kShardPrefix = 2;
constexpr int kMaxCount = 255;  // largest N the packet header and the code allow

class GroupEncoder {
 public:
  // k data packets of n per group (1 <= k <= n <= 255); blocks of 1 to maxBlock bytes.
  // parityPerPut 0 readies a group's parity packets with its last block; above 0 each later
  // put readies that many of them (at least enough to finish before the next group ends), ahead
  // of its own data packet. Valid() is false for other arguments.
  GroupEncoder(int k, int n, int maxBlock, int parityPerPut = 0);
  bool Valid() const { return valid_; }
  int K() const { return k_; }
  int N() const { return n_; }
  // Longest packet this encoder makes.
  int MaxPacket() const { return kHeaderBytes + kShardPrefix + maxBlock_; }
  // Most packets one put readies: its data packet and the parity due with it.
  int MaxPacketsPerPut() const { return 1 + (perPut_ ? perPut_ : n_ - k_); }

  // Adds one block. Its data packet is ready at once; the group's parity packets follow its
  // last block. False (nothing changed) for an empty or too long block, or when the packets
  // already waiting have not been taken and there is no room for more.
  bool Put(const uint8_t* block, size_t bytes);
  // The next ready packet, or NULL when none is left; valid until the next call.
  const uint8_t* GetPacket(size_t* bytes);
  size_t Pending() const { return count_; }
  // Parity packets of the last finished group still waiting for later puts.
  int ParityWaiting() const { return parityCount_ - parityNext_; }

 private:
  uint8_t* Slot(size_t* index);

  bool valid_ = false;
  int k_ = 0, n_ = 0, maxBlock_ = 0;
  uint16_t group_ = 0;
  int position_ = 0;
  std::vector<uint8_t> gfTables_;
  std::vector<uint8_t> shards_;  // k shards of kShardPrefix + maxBlock bytes
  std::vector<int> shardLen_;
  // Spread parity: the last finished group's parity packets, handed to the ring perPut_ a put.
  int perPut_ = 0;
  std::vector<uint8_t> parity_;
  size_t parityLen_ = 0;
  int parityNext_ = 0, parityCount_ = 0;
  std::vector<uint8_t*> dataPtrs_, parityPtrs_;  // coding scratch
  // Ring of ready packets.
  std::vector<uint8_t> ring_;
  std::vector<size_t> ringLen_;
  size_t slots_ = 0, head_ = 0, count_ = 0;
};

class GroupDecoder {
 public:
  // Packets of groups with N up to maxN and blocks up to maxBlock bytes. holdLimit bounds the
  // packets held while waiting: past it the oldest group is given up.
  GroupDecoder(int maxN, int maxBlock, int holdLimit);

  // Takes one packet. False for a packet that is malformed or contradicts what the decoder
  // holds for its group; true otherwise (a stale or duplicate packet is ignored).
  bool Put(const uint8_t* packet, size_t bytes);
  // The next block in order, or NULL when none is ready; valid until the next call.
  const uint8_t* GetBlock(size_t* bytes);
  size_t Ready() const { return ready_.size(); }

  // Gives up every group held: their blocks that arrived come out in order.
  void Flush();
  // Forgets everything held and ready, as if newly made (keeps its memory).
  void Reset();

 private:
  struct Group {
    bool used = false;
    uint16_t number = 0;
    int k = 0, n = 0;
    int shardSize = 0;  // S, known from the first parity packet
    int held = 0;
    int triedWith = 0;  // packets held at the last rebuild that left blocks missing
    std::vector<uint8_t> have;  // per index: 1 when its shard is present
    std::vector<int> dataLen;   // per data index: block length
    std::vector<uint8_t> shards;
    std::vector<uint8_t> matrix;
  };

  Group* Find(uint16_t number);
  Group* Allocate(uint16_t number, int k, int n);
  uint8_t* Shard(Group& g, int index) { return &g.shards[size_t(index) * size_t(shardStride_)]; }
  void Advance();
  void GiveUpNext();
  void Release(Group& g);
  void Emit(Group& g, int index);
  void Rebuild(Group& g);
  void PadDataShards(Group& g);

  int maxN_, maxBlock_, holdLimit_, shardStride_;
  bool started_ = false;
  uint16_t next_ = 0;  // group being delivered
  int nextIndex_ = 0;  // next block of that group
  int held_ = 0;
  Group groups_[2];
  std::deque<std::vector<uint8_t>> ready_;
  std::vector<std::vector<uint8_t>> spare_;
  std::vector<uint8_t> current_;
  // Rebuild scratch, kept between calls.
  std::vector<int> rows_, lost_;
  std::vector<uint8_t> sub_, inverse_, decode_, tables_;
  std::vector<uint8_t*> sources_, targets_;
};

}  // namespace qv::fec
