// The transport's call set over a table of generation-tagged handles.
#include "outside/tvtcpc/tvtcpc.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/tvtcpc/socket_link.h"
#include "platform/os/clock.h"
#include "platform/os/sync.h"

namespace qv::tvtcpc {
namespace {

// A handle is (generation << 12) | slot with slot 1..4095, so a stale handle whose slot was
// reused carries the wrong generation and is refused.
constexpr int kSlotBits = 12;
constexpr uint32_t kSlots = 1u << kSlotBits;
constexpr uint32_t kMaxGeneration = 0x7FFFF;

struct Conn {
  std::mutex mu;
  std::shared_ptr<SocketLink> link;
  std::atomic<uint32_t> sendLimitMs{0};  // 0 = sends wait as long as the peer needs
  std::shared_ptr<SocketLink> Link() {
    std::lock_guard<std::mutex> l(mu);
    return link;
  }
};

class HandleTable {
 public:
  HandleTable() : gens_(kSlots, 0), conns_(kSlots) {}

  int Add(std::shared_ptr<Conn> c) {
    std::lock_guard<std::mutex> l(mu_);
    // Rotate through the slots so a freed slot is reused as late as possible.
    for (uint32_t i = 0; i < kSlots - 1; ++i) {
      uint32_t slot = 1 + (cursor_ + i) % (kSlots - 1);
      if (conns_[slot]) continue;
      cursor_ = slot;
      gens_[slot] = gens_[slot] >= kMaxGeneration ? 1 : gens_[slot] + 1;
      conns_[slot] = std::move(c);
      return int((gens_[slot] << kSlotBits) | slot);
    }
    return 0;
  }
  std::shared_ptr<Conn> Find(int handle) {
    uint32_t slot, gen;
    if (!Split(handle, &slot, &gen)) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    return gens_[slot] == gen ? conns_[slot] : nullptr;
  }
  std::shared_ptr<Conn> Remove(int handle) {
    uint32_t slot, gen;
    if (!Split(handle, &slot, &gen)) return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    if (gens_[slot] != gen) return nullptr;
    return std::move(conns_[slot]);
  }

 private:
  static bool Split(int handle, uint32_t* slot, uint32_t* gen) {
    if (handle <= 0) return false;
    *slot = uint32_t(handle) & (kSlots - 1);
    *gen = uint32_t(handle) >> kSlotBits;
    return *slot != 0 && *gen != 0;
  }
  std::mutex mu_;
  std::vector<uint32_t> gens_;
  std::vector<std::shared_ptr<Conn>> conns_;
  uint32_t cursor_ = 0;
};

// Freed at exit or when the library holding it unloads; owners close their handles first.
HandleTable& Table() {
  static HandleTable t;
  return t;
}

std::atomic<int> g_startups{0};
std::atomic<uint32_t> g_connectTimeoutMs{5000};

std::shared_ptr<SocketLink> LinkOf(int handle) {
  auto c = Table().Find(handle);
  return c ? c->Link() : nullptr;
}


// Receive deadline: waits of more than a second follow the process clock (so tests cover
// them with a manual clock); shorter ones, such as a 50 ms poll, run on real time.
int ReceiveWithin(int handle, void* buffer, int capacity, uint64_t ms) {
  if (!buffer || capacity <= 0) return -1;
  auto link = LinkOf(handle);
  if (!link) return -1;
  os::Clock& clock = ms > 1000 ? os::CurrentClock() : os::RealClock();
  return link->Receive(buffer, size_t(capacity), clock.Milliseconds() + ms, clock);
}

}  // namespace
}  // namespace qv::tvtcpc

using namespace qv::tvtcpc;

extern "C" {

int tvtcpc_startup(void) {
  g_startups.fetch_add(1);
  return 1;
}

void tvtcpc_cleanup(void) {
  int n = g_startups.load();
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
}

int tvtcpc_socket(void) { return Table().Add(std::make_shared<Conn>()); }

int tvtcpc_connect(int handle, const char* host, unsigned short port) {
  auto conn = Table().Find(handle);
  if (!conn || !host) return 0;
  auto link = std::make_shared<SocketLink>();
  if (!link->Valid()) return 0;
  std::shared_ptr<SocketLink> old;
  {
    std::lock_guard<std::mutex> l(conn->mu);
    old = std::move(conn->link);
    conn->link = link;  // visible before connecting, so a disconnect can end the attempt
  }
  if (old) old->Break();
  return link->Connect(host, port, g_connectTimeoutMs.load()) ? 1 : 0;
}

int tvtcpc_send(int handle, const void* data, int length) { return tvtcpc_sendex(handle, data, length, nullptr); }

int tvtcpc_sendex(int handle, const void* data, int length, int* err) {
  if (length < 0) return -1;
  if (length == 0) return 0;
  auto conn = Table().Find(handle);
  auto link = conn ? conn->Link() : nullptr;
  if (!link) {
    if (err) *err = 9;  // EBADF
    return -1;
  }
  uint64_t deadline = kNoDeadline;
  if (uint32_t limit = conn->sendLimitMs.load()) deadline = qv::os::CurrentClock().Milliseconds() + limit;
  return link->Send(data, size_t(length), err, deadline);
}

int tvtcpc_receive(int handle, void* buffer, int capacity) {
  if (!buffer || capacity <= 0) return -1;
  auto link = LinkOf(handle);
  if (!link) return -1;
  return link->Receive(buffer, size_t(capacity), kNoDeadline, qv::os::RealClock());
}

int tvtcpc_receivetimeout(int handle, void* buffer, int capacity, int seconds) {
  return ReceiveWithin(handle, buffer, capacity, seconds > 0 ? uint64_t(seconds) * 1000 : 0);
}

int tvtcpc_receiveex(int handle, void* buffer, int capacity, int, int milliseconds) {
  return ReceiveWithin(handle, buffer, capacity, milliseconds > 0 ? uint64_t(milliseconds) : 0);
}

void tvtcpc_disconnect(int handle) {
  if (auto link = LinkOf(handle)) link->Break();
}

void tvtcpc_closesocket(int* handle) {
  if (!handle) return;
  if (auto conn = Table().Remove(*handle)) {
    if (auto link = conn->Link()) link->Break();
  }
  *handle = 0;
}

int tvtcpc_setsendtimeout(int handle, unsigned int milliseconds) {
  auto conn = Table().Find(handle);
  if (!conn) return 0;
  conn->sendLimitMs.store(milliseconds);
  return 1;
}

void tvtcpc_setconnecttimeout(unsigned int milliseconds) { g_connectTimeoutMs.store(milliseconds); }

int tvtcpc_adopt(int fd) {
  if (fd < 0) return 0;
  auto conn = std::make_shared<Conn>();
  conn->link = std::make_shared<SocketLink>(fd);
  if (!conn->link->Valid()) return 0;
  return Table().Add(std::move(conn));
}

}  // extern "C"
