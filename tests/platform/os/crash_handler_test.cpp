#include "platform/os/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/os/fault_guard.h"
#include "platform/os/threads.h"
#include "tests/platform/os/crash_child.h"

namespace crash_test {
namespace {

// What the reporter saw, sent to the parent as raw bytes (the child is a
// fork: the register name table has the same address in both).
struct Seen {
  PlatCrashInfo Info;
  bool OnAltStack;
  size_t AltStackSize;
};

int g_out = -1;

void SendReport(void*, const PlatCrashInfo* info) {
  Seen seen{};
  seen.Info = *info;
  stack_t stack;
  seen.OnAltStack = sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_ONSTACK);
  seen.AltStackSize = stack.ss_size;
  Say(g_out, "report:");
  (void)!write(g_out, &seen, sizeof(seen));
}

// The report a child sent (after any other output), or false.
bool ReportOf(const ChildResult& child, Seen* seen) {
  const size_t at = child.Output.find("report:");
  if (at == std::string::npos || child.Output.size() - at - 7 != sizeof(Seen)) return false;
  std::memcpy(seen, child.Output.data() + at + 7, sizeof(Seen));
  return true;
}

// Runs fault in a child with the crash handler installed.
ChildResult CrashChild(void (*fault)()) {
  static void (*s_fault)();
  s_fault = fault;
  return RunInChild([](int out) {
    g_out = out;
    PlatCrash_Install(SendReport, nullptr);
    s_fault();
  });
}

int GuardedFault() {
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  volatile int signal = 0;
  if (sigsetjmp(guard.Jump, 1) == 0)
    ReadFault();
  else
    signal = guard.Signal;
  FaultGuard_Disarm(&guard);
  return signal;
}

int OverflowOnThread(void*) { return Recurse(0); }

TEST(PlatCrashTest, ReadWordTellsReadableMemoryFromUnreadable) {
  uintptr_t local = 0x1234567;
  uintptr_t word = 0;
  EXPECT_TRUE(PlatCrash_ReadWord(reinterpret_cast<uintptr_t>(&local), &word));
  EXPECT_EQ(word, 0x1234567u);
  word = 77;
  EXPECT_FALSE(PlatCrash_ReadWord(FaultAddress(), &word));
  EXPECT_FALSE(PlatCrash_ReadWord(8, &word));
  EXPECT_EQ(word, 77u);
}

#if defined(__x86_64__) || defined(__arm__)
void IllegalInstruction() { __builtin_trap(); }
void OverflowMainStack() { Recurse(0); }
void OverflowWorkerStack() {
  PlatThread* thread = PlatThread_Start(OverflowOnThread, nullptr);
  PlatThread_TimedJoin(thread, -1, nullptr);
}
// A thread the program did not make, covered by PlatCrash_CoverThread.
void OverflowForeignStack() {
  std::thread foreign([] {
    PlatCrash_CoverThread();
    Recurse(0);
  });
  foreign.join();
}

#if defined(__x86_64__)
void Breakpoint() { asm volatile("int3"); }
void DivideByZero() {
  volatile int zero = 0;
  int low = 7, high = 0;
  const int divisor = zero;
  asm volatile("idivl %2" : "+a"(low), "+d"(high) : "r"(divisor));
}
// The registers of a signal context: their count, and where the stack
// pointer and the program counter are.
constexpr int kRegisters = 18, kSp = 4, kPc = 16;
constexpr const char16_t* kSpName = u"Rsp";
constexpr const char16_t* kPcName = u"Rip";
#else
void Breakpoint() { asm volatile("bkpt #0"); }
constexpr int kRegisters = 17, kSp = 13, kPc = 15;
constexpr const char16_t* kSpName = u"Sp";
constexpr const char16_t* kPcName = u"Pc";
#endif

TEST(PlatCrashTest, FaultsAreDescribedInTheSystemsTermsAndEndTheProcess) {
  const struct {
    const char* Name;
    void (*Fault)();
    uint32_t Code;
  } kCases[] = {
      {"read", [] { ReadFault(); }, PLAT_EXCEPTION_ACCESS_VIOLATION},
      {"write", WriteFault, PLAT_EXCEPTION_ACCESS_VIOLATION},
      {"illegal instruction", IllegalInstruction, PLAT_EXCEPTION_ILLEGAL_INSTRUCTION},
#if defined(__x86_64__)  // ARMv5 has no divide instruction to fault
      {"divide by zero", DivideByZero, PLAT_EXCEPTION_INT_DIVIDE_BY_ZERO},
#endif
      {"breakpoint", Breakpoint, PLAT_EXCEPTION_BREAKPOINT},
      {"main stack overflow", OverflowMainStack, PLAT_EXCEPTION_STACK_OVERFLOW},
      {"worker stack overflow", OverflowWorkerStack, PLAT_EXCEPTION_STACK_OVERFLOW},
      {"foreign thread's stack overflow", OverflowForeignStack, PLAT_EXCEPTION_STACK_OVERFLOW},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    const ChildResult child = CrashChild(c.Fault);
    EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
    Seen seen;
    ASSERT_TRUE(ReportOf(child, &seen));
    const PlatCrashInfo& info = seen.Info;
    EXPECT_EQ(info.Code, c.Code);
    EXPECT_TRUE(seen.OnAltStack);  // the handler's own alternate stack, on every thread
    EXPECT_EQ(seen.AltStackSize, PLAT_CRASH_STACK_SIZE);
    ASSERT_EQ(info.RegisterCount, kRegisters);
    EXPECT_EQ(std::u16string(info.RegisterNames[kSp]), kSpName);
    EXPECT_EQ(std::u16string(info.RegisterNames[kPc]), kPcName);
    EXPECT_EQ(info.Registers[kPc], info.Address);
    EXPECT_TRUE(info.HasStackPointer);
    EXPECT_EQ(info.Registers[kSp], info.StackPointer);
    EXPECT_NE(info.Address, 0u);
    if (c.Code == PLAT_EXCEPTION_ACCESS_VIOLATION) {
      EXPECT_EQ(info.DataAddress, FaultAddress());
      EXPECT_EQ(info.Access, c.Fault == WriteFault ? PLAT_ACCESS_WRITE : PLAT_ACCESS_READ);
    }
  }
}
#endif

TEST(PlatCrashTest, GuardsTakeTheirFaultsWhicheverHandlerCameFirst) {
  for (bool guardsFirst : {true, false}) {
    SCOPED_TRACE(guardsFirst ? "guards installed first" : "crash handler installed first");
    static bool s_guardsFirst;
    s_guardsFirst = guardsFirst;
    const ChildResult child = RunInChild([](int out) {
      g_out = out;
      if (s_guardsFirst) Say(out, "guarded:" + std::to_string(GuardedFault()) + ";");
      PlatCrash_Install(SendReport, nullptr);
      Say(out, "guarded:" + std::to_string(GuardedFault()) + ";");
      ReadFault();
    });
    EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
    const std::string once = "guarded:" + std::to_string(SIGSEGV) + ";";
    EXPECT_EQ(child.Output.rfind(guardsFirst ? once + once + "report:" : once + "report:", 0), 0u);
    Seen seen;
    ASSERT_TRUE(ReportOf(child, &seen));
    EXPECT_EQ(seen.Info.DataAddress, FaultAddress());
  }
}

TEST(PlatCrashTest, FaultInsideTheReporterIsTakenByItsGuard) {
  const ChildResult child = RunInChild([](int out) {
    g_out = out;
    PlatCrash_Install(
        [](void*, const PlatCrashInfo* info) {
          Say(g_out, "guarded:" + std::to_string(GuardedFault()) + ";");
          SendReport(nullptr, info);
        },
        nullptr);
    WriteFault();
  });
  EXPECT_TRUE(child.ExitedWith(1)) << child.Status;
  EXPECT_EQ(child.Output.rfind("guarded:" + std::to_string(SIGSEGV) + ";report:", 0), 0u);
}

TEST(PlatCrashTest, WithoutAReporterFaultsGoOnToTheHandlerBefore) {
  const ChildResult child = RunInChild([](int out) {
    g_out = out;
    signal(SIGSEGV, SIG_DFL);
    PlatCrash_Install(SendReport, nullptr);
    PlatCrash_Install(nullptr, nullptr);
    ReadFault();
  });
  EXPECT_TRUE(WIFSIGNALED(child.Status) && WTERMSIG(child.Status) == SIGSEGV) << child.Status;
  EXPECT_EQ(child.Output, "");
}

// A handler before ours that takes its time (a sanitizer's report, say)
// before it ends the process with the signal. It waits (up to 20 ms) to see
// whether the main thread's exit gets past the crash handler's wait at
// exit; if so, it gives that exit all the time it needs before it ends the
// process.
std::atomic<bool> g_faultSeen{false};
std::atomic<bool> g_exitWent{false};
void NoteExitWent() { g_exitWent = true; }
void SlowDefaultHandler(int sig) {
  g_faultSeen = true;
  const timespec step{0, 1000000};
  for (int i = 0; i < 20 && !g_exitWent; ++i) nanosleep(&step, nullptr);
  if (g_exitWent) {
    const timespec long_pause{1, 0};
    nanosleep(&long_pause, nullptr);
  }
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::atomic<bool> g_go{false};
int FaultWhenTold(void*) {
  while (!g_go) std::this_thread::yield();
  return ReadFault();
}

// A worker faults while the program exits: the reporter is being removed
// (the fault may still be reported) or is gone, and the main thread exits
// with 0 as soon as the fault is under way. The process ends with the fault:
// a report and exit code 1, or the signal; never exit code 0.
TEST(PlatCrashTest, AFaultWhileTheProgramExitsNeverEndsWithExitCodeZero) {
  int reported = 0, signalled = 0, zero = 0, other = 0;
  for (int run = 0; run < 100; ++run) {
    static bool s_removeFirst;
    s_removeFirst = run % 2 == 0;
    const ChildResult child = RunInChild([](int out) {
      g_out = out;
      signal(SIGSEGV, SlowDefaultHandler);
      atexit(NoteExitWent);  // runs after the crash handler's wait at exit
      PlatCrash_Install(SendReport, nullptr);
      (void)PlatThread_Start(FaultWhenTold, nullptr);
      if (s_removeFirst) PlatCrash_Install(nullptr, nullptr);
      g_go = true;
      if (!s_removeFirst) PlatCrash_Install(nullptr, nullptr);
      while (!g_faultSeen) std::this_thread::yield();
      exit(0);
    });
    Seen seen;
    if (child.ExitedWith(1) && ReportOf(child, &seen))
      ++reported;
    else if (WIFSIGNALED(child.Status) && WTERMSIG(child.Status) == SIGSEGV)
      ++signalled;
    else if (child.ExitedWith(0))
      ++zero;
    else
      ++other;
  }
  EXPECT_EQ(zero, 0) << reported << " reported, " << signalled << " ended by the signal";
  EXPECT_EQ(other, 0);
  EXPECT_EQ(reported + signalled, 100);
}

}  // namespace
}  // namespace crash_test
