// CReceiveManager: a download task. Fetches the files of one document from the file server into
// local files, resuming each at the bytes already written, in sequential order (0, 1, 2, ...) or
// page-on-demand order (pushed pages, newest first), and posts WM_FILE_TRANS_NOTIFY as files
// complete.
#pragma once
#include <set>
#include <string>

#include "filetrans/ftp_mgr_base.h"

class CReceiveManager : public CFtpMgrBase {
 public:
  // A received message may stay silent this long (process clock) before the connection counts
  // as lost and is renewed.
  static constexpr uint32_t kDataSilenceMs = 30000;
  static constexpr int kReconnectCount = 10000;

  explicit CReceiveManager(int id);
  ~CReceiveManager() override;

  // Sequential download (or page-on-demand when RecFileByPage set it up); the id, 0 when the
  // parameters are refused. A nonzero wExtra selects the extended request.
  int RecFile(uint32_t ConfiD, const uint8_t* szFileId, uint32_t dwFilepWd, const char* const* lpszlocalfile,
              const char* szServerIp, uint16_t port, int filecount, int cmpFlag, uint16_t wExtra);
  int RecFileByPage(uint32_t ConfiD, const uint8_t* szFileId, uint32_t dwFilepWd, const char* const* lpszlocalfile,
                    const char* szServerIp, uint16_t port, int filecount, int cmpFlag, int pageMode,
                    qv::win::HWND hNotifyWnd);
  // Puts page i at the front of the order unless it is outside the table, complete or current,
  // or page mode is off.
  bool CheckPushPage(int i) override;
  // Replaces the file table (paths copied); the current record and the waiting pages stay.
  void ReplaceFileList(const char* const* paths, int count, int flag);

  uint32_t ThreadProc() override;

 protected:
  uint32_t ThreadProc2() override;

 private:
  // Steps of the two orders for the signalled event (index into the wait list); false ends.
  bool DealRecFileByIndex(uint32_t which);
  bool DealSequential(uint32_t which);
  void Select(int i);
  int RequestFile(int i);
  int InternalSendRecRequest(int i);
  int AwaitRequestResult(int i);
  void InternalRecFileData(int i);
  int FinishFile(int i);
  int InternalSendEofMsg(int i);
  // After an accepted request: data flows, or a file already whole completes at once.
  void StartData();
  void CloseLocalFile();
  void DeleteLocalFile();
  void Post(uintptr_t wParam, intptr_t lParam);
  bool LastFile(int i);

  int fd_ = -1;
  std::string localName_;  // where the data is written
  std::string tempName_;   // with cmpFlag: the received name of the current selection
  uint16_t wExtra_ = 0;
  int listFlag_ = 0;
  std::set<int> m_FinishedSet;  // under the table lock
  qv::os::Event evFileDone_{true, false}, evReconnect_{true, false}, evNextPage_{true, true};
};
