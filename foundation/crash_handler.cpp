// Linux back end of the crash report writer: signal handlers on an alternate stack, registers
// from ucontext_t, modules from dladdr and the modules' program headers, and a call stack
// walked with the unwind tables (libgcc's unwinder, which steps through the signal frame, so
// code built without frame pointers shows every frame). Where the tables give no walk, a
// frame-pointer walk whose every read goes through process_vm_readv, or a pipe where that call
// is not allowed (an unreadable address ends the walk instead of faulting again).
#include "foundation/crash_handler.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/crash_report.h"

namespace {

using qv::crash::Line;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxSignal = 32;
constexpr size_t kPathSize = 260;
constexpr int kMaxFrames = 256;
constexpr const char* kSeparator = "//=====================================================\r\n";

// Two real-time signals blocked while the handler runs. No other handler carries this mask,
// so a library's copy recognises another copy's handler by it.
int MarkA() { return SIGRTMAX - 1; }
int MarkB() { return SIGRTMAX - 4; }

// This library's copy of the handler state.
struct State {
  bool owner = false;  // this copy's handlers are the ones installed
  struct sigaction previous[kMaxSignal] = {};
  char reportPath[kPathSize] = {};
  char programPath[kPathSize] = {};
  long gmtOffset = 0;          // local time minus UTC, seconds, taken at install
  uint64_t stackLimit = 0;     // bytes above the stack pointer the walk may read
} g_state;

std::atomic<int> g_inHandler{0};

// A pipe through which memory is copied when process_vm_readv is not allowed (some
// sandboxes forbid it): write() reports an unreadable source as EFAULT instead of faulting.
int g_probePipe[2] = {-1, -1};
std::atomic_flag g_probeBusy = ATOMIC_FLAG_INIT;

bool PipeRead(uintptr_t address, void* out, size_t n) {
  while (g_probeBusy.test_and_set(std::memory_order_acquire)) {
  }
  if (g_probePipe[0] < 0 && pipe2(g_probePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_probePipe[0] = g_probePipe[1] = -1;
  bool ok = g_probePipe[0] >= 0 && write(g_probePipe[1], reinterpret_cast<const void*>(address), n) == ssize_t(n) &&
            read(g_probePipe[0], out, n) == ssize_t(n);
  g_probeBusy.clear(std::memory_order_release);
  return ok;
}

// Copies n (at most a few dozen) bytes from address into out without faulting; false when
// unreadable.
bool SafeRead(uintptr_t address, void* out, size_t n) {
  struct iovec local = {out, n};
  struct iovec remote = {reinterpret_cast<void*>(address), n};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (got == ssize_t(n)) return true;
  if (got < 0 && (errno == EPERM || errno == ENOSYS || errno == EACCES)) return PipeRead(address, out, n);
  return false;
}

void WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void WriteLine(int fd, Line& line) {
  WriteAll(fd, line.Data(), line.Size());
  line.Clear();
}

bool IsOurs(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) && sigismember(&a.sa_mask, MarkA()) == 1 &&
         sigismember(&a.sa_mask, MarkB()) == 1;
}

// Registers of the fault, as the report prints them.
struct Registers {
  uint64_t pc = 0, sp = 0, fp = 0;
};

Registers ReadRegisters(const ucontext_t* uc) {
  Registers r;
#if defined(__x86_64__)
  r.pc = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
  r.sp = uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
  r.fp = uint64_t(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  r.pc = uc->uc_mcontext.pc;
  r.sp = uc->uc_mcontext.sp;
  r.fp = uc->uc_mcontext.regs[29];
#else
  (void)uc;
#endif
  return r;
}

void WriteRegisters(int fd, const ucontext_t* uc) {
  Line l;
  l.Str("\r\nRegisters:\r\n");
  WriteLine(fd, l);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  struct Named {
    const char* name;
    int reg;
  };
  static constexpr Named kGeneral[] = {
      {"RAX:", REG_RAX}, {"RBX:", REG_RBX}, {"RCX:", REG_RCX}, {"RDX:", REG_RDX},
      {"RSI:", REG_RSI}, {"RDI:", REG_RDI}, {"R8: ", REG_R8},  {"R9: ", REG_R9},
      {"R10:", REG_R10}, {"R11:", REG_R11}, {"R12:", REG_R12}, {"R13:", REG_R13},
      {"R14:", REG_R14}, {"R15:", REG_R15}};
  for (const Named& n : kGeneral) l.Str(n.name).Hex(uint64_t(g[n.reg]), 16).Str("\r\n");
  WriteLine(fd, l);
  // REG_CSGSFS packs cs, gs, fs and the saved ss (kernels that save it) in 16-bit fields.
  const uint64_t segs = uint64_t(g[REG_CSGSFS]);
  const uint64_t cs = segs & 0xFFFF, gs = (segs >> 16) & 0xFFFF, fs = (segs >> 32) & 0xFFFF,
                 ss = (segs >> 48) & 0xFFFF;
  l.Str("CS:RIP:").Hex(cs, 4).Str(":").Hex(uint64_t(g[REG_RIP]), 16).Str("\r\n");
  WriteLine(fd, l);
  l.Str("SS:RSP:").Hex(ss, 4).Str(":").Hex(uint64_t(g[REG_RSP]), 16).Str("  RBP:").Hex(uint64_t(g[REG_RBP]), 16).Str("\r\n");
  WriteLine(fd, l);
  l.Str("DS:").Hex(0, 4).Str("  ES:").Hex(0, 4).Str("  FS:").Hex(fs, 4).Str("  GS:").Hex(gs, 4).Str("\r\n");
  WriteLine(fd, l);
  l.Str("Flags:").Hex(uint64_t(g[REG_EFL]), 8).Str("\r\n");
  WriteLine(fd, l);
#else
  const Registers r = ReadRegisters(uc);
  l.Str("PC:").Hex(r.pc, 16).Str("\r\nSP:").Hex(r.sp, 16).Str("  FP:").Hex(r.fp, 16).Str("\r\n");
  WriteLine(fd, l);
#endif
}

// One stack line: address, frame, segment:offset and module.
void WriteFrameLine(int fd, uint64_t pc, uint64_t frame) {
  char module[kPathSize];
  uint32_t section = 0;
  uint64_t offset = 0;
  CCrashHandler::GetLogicalAddress(reinterpret_cast<const void*>(pc), module, sizeof(module), &section, &offset);
  Line l;
  l.Hex(pc, 16).Str("  ").Hex(frame, 16).Str("  ").Hex(section, 4).Str(":").Hex(offset, 8).Str(" ").Str(module).Str("\r\n");
  WriteLine(fd, l);
}

// Frames found by the unwinder: (address, canonical frame address) from the fault outwards.
struct UnwoundStack {
  uint64_t faultPc = 0;
  bool reachedFault = false;
  int count = 0;
  uint64_t pc[kMaxFrames];
  uint64_t frame[kMaxFrames];
};

_Unwind_Reason_Code OnUnwoundFrame(struct _Unwind_Context* context, void* arg) {
  UnwoundStack* s = static_cast<UnwoundStack*>(arg);
  int beforeInstruction = 0;
  const uint64_t pc = uint64_t(_Unwind_GetIPInfo(context, &beforeInstruction));
  // The handler's own frames and the signal trampoline come first; the frame of the signal's
  // context carries the exact fault address.
  if (!s->reachedFault) {
    if (pc != s->faultPc) return _URC_NO_REASON;
    s->reachedFault = true;
  }
  s->pc[s->count] = pc;
  s->frame[s->count] = uint64_t(_Unwind_GetCFA(context));
  return ++s->count < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Follows the chain of saved frame pointers from the fault, bounded by the thread's stack:
// each next frame must be aligned, above the current one, below the stack's limit, and
// readable.
void WriteFramePointerWalk(int fd, const Registers& r) {
  WriteFrameLine(fd, r.pc, r.fp);
  const uint64_t top = r.sp + g_state.stackLimit;
  uint64_t frame = r.fp;
  for (int i = 0; i < kMaxFrames; ++i) {
    uint64_t words[2];  // saved frame pointer, return address
    if (frame < r.sp || frame >= top || !SafeRead(uintptr_t(frame), words, sizeof(words))) break;
    const uint64_t next = words[0];
    if (next % sizeof(void*) != 0 || next <= frame || next >= top) break;
    uint64_t probe[2];
    if (!SafeRead(uintptr_t(next), probe, sizeof(probe))) break;
    WriteFrameLine(fd, words[1], next);
    frame = next;
  }
}

// The call stack: the unwinder's frames from the signal's context (address and canonical
// frame address); the frame-pointer walk when the unwinder does not reach past the fault.
void WriteStackWalk(int fd, const Registers& r) {
  Line l;
  l.Str("\r\nCall stack:\r\n").Str("Address           Frame             Logical addr  Module\r\n");
  WriteLine(fd, l);
  static UnwoundStack stack;  // one report per process: the handler runs once
  stack.faultPc = r.pc;
  stack.reachedFault = false;
  stack.count = 0;
  _Unwind_Backtrace(OnUnwoundFrame, &stack);
  if (stack.count < 2) {
    WriteFramePointerWalk(fd, r);
    return;
  }
  for (int i = 0; i < stack.count; ++i) WriteFrameLine(fd, stack.pc[i], stack.frame[i]);
}

void WriteReport(int fd, int sig, const siginfo_t* info, const ucontext_t* uc) {
  Line l;
  l.Str(kSeparator);
  WriteLine(fd, l);
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const qv::crash::CivilTime t = qv::crash::ToCivil(int64_t(now.tv_sec) + g_state.gmtOffset);
  // "年", "月", "日" in GBK, the report's character set.
  l.Dec(t.year, 4).Str("\xC4\xEA").Dec(t.month, 2).Str("\xD4\xC2").Dec(t.day, 2).Str("\xC8\xD5 ");
  l.Dec(t.hour, 2).Str(":").Dec(t.minute, 2).Str(":").Dec(t.second, 2).Str("\r\n");
  WriteLine(fd, l);
  l.Str(kSeparator);
  WriteLine(fd, l);

  const uint32_t code = CCrashHandler::ExceptionCode(sig, info ? info->si_code : 0);
  l.Str("Exception code: ").Hex(code, 8).Str(" ").Str(CCrashHandler::GetExceptionName(code)).Str("\r\n");
  WriteLine(fd, l);

  const Registers r = ReadRegisters(uc);
  char module[kPathSize];
  uint32_t section = 0;
  uint64_t offset = 0;
  CCrashHandler::GetLogicalAddress(reinterpret_cast<const void*>(r.pc), module, sizeof(module), &section, &offset);
  l.Str("Fault address:  ").Hex(r.pc, 16).Str(" ").Hex(section, 2).Str(":").Hex(offset, 8).Str(" ").Str(module).Str("\r\n");
  WriteLine(fd, l);

  WriteRegisters(fd, uc);
  WriteStackWalk(fd, r);
  l.Str("\r\n\r\n");
  WriteLine(fd, l);
}

void WriteCrashFiles(int sig, siginfo_t* info, ucontext_t* uc) {
  int fd = open(g_state.reportPath, O_WRONLY | O_CREAT | O_APPEND | O_SYNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteReport(fd, sig, info, uc);
    close(fd);
  }
  fd = open("IO.TXT", O_WRONLY | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // The raw context at offset 0, without truncating what follows.
    const char* p = reinterpret_cast<const char*>(uc);
    size_t done = 0;
    while (done < sizeof(*uc)) {
      ssize_t w = pwrite(fd, p + done, sizeof(*uc) - done, off_t(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += size_t(w);
    }
    close(fd);
  }
}

// Hands the signal to the action that was in place before ours; the default action (or an
// ignored fault) ends the process once the handler returns.
void PassOn(int sig, siginfo_t* info, void* uc) {
  const struct sigaction& prev = g_state.previous[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, info, uc);
    return;
  }
  if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // pending until the handler returns (the signal is blocked while it runs)
}

void OnSignal(int sig, siginfo_t* info, void* uc) {
  const int savedErrno = errno;
  // One report per process: a fault inside the writer, or on a second thread, goes straight on.
  if (g_inHandler.exchange(1) == 0) WriteCrashFiles(sig, info, static_cast<ucontext_t*>(uc));
  errno = savedErrno;
  PassOn(sig, info, uc);
}

// Gives the calling thread an alternate signal stack when it has none, so that a stack
// overflow on it can still be reported.
void EnsureAlternateStack() {
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const size_t size = 64 * 1024;
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t st = {};
  st.ss_sp = mem;
  st.ss_size = size;
  if (sigaltstack(&st, nullptr) != 0) munmap(mem, size);
}

void CopyPath(char* out, const char* in) {
  size_t n = in ? strnlen(in, kPathSize - 1) : 0;
  std::memcpy(out, in ? in : "", n);
  out[n] = 0;
}

}  // namespace

CCrashHandler::CCrashHandler() {
  Install();
  char exe[kPathSize] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) exe[n] = 0;
  CopyPath(g_state.programPath, exe);
  SetReportPath(ReportPathFor(exe).c_str());
}

int CCrashHandler::Install() {
  struct sigaction current = {};
  if (sigaction(SIGSEGV, nullptr, &current) == 0 && IsOurs(current)) return 1;  // a copy's is in place

  time_t now = time(nullptr);
  struct tm local = {};
  if (localtime_r(&now, &local)) g_state.gmtOffset = local.tm_gmtoff;
  struct rlimit rl = {};
  const uint64_t eightMb = 8u << 20;
  g_state.stackLimit = (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > eightMb)
                           ? uint64_t(rl.rlim_cur)
                           : eightMb;
  EnsureAlternateStack();

  struct sigaction action = {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, MarkA());
  sigaddset(&action.sa_mask, MarkB());
  for (int s : kSignals) sigaction(s, &action, &g_state.previous[s]);
  g_state.owner = true;
  return 1;
}

int CCrashHandler::Restore() {
  if (!g_state.owner) return 1;
  for (int s : kSignals) {
    struct sigaction current = {};
    if (sigaction(s, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnSignal)
      sigaction(s, &g_state.previous[s], nullptr);
  }
  g_state.owner = false;
  return 1;
}

void CCrashHandler::SetReportPath(const char* path) { CopyPath(g_state.reportPath, path); }

const char* CCrashHandler::ReportPath() { return g_state.reportPath; }

uint32_t CCrashHandler::ExceptionCode(int signal, int siCode) {
  switch (signal) {
    case SIGSEGV:
      return 0xC0000005u;
    case SIGBUS:
      return 0x80000002u;
    case SIGILL:
      return (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000094u;  // FPE_INTDIV, and a SIGFPE sent by a program
      }
    case SIGABRT:
      return 0x40000015u;
    default:
      return 0;
  }
}

const char* CCrashHandler::GetExceptionName(uint32_t code) {
  const char* name = qv::crash::ExceptionName(code);
  return name ? name : "UNKNOWN_EXCEPTION";
}

std::string CCrashHandler::ReportPathFor(const std::string& programPath) {
  return qv::crash::ReportPathFor(programPath);
}

bool CCrashHandler::GetLogicalAddress(const void* address, char* module, size_t moduleSize,
                                      uint32_t* section, uint64_t* offset) {
  if (module && moduleSize) module[0] = 0;
  *section = 0;
  *offset = 0;
  Dl_info info = {};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return false;
  const uintptr_t base = uintptr_t(info.dli_fbase);
  ElfW(Ehdr) eh;
  if (!SafeRead(base, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return false;
  // The first loadable segment is mapped at the module's base; the others follow by address.
  uintptr_t bias = 0;
  bool haveBias = false;
  uint32_t index = 0;
  const uintptr_t a = uintptr_t(address);
  for (uint16_t i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    if (!SafeRead(base + eh.e_phoff + size_t(i) * eh.e_phentsize, &ph, sizeof(ph))) return false;
    if (ph.p_type != PT_LOAD) continue;
    ++index;
    if (!haveBias) {
      bias = base - (ph.p_vaddr & ~uintptr_t(ph.p_align ? ph.p_align - 1 : 0));
      haveBias = true;
    }
    const uintptr_t start = bias + ph.p_vaddr;
    if (a >= start && a <= start + ph.p_memsz) {
      *section = index;
      *offset = a - start;
      const char* name = info.dli_fname;
      // The main program's entry may carry no usable name: use the program's path.
      if (!name || name[0] != '/') {
        if (!g_state.programPath[0]) {
          ssize_t n = readlink("/proc/self/exe", g_state.programPath, kPathSize - 1);
          g_state.programPath[n > 0 ? n : 0] = 0;
        }
        name = g_state.programPath;
      }
      if (module && moduleSize) {
        size_t n = strnlen(name, moduleSize - 1);
        std::memcpy(module, name, n);
        module[n] = 0;
      }
      return true;
    }
  }
  return false;
}
