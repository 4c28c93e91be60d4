/*
 * Keeps a list of page indexes with no duplicates, where the front is taken next. Every method
 * holds lock_ for its whole step, so a push from one thread and a pop from another never
 * interleave. Pushing an index that is already listed moves it: [4, 2, 7] pushed with 7 becomes
 * [7, 4, 2].
 */
#include "filetrans/page_mgr.h"

#include <algorithm>
#include <mutex>

bool CPageMgr::PushPage(int i) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  if (i < 0 || i >= bound_) return false;
  auto it = std::find(pages_.begin(), pages_.end(), i);
  if (it != pages_.end()) {
    pages_.splice(pages_.begin(), pages_, it);
  } else {
    pages_.push_front(i);
  }
  return true;
}

int CPageMgr::PopPage() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  if (pages_.empty()) return -1;
  int i = pages_.front();
  pages_.pop_front();
  return i;
}

bool CPageMgr::Contains(int i) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  return std::find(pages_.begin(), pages_.end(), i) != pages_.end();
}

// Lowering the bound does not drop indexes that are already listed.
void CPageMgr::SetBound(int n) {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  bound_ = n;
}

int CPageMgr::Bound() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  return bound_;
}

int CPageMgr::Count() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  return int(pages_.size());
}

void CPageMgr::Clear() {
  std::lock_guard<qv::os::CriticalSection> l(lock_);
  pages_.clear();
}
