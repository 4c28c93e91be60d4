/*
 * Collects a library list that arrives in chunks into one buffer. A position-0 chunk starts the
 * list again and grows the buffer when its total exceeds the capacity. Each later chunk is checked
 * against that total and copied in place, and Add reports completion once the bytes received reach
 * the total.
 */
#include "docshare/protocol/lib_list_assembler.h"

#include <cstring>
#include <new>

#include "foundation/log.h"

namespace qv::docshare {

LibListAssembler::LibListAssembler() : buffer_(new (std::nothrow) uint8_t[kInitialSize]) {
  if (buffer_) capacity_ = kInitialSize;
}

bool LibListAssembler::Add(uint32_t total, uint32_t position, const uint8_t* data, size_t n) {
  if (position == 0) {
    if (total > capacity_) {
      buffer_.reset();
      capacity_ = 0;
      // Above kMaxTotal no buffer is made, so capacity stays 0 and every chunk of that list fails
      // the buffer check.
      if (total <= kMaxTotal) buffer_.reset(new (std::nothrow) uint8_t[total]);
      if (buffer_) capacity_ = total;
      LogPrint("CCmdMgr::InternalRefreshListResult() TotalSize=%u \n", total);
    }
    total_ = total;
    received_ = 0;
    started_ = true;
  }
  // The comparisons use subtraction, so nothing can overflow: with total 100 and position 90, at
  // most 10 bytes are admitted.
  if (!started_ || total != total_ || position > total_ || n > total_ - position ||
      n > total_ - received_) {
    LogPrint("CCmdMgr::InternalRefreshListResult() refused chunk TotalSize=%u dwpos=%u, Datalen=%zu\n",
             total, position, n);
    return false;
  }
  if (!buffer_ || total_ > capacity_) {
    LogPrint("CCmdMgr::InternalRefreshListResult() Write Data Failed TotalSize=%u dwFirstSize=%u\n",
             total_, capacity_);
    return false;
  }
  LogPrint("CCmdMgr::InternalRefreshListResult() Write Data TotalSize=%u dwpos=%u, Datalen=%zu \n",
           total_, position, n);
  if (n) std::memcpy(buffer_.get() + position, data, n);
  received_ += uint32_t(n);
  if (received_ != total_) return false;
  LogPrint("CCmdMgr::InternalRefreshListResult() total=%u, received=%u begin deal\n", total_,
           received_);
  started_ = false;
  return true;
}

}  // namespace qv::docshare
