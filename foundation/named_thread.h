// CNamedThread: a thread object whose body is the virtual Run; CAutoLock: a scoped lock on a
// critical section (NULL makes a lock that does nothing).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/os/sync.h"

class CNamedThread {
 public:
  static constexpr uint32_t kStillActive = 259;  // exit code reported while the thread runs

  // name: at most 259 characters are kept; NULL gives "No name". user is kept for the
  // derived class.
  CNamedThread(const char* name, int user);
  // Neither stops nor waits: an owner calls Stop first unless auto-delete is set.
  virtual ~CNamedThread();
  CNamedThread(const CNamedThread&) = delete;
  CNamedThread& operator=(const CNamedThread&) = delete;

  // Starts the thread when none is held; 1 when a thread is held afterwards, 0 on failure.
  virtual int Start();
  // With auto-delete the object destroys itself on its own thread after Run returns.
  virtual CNamedThread* SetAutoDelete(int on);
  // No POSIX counterpart: both return -1, the failure value.
  virtual int Suspend();
  virtual int Resume();
  // Priorities are hints that unprivileged Linux threads cannot raise: accepted, returns 1
  // while a thread is held, 0 otherwise.
  virtual int SetPriority(int priority);
  // Writes Run's result, or kStillActive while running; 0 when no thread is held.
  virtual int GetExitCode(uint32_t* code);
  // Joins the thread (the derived class must first make Run return); then idle again.
  virtual void Stop();
  // The thread body; its result is the exit code.
  virtual uint32_t Run();

  const char* Name() const { return name_; }
  int User() const { return user_; }
  uint32_t ThreadId() const { return threadId_.load(); }
  bool HasThread() const { return thread_.joinable(); }

 private:
  static void ThreadProc(CNamedThread* self);

  std::atomic<int> autoDelete_{0};
  std::atomic<uint32_t> threadId_{0};
  std::thread thread_;
  char name_[260];
  int user_;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> exitCode_{0};
  // Set once Start has stored the thread; the thread waits for it before Run, so an
  // auto-delete object is never deleted while Start still writes to it.
  qv::os::Event handleStored_{true, false};
};

class CAutoLock {
 public:
  explicit CAutoLock(qv::os::CriticalSection* section) : section_(section) {
    if (section_) section_->Enter();
  }
  virtual ~CAutoLock() {
    if (section_) section_->Leave();
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  qv::os::CriticalSection* section_;
};
