#include "foundation/named_thread.h"

#include <cassert>
#include <cstring>

CNamedThread::CNamedThread(const char* name, int user) : user_(user) {
  const char* n = name ? name : "No name";
  std::strncpy(name_, n, sizeof(name_) - 1);
  name_[sizeof(name_) - 1] = 0;
}

CNamedThread::~CNamedThread() {
  // A started thread must be stopped by its owner before the object goes (auto-delete
  // objects detach and destroy themselves on their own thread).
  assert(!thread_.joinable() && "CNamedThread destroyed without Stop");
  if (thread_.joinable()) thread_.detach();
}

int CNamedThread::Start() {
  if (thread_.joinable()) return 1;
  running_ = true;
  threadId_ = 0;
  handleStored_.Reset();
  try {
    thread_ = std::thread(&CNamedThread::ThreadProc, this);
  } catch (...) {
    running_ = false;
    return 0;
  }
  threadId_.wait(0);  // the id is known before Start returns
  handleStored_.Set();  // the last touch of the object by Start
  return 1;
}

void CNamedThread::ThreadProc(CNamedThread* self) {
  self->threadId_ = qv::os::CurrentThreadId();
  self->threadId_.notify_all();
  self->handleStored_.Wait();
  uint32_t code = self->Run();
  self->exitCode_ = code;
  if (self->autoDelete_) {
    // Nobody may touch the object now: it ends its own life here.
    self->thread_.detach();
    delete self;
    return;
  }
  self->running_ = false;
}

CNamedThread* CNamedThread::SetAutoDelete(int on) {
  autoDelete_ = on;
  return this;
}

int CNamedThread::Suspend() { return -1; }
int CNamedThread::Resume() { return -1; }
int CNamedThread::SetPriority(int) { return thread_.joinable() ? 1 : 0; }

int CNamedThread::GetExitCode(uint32_t* code) {
  if (!thread_.joinable() || !code) return 0;
  *code = running_ ? kStillActive : exitCode_.load();
  return 1;
}

void CNamedThread::Stop() {
  if (thread_.joinable()) thread_.join();
  threadId_ = 0;
}

uint32_t CNamedThread::Run() { return 0; }
