/*
 * Exercises CPoolBuffer and CBufferPool through their public calls: first a buffer's growth,
 * length and tag fields, then a pool that moves buffers between a free list and a busy list in
 * first-in-first-out order. Timed takes run against a ManualClock installed with ScopedClock, so a
 * deadline passes only when the test advances the clock, and WaitForWaiters makes sure a consumer
 * is blocked before the clock moves. Separate tests cover stopping and resuming, wake events
 * passed by the caller, dropping busy buffers, sequence-ordered insertion across wrap-round, range
 * counts and busy byte totals. The helpers drain a list with zero-wait takes, which return null
 * once the list is empty.
 */
#include "foundation/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/clock.h"

namespace {

// Takes every buffer off the free list (in order) and returns them.
std::vector<CPoolBuffer*> TakeAllFree(CBufferPool& pool) {
  // A zero wait makes GetFreeBuffer return null as soon as the free list is empty, which ends the
  // loop; the vector keeps the list's front-to-back order.
  std::vector<CPoolBuffer*> v;
  while (CPoolBuffer* b = pool.GetFreeBuffer(0)) v.push_back(b);
  return v;
}

// Sequences of the busy list, front first (drains and restores the list).
std::vector<uint32_t> BusySequences(CBufferPool& pool) {
  std::vector<CPoolBuffer*> bufs;
  while (CPoolBuffer* b = pool.GetBusyBuffer(0)) bufs.push_back(b);
  std::vector<uint32_t> seq;
  for (CPoolBuffer* b : bufs) {
    seq.push_back(b->GetSequence());
    // Each buffer goes back on the tail in the order it was taken, so the busy list ends up as it
    // was before the call.
    pool.PutBusyBuffer(b);
  }
  return seq;
}

// Waits (really) until n threads are blocked on the manual clock.
void WaitForWaiters(qv::os::ManualClock& clock, size_t n) {
  while (clock.WaiterCount() < n) std::this_thread::yield();
}

}  // namespace

TEST(PoolBuffer, ReserveGrowsAndDiscardsContentsButKeepsLength) {
  CPoolBuffer b(64);
  ASSERT_EQ(b.GetCapacity(), 64u);
  ASSERT_EQ(b.SetData("abcdef", 6), 1);
  uint8_t* before = b.GetData();
  EXPECT_EQ(b.Reserve(32), 1);  // already large enough: nothing changes
  EXPECT_EQ(b.GetData(), before);
  EXPECT_EQ(std::memcmp(b.GetData(), "abcdef", 6), 0);
  // Growing past capacity is checked only by capacity and the recorded length of 6, not by the
  // bytes, since the contents are not kept.
  EXPECT_EQ(b.Reserve(100), 1);
  EXPECT_EQ(b.GetCapacity(), 100u);
  EXPECT_EQ(b.GetDataLen(), 6u);
}

TEST(PoolBuffer, SetDataAndGetBufferGrowWhenNeeded) {
  // A zero-capacity buffer starts with no storage; SetData of 300 bytes then grows it to exactly
  // 300, not to a rounded size.
  CPoolBuffer b(0);
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.GetCapacity(), 0u);
  std::vector<uint8_t> src(300, 0x5A);
  EXPECT_EQ(b.SetData(src.data(), 300), 1);
  EXPECT_EQ(b.GetCapacity(), 300u);
  EXPECT_EQ(b.GetDataLen(), 300u);
  EXPECT_EQ(std::memcmp(b.GetData(), src.data(), 300), 0);
  // GetBuffer(500) grows storage to the requested size and returns it non-null.
  EXPECT_NE(b.GetBuffer(500), nullptr);
  EXPECT_EQ(b.GetCapacity(), 500u);
  // An overlapping copy within the buffer is safe.
  std::memcpy(b.GetData(), "0123456789", 10);
  // Copies bytes 2 to 9 of "0123456789" to offset 0, so source and destination overlap and the
  // result must be "23456789".
  EXPECT_EQ(b.SetData(b.GetData() + 2, 8), 1);
  EXPECT_EQ(std::memcmp(b.GetData(), "23456789", 8), 0);
}

TEST(PoolBuffer, ReservingLengthOptionGrowsOnSetDataLen) {
  // The second constructor argument lets SetDataLen grow the buffer; plain keeps capacity 16
  // because length 10 already fits.
  CPoolBuffer plain(16), reserving(16, true);
  EXPECT_EQ(reserving.SetDataLen(1000), 1);
  EXPECT_EQ(reserving.GetCapacity(), 1000u);
  EXPECT_EQ(reserving.GetDataLen(), 1000u);
  EXPECT_EQ(plain.SetDataLen(10), 1);
  EXPECT_EQ(plain.GetCapacity(), 16u);
}

TEST(PoolBuffer, UserWordTagAndSequenceStartCleared) {
  CPoolBuffer b(8);
  EXPECT_EQ(b.GetUserWord(), 0u);
  EXPECT_EQ(b.GetTag(), 0u);
  EXPECT_EQ(b.GetSequence(), 0u);
  // The sequence is set to its largest value to show it round-trips unchanged.
  b.SetUserWord(0x0200);
  b.SetTag(7);
  b.SetSequence(0xFFFFFFFFu);
  EXPECT_EQ(b.GetUserWord(), 0x0200u);
  EXPECT_EQ(b.GetTag(), 7u);
  EXPECT_EQ(b.GetSequence(), 0xFFFFFFFFu);
}

TEST(BufferPool, TakesAndPutsKeepFirstInFirstOutOrder) {
  // Three buffers of 32 bytes each.
  CBufferPool pool(3, 32);
  EXPECT_EQ(pool.GetBufferCount(), 3u);
  EXPECT_EQ(pool.GetBufferSize(), 32u);
  auto bufs = TakeAllFree(pool);
  ASSERT_EQ(bufs.size(), 3u);
  for (CPoolBuffer* b : bufs) EXPECT_EQ(b->GetCapacity(), 32u);
  // Busy order is put order.
  pool.PutBusyBuffer(bufs[2]);
  pool.PutBusyBuffer(bufs[0]);
  pool.PutBusyBuffer(bufs[1]);
  EXPECT_EQ(pool.GetBufferBusyCount(), 3u);
  EXPECT_EQ(pool.GetBusyPercent(), 100u);
  EXPECT_EQ(pool.GetBusyBuffer(0), bufs[2]);
  EXPECT_EQ(pool.GetBusyBuffer(0), bufs[0]);
  // With 1 of 3 buffers busy the percentage is 33, so it is rounded down; 3 of 3 gave 100.
  EXPECT_EQ(pool.GetBusyPercent(), 33u);
  // Free order is put order too.
  pool.PutFreeBuffer(bufs[0]);
  pool.PutFreeBuffer(bufs[2]);
  EXPECT_EQ(pool.GetFreeCount(), 2u);
  EXPECT_EQ(pool.GetFreeBuffer(0), bufs[0]);
  EXPECT_EQ(pool.GetFreeBuffer(0), bufs[2]);
  pool.PutFreeBuffer(nullptr);  // ignored
  // A null busy put is ignored as well: the busy list still yields bufs[1] next.
  pool.PutBusyBuffer(nullptr);
  EXPECT_EQ(pool.GetFreeCount(), 0u);
  EXPECT_EQ(pool.GetBusyBuffer(0), bufs[1]);
  // Every buffer is back on the free list before the pool is destroyed.
  for (CPoolBuffer* b : bufs) pool.PutFreeBuffer(b);
}

TEST(BufferPool, ZeroWaitOnEmptyListReturnsNullAtOnce) {
  CBufferPool pool(2, 8);
  // A fresh pool has an empty busy list, so a zero-wait take returns null without blocking.
  EXPECT_EQ(pool.GetBusyBuffer(0), nullptr);
  auto bufs = TakeAllFree(pool);
  for (CPoolBuffer* b : bufs) pool.PutBusyBuffer(b);
  EXPECT_EQ(pool.GetFreeBuffer(0), nullptr);
  EXPECT_EQ(pool.GetBusyPercent(), 100u);
}

TEST(BufferPool, EmptyPoolHasNoBuffersAndZeroPercent) {
  CBufferPool pool(0, 8);
  EXPECT_EQ(pool.GetFreeBuffer(0), nullptr);
  // With no buffers at all, 0 of 0 busy reports 0 percent.
  EXPECT_EQ(pool.GetBusyPercent(), 0u);
}

TEST(BufferPool, TimedTakeGivesNullWhenTheClockPassesTheDeadline) {
  qv::os::ManualClock clock;
  // While scoped is alive the pool's waits use the manual clock, so time moves only on Advance.
  qv::os::ScopedClock scoped(clock);
  CBufferPool pool(1, 8);
  std::atomic<bool> done{false};
  // Seeded with a non-null value so the check can tell that the take really returned null.
  CPoolBuffer* got = reinterpret_cast<CPoolBuffer*>(1);
  std::thread consumer([&] {
    got = pool.GetBusyBuffer(5000);
    done = true;
  });
  // The consumer must be blocked before the clock moves, or its deadline could be counted from the
  // already advanced time.
  WaitForWaiters(clock, 1);
  // 4999 of 5000 is one unit short of the deadline, so the take must still be waiting.
  clock.Advance(4999);
  EXPECT_FALSE(done.load());
  // The last unit reaches the deadline; the take gives up and returns null.
  clock.Advance(1);
  consumer.join();
  EXPECT_EQ(got, nullptr);
}

TEST(BufferPool, TimedTakeGetsABufferPutWhileWaiting) {
  qv::os::ManualClock clock;
  qv::os::ScopedClock scoped(clock);
  CBufferPool pool(1, 8);
  // Taking the only buffer leaves the busy list empty, so the consumer has to wait.
  CPoolBuffer* b = pool.GetFreeBuffer(0);
  CPoolBuffer* got = nullptr;
  std::thread consumer([&] { got = pool.GetBusyBuffer(5000); });
  WaitForWaiters(clock, 1);
  // This put wakes the waiting consumer before any deadline; the clock is never advanced.
  pool.PutBusyBuffer(b);
  consumer.join();
  EXPECT_EQ(got, b);
  pool.PutFreeBuffer(got);
}

TEST(BufferPool, StopReleasesEveryWaiterAtOnceAndResetResumes) {
  CBufferPool pool(2, 8);
  // Holding both buffers leaves both lists empty, so every thread blocks whichever list it takes
  // from.
  auto held = TakeAllFree(pool);
  constexpr int kWaiters = 6;
  std::atomic<int> nulls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads wait on the busy list and even ones on the free list, so the stop must release
      // both kinds of waiter.
      CPoolBuffer* b = (i % 2) ? pool.GetBusyBuffer(CBufferPool::kInfinite)
                               : pool.GetFreeBuffer(CBufferPool::kInfinite);
      if (!b) ++nulls;
    });
  }
  // SetStop returns true because the options allow it; all six infinite takes, whether already
  // waiting or not, then return null.
  EXPECT_TRUE(pool.SetStop());
  for (auto& t : threads) t.join();
  EXPECT_EQ(nulls.load(), kWaiters);
  // While stopped, puts work but takes give NULL.
  pool.PutFreeBuffer(held[0]);
  // The put still added the buffer (count 1), yet the take returns null while stopped.
  EXPECT_EQ(pool.GetFreeBuffer(0), nullptr);
  EXPECT_EQ(pool.GetFreeCount(), 1u);
  EXPECT_TRUE(pool.ResetStop());
  EXPECT_EQ(pool.GetFreeBuffer(0), held[0]);
  pool.PutFreeBuffer(held[0]);
  pool.PutFreeBuffer(held[1]);
}

TEST(BufferPool, StopWinsOverAnAvailableBuffer) {
  CBufferPool pool(1, 8);
  pool.PutBusyBuffer(pool.GetFreeBuffer(0));
  pool.SetStop();
  // Even with a buffer on the busy list and an infinite wait, the stop makes the take return null
  // at once and leaves the buffer listed.
  EXPECT_EQ(pool.GetBusyBuffer(CBufferPool::kInfinite), nullptr);
  EXPECT_EQ(pool.GetBufferBusyCount(), 1u);
  pool.ResetStop();
  CPoolBuffer* b = pool.GetBusyBuffer(0);
  EXPECT_NE(b, nullptr);
  pool.PutFreeBuffer(b);
}

// The takes with the caller's objects: a signalled object ends a waiting take at once, while a
// buffer that is there wins over it, and the stop event still wins over both.
TEST(BufferPool, WakeObjectsEndAWaitingTakeButAnAvailableBufferWins) {
  CBufferPool pool(1, 8);
  qv::os::Event wake(true, false);
  CPoolBuffer* got = reinterpret_cast<CPoolBuffer*>(1);
  // The busy list is empty, so only the wake event can end this infinite take.
  std::thread waiter([&] { got = pool.GetBusyBuffer(CBufferPool::kInfinite, {&wake}); });
  wake.Set();
  waiter.join();
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(wake.IsSet());  // a manual-reset event is not consumed

  // The event is still set, but the free list has a buffer, and the buffer wins.
  CPoolBuffer* b = pool.GetFreeBuffer(0, {&wake});
  ASSERT_NE(b, nullptr);
  // Now the free list is empty and the event is set, so this infinite take ends at once with null.
  EXPECT_EQ(pool.GetFreeBuffer(CBufferPool::kInfinite, {&wake}), nullptr);
  pool.PutBusyBuffer(b);
  // A buffer on the busy list wins over the set event.
  EXPECT_EQ(pool.GetBusyBuffer(CBufferPool::kInfinite, {&wake}), b);
  pool.PutBusyBuffer(b);
  pool.SetStop();
  // The stop wins over both the waiting buffer and the set event.
  EXPECT_EQ(pool.GetBusyBuffer(0, {&wake}), nullptr);
  pool.ResetStop();
  // Moves the buffer from the busy list back to the free list.
  pool.PutFreeBuffer(pool.GetBusyBuffer(0));
}

TEST(BufferPool, StopOperationsLeftOutByOptionsDoNothing) {
  BufferPoolOptions noReset;
  // With resetStop off a stop cannot be undone: ResetStop returns false and the pool stays
  // stopped.
  noReset.resetStop = false;
  CBufferPool a(1, 8, noReset);
  EXPECT_TRUE(a.SetStop());
  EXPECT_FALSE(a.ResetStop());
  EXPECT_TRUE(a.IsStopped());

  BufferPoolOptions none;
  // With both operations off SetStop does nothing, so the pool keeps handing out buffers.
  none.setStop = false;
  none.resetStop = false;
  CBufferPool b(1, 8, none);
  EXPECT_FALSE(b.SetStop());
  EXPECT_FALSE(b.IsStopped());
  CPoolBuffer* x = b.GetFreeBuffer(0);
  EXPECT_NE(x, nullptr);
  b.PutFreeBuffer(x);
}

namespace {

// One DropBusyBuffers scenario: n and order are passed as they are, and the two lists give the
// expected state as indexes into A, B, C.
struct DropCase {
  const char* name;
  // As the cases show, zero or a negative count moves every busy buffer, and a count above the
  // busy count moves them all.
  int n;
  // As the cases show, 0 takes from the front (oldest), 1 from the back (newest), and 2 moves
  // nothing.
  uint8_t order;
  std::vector<int> busyLeft;    // indexes of A, B, C left busy, front first
  std::vector<int> freeAdded;   // indexes appended to the free list, in order
};

class DropBusy : public ::testing::TestWithParam<DropCase> {};

}  // namespace

TEST_P(DropBusy, MovesTheChosenEndToTheFreeList) {
  const DropCase& c = GetParam();
  CBufferPool pool(4, 8);
  auto bufs = TakeAllFree(pool);  // A, B, C, D; D stays held
  // The busy list is A, B, C from front to back.
  for (int i = 0; i < 3; ++i) pool.PutBusyBuffer(bufs[i]);
  pool.DropBusyBuffers(c.n, c.order);

  std::vector<CPoolBuffer*> busy;
  while (CPoolBuffer* b = pool.GetBusyBuffer(0)) busy.push_back(b);
  // The free list holds only what was dropped, because D is held outside both lists.
  std::vector<CPoolBuffer*> free = TakeAllFree(pool);
  std::vector<CPoolBuffer*> wantBusy, wantFree;
  for (int i : c.busyLeft) wantBusy.push_back(bufs[i]);
  for (int i : c.freeAdded) wantFree.push_back(bufs[i]);
  EXPECT_EQ(busy, wantBusy);
  EXPECT_EQ(free, wantFree);
  // All four buffers, D included, go back to the free list.
  for (CPoolBuffer* b : bufs) pool.PutFreeBuffer(b);
}

// Example: TwoNewestFirst with n 2 and order 1 takes C and then B off the back, so busy keeps A
// and the free list gets C, B in that order.
INSTANTIATE_TEST_SUITE_P(
    Orders, DropBusy,
    ::testing::Values(DropCase{"TwoNewestFirst", 2, 1, {0}, {2, 1}},
                      DropCase{"TwoOldestFirst", 2, 0, {2}, {0, 1}},
                      DropCase{"ZeroDrainsAll", 0, 0, {}, {0, 1, 2}},
                      DropCase{"NegativeDrainsAll", -1, 1, {}, {2, 1, 0}},
                      DropCase{"MoreThanBusy", 10, 0, {}, {0, 1, 2}},
                      DropCase{"UnknownOrderMovesNothing", 2, 2, {0, 1, 2}, {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(BufferPool, DropMovesNothingWhileStopped) {
  CBufferPool pool(2, 8);
  auto bufs = TakeAllFree(pool);
  for (CPoolBuffer* b : bufs) pool.PutBusyBuffer(b);
  pool.SetStop();
  // While stopped the drop moves nothing, even with n 0 asking for all.
  pool.DropBusyBuffers(0, 0);
  EXPECT_EQ(pool.GetBufferBusyCount(), 2u);
  pool.ResetStop();
  pool.DropBusyBuffers(0, 0);
  EXPECT_EQ(pool.GetBufferBusyCount(), 0u);
  EXPECT_EQ(pool.GetFreeCount(), 2u);
  // The semaphores stayed in step with the lists.
  EXPECT_EQ(pool.GetBusyBuffer(0), nullptr);
  // Exactly two free takes succeed, matching the two drained buffers, and a third returns null.
  EXPECT_NE(pool.GetFreeBuffer(0), nullptr);
  EXPECT_NE(pool.GetFreeBuffer(0), nullptr);
  EXPECT_EQ(pool.GetFreeBuffer(0), nullptr);
  for (CPoolBuffer* b : bufs) pool.PutFreeBuffer(b);
}

namespace {

// One InsertBusyBySequence scenario: the busy sequences front first, the inserted sequence, the
// expected return (1 inserted, 0 refused) and the busy list afterwards.
struct InsertCase {
  const char* name;
  std::vector<uint32_t> busy;
  uint32_t inserted;
  int result;
  std::vector<uint32_t> after;
};

class InsertBySequence : public ::testing::TestWithParam<InsertCase> {};

}  // namespace

TEST_P(InsertBySequence, OrdersAcrossWrapRoundAndRefusesDuplicates) {
  const InsertCase& c = GetParam();
  CBufferPool pool(30, 8);  // window 60
  std::vector<CPoolBuffer*> all = TakeAllFree(pool);
  size_t used = 0;
  // Buffers are put on the tail in listed order, so the list starts in that order whatever their
  // sequences are.
  for (uint32_t s : c.busy) {
    all[used]->SetSequence(s);
    pool.PutBusyBuffer(all[used++]);
  }
  CPoolBuffer* x = all[used++];
  x->SetSequence(c.inserted);
  EXPECT_EQ(pool.InsertBusyBySequence(x), c.result);
  EXPECT_EQ(BusySequences(pool), c.after);
  // A refused duplicate lands on the free list (count 1); after an insert the free list stays
  // empty because all other buffers are held.
  EXPECT_EQ(pool.GetFreeCount(), c.result ? 0u : 1u);
  uint32_t first = 0;
  if (!c.after.empty()) {
    // GetFirstBusySequence reports the sequence at the front of the list.
    EXPECT_TRUE(pool.GetFirstBusySequence(&first));
    EXPECT_EQ(first, c.after.front());
  }
  // Every remaining buffer goes back; the duplicate is already on the free list.
  while (CPoolBuffer* b = pool.GetBusyBuffer(0)) pool.PutFreeBuffer(b);
  // Buffers never put busy, from index used onwards, are returned here.
  for (size_t i = used; i < all.size(); ++i) pool.PutFreeBuffer(all[i]);
}

// The wrap-round cases show ordering is not plain numeric: 2 goes after 65535, 0xFFFFFFF5 goes
// between 0xFFFFFFF0 and 3, and 100 goes after 0xFFFFFFF0.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertBySequence,
    ::testing::Values(
        InsertCase{"IntoGap", {10, 11, 13}, 12, 1, {10, 11, 12, 13}},
        InsertCase{"AtFront", {10, 11}, 9, 1, {9, 10, 11}},
        InsertCase{"AtEnd", {10, 11}, 12, 1, {10, 11, 12}},
        InsertCase{"IntoEmpty", {}, 5, 1, {5}},
        InsertCase{"AfterWrappedTail", {65530, 65535}, 2, 1, {65530, 65535, 2}},
        InsertCase{"Duplicate", {10, 11, 13}, 11, 0, {10, 11, 13}},
        InsertCase{"BeforeEntryThatWrappedRound", {0xFFFFFFF0u, 3}, 0xFFFFFFF5u, 1,
                   {0xFFFFFFF0u, 0xFFFFFFF5u, 3}},
        InsertCase{"WrappedSequenceGoesAfter", {0xFFFFFFF0u}, 100, 1, {0xFFFFFFF0u, 100}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(BufferPool, InsertNullGivesZero) {
  CBufferPool pool(2, 8);
  // With nothing busy, GetFirstBusySequence returns false and leaves its output at 99.
  EXPECT_EQ(pool.InsertBusyBySequence(nullptr), 0);
  uint32_t s = 99;
  EXPECT_FALSE(pool.GetFirstBusySequence(&s));
  EXPECT_EQ(s, 99u);
}

TEST(BufferPool, CountBusyInRangeStopsAtFirstSequenceAboveHigh) {
  CBufferPool pool(8, 8);
  auto bufs = TakeAllFree(pool);
  // Put in this order, the busy list is 5, 7, 9, 20, 8, which is not sorted.
  const uint32_t seq[] = {5, 7, 9, 20, 8};
  for (size_t i = 0; i < 5; ++i) {
    bufs[i]->SetSequence(seq[i]);
    pool.PutBusyBuffer(bufs[i]);
  }
  EXPECT_EQ(pool.CountBusyInRange(6, 9), 2u);   // 7, 9; stops at 20 before 8
  // A range of 0 to 100 covers all five.
  EXPECT_EQ(pool.CountBusyInRange(0, 100), 5u);
  EXPECT_EQ(pool.CountBusyInRange(10, 4), 0u);  // stops at once at 5
  while (CPoolBuffer* b = pool.GetBusyBuffer(0)) pool.PutFreeBuffer(b);
  for (size_t i = 5; i < bufs.size(); ++i) pool.PutFreeBuffer(bufs[i]);
}

TEST(BufferPool, BusyByteTotalFollowsTheBusyList) {
  BufferPoolOptions o;
  o.busyByteTotal = true;
  // reservingLength lets SetDataLen(300) grow a 16-byte buffer.
  o.reservingLength = true;
  CBufferPool pool(4, 16, o);
  auto bufs = TakeAllFree(pool);
  bufs[0]->SetDataLen(10);
  bufs[1]->SetDataLen(300);  // grows: the reserving option
  EXPECT_EQ(bufs[1]->GetCapacity(), 300u);
  bufs[2]->SetDataLen(5);
  bufs[2]->SetSequence(1);
  pool.PutBusyBuffer(bufs[0]);
  pool.PutBusyBuffer(bufs[1]);
  // Busy bytes are the sum of data lengths: 10 + 300 = 310; inserting the 5-byte buffer makes 315.
  EXPECT_EQ(pool.GetBusyBytes(), 310u);
  EXPECT_EQ(pool.InsertBusyBySequence(bufs[2]), 1);
  EXPECT_EQ(pool.GetBusyBytes(), 315u);
  CPoolBuffer* b = pool.GetBusyBuffer(0);
  // A take subtracts the length of whichever buffer sequence order put at the front.
  EXPECT_EQ(pool.GetBusyBytes(), 315u - b->GetDataLen());
  pool.PutFreeBuffer(b);
  // Dropping every remaining busy buffer brings the total back to 0.
  pool.DropBusyBuffers(0, 0);
  EXPECT_EQ(pool.GetBusyBytes(), 0u);
  pool.PutFreeBuffer(bufs[3]);
}

TEST(BufferPool, WithoutOwnershipListAHeldBufferOutlivesThePool) {
  BufferPoolOptions o;
  // With ownershipList off, a buffer still held when the pool is destroyed stays valid and the
  // caller must delete it.
  o.ownershipList = false;
  CPoolBuffer* kept = nullptr;
  {
    CBufferPool pool(3, 8, o);
    kept = pool.GetFreeBuffer(0);
    // At destruction one buffer is on the busy list, one on the free list and one held by the
    // caller.
    pool.PutBusyBuffer(pool.GetFreeBuffer(0));
    ASSERT_NE(kept, nullptr);
  }
  // Still the user's: writable, then freed by the user.
  kept->SetData("x", 1);
  EXPECT_EQ(kept->GetDataLen(), 1u);
  delete kept;
}

#ifndef NDEBUG
TEST(BufferPoolDeathTest, ABufferPutTwiceTripsTheDebugAssertion) {
  // The threadsafe style re-runs the test binary for each death statement instead of only forking
  // the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Putting a buffer that is already on the busy list onto the free list must abort a debug build
  // with a message containing "put back twice".
  EXPECT_DEATH(
      {
        CBufferPool pool(2, 8);
        CPoolBuffer* b = pool.GetFreeBuffer(0);
        pool.PutBusyBuffer(b);
        pool.PutFreeBuffer(b);
      },
      "put back twice");
  // SetDataLen past capacity on a buffer without the reserving option must abort with "beyond the
  // buffer".
  EXPECT_DEATH(
      {
        CPoolBuffer b(8);
        b.SetDataLen(9);
      },
      "beyond the buffer");
}
#endif

TEST(BufferPool, ManyProducersAndConsumersHandOverEveryBufferInOrder) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
  // 16 buffers for 20000 records make producers wait for consumers to return buffers.
  CBufferPool pool(16, 16);
  std::atomic<int> consumed{0};
  // lastSeen[c][p] is the last item number consumer c saw from producer p; a start of 0 works
  // because items count from 1.
  std::vector<std::vector<uint32_t>> lastSeen(kConsumers, std::vector<uint32_t>(kProducers, 0));
  std::atomic<bool> orderBroken{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) {
        CPoolBuffer* b = pool.GetFreeBuffer(CBufferPool::kInfinite);
        ASSERT_NE(b, nullptr);
        uint8_t rec[8];
        // Each 8-byte record is the producer index followed by the item number.
        std::memcpy(rec, &p, 4);
        std::memcpy(rec + 4, &i, 4);
        b->SetData(rec, 8);
        pool.PutBusyBuffer(b);
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        CPoolBuffer* b = pool.GetBusyBuffer(CBufferPool::kInfinite);
        if (!b) return;  // stopped
        int p, i;
        std::memcpy(&p, b->GetData(), 4);
        std::memcpy(&i, b->GetData() + 4, 4);
        // One consumer sees each producer's items in increasing order.
        if (uint32_t(i) <= lastSeen[c][p]) orderBroken = true;
        lastSeen[c][p] = uint32_t(i);
        pool.PutFreeBuffer(b);
        ++consumed;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) threads[p].join();
  while (consumed.load() < kProducers * kPerProducer) std::this_thread::yield();
  pool.SetStop();
  for (int c = 0; c < kConsumers; ++c) threads[kProducers + c].join();
  EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
  EXPECT_FALSE(orderBroken.load());
  // Afterwards all 16 buffers must be back on the free list.
  EXPECT_EQ(pool.GetFreeCount(), 16u);
  EXPECT_EQ(pool.GetBufferBusyCount(), 0u);
}
