// What the whiteboard-server client (CCmdMgr) calls of the objects it is wired to: the
// whiteboard frame and the document library and transfer manager. The controller attaches
// them; every call is made on the command thread, so an implementation must not wait there
// for a thread that may itself be waiting for the command thread (CCmdMgr::Stop, Connect):
// it hands work to its window thread with posted messages.
#pragma once
#include <cstdint>

#include "docshare/protocol/wb_guid.h"
#include "platform/window/window.h"

// The whiteboard frame as the command manager sees it.
class ICmdFrame {
 public:
  // The frame window; WM_WB_LOGIN_OK is posted to it after each accepted login.
  virtual qv::win::HWND GetFrameHwnd() = 0;
  // CMD_FILE_PAGECOUNT: a document that is still being converted now has count pages.
  virtual void OnPageCount(const qv::docshare::WbGuid& file, uint16_t count, uint8_t finished) = 0;

 protected:
  ~ICmdFrame() = default;
};

// The document library and transfer manager (CFileTrsMgr) as the command manager sees it.
// Pointer arguments are null where the server refused the operation; texts are terminated and
// lent for the duration of the call.
class ICmdFileTrsMgr {
 public:
  // Upload request granted: start the upload of file to serverPath with the file password.
  virtual void OnUploadGranted(uint16_t status, const qv::docshare::WbGuid* file,
                               const char* serverPath, uint32_t password) = 0;
  // Upload request refused with the server's status (OnFileSendResult(file, 0) follows).
  virtual void OnUploadRefused(uint16_t status) = 0;
  // Reports the end of an upload to the server (CCmdMgr::SendUploadResult) and clears the
  // frame's uploading flag.
  virtual void OnFileSendResult(const qv::docshare::WbGuid* file, int success) = 0;
  virtual void OnRenameResult(const qv::docshare::WbGuid* item, const char* name) = 0;
  virtual void OnDeleteResult(const qv::docshare::WbGuid* item) = 0;
  virtual void OnMoveResult(const qv::docshare::WbGuid* a, const qv::docshare::WbGuid* b,
                            const qv::docshare::WbGuid* c) = 0;
  virtual void OnNewFolderResult(const qv::docshare::WbGuid* folder,
                                 const qv::docshare::WbGuid* parent, const char* name) = 0;
  // The whole library list (data null and length 0 when the server refused it).
  virtual int OnHandleHandleFileData(const void* data, int length) = 0;

 protected:
  ~ICmdFileTrsMgr() = default;
};
