// CTVFrmMaker: reassembles media packets from their sub-packets. A lost piece loses its whole
// packet; the next first piece starts clean.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "mediashare/sample/media_sample.h"

class CTVFrmMaker {
 public:
  // Called once per complete packet with its sequence and a sample holding it (the receiver
  // takes over the reference).
  using PacketSink = std::function<void(uint8_t sequence, CMediaSample* packet)>;

  CTVFrmMaker(CMediaBufferAllocator* allocator, PacketSink sink) : allocator_(allocator), sink_(std::move(sink)) {}
  ~CTVFrmMaker() { Discard(); }
  CTVFrmMaker(const CTVFrmMaker&) = delete;
  CTVFrmMaker& operator=(const CTVFrmMaker&) = delete;

  // One input of pieces back to back.
  void Input(const uint8_t* data, size_t length);
  bool InProgress() const { return current_ != nullptr; }

 private:
  void OnFirst(const uint8_t* piece, size_t size);
  void OnLater(const uint8_t* piece, size_t size);
  void Discard();

  CMediaBufferAllocator* allocator_;
  PacketSink sink_;
  CMediaSample* current_ = nullptr;
  uint8_t sequence_ = 0;
  uint8_t index_ = 0;
  uint32_t expected_ = 0;
  uint32_t received_ = 0;
};
