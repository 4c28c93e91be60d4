/*
 * Tests the crash report writer in two ways. Pure helpers (report path from the program name,
 * signal to exception code and name, the Line formatter, civil time and module lookup for an
 * address) are called directly. Whole crashes run in a child process made from CRASH_HELPER:
 * RunHelper copies it into a TempDir under a chosen name, runs it there with stdout and stderr
 * sent to /dev/null, and returns the wait status. Each process test then reads the appended
 * report, and sometimes the raw context file, from that folder and matches its text with Count and
 * Hex16.
 */
#include "foundation/crash_handler.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/crash_report.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::ReadFile;
using qv::testing::TempDir;

// Copies the helper program into dir as name and runs it there with one argument.
// Returns the wait status.
int RunHelper(const TempDir& dir, const std::string& name, const char* mode, const char* lib1 = nullptr,
              const char* lib2 = nullptr) {
  const std::string program = dir.File(name);
  // The copy is made only if the file is absent, so later runs in the same folder reuse it and
  // append to the same report.
  if (!fs::exists(program)) fs::copy_file(CRASH_HELPER, program);
  pid_t pid = fork();
  if (pid == 0) {
    // The child runs inside the temp folder so files written by relative path land there; exit
    // codes 100 and 101 mark a failed chdir or exec.
    if (chdir(dir.Path().c_str()) != 0) _exit(100);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // The library arguments are optional; a null lib1 ends the argument list early.
    execl(program.c_str(), program.c_str(), mode, lib1, lib2, static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search restarts one past each match, so overlapping matches are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Formats a value as 16 hex digits the way the report does, so it can be searched for in report
// text.
std::string Hex16(uint64_t v) {
  qv::crash::Line l;
  l.Hex(v, 16);
  return l.Data();
}

const char kSeparator[] = "//=====================================================\r\n";

}  // namespace

TEST(CrashReportPath, FollowsTheProgramFileNameOnly) {
  struct Case {
    const char* program;
    const char* report;
  } cases[] = {
      {"/opt/app/client.exe", "/opt/app/client.ERR"},
      {"/opt/app/client", "/opt/app/client.ERR"},
      {"/opt/app.d/client", "/opt/app.d/client.ERR"},     // a dot in a folder name
      {"/opt/app.dir/client.x", "/opt/app.dir/client.x.ERR"},  // short extension: never the program
      {"/opt/app/client.ab", "/opt/app/client.ab.ERR"},
      {"/opt/app/client.bin", "/opt/app/client.ERR"},
      {"/opt/app/.hidden", "/opt/app/.ERR"},
  };
  // Example: "/opt/app/.hidden" treats ".hidden" as an extension on an empty name and gives
  // "/opt/app/.ERR".
  for (const Case& c : cases) EXPECT_EQ(CCrashHandler::ReportPathFor(c.program), c.report) << c.program;
}

TEST(CrashReport, SignalsMapToExceptionCodesAndNames) {
  struct Case {
    int signal, siCode;
    uint32_t code;
    const char* name;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005u, "ACCESS_VIOLATION"},
      {SIGFPE, FPE_INTDIV, 0xC0000094u, "INT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_FLTDIV, 0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
      {SIGILL, ILL_ILLOPC, 0xC000001Du, "ILLEGAL_INSTRUCTION"},
      {SIGILL, ILL_PRVOPC, 0xC0000096u, "PRIV_INSTRUCTION"},
      {SIGBUS, BUS_ADRALN, 0x80000002u, "DATATYPE_MISALIGNMENT"},
      {SIGABRT, SI_TKILL, 0x40000015u, "FATAL_APP_EXIT"},
  };
  // Each signal and si_code pair maps to a fixed 32-bit code, and the name lookup maps that code
  // back.
  for (const Case& c : cases) {
    EXPECT_EQ(CCrashHandler::ExceptionCode(c.signal, c.siCode), c.code) << c.signal;
    EXPECT_STREQ(CCrashHandler::GetExceptionName(c.code), c.name);
  }
  // A code no listed signal produces still has a name, and a code outside the table gives
  // UNKNOWN_EXCEPTION.
  EXPECT_STREQ(CCrashHandler::GetExceptionName(0xC00000FDu), "STACK_OVERFLOW");
  EXPECT_STREQ(CCrashHandler::GetExceptionName(0xE06D7363u), "UNKNOWN_EXCEPTION");
}

TEST(CrashReport, LineBuilderFormatsLikeTheReport) {
  qv::crash::Line l;
  // Dec pads with spaces on the left and Hex with upper-case zeros: 3 in width 2 is " 3", 0x1F in
  // width 4 is "001F", -5 in width 3 is " -5".
  l.Dec(2026, 4).Str("|").Dec(3, 2).Str("|").Hex(0xC0000005u, 8).Str("|").Hex(0x1F, 4).Str("|").Dec(-5, 3);
  EXPECT_STREQ(l.Data(), "2026| 3|C0000005|001F| -5");
  qv::crash::Line full;
  for (int i = 0; i < 2000; ++i) full.Str("x");
  // 2000 one-character appends stop at 1023 characters, so the Line never grows past that.
  EXPECT_EQ(full.Size(), 1023u);
}

TEST(CrashReport, CivilTimeOfKnownInstants) {
  auto t = qv::crash::ToCivil(0);
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  t = qv::crash::ToCivil(951827696);  // 2000-02-29 12:34:56
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 34);
  EXPECT_EQ(t.second, 56);
}

namespace {
__attribute__((noinline)) int SomeFunction(int x) { return x * 3; }
}  // namespace

TEST(CrashReport, LogicalAddressNamesTheModuleOrNothing) {
  char module[260];
  uint32_t section = 99;
  uint64_t offset = 99;
  ASSERT_TRUE(CCrashHandler::GetLogicalAddress(reinterpret_cast<const void*>(&SomeFunction), module,
                                               sizeof(module), &section, &offset));
  // Both sides are canonicalised so that a linked path still compares equal.
  EXPECT_EQ(fs::canonical(module), fs::canonical("/proc/self/exe"));
  EXPECT_GE(section, 1u);
  // Code sits in a later loadable segment than the headers at the module's start.
  EXPECT_GE(section, 2u);
  // An address on the heap is inside no module.
  std::vector<char> heap(64);
  // On failure the outputs are cleared to section 0, offset 0 and an empty name instead of being
  // left at 99.
  EXPECT_FALSE(CCrashHandler::GetLogicalAddress(heap.data(), module, sizeof(module), &section, &offset));
  EXPECT_EQ(section, 0u);
  EXPECT_EQ(offset, 0u);
  EXPECT_STREQ(module, "");
}

TEST(CrashHandlerProcess, ReportPathIsNamedAfterTheProgram) {
  TempDir dir;
  const std::string program = dir.File("client.exe");
  fs::copy_file(CRASH_HELPER, program);
  std::string out = dir.File("out.txt");
  // Run through the shell so stdout goes to a file; the printed path must be client.ERR beside the
  // program.
  std::string cmd = "'" + program + "' path > '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(out), dir.File("client.ERR") + "\n");
}

namespace {

struct CrashCase {
  const char* mode;
  const char* codeLine;
};

class CrashChild : public ::testing::TestWithParam<CrashCase> {};

}  // namespace

TEST_P(CrashChild, AppendsAReportAndWritesTheRawContext) {
  const CrashCase& c = GetParam();
  TempDir dir;
  // An older, longer IO.TXT is overwritten from its start, not truncated.
  const std::string oldContext(4000, 'x');
  qv::testing::WriteFile(dir.File("IO.TXT"), oldContext);

  int status = RunHelper(dir, "client.exe", c.mode);
  // Any end other than a clean exit 0 counts, whether by signal or by exit code.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child must not survive";

  const std::string report = ReadFile(dir.File("client.ERR"));
  ASSERT_FALSE(report.empty()) << "no report written";
  // The report starts with the separator, and one crash writes exactly two of them.
  EXPECT_EQ(report.rfind(kSeparator, 0), 0u);
  EXPECT_EQ(Count(report, kSeparator), 2u);
  EXPECT_NE(report.find("\xC4\xEA"), std::string::npos) << "date line";
  EXPECT_NE(report.find(c.codeLine), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nRegisters:\r\nRAX:"), std::string::npos);
  EXPECT_NE(report.find("\r\nCS:RIP:"), std::string::npos);
  EXPECT_NE(report.find("\r\nFlags:"), std::string::npos);
  EXPECT_NE(report.find("\r\nCall stack:\r\nAddress"), std::string::npos);
  // The entry ends with a blank line.
  EXPECT_EQ(report.substr(report.size() - 4), "\r\n\r\n");

  const std::string context = ReadFile(dir.File("IO.TXT"));
  // The file keeps its 4000-byte size: its first sizeof(ucontext_t) bytes change and the rest is
  // still the old filler.
  ASSERT_EQ(context.size(), oldContext.size());
  EXPECT_NE(context.compare(0, sizeof(ucontext_t), oldContext, 0, sizeof(ucontext_t)), 0);
  EXPECT_EQ(context.substr(sizeof(ucontext_t)), oldContext.substr(sizeof(ucontext_t)));
#if defined(__x86_64__)
  // The raw context is the one the report describes.
  ucontext_t uc;
  std::memcpy(&uc, context.data(), sizeof(uc));
  // The saved instruction pointer must be the fault address printed in the report.
  const std::string pc = Hex16(uint64_t(uc.uc_mcontext.gregs[REG_RIP]));
  EXPECT_NE(report.find("Fault address:  " + pc + " "), std::string::npos) << report;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashChild,
    ::testing::Values(CrashCase{"null", "Exception code: C0000005 ACCESS_VIOLATION\r\n"},
                      CrashCase{"div0", "Exception code: C0000094 INT_DIVIDE_BY_ZERO\r\n"},
                      CrashCase{"abort", "Exception code: 40000015 FATAL_APP_EXIT\r\n"}),
    [](const auto& case_info) { return std::string(case_info.param.mode); });

TEST(CrashHandlerProcess, FaultInTheProgramNamesItsModuleAndWalksItsFrames) {
  TempDir dir;
  RunHelper(dir, "client.exe", "null");
  const std::string report = ReadFile(dir.File("client.ERR"));
  const std::string program = fs::canonical(dir.File("client.exe")).string();
  const size_t fault = report.find("Fault address:  ");
  ASSERT_NE(fault, std::string::npos);
  const std::string faultLine = report.substr(fault, report.find("\r\n", fault) - fault);
  EXPECT_NE(faultLine.find(" " + program), std::string::npos) << faultLine;
  // The fault line must not show a zero section and offset.
  EXPECT_EQ(faultLine.find(" 00:00000000"), std::string::npos) << faultLine;
  // The faulting function and at least its two callers in the program.
  const std::string stack = report.substr(report.find("Call stack:"));
  // At least three stack lines end with the program path: the writing function and its callers.
  EXPECT_GE(Count(stack, program + "\r\n"), 3u) << stack;
}

TEST(CrashHandlerProcess, FaultInCodeWithoutFramePointersShowsEveryFrame) {
  TempDir dir;
  RunHelper(dir, "client.exe", "deep");
  const std::string report = ReadFile(dir.File("client.ERR"));
  const std::string library = fs::canonical(CRASH_DEEP).string();
  const std::string program = fs::canonical(dir.File("client.exe")).string();
  const size_t at = report.find("Call stack:");
  ASSERT_NE(at, std::string::npos) << report;
  const std::string stack = report.substr(at);
  // The faulting function and its two callers in the library, then the program's frames.
  EXPECT_EQ(Count(stack, library + "\r\n"), 3u) << stack;
  EXPECT_GE(Count(stack, program + "\r\n"), 2u) << stack;
  // The first line is the fault itself.
  const size_t first = stack.find("Module\r\n") + 8;
  const size_t fault = report.find("Fault address:  ") + 16;
  EXPECT_EQ(stack.substr(first, 16), report.substr(fault, 16)) << stack;
}

TEST(CrashHandlerProcess, FaultOnAnotherThreadIsReportedWithItsFrames) {
  TempDir dir;
  int status = RunHelper(dir, "client.exe", "thread");
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string report = ReadFile(dir.File("client.ERR"));
  EXPECT_NE(report.find("Exception code: C0000005 ACCESS_VIOLATION\r\n"), std::string::npos);
  const std::string program = fs::canonical(dir.File("client.exe")).string();
  const size_t stack = report.find("Call stack:");
  ASSERT_NE(stack, std::string::npos);
  // The faulting thread's own frames appear, at least two of them in the program.
  EXPECT_GE(Count(report.substr(stack), program + "\r\n"), 2u) << report;
}

TEST(CrashHandlerProcess, TwoCrashesAppendTwoReports) {
  TempDir dir;
  // Same folder and program, so the second crash appends to the first report: four separators,
  // with the first crash's entry first.
  RunHelper(dir, "client.exe", "null");
  RunHelper(dir, "client.exe", "div0");
  const std::string report = ReadFile(dir.File("client.ERR"));
  EXPECT_EQ(Count(report, kSeparator), 4u);
  const size_t first = report.find("ACCESS_VIOLATION");
  const size_t second = report.find("INT_DIVIDE_BY_ZERO");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

TEST(CrashHandlerProcess, RestoredHandlerWritesNoReport) {
  TempDir dir;
  int status = RunHelper(dir, "client.exe", "restored");
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After Restore the crash writes neither the report nor the context file.
  EXPECT_FALSE(qv::testing::FileExists(dir.File("client.ERR")));
  EXPECT_FALSE(qv::testing::FileExists(dir.File("IO.TXT")));
}

TEST(CrashHandlerProcess, CopiesInSeveralLibrariesWriteOneReport) {
  TempDir dir;
  int status = RunHelper(dir, "client.exe", "libraries", CRASH_LIBRARY_A, CRASH_LIBRARY_B);
  // Exit 3 from the helper means a dlopen failed.
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "a library did not load";
  const std::string report = ReadFile(dir.File("client.ERR"));
  // Several copies of the writer live in the process, yet only one entry is written.
  EXPECT_EQ(Count(report, "Exception code: C0000005 ACCESS_VIOLATION"), 1u) << report;
}
