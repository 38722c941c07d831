// The crash handler of the host: when a thread of the program faults
// (segmentation fault, bus error, illegal instruction, arithmetic fault,
// trap), the signal handler describes the fault in the system's terms (an
// exception code, the faulting instruction, the accessed address, the
// registers of the signal context) and hands it to the reporter that the
// program installed, on the faulting thread. When the reporter returns, the
// process ends with exit code 1.
//
// - Every thread made through PlatThread_Start, the thread that calls
//   PlatCrash_Install, and any thread that calls PlatCrash_CoverThread runs
//   its handlers on an alternate signal stack of its own, so that a stack
//   overflow is reported too. Other threads (those a library makes for
//   itself) are reported for every fault but a stack overflow, which ends
//   the process without a report.
// - Faults inside an armed fault guard (platform/os/fault_guard.h) still jump
//   back to the guard, whichever handler was installed first.
// - One report at a time, and nothing else meanwhile: when a fault is to be
//   reported, every other thread is stopped (signalled, it waits in the
//   signal's handler) before the reporter runs; a thread that faults while
//   another reports waits for the process to end; removing the reporter
//   (and exit(), through an exit handler) waits likewise when a report is
//   running, so the process always ends with the report's exit code. A
//   fault of the reporting thread outside a guard ends the process at once.
//   A fault after the reporter was removed ends the process as if none
//   were installed.
// - The reporter runs in a signal handler: nothing it does may take a lock
//   another thread can hold (the stopped threads keep theirs) or allocate.
//   In case it blocks all the same, a watchdog ends the process (exit code
//   1) after PLAT_CRASH_WATCHDOG_S. While it runs, the fault signals are
//   unblocked, so that fault guards work inside it.
#pragma once

#include <cstddef>
#include <cstdint>

// Exception codes of the system's scale, by which a fault is described.
inline constexpr uint32_t PLAT_EXCEPTION_MISALIGNMENT = 0x80000002;
inline constexpr uint32_t PLAT_EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr uint32_t PLAT_EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t PLAT_EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr uint32_t PLAT_EXCEPTION_FLT_DENORMAL = 0xC000008D;
inline constexpr uint32_t PLAT_EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr uint32_t PLAT_EXCEPTION_FLT_INEXACT = 0xC000008F;
inline constexpr uint32_t PLAT_EXCEPTION_FLT_INVALID = 0xC0000090;
inline constexpr uint32_t PLAT_EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr uint32_t PLAT_EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr uint32_t PLAT_EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr uint32_t PLAT_EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr uint32_t PLAT_EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr uint32_t PLAT_EXCEPTION_STACK_OVERFLOW = 0xC00000FD;

// Access of an access violation.
inline constexpr int PLAT_ACCESS_READ = 0;
inline constexpr int PLAT_ACCESS_WRITE = 1;

// Most registers a signal context gives (x86-64: 18, ARM: 17).
inline constexpr int PLAT_CRASH_MAX_REGISTERS = 18;

// Bytes of each alternate signal stack.
inline constexpr size_t PLAT_CRASH_STACK_SIZE = 256 * 1024;

// Seconds a reporter may take before the process is ended without it.
inline constexpr unsigned PLAT_CRASH_WATCHDOG_S = 10;

struct PlatCrashInfo {
  uint32_t Code;            // PLAT_EXCEPTION_...
  int Signal;               // the host's signal number
  uintptr_t Address;        // the faulting instruction (0 when unknown)
  int Access;               // access violations: PLAT_ACCESS_READ or _WRITE
  uintptr_t DataAddress;    // access violations: the address accessed
  int RegisterCount;        // 0 on hosts whose signal context is not read
  const char16_t* const* RegisterNames;  // RegisterCount names, static
  uintptr_t Registers[PLAT_CRASH_MAX_REGISTERS];
  bool HasStackPointer;
  uintptr_t StackPointer;
};

// Called on the faulting thread, inside the signal handler.
using PlatCrashFn = void (*)(void* data, const PlatCrashInfo* info);

// Installs the process's handlers for the five fault signals (once; later
// calls only replace the reporter), gives the calling thread an alternate
// signal stack and has every thread made through PlatThread_Start get its
// own. The reporter and its data are replaced; a NULL reporter hands
// faults on to the handlers that were installed before (or the default
// action) as if none were installed.
void PlatCrash_Install(PlatCrashFn reporter, void* data);

// Gives the calling thread, one the program did not make (a library's
// callback thread), an alternate signal stack of its own until it ends, so
// that its stack overflow is reported too. Does nothing on a thread that
// has one.
void PlatCrash_CoverThread();

// Reads one word at address without faulting (the kernel copies it); false
// when it is not readable. Safe in a signal handler.
bool PlatCrash_ReadWord(uintptr_t address, uintptr_t* out);

// Writes bytes to standard error, in a signal handler too.
void PlatCrash_WriteStdErr(const char* text, size_t length);

// Ends the process at once with the exit code; no exit handlers run.
[[noreturn]] void PlatCrash_Exit(int code);

// A watchdog for a step of the report that may hang (on a lock the faulting
// thread held): the process ends (SIGALRM's default action) unless it has
// ended by itself within seconds. Safe in a signal handler.
void PlatCrash_Watchdog(unsigned seconds);
