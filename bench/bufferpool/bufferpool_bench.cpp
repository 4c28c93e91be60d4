// Buffers handed over per second from a producer thread to a consumer thread through the
// pool, beside a plain mutex-and-queue hand-over of the same bounded size in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/side_by_side.h"
#include "foundation/buffer_pool.h"

namespace {

constexpr uint32_t kBuffers = 32;
constexpr uint32_t kBytes = 1024;

void BM_PoolHandOver(benchmark::State& state) {
  CBufferPool pool(kBuffers, kBytes);
  std::thread consumer([&] {
    while (CPoolBuffer* b = pool.GetBusyBuffer(CBufferPool::kInfinite)) {
      benchmark::DoNotOptimize(b->GetData()[0]);
      pool.PutFreeBuffer(b);
    }
  });
  uint8_t payload[kBytes] = {1};
  for (auto _ : state) {
    CPoolBuffer* b = pool.GetFreeBuffer(CBufferPool::kInfinite);
    b->SetData(payload, kBytes);
    pool.PutBusyBuffer(b);
  }
  // Let the consumer drain what is queued, then release it.
  while (pool.GetFreeCount() < kBuffers) std::this_thread::yield();
  pool.SetStop();
  consumer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolHandOver)->UseRealTime();

// The same bounded hand-over with a mutex, two condition variables and two queues.
class QueueHandOver {
 public:
  QueueHandOver() {
    for (uint32_t i = 0; i < kBuffers; ++i) {
      store_.emplace_back(kBytes);
      free_.push_back(&store_.back());
    }
  }
  std::vector<uint8_t>* TakeFree() { return Take(free_, freeCv_); }
  std::vector<uint8_t>* TakeBusy() { return Take(busy_, busyCv_); }
  void PutFree(std::vector<uint8_t>* b) { Put(free_, freeCv_, b); }
  void PutBusy(std::vector<uint8_t>* b) { Put(busy_, busyCv_, b); }
  void Stop() {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
    freeCv_.notify_all();
    busyCv_.notify_all();
  }
  size_t FreeCount() {
    std::lock_guard<std::mutex> l(m_);
    return free_.size();
  }

 private:
  using Q = std::deque<std::vector<uint8_t>*>;
  std::vector<uint8_t>* Take(Q& q, std::condition_variable& cv) {
    std::unique_lock<std::mutex> l(m_);
    cv.wait(l, [&] { return stop_ || !q.empty(); });
    if (stop_) return nullptr;
    auto* b = q.front();
    q.pop_front();
    return b;
  }
  void Put(Q& q, std::condition_variable& cv, std::vector<uint8_t>* b) {
    std::lock_guard<std::mutex> l(m_);
    q.push_back(b);
    cv.notify_one();
  }
  std::deque<std::vector<uint8_t>> store_;
  Q free_, busy_;
  std::mutex m_;
  std::condition_variable freeCv_, busyCv_;
  bool stop_ = false;
};

void BM_MutexQueueHandOver(benchmark::State& state) {
  QueueHandOver q;
  std::thread consumer([&] {
    while (auto* b = q.TakeBusy()) {
      benchmark::DoNotOptimize((*b)[0]);
      q.PutFree(b);
    }
  });
  uint8_t payload[kBytes] = {1};
  for (auto _ : state) {
    auto* b = q.TakeFree();
    std::memcpy(b->data(), payload, kBytes);
    q.PutBusy(b);
  }
  while (q.FreeCount() < kBuffers) std::this_thread::yield();
  q.Stop();
  consumer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexQueueHandOver)->UseRealTime();

// One thread, nothing contended: a buffer taken from the free list, put on the busy list, taken
// from it and given back; beside the same four steps on the mutex-and-queue hand-over.
void BM_UncontendedTakeGive_PoolVsMutexQueue(benchmark::State& state) {
  CBufferPool pool(kBuffers, kBytes);
  QueueHandOver q;
  qv::bench::SideBySide(
      state,
      [&] {
        CPoolBuffer* b = pool.GetFreeBuffer(CBufferPool::kInfinite);
        pool.PutBusyBuffer(b);
        b = pool.GetBusyBuffer(CBufferPool::kInfinite);
        benchmark::DoNotOptimize(b);
        pool.PutFreeBuffer(b);
      },
      [&] {
        auto* b = q.TakeFree();
        q.PutBusy(b);
        b = q.TakeBusy();
        benchmark::DoNotOptimize(b);
        q.PutFree(b);
      },
      64);
  q.Stop();
}
BENCHMARK(BM_UncontendedTakeGive_PoolVsMutexQueue);

}  // namespace

BENCHMARK_MAIN();
