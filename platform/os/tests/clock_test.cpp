#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/periodic_timer.h"
#include "platform/os/sync.h"

using namespace qv::os;

namespace {
// Waits (really) until n threads wait on the manual clock.
void AwaitWaiters(ManualClock& c, size_t n) {
  for (int i = 0; i < 5000 && c.WaiterCount() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

TEST(ManualClocks, ReadingsMoveOnlyWhenAdvanced) {
  ManualClock c(5000, 1700000000);
  ScopedClock use(c);
  EXPECT_EQ(GetTickCount(), 5000u);
  EXPECT_EQ(UnixTime(), 1700000000);
  c.Advance(1500);
  EXPECT_EQ(GetTickCount64(), 6500u);
  EXPECT_EQ(UnixTime(), 1700000001);
  c.Advance(500);
  EXPECT_EQ(UnixTime(), 1700000002);
}

TEST(ManualClocks, TickCountWrapsAt32Bits) {
  ManualClock c(0xFFFFFFF0ull);
  ScopedClock use(c);
  c.Advance(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
}

TEST(ManualClocks, LongTimedWaitEndsWhenTheClockPassesItsDeadline) {
  ManualClock c;
  ScopedClock use(c);
  Event never;
  std::atomic<int> result{-1};
  std::thread t([&] { result = never.Wait(20000) ? 1 : 0; });
  AwaitWaiters(c, 1);
  c.Advance(19999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, -1);
  c.Advance(1);
  t.join();
  EXPECT_EQ(result, 0);
}

TEST(PeriodicTimers, TicksOnAbsoluteDeadlines) {
  ManualClock c;
  ScopedClock use(c);
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(2, [&] { ++ticks; }));
  EXPECT_FALSE(timer.Start(2, [] {}));
  for (int i = 1; i <= 5; ++i) {
    AwaitWaiters(c, 1);
    c.Advance(2);
    for (int k = 0; k < 2000 && ticks < i; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ticks, i);
  }
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
}

TEST(PeriodicTimers, RealClockTicksAndStops) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(2, [&] { ++ticks; }));
  Sleep(50);
  timer.Stop();
  int seen = ticks;
  EXPECT_GT(seen, 5);
  Sleep(10);
  EXPECT_EQ(ticks, seen);
}
