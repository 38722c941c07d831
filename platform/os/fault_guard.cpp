#include "platform/os/fault_guard.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The handlers that were installed before ours, per entry of kSignals.
struct sigaction g_previous[kSignalCount];
std::once_flag g_installed;
std::atomic<bool> g_catching{true};

// Innermost armed guard of each thread (a plain pointer: initial-exec TLS,
// safe to read in a signal handler).
thread_local FaultGuard* t_innermost = nullptr;

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

void OnFault(int sig, siginfo_t* info, void* context) {
  FaultGuard_TakeFault(sig, info);
  FaultGuard_PassOn(&g_previous[IndexOf(sig)], sig, info, context);
}

void Install() { FaultGuard_InstallHandlers(kSignals, kSignalCount, OnFault, g_previous); }

}  // namespace

void FaultGuard_Arm(FaultGuard* guard) {
  std::call_once(g_installed, Install);
  guard->Signal = 0;
  guard->Outer = t_innermost;
  t_innermost = guard;
}

void FaultGuard_Disarm(FaultGuard* guard) {
  if (t_innermost == guard) t_innermost = guard->Outer;
}

void FaultGuard_SetCatching(bool catching) { g_catching.store(catching, std::memory_order_relaxed); }

void FaultGuard_InstallHandlers(const int* signals, int count, void (*handler)(int, siginfo_t*, void*),
                                struct sigaction* previous) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < count; ++i) sigaction(signals[i], &action, &previous[i]);
}

void FaultGuard_TakeFault(int sig, siginfo_t* info) {
  FaultGuard* guard = t_innermost;
  // Only faults of this thread's own code are taken: a signal that another
  // process sent (si_code <= 0) is passed on.
  if (guard && info && info->si_code > 0 && g_catching.load(std::memory_order_relaxed)) {
    t_innermost = guard->Outer;
    guard->Signal = sig;
    siglongjmp(guard->Jump, 1);
  }
}

void FaultGuard_PassOn(const struct sigaction* previous, int sig, siginfo_t* info, void* context) {
  if (previous->sa_flags & SA_SIGINFO) {
    if (previous->sa_sigaction) {
      previous->sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
    previous->sa_handler(sig);
    return;
  }
  if (previous->sa_handler == SIG_IGN && !(previous->sa_flags & SA_SIGINFO) && info && info->si_code <= 0) return;
  // The default action ends the process here, with the signal: the signal
  // is unblocked at once rather than on the handler's return, so no exit
  // of another thread comes in between.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
