// A MIDI song played by the whole program headless into the test audio
// device with the test bank: what played has the energy of fluidsynth's
// own render of the song, window by window, and the end of the song ends
// the play.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/support/isolation.h"
#include "tests/support/midi_bank.h"
#include "tests/support/player_harness.h"

namespace {

TEST(MidiPlay, SongPlaysAsFluidsynthRendersIt) {
  const std::string dir = testsupport::DataDir() + "/midi/";
  testsupport::ScopedMidiBank bank(dir + "bank.sf2");
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + "song.mid");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Bits, 16);
  EXPECT_EQ(run.Opens.back().Channels, 2);
  EXPECT_EQ(run.Opens.back().SampleRate, 44100);

  const std::vector<double> ours = testsupport::WindowRms(run.Played);
  const std::vector<double> ref = testsupport::ReadEnvelope(testsupport::ReadFile(dir + "song.env"));
  ASSERT_GE(ours.size(), 40u);
  ASSERT_LE(ours.size(), ref.size());
  // The first window holds the wave output's fade-in.
  for (size_t i = 1; i < ours.size(); ++i) EXPECT_NEAR(ours[i], ref[i], 0.1 * ref[i] + 20) << "window " << i;
}

}  // namespace
