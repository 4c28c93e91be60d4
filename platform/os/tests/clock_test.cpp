#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/os/periodic_timer.h"
#include "platform/os/sync.h"

using namespace qv::os;

namespace {
// Waits (really) until n threads wait on the manual clock. No time limit: moving the clock
// before the waiter read its deadline would make the test wait for a deadline never reached.
void AwaitWaiters(ManualClock& c, size_t n) {
  while (c.WaiterCount() < n) std::this_thread::yield();
}

// Waits (really) until done() holds or limit passes; true when it holds.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
  return true;
}

// A manual clock that counts how often a waiter joined it.
class JoinCountingClock : public ManualClock {
 public:
  void AddWaiter(Waiter* w) override {
    ++joins;
    ManualClock::AddWaiter(w);
  }
  std::atomic<int> joins{0};
};

struct NoBlockCase {
  const char* name;
  bool eventSet;
  uint32_t timeoutMs;
};

class WaitsThatDoNotBlock : public ::testing::TestWithParam<NoBlockCase> {};
}  // namespace

// A poll, or a wait that takes an object at once, must not show up as a clock waiter: a test
// that moves the clock once a thread waits on it would move it before the thread's real wait.
TEST_P(WaitsThatDoNotBlock, NeverJoinTheManualClock) {
  const NoBlockCase& p = GetParam();
  JoinCountingClock c;
  ScopedClock use(c);
  Semaphore idle(0, 1);
  Event e(false, p.eventSet);
  EXPECT_EQ(WaitAny({&idle, &e}, p.timeoutMs), p.eventSet ? 1u : kWaitTimeout);
  EXPECT_EQ(c.joins, 0);
  EXPECT_EQ(c.WaiterCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitsThatDoNotBlock,
                         ::testing::Values(NoBlockCase{"PollOfUnsignalled", false, 0},
                                           NoBlockCase{"PollOfSignalled", true, 0},
                                           NoBlockCase{"TimedWaitOfSignalled", true, 5000}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A poll followed by a timed wait (a take that first tries without waiting): once a waiter
// shows on the clock, moving the clock to the deadline ends the timed wait.
TEST(ManualClocks, PollThenTimedWaitEndsOnTheDeadlineTheTestPasses) {
  for (int i = 0; i < 100; ++i) {
    ManualClock c;
    ScopedClock use(c);
    Semaphore sem(0, 1);
    std::atomic<bool> done{false};
    std::thread t([&] {
      if (!sem.Wait(0)) sem.Wait(5000);
      done = true;
    });
    AwaitWaiters(c, 1);
    c.Advance(4999);
    c.Advance(1);
    const bool ended = WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
    if (!ended) c.Advance(100000);  // the wait took its deadline late: release it
    t.join();
    ASSERT_TRUE(ended) << "round " << i;
  }
}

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

// A watcher thread may outlive the test's manual clock: its wait moves to the clock in force
// then (here the real one) and never touches the destroyed clock.
TEST(ManualClocks, WaitOutlivingItsClockEndsOnTheRealClock) {
  Event never;
  std::atomic<int> result{-1};
  std::thread t;
  {
    auto c = std::make_unique<ManualClock>();
    ScopedClock use(*c);
    t = std::thread([&] { result = never.Wait(30) ? 1 : 0; });
    AwaitWaiters(*c, 1);
  }  // the scope ends first, then the clock is destroyed under the waiter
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
    ASSERT_TRUE(WaitUntil([&] { return ticks >= i; }, std::chrono::seconds(60)));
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
