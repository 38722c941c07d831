// Fault guards: a thread arms a guard around a call that works on untrusted
// data; a hardware fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) raised on that
// thread while the guard is armed jumps back to the guard instead of ending
// the process. It is the last resort behind the parsers' own range checks.
//
// Use, in one function whose frame stays live while the guard is armed:
//
//   FaultGuard guard;
//   FaultGuard_Arm(&guard);
//   if (sigsetjmp(guard.Jump, 1) == 0) {
//     ... work that may fault ...
//   } else {
//     ... guard.Signal names the fault; the guard is already disarmed ...
//   }
//   FaultGuard_Disarm(&guard);
//
// Rules:
// - Guards nest per thread (the innermost armed guard takes the fault) and
//   must be disarmed in reverse order of arming, on every path.
// - The jump skips destructors: no object with a non-trivial destructor may
//   live between sigsetjmp and a possible fault, and locals changed after
//   sigsetjmp and read after the jump must be volatile.
// - A fault on a thread without an armed guard (or a signal sent by another
//   process) goes on to the handler that was installed before the guards'
//   handler, or to the default action (the process ends with that signal).
//   Handlers are installed on the first FaultGuard_Arm. Another fault
//   handler (the crash reporter) cooperates in either order: installed
//   later, it first offers each fault to FaultGuard_TakeFault; installed
//   earlier, it is the handler the guards pass unguarded faults on to.
// - The handler runs on the thread's alternate signal stack when it has one.
#pragma once

#include <signal.h>

#include <csetjmp>

struct FaultGuard {
  sigjmp_buf Jump;
  FaultGuard* Outer;  // next guard out on this thread
  int Signal;         // 0 while armed; the signal number after a fault
};

// Links the guard as the thread's innermost one (installs the process's
// signal handlers on first use).
void FaultGuard_Arm(FaultGuard* guard);

// Unlinks the guard. Called once per arming, whether or not a fault jumped
// back (after a fault the guard is already unlinked and this does nothing).
void FaultGuard_Disarm(FaultGuard* guard);

// Process-wide: false makes armed guards let every fault pass on as if none
// were armed. Fuzz targets turn catching off, so that a fault the guard
// would hide is reported. On by default.
void FaultGuard_SetCatching(bool catching);

// Installs handler (with SA_SIGINFO, on the alternate stack) for each of
// count signals, keeping the handler each replaces in previous[i].
void FaultGuard_InstallHandlers(const int* signals, int count, void (*handler)(int, siginfo_t*, void*),
                                struct sigaction* previous);

// For another fault handler: jumps to the calling thread's innermost armed
// guard when that guard takes this fault (a fault of the thread's own code
// while catching is on) and then never returns; returns otherwise.
void FaultGuard_TakeFault(int sig, siginfo_t* info);

// For another fault handler: hands a signal to the handler that previous
// (as saved by sigaction) describes, or applies the default action: a
// signal another process sent that was ignored stays ignored; otherwise the
// default action is restored and the signal raised again, which ends the
// process once the running handler returns.
void FaultGuard_PassOn(const struct sigaction* previous, int sig, siginfo_t* info, void* context);
