// A CThreadBase whose thread runs one member function of its owner, so that an object can own
// several threads (the reader's file and pacing threads).
#pragma once
#include <cstdint>

#include "foundation/thread_base.h"

namespace qv::rec {

template <class Owner, uint32_t (Owner::*Body)()>
class MemberThread : public CThreadBase {
 public:
  explicit MemberThread(Owner* owner) : owner_(owner) {}
  ~MemberThread() override { Stop(); }
  uint32_t Run() override { return (owner_->*Body)(); }

 private:
  Owner* owner_;
};

}  // namespace qv::rec
