#include "platform/os/fault_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/isolation.h"

namespace {

// One page that faults on every access.
volatile uint8_t* FaultingPage() {
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<volatile uint8_t*>(page);
}

int TouchFaultingPage() { return FaultingPage()[100]; }

// Runs the toucher under a guard: the signal taken, or 0 when it returned.
int Guarded(int (*toucher)()) {
  FaultGuard guard;
  FaultGuard_Arm(&guard);
  volatile int result = 0;
  if (sigsetjmp(guard.Jump, 1) == 0) {
    toucher();
  } else {
    result = guard.Signal;
  }
  FaultGuard_Disarm(&guard);
  return result;
}

TEST(FaultGuardTest, FaultJumpsBackToTheArmedGuardAgainAndAgain) {
  EXPECT_EQ(Guarded(TouchFaultingPage), SIGSEGV);
  EXPECT_EQ(Guarded(TouchFaultingPage), SIGSEGV);  // the mask was restored
  EXPECT_EQ(Guarded([] { return 7; }), 0);
}

TEST(FaultGuardTest, BusErrorFromATruncatedMapping) {
  const std::string path = testsupport::TempPath("short");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  static volatile uint8_t* mapped;
  mapped = static_cast<volatile uint8_t*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  ASSERT_NE(mapped, MAP_FAILED);
  EXPECT_EQ(Guarded([] { return int(mapped[4096 + 8]); }), SIGBUS);
  munmap(const_cast<uint8_t*>(mapped), 8192);
  close(fd);
}

TEST(FaultGuardTest, InnermostGuardTakesTheFaultAndTheOuterStaysArmed) {
  FaultGuard outer;
  FaultGuard_Arm(&outer);
  volatile int innerSignal = 0, outerSignal = 0;
  if (sigsetjmp(outer.Jump, 1) == 0) {
    innerSignal = Guarded(TouchFaultingPage);
    TouchFaultingPage();  // no inner guard any more: the outer one takes it
  } else {
    outerSignal = outer.Signal;
  }
  FaultGuard_Disarm(&outer);
  EXPECT_EQ(innerSignal, SIGSEGV);
  EXPECT_EQ(outerSignal, SIGSEGV);
}

TEST(FaultGuardDeathTest, GuardsLetFaultsPassWhenCatchingIsOff) {
  testsupport::DeathTestsInAFreshProcess();
  EXPECT_EXIT(
      {
        FaultGuard_SetCatching(false);
        signal(SIGSEGV, SIG_DFL);
        Guarded(TouchFaultingPage);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

void PreviousHandler(int) {
  std::fputs("previous handler ran\n", stderr);
  _exit(42);
}

TEST(FaultGuardDeathTest, UnguardedFaultGoesToThePreviousHandler) {
  testsupport::DeathTestsInAFreshProcess();  // a fresh process: our handlers not yet installed
  EXPECT_EXIT(
      {
        signal(SIGSEGV, PreviousHandler);
        Guarded([] { return 0; });  // installs the guards' handlers on top
        TouchFaultingPage();
      },
      ::testing::ExitedWithCode(42), "previous handler ran");
}

TEST(FaultGuardDeathTest, UnguardedFaultWithDefaultActionEndsTheProcess) {
  testsupport::DeathTestsInAFreshProcess();
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_DFL);
        Guarded([] { return 0; });
        raise(SIGBUS);  // sent, not a fault of this thread: passed on even if a guard were armed
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
