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
//   Handlers are installed on the first FaultGuard_Arm. A handler installed
//   later (such as a crash reporter) must pass the signals it does not handle
//   on to the handler it replaced, so that guards keep working.
// - The handler runs on the thread's alternate signal stack when it has one.
#pragma once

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
