// Log texts of the conference client that carry GBK Chinese (GBK bytes, as the log files hold).
#pragma once

namespace qv::conf {

// "1 > 选择最快服务器时间:        %d\n"
inline constexpr char kTextSelectTime[] =
    "1 > \xd1\xa1\xd4\xf1\xd7\xee\xbf\xec\xb7\xfe\xce\xf1\xc6\xf7\xca\xb1\xbc\xe4:        %d\n";
// "2 > 连接DS获取会议室列表时间:  %d\n"
inline constexpr char kTextRoomListTime[] =
    "2 > \xc1\xac\xbd\xd3" "DS" "\xbb\xf1\xc8\xa1\xbb\xe1\xd2\xe9\xca\xd2\xc1\xd0\xb1\xed\xca\xb1\xbc\xe4:  %d\n";
// "4 > 发送获取服务器列表请求时间:%d\n"
inline constexpr char kTextServerListSendTime[] =
    "4 > \xb7\xa2\xcb\xcd\xbb\xf1\xc8\xa1\xb7\xfe\xce\xf1\xc6\xf7\xc1\xd0\xb1\xed\xc7\xeb\xc7\xf3\xca\xb1\xbc\xe4:%d\n";
// "5 > 接收服务器列表时间:        %d\n"
inline constexpr char kTextServerListRecvTime[] =
    "5 > \xbd\xd3\xca\xd5\xb7\xfe\xce\xf1\xc6\xf7\xc1\xd0\xb1\xed\xca\xb1\xbc\xe4:        %d\n";
// "$$$$$$$$$$$$$$$$$$$$$$$$$$$用户发言状态---%d   %d"
inline constexpr char kTextSpeekStatus[] =
    "$$$$$$$$$$$$$$$$$$$$$$$$$$$\xd3\xc3\xbb\xa7\xb7\xa2\xd1\xd4\xd7\xb4\xcc\xac---%d   %d";

}  // namespace qv::conf
