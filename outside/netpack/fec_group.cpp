/*
 * Codes blocks in groups with a systematic Reed-Solomon code from ISA-L. The encoder sends each
 * block at once as a data packet behind a header of group, index, k and n, and keeps it as a
 * length-prefixed shard. At the group's last block it codes n − k parity packets over the shards
 * padded to the longest, queued at once or spread over the next group's puts; GetPacket reads them
 * from a ring. The decoder stores packets by group, rebuilds lost data shards from any k present
 * ones, and queues blocks in order.
 */
#include "outside/netpack/fec_group.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstring>

#include "foundation/byte_io.h"

namespace qv::fec {
namespace {

// A packet 1 to 4 groups behind is dropped as late; 5 or more behind means the sender restarted.
// For example, with next_ at 100, a packet of group 95 counts as a restart.
constexpr int kStaleGroups = 4;  // packets this many groups behind are late, further a restart

// Bytes 0–1 hold the group number, byte 2 the index, byte 3 k and byte 4 n.
void WriteHeader(uint8_t* p, uint16_t group, int index, int k, int n) {
  StoreU16(p, group);
  p[2] = uint8_t(index);
  p[3] = uint8_t(k);
  p[4] = uint8_t(n);
}

}  // namespace

// ---- encoder ----

GroupEncoder::GroupEncoder(int k, int n, int maxBlock, int parityPerPut) {
  // Bad parameters leave valid_ false, so every Put fails. The block limit keeps the length prefix
  // within 16 bits.
  if (k < 1 || n < k || n > kMaxCount || maxBlock < 1 || maxBlock > 65535 - kShardPrefix || parityPerPut < 0) return;
  k_ = k, n_ = n, maxBlock_ = maxBlock;
  if (parityPerPut > 0 && n > k) {
    // The k puts of the next group must carry all of this group's parity.
    perPut_ = std::min(n - k, std::max(parityPerPut, (n - k + k - 1) / k));
    parity_.assign(size_t(n - k) * size_t(MaxPacket()), 0);
  }
  if (n > k) {
    std::vector<uint8_t> matrix(size_t(n) * size_t(k));
    // The top k rows of this Cauchy matrix are the identity, so only the rows from k·k on code the
    // parity. The decoder builds the same matrix.
    gf_gen_cauchy1_matrix(matrix.data(), n, k);
    // ec_init_tables needs 32 bytes per coefficient.
    gfTables_.resize(size_t(32) * size_t(k) * size_t(n - k));
    ec_init_tables(k, n - k, &matrix[size_t(k) * size_t(k)], gfTables_.data());
  }
  shards_.assign(size_t(k) * size_t(kShardPrefix + maxBlock), 0);
  shardLen_.assign(size_t(k), 0);
  slots_ = size_t(2 * n);  // a whole group, and the packets of one put not yet taken
  ring_.assign(slots_ * size_t(MaxPacket()), 0);
  ringLen_.assign(slots_, 0);
  valid_ = true;
}

// Takes the next free ring slot at the tail; callers must have checked that there is room first.
uint8_t* GroupEncoder::Slot(size_t* index) {
  *index = (head_ + count_) % slots_;
  ++count_;
  return &ring_[*index * size_t(MaxPacket())];
}

// When the ring lacks room, Put returns false before changing anything, so the caller drains
// packets with GetPacket and tries the same block again. The room needed counts the data packet,
// the parity due and, at a group's end without spreading, all n − k parity packets: with k 4 and n
// 6, the fourth put needs 3 slots.
bool GroupEncoder::Put(const uint8_t* block, size_t bytes) {
  if (!valid_ || !block || bytes < 1 || bytes > size_t(maxBlock_)) return false;
  const bool ends = position_ + 1 == k_;
  // Because perPut_ × k ≥ n − k, all of the previous group's parity has been queued by the time
  // this group's last put overwrites parity_.
  const int due = std::min(perPut_, parityCount_ - parityNext_);
  const size_t needed = size_t(1 + due) + (ends && !perPut_ ? size_t(n_ - k_) : 0);
  if (count_ + needed > slots_) return false;

  // The previous group's parity due with this put goes first: older packets lead.
  size_t slot;
  for (int i = 0; i < due; ++i, ++parityNext_) {
    uint8_t* p = Slot(&slot);
    std::memcpy(p, &parity_[size_t(parityNext_) * size_t(MaxPacket())], parityLen_);
    ringLen_[slot] = parityLen_;
  }

  const size_t stride = size_t(kShardPrefix + maxBlock_);
  uint8_t* shard = &shards_[size_t(position_) * stride];
  // The prefix carries the block's length through the coding, so a rebuilt shard tells the decoder
  // its block's size.
  StoreU16(shard, uint16_t(bytes));
  std::memcpy(shard + kShardPrefix, block, bytes);
  shardLen_[size_t(position_)] = int(bytes);

  uint8_t* packet = Slot(&slot);
  WriteHeader(packet, group_, position_, k_, n_);
  std::memcpy(packet + kHeaderBytes, block, bytes);
  // Data packets carry the bare block; the decoder rebuilds the prefix from the packet length.
  ringLen_[slot] = kHeaderBytes + bytes;
  ++position_;
  if (!ends) return true;

  // Last block of the group: pad the shards to the longest and code the parity packets.
  const int shardSize = kShardPrefix + *std::max_element(shardLen_.begin(), shardLen_.end());
  std::vector<uint8_t*>& data = dataPtrs_;
  std::vector<uint8_t*>& parity = parityPtrs_;
  data.resize(size_t(k_));
  parity.resize(size_t(n_ - k_));
  for (int i = 0; i < k_; ++i) {
    uint8_t* s = &shards_[size_t(i) * stride];
    // This zero padding matches what the decoder writes into its own shards before rebuilding.
    std::memset(s + kShardPrefix + shardLen_[size_t(i)], 0, size_t(shardSize - kShardPrefix - shardLen_[size_t(i)]));
    data[size_t(i)] = s;
  }
  for (int i = k_; i < n_; ++i) {
    uint8_t* p;
    // Spread parity is staged in parity_ for the next group's puts; otherwise it goes straight
    // into ring slots.
    if (perPut_) {
      p = &parity_[size_t(i - k_) * size_t(MaxPacket())];
    } else {
      p = Slot(&slot);
      ringLen_[slot] = size_t(kHeaderBytes + shardSize);
    }
    WriteHeader(p, group_, i, k_, n_);
    parity[size_t(i - k_)] = p + kHeaderBytes;
  }
  if (perPut_) {
    parityLen_ = size_t(kHeaderBytes + shardSize);
    parityNext_ = 0;
    parityCount_ = n_ - k_;
  }
  // Codes the parity in place, behind the headers written above.
  if (n_ > k_) ec_encode_data(shardSize, k_, n_ - k_, gfTables_.data(), data.data(), parity.data());
  position_ = 0;
  ++group_;
  return true;
}

// Packets come out in the order they were queued. Their bytes stay unchanged until a later Put
// reuses the slot.
const uint8_t* GroupEncoder::GetPacket(size_t* bytes) {
  if (count_ == 0) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  const size_t slot = head_;
  head_ = (head_ + 1) % slots_;
  --count_;
  if (bytes) *bytes = ringLen_[slot];
  return &ring_[slot * size_t(MaxPacket())];
}

// ---- decoder ----

GroupDecoder::GroupDecoder(int maxN, int maxBlock, int holdLimit)
    : maxN_(std::clamp(maxN, 1, kMaxCount)),
      maxBlock_(std::clamp(maxBlock, 1, 65535 - kShardPrefix)),
      holdLimit_(holdLimit < 1 ? 1 : holdLimit),
      shardStride_(kShardPrefix + maxBlock_) {
  // Each group's buffers are sized for the largest n up front, and the matrix capacity is
  // reserved, so later packets do not make these buffers grow.
  for (Group& g : groups_) {
    g.have.assign(size_t(maxN_), 0);
    g.dataLen.assign(size_t(maxN_), 0);
    g.shards.assign(size_t(maxN_) * size_t(shardStride_), 0);
    g.matrix.reserve(size_t(maxN_) * size_t(maxN_));
  }
}

GroupDecoder::Group* GroupDecoder::Find(uint16_t number) {
  for (Group& g : groups_)
    if (g.used && g.number == number) return &g;
  return nullptr;
}

// k and n may differ from group to group, so the matrix is regenerated for each one. dataLen is
// not cleared because have guards every read of it.
GroupDecoder::Group* GroupDecoder::Allocate(uint16_t number, int k, int n) {
  for (Group& g : groups_) {
    if (g.used) continue;
    g.used = true;
    g.number = number;
    g.k = k;
    g.n = n;
    g.shardSize = 0;
    g.held = 0;
    g.triedWith = 0;
    std::fill(g.have.begin(), g.have.end(), 0);
    g.matrix.resize(size_t(n) * size_t(k));
    gf_gen_cauchy1_matrix(g.matrix.data(), n, k);
    return &g;
  }
  return nullptr;
}

// Keeps held_ equal to the sum of held over the live groups.
void GroupDecoder::Release(Group& g) {
  held_ -= g.held;
  g.held = 0;
  g.used = false;
}

// Reuses a buffer recycled by GetBlock or Reset when one is spare, and copies the block without
// its prefix.
void GroupDecoder::Emit(Group& g, int index) {
  std::vector<uint8_t> block;
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  const uint8_t* shard = Shard(g, index);
  block.assign(shard + kShardPrefix, shard + kShardPrefix + g.dataLen[size_t(index)]);
  ready_.push_back(std::move(block));
}

// Buffers still hold bytes from earlier groups, so the present data shards must be zero-padded to
// shardSize, as the encoder padded them, before they serve as sources.
void GroupDecoder::PadDataShards(Group& g) {
  for (int i = 0; i < g.k; ++i) {
    if (!g.have[size_t(i)]) continue;
    uint8_t* s = Shard(g, i);
    const int used = kShardPrefix + g.dataLen[size_t(i)];
    std::memset(s + used, 0, size_t(g.shardSize - used));
  }
}

void GroupDecoder::Rebuild(Group& g) {
  const int k = g.k;
  int present = 0, missing = 0;
  for (int i = 0; i < g.n; ++i) present += g.have[size_t(i)];
  for (int i = 0; i < k; ++i) missing += !g.have[size_t(i)];
  // Skips the rebuild when fewer than k shards are present, when nothing is missing, or when the
  // same present count was already tried. A failed attempt is therefore not repeated until another
  // packet arrives.
  if (present < k || missing == 0 || g.shardSize == 0 || present == g.triedWith) return;
  g.triedWith = present;

  // Any k present shards; the rows of the code matrix that made them, inverted.
  rows_.clear();
  // Uses the first k present indices, data before parity. For example, k 3 with data shards 0 and
  // 2 and parity 3 gives rows {0, 2, 3} and one lost shard, 1.
  for (int i = 0; i < g.n && int(rows_.size()) < k; ++i)
    if (g.have[size_t(i)]) rows_.push_back(i);
  sub_.resize(size_t(k) * size_t(k));
  inverse_.resize(size_t(k) * size_t(k));
  for (int r = 0; r < k; ++r)
    std::memcpy(&sub_[size_t(r) * size_t(k)], &g.matrix[size_t(rows_[size_t(r)]) * size_t(k)], size_t(k));
  // A singular submatrix leaves the group as it is.
  if (gf_invert_matrix(sub_.data(), inverse_.data(), k) != 0) return;

  decode_.clear();
  sources_.resize(size_t(k));
  targets_.clear();
  lost_.clear();
  for (int r = 0; r < k; ++r) sources_[size_t(r)] = Shard(g, rows_[size_t(r)]);
  for (int i = 0; i < k; ++i) {
    if (g.have[size_t(i)]) continue;
    // Only the inverse rows of the lost data shards are needed. Each such row times the present
    // shards gives one lost shard, written straight into its buffer.
    decode_.insert(decode_.end(), &inverse_[size_t(i) * size_t(k)], &inverse_[size_t(i) * size_t(k)] + k);
    targets_.push_back(Shard(g, i));
    lost_.push_back(i);
  }
  PadDataShards(g);
  tables_.resize(size_t(32) * size_t(k) * lost_.size());
  ec_init_tables(k, int(lost_.size()), decode_.data(), tables_.data());
  ec_encode_data(g.shardSize, k, int(lost_.size()), tables_.data(), sources_.data(), targets_.data());
  for (int i : lost_) {
    const int len = LoadU16(Shard(g, i));
    if (len < 1 || len > g.shardSize - kShardPrefix) continue;  // not a shard we made: stays lost
    g.dataLen[size_t(i)] = len;
    g.have[size_t(i)] = 1;
  }
}

// Emits blocks from next_ at nextIndex_ as long as they arrive in order, moving on to the
// following group whenever one is complete. It stops at the first missing block, or when neither
// next_ nor next_ + 1 is live.
void GroupDecoder::Advance() {
  for (;;) {
    Group* g = Find(next_);
    if (!g) {
      // Nothing of this group arrived while the next one is coming in: it is gone.
      if (Find(uint16_t(next_ + 1))) {
        ++next_;
        nextIndex_ = 0;
        continue;
      }
      return;
    }
    Rebuild(*g);
    while (nextIndex_ < g->k && g->have[size_t(nextIndex_)]) Emit(*g, nextIndex_++);
    if (nextIndex_ < g->k) return;
    Release(*g);
    ++next_;
    nextIndex_ = 0;
  }
}

// Emits whatever remains of the next group past nextIndex_, skipping gaps, and moves on whether
// that group was live or not.
void GroupDecoder::GiveUpNext() {
  if (Group* g = Find(next_)) {
    for (int i = nextIndex_; i < g->k; ++i)
      if (g->have[size_t(i)]) Emit(*g, i);
    Release(*g);
  }
  ++next_;
  nextIndex_ = 0;
}

void GroupDecoder::Flush() {
  while (groups_[0].used || groups_[1].used) GiveUpNext();
}

// Blocks queued but not yet taken are discarded into spare_, and the next packet sets the group
// numbering afresh.
void GroupDecoder::Reset() {
  for (Group& g : groups_) g.used = false;
  held_ = 0;
  started_ = false;
  next_ = 0;
  nextIndex_ = 0;
  while (!ready_.empty()) {
    spare_.push_back(std::move(ready_.front()));
    ready_.pop_front();
  }
}

// Returns false, before touching any state, for a packet whose header or length is impossible: an
// index beyond n, a data payload outside 1 to maxBlock_, or a parity payload shorter than a prefix
// plus one byte or longer than a shard.
bool GroupDecoder::Put(const uint8_t* packet, size_t bytes) {
  if (!packet || bytes < size_t(kHeaderBytes)) return false;
  const uint16_t number = LoadU16(packet);
  const int index = packet[2], k = packet[3], n = packet[4];
  if (k < 1 || n < k || n > maxN_ || index >= n) return false;
  const size_t payload = bytes - kHeaderBytes;
  const bool isData = index < k;
  if (isData && (payload < 1 || payload > size_t(maxBlock_))) return false;
  if (!isData && (payload < size_t(kShardPrefix + 1) || payload > size_t(shardStride_))) return false;

  if (!started_) {
    started_ = true;
    next_ = number;
    nextIndex_ = 0;
  }
  // The group distance is taken modulo 2^16 as a signed value, so next_ 65535 and group 1 give 2.
  const int16_t ahead = int16_t(uint16_t(number - next_));
  if (ahead < 0) {
    if (ahead >= -kStaleGroups) return true;  // late: its group is done
    Flush();  // the sender started again
    next_ = number;
    nextIndex_ = 0;
  }
  // Keeps the packet's group within next_ and next_ + 1 by giving up older groups. With no group
  // live, it jumps so that the packet's group becomes next_ + 1, which Advance then reaches
  // because next_ is absent.
  while (int16_t(uint16_t(number - next_)) >= 2) {
    if (!groups_[0].used && !groups_[1].used) {
      next_ = uint16_t(number - 1);
      nextIndex_ = 0;
      break;
    }
    GiveUpNext();
  }

  Group* g = Find(number);
  if (g) {
    if (g->k != k || g->n != n) return false;
  } else {
    g = Allocate(number, k, n);
    if (!g) return false;  // cannot happen: at most two groups are live
  }
  // Duplicates count as accepted but are not stored again.
  if (g->have[size_t(index)]) return true;  // duplicate
  if (isData) {
    // A data block must fit a shard size that parity has already fixed. The first parity packet
    // fixes that size, and it must hold every data block already stored.
    if (g->shardSize && int(payload) + kShardPrefix > g->shardSize) return false;
  } else {
    if (g->shardSize && int(payload) != g->shardSize) return false;
    for (int i = 0; i < g->k && !g->shardSize; ++i)
      if (g->have[size_t(i)] && g->dataLen[size_t(i)] + kShardPrefix > int(payload)) return false;
    g->shardSize = int(payload);
  }
  uint8_t* shard = Shard(*g, index);
  if (isData) {
    StoreU16(shard, uint16_t(payload));
    g->dataLen[size_t(index)] = int(payload);
    std::memcpy(shard + kShardPrefix, packet + kHeaderBytes, payload);
  } else {
    // Parity is stored whole, its coded prefix included.
    std::memcpy(shard, packet + kHeaderBytes, payload);
  }
  g->have[size_t(index)] = 1;
  ++g->held;
  ++held_;

  Advance();
  // Past the hold limit, the oldest group is given up, delivering what it has, until the count
  // drops or no group is live.
  while (held_ > holdLimit_ && (groups_[0].used || groups_[1].used)) {
    GiveUpNext();
    Advance();
  }
  return true;
}

// The block returned last time goes back to spare_, so each pointer is valid only until the next
// call.
const uint8_t* GroupDecoder::GetBlock(size_t* bytes) {
  if (!current_.empty() || current_.capacity()) spare_.push_back(std::move(current_));
  current_ = {};
  if (ready_.empty()) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  current_ = std::move(ready_.front());
  ready_.pop_front();
  if (bytes) *bytes = current_.size();
  return current_.data();
}

}  // namespace qv::fec
