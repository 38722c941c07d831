// The system timer read by one thread while others move the tick count and
// change speed and play: the media time never goes back.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/graph/timer.h"
#include "framework/runtime/thread.h"
#include "platform/os/clock.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// Two worker threads share one timer node and a done flag with the test's own thread, which polls
// the time until the clock thread finishes. Ticks come from an atomic counter instead of the real
// clock, so 20000 steps of 3 ms pass a minute of clock time in a short burst.
std::atomic<uint32_t> g_ticks{0};
uint32_t Ticks(void*) { return g_ticks.load(); }

struct Shared {
  Node* timer;
  std::atomic<bool> done{false};
};

int MoveClock(void* p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 20000; ++i) g_ticks.fetch_add(3);
  s->done = true;
  return 0;
}

int ChangeSettings(void* p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; !s->done; ++i) {
    // Passes cycle through four settings: speed 1 then 2 with play on, speed 1 then 2 with play
    // off.
    const Fraction speed{1 + (i & 1), 1};
    Node_Set(s->timer, TIMER_SPEED, &speed, sizeof(speed));
    Node_SetBool(s->timer, TIMER_PLAY, (i & 2) == 0);
  }
  return 0;
}

TEST_F(ContextTest, SystemTimerNeverRunsBackward) {
  const PlatClockSource source{Ticks, nullptr, nullptr};
  PlatClock_Replace(&source);
  Class_Register(ctx(), g_TimerClasses, nullptr);
  Shared s{Node_FindSingleton(ctx(), SYSTEM_TIMER_CLASS)};
  ASSERT_NE(s.timer, nullptr);
  Thread* threads[] = {Thread_Create(MoveClock, &s), Thread_Create(ChangeSettings, &s)};
  Tick last = 0;
  int backwards = 0;
  while (!s.done) {
    const Tick now = Node_GetInt(s.timer, TIMER_TIME);
    if (now < last) ++backwards;
    last = now;
  }
  // Both threads hold a pointer to s on this stack, so they must be joined before the test
  // returns.
  for (Thread* t : threads) EXPECT_TRUE(Thread_Join(t, nullptr));
  EXPECT_EQ(backwards, 0);
  PlatClock_Replace(nullptr);
}

}  // namespace
