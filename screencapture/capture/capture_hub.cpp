/*
 * Keeps the registered capture clients, fans display events out to them and elects the one with
 * the highest priority. Broadcasts run over a copy without the list lock, recording a (client,
 * thread) use that Release drops. RemoveClient waits on released_ until no other thread holds a
 * use of that client, so it returns only after other threads' broadcasts to it have finished.
 * formatOrder_ makes registration and format broadcasts take turns, so a new client gets the
 * format either before a broadcast and then the broadcast, or after it.
 */
#include "screencapture/capture/capture_hub.h"

#include <algorithm>

namespace qv::screencap {

// Records one use per client for the calling thread. The caller must hand the same copy to Release
// on the same thread.
std::vector<ICaptureClient*> CCaptureHub::Acquire() {
  std::lock_guard<std::mutex> l(lock_);
  const auto self = std::this_thread::get_id();
  for (ICaptureClient* c : clients_) uses_.push_back({c, self});
  return clients_;
}

void CCaptureHub::Release(const std::vector<ICaptureClient*>& clients) {
  std::lock_guard<std::mutex> l(lock_);
  const auto self = std::this_thread::get_id();
  for (ICaptureClient* c : clients) {
    // Drops only one matching use, so nested broadcasts on one thread each undo their own.
    auto it = std::find_if(uses_.begin(), uses_.end(), [&](const Use& u) { return u.client == c && u.thread == self; });
    if (it != uses_.end()) uses_.erase(it);
  }
  released_.notify_all();
}

template <typename F>
void CCaptureHub::ForEach(F call) {
  const auto clients = Acquire();
  for (ICaptureClient* c : clients) {
    {
      // A client removed since the copy was taken is passed over.
      std::lock_guard<std::mutex> l(lock_);
      if (std::find(clients_.begin(), clients_.end(), c) == clients_.end()) continue;
    }
    call(c);
  }
  Release(clients);
}

void CCaptureHub::ElectLocked() {
  chosen_ = nullptr;
  unsigned best = 0;
  for (ICaptureClient* c : clients_) {
    const unsigned p = c->GetPriority();
    // Ties keep the earlier client: priorities 3, 5, 5 elect the second. An empty list leaves
    // nullptr.
    if (!chosen_ || best < p) chosen_ = c, best = p;
  }
}

int CCaptureHub::AddClient(ICaptureClient* client) {
  if (!client) return kClientWasNotRegistered;
  const void* pixels = nullptr;
  CaptureFormat format;
  bool hasFormat = false;
  std::unique_lock<std::recursive_mutex> order(formatOrder_);
  {
    std::lock_guard<std::mutex> l(lock_);
    if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return kClientWasRegistered;
    clients_.push_back(client);
    // This use keeps a concurrent RemoveClient waiting until the OnFormat call below has returned.
    uses_.push_back({client, std::this_thread::get_id()});
    pixels = pixels_, format = format_, hasFormat = hasFormat_;
  }
  if (hasFormat) client->OnFormat(pixels, &format);
  order.unlock();
  {
    std::lock_guard<std::mutex> l(lock_);
    ElectLocked();
  }
  Release({client});
  return kClientWasNotRegistered;
}

int CCaptureHub::RemoveClient(ICaptureClient* client) {
  std::unique_lock<std::mutex> l(lock_);
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return kClientWasNotRegistered;
  clients_.erase(it);
  ElectLocked();
  const auto self = std::this_thread::get_id();
  // A broadcast on this very thread (a client removing itself from a callback) is not waited for.
  released_.wait(l, [&] {
    return std::none_of(uses_.begin(), uses_.end(), [&](const Use& u) { return u.client == client && u.thread != self; });
  });
  return kClientWasRegistered;
}

void CCaptureHub::DispatchUpdate(const CUpdateAccumulator& update) {
  ForEach([&](ICaptureClient* c) { c->OnUpdate(&update); });
}

void CCaptureHub::BroadcastFormat(const void* pixels, const CaptureFormat& format) {
  std::lock_guard<std::recursive_mutex> order(formatOrder_);
  {
    std::lock_guard<std::mutex> l(lock_);
    pixels_ = pixels;
    format_ = format;
    hasFormat_ = true;
  }
  ForEach([&](ICaptureClient* c) { c->OnFormat(pixels, &format); });
}

void CCaptureHub::BroadcastDisplayChanging(int changing) {
  ForEach([&](ICaptureClient* c) { c->SetDisplayChanging(changing); });
}

void CCaptureHub::SharingChanged(ICaptureClient* who) {
  bool chosen = false;
  {
    std::lock_guard<std::mutex> l(lock_);
    ElectLocked();
    chosen = who && who == chosen_;
  }
  // Only a change by the elected client makes the others send a full frame.
  if (!chosen) return;
  ForEach([&](ICaptureClient* c) {
    if (c != who) c->RequestFullFrame();
  });
}

ICaptureClient* CCaptureHub::GetChosenClient() {
  std::lock_guard<std::mutex> l(lock_);
  return chosen_;
}

}  // namespace qv::screencap
