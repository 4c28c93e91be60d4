/*
 * Rebuilds media packets from the pieces that CutMediaPacket writes. Input walks a buffer of
 * pieces laid back to back and sends a piece whose second byte is 0 to OnFirst, and any other
 * piece to OnLater. OnFirst drops any unfinished packet, takes a sample of the announced whole
 * length from the allocator and copies in the first piece's data. OnLater appends a piece only
 * when it has the same sequence and the next index. Once the received byte count reaches the
 * announced length, the sample goes to the sink and the maker forgets it.
 */
#include "mediashare/packet/frame_maker.h"

#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "mediashare/packet/media_packet.h"

namespace {
// Little-endian 16 bits, the same byte order that Put16 writes in the cutter.
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

void CTVFrmMaker::Discard() {
  if (current_ != nullptr) current_->Release();
  current_ = nullptr;
}

void CTVFrmMaker::Input(const uint8_t* data, size_t length) {
  if (data == nullptr) return;
  size_t at = 0;
  // A head is read only when all its bytes are there.
  while (length - at >= qv::mediashare::kLaterPieceHead) {
    const uint8_t* piece = data + at;
    const bool first = piece[1] == 0;
    const size_t headSize = first ? qv::mediashare::kFirstPieceHead : qv::mediashare::kLaterPieceHead;
    if (length - at < headSize) break;
    const size_t size = Load16(piece + 2);
    // A size below its own head, or one that runs past the end of the buffer, stops the walk, and
    // any bytes after it are ignored.
    if (size < headSize || size > length - at) break;
    if (first) {
      OnFirst(piece, size);
    } else {
      OnLater(piece, size);
    }
    at += size;
  }
}

void CTVFrmMaker::OnFirst(const uint8_t* piece, size_t size) {
  Discard();
  const uint32_t whole = Load16(piece + 4);
  const size_t data = size - qv::mediashare::kFirstPieceHead;
  if (data > whole || whole == 0) return;  // more data than announced: dropped
  CMediaSample* sample = nullptr;
  if (allocator_ == nullptr || FAILED(allocator_->GetBuffer(whole, &sample)) || sample == nullptr) {
    LogPrint("CTVFrmMaker::AllocBuffer Failed error=%d, size=%d\n", ENOMEM, int(whole));
    return;
  }
  uint8_t* p = nullptr;
  sample->GetBuffer(&p);
  std::memcpy(p, piece + qv::mediashare::kFirstPieceHead, data);
  current_ = sample;
  sequence_ = piece[0];
  index_ = 0;
  expected_ = whole;
  received_ = uint32_t(data);
  if (received_ == expected_) {
    // current_ is cleared before the sink takes the reference. Otherwise the next OnFirst would
    // call Discard and release the sample a second time.
    current_ = nullptr;
    sample->SetLength(expected_);
    sink_(sequence_, sample);
  }
}

void CTVFrmMaker::OnLater(const uint8_t* piece, size_t size) {
  const size_t data = size - qv::mediashare::kLaterPieceHead;
  // The index must be exactly one past the last one accepted. After a lost piece, every later
  // piece of that packet is refused; for example, index 2 arriving after index 0 is refused.
  if (current_ == nullptr || piece[0] != sequence_ || piece[1] != uint8_t(index_ + 1) ||
      data > expected_ - received_) {
    LogPrint("OnSubPacket is failed lastSeqnum=%d, LastSubSeqnum=%d, curSeqNum=%d, packetsize=%d\n", int(sequence_),
             int(index_), int(piece[0]), int(piece[1]));
    return;
  }
  uint8_t* p = nullptr;
  current_->GetBuffer(&p);
  std::memcpy(p + received_, piece + qv::mediashare::kLaterPieceHead, data);
  received_ += uint32_t(data);
  index_ = piece[1];
  if (received_ == expected_) {
    CMediaSample* sample = current_;
    current_ = nullptr;
    sample->SetLength(expected_);
    sink_(sequence_, sample);
  }
}
