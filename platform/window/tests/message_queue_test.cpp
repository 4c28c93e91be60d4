/*
 * Exercises the message queue through the public window API with gtest. Windows either live on the
 * test thread or on a WindowThread, whose procedure runs on another thread that the tests compare
 * against by id; events with bounded waits tell blocked calls from finished ones. The cases cover
 * posting order across threads, blocking and reentrant sends, and senders released when an owner
 * thread ends. They also cover timeouts on a manual clock, peek filters, quit ordering, thread
 * messages and MsgWaitForMultipleObjects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/window/tests/window_thread.h"
#include "platform/window/window.h"

using namespace qv::win;
using qv::os::Event;
using qv::win::testing::WindowThread;

namespace {

// Private id; the filter tests add offsets to it.
constexpr UINT kMsg = WM_USER + 1;

TEST(MessageQueue, PostedMessagesArriveInOrderAcrossThreads) {
  std::mutex m;
  std::vector<WPARAM> seen;
  Event done(true, false);
  WindowThread owner([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != kMsg) return 0;
    std::lock_guard<std::mutex> l(m);
    seen.push_back(w);
    // 2000 is both posters' 1000 messages; only each poster's own order is checked, not the
    // interleaving.
    if (seen.size() == 2000) done.Set();
    return 0;
  });
  // Two posting threads; each one's messages must keep their order.
  auto poster = [&](WPARAM base) {
    // ASSERT_TRUE inside the lambda only returns from the lambda on failure.
    for (WPARAM i = 0; i < 1000; ++i) ASSERT_TRUE(PostMessage(owner.hwnd(), kMsg, base + i, 0));
  };
  std::thread a(poster, 0), b(poster, 100000);
  a.join();
  b.join();
  ASSERT_TRUE(done.Wait(10000));
  std::vector<WPARAM> fromA, fromB;
  for (WPARAM w : seen) (w < 100000 ? fromA : fromB).push_back(w);
  ASSERT_EQ(fromA.size(), 1000u);
  ASSERT_EQ(fromB.size(), 1000u);
  for (WPARAM i = 0; i < 1000; ++i) {
    EXPECT_EQ(fromA[i], i);
    EXPECT_EQ(fromB[i], 100000 + i);
  }
}

TEST(MessageQueue, CrossThreadSendBlocksUntilTheOwnerHandlesIt) {
  Event entered(true, false), release(true, false);
  std::atomic<uint32_t> handledOn{0};
  WindowThread owner([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != kMsg) return 0;
    handledOn = qv::os::CurrentThreadId();
    entered.Set();
    release.Wait();
    return LRESULT(w + l);
  });
  Event returned(true, false);
  LRESULT result = 0;
  std::thread sender([&] {
    result = SendMessage(owner.hwnd(), kMsg, 40, 2);
    returned.Set();
  });
  ASSERT_TRUE(entered.Wait(10000));
  // The procedure is parked on release, so 30 ms without a return shows the sender still blocked;
  // afterwards 40 + 2 gives 42.
  EXPECT_FALSE(returned.Wait(30));  // still blocked while the procedure runs
  release.Set();
  ASSERT_TRUE(returned.Wait(10000));
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handledOn.load(), owner.threadId());
}

TEST(MessageQueue, SendToOwnWindowCallsTheProcedureDirectly) {
  int calls = 0;
  HWND h = CreateHeadlessWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == kMsg) ++calls;
    return LRESULT(w * 2);
  }, 8, 8);
  EXPECT_EQ(SendMessage(h, kMsg, 21, 0), 42);
  EXPECT_EQ(calls, 1);
  MSG msg;
  // A direct call queues nothing, so nothing is left to peek.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

TEST(MessageQueue, BlockedSenderServesMessagesSentToItsOwnWindows) {
  // A sends to B; B's procedure sends back to A's window before answering. A must handle it
  // while it waits, or the two threads would wait for each other for ever.
  std::atomic<uint32_t> servedOn{0};
  HWND a = CreateHeadlessWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsg) servedOn = qv::os::CurrentThreadId();
    return 7;
  }, 8, 8);
  WindowThread b([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != kMsg) return 0;
    return SendMessage(a, kMsg, 0, 0) + 1;
  });
  // a's procedure returns 7 on the test thread while it is blocked in SendMessage, and b adds 1,
  // giving 8.
  EXPECT_EQ(SendMessage(b.hwnd(), kMsg, 0, 0), 8);
  EXPECT_EQ(servedOn.load(), qv::os::CurrentThreadId());
  DestroyWindow(a);
}

TEST(MessageQueue, SenderIsReleasedWithZeroWhenTheOwnerThreadEnds) {
  Event created(true, false), finish(true, false);
  HWND h = 0;
  std::thread owner([&] {
    h = CreateHeadlessWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; }, 8, 8);
    created.Set();
    finish.Wait();  // never reads its queue
  });
  ASSERT_TRUE(created.Wait(10000));
  Event returned(true, false);
  LRESULT result = -1;
  std::thread sender([&] {
    result = SendMessage(h, kMsg, 0, 0);
    returned.Set();
  });
  EXPECT_FALSE(returned.Wait(30));
  // Ending the owner thread runs its queue holder, which destroys the window and closes the queue,
  // releasing the sender with 0.
  finish.Set();
  owner.join();
  ASSERT_TRUE(returned.Wait(10000));
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST(MessageQueue, SendMessageTimeoutGivesUpOnTheClock) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scope(clock);
  Event created(true, false), finish(true, false);
  HWND h = 0;
  std::thread owner([&] {
    h = CreateHeadlessWindow(nullptr, 8, 8);
    created.Set();
    finish.Wait();
  });
  ASSERT_TRUE(created.Wait());
  bool ok = true;
  LRESULT result = -1;
  std::thread sender([&] { ok = SendMessageTimeout(h, kMsg, 0, 0, 5000, &result); });
  while (clock.WaiterCount() == 0) std::this_thread::yield();
  clock.Advance(5000);
  sender.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(result, 0);
  finish.Set();
  owner.join();
}

TEST(MessageQueue, PeekFiltersByWindowAndRangeAndCanLeaveMessages) {
  HWND a = CreateHeadlessWindow(nullptr, 8, 8);
  HWND b = CreateHeadlessWindow(nullptr, 8, 8);
  PostMessage(a, kMsg, 1, 0);
  PostMessage(b, kMsg + 5, 2, 0);
  PostMessage(a, kMsg + 10, 3, 0);
  MSG msg{};
  // Peek without removal leaves 2 for the last unfiltered peek.
  ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Range kMsg+6..kMsg+20 skips kMsg and kMsg+5, so the third post (kMsg+10) is taken first.
  ASSERT_TRUE(PeekMessage(&msg, 0, kMsg + 6, kMsg + 20, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&msg, 0, kMsg + 6, kMsg + 20, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.hwnd, a);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(MessageQueue, QuitComesAfterPostedMessagesWithItsCode) {
  // Quit is marked before the post, but Retrieve serves posted messages first.
  PostQuitMessage(3);
  PostMessage(0, kMsg, 9, 0);
  MSG msg{};
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, kMsg);
  EXPECT_EQ(msg.hwnd, 0u);
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, ThreadMessagesReachTheThread) {
  Event got(true, false);
  std::atomic<WPARAM> value{0};
  std::atomic<uint32_t> tid{0};
  Event ready(true, false);
  std::thread t([&] {
    MSG msg;
    // The queue must exist before tid is published, or PostThreadMessage would find no queue.
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);  // makes the queue
    tid = qv::os::CurrentThreadId();
    ready.Set();
    if (GetMessage(&msg, 0, 0, 0) > 0 && msg.hwnd == 0) value = msg.wParam;
    got.Set();
  });
  ASSERT_TRUE(ready.Wait());
  EXPECT_TRUE(PostThreadMessage(tid, kMsg, 77, 0));
  ASSERT_TRUE(got.Wait(10000));
  t.join();
  EXPECT_EQ(value.load(), 77u);
  EXPECT_FALSE(PostThreadMessage(tid, kMsg, 0, 0));  // the thread and its queue are gone
}

TEST(MessageQueue, MsgWaitReturnsObjectsFirstThenMessages) {
  Event e(true, false);
  qv::os::Waitable* objects[] = {&e};
  // Timeout 0 only polls; with nothing ready it times out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, 0), qv::os::kWaitTimeout);
  PostMessage(0, kMsg, 0, 0);
  // 1 is count, meaning messages.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, 0), 1u);
  e.Set();
  // The set event wins although the message is still waiting, which the peek below then takes.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, 0), 0u);
  MSG msg;
  EXPECT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, MsgWaitWakesForAMessageFromAnotherThread) {
  HWND h = CreateHeadlessWindow(nullptr, 8, 8);
  Event never(true, false);
  qv::os::Waitable* objects[] = {&never};
  std::thread poster([h] { PostMessage(h, kMsg, 0, 0); });
  // Only a change to the queue from the poster can end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, qv::os::kInfinite), 1u);
  poster.join();
  MSG msg;
  EXPECT_TRUE(PeekMessage(&msg, h, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

}  // namespace
