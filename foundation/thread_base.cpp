/*
 * Defines the thread id lookup out of line and instantiates ThreadOwner for both base tags.
 */
#include "foundation/thread_base.h"

#include "platform/os/sync.h"

namespace qv::detail {

template <class Tag>
uint32_t ThreadOwner<Tag>::CurrentId() {
  return qv::os::CurrentThreadId();
}

template class ThreadOwner<ThreadBaseTag>;
template class ThreadOwner<MediaThreadTag>;

}  // namespace qv::detail
