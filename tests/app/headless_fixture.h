// The whole program headless, as the end-to-end tests of the player run it:
// the built-in classes, the test audio device running free (it keeps what
// it plays), and the player attached to play a list once at volume 100
// with every packet handed on untimed.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/startup/builtin_classes.h"
#include "platform/audio/testdevice.h"
#include "tests/support/player_harness.h"

namespace testsupport {

class HeadlessPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatAudioTestConfig config;
    config.Pace = PlatAudioPace::Free;
    PlatAudioTest_Install(config);
    PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.Untimed = true;
    h_ = std::make_unique<PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    ASSERT_TRUE(h_->AttachForComparison());
  }
  void TearDown() override {
    h_.reset();
    PlatAudioTest_Uninstall();
  }

  std::unique_ptr<PlayerHarness> h_;
};

// A file PlayToEnd played stopped at its end without errors, into the
// device last opened for 16-bit samples at rate and channels. For use
// within ASSERT_NO_FATAL_FAILURE.
inline void ExpectPlayedWithoutErrors(const PlayedFile& run, int rate, int channels) {
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Bits, 16);
  EXPECT_EQ(run.Opens.back().Channels, channels);
  EXPECT_EQ(run.Opens.back().SampleRate, rate);
}

}  // namespace testsupport
