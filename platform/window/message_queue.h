// One thread's message queue: posted messages in order, messages sent from other threads,
// timers and the quit mark. The queue is itself a waitable object that is signalled whenever
// something changes in it, so a thread can wait for messages and other objects at once.
#pragma once
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/sync.h"
#include "platform/window/window.h"

namespace qv::win {

// A message sent from another thread; the sender waits for done.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  qv::os::Event done{true, false};
};

class MessageQueue : public qv::os::Waitable {
 public:
  explicit MessageQueue(uint32_t threadId) : threadId_(threadId) {}
  ~MessageQueue() override;
  uint32_t ThreadId() const { return threadId_; }

  // False once the queue is closed (its thread has ended).
  bool Post(const MSG& msg);
  // Puts a message ahead of every posted one (a translated raw input left by a peek).
  void PushFront(const MSG& msg);
  bool PushSent(std::shared_ptr<SentMessage> item);
  std::shared_ptr<SentMessage> PopSent();
  void Quit(int exitCode);

  // Takes (or with remove false, copies) the next message for the filter: posted first, then
  // quit, then the earliest due timer (which is rearmed when removed).
  bool Retrieve(MSG* out, HWND hwnd, UINT msgMin, UINT msgMax, bool remove);
  // Whether a message of any kind is waiting now.
  bool HasInput();
  // Clock time of the earliest timer deadline (UINT64_MAX when there is none).
  uint64_t NextTimerDue();

  void SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
  bool KillTimer(HWND hwnd, uintptr_t id);
  // Drops the window's posted messages and timers, and releases its pending sends (result 0).
  void ForgetWindow(HWND hwnd);
  // Refuses further messages and releases every pending send.
  void Close();

  // Windows waiting for WM_PAINT, smaller depth first; a window stays until it is cleared.
  void SetPaintPending(HWND hwnd, int depth, bool pending);
  // The host's descriptor (eventfd), made at the first call; readable while input waits.
  int Descriptor();
  void DrainDescriptor();

  // Set whenever a message is sent to this thread, so a blocked sender can serve it.
  qv::os::Event sentArrived{false, false};

 private:
  struct Timer {
    HWND hwnd;
    uintptr_t id;
    uint32_t elapse;
    uint64_t due;
  };
  bool TryAcquireLocked() override;
  void SignalDescriptorLocked();
  void WatchTimers();
  void ChangedLocked();
  bool HasInputLocked(uint64_t now);

  const uint32_t threadId_;
  bool changed_ = false;
  bool closed_ = false;
  bool quit_ = false;
  int quitCode_ = 0;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  std::vector<Timer> timers_;
  std::vector<std::pair<int, HWND>> paint_;
  int fd_ = -1;
  // Makes the descriptor readable when a timer falls due (timers follow the process clock).
  std::thread timerWatcher_;
  qv::os::Event timersChanged_{false, false};
  bool stopWatcher_ = false;
};

// The calling thread's queue, made at first use.
std::shared_ptr<MessageQueue> CurrentQueue();
// The queue of a live thread that has one.
std::shared_ptr<MessageQueue> FindQueue(uint32_t threadId);

}  // namespace qv::win
