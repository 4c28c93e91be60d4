/*
 * Tests timers on a ManualClock that the fixture installs through ScopedClock, so WM_TIMER appears
 * only when a test advances the clock. DueTimers drains PeekMessage, checking that each message is
 * a WM_TIMER for the fixture window. The cases cover periodic firing, a late timer giving one
 * message, order after posted messages, killing, restarting, the minimum period, refused arguments
 * and waking a GetMessage loop on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/clock.h"
#include "platform/window/tests/window_thread.h"
#include "platform/window/window.h"

using namespace qv::win;

namespace {

class TimerTest : public ::testing::Test {
 protected:
  // Made in SetUp, after the members are built, so the window is owned by the test thread under
  // the manual clock.
  void SetUp() override { hwnd_ = CreateHeadlessWindow(nullptr, 8, 8); }
  void TearDown() override { DestroyWindow(hwnd_); }
  // The timer ids that PeekMessage gives now, in order.
  std::vector<WPARAM> DueTimers() {
    std::vector<WPARAM> ids;
    MSG msg;
    // The loop ends once nothing is posted and no timer is due, so the ids are exactly those due
    // now.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(msg.message, WM_TIMER);
      EXPECT_EQ(msg.hwnd, hwnd_);
      ids.push_back(msg.wParam);
    }
    return ids;
  }
  qv::os::ManualClock clock_;
  // Declared after clock_, so it is built after the clock it refers to and destroyed before it.
  qv::os::ScopedClock scope_{clock_};
  HWND hwnd_ = 0;
};

TEST_F(TimerTest, FiresEachPeriodOnTheManualClock) {
  ASSERT_EQ(SetTimer(hwnd_, 5, 20000), 5u);
  // One millisecond short of the 20000 ms period.
  clock_.Advance(19999);
  EXPECT_TRUE(DueTimers().empty());
  clock_.Advance(1);
  EXPECT_EQ(DueTimers(), std::vector<WPARAM>{5});
  clock_.Advance(20000);
  EXPECT_EQ(DueTimers(), std::vector<WPARAM>{5});
}

TEST_F(TimerTest, LateTimerGivesOneMessageNotABacklog) {
  SetTimer(hwnd_, 1, 100);
  // Ten periods pass, yet only one WM_TIMER comes out.
  clock_.Advance(1000);
  EXPECT_EQ(DueTimers(), std::vector<WPARAM>{1});
}

TEST_F(TimerTest, PostedMessagesComeBeforeTimersAndEarliestTimerFirst) {
  SetTimer(hwnd_, 1, 300);
  SetTimer(hwnd_, 2, 200);
  clock_.Advance(300);
  PostMessage(hwnd_, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  // Timer 2, due at 200, comes before timer 1, due at 300.
  EXPECT_EQ(DueTimers(), (std::vector<WPARAM>{2, 1}));
}

TEST_F(TimerTest, KillAndRestartAndMinimumPeriod) {
  SetTimer(hwnd_, 1, 100);
  EXPECT_TRUE(KillTimer(hwnd_, 1));
  EXPECT_FALSE(KillTimer(hwnd_, 1));
  clock_.Advance(200);
  EXPECT_TRUE(DueTimers().empty());

  SetTimer(hwnd_, 2, 100);
  clock_.Advance(90);
  SetTimer(hwnd_, 2, 100);  // restarts the period
  // 90 ms after the restart the timer is still not due; the next 10 ms complete the period.
  clock_.Advance(90);
  EXPECT_TRUE(DueTimers().empty());
  clock_.Advance(10);
  EXPECT_EQ(DueTimers(), std::vector<WPARAM>{2});
  KillTimer(hwnd_, 2);

  SetTimer(hwnd_, 3, 0);
  // Period 0 is raised to USER_TIMER_MINIMUM (10 ms), so it fires only at the tenth millisecond.
  clock_.Advance(USER_TIMER_MINIMUM - 1);
  EXPECT_TRUE(DueTimers().empty());
  clock_.Advance(1);
  EXPECT_EQ(DueTimers(), std::vector<WPARAM>{3});
}

TEST_F(TimerTest, RefusesNoWindowAndIdZero) {
  EXPECT_EQ(SetTimer(0, 1, 100), 0u);
  EXPECT_EQ(SetTimer(hwnd_, 0, 100), 0u);
}

TEST_F(TimerTest, GetMessageOnAnotherThreadWakesWhenTheClockPassesTheTimer) {
  std::atomic<int> ticks{0};
  qv::os::Event ticked(false, false);
  qv::win::testing::WindowThread owner([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) {
      ++ticks;
      ticked.Set();
    }
    return 0;
  });
  ASSERT_EQ(SetTimer(owner.hwnd(), 9, 10000), 9u);
  for (int i = 1; i <= 3; ++i) {
    while (clock_.WaiterCount() == 0) std::this_thread::yield();  // owner waits for the timer
    clock_.Advance(10000);
    ASSERT_TRUE(ticked.Wait());
    EXPECT_EQ(ticks.load(), i);
  }
}

}  // namespace
