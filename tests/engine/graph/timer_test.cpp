// The system timer on a hand-driven tick count.
#include "engine/graph/timer.h"

#include <gtest/gtest.h>

#include "engine/graph/packet.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/platform/manual_clock.h"

namespace {

// Drives one timer node through its time, speed and play parameters while the test moves a manual
// millisecond count. Expected values rest on 16384 ticks of media time per second at speed 1. Each
// test gets a new context whose timer begins stopped, so time passes only between Play(true) and
// Play(false) and only through Advance.
class SystemTimerTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    Class_Register(ctx(), g_TimerClasses, nullptr);
    timer_ = Node_FindSingleton(ctx(), SYSTEM_TIMER_CLASS);
    ASSERT_NE(timer_, nullptr);
  }
  Tick Time() { return Node_GetInt(timer_, TIMER_TIME); }
  void SetSpeed(int32_t num, int32_t den) {
    const Fraction f{num, den};
    ASSERT_EQ(Node_Set(timer_, TIMER_SPEED, &f, sizeof(f)), ERR_NONE);
  }
  Fraction Speed() {
    Fraction f{};
    EXPECT_EQ(Node_Get(timer_, TIMER_SPEED, &f, sizeof(f)), ERR_NONE);
    return f;
  }
  void Play(bool on) { ASSERT_EQ(Node_SetBool(timer_, TIMER_PLAY, on), ERR_NONE); }

  // Installed before the Context registers the timer: its constructor reads
  // the tick count.
  testsupport::ManualClock clock_{5000};
  Node* timer_ = nullptr;
};

TEST_F(SystemTimerTest, TimeFollowsTheTickCountAtItsSpeed) {
  const struct {
    int32_t Num, Den;
    uint32_t Ms;
    Tick Advanced;
  } cases[] = {
      {1, 1, 1000, 16384},
      {2, 1, 1000, 32768},
      {1, 2, 1000, 8192},
      {3, 3, 500, 8192},
      // 50 minutes: 16384 x ms overflows 32 bits before the division.
      {1, 1, 3000000, 49152000},
  };
  // The rows share one timer: each sets its speed while stopped and restarts from 100, so no row
  // inherits time from the one before. For 1/2 and 1000 ms that gives 100 + 16384 / 2 = 8292.
  for (const auto& c : cases) {
    SetSpeed(c.Num, c.Den);
    ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, 100), ERR_NONE);
    Play(true);
    clock_.Advance(c.Ms);
    EXPECT_EQ(Time(), 100 + c.Advanced) << c.Num << "/" << c.Den << " for " << c.Ms << " ms";
    Play(false);
  }
}

TEST_F(SystemTimerTest, SpeedZeroHasNoTime) {
  SetSpeed(0, 1);
  EXPECT_EQ(Time(), FLOW_TIME_NONE);
  Play(true);
  clock_.Advance(1000);
  EXPECT_EQ(Time(), FLOW_TIME_NONE);
  SetSpeed(1, 1);
  EXPECT_EQ(Time(), 0);  // nothing ran while the speed was 0
}

TEST_F(SystemTimerTest, StoppingKeepsTheTimeThatElapsed) {
  EXPECT_FALSE(Node_GetBool(timer_, TIMER_PLAY));
  Play(true);
  EXPECT_TRUE(Node_GetBool(timer_, TIMER_PLAY));
  clock_.Advance(500);
  Play(false);
  clock_.Advance(10000);
  // Only the 500 ms before the stop count (16384 / 2 = 8192); the 10000 ms after it must leave no
  // trace, here or after play resumes.
  EXPECT_EQ(Time(), 8192);
  Play(false);  // unchanged: no effect
  Play(true);
  clock_.Advance(250);
  EXPECT_EQ(Time(), 8192 + 4096);
}

TEST_F(SystemTimerTest, SpeedChangesKeepTheTimeAtTheOldSpeed) {
  Play(true);
  clock_.Advance(1000);
  SetSpeed(2, 1);
  clock_.Advance(500);
  // The first second is booked at speed 1 and gives 16384; the next 500 ms at speed 2 give another
  // 16384. Applying the new speed to the whole span would give 49152.
  EXPECT_EQ(Time(), 16384 + 16384);
  // An equal fraction changes nothing.
  SetSpeed(4, 2);
  // Reading back 2/1 rather than 4/2 shows that the equal fraction was not even stored.
  EXPECT_EQ(Speed().Num, 2);
  EXPECT_EQ(Speed().Den, 1);
  const Fraction unreadable{1, 0};
  ASSERT_EQ(Node_Set(timer_, TIMER_SPEED, &unreadable, sizeof(unreadable)), ERR_NONE);
  EXPECT_EQ(Time(), 32768);  // without a divisor the clock stands
}

TEST_F(SystemTimerTest, SettingTheTimeRestartsFromIt) {
  Play(true);
  clock_.Advance(700);
  ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, 40000), ERR_NONE);
  EXPECT_EQ(Time(), 40000);
  clock_.Advance(1000);
  // The 700 ms run before the set must not be added again, so only the second after it counts.
  EXPECT_EQ(Time(), 40000 + 16384);
}

TEST_F(SystemTimerTest, TheTickCountMayWrap) {
  // The count is 1000 below the wrap and ends at 1000; the unsigned difference is still 2000 ms,
  // hence 32768 ticks.
  clock_.SetTicks(0xFFFFFFFFu - 999);
  Play(true);
  clock_.Advance(2000);  // past 2^32
  EXPECT_EQ(Time(), 32768);
}

TEST_F(SystemTimerTest, WrongSizesAndOtherIdsAreRefused) {
  int16_t small = 0;
  EXPECT_EQ(Node_Get(timer_, TIMER_TIME, &small, sizeof(small)), ERR_INVALID_DATA);
  EXPECT_EQ(Node_Set(timer_, TIMER_SPEED, &small, sizeof(small)), ERR_INVALID_DATA);
  EXPECT_EQ(Node_Set(timer_, TIMER_PLAY, nullptr, 0), ERR_INVALID_DATA);
  // The unknown id is reported as such although the size is also one the timer refuses for its
  // time.
  EXPECT_EQ(Node_Get(timer_, 0x61, &small, sizeof(small)), ERR_INVALID_PARAM);
}

TEST(TimerElapsed, BeyondSixtyFourBitsIsLimitedToATick) {
  // 2^46 times nearly 2^32 is about 2^78, so the product itself does not fit 64 bits; the result
  // must stop at the limit with the right sign instead of wrapping.
  EXPECT_EQ(Timer_Elapsed(int64_t{1} << 46, 0xFFFFFFFFu, 1000), INT32_MAX);
  EXPECT_EQ(Timer_Elapsed(-(int64_t{1} << 46), 0xFFFFFFFFu, 1000), INT32_MIN);
  // A zero divisor yields no elapsed time rather than a division by zero.
  EXPECT_EQ(Timer_Elapsed(16384, 1000, 0), 0);
}

}  // namespace
