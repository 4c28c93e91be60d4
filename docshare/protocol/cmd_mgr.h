// CCmdMgr: the document-sharing library's client of the whiteboard server. It owns the current
// connection (CNetMgr) and a command thread that logs in, sends a heartbeat every 20 s, notices
// a broken connection (or a server silent for three heartbeat periods) and reconnects, and
// dispatches every server message: whiteboard records go to the data pool (drained by the
// frame's timer), the login success is posted to the frame window, library and upload answers
// go to the transfer manager, state changes to the host's IDataCtrNotify. It also writes every
// client message.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "docshare/protocol/cmd_mgr_links.h"
#include "docshare/protocol/data_ctr_notify.h"
#include "docshare/protocol/lib_list_assembler.h"
#include "docshare/protocol/net_mgr.h"
#include "docshare/protocol/wb_messages.h"
#include "foundation/buffer_pool.h"
#include "foundation/thread_base.h"
#include "platform/os/sync.h"

// Posted to the frame window after each accepted login (WM_USER + 9898).
constexpr qv::win::UINT WM_WB_LOGIN_OK = 10922;

class CCmdMgr : public CThreadBase {
 public:
  static constexpr uint32_t kDataBuffers = 10;
  static constexpr uint32_t kDataBufferSize = 10240;
  static constexpr uint32_t kHeartbeatMs = 20000;
  static constexpr uint32_t kRetryStepMs = 8000;
  static constexpr uint32_t kRetryMaxMs = 16000;
  // Heartbeat periods without any server message after which the connection counts as lost.
  static constexpr uint32_t kSilentPeriods = 3;

  CCmdMgr();
  // Releases the data pool, stops the thread when the owner has not, closes the connection.
  ~CCmdMgr() override;

  // Starts a fresh connection to host:port and the command thread (stopping a running one
  // first). 0 for a null host or port 0, or when the connection object refuses them.
  int Connect(const char* host, uint32_t port);
  // Stores the login values and asks the command thread to log in once connected; 1.
  int SetLoginInfo(uint32_t meetingId, uint32_t userId, uint32_t reserved);
  // Logout: ends the command thread and closes the connection; 1. Not from the command thread.
  int Stop();

  // Attach points (null detaches). Every use on the command thread tests them.
  void SetFrame(ICmdFrame* frame) { frame_ = frame; }
  void SetFileTrsMgr(ICmdFileTrsMgr* mgr) { fileMgr_ = mgr; }
  void SetNotify(IDataCtrNotify* sink) { notify_ = sink; }
  // Whiteboard records, one received message per busy buffer; the frame's timer drains it.
  CBufferPool& GetDataPool() { return dataPool_; }

  // Writers: 1 when the message was handed to a live connection, else 0 (also for a null
  // pointer argument, no connection, or a message refused by its writer).
  int SendLogin();
  int SendHeartbeat();
  // One block of whiteboard records: 1 to kWbMaxRecordBytes bytes (larger is refused).
  int SendWBData(const void* records, int n);
  // The upload request; the meeting id is this client's, or 0 for a shown import.
  int SendUploadRequest(uint16_t reserved, const qv::docshare::WbGuid* file, uint8_t libraryImport,
                        uint16_t pageCount, uint8_t shownImport, uint8_t reservedByte,
                        uint16_t width, uint16_t height, const char* name);
  // success: 0 failed or refused; otherwise 1 or the number of pages sent.
  int SendUploadResult(const qv::docshare::WbGuid* file, int success);
  int SendPageCount(uint16_t pageCount, uint32_t meetingId, const qv::docshare::WbGuid* file,
                    uint32_t password, uint8_t finished);
  int SendLibRename(const qv::docshare::WbGuid* item, const char* name);
  int SendLibDelete(const qv::docshare::WbGuid* item);
  int SendLibMove(const qv::docshare::WbGuid* a, const qv::docshare::WbGuid* b,
                  const qv::docshare::WbGuid* c);
  int SendLibNewFolder(const qv::docshare::WbGuid* parent, const char* name);
  int SendLibList();

  uint32_t Run() override { return ThreadProc(); }

 private:
  uint32_t ThreadProc();
  // Ends a running command thread, releasing a dispatcher that waits for a data buffer.
  void StopThread();
  std::shared_ptr<CNetMgr> CurrentNet();
  // Replaces the connection (null closes it); the old one is closed before the new starts.
  void ReplaceNet(std::shared_ptr<CNetMgr> next);
  int InternalReConnect();
  int Send(const qv::docshare::WbMessage& msg);
  bool Connected();
  void Notify(int code, int value);
  // The zero-length disconnect marker: report the loss and start a new connection.
  void OnDisconnectMarker();
  void Dispatch(const uint8_t* msg, size_t size);
  void QueueRecords(const uint8_t* records, size_t n);
  void OnUploadAnswer(const qv::docshare::WbServerMessage& m);
  void OnLibraryAnswer(const qv::docshare::WbServerMessage& m);

  std::atomic<uint32_t> meetingId_{0}, userId_{0}, reservedLogin_{0};
  std::string host_;
  uint16_t port_ = 0;
  std::mutex sendLock_;
  qv::os::Event evStop_{true, false};
  qv::os::Event evReconnect_{true, false};
  qv::os::Event evLogin_{true, false};
  std::atomic<int> relogin_{0};
  std::atomic<uint64_t> reconnectTick_{0};
  std::atomic<uint32_t> reconnectCount_{0};
  std::atomic<uint64_t> lastHeartbeatAnswer_{0};
  qv::docshare::LibListAssembler libList_;  // command thread only
  CBufferPool dataPool_{kDataBuffers, kDataBufferSize};
  std::atomic<ICmdFrame*> frame_{nullptr};
  std::atomic<ICmdFileTrsMgr*> fileMgr_{nullptr};
  std::atomic<IDataCtrNotify*> notify_{nullptr};
  // The current connection. Writers take a reference under netLock_, so a connection being
  // replaced is freed only when its last sender is done with it.
  std::mutex netLock_;
  std::shared_ptr<CNetMgr> net_;
};
