// The player in a test Context with the scripted classes of player_fakes.h,
// on a hand-driven clock, its workers run round by round by the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/player/player_internal.h"
#include "platform/audio/testdevice.h"
#include "tests/engine/player/player_fakes.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/player_harness.h"

namespace player_test {

using player_fakes::Fakes;
using player_fakes::Media;
using player_fakes::Track;

class PlayerTest : public testing::Test {
 protected:
  // Threads: real worker threads instead of rounds run by the test.
  explicit PlayerTest(bool threads = false) : threads_(threads) {}

  void SetUp() override {
    Fakes().Reset();
    if (!threads_) clock_ = std::make_unique<testsupport::ManualClock>(1000);
    PlatAudioTest_Install(PlatAudioTestConfig{});
    testsupport::PlayerHarness::Options options;
    options.Registrar = player_fakes::RegisterAll;
    options.ManualWorkers = !threads_;
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    h_->Attach();
    ASSERT_EQ(Set(PLAYER_REPEAT, 0), ERR_NONE);
  }
  void TearDown() override {
    h_.reset();
    PlatAudioTest_Uninstall();
    clock_.reset();
    Fakes().Reset();
  }

  PlayerCore* core() { return Player_Core(h_->player()); }
  Node* player() { return h_->player(); }
  int32_t Get(uint32_t id) { return h_->GetInt(id); }
  ErrorCode Set(uint32_t id, int32_t value) { return h_->SetInt(id, value); }

  player_fakes::FakeFile* Add(const std::u16string& url, const Media& media) {
    return Fakes().Add(url, player_fakes::Build(media));
  }
  // The list is urls; item index is opened as a user's choice.
  ErrorCode Open(const std::vector<std::u16string>& urls, int32_t index = 0) {
    h_->SetList(urls);
    return Set(PLAYER_LIST_CURR, index);
  }
  // The class connected to demuxer stream i (0 none).
  FourCC StreamNode(int32_t i) {
    Pin pin{};
    if (!core()->Media.Demux ||
        Node_Get(&core()->Media.Demux->Base, FORMAT_STREAM_PIN + i, &pin, sizeof(pin)) != ERR_NONE || !pin.Node_)
      return 0;
    return Node_ClassId(pin.Node_);
  }
  Node* StreamPeer(int32_t i) {
    Pin pin{};
    (void)Node_Get(&core()->Media.Demux->Base, FORMAT_STREAM_PIN + i, &pin, sizeof(pin));
    return pin.Node_;
  }
  bool Rounds(const std::function<bool()>& done, int max = 2000) { return h_->RunUntil(done, max); }
  void Advance(uint32_t ms) { clock_->Advance(ms); }

  bool threads_;
  std::unique_ptr<testsupport::ManualClock> clock_;
  std::unique_ptr<testsupport::PlayerHarness> h_;
};

}  // namespace player_test
