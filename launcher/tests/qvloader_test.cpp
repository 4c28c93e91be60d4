// QvLoader loaded as a host loads it: TVRun against a registry store in a temporary folder,
// real program starts of a helper that reports its arguments, scripting safety, registration
// and the exports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "launcher/launcher_run.h"
#include "launcher/registration.h"
#include "launcher/tvload.h"
#include "platform/os/registry.h"
#include "platform/os/text.h"
#include "testing/loaded_library.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace {

using qv::launcher::kLumoraKey;

// What the helper reported.
struct Report {
  std::vector<std::string> argv;
  std::string fds;
  int pid = 0;
  bool ownSession = false;
};

// Reads exactly three newline-ended lines by prefix, then the arguments, each ended by a NUL.
// After the last argument, end + 1 equals the text size, which stops the loop.
Report ReadReport(const std::string& file) {
  Report r;
  const std::string text = qv::testing::ReadFile(file);
  size_t at = 0;
  for (int line = 0; line < 3; ++line) {
    const size_t end = text.find('\n', at);
    const std::string l = text.substr(at, end - at);
    if (l.rfind("pid=", 0) == 0) r.pid = std::atoi(l.c_str() + 4);
    if (l.rfind("fds=", 0) == 0) r.fds = l.substr(4);
    if (l.rfind("sid=", 0) == 0) r.ownSession = l == "sid=1";
    at = end + 1;
  }
  while (at < text.size()) {
    const size_t end = text.find('\0', at);
    r.argv.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return r;
}

class QvLoaderTest : public ::testing::Test {
 protected:
  // dir_ is declared before store_, so the store file lies in the temporary folder. The two
  // variables point the library's store and the helper's report there.
  QvLoaderTest() : library_(QV_LOADER_LIBRARY), store_(dir_.File("registry.ini")) {
    setenv("QV_REGISTRY_FILE", store_.File().c_str(), 1);
    setenv("QV_ARGV_OUT", Out().c_str(), 1);
    EXPECT_TRUE(library_.Loaded()) << library_.Error();
    getClassObject_ = library_.Function<decltype(&DllGetClassObject)>("DllGetClassObject");
    canUnload_ = library_.Function<decltype(&DllCanUnloadNow)>("DllCanUnloadNow");
  }
  // The control is released before the environment is cleared.
  ~QvLoaderTest() override {
    if (control_) control_->Release();
    unsetenv("QV_REGISTRY_FILE");
    unsetenv("QV_ARGV_OUT");
  }

  std::string Out() const { return dir_.File("argv.out"); }

  // Creates the control once through the library's class factory and keeps it. The factory is
  // released at once; the control is released in the destructor.
  ITVLoadA* Control() {
    if (control_ == nullptr) {
      IClassFactory* factory = nullptr;
      EXPECT_EQ(S_OK, getClassObject_(CLSID_TVLoadA, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
      EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITVLoadA, reinterpret_cast<void**>(&control_)));
      factory->Release();
    }
    return control_;
  }

  // A null app or param becomes a null BSTR. TVRun reads a null app as the key's default value and
  // a null param as an empty parameter.
  HRESULT Run(const char* app, const char* param) {
    BSTR a = app ? qv::com::AllocBstr(app) : nullptr;
    BSTR p = param ? qv::com::AllocBstr(param) : nullptr;
    const HRESULT hr = Control()->TVRun(a, p);
    SysFreeString(a);
    SysFreeString(p);
    return hr;
  }

  // Starts the helper registered as "Helper" and waits for its report.
  Report RunHelper(const char* param, const char* app = "Helper") {
    // The old report is removed so the wait sees only this run's report. The helper writes a .tmp
    // file and then renames it, so a report that exists is complete.
    std::remove(Out().c_str());
    EXPECT_EQ(S_OK, Run(app, param));
    EXPECT_TRUE(qv::testing::WaitUntil([&] { return qv::testing::FileExists(Out()); }, 20000));
    return ReadReport(Out());
  }

  qv::testing::TempDir dir_;
  qv::testing::LoadedLibrary library_;
  qv::os::RegistryStore store_;
  decltype(&DllGetClassObject) getClassObject_ = nullptr;
  decltype(&DllCanUnloadNow) canUnload_ = nullptr;
  ITVLoadA* control_ = nullptr;
};

// Every failure below happens before any program starts, which the absent report afterwards
// confirms.
TEST_F(QvLoaderTest, TVRunAnswersSFalseForEveryFailure) {
  EXPECT_EQ(S_FALSE, Run("Helper", "x"));  // no key
  store_.SetValue(kLumoraKey, "Other", QV_ARGV_HELPER);
  EXPECT_EQ(S_FALSE, Run("Helper", "x"));  // no such value
  EXPECT_EQ(S_FALSE, Run(nullptr, "x"));   // no default value
  // The path check comes first, so this run fails even with an empty parameter.
  store_.SetValue(kLumoraKey, "Long", "/" + std::string(259, 'a'));  // 260 bytes + terminator
  EXPECT_EQ(S_FALSE, Run("Long", ""));
  store_.SetValue(kLumoraKey, "Missing", dir_.File("no such program"));
  // The path passes every length check, but nothing exists there, so posix_spawn fails.
  EXPECT_EQ(S_FALSE, Run("Missing", ""));
  store_.SetValue(kLumoraKey, "Helper", QV_ARGV_HELPER);
  const std::string path = QV_ARGV_HELPER;
  // The path, one blank and 2047 - path bytes of parameter come to 2048. With 2046 - path bytes
  // below, the total is exactly kMaxCommandBytes.
  EXPECT_EQ(S_FALSE, Run("Helper", std::string(2047 - path.size(), 'p').c_str()));  // one byte over
  EXPECT_FALSE(qv::testing::FileExists(Out()));
  const Report r = RunHelper(std::string(2046 - path.size(), 'p').c_str());  // exactly 2,047
  // The parameter has no blanks, so it arrives as one argument after the program path.
  ASSERT_EQ(2u, r.argv.size());
  EXPECT_EQ(2046 - path.size(), r.argv[1].size());
  store_.SetValue(kLumoraKey, nullptr, QV_ARGV_HELPER);
  // The value stored under a null name runs when TVRun gets a null app name.
  EXPECT_EQ(path, RunHelper("", nullptr).argv.at(0));  // null name: the default value
}

TEST_F(QvLoaderTest, ParameterArrivesAsArgumentsNeverAsShellText) {
  // A registered path with blanks (and Chinese, GBK in the store) runs as one program.
  const std::string folder = dir_.File("程序 目录");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string program = folder + "/启动 助手";
  ASSERT_EQ(0, symlink(QV_ARGV_HELPER, program.c_str()));
  store_.SetValue(kLumoraKey, "Helper", qv::os::Utf8ToGbk(program));
  // Separators, substitutions and backquotes arrive as plain arguments, and blank parameters give
  // no argument at all.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"-u alice -c \"room 5\"", {"-u", "alice", "-c", "room 5"}},
      {"; touch x", {";", "touch", "x"}},
      {"$(id) `id`", {"$(id)", "`id`"}},
      {"a\\\"b", {"a\"b"}},
      {"", {}},
      {"   ", {}},
  };
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // If the parameter ever reached a shell, "touch x" would create x in this folder, and the check
  // after the loop looks for that file.
  ASSERT_EQ(0, chdir(dir_.Path().c_str()));  // the program starts in the caller's folder
  for (const auto& [param, args] : cases) {
    const Report r = RunHelper(param);
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(expected, r.argv) << param;
    // ownSession is the helper's own getsid check, which POSIX_SPAWN_SETSID makes true.
    EXPECT_TRUE(r.ownSession);
  }
  EXPECT_EQ(0, chdir(cwd));
  EXPECT_FALSE(qv::testing::FileExists(dir_.File("x")));
}

// The helper must inherit only descriptors 0 to 2. TVRun must reap its own ended programs, while a
// child the host forked keeps its status for the host.
TEST_F(QvLoaderTest, HelperGetsNoHostDescriptorAndIsReapedButHostChildrenAreNot) {
  store_.SetValue(kLumoraKey, "Helper", QV_ARGV_HELPER);
  // The descriptor is above 2, so only closing from 3 upward keeps it away from the helper.
  const int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(inherited, 3);
  // A child of the host's own that has ended: the library must not take its status.
  const pid_t own = fork();
  if (own == 0) _exit(7);
  const Report r = RunHelper("");
  EXPECT_EQ("0,1,2,", r.fds);
  close(inherited);
  // The helper has ended: the next TVRun (even a failing one) reaps it.
  ASSERT_TRUE(qv::testing::WaitUntil(
      [&] {
        // The third field of /proc/<pid>/stat is the state, and Z means ended but not yet waited
        // for.
        std::ifstream stat("/proc/" + std::to_string(r.pid) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "Z";
      },
      20000));
  // "Nothing" is not registered, but RunRegistered calls ReapChildren before it reads the store,
  // so the helper's /proc entry disappears.
  EXPECT_EQ(S_FALSE, Run("Nothing", ""));
  EXPECT_FALSE(qv::testing::FileExists("/proc/" + std::to_string(r.pid)));
  int status = 0;
  // The host's child can still be waited for with status 7, because ReapChildren waits only for
  // pids it started.
  ASSERT_EQ(own, waitpid(own, &status, 0));
  EXPECT_EQ(7, WEXITSTATUS(status));
}

// Drives TVRun through IDispatch. The control offers no type information and finds "tvrun" but not
// "Run", and Invoke checks the argument count, the types and the member id.
TEST_F(QvLoaderTest, InvokeRunsTheSameTVRun) {
  store_.SetValue(kLumoraKey, "Helper", QV_ARGV_HELPER);
  ITVLoadA* c = Control();
  UINT count = 9;
  EXPECT_EQ(S_OK, c->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);
  OLECHAR name[] = u"tvrun";
  OLECHAR* names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(S_OK, c->GetIDsOfNames(GUID_NULL, names, 1, 0, &id));
  EXPECT_EQ(DISPID_TVRun, id);
  OLECHAR other[] = u"Run";
  names[0] = other;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, c->GetIDsOfNames(GUID_NULL, names, 1, 0, &id));
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_BSTR;  // first argument last
  args[1].bstrVal = qv::com::AllocBstr("Helper");
  args[0].vt = VT_BSTR;
  args[0].bstrVal = qv::com::AllocBstr("-k \"v w\"");
  // DISPPARAMS lists arguments last first, so args[1] is the app name and args[0] the parameter.
  // There are no named arguments.
  DISPPARAMS params{args, nullptr, 2, 0};
  std::remove(Out().c_str());
  VARIANT result;
  ASSERT_EQ(S_OK, c->Invoke(DISPID_TVRun, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  ASSERT_TRUE(qv::testing::WaitUntil([&] { return qv::testing::FileExists(Out()); }, 20000));
  EXPECT_EQ((std::vector<std::string>{QV_ARGV_HELPER, "-k", "v w"}), ReadReport(Out()).argv);
  // One argument where TVRun takes two.
  params.cArgs = 1;
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, c->Invoke(DISPID_TVRun, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  params.cArgs = 2;
  VariantClear(&args[0]);
  // An integer replaces the parameter string. puArgErr then gives 0, the rgvarg index of the bad
  // argument.
  args[0].vt = VT_I4;
  UINT bad = 9;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, c->Invoke(DISPID_TVRun, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad));
  EXPECT_EQ(0u, bad);
  // Id 2 names no member.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, c->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  VariantClear(&args[1]);
}

// Only the value 1, INTERFACESAFE_FOR_UNTRUSTED_CALLER, is supported; it starts disabled and can
// be set. Any other bit asked for with it gives E_FAIL, and another interface gives E_NOINTERFACE.
TEST_F(QvLoaderTest, ObjectSafetyReportsAndAcceptsOnlyTheUntrustedCallerOption) {
  IObjectSafety* safety = nullptr;
  ASSERT_EQ(S_OK, Control()->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
  DWORD supported = 0, enabled = 9;
  ASSERT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
  EXPECT_EQ(INTERFACESAFE_FOR_UNTRUSTED_CALLER, supported);
  EXPECT_EQ(0u, enabled);
  EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                    INTERFACESAFE_FOR_UNTRUSTED_CALLER));
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(INTERFACESAFE_FOR_UNTRUSTED_CALLER, enabled);
  for (DWORD bit : {0x2u, 0x4u, 0x10u, 0x80000000u})
    EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IDispatch, bit | 1, bit | 1)) << bit;
  EXPECT_EQ(E_NOINTERFACE, safety->SetInterfaceSafetyOptions(IID_IClassFactory, 1, 1));
  safety->Release();
}

TEST_F(QvLoaderTest, RegistrationWritesAndRemovesExactlyItsEntries) {
  // Two keys outside registration are written first, and they must survive DllUnregisterServer.
  store_.SetValue("HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr, "other");
  store_.SetValue(kLumoraKey, "Helper", "/opt/x");
  auto reg = library_.Function<decltype(&DllRegisterServer)>("DllRegisterServer");
  auto unreg = library_.Function<decltype(&DllUnregisterServer)>("DllUnregisterServer");
  ASSERT_EQ(S_OK, reg());
  const std::string cls = "HKEY_CLASSES_ROOT\\CLSID\\{CE353978-A2AB-45FD-8EAB-E94AD6A43584}";
  struct Expect {
    std::string key;
    const char* name;
    std::string value;
  };
  const std::string path = qv::os::Utf8ToGbk(QV_LOADER_LIBRARY);
  const Expect expected[] = {
      {"HKEY_CLASSES_ROOT\\TVLoad.TVLoadA.1", nullptr, "TVLoadA Class"},
      {"HKEY_CLASSES_ROOT\\TVLoad.TVLoadA.1\\CLSID", nullptr, "{CE353978-A2AB-45FD-8EAB-E94AD6A43584}"},
      {"HKEY_CLASSES_ROOT\\TVLoad.TVLoadA", nullptr, "TVLoadA Class"},
      {"HKEY_CLASSES_ROOT\\TVLoad.TVLoadA\\CurVer", nullptr, "TVLoad.TVLoadA.1"},
      {cls, nullptr, "TVLoadA Class"},
      {cls + "\\ProgID", nullptr, "TVLoad.TVLoadA.1"},
      {cls + "\\VersionIndependentProgID", nullptr, "TVLoad.TVLoadA"},
      {cls + "\\InprocServer32", nullptr, path},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\ToolboxBitmap32", nullptr, path + ", 101"},
      {cls + "\\MiscStatus", nullptr, "0"},
      {cls + "\\MiscStatus\\1", nullptr, "131473"},
      {cls + "\\TypeLib", nullptr, "{8AB433A9-EE19-41AE-AE3D-08F442ECBC00}"},
      {cls + "\\Version", nullptr, "1.0"},
      {"HKEY_CLASSES_ROOT\\TypeLib\\{8AB433A9-EE19-41AE-AE3D-08F442ECBC00}\\1.0", nullptr, "TVLoad 1.0 Type Library"},
      {"HKEY_CLASSES_ROOT\\TypeLib\\{8AB433A9-EE19-41AE-AE3D-08F442ECBC00}\\1.0\\0\\win32", nullptr, path},
      {"HKEY_CLASSES_ROOT\\Interface\\{88B89B82-4170-408B-A7D4-41395DEEAA30}", nullptr, "ITVLoadA"},
  };
  for (const Expect& e : expected) {
    std::string v;
    ASSERT_TRUE(store_.QueryValue(e.key, e.name, &v)) << e.key;
    EXPECT_EQ(e.value, v) << e.key;
  }
  // keyOnly entries exist as keys holding no values.
  for (const char* empty : {"\\Programmable", "\\Control", "\\Insertable"}) {
    EXPECT_TRUE(store_.KeyExists(cls + empty)) << empty;
    EXPECT_TRUE(store_.ValueNames(cls + empty).empty()) << empty;
  }
  // Every entry of the table is in the store.
  for (const qv::launcher::RegistryEntry& e : qv::launcher::RegistrationEntries(QV_LOADER_LIBRARY)) {
    std::string v;
    EXPECT_TRUE(e.keyOnly ? store_.KeyExists(e.key) : store_.QueryValue(e.key, e.name, &v) && v == e.value) << e.key;
  }
  ASSERT_EQ(S_OK, unreg());
  // Only the two unrelated keys remain, so unregistering removed every registration key and
  // nothing else.
  EXPECT_EQ((std::vector<std::string>{"HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}",
                                      std::string(kLumoraKey)}),
            store_.Keys());
}

TEST_F(QvLoaderTest, ClassObjectOnlyForItsClassAndUnloadOnlyWhenIdle) {
  // p starts non-null, which shows that the failing call clears it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject_(IID_ITVLoadA, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
  // S_OK comes only with no live control, no held factory and no server lock.
  EXPECT_EQ(S_OK, canUnload_());
  Control();
  EXPECT_EQ(S_FALSE, canUnload_());
  control_->Release();
  control_ = nullptr;
  EXPECT_EQ(S_OK, canUnload_());
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, getClassObject_(CLSID_TVLoadA, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(S_FALSE, canUnload_());  // a held factory locks the library
  // LockServer(1) keeps the library locked after the factory is released, until LockServer(0) is
  // called.
  factory->LockServer(1);
  factory->Release();
  EXPECT_EQ(S_FALSE, canUnload_());
  factory->LockServer(0);
  EXPECT_EQ(S_OK, canUnload_());
}

TEST(QvLoaderLibrary, ExportsExactlyItsFourNames) {
  // Lists the library's defined dynamic symbols. The T, W, D and B lines are its global code,
  // weak, data and bss names, so the set holds every exported name.
  FILE* nm = popen("nm -D --defined-only " QV_LOADER_LIBRARY, "r");
  ASSERT_NE(nullptr, nm);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, nm)) {
    char type = 0;
    char name[400] = {};
    unsigned long long address = 0;
    // %399s stays within name's 400 bytes, terminator included.
    if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3 && (type == 'T' || type == 'W' || type == 'D' || type == 'B'))
      names.insert(name);
  }
  pclose(nm);
  EXPECT_EQ((std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}),
            names);
}

}  // namespace
