/*
 * Exercises CNamedThread naming, start, stop, restart, exit codes and auto delete, CAutoLock, and
 * the two ThreadOwner-based bases. These cases include one object owning a thread through each
 * base and the thread id being readable as soon as Start returns. Threads count their runs in
 * atomics so that the test thread can read them after Stop.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/named_thread.h"
#include "foundation/thread_base.h"
#include "platform/os/sync.h"

namespace {

class Worker : public CNamedThread {
 public:
  explicit Worker(const char* name, uint32_t code = 7) : CNamedThread(name, 42), code_(code) {}
  uint32_t Run() override {
    ++runs;
    go.Wait();
    return code_;
  }
  std::atomic<int> runs{0};
  // Run blocks on go until the test sets it, which keeps the thread alive while Start, GetExitCode
  // and the id are checked.
  qv::os::Event go{true, false};

 private:
  uint32_t code_;
};

class SelfDeleting : public CNamedThread {
 public:
  // Sets done from its destructor, so the test learns when auto delete has destroyed the object.
  SelfDeleting(std::atomic<bool>* destroyed, qv::os::Event* done) : CNamedThread("self", 0), destroyed_(destroyed), done_(done) {}
  ~SelfDeleting() override {
    *destroyed_ = true;
    done_->Set();
  }
  uint32_t Run() override { return 5; }

 private:
  std::atomic<bool>* destroyed_;
  qv::os::Event* done_;
};

class Base : public CThreadBase {
 public:
  uint32_t Run() override { ++runs; return 11; }
  std::atomic<int> runs{0};
};

// One object owning two threads, one through each base.
class Both : public CThreadBase, public CMediaThread {
 public:
  uint32_t Run() override { ++first; return 1; }
  uint32_t RunMedia() override { ++second; return 2; }
  std::atomic<int> first{0}, second{0};
};

}  // namespace

// A null name becomes "No name" and a 400-character name is cut to 259 characters. Every worker
// returns the user value 42 that its constructor passes.
TEST(NamedThreads, NamesAndUserValue) {
  struct Case { const char* given; std::string expected; };
  const std::string longName(400, 'n');
  const Case cases[] = {{nullptr, "No name"}, {"audio", "audio"}, {longName.c_str(), std::string(259, 'n')}};
  for (const Case& c : cases) {
    Worker w(c.given);
    EXPECT_EQ(w.Name(), c.expected);
    EXPECT_EQ(w.User(), 42);
  }
}

// Start on a running thread returns 1 without starting another, so runs stays 1. Once stopped, the
// thread and its id are cleared. The restarted Run returns at once because go is still set.
TEST(NamedThreads, StartTwiceStartsOneThreadAndStopRestarts) {
  Worker w("w");
  EXPECT_EQ(w.Start(), 1);
  EXPECT_EQ(w.Start(), 1);
  uint32_t code = 0;
  EXPECT_EQ(w.GetExitCode(&code), 1);
  EXPECT_EQ(code, CNamedThread::kStillActive);
  w.go.Set();
  w.Stop();
  EXPECT_EQ(w.runs, 1);
  EXPECT_FALSE(w.HasThread());
  EXPECT_EQ(w.ThreadId(), 0u);
  EXPECT_EQ(w.Start(), 1);
  w.Stop();
  EXPECT_EQ(w.runs, 2);
}

TEST(NamedThreads, StopWithoutStartReturnsAtOnce) {
  Worker w("w");
  w.Stop();
  EXPECT_FALSE(w.HasThread());
  EXPECT_EQ(w.ThreadId(), 0u);
  uint32_t code = 1;
  EXPECT_EQ(w.GetExitCode(&code), 0);
}

TEST(NamedThreads, SuspendAndResumeReportFailure) {
  Worker w("w");
  EXPECT_EQ(w.Suspend(), -1);
  EXPECT_EQ(w.Resume(), -1);
}

// SetAutoDelete returns the object itself. The test never deletes t: the object must come from new
// and is destroyed after Run.
TEST(NamedThreads, AutoDeleteDestroysTheObjectAfterRun) {
  std::atomic<bool> destroyed{false};
  qv::os::Event done(true, false);
  auto* t = new SelfDeleting(&destroyed, &done);
  EXPECT_EQ(t->SetAutoDelete(1), t);
  EXPECT_EQ(t->Start(), 1);
  ASSERT_TRUE(done.Wait(5000));
  EXPECT_TRUE(destroyed);
}

// The probe runs on a second thread, because the owner's own TryEnter could succeed on a recursive
// section.
TEST(AutoLocks, NullSectionDoesNothingAndRealOneIsHeldForTheScope) {
  { CAutoLock none(nullptr); }
  qv::os::CriticalSection cs;
  {
    CAutoLock l(&cs);
    std::atomic<bool> got{true};
    std::thread t([&] { got = cs.TryEnter(); if (got) cs.Leave(); });
    t.join();
    EXPECT_FALSE(got);
  }
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

// Stop before any Start is harmless, and ExitCode is Run's result, 11.
TEST(ThreadBases, ExitCodeIsRunResultAndStopIsIdempotent) {
  Base b;
  b.Stop();
  EXPECT_EQ(b.ThreadId(), 0u);
  EXPECT_TRUE(b.Start());
  EXPECT_TRUE(b.Start());
  b.Stop();
  EXPECT_EQ(b.runs, 1);
  EXPECT_EQ(b.ExitCode(), 11u);
  EXPECT_TRUE(b.Start());
  b.Stop();
  EXPECT_EQ(b.runs, 2);
}

TEST(ThreadBases, OneObjectOwnsTwoThreads) {
  Both o;
  EXPECT_TRUE(o.CThreadBase::Start());
  EXPECT_TRUE(o.CMediaThread::Start());
  o.CThreadBase::Stop();
  o.CMediaThread::Stop();
  EXPECT_EQ(o.first, 1);
  EXPECT_EQ(o.second, 1);
  EXPECT_EQ(o.CThreadBase::ExitCode(), 1u);
  EXPECT_EQ(o.CMediaThread::ExitCode(), 2u);
}

namespace {

// Records the id of the thread Run runs on.
class IdRecorder : public CNamedThread, public CThreadBase {
 public:
  IdRecorder() : CNamedThread("ids", 0) {}
  uint32_t Run() override {
    seen = qv::os::CurrentThreadId();
    return 0;
  }
  std::atomic<uint32_t> seen{0};
};

}  // namespace

// Repeated 50 times, because reading the id right after Start would otherwise only sometimes catch
// a thread that has not yet stored its id.
TEST(ThreadIds, KnownAsSoonAsStartReturns) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "CNamedThread" : "CThreadBase");
    for (int i = 0; i < 50; ++i) {
      IdRecorder r;
      uint32_t id = 0;
      if (named) {
        ASSERT_EQ(r.CNamedThread::Start(), 1);
        id = r.CNamedThread::ThreadId();
        r.CNamedThread::Stop();
      } else {
        ASSERT_TRUE(r.CThreadBase::Start());
        id = r.CThreadBase::ThreadId();
        r.CThreadBase::Stop();
      }
      ASSERT_NE(id, 0u) << i;
      EXPECT_EQ(id, r.seen.load()) << i;
    }
  }
}
