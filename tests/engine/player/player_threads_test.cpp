// The worker rounds on the hand-driven clock: the state sequence, buffering
// pauses, the end of media (device errors, failed items), the growth of the
// block queue, seeks while a slider is held and the position notices.
#include <gtest/gtest.h>

#include "framework/context/platform.h"
#include "framework/text/lang.h"
#include "tests/engine/player/player_test_fixture.h"

namespace player_test {
namespace {

constexpr Tick kFrame = 1638;  // a tenth of a second

int32_t BlocksInUse(PlayerCore* c) {
  LockGuard lock(c->Media.Demux->BlockLock);
  return c->Media.Demux->BlocksInUse;
}

// Runs input rounds until the block queue reached its fill limit.
void FillUp(testsupport::PlayerHarness* h, PlayerCore* c, int maxRounds = 4000) {
  for (int i = 0; i < maxRounds && BlocksInUse(c) < c->Playback.FillLimit.load() && !c->Playback.InputEnded.load(); ++i)
    h->RunInput();
}

struct StateLog {
  Node* Player;
  std::vector<int32_t> Values;
};
int OnState(void* data) {
  auto* log = static_cast<StateLog*>(data);
  const int32_t state = Node_GetInt(log->Player, PLAYER_STATE);
  if (log->Values.empty() || log->Values.back() != state) log->Values.push_back(state);
  return 0;
}

TEST_F(PlayerTest, StateGoesThroughSyncAndPrerollToRunningAndBackWhenPaused) {
  StateLog log{player(), {Get(PLAYER_STATE)}};
  Node_AddListener(player(), PLAYER_STATE, OnState, &log);
  Media m;
  m.Frames = 50;
  Add(u"memtest://a.pfk", m);
  ASSERT_EQ(Open({u"memtest://a.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_SYNCING);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
  EXPECT_EQ(core()->Playback.ClockRunning.load(), 1);

  ASSERT_EQ(Set(PLAYER_PLAY, 0), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_STOPPED);
  EXPECT_EQ(core()->Playback.ClockRunning.load(), 0);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_BUFFERING);  // pre-roll before the clock runs again
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
  Node_RemoveListener(player(), PLAYER_STATE, OnState, &log);
  EXPECT_EQ(log.Values, (std::vector<int32_t>{0, 1, 2, 3, 5, 4, 3, 5}));
}

TEST_F(PlayerTest, UnderrunPausesUntilTheRefillTargetIsReached) {
  ASSERT_EQ(Set(PLAYER_BUF_SIZE, 512), ERR_NONE);  // 16 blocks
  Media m;
  m.FrameSize = 16384;
  m.Frames = 200;
  player_fakes::FakeFile* f = Add(u"memtest://big.pfk", m);
  ASSERT_EQ(Open({u"memtest://big.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 200));
  FillUp(h_.get(), core());

  // A slow source: nothing more arrives while what is buffered plays out,
  // and the reader starves with the queue low.
  f->Available = core()->Media.Input ? Stream_Seek(core()->Media.Input, 0, SEEK_ORIGIN_CURRENT) : 0;
  Advance(60000);
  for (int i = 0; i < 200 && !Get(PLAYER_LOAD_MODE); ++i) h_->RunProcess();
  ASSERT_EQ(Get(PLAYER_LOAD_MODE), 1);
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_BUFFERING);
  EXPECT_EQ(core()->Playback.ClockRunning.load(), 0);
  EXPECT_GE(h_->Notified(PLAYER_LOAD_MODE), 1);
  // The pause holds while nothing arrives.
  ASSERT_FALSE(Rounds([&] { return Get(PLAYER_LOAD_MODE) == 0; }, 20));

  // Data again: once the pipeline is pre-rolled the pause ends with the
  // refill target (without video AUnderrun, 64 KB: two blocks) buffered.
  f->Available = -1;
  int32_t ended = -1;  // blocks when the input thread ended the pause
  for (int i = 0; i < 200 && ended < 0; ++i) {
    h_->RunInput();
    if (!Get(PLAYER_LOAD_MODE)) ended = BlocksInUse(core());
    h_->RunProcess();
  }
  EXPECT_GE(ended, 64 * 1024 / FORMAT_BLOCK_SIZE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
}

TEST_F(PlayerTest, TwentyDeviceErrorsStopInsteadOfSkipping) {
  Media m;
  m.FrameSize = 4096;
  m.Frames = 100;
  player_fakes::FakeFile* bad = Add(u"memtest://bad.pfk", m);
  bad->DeviceErrorsFrom = 8192;
  player_fakes::FakeFile* next = Add(u"memtest://next.pfk", Media{});
  ASSERT_EQ(Set(PLAYER_REPEAT, 1), ERR_NONE);
  ASSERT_EQ(Open({u"memtest://bad.pfk", u"memtest://next.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  Advance(60000);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_PLAY) == 0; }, 500));
  EXPECT_EQ(bad->DeviceErrors.load(), 20);
  EXPECT_EQ(Get(PLAYER_LIST_CURR), 0);
  EXPECT_EQ(next->Opens.load(), 0);
  EXPECT_EQ(Get(PLAYER_LOADING), 1);  // the media stays open: Play reads again
}

TEST_F(PlayerTest, AnItemEndingInItsFirstQuarterSecondCountsAsFailed) {
  struct Case {
    const char* Name;
    Tick Duration;
    uint32_t PlayedMs;  // clock time before the end
    int Reopened;       // opens of the item after the step
  };
  const Case cases[] = {
      {"long media ending at once", 10 * 16384, 0, 1},
      {"short media", 16384, 0, 2},
      {"long media ending later", 10 * 16384, 300, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Media m;
    m.Duration = c.Duration;
    m.Frames = 1;
    player_fakes::FakeFile* item = Add(u"memtest://item.pfk", m);
    ASSERT_EQ(Set(PLAYER_REPEAT, 1), ERR_NONE);
    ASSERT_EQ(Open({u"memtest://item.pfk", u"memtest://missing.pfk"}), ERR_NONE);
    ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
    ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
    Advance(c.PlayedMs);
    // The step tries the missing item; a failed item is not tried again.
    ASSERT_TRUE(Rounds([&] { return item->Opens.load() == 2 || Get(PLAYER_PLAY) == 0; }, 300));
    EXPECT_EQ(item->Opens.load(), c.Reopened);
    EXPECT_EQ(Get(PLAYER_PLAY), c.Reopened == 1 ? 0 : 1);
    ASSERT_EQ(Set(PLAYER_PLAY, 0), ERR_NONE);
  }
}

TEST_F(PlayerTest, QueueGrowsTo512BlocksThenWarnsOnce) {
  ASSERT_EQ(Set(PLAYER_BUF_SIZE, 508 * 32), ERR_NONE);
  Media m;
  m.FrameSize = 4096;
  m.Frames = 40;
  m.BigFrame = 20;  // a frame the queue cannot hold
  m.BigSize = 520 * FORMAT_BLOCK_SIZE;
  Add(u"memtest://huge.pfk", m);
  ASSERT_EQ(Open({u"memtest://huge.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 200));
  Advance(10000);
  for (int round = 0; round < 12; ++round) {
    FillUp(h_.get(), core());
    h_->RunProcess();
  }
  EXPECT_EQ(core()->Playback.BlockCount.load(), 512);
  EXPECT_EQ(Node_GetInt(&core()->Media.Demux->Base, FORMAT_BLOCK_LIMIT), 512);
  EXPECT_EQ(Get(PLAYER_LOAD_MODE), 0);
  const std::vector<std::u16string> errors = h_->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(u"Buffer size is too small for this media.", 0), 0u);
}

TEST_F(PlayerTest, HeldSliderDefersTheSeekOfAudioButNotOfVideo) {
  struct Case {
    const char* Name;
    std::vector<Track> Tracks;
    bool SeeksAtOnce;
  };
  const Case cases[] = {
      {"audio only", {Track{}}, false},
      {"with video", {Track{PACKET_VIDEO, static_cast<int32_t>(player_fakes::kVideoCodec)}, Track{}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Media m;
    m.Tracks = c.Tracks;
    m.Frames = 100;
    m.Duration = 100 * kFrame;
    Add(u"memtest://s.pfk", m);
    ASSERT_EQ(Open({u"memtest://s.pfk"}), ERR_NONE);
    ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
    ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));

    ASSERT_EQ(Set(PLAYER_HOLD_PERCENT, 1), ERR_NONE);
    EXPECT_EQ(core()->Playback.ClockRunning.load(), 0);  // the clock stops while held
    const Fraction half{1, 2};
    ASSERT_EQ(Node_Set(player(), PLAYER_PERCENT, &half, sizeof(half)), ERR_NONE);
    EXPECT_EQ(core()->Playback.Resync.load(), c.SeeksAtOnce ? 1 : 0);
    Fraction shown{};
    ASSERT_EQ(Node_Get(player(), PLAYER_PERCENT, &shown, sizeof(shown)), ERR_NONE);
    EXPECT_EQ(shown.Num * 2, shown.Den);
    EXPECT_EQ(Get(PLAYER_POSITION), 50 * kFrame);

    ASSERT_EQ(Set(PLAYER_HOLD_PERCENT, 0), ERR_NONE);
    EXPECT_EQ(core()->Playback.Resync.load(), 1);  // let go: now it seeks
    EXPECT_EQ(Get(PLAYER_POSITION), 50 * kFrame);
    ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
    EXPECT_GE(Fakes().LastAudioTime.load(), 50 * kFrame);
  }
}

TEST_F(PlayerTest, PositionIsNotifiedOncePerWallSecondAtDoubleSpeed) {
  const Fraction twice{2, 1};
  ASSERT_EQ(Node_Set(player(), PLAYER_SPEED, &twice, sizeof(twice)), ERR_NONE);
  Media m;
  m.Frames = 400;
  Add(u"memtest://long.pfk", m);
  ASSERT_EQ(Open({u"memtest://long.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_TRUE(Rounds([&] { return Get(PLAYER_STATE) == PLAYER_STATE_RUNNING; }, 50));
  h_->RunProcess();
  (void)h_->Pump();
  const int before = h_->Notified(PLAYER_TIMER);
  const Tick start = Get(PLAYER_POSITION);
  for (int i = 0; i < 100; ++i) {  // five seconds in steps of 50 ms
    Advance(50);
    h_->RunInput();
    h_->RunProcess();
  }
  (void)h_->Pump();
  EXPECT_EQ(h_->Notified(PLAYER_TIMER) - before, 5);
  EXPECT_NEAR(Get(PLAYER_POSITION) - start, 10 * 16384, kFrame);  // ten seconds of media
}

TEST_F(PlayerTest, PhoneCallPausesAndTheEndOfTheCallResumes) {
  Add(u"memtest://a.pfk", Media{});
  ASSERT_EQ(Open({u"memtest://a.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  Node* context = &h_->ctx()->Base.Base;
  Node_Notify(context, EVENT_CALL_STARTED);
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
  Node_Notify(context, EVENT_CALL_ENDED);
  EXPECT_EQ(Get(PLAYER_PLAY), 1);
  // A call while paused leaves it paused.
  ASSERT_EQ(Set(PLAYER_PLAY, 0), ERR_NONE);
  Node_Notify(context, EVENT_CALL_STARTED);
  Node_Notify(context, EVENT_CALL_ENDED);
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
}

}  // namespace
}  // namespace player_test
