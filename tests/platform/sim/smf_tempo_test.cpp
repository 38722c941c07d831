// The tempo map of standard MIDI files: the length of songs that mido wrote
// with tempo changes is mido's, times turn into ticks and back, and files
// broken anywhere are refused.
#include "platform/sim/smf_tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/isolation.h"

namespace {

std::string MidiDir() { return testsupport::DataDir() + "/midi/"; }

SmfTiming Read(const std::string& bytes) {
  SmfTiming t;
  EXPECT_TRUE(Smf_ReadTiming(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &t));
  return t;
}

TEST(SmfTempo, SongLengthIsMidosAndTimesMapToTicksAndBack) {
  for (const char* name : {"song", "long"}) {
    SCOPED_TRACE(name);
    const SmfTiming t = Read(testsupport::ReadFile(MidiDir() + name + ".mid"));
    const double seconds = std::stod(testsupport::ReadFile(MidiDir() + name + ".len"));
    EXPECT_EQ(Smf_TickToMicros(t, t.LastTick), std::llround(seconds * 1e6));
    for (int64_t tick : {int64_t{0}, t.LastTick / 3, t.LastTick / 2, t.LastTick})
      EXPECT_EQ(Smf_MicrosToTick(t, Smf_TickToMicros(t, tick)), tick);
    EXPECT_EQ(Smf_MicrosToTick(t, INT64_MAX / 2), t.LastTick);
  }
  // long.mid: 120 beats at 120 a minute, then 120 at 60: 90 s is beat 150.
  const SmfTiming t = Read(testsupport::ReadFile(MidiDir() + "long.mid"));
  EXPECT_EQ(Smf_MicrosToTick(t, 90000000), 150 * 480);
}

TEST(SmfTempo, BrokenFilesAreRefused) {
  const std::string good = testsupport::ReadFile(MidiDir() + "song.mid");
  std::string unknownRunning = good;
  unknownRunning[22 + 1] = 0x40;  // the tempo track's first event without a status to run on
  struct Case {
    const char* What;
    std::string Bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no header", "MTrk" + good.substr(4)},
      {"header cut", good.substr(0, 12)},
      {"track cut", good.substr(0, good.size() - 3)},
      {"fewer tracks than the header says", good.substr(0, 14 + 8 + 0x1b)},
      {"running status with no status", unknownRunning},
      {"track length past the end", good.substr(0, 18) + std::string("\x7f\xff\xff\xff", 4) + good.substr(22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SmfTiming t;
    EXPECT_FALSE(Smf_ReadTiming(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size(), &t));
  }
}

}  // namespace
