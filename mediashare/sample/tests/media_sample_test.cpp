/*
 * Checks the sample allocator through its public calls: which sizes get which class and capacity,
 * when a new batch of ten is made, that a released handle and its block come straight back on the
 * next request, and that handles stay balanced under four threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mediashare/sample/media_sample.h"

namespace {

struct SizeCase {
  uint32_t largest;
  uint32_t size;
  int cls;  // -1: refused
  // The expected GetMaxLength, the class size (cls + 1) x 4096.
  uint32_t capacity;
};

TEST(MediaSampleAllocator, SizeClassesAndLimits) {
  const SizeCase cases[] = {
      {CMediaBufferAllocator::kSharingLargest, 1, 0, 4096},
      {CMediaBufferAllocator::kSharingLargest, 4096, 0, 4096},
      {CMediaBufferAllocator::kSharingLargest, 4097, 1, 8192},
      {CMediaBufferAllocator::kSharingLargest, 0x800000, 2047, 0x800000},
      {CMediaBufferAllocator::kSharingLargest, 0x800001, -1, 0},
      {CMediaBufferAllocator::kSharingLargest, 0, -1, 0},
      {CMediaBufferAllocator::kConversionLargest, 0x40000, 63, 0x40000},
      {CMediaBufferAllocator::kConversionLargest, 0x40001, -1, 0},
  };
  for (const SizeCase& c : cases) {
    CMediaBufferAllocator allocator(c.largest);
    // Classes are largest / 4096: 2048 for sharing, 64 for conversion.
    EXPECT_EQ(c.largest / 4096, allocator.Memory().ClassCount());
    CMediaSample* sample = nullptr;
    const HRESULT hr = allocator.GetBuffer(c.size, &sample);
    // A size of 0 or above the largest is refused, and the out-pointer is left null.
    if (c.cls < 0) {
      EXPECT_EQ(E_OUTOFMEMORY, hr) << c.size;
      EXPECT_EQ(nullptr, sample);
      continue;
    }
    ASSERT_EQ(S_OK, hr) << c.size;
    EXPECT_EQ(c.cls, allocator.Memory().ClassOf(c.size));
    DWORD max = 0;
    EXPECT_EQ(S_OK, sample->GetMaxLength(&max));
    EXPECT_EQ(c.capacity, max);
    uint8_t* data = nullptr;
    ASSERT_EQ(S_OK, sample->GetBuffer(&data));
    data[0] = 1;
    data[max - 1] = 2;  // the whole capacity is ours
    // The caller's reference was the only one, so the handle goes to the spare list.
    EXPECT_EQ(0u, sample->Release());
  }
}

TEST(MediaSampleAllocator, OneBatchOfTenServesTheNextNine) {
  CMediaBufferAllocator allocator;
  const CMemoryAllocator& memory = allocator.Memory();
  EXPECT_EQ(1u, memory.Batches());  // the constructor's one 4,096-byte block
  std::vector<CMediaSample*> held;
  CMediaSample* s = nullptr;
  ASSERT_EQ(S_OK, allocator.GetBuffer(10000, &s));  // class 2, empty: one batch of 10
  held.push_back(s);
  EXPECT_EQ(2u, memory.Batches());
  // One constructor block plus the ten of the new batch.
  EXPECT_EQ(11u, memory.Blocks());
  // 10000 rounds up to class 2, 12288 bytes, so the batch is 10 x 12288 bytes.
  EXPECT_EQ(4096u + 10u * 12288u, memory.Bytes());
  for (int i = 0; i < 9; ++i) {
    // 12288 is exactly class 2; these nine use up the rest of the batch.
    ASSERT_EQ(S_OK, allocator.GetBuffer(12288, &s));
    held.push_back(s);
  }
  EXPECT_EQ(2u, memory.Batches());
  // 9000 also rounds up to class 2 (three granules), whose list is now empty.
  ASSERT_EQ(S_OK, allocator.GetBuffer(9000, &s));  // the eleventh: a new batch
  held.push_back(s);
  EXPECT_EQ(3u, memory.Batches());
  for (CMediaSample* h : held) h->Release();
  // Every handle created is back in the spare list.
  EXPECT_EQ(allocator.SampleCount(), allocator.SpareCount());
}

TEST(MediaSampleAllocator, ReleaseAndAskAgainGivesTheSameSampleAndBlock) {
  CMediaBufferAllocator allocator;
  CMediaSample* a = nullptr;
  // 5000 falls in class 1, 8192 bytes.
  ASSERT_EQ(S_OK, allocator.GetBuffer(5000, &a));
  a->SetLength(123);
  CMemoryBlock* block = a->Block();
  // Release leaves the handle spare and its block at the head of class 1's list.
  EXPECT_EQ(0u, a->Release());
  // A spare sample has no block: the calls answer S_FALSE and leave the out-values alone.
  DWORD length = 77;
  EXPECT_EQ(S_FALSE, a->GetLength(&length));
  EXPECT_EQ(77u, length);
  CMediaSample* b = nullptr;
  // The spare list's front and the class list's head are the ones just returned.
  ASSERT_EQ(S_OK, allocator.GetBuffer(5000, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(block, b->Block());
  EXPECT_EQ(S_OK, b->GetLength(&length));
  EXPECT_EQ(123u, length);  // what the previous user left
  void* same = nullptr;
  EXPECT_EQ(S_OK, b->QueryInterface(IID_INSSBufferSample, &same));
  EXPECT_EQ(b, same);
  EXPECT_EQ(1u, b->Release());  // the reference the query added
  // Only IID_INSSBufferSample is answered, so no reference is added.
  EXPECT_EQ(E_NOINTERFACE, b->QueryInterface(IID_IUnknown, &same));
  EXPECT_EQ(0u, b->Release());
  // Reuse means only one handle was ever created.
  EXPECT_EQ(1u, allocator.SampleCount());
}

TEST(MediaSampleAllocator, ThreadsTakeAndReleaseConcurrently) {
  CMediaBufferAllocator allocator;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread holds at most five samples between requests, so at most six at once.
      std::vector<CMediaSample*> mine;
      for (int i = 0; i < 2000; ++i) {
        CMediaSample* s = nullptr;
        // Sizes spread over 1 to 40000 bytes, classes 0 to 9.
        const uint32_t size = uint32_t(1 + (i * 7919 + t * 104729) % 40000);
        if (allocator.GetBuffer(size, &s) != S_OK) {
          ++failures;
          continue;
        }
        uint8_t* data = nullptr;
        s->GetBuffer(&data);
        // Writing the first and last requested byte touches both ends of the block.
        data[0] = uint8_t(t);
        data[size - 1] = uint8_t(i);
        mine.push_back(s);
        if (mine.size() > 5) {
          mine.front()->Release();
          mine.erase(mine.begin());
        }
      }
      for (CMediaSample* s : mine) s->Release();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(allocator.SampleCount(), allocator.SpareCount());
  // New handles are made only when the spare list is empty, so four threads holding at most six
  // each need no more than 24.
  EXPECT_LE(allocator.SampleCount(), 24u);
}

}  // namespace
