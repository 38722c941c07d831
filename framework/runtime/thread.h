// Threads and synchronisation: a critical section that tolerates a missing
// lock, a counting semaphore, a condition, threads with the program's
// priority scale and a join that never waits forever.
#pragma once

#include <cstdint>

struct CritSection;  // re-entrant for the owning thread
struct Semaphore;    // counting, maximum count SEM_MAX_COUNT
struct Condition;
struct Thread;

inline constexpr int SEM_MAX_COUNT = 32000;
inline constexpr int THREAD_JOIN_TIMEOUT_MS = 5000;

// Every operation accepts nullptr and then does nothing.
CritSection* Lock_Create();
void Lock_Destroy(CritSection* lock);
void Lock_Enter(CritSection* lock);
void Lock_Leave(CritSection* lock);

// For the crash report only: from now on the calling thread takes and
// leaves no CritSection at all. Every other thread is stopped by then,
// possibly holding one for good; what the report reads it reads as it
// stands, under fault guards.
void Lock_BypassForCrash();

// Holds a CritSection for the life of a scope (nullptr allowed).
class LockGuard {
 public:
  explicit LockGuard(CritSection* lock) : lock_(lock) { Lock_Enter(lock_); }
  ~LockGuard() { Lock_Leave(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  CritSection* lock_;
};

Semaphore* Sem_Create(int initialCount);
void Sem_Destroy(Semaphore* sem);
// Waits up to ms milliseconds (negative: without limit); true when a count
// was taken before the time-out.
bool Sem_Wait(Semaphore* sem, int ms);
// Adds count; a release that would pass SEM_MAX_COUNT changes nothing and
// answers false.
bool Sem_Release(Semaphore* sem, int count);

Condition* Cond_Create();
void Cond_Destroy(Condition* cond);
// Leaves lock (once), waits up to ms (negative: without limit) for a signal,
// re-enters lock; true when signalled. A signal given while nobody waits is
// not remembered.
bool Cond_Wait(Condition* cond, int ms, CritSection* lock);
// Wakes one waiter, if there is one.
void Cond_Signal(Condition* cond);

using ThreadProc = int (*)(void* param);

// Starts the thread at once; nullptr when it could not be created.
Thread* Thread_Create(ThreadProc proc, void* param);
// Program priority scale (0 = normal): -100 and below lowest, -99..-50 below
// normal, -49..25 normal, 26..50 above normal, above 50 highest.
void Thread_SetPriority(Thread* thread, int programPriority);
// The system level (1 highest .. 5 lowest) that a program priority maps to.
int Thread_PriorityLevel(int programPriority);
// The level last set on the thread (Thread_Current() for the caller).
int Thread_GetLevel(Thread* thread);
// Waits up to THREAD_JOIN_TIMEOUT_MS. True when the thread ended by itself
// (its exit code stored when asked). A thread that does not end in time is
// logged and left to run on detached (it cannot be killed safely): the
// answer is false and the exit code 0. The handle is released either way;
// nullptr answers false.
bool Thread_Join(Thread* thread, int* exitCode);
uint32_t Thread_CurrentId();
// Pseudo-handle naming the calling thread (for Thread_SetPriority).
Thread* Thread_Current();
void Thread_Sleep(int ms);
