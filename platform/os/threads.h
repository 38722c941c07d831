// Host threads. The framework's thread layer stands on these; nothing else
// in the program creates threads, so every thread gets the per-thread set-up
// (start hooks such as the crash handler's alternate signal stack).
#pragma once

#include <cstdint>

struct PlatThread;
using PlatThreadProc = int (*)(void* param);

// Starts a thread at once; nullptr when the host refuses.
PlatThread* PlatThread_Start(PlatThreadProc proc, void* param);

// Waits up to timeoutMs (negative: no limit) for the thread to end. When it
// ended, stores its exit code, frees the record and answers true. On time-out
// the record stays valid and false is answered.
bool PlatThread_TimedJoin(PlatThread* thread, int timeoutMs, int* exitCode);

// Gives up on a thread that did not end: it runs on and its record is freed
// when it finally returns. A thread cannot be killed safely on this host.
void PlatThread_Detach(PlatThread* thread);

// Id of the calling thread (the kernel thread id).
uint32_t PlatThread_CurrentId();

// Scheduling level of the system scale: 1 highest, 2 above normal, 3 normal,
// 4 below normal, 5 lowest. nullptr names the calling thread. Raising above
// normal needs privileges the program usually lacks: the level is recorded
// (and answered by PlatThread_GetLevel) even when the host refuses it.
void PlatThread_SetLevel(PlatThread* thread, int level);
int PlatThread_GetLevel(PlatThread* thread);

void PlatThread_Sleep(int ms);

// Functions run at the start and end of every thread made through
// PlatThread_Start (at most a few; used for per-thread set-up such as an
// alternate signal stack). Registered once, before threads start.
using PlatThreadHook = void (*)();
void PlatThread_AddHooks(PlatThreadHook onStart, PlatThreadHook onEnd);
