// CPageMgr: the order in which a task takes its files. A list of distinct file indexes below a
// bound; the front is taken next; a push puts an index at the front (moving it when listed).
#pragma once
#include <list>

#include "platform/os/sync.h"

class CPageMgr {
 public:
  // False when i < 0 or i >= the bound; otherwise i is at the front afterwards. One step under
  // the list's lock.
  bool PushPage(int i);
  // The front index, removed; -1 when the list is empty.
  int PopPage();
  bool Contains(int i);
  void SetBound(int n);
  int Bound();
  int Count();
  void Clear();

 private:
  qv::os::CriticalSection lock_;
  std::list<int> pages_;
  int bound_ = 0;
};
