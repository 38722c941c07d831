#include "platform/os/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/os/fault_guard.h"
#include "platform/os/threads.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handlers that were there before ours, per entry of kSignals.
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::atomic<PlatCrashFn> g_reporter{nullptr};
std::atomic<void*> g_reporterData{nullptr};

// Whether faults are reported. A fault moves Armed to Reporting, removing
// the reporter moves Armed to Idle; whichever comes first wins, so a
// report never starts on what the program is taking down, and the program
// never takes down what a report reads.
enum : int { kIdle, kArmed, kReporting };
std::atomic<int> g_state{kIdle};
// Kernel thread id of the thread that is reporting (0: none).
std::atomic<long> g_reportingThread{0};
// Threads handing a fault on while no report is armed (before the first
// install, or once the program has begun to exit): exits wait for them, so
// the process ends with the fault's signal and never with an exit code.
std::atomic<int> g_passingOn{0};

long CurrentThread() { return syscall(SYS_gettid); }

// A thread that must not go on while a report is written waits here for the
// reporter to end the process.
[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

// Exit paths wait while another thread reports: the process ends with the
// fault's exit code, never with the one the exit was asked for.
void WaitForReport() {
  if (g_state.load(std::memory_order_acquire) == kReporting &&
      g_reportingThread.load(std::memory_order_acquire) != CurrentThread())
    WaitForTheEnd();
  // A fault being handed on ends the process in a moment; should the handler
  // before ours take it and go on, the exit goes on as well.
  const timespec pause{0, 1000000};
  while (g_passingOn.load(std::memory_order_acquire) > 0) nanosleep(&pause, nullptr);
}

// --- alternate signal stacks ------------------------------------------------------

constexpr size_t kGuardBytes = 4096;  // below the stack, never mapped readable

struct AltStack {
  void* Mapping;      // guard page and stack; NULL when none was made
  stack_t Previous;   // the thread's alternate stack before ours
};
thread_local AltStack t_altStack{};

void GiveThreadAltStack() {
  if (t_altStack.Mapping) return;
  void* mapping = mmap(nullptr, kGuardBytes + PLAT_CRASH_STACK_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;  // the handler then runs on the thread's own stack
  mprotect(mapping, kGuardBytes, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + kGuardBytes;
  stack.ss_size = PLAT_CRASH_STACK_SIZE;
  stack.ss_flags = 0;
  stack_t previous{};
  if (sigaltstack(&stack, &previous) != 0) {
    munmap(mapping, kGuardBytes + PLAT_CRASH_STACK_SIZE);
    return;
  }
  t_altStack.Mapping = mapping;
  t_altStack.Previous = previous;
}

// Thread end: the previous alternate stack comes back (its owner may free
// it later), then ours goes.
void TakeThreadAltStack() {
  if (!t_altStack.Mapping) return;
  stack_t previous = t_altStack.Previous;
  if (previous.ss_flags & SS_DISABLE) {
    previous = stack_t{};
    previous.ss_flags = SS_DISABLE;
  }
  sigaltstack(&previous, nullptr);
  munmap(t_altStack.Mapping, kGuardBytes + PLAT_CRASH_STACK_SIZE);
  t_altStack.Mapping = nullptr;
}

// Gives a thread the program did not make its stack back when it ends.
struct ForeignThreadStack {
  ~ForeignThreadStack() { TakeThreadAltStack(); }
};

// --- stopping the other threads -----------------------------------------------------

// While a fault is reported, every other thread of the process is stopped
// (it waits in the handler of this signal until the process ends), so that
// none ends the process or frees what the report reads. The signal's
// handler is installed only then.
int StopSignal() { return SIGRTMAX - 1; }
constexpr int kMaxStopped = 1024;         // threads signalled, at most
constexpr int kStopWaitMs = 500;          // for all of them to stop
std::atomic<int> g_stopped{0};

void OnStop(int) {
  g_stopped.fetch_add(1, std::memory_order_acq_rel);
  WaitForTheEnd();
}

// Signals every thread of the process but self that is not in signalled yet
// (raw system calls: nothing here allocates); answers how many it signalled.
int SignalOtherThreads(long self, long* signalled, int* count) {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return 0;
  const long pid = syscall(SYS_getpid);
  int sent = 0;
  alignas(8) char buffer[2048];
  for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0;) {
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
      uint16_t length;
      std::memcpy(&length, buffer + at + 16, sizeof(length));
      const char* name = buffer + at + 19;
      at += length;
      long tid = 0;
      for (const char* p = name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      if (tid <= 0 || tid == self) continue;
      bool done = false;
      for (int i = 0; i < *count && !done; ++i) done = signalled[i] == tid;
      if (done || *count >= kMaxStopped) continue;
      if (syscall(SYS_tgkill, pid, tid, StopSignal()) == 0) {
        signalled[(*count)++] = tid;
        ++sent;
      }
    }
  }
  close(fd);
  return sent;
}

void StopOtherThreads(long self) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStop;
  action.sa_flags = SA_ONSTACK;
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGALRM);  // the watchdog may end the process on any thread
  sigaction(StopSignal(), &action, nullptr);
  static long signalled[kMaxStopped];
  int count = 0;
  // Twice: a thread started while the first round ran is stopped too.
  for (int round = 0; round < 2; ++round) {
    SignalOtherThreads(self, signalled, &count);
    for (int waited = 0; waited < kStopWaitMs && g_stopped.load(std::memory_order_acquire) < count; ++waited) {
      const timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
}

// --- the fault in the system's terms ------------------------------------------------

#if defined(__x86_64__)
constexpr const char16_t* kRegisterNames[] = {u"Rax", u"Rcx", u"Rdx", u"Rbx", u"Rsp", u"Rbp",
                                              u"Rsi", u"Rdi", u"R8",  u"R9",  u"R10", u"R11",
                                              u"R12", u"R13", u"R14", u"R15", u"Rip", u"Eflags"};
constexpr int kGregs[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                          REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
static_assert(sizeof(kRegisterNames) / sizeof(kRegisterNames[0]) <= PLAT_CRASH_MAX_REGISTERS);

void ReadContext(const ucontext_t* uc, PlatCrashInfo* out) {
  const greg_t* gregs = uc->uc_mcontext.gregs;
  out->RegisterCount = static_cast<int>(sizeof(kGregs) / sizeof(kGregs[0]));
  out->RegisterNames = kRegisterNames;
  for (int i = 0; i < out->RegisterCount; ++i) out->Registers[i] = static_cast<uintptr_t>(gregs[kGregs[i]]);
  out->Address = static_cast<uintptr_t>(gregs[REG_RIP]);
  out->HasStackPointer = true;
  out->StackPointer = static_cast<uintptr_t>(gregs[REG_RSP]);
  // Page-fault error code: bit 1 is set for a write.
  out->Access = (gregs[REG_ERR] & 2) ? PLAT_ACCESS_WRITE : PLAT_ACCESS_READ;
}
#elif defined(__arm__)
constexpr const char16_t* kRegisterNames[] = {u"R0", u"R1", u"R2",  u"R3",  u"R4",  u"R5", u"R6", u"R7", u"R8",
                                              u"R9", u"R10", u"R11", u"R12", u"Sp", u"Lr", u"Pc", u"Psr"};
static_assert(sizeof(kRegisterNames) / sizeof(kRegisterNames[0]) <= PLAT_CRASH_MAX_REGISTERS);

void ReadContext(const ucontext_t* uc, PlatCrashInfo* out) {
  const mcontext_t& m = uc->uc_mcontext;
  const unsigned long values[] = {m.arm_r0, m.arm_r1, m.arm_r2,  m.arm_r3, m.arm_r4, m.arm_r5,
                                  m.arm_r6, m.arm_r7, m.arm_r8,  m.arm_r9, m.arm_r10, m.arm_fp,
                                  m.arm_ip, m.arm_sp, m.arm_lr, m.arm_pc, m.arm_cpsr};
  out->RegisterCount = static_cast<int>(sizeof(values) / sizeof(values[0]));
  out->RegisterNames = kRegisterNames;
  for (int i = 0; i < out->RegisterCount; ++i) out->Registers[i] = values[i];
  out->Address = m.arm_pc;
  out->HasStackPointer = true;
  out->StackPointer = m.arm_sp;
  // Fault status: bit 11 (WnR) is set for a write. Where it is not (an
  // emulator leaves the status empty), the faulting ARM instruction tells:
  // a load or store of a word, byte, half-word or block, or a coprocessor
  // transfer, loads when its bit 20 (L) is set (LDRD has it clear); a swap
  // also writes.
  out->Access = PLAT_ACCESS_READ;
  uintptr_t word = 0;
  if (m.error_code & (1u << 11)) {
    out->Access = PLAT_ACCESS_WRITE;
  } else if (!(m.arm_cpsr & (1u << 5)) && PlatCrash_ReadWord(m.arm_pc, &word)) {
    const uint32_t insn = static_cast<uint32_t>(word);
    const bool swap = (insn & 0x0FB00FF0u) == 0x01000090u;
    const bool single = (insn & 0x0C000000u) == 0x04000000u;
    const bool extra = (insn & 0x0E000090u) == 0x00000090u && (insn & 0x60u) != 0;
    const bool block = (insn & 0x0E000000u) == 0x08000000u;
    const bool coprocessor = (insn & 0x0E000000u) == 0x0C000000u;
    const bool doubleLoad = extra && !(insn & (1u << 20)) && (insn & 0x60u) == 0x40u;  // LDRD has L clear
    if (swap || ((single || extra || block || coprocessor) && !(insn & (1u << 20)) && !doubleLoad))
      out->Access = PLAT_ACCESS_WRITE;
  }
}
#else
// Hosts whose signal context is not read: no registers, no stack.
void ReadContext(const ucontext_t*, PlatCrashInfo*) {}
#endif

// A fault this close to the stack pointer hit the guard below the stack:
// nothing else is mapped there to fault on.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

bool NearStackPointer(const PlatCrashInfo& info) {
  if (!info.HasStackPointer) return false;
  const uintptr_t sp = info.StackPointer, a = info.DataAddress;
  return a >= sp ? a - sp <= kStackOverflowReach : sp - a <= kStackOverflowReach;
}

void Describe(int sig, const siginfo_t* si, const ucontext_t* uc, PlatCrashInfo* out) {
  std::memset(out, 0, sizeof(*out));
  out->Signal = sig;
  if (uc) ReadContext(uc, out);
  const uintptr_t siAddress = si ? reinterpret_cast<uintptr_t>(si->si_addr) : 0;
  const int code = si ? si->si_code : 0;
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      out->DataAddress = siAddress;
      if (sig == SIGBUS && code == BUS_ADRALN)
        out->Code = PLAT_EXCEPTION_MISALIGNMENT;
      else if (sig == SIGSEGV && NearStackPointer(*out))
        out->Code = PLAT_EXCEPTION_STACK_OVERFLOW;
      else
        out->Code = PLAT_EXCEPTION_ACCESS_VIOLATION;
      break;
    case SIGILL:
      out->Code = code == ILL_PRVOPC || code == ILL_PRVREG ? PLAT_EXCEPTION_PRIV_INSTRUCTION
                                                            : PLAT_EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: out->Code = PLAT_EXCEPTION_INT_DIVIDE_BY_ZERO; break;
        case FPE_INTOVF: out->Code = PLAT_EXCEPTION_INT_OVERFLOW; break;
        case FPE_FLTDIV: out->Code = PLAT_EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: out->Code = PLAT_EXCEPTION_FLT_OVERFLOW; break;
        case FPE_FLTUND: out->Code = PLAT_EXCEPTION_FLT_UNDERFLOW; break;
        case FPE_FLTRES: out->Code = PLAT_EXCEPTION_FLT_INEXACT; break;
        default: out->Code = PLAT_EXCEPTION_FLT_INVALID; break;
      }
      break;
    default:  // SIGTRAP
      out->Code = PLAT_EXCEPTION_BREAKPOINT;
      break;
  }
  // Without a signal context, the kernel's fault address of an instruction
  // fault is the instruction.
  if (!out->Address && sig != SIGSEGV && sig != SIGBUS) out->Address = siAddress;
}

// --- the handler ----------------------------------------------------------------

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return 0;
}

void OnWatchdog(int) { _exit(1); }

void StartWatchdog() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnWatchdog;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(PLAT_CRASH_WATCHDOG_S);
}

void UnblockFaultSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void OnCrash(int sig, siginfo_t* si, void* context) {
  FaultGuard_TakeFault(sig, si);  // does not return when a guard takes it
  const long self = CurrentThread();
  int expected = kArmed;
  if (!g_state.compare_exchange_strong(expected, kReporting, std::memory_order_acq_rel)) {
    if (expected == kReporting) {
      if (g_reportingThread.load(std::memory_order_acquire) == self) _exit(1);  // the reporter itself faulted
      WaitForTheEnd();  // another thread reports and will end the process
    }
    // No report: the fault goes to the handler before ours (the default one
    // ends the process with the signal) while exits wait for it.
    g_passingOn.fetch_add(1, std::memory_order_acq_rel);
    FaultGuard_PassOn(&g_previous[IndexOf(sig)], sig, si, context);
    g_passingOn.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  g_reportingThread.store(self, std::memory_order_release);
  PlatCrashInfo info;
  Describe(sig, si, static_cast<const ucontext_t*>(context), &info);
  StartWatchdog();
  StopOtherThreads(self);
  UnblockFaultSignals();
  const PlatCrashFn reporter = g_reporter.load(std::memory_order_acquire);
  if (reporter) reporter(g_reporterData.load(std::memory_order_acquire), &info);
  _exit(1);
}

}  // namespace

void PlatCrash_Install(PlatCrashFn reporter, void* data) {
  if (!reporter) {
    int expected = kArmed;
    if (!g_state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel) && expected == kReporting)
      WaitForReport();  // a report is running: the reporter ends the process
    g_reporter.store(nullptr, std::memory_order_release);
    return;
  }
  WaitForReport();
  g_reporterData.store(data, std::memory_order_release);
  g_reporter.store(reporter, std::memory_order_release);
  int expected = kIdle;
  g_state.compare_exchange_strong(expected, kArmed, std::memory_order_acq_rel);
  if (g_installed.exchange(true)) return;
  PlatThread_AddHooks(GiveThreadAltStack, TakeThreadAltStack);
  GiveThreadAltStack();
  FaultGuard_InstallHandlers(kSignals, kSignalCount, OnCrash, g_previous);
  atexit(WaitForReport);
}

void PlatCrash_CoverThread() {
  static thread_local ForeignThreadStack owner;
  (void)&owner;
  GiveThreadAltStack();
}

bool PlatCrash_ReadWord(uintptr_t address, uintptr_t* out) {
  // The kernel reads the word for a write into a pipe and answers EFAULT
  // where it is not readable. Raw system calls: the memory checkers of a
  // sanitizer build must not look at the stack being read.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  bool ok = false;
  uintptr_t word = 0;
  if (syscall(SYS_write, fds[1], reinterpret_cast<const void*>(address), sizeof(word)) ==
      static_cast<long>(sizeof(word)))
    ok = syscall(SYS_read, fds[0], &word, sizeof(word)) == static_cast<long>(sizeof(word));
  close(fds[0]);
  close(fds[1]);
  if (ok) *out = word;
  return ok;
}

void PlatCrash_WriteStdErr(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void PlatCrash_Exit(int code) { _exit(code); }

void PlatCrash_Watchdog(unsigned seconds) { alarm(seconds); }
