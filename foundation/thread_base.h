// CThreadBase and its twin CMediaThread: an object that owns at most one thread running its
// virtual Run. Two identical classes let one object own two threads, one through each base.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

namespace qv::detail {

// Shared body of both thread bases. Tag keeps the two bases distinct types.
template <class Tag>
class ThreadOwner {
 public:
  ThreadOwner() = default;
  // Neither stops the thread nor joins it: the owner calls Stop first.
  virtual ~ThreadOwner() {
    if (thread_.joinable()) thread_.detach();
  }
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // Creates the thread when none exists; true when one exists afterwards. The thread's id is
  // stored before Start returns.
  bool Start() {
    if (thread_.joinable()) return true;
    threadId_ = 0;
    try {
      thread_ = std::thread([this] { exitCode_ = ThreadProc(); });
    } catch (...) {
      return false;
    }
    threadId_.wait(0);
    return true;
  }
  // Priorities are hints that unprivileged Linux threads cannot raise: accepted.
  bool SetPriority(int) { return thread_.joinable(); }
  // Joins the thread (Run must have been made to return first); the id becomes 0.
  void Stop() {
    if (thread_.joinable()) thread_.join();
    threadId_ = 0;
  }
  uint32_t ThreadProc() {
    threadId_ = CurrentId();
    threadId_.notify_all();
    return RunThread();
  }
  uint32_t ThreadId() const { return threadId_.load(); }
  bool HasThread() const { return thread_.joinable(); }
  // Run's result once the thread has been stopped.
  uint32_t ExitCode() const { return exitCode_.load(); }

 protected:
  virtual uint32_t RunThread() = 0;

 private:
  static uint32_t CurrentId();
  std::thread thread_;
  std::atomic<uint32_t> threadId_{0};
  std::atomic<uint32_t> exitCode_{0};
};

struct ThreadBaseTag {};
struct MediaThreadTag {};

}  // namespace qv::detail

// Run is the thread body (pure: every derived class supplies it).
class CThreadBase : public qv::detail::ThreadOwner<qv::detail::ThreadBaseTag> {
 public:
  virtual uint32_t Run() = 0;

 protected:
  uint32_t RunThread() final { return Run(); }
};

// The twin base. A class deriving from both overrides RunMedia for the thread it starts
// through this base (its default calls Run, as in a class that uses only this base).
class CMediaThread : public qv::detail::ThreadOwner<qv::detail::MediaThreadTag> {
 public:
  virtual uint32_t Run() = 0;

 protected:
  virtual uint32_t RunMedia() { return Run(); }
  uint32_t RunThread() final { return RunMedia(); }
};
