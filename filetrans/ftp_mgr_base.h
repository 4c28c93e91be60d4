// CFtpMgrBase: the base of every upload and download task. It owns the task's parameters, its
// file table and current record, its file-server connection, the control thread (this object)
// and the data thread (a member), the events that drive them, connection with retry, stopping,
// the status query and the preparation and unpacking of files.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "filetrans/file_trans_types.h"
#include "filetrans/page_mgr.h"
#include "foundation/thread_base.h"
#include "platform/os/sync.h"
#include "platform/window/window_types.h"

// One file of a task. Paths are kept whole.
struct FileEntry {
  uint32_t netpos = 0;      // upload: the server's last reported position
  uint32_t pos = 0;         // bytes transferred
  uint32_t size = 0;        // file size
  std::string szLocalFile;  // local path
  uint32_t bFinished = 0;
  uint32_t bCompressed = 0;  // upload: gzip preparation done
  uint8_t sendCount = 0;     // requests sent for the current selection
  uint32_t bJpeg = 0;        // upload: JPEG preparation done
};

namespace qv::filetrans {
// The converter's page paths, used by uploads while set (bound by the library's SetConvertor).
void SetConvertPathSource(IConvertPathSource* source);
IConvertPathSource* GetConvertPathSource();
}  // namespace qv::filetrans

class CFtpMgrBase : public CThreadBase {
 public:
  static constexpr size_t kServerIpMax = 31;  // characters of a server address
  static constexpr uint32_t kRetryPauseMs = 3000;
  static constexpr int kFirstConnectCount = 10;
  static constexpr int kMaxRequests = 5;

  explicit CFtpMgrBase(int id);
  // The threads must have been stopped (StopTask) before.
  ~CFtpMgrBase() override;

  // Control-thread body of the subclass.
  virtual uint32_t ThreadProc() = 0;
  // Sets every event, ends the connection, joins the control thread then the data thread and
  // frees the connection.
  virtual void StopTask();
  // Status word or count of finished files; fills current, percent and finished.
  virtual uint32_t GetStatus(int* current, int* percent, int* finished);
  virtual int GetId() { return id_; }
  virtual bool CheckPushPage(int) { return false; }

  // Checks and stores the common start parameters and creates a fresh file table.
  bool GetFileInfo(uint32_t ConfiD, const uint8_t* szFileId, uint32_t dwFilepWd, const char* const* lpszlocalfile,
                   const char* szServerIp, uint16_t port, int filecount, int cmpFlag);
  // Restarts both threads with clear events. Returns 1.
  int Start();
  bool ConnectServer(int count);
  bool InternalConnect();
  // Polls evStop.
  bool IsStop();
  // Waits on evWake for at most ms (process clock); StopTask ends it at once.
  void Wait(uint32_t ms);

  // Makes file i current: CurFileIndex = i and a copy of table entry i as the current record.
  void SelectFile(int i);

  // Upload preparation of file i into the record (JPEG, then gzip, each once per selection).
  bool CompressFile(FileEntry& record, int i);
  // Download unpacking of the received file over the final name (true at once without cmpFlag).
  bool UnCompressFile(const std::string& received, const std::string& finalName);

  void SetPageMode(int on) { pageMode_ = on; }
  void SetJpegFlag(int on) { jpegFlag_ = on; }
  void SetNotifyWindow(qv::win::HWND h) { notifyWnd_ = h; }

  // For tests and the library: a copy of one table entry and of the current record.
  FileEntry TableEntry(int i);
  FileEntry CurrentRecord();
  int CurFileIndex() const { return curFileIndex_.load(); }
  int FileCount();
  int ConnectionHandle() const { return handle_.load(); }

 protected:
  // Data-thread body of the subclass.
  virtual uint32_t ThreadProc2() = 0;
  uint32_t Run() final { return ThreadProc(); }
  // Waits ms of real time, ending early when evStop is set; true when stopped.
  bool PauseOnStop(uint32_t ms);
  // Ends the current connection from any thread (wakes blocked calls).
  void Disconnect();
  // Marks the control thread's end.
  void SetDone();
  // Stores pos and size of the current record into its table entry.
  void StoreProgress();

  class DataThread : public CThreadBase {
   public:
    explicit DataThread(CFtpMgrBase* owner) : owner_(owner) {}
    uint32_t Run() override { return owner_->ThreadProc2(); }

   private:
    CFtpMgrBase* owner_;
  };

  const int id_;
  int filecount_ = 0;
  std::atomic<int> curFileIndex_{-1};
  std::atomic<int> nFinished_{0};
  uint32_t confId_ = 0;
  uint8_t fileId_[16] = {};
  uint32_t filePwd_ = 0;
  std::string serverIp_;
  uint16_t port_ = 0;
  int cmpFlag_ = 0;
  std::atomic<int> handle_{0};
  std::atomic<uint32_t> status_{FILE_TRANS_IDLE};
  std::atomic<bool> controlEnded_{false};
  std::vector<FileEntry> table_;
  FileEntry current_;
  std::vector<uint8_t> buffer_;  // the 8,192-byte message buffer

  qv::os::Event evStop_{true, false}, evWake_{true, false}, evRequest_{true, false}, evData_{true, false};
  qv::os::CriticalSection paramLock_, tableLock_;
  qv::os::CriticalSection connLock_;  // handle replacement against StopTask's disconnect
  CPageMgr m_PageMgr;
  int pageMode_ = 0;
  int jpegFlag_ = 0;
  qv::win::HWND notifyWnd_ = 0;
  bool firstFile_ = true;
  DataThread data_{this};
};
