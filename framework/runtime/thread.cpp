#include "framework/runtime/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/os/log.h"
#include "platform/os/threads.h"

struct CritSection {
  std::recursive_mutex mutex;
};

namespace {

// Set on the thread that writes a crash report (Lock_BypassForCrash).
thread_local bool t_bypassLocks = false;

}  // namespace

CritSection* Lock_Create() { return new (std::nothrow) CritSection; }

void Lock_Destroy(CritSection* lock) { delete lock; }

void Lock_Enter(CritSection* lock) {
  if (lock && !t_bypassLocks) lock->mutex.lock();
}

void Lock_Leave(CritSection* lock) {
  if (lock && !t_bypassLocks) lock->mutex.unlock();
}

void Lock_BypassForCrash() { t_bypassLocks = true; }

// ---------------------------------------------------------------------------

struct Semaphore {
  std::mutex mutex;
  std::condition_variable available;
  int count = 0;
};

Semaphore* Sem_Create(int initialCount) {
  auto* sem = new (std::nothrow) Semaphore;
  if (sem) sem->count = initialCount < 0 ? 0 : (initialCount > SEM_MAX_COUNT ? SEM_MAX_COUNT : initialCount);
  return sem;
}

void Sem_Destroy(Semaphore* sem) { delete sem; }

bool Sem_Wait(Semaphore* sem, int ms) {
  if (!sem) return false;
  std::unique_lock<std::mutex> lock(sem->mutex);
  auto ready = [sem] { return sem->count > 0; };
  if (ms < 0) {
    sem->available.wait(lock, ready);
  } else if (!sem->available.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
    return false;
  }
  --sem->count;
  return true;
}

bool Sem_Release(Semaphore* sem, int count) {
  if (!sem || count <= 0) return false;
  {
    std::lock_guard<std::mutex> lock(sem->mutex);
    if (count > SEM_MAX_COUNT - sem->count) return false;
    sem->count += count;
  }
  if (count == 1)
    sem->available.notify_one();
  else
    sem->available.notify_all();
  return true;
}

// ---------------------------------------------------------------------------
// The condition counts its waiters and the wake-ups handed out under one
// mutex, so a signal given between a waiter leaving its lock and starting to
// wait is never lost, and a waiter never consumes a wake-up meant for
// another or returns true without one.

struct Condition {
  std::mutex mutex;
  std::condition_variable wake;
  int waiters = 0;  // threads inside Cond_Wait that hold no wake-up yet
  int wakeups = 0;  // wake-ups handed out and not yet taken
};

Condition* Cond_Create() { return new (std::nothrow) Condition; }

void Cond_Destroy(Condition* cond) { delete cond; }

bool Cond_Wait(Condition* cond, int ms, CritSection* lock) {
  if (!cond) return false;
  bool signalled;
  {
    std::unique_lock<std::mutex> guard(cond->mutex);
    ++cond->waiters;
    Lock_Leave(lock);
    auto woken = [cond] { return cond->wakeups > 0; };
    if (ms < 0) {
      cond->wake.wait(guard, woken);
      signalled = true;
    } else {
      signalled = cond->wake.wait_for(guard, std::chrono::milliseconds(ms), woken);
    }
    if (signalled) --cond->wakeups;
    --cond->waiters;
  }
  Lock_Enter(lock);
  return signalled;
}

void Cond_Signal(Condition* cond) {
  if (!cond) return;
  {
    std::lock_guard<std::mutex> guard(cond->mutex);
    if (cond->waiters <= cond->wakeups) return;  // nobody left to wake
    ++cond->wakeups;
  }
  cond->wake.notify_one();
}

// ---------------------------------------------------------------------------

struct Thread;  // a PlatThread, or the pseudo-handle below

namespace {
Thread* const kCurrentThread = reinterpret_cast<Thread*>(static_cast<uintptr_t>(-2));

PlatThread* ToPlat(Thread* t) { return t == kCurrentThread ? nullptr : reinterpret_cast<PlatThread*>(t); }
}  // namespace

Thread* Thread_Create(ThreadProc proc, void* param) {
  // The system's 25 ms scheduling quantum has no meaning on this host.
  return reinterpret_cast<Thread*>(PlatThread_Start(proc, param));
}

int Thread_PriorityLevel(int p) {
  if (p <= -100) return 5;
  if (p <= -50) return 4;
  if (p <= 25) return 3;
  if (p <= 50) return 2;
  return 1;
}

void Thread_SetPriority(Thread* thread, int programPriority) {
  if (!thread) return;
  PlatThread_SetLevel(ToPlat(thread), Thread_PriorityLevel(programPriority));
}

int Thread_GetLevel(Thread* thread) { return thread ? PlatThread_GetLevel(ToPlat(thread)) : 0; }

bool Thread_Join(Thread* thread, int* exitCode) {
  if (!thread || thread == kCurrentThread) return false;
  PlatThread* t = ToPlat(thread);
  if (PlatThread_TimedJoin(t, THREAD_JOIN_TIMEOUT_MS, exitCode)) return true;
  Plat_Log("thread did not end within %d ms; left running detached", THREAD_JOIN_TIMEOUT_MS);
  PlatThread_Detach(t);
  if (exitCode) *exitCode = 0;
  return false;
}

uint32_t Thread_CurrentId() { return PlatThread_CurrentId(); }

Thread* Thread_Current() { return kCurrentThread; }

void Thread_Sleep(int ms) { PlatThread_Sleep(ms); }
