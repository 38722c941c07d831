// The player with its real worker threads on the host's clock, while
// commands arrive from the test's thread (run under ThreadSanitizer by the
// threading tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/context/crash.h"
#include "framework/context/platform.h"

#include "tests/engine/player/player_test_fixture.h"

namespace player_test {
namespace {

class PlayerThreadsTest : public PlayerTest {
 protected:
  PlayerThreadsTest() : PlayerTest(true) {}
  bool WaitState(int32_t state) {
    return h_->WaitFor([&] { return Get(PLAYER_STATE) == state; }, 20000);
  }
};

TEST_F(PlayerThreadsTest, PlaysAListToItsEndWhileCommandsArrive) {
  Media m;
  m.Tracks = {Track{}, Track{PACKET_AUDIO, player_fakes::kCodedTag}};
  m.Frames = 8;
  m.Duration = 8 * 1638;
  Add(u"memtest://a.pfk", m);
  Add(u"memtest://b.pfk", m);
  ASSERT_EQ(Open({u"memtest://a.pfk", u"memtest://b.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(WaitState(PLAYER_STATE_RUNNING));

  ASSERT_EQ(Set(PLAYER_PLAY, 0), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_STOPPED);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  const Fraction quarter{1, 4};
  ASSERT_EQ(Node_Set(player(), PLAYER_PERCENT, &quarter, sizeof(quarter)), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_ASTREAM, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_HOLD_FORWARD, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_HOLD_FORWARD, 0), ERR_NONE);
  (void)Get(PLAYER_PERCENT);
  (void)Get(PLAYER_TIMER);

  ASSERT_TRUE(h_->WaitForStop(30000));
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 1);  // ended after the last item
  EXPECT_GT(Fakes().AudioPackets.load(), 0);
  EXPECT_GE(h_->Notified(FMNG_LOADED), 2);
  EXPECT_TRUE(h_->Errors().empty());

  // Started again and detached while it plays: the threads end, the media
  // closes.
  ASSERT_EQ(Set(PLAYER_LIST_CURR, 0), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(WaitState(PLAYER_STATE_RUNNING));
  h_->Detach();
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_NO_INPUT);
  EXPECT_EQ(core()->Threads.InputThread, nullptr);
  EXPECT_EQ(core()->Threads.ProcessThread, nullptr);
}

// After the crash notice the player's locks do nothing: writing the report
// (which reads the player's params for the node dump) cannot block on a
// lock that a faulting thread holds.
TEST_F(PlayerThreadsTest, AfterTheCrashNoticeTheLocksDoNotBlock) {
  PlayerCore* c = core();
  h_->Detach();  // no workers: they would wait for the held locks
  std::atomic<int> step{0};
  std::thread holder([&] {
    Player_Lock(c, true);
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Lock_Leave(c->Threads.InputLock);
    Lock_Leave(c->Threads.ProcessLock);
    Lock_Leave(c->Threads.StateLock);
  });
  while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Node_Notify(&h_->ctx()->Base.Base, CONTEXT_CRASH_NOTICE);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_NO_INPUT);
  EXPECT_EQ(Set(PLAYER_REPEAT, 2), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_REPEAT), 2);
  step = 2;
  holder.join();
}

}  // namespace
}  // namespace player_test
