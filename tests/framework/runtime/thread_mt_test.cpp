/*
 * Runs locks, semaphores, conditions and threads against real worker threads and short time-outs.
 * Workers get their shared struct through the void pointer given to Thread_Create, and the tests
 * join them before they read its plain fields or destroy its lock and condition. Results come back
 * as exit codes or as counts in the struct.
 */
#include "framework/runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(LockTest, NullLockDoesNothing) {
  Lock_Enter(nullptr);
  Lock_Leave(nullptr);
  Lock_Destroy(nullptr);
  LockGuard guard(nullptr);
}

struct Counter {
  CritSection* lock;
  int value = 0;
};

// Two threads run this on one Counter. The increment is not atomic, so the lock alone makes 2 x
// 20000 steps add up to 40000.
int AddMany(void* p) {
  auto* c = static_cast<Counter*>(p);
  for (int i = 0; i < 20000; ++i) {
    LockGuard outer(c->lock);
    LockGuard inner(c->lock);  // re-entrant for the owner
    ++c->value;
  }
  return 7;
}

TEST(LockTest, ReentrantAndExclusive) {
  Counter c{Lock_Create()};
  Thread* a = Thread_Create(AddMany, &c);
  Thread* b = Thread_Create(AddMany, &c);
  int codeA = 0, codeB = 0;
  EXPECT_TRUE(Thread_Join(a, &codeA));
  EXPECT_TRUE(Thread_Join(b, &codeB));
  EXPECT_EQ(codeA, 7);
  EXPECT_EQ(codeB, 7);
  EXPECT_EQ(c.value, 40000);
  Lock_Destroy(c.lock);
}

TEST(SemaphoreTest, CountsAndTimesOut) {
  Semaphore* s = Sem_Create(1);
  EXPECT_TRUE(Sem_Wait(s, 0));
  EXPECT_FALSE(Sem_Wait(s, 10));
  EXPECT_TRUE(Sem_Release(s, 2));
  EXPECT_TRUE(Sem_Wait(s, 0));
  EXPECT_TRUE(Sem_Wait(s, 0));
  EXPECT_FALSE(Sem_Wait(s, 0));
  // The count is 0 again, so a release of the full maximum just fits.
  EXPECT_TRUE(Sem_Release(s, SEM_MAX_COUNT));
  EXPECT_FALSE(Sem_Release(s, 1));  // past the maximum: refused, count unchanged
  Sem_Destroy(s);
}

TEST(ConditionTest, SignalWithoutWaiterIsNotRemembered) {
  Condition* c = Cond_Create();
  Cond_Signal(c);
  EXPECT_FALSE(Cond_Wait(c, 10, nullptr));
  Cond_Destroy(c);
}

// A producer signals once per item while holding the lock; a consumer waits
// under the same lock. Every item must be seen with no lost wake-up even
// though the signal may come right after the consumer left the lock.
struct Channel {
  CritSection* lock = Lock_Create();
  Condition* cond = Cond_Create();
  int items = 0;
  int taken = 0;
  std::atomic<bool> consumerReady{false};
};

int Consume(void* p) {
  auto* ch = static_cast<Channel*>(p);
  Lock_Enter(ch->lock);
  // The item count decides, not the wake-up: items added while the consumer was busy are taken
  // without waiting.
  while (ch->taken < 1000) {
    ch->consumerReady = true;
    if (ch->items > 0) {
      --ch->items;
      ++ch->taken;
      continue;
    }
    // The wait has to give up the lock, or the producer could never add an item.
    Cond_Wait(ch->cond, -1, ch->lock);
  }
  Lock_Leave(ch->lock);
  return 0;
}

TEST(ConditionTest, NoSignalIsLostBetweenLeaveAndWait) {
  Channel ch;
  Thread* consumer = Thread_Create(Consume, &ch);
  for (int i = 0; i < 1000; ++i) {
    LockGuard g(ch.lock);
    ++ch.items;
    Cond_Signal(ch.cond);
  }
  EXPECT_TRUE(Thread_Join(consumer, nullptr));
  EXPECT_EQ(ch.taken, 1000);
  Cond_Destroy(ch.cond);
  Lock_Destroy(ch.lock);
}

struct Waiters {
  Condition* cond = Cond_Create();
  std::atomic<int> woken{0};
  std::atomic<int> started{0};
};

int WaitOnce(void* p) {
  auto* w = static_cast<Waiters*>(p);
  ++w->started;
  if (Cond_Wait(w->cond, 2000, nullptr)) ++w->woken;
  return 0;
}

TEST(ConditionTest, OneSignalWakesOneWaiter) {
  Waiters w;
  Thread* t1 = Thread_Create(WaitOnce, &w);
  Thread* t2 = Thread_Create(WaitOnce, &w);
  while (w.started < 2) Thread_Sleep(1);
  // started is raised before the wait begins, so this pause lets both threads get into Cond_Wait.
  // An earlier signal would be forgotten.
  Thread_Sleep(50);
  Cond_Signal(w.cond);
  EXPECT_TRUE(Thread_Join(t1, nullptr));
  EXPECT_TRUE(Thread_Join(t2, nullptr));
  // The other waiter runs into its time-out and is not counted.
  EXPECT_EQ(w.woken, 1);
  Cond_Destroy(w.cond);
}

TEST(ThreadTest, PriorityScale) {
  // Neighbouring rows bracket the steps: -100 gives 5 but -99 gives 4, and 25 gives 3 but 26 gives
  // 2.
  struct Case {
    int program, level;
  } cases[] = {{-200, 5}, {-100, 5}, {-99, 4}, {-50, 4}, {-49, 3}, {0, 3}, {25, 3}, {26, 2}, {50, 2}, {51, 1}};
  for (const auto& c : cases) EXPECT_EQ(Thread_PriorityLevel(c.program), c.level) << c.program;
}

int Idle(void*) {
  Thread_Sleep(20);
  return 3;
}

TEST(ThreadTest, SetPriorityRecordsTheLevel) {
  Thread* t = Thread_Create(Idle, nullptr);
  Thread_SetPriority(t, -100);
  EXPECT_EQ(Thread_GetLevel(t), 5);
  EXPECT_TRUE(Thread_Join(t, nullptr));
  EXPECT_NE(Thread_CurrentId(), 0u);
}

// Global because the thread outlives the failed join and still reads it.
std::atomic<bool> g_release{false};

int Stubborn(void*) {
  while (!g_release) Thread_Sleep(5);
  return 1;
}

TEST(ThreadTest, JoinGivesUpAfterTimeOut) {
  Thread* t = Thread_Create(Stubborn, nullptr);
  int code = 99;
  EXPECT_FALSE(Thread_Join(t, &code));
  // Giving up overwrites the 99 with 0.
  EXPECT_EQ(code, 0);
  g_release = true;  // the detached thread ends on its own
  Thread_Sleep(50);
  EXPECT_FALSE(Thread_Join(nullptr, nullptr));
}

}  // namespace
