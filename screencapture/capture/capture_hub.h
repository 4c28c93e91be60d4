// ICaptureClient and CCaptureHub: the capture side's reports (update batches, format changes,
// display re-initialisations) passed to every registered client, and the election of the
// chosen client (highest priority) whose sharing answers the others may borrow.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "screencapture/capture/capture_format.h"
#include "screencapture/capture/update_tracker.h"

namespace qv::screencap {

class ICaptureClient {
 public:
  virtual ~ICaptureClient() = default;
  // The update info is valid only during the call.
  virtual void OnUpdate(const CUpdateAccumulator* update) = 0;
  // pixels: the screen copy's top-left pixel; format: its current layout.
  virtual void OnFormat(const void* pixels, const CaptureFormat* format) = 0;
  virtual unsigned GetPriority() = 0;
  virtual int IsDesktopMode() = 0;
  virtual std::vector<uint32_t> GetProcessList() = 0;
  virtual int RemoveProcess(uint32_t processId) = 0;
  virtual int IsProcessListed(uint32_t processId) = 0;
  virtual void RequestFullFrame() = 0;
  virtual void SetDisplayChanging(int changing) = 0;
};

// AddClient and RemoveClient results.
constexpr int kClientWasRegistered = 514;
constexpr int kClientWasNotRegistered = 515;

class CCaptureHub {
 public:
  CCaptureHub() = default;
  virtual ~CCaptureHub() = default;
  CCaptureHub(const CCaptureHub&) = delete;
  CCaptureHub& operator=(const CCaptureHub&) = delete;

  // 514 when already registered; otherwise appends it, gives it the current format (when a
  // screen copy exists), elects the chosen client and returns 515.
  int AddClient(ICaptureClient* client);
  // 514 when found and removed (the chosen client re-elected), 515 when not registered. Returns
  // only once no broadcast on another thread still calls the client, so the caller may delete it.
  int RemoveClient(ICaptureClient* client);

  // Broadcasts, on the capture thread: each client is called in registration order, without
  // the hub's lock held.
  void DispatchUpdate(const CUpdateAccumulator& update);
  // Remembers the screen copy and its format and gives them to every client.
  void BroadcastFormat(const void* pixels, const CaptureFormat& format);
  void BroadcastDisplayChanging(int changing);
  // A client's sharing changed: elect; when it is the chosen client, every other client is asked
  // for a full frame.
  void SharingChanged(ICaptureClient* who);
  ICaptureClient* GetChosenClient();

 private:
  struct Use {
    ICaptureClient* client;
    std::thread::id thread;
  };
  // The clients, marked as in use by this thread until Release.
  std::vector<ICaptureClient*> Acquire();
  void Release(const std::vector<ICaptureClient*>& clients);
  void ElectLocked();
  template <typename F>
  void ForEach(F call);

  std::mutex lock_;
  // Orders format deliveries: a joining client's first format and a broadcast never reach one
  // client at once, and a client never gets an older format after a newer one. Re-entrant, so
  // a client may register or broadcast from inside OnFormat.
  std::recursive_mutex formatOrder_;
  std::condition_variable released_;
  std::vector<ICaptureClient*> clients_;
  std::vector<Use> uses_;
  ICaptureClient* chosen_ = nullptr;
  const void* pixels_ = nullptr;
  CaptureFormat format_;
  bool hasFormat_ = false;
};

}  // namespace qv::screencap
