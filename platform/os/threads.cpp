/*
 * Runs host threads on pthreads, each with a heap record that carries its procedure, exit code and
 * level. ThreadMain calls the start hooks, the procedure and the end hooks, then publishes the
 * result under the record's mutex. The record is freed by a successful PlatThread_TimedJoin or,
 * after PlatThread_Detach, by whichever side comes last, so callers must drop the pointer after
 * either.
 */
#include "platform/os/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/os/log.h"

struct PlatThread {
  pthread_t handle{};
  PlatThreadProc proc = nullptr;
  void* param = nullptr;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool detached = false;
  int exitCode = 0;
  // Stays 0 until the new thread stores its own kernel id; PlatThread_SetLevel reads 0 as not yet
  // running.
  std::atomic<pid_t> tid{0};
  std::atomic<int> level{3};
};

namespace {

constexpr int kMaxHooks = 4;
PlatThreadHook g_startHooks[kMaxHooks];
PlatThreadHook g_endHooks[kMaxHooks];
std::atomic<int> g_hookCount{0};

thread_local PlatThread* t_self = nullptr;
thread_local int t_level = 3;  // level of a thread not made here (main thread)

// Clamps the level, then maps it to a nice value: 2 gives -5, and 9 is taken as 5 and gives 10.
int NiceForLevel(int level) {
  static const int kNice[] = {-10, -5, 0, 5, 10};
  if (level < 1) level = 1;
  if (level > 5) level = 5;
  return kNice[level - 1];
}

void* ThreadMain(void* arg) {
  auto* self = static_cast<PlatThread*>(arg);
  t_self = self;
  self->tid = static_cast<pid_t>(syscall(SYS_gettid));
  // Read once, so the end loop covers the same hooks as the start loop even if one is added
  // meanwhile.
  const int hooks = g_hookCount.load(std::memory_order_acquire);
  for (int i = 0; i < hooks; ++i)
    if (g_startHooks[i]) g_startHooks[i]();
  const int code = self->proc(self->param);
  for (int i = hooks - 1; i >= 0; --i)
    if (g_endHooks[i]) g_endHooks[i]();
  bool freeSelf = false;
  {
    std::lock_guard<std::mutex> lock(self->mutex);
    self->done = true;
    self->exitCode = code;
    // Read under the same lock that sets done, so this thread and PlatThread_Detach agree on which
    // of them frees the record.
    freeSelf = self->detached;
    self->ended.notify_all();
  }
  // Must come after the lock's scope, because the mutex is part of the record.
  if (freeSelf) delete self;
  return nullptr;
}

}  // namespace

PlatThread* PlatThread_Start(PlatThreadProc proc, void* param) {
  if (!proc) return nullptr;
  auto* t = new (std::nothrow) PlatThread;
  if (!t) return nullptr;
  t->proc = proc;
  t->param = param;
  if (pthread_create(&t->handle, nullptr, ThreadMain, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

bool PlatThread_TimedJoin(PlatThread* t, int timeoutMs, int* exitCode) {
  if (!t) return false;
  {
    std::unique_lock<std::mutex> lock(t->mutex);
    if (timeoutMs < 0) {
      t->ended.wait(lock, [t] { return t->done; });
    } else if (!t->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [t] { return t->done; })) {
      return false;
    }
    if (exitCode) *exitCode = t->exitCode;
  }
  // done is set before ThreadMain returns, so the join waits until the thread has finished with
  // the record and its mutex; only then can it be deleted.
  pthread_join(t->handle, nullptr);
  delete t;
  return true;
}

void PlatThread_Detach(PlatThread* t) {
  if (!t) return;
  bool finished;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    finished = t->done;
    if (!finished) t->detached = true;
  }
  if (finished) {
    pthread_join(t->handle, nullptr);
    delete t;
  } else {
    pthread_detach(t->handle);
  }
}

uint32_t PlatThread_CurrentId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

void PlatThread_SetLevel(PlatThread* t, int level) {
  if (level < 1) level = 1;
  if (level > 5) level = 5;
  pid_t tid;
  if (!t || t == t_self) {
    t_level = level;
    if (t_self) t_self->level = level;
    tid = static_cast<pid_t>(PlatThread_CurrentId());
  } else {
    t->level = level;
    tid = t->tid.load();
    if (tid == 0) return;  // not running yet: its nice value stays the default
  }
  // Per-thread nice value; raising it needs privileges and may be refused,
  // which leaves the thread at its current level. A thread that ended
  // meanwhile (ESRCH: its id is gone) has no level to keep.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceForLevel(level)) != 0 && errno != EACCES &&
      errno != EPERM && errno != ESRCH)
    Plat_Log("thread level %d not applied (errno %d)", level, errno);
}

int PlatThread_GetLevel(PlatThread* t) {
  if (!t || t == t_self) return t_self ? t_self->level.load() : t_level;
  return t->level.load();
}

void PlatThread_Sleep(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns, keeping the nanoseconds below one second.
  timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time in req, so the retry sleeps only for the
  // rest.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void PlatThread_AddHooks(PlatThreadHook onStart, PlatThreadHook onEnd) {
  const int n = g_hookCount.load();
  if (n >= kMaxHooks) {
    Plat_Log("too many thread hooks");
    return;
  }
  g_startHooks[n] = onStart;
  g_endHooks[n] = onEnd;
  // Published after both slots are filled; the release pairs with the acquire in ThreadMain, so a
  // new thread never sees a counted but empty slot.
  g_hookCount.store(n + 1, std::memory_order_release);
}
