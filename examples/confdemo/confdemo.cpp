// Sample host of the conference client. It starts a loopback fake conference server with a
// few scripted participants, loads QvConfDll with dlopen as a host would, picks the fastest of
// two candidate servers, logs in, prints the conference information and the user list, runs
// the receive loop on its own thread while the participants act, and exits by itself.
// Usage: confdemo [path of libQvConfDll.so]
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "confclient/conf_protocol.h"
#include "confclient/qvconf.h"
#include "platform/os/text.h"
#include "testing/fakeconf/fake_conf_server.h"

namespace msg = qv::testing::conf;

namespace {

// Cuts the GBK text at its first NUL or at max bytes, whichever comes first, so a fixed-size field
// without a terminator is not read past its end, then converts it to UTF-8 for the terminal.
std::string Shown(const char* gbk, size_t max) { return qv::os::GbkToUtf8(std::string(gbk, strnlen(gbk, max))); }

// Builds one line per user from the accessor functions; snprintf truncates anything past 159
// characters.
std::string UserLine(const ST_CONF_USER* u) {
  char line[160];
  snprintf(line, sizeof line, "id %u  name %s  type %u  status %u", unsigned(ConfUserId(u)),
           Shown(ConfUserName(u), 64).c_str(), unsigned(ConfUserType(u)), unsigned(ConfUserStatus(u)));
  return line;
}

// Prints every event as it comes, with the thread it came on.
class PrintingSink : public IConfEventSink, public IConfUserListSink {
 public:
  void OnLockConf(uint8_t s) override { Print("conference %s", s ? "locked" : "unlocked"); }
  void OnKickUser(uint16_t v, const char* text) override { Print("kicked (%u): %s", unsigned(v), text); }
  // The payload becomes a string of exactly n bytes, so it needs no terminator.
  void OnTransmitData(uint16_t t, uint16_t s, uint16_t type, const uint8_t* d, uint16_t n) override {
    Print("data from %u to %u, type %u: \"%s\"", unsigned(s), unsigned(t), unsigned(type),
          std::string(reinterpret_cast<const char*>(d), n).c_str());
  }
  void OnResponse0351(uint16_t, uint16_t, uint32_t) override {}
  void OnUserStatus(uint16_t u, uint16_t r, uint8_t s, uint32_t) override {
    Print("user %u status %u (result %u)", unsigned(u), unsigned(s), unsigned(r));
  }
  void OnSpeekStatus(uint16_t u, uint8_t s, uint8_t, uint32_t) override {
    Print("user %u %s speaking", unsigned(u), s ? "starts" : "stops");
  }
  void OnObtainChair() override { Print("chair obtained"); }
  void OnNotify0557(uint8_t) override {}
  void OnNotify0558(uint8_t) override {}
  // s is the length of the private data and o its offset.
  void OnConfPrivateData(uint16_t o, uint16_t s, const uint8_t* d) override {
    Print("conference private data at %u: \"%s\"", unsigned(o), std::string(reinterpret_cast<const char*>(d), s).c_str());
  }
  void OnUserPrivateData(uint16_t, uint16_t, uint16_t, const uint8_t*) override {}
  void OnDisconnected() override { Print("disconnected from the server"); }
  void OnModUserPwd(uint16_t) override {}

  void OnUserAdd(const ST_CONF_USER* u) override { Print("user joined: %s", UserLine(u).c_str()); }
  void OnUserRemove(uint16_t id, uint8_t reason) override { Print("user %u left (reason %u)", unsigned(id), unsigned(reason)); }
  void OnUserDeviceInfo(const ST_CONF_USER* u) override { Print("devices of user %u changed", unsigned(ConfUserId(u))); }
  void OnUserLeadingStatus(uint16_t id, uint8_t s, uint8_t) override {
    Print("user %u leading status %u", unsigned(id), unsigned(s));
  }
  void OnUserType(uint16_t id, uint8_t t) override { Print("user %u type %u", unsigned(id), unsigned(t)); }

 private:
  // The format attribute lets the compiler check the arguments against f; argument 2 is the format
  // because the implicit this counts as 1. Text past 511 characters is cut, and the flush makes
  // each line appear at once, since events arrive on the loop thread while main also prints.
  __attribute__((format(printf, 2, 3))) void Print(const char* f, ...) {
    char text[512];
    va_list args;
    va_start(args, f);
    vsnprintf(text, sizeof text, f, args);
    va_end(args);
    printf("  [event] %s\n", text);
    fflush(stdout);
  }
};

// Names are written here in UTF-8 and converted to GBK, the encoding the fake server's
// participants and the conference name are given in.
msg::Participant Person(uint16_t id, const char* utf8Name, uint8_t type) {
  msg::Participant p;
  p.id = id;
  p.name = qv::os::Utf8ToGbk(utf8Name);
  p.type = type;
  return p;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
  // The built-in library path is used when no argument is given.
  const char* libPath = argc > 1 ? argv[1] : QV_CONFDLL_PATH;

  // The conference server and the people already in the room.
  qv::testing::FakeConfServer server;
  server.SetConferenceName(qv::os::Utf8ToGbk("Weekly review / 周例会"));
  server.AddParticipant(Person(11, "Alice Martin", 0));
  server.AddParticipant(Person(12, "王小明", 1));
  server.AddParticipant(Person(13, "Carlos Ruiz", 1));
  server.SetUsersPerPacket(2);
  if (!server.Start()) {
    fprintf(stderr, "confdemo: cannot start the fake conference server\n");
    return 1;
  }
  // A second candidate that refuses, so the selection has something to choose from.
  qv::testing::LoopbackServer gone;
  // Starting and at once stopping a loopback server yields a port that was just free and now has
  // no listener, so connecting to it is refused.
  gone.Start();
  uint16_t closedPort = gone.Port();
  gone.Stop();

  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
  // first call; RTLD_LOCAL keeps the library's symbols from other libraries.
  void* lib = dlopen(libPath, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "confdemo: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<IConfManager* (*)()>(dlsym(lib, "TVConf_CreateConfManager"));
  auto destroy = reinterpret_cast<void (*)(IConfManager*)>(dlsym(lib, "TVConf_DestroyConfManager"));
  if (!create || !destroy) {
    fprintf(stderr, "confdemo: QvConfDll lacks its exports\n");
    return 1;
  }
  printf("Loaded %s\n", libPath);

  // The manager comes from the library and is released only through its destroy function, which
  // every exit path after this calls.
  IConfManager* conf = create();
  PrintingSink sink;
  conf->SetSink(&sink);
  // One sink object serves both interfaces.
  conf->GetUserList()->SetSink(&sink);

  ST_SERVER_ADDR servers[2];
  // The refusing address comes first and the real server second, so the selection has to skip the
  // first to log in.
  SetServerAddr(&servers[0], "127.0.0.1", closedPort);
  SetServerAddr(&servers[1], "127.0.0.1", server.Port());
  printf("Logging in (fastest of 127.0.0.1:%u and 127.0.0.1:%u) as \"demo host\"...\n", unsigned(closedPort),
         unsigned(server.Port()));
  ST_USER_PWD pwd{};
  // Only the 6 bytes are copied; the rest of the password stays zero from the value
  // initialisation.
  std::memcpy(pwd.data, "secret", 6);
  int32_t r = conf->LoginFastest(servers, 2, 1, "demo host", &pwd, 0);
  if (r != 0) {
    fprintf(stderr, "confdemo: login failed with %d\n", r);
    destroy(conf);
    return 1;
  }
  const uint8_t* info = conf->GetConferenceInfo();
  // The own user id is stored low byte first at kCiOwnUserId. For example, bytes 0x0B 0x00 give
  // 11.
  uint16_t ownId = uint16_t(info[qv::conf::kCiOwnUserId] | (info[qv::conf::kCiOwnUserId + 1] << 8));
  // The conference name is read from offset 0 of the information block, at most 64 bytes.
  printf("Logged in.\nConference information:\n  name     %s\n  own id   %u\n  own type %u\n  locked   %u\n",
         Shown(reinterpret_cast<const char*>(info), 64).c_str(), unsigned(ownId),
         unsigned(info[qv::conf::kCiOwnUserType]), unsigned(info[qv::conf::kCiLockState]));
  int32_t mcuTotal = 0;
  conf->GetMCUList(&mcuTotal);
  printf("  MCU list %d entries\n", mcuTotal);

  IConfUserList* users = conf->GetUserList();
  // The count and the copy are taken under the list's lock so that no user is added or removed
  // between them. The vector has at least one element so its data pointer is valid even for a
  // count of 0.
  users->Lock();
  int32_t count = users->GetUserCount();
  std::vector<ST_CONF_USER> all(size_t(count > 0 ? count : 1));
  users->GetAllUsers(all.data(), count);
  users->Unlock();
  printf("User list (%d):\n", count);
  for (int32_t i = 0; i < count; ++i) printf("  %s\n", UserLine(&all[size_t(i)]).c_str());

  // The receive loop runs on a thread of the host's; events arrive there.
  std::thread loop([conf] { ConfManagerCore(conf)->RecvLoop(); });
  printf("Receive loop running; the participants act:\n");
  fflush(stdout);

  // Each pause lets the previous event reach the sink and print before the next one is pushed,
  // keeping the output in order.
  Pause(150);
  server.Push(0, msg::NewUser({Person(14, "Dana Li", 1)}, true));
  Pause(150);
  server.Push(0, msg::SpeekStatus(12, 1, 0, 0));
  Pause(150);
  // Sent from user 11 to the demo's own id with type 1; the sink prints it as text.
  server.Push(0, msg::TransmitData(ownId, 11, 1, {'h', 'e', 'l', 'l', 'o', ' ', 'h', 'o', 's', 't'}));
  Pause(150);
  // "agenda: demo" is exactly 12 bytes, written at offset 0 and then asked for back; the answer
  // arrives through OnConfPrivateData.
  conf->SetConfPrivateData(0, 12, reinterpret_cast<const uint8_t*>("agenda: demo"), 0);
  conf->GetConfPrivateData(0, 12);
  Pause(150);
  conf->LockConf(1);
  Pause(150);
  server.Push(0, msg::UserStatus(13, 0, 0, 2));
  server.Push(0, msg::SpeekStatus(12, 0, 0, 0));
  Pause(150);
  server.Push(0, msg::UserLeave(13, 0));
  Pause(300);

  printf("Stopping.\n");
  // Stop ends RecvLoop so the join returns. The join comes before destroy so the loop thread never
  // uses a released manager.
  conf->Stop();
  loop.join();
  // users is still the manager's list here because destroy has not run yet.
  printf("Users left in the list after Stop: %d\n", users->GetUserCount());
  // The manager is destroyed before dlclose because destroy's code lives in the library.
  destroy(conf);
  dlclose(lib);
  server.Stop();
  printf("Done.\n");
  return 0;
}
