// The PCM converter's routine on any host: which configurations get one,
// and every routine of a format matrix holds only ARMv4 instructions (the
// cross assembler, told ARMv4, takes its disassembly back word for word).
#include "engine/audio/pcm_routine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/audio/pcm.h"
#include "tests/support/arm_tools.h"

namespace {

// The flags are stored as given, so an 8-bit format is signed unless the caller passes
// AF_UNSIGNED. A negative fracBits selects Bits - 1, which is 15 for 16-bit samples. BlockAlign
// rounds the sample up to whole bytes: 24-bit stereo gives (24 + 7) / 8 * 2 = 6.
AudioFormat Pcm(int32_t bits, int32_t channels, int32_t flags = 0, int32_t fracBits = -1) {
  AudioFormat f{};
  f.FormatTag = WAVE_FORMAT_PCM;
  f.Bits = bits;
  f.Channels = channels;
  f.SampleRate = 44100;
  f.Flags = flags;
  f.FracBits = fracBits >= 0 ? fracBits : bits - 1;
  f.BlockAlign = (bits + 7) / 8 * channels;
  return f;
}

// Owns one converter for a scope, so it is destroyed even when a failed ASSERT returns from the
// test early. A copy would destroy the same converter twice, so use it only in place.
struct Converter {
  PcmConverter* c = PcmConv_Create(nullptr);
  ~Converter() { PcmConv_Destroy(c); }
};

TEST(PcmRoutineTest, WhichConfigurationsGetARoutine) {
  struct Case {
    const char* name;
    AudioFormat src, dst;
    // The first two are the settings handed to PcmConv_Configure; the last is whether generated
    // code is expected.
    bool quality, gain, routine;
  } cases[] = {
      {"16-bit stereo copy", Pcm(16, 2), Pcm(16, 2), false, false, true},
      {"Q27 planes to 16-bit with feedback", Pcm(32, 2, AF_PLANAR, 27), Pcm(16, 2), true, false, true},
      {"Q27 planes with gain (long multiply)", Pcm(32, 2, AF_PLANAR, 27), Pcm(16, 2), false, true, true},
      {"Q27 mixed to mono (carried sum)", Pcm(32, 2, AF_PLANAR, 27), Pcm(16, 1), true, false, true},
      {"8-bit unsigned mono to 16-bit stereo", Pcm(8, 1, AF_UNSIGNED), Pcm(16, 2), false, false, true},
      {"byte-swapped 16-bit source", Pcm(16, 2, AF_BYTE_SWAPPED), Pcm(8, 1, AF_UNSIGNED), true, false, true},
      {"24-bit source", Pcm(24, 2), Pcm(16, 2), false, false, false},
      {"byte-swapped destination", Pcm(16, 2), Pcm(16, 2, AF_BYTE_SWAPPED), false, false, false},
      {"byte-swapped 32-bit source", Pcm(32, 2, AF_BYTE_SWAPPED), Pcm(16, 2), false, false, false},
      {"three destination channels", Pcm(16, 2), Pcm(16, 3), false, false, false},
      {"six source channels down-mixed", Pcm(16, 6), Pcm(16, 2), false, false, false},
      {"mix with gain beyond 32 bits", Pcm(32, 2, 0, 27), Pcm(16, 1), false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Converter conv;
    // The destination comes before the source here, the reverse of their order in Case.
    ASSERT_EQ(PcmConv_Configure(conv.c, &k.dst, &k.src, k.quality, k.gain), ERR_NONE);
    PcmConv_GenerateCode(conv.c);
    EXPECT_NE(conv.c->Routine, nullptr) << "the portable loop serves every configuration";
    // Code.Used tells the two outcomes apart, since Routine is set in both.
    EXPECT_EQ(conv.c->Code.Used > 0, k.routine);
    // Checked in one direction only: code must not be reported as running where none was
    // generated, but a generated routine may go unused, as this test runs on any host.
    EXPECT_FALSE(PcmConv_RunsCode(conv.c, 10, 0) && !k.routine);
  }
  Converter conv;
  const AudioFormat s16 = Pcm(16, 2);
  AudioFormat other = s16;
  other.FormatTag = 0x55;
  EXPECT_NE(PcmConv_Configure(conv.c, &s16, &other, false, false), ERR_NONE);
  // Called despite the failed configuration, to show that it then emits nothing.
  PcmConv_GenerateCode(conv.c);
  EXPECT_EQ(conv.c->Code.Used, 0) << "no routine for a compressed format";
}

TEST(PcmRoutineTest, RoutinesHoldOnlyArmV4Instructions) {
  if (!armtools::Require()) GTEST_SKIP() << "no ARM cross tools";
  const AudioFormat sources[] = {Pcm(8, 1, AF_UNSIGNED), Pcm(8, 2),
                                 Pcm(16, 2),
                                 Pcm(16, 2, AF_BYTE_SWAPPED | AF_UNSIGNED),
                                 Pcm(32, 2, AF_PLANAR, 27),
                                 Pcm(32, 1, AF_UNSIGNED)};
  const AudioFormat dests[] = {Pcm(16, 2), Pcm(16, 1), Pcm(8, 1, AF_UNSIGNED), Pcm(32, 2, AF_PLANAR),
                               Pcm(16, 1, AF_RIGHT_ONLY), Pcm(16, 2, AF_SWAPPED_CHANNELS)};
  armtools::LintBatch lint;
  for (const AudioFormat& src : sources) {
    for (const AudioFormat& dst : dests) {
      // Bit 0 is quality and bit 1 is gain, so 2 means gain without quality. With six sources and
      // six destinations this makes 144 combinations.
      for (int settings = 0; settings < 4; ++settings) {
        Converter conv;
        ASSERT_EQ(PcmConv_Configure(conv.c, &dst, &src, settings & 1, settings & 2), ERR_NONE);
        PcmConv_GenerateCode(conv.c);
        if (conv.c->Code.Used == 0) continue;
        // The label names the combination in a failure. std::hex stays in force on the stream,
        // hence the std::dec before the destination's bits.
        lint.Add(armtools::Words(conv.c->Code.Block, conv.c->Code.Used), "armv4",
                 (testing::Message() << src.Bits << "-bit " << src.Channels << "ch 0x" << std::hex << src.Flags
                                     << " -> " << std::dec << dst.Bits << "-bit " << dst.Channels << "ch 0x"
                                     << std::hex << dst.Flags << " settings " << settings)
                     .GetString());
      }
    }
  }
  // Combinations without a routine are skipped above, so this floor keeps the test from passing
  // with little to check: at most 43 of the 144 may drop out.
  EXPECT_GT(lint.Size(), 100u);
  EXPECT_EQ(lint.Run(), "");
}

}  // namespace
