#include "docshare/whiteboard/locked_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::docshare {
namespace {

TEST(LockedBuffer, GrowsKeepingItsBytesAndNeverShrinks) {
  CLockedBuffer b;
  std::lock_guard<CLockedBuffer> l(b);
  EXPECT_EQ(b.Size(), 0u);
  uint8_t* p = b.GetBuffer(16);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 16);
  EXPECT_EQ(b.GetBuffer(4), p);  // a smaller request keeps the buffer
  EXPECT_EQ(b.Size(), 16u);
  p = b.GetBuffer(4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b.Size(), 4096u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 7);
}

// Two threads grow and fill the buffer under its lock; each sees only its own bytes while it
// holds the lock.
TEST(LockedBuffer, TwoThreadsGrowAndFillUnderTheLock) {
  CLockedBuffer b;
  std::atomic<int> bad{0};
  auto worker = [&](uint8_t mark) {
    for (int i = 1; i <= 2000; ++i) {
      std::lock_guard<CLockedBuffer> l(b);
      const size_t n = size_t(i % 300 + 1) * 8;
      uint8_t* p = b.GetBuffer(n);
      if (!p) {
        ++bad;
        continue;
      }
      std::memset(p, mark, n);
      for (size_t k = 0; k < n; ++k)
        if (p[k] != mark) ++bad;
    }
  };
  std::thread t1(worker, 1), t2(worker, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(b.Size(), 300u * 8);
}

}  // namespace
}  // namespace qv::docshare
