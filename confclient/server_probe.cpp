/*
 * Races one probe thread per candidate server: each opens and connects its own socket, then tries
 * to hand it to the manager. The manager's claim lock lets only the first claim succeed, and only
 * while the selection is open. The manager waits on every probe's win event plus the shared
 * all-failed event, then closes the selection under that lock. Probe objects outlive the wait and
 * are freed only after their thread has finished.
 */
#include "confclient/server_probe.h"

#include <cstring>

#include "confclient/conf_manager.h"
#include "foundation/byte_io.h"
#include "outside/tvtcpc/tvtcpc.h"
#include "platform/os/clock.h"

CServerProbe::~CServerProbe() {
  if (thread_.joinable()) thread_.join();
}

void CServerProbe::Start(CConfManager* manager, std::shared_ptr<CProbeSelection> selection, const char* host,
                         uint16_t port) {
  manager_ = manager;
  selection_ = std::move(selection);
  if (host && strnlen(host, sizeof host_) < sizeof host_) std::strcpy(host_, host);
  port_ = port;
  // A second Start on a probe whose thread exists only replaces the stored arguments.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void CServerProbe::Run() {
  int h = tvtcpc_socket();
  if (h) tvtcpc_setsendtimeout(h, qv::conf::kConfSendLimitMs);
  if (h && tvtcpc_connect(h, host_, port_)) {
    // Only probes whose connect failed count down trying, so with 3 candidates the third failure
    // sees 1 and sets allFailed.
    if (manager_->ClaimConnection(h, host_, port_, selection_.get())) won_.Set();
    else tvtcpc_closesocket(&h);
  } else {
    if (h) tvtcpc_closesocket(&h);
    if (selection_->trying.fetch_sub(1) == 1) selection_->allFailed.Set();
  }
  // Set last, so a probe that reports Finished has no work left and its join returns at once.
  done_.store(true);
}

int CConfManager::ClaimConnection(int handle, const char* host, uint16_t port, CProbeSelection* selection) {
  std::lock_guard<std::mutex> l(claimMu_);
  if (!selection->open) return 0;
  int expected = 0;
  // The claim succeeds only while handle_ is 0, so at most one probe's socket is taken.
  if (!handle_.compare_exchange_strong(expected, handle)) return 0;
  if (host && strnlen(host, sizeof host_) < sizeof host_) std::strcpy(host_, host);
  port_ = port;
  lastTraffic_ = qv::os::GetTickCount();
  return 1;
}

int CConfManager::SelectFastestServer(const ST_SERVER_ADDR* servers, int count) {
  if (count <= 0 || !servers) return count;  // no candidate: none answered
  auto hostOf = [](const ST_SERVER_ADDR& a, char out[16]) {
    std::memcpy(out, a.data, 15);
    out[15] = 0;
  };
  if (count == 1) {
    char host[16];
    hostOf(servers[0], host);
    // A single candidate is connected directly without threads: success gives index 0, failure
    // gives 1, which equals count.
    return CreateSocket(host, qv::LoadU16(servers[0].data + 16)) ? 0 : 1;
  }
  CloseSocket();
  stop_ = false;

  // Earlier probes whose threads ended are freed; others are kept until they end.
  for (auto& p : probes_) retiredProbes_.push_back(std::move(p));
  probes_.clear();
  std::erase_if(retiredProbes_, [](const std::unique_ptr<CServerProbe>& p) { return p->Finished(); });

  auto selection = std::make_shared<CProbeSelection>(count);
  selection_ = selection;
  std::vector<qv::os::Waitable*> waits;
  for (int i = 0; i < count; ++i) {
    probes_.push_back(std::make_unique<CServerProbe>());
    waits.push_back(&probes_.back()->WinEvent());
  }
  // allFailed is placed last, at index count, after the probes' win events at 0 to count - 1.
  waits.push_back(&selection->allFailed);
  for (int i = 0; i < count; ++i) {
    char host[16];
    hostOf(servers[i], host);
    probes_[size_t(i)]->Start(this, selection, host, qv::LoadU16(servers[i].data + 16));
  }
  // For 3 candidates, r 1 means server 1 won, and r 3 (or any larger result) means none connected.
  uint32_t r = qv::os::WaitAny(waits.data(), waits.size(), qv::os::kInfinite);
  {
    std::lock_guard<std::mutex> l(claimMu_);
    selection->open = false;
  }
  if (r >= uint32_t(count)) {
    connected_ = false;
    return count;
  }
  connected_ = true;
  return int(r);
}
