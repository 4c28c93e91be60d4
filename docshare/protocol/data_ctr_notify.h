// IDataCtrNotify: the host's sink for the whiteboard session's state. Called on the library's
// command thread; the host must not wait there for that thread (no logout, no destroy).
#pragma once

class IDataCtrNotify {
 public:
  virtual void OnNotify(int code, int value) = 0;

 protected:
  ~IDataCtrNotify() = default;
};

// Codes of IDataCtrNotify::OnNotify.
enum DataCtrNotifyCode {
  WB_NOTIFY_LOGIN_REFUSED = 1,  // value: the server's status
  WB_NOTIFY_LOGIN_OK = 2,
  WB_NOTIFY_DISCONNECTED = 3,
  WB_NOTIFY_RELOGIN_OK = 5,     // logged in again on a new connection
  WB_NOTIFY_CONNECTING = 6,     // value 1 before the first login, 2 while reconnecting
};
