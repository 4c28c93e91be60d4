/*
 * Checks events, semaphores, WaitAny and critical sections mostly with zero time-outs, which try
 * each object once without blocking, plus a few threaded waits with time limits.
 */
#include "platform/os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/clock.h"

using namespace qv::os;

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  Event e(false, true);
  // An auto-reset event set at start is consumed by the first successful wait.
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.Wait(0));
  // The successful wait consumed the Set, so the event reads as unset again.
  EXPECT_FALSE(e.IsSet());
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  Event e(true, false);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Events, SetFromAnotherThreadWakesWaiter) {
  Event e;
  // The Set comes about 20 ms after the wait starts; the 5000 ms limit only bounds a failed run.
  std::thread t([&] { Sleep(20); e.Set(); });
  EXPECT_TRUE(e.Wait(5000));
  t.join();
}

TEST(Events, ManualSetWakesAllWaiters) {
  Event e(true, false);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  // Each waiter counts a success; a manual-reset Set must release all four, not just one.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { if (e.Wait(5000)) ++woke; });
  Sleep(20);
  e.Set();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 4);
}

TEST(WaitAny, LowestSignalledIndexWins) {
  struct Case { bool s0, s1, s2; uint32_t expected; };
  // Each case sets some of three manual-reset events; the poll must return the lowest set index,
  // or a time-out when none is set.
  const Case cases[] = {
      {false, false, false, kWaitTimeout}, {true, false, false, 0}, {false, true, false, 1},
      {false, true, true, 1},              {true, true, true, 0},   {false, false, true, 2},
  };
  for (const Case& c : cases) {
    Event a(true, c.s0), b(true, c.s1), d(true, c.s2);
    EXPECT_EQ(WaitAny({&a, &b, &d}, 0), c.expected) << c.s0 << c.s1 << c.s2;
  }
}

TEST(WaitAny, MixesEventsAndSemaphoresAndConsumesOnlyTheWinner) {
  Event stop(true, false);
  Semaphore items(2, 10);
  // The event is unset, so index 1 wins and one unit of the semaphore is taken.
  EXPECT_EQ(WaitAny({&stop, &items}, 0), 1u);
  EXPECT_EQ(items.Count(), 1);
  stop.Set();
  EXPECT_EQ(WaitAny({&stop, &items}, 0), 0u);
  EXPECT_EQ(items.Count(), 1);  // the stop event won; the semaphore was not taken
}

// A count of zero fails before any pointer is read, so null is accepted.
TEST(WaitAny, NoObjectsFails) { EXPECT_EQ(WaitAny(nullptr, 0, 0), kWaitFailed); }

TEST(Semaphores, CountsAndRefusesPastMaximum) {
  Semaphore s(0, 2);
  EXPECT_FALSE(s.Wait(0));
  long prev = -1;
  // Release reports the count before the change through its out parameter.
  EXPECT_TRUE(s.Release(2, &prev));
  EXPECT_EQ(prev, 0);
  EXPECT_FALSE(s.Release(1));
  // Passing the maximum and a non-positive amount both fail and leave the count at 2.
  EXPECT_FALSE(s.Release(0));
  EXPECT_TRUE(s.Wait(0));
  EXPECT_TRUE(s.Wait(0));
  EXPECT_FALSE(s.Wait(0));
}

TEST(CriticalSections, OwnerMayEnterAgain) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  std::atomic<bool> other{false};
  // While the main thread holds the section twice, another thread's TryEnter must fail.
  std::thread t([&] { other = cs.TryEnter(); if (other) cs.Leave(); });
  t.join();
  EXPECT_FALSE(other);
  cs.Leave();
  cs.Leave();
  // After two Leaves balance the two Enters, another thread can take the section.
  std::thread t2([&] { other = cs.TryEnter(); if (other) cs.Leave(); });
  t2.join();
  EXPECT_TRUE(other);
}
