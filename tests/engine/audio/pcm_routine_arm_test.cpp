// The PCM converter's generated routine run on this processor against the
// portable loop of the same configuration: random formats, channel
// choices, steps, positions, gains and feedback, the source ending at an
// unreadable page (an over-read faults), the destination between canaries,
// the errors carried from one call to the next.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/audio/pcm.h"
#include "engine/audio/pcm_routine.h"
#include "tests/support/arm_only.h"
#include "tests/support/guarded_bytes.h"

namespace {

// Draws a format field by field. Widths listed twice in kBits come up twice as often, and channels
// run from 1 to 3, with 3 the rare case.
AudioFormat RandomFormat(std::mt19937& random, bool destination) {
  AudioFormat f{};
  f.FormatTag = WAVE_FORMAT_PCM;
  static constexpr int32_t kBits[] = {8, 16, 16, 32, 32, 24, 12};
  f.Bits = kBits[random() % 7];
  f.Channels = 1 + static_cast<int32_t>(random() % 2) + (random() % 16 == 0 ? 1 : 0);
  f.SampleRate = 44100;
  f.FracBits = f.Bits - 1;
  // Half of the 32-bit formats move the binary point to 26, 27 or 28 instead of 31.
  if (f.Bits == 32 && random() % 2) f.FracBits = 27 + static_cast<int32_t>(random() % 3) - 1;
  if (random() % 3 == 0) f.Flags |= AF_PLANAR;
  // 8-bit samples are unsigned three times in four, wider ones once in five.
  if (f.Bits == 8 ? random() % 4 != 0 : random() % 5 == 0) f.Flags |= AF_UNSIGNED;
  if (f.Bits > 8 && random() % 5 == 0) f.Flags |= AF_BYTE_SWAPPED;
  if (random() % 6 == 0) f.Flags |= AF_SWAPPED_CHANNELS;
  // Picking one side or AF_PLAIN16 is drawn for destinations only.
  if (destination && random() % 6 == 0) f.Flags |= random() % 2 ? AF_LEFT_ONLY : AF_RIGHT_ONLY;
  if (destination && random() % 8 == 0) f.Flags |= AF_PLAIN16;
  // Widths round up to whole bytes: 12 bits take 2, so a stereo frame takes 4.
  f.BlockAlign = (f.Bits + 7) / 8 * f.Channels;
  return f;
}

TEST(PcmRoutineArmTest, GeneratedRoutineGivesThePortableBytes) {
  SKIP_UNLESS_ARM();
  // The fixed seed lets the config number in a failure trace name the same case on the next run.
  std::mt19937 random(2024);
  int generated = 0;
  constexpr int kConfigs = 600, kCanary = 12;
  for (int config = 0; config < kConfigs; ++config) {
    const AudioFormat src = RandomFormat(random, false), dst = RandomFormat(random, true);
    const bool quality = random() % 2, gainOn = random() % 3 == 0;
    PcmConverter* c = PcmConv_Create(nullptr);
    ASSERT_EQ(PcmConv_Configure(c, &dst, &src, quality, gainOn), ERR_NONE);
    // A configuration without a generated routine has nothing to compare and is not counted.
    if (c->Code.Used == 0) {
      PcmConv_Destroy(c);
      continue;
    }
    ++generated;
    const auto code = reinterpret_cast<PcmCodeFn>(c->Code.Block);
    SCOPED_TRACE(testing::Message() << "config " << config << ": " << src.Bits << "/" << src.FracBits << " bits "
                                    << src.Channels << "ch flags 0x" << std::hex << src.Flags << " -> " << std::dec
                                    << dst.Bits << "/" << dst.FracBits << " bits " << dst.Channels << "ch flags 0x"
                                    << std::hex << dst.Flags << std::dec << (quality ? " quality" : "")
                                    << (gainOn ? " gain" : ""));
    // A third of the cases run at PCM_RATE_ONE, the rest between 0x3000 and 0x42FFF.
    const int32_t rate = random() % 3 == 0 ? PCM_RATE_ONE : static_cast<int32_t>(0x3000 + random() % 0x40000);
    int32_t probeDst = 1 << 20, probeSrc = 1 << 20;
    (void)PcmConv_Step(c, &probeDst, &probeSrc, rate);  // sets Step for the rate
    // The shift of 0 to 8 makes small gains frequent: 0xFFFF shifted by 8 is 255.
    const int32_t gain = static_cast<int32_t>(random() % 0x10000 >> (random() % 9));
    // Two calls in a row: the errors of the first carry into the second.
    int32_t errors[2][2] = {};
    std::vector<uint8_t> outputs[2];
    // Variant 0 is the portable loop, variant 1 the generated routine.
    for (int variant = 0; variant < 2; ++variant) {
      // Reseeding per variant gives both the same lengths, positions and source bytes.
      std::mt19937 same(static_cast<uint32_t>(config));
      // Cleared per variant, not per call, or the second call would have no carried errors to
      // test.
      c->State1 = c->State2 = 0;
      for (int call = 0; call < 2; ++call) {
        const int32_t frames = 1 + static_cast<int32_t>(same() % 200);
        c->Position = c->Step == 256 ? 0 : static_cast<int32_t>(same() % 256);
        // Position and Step count 1/256 of a source frame, so this is the index of the last frame
        // reached, plus one. Position 128, Step 512 and 3 frames give (128 + 1024) / 256 + 1 = 5.
        // The buffer holds exactly that many.
        const int64_t srcFrames = c->Step == 256 ? frames : (c->Position + int64_t{c->Step} * (frames - 1)) / 256 + 1;
        std::vector<GuardedBytes*> planes;
        const uint8_t* in[MAXPLANES] = {};
        for (int p = 0; p < c->SrcPlanes; ++p) {
          planes.push_back(new GuardedBytes(static_cast<size_t>(srcFrames * c->SrcFrameBytes)));
          for (size_t i = 0; i < planes.back()->size(); ++i) {
            uint32_t v = same();
            if (same() % 8 == 0) v = same() % 2 ? 0xFF : 0x00;  // extremes in every byte
            planes.back()->data()[i] = static_cast<uint8_t>(v);
          }
          in[p] = planes.back()->data();
        }
        const int32_t bytes = frames * c->DstFrameBytes;
        // Each plane has 12 bytes of 0x5A on both sides.
        std::vector<std::vector<uint8_t>> room(c->DstPlanes, std::vector<uint8_t>(bytes + 2 * kCanary, 0x5A));
        uint8_t* out[MAXPLANES] = {};
        for (int p = 0; p < c->DstPlanes; ++p) out[p] = room[p].data() + kCanary;
        // The generated routine takes its length in bytes of one destination plane, not in frames,
        // and the position is not among its arguments; it was stored in c->Position above.
        if (variant == 0) c->Routine(c, out, in, frames, c->Position, gain);
        else code(c, out, in, bytes, &c->CachedRate, gain);
        // The canaries are compared too, so a stray write by just one variant shows as a
        // difference.
        for (auto& plane : room) outputs[variant].insert(outputs[variant].end(), plane.begin(), plane.end());
        for (GuardedBytes* g : planes) delete g;
      }
      errors[variant][0] = c->State1;
      errors[variant][1] = c->State2;
    }
    EXPECT_TRUE(outputs[0] == outputs[1]) << "rate " << rate << " gain " << gain;
    EXPECT_EQ(errors[0][0], errors[1][0]);
    EXPECT_EQ(errors[0][1], errors[1][1]);
    PcmConv_Destroy(c);
    if (HasFailure()) break;
  }
  // Keeps the test from passing with nearly everything skipped: more than 200 of the 600 must have
  // been compared.
  EXPECT_GT(generated, kConfigs / 3) << "most configurations have a routine";
}

// Through the converter's own entry: the generated routine runs where it
// exists and the results equal the portable loop's, block after block.
TEST(PcmRoutineArmTest, ConvertRunsTheRoutine) {
  SKIP_UNLESS_ARM();
  AudioFormat q27{}, s16{};
  q27.FormatTag = s16.FormatTag = WAVE_FORMAT_PCM;
  q27.Channels = s16.Channels = 2;
  q27.SampleRate = 48000;
  s16.SampleRate = 44100;
  q27.Bits = 32, q27.FracBits = 27, q27.Flags = AF_PLANAR;
  s16.Bits = 16, s16.FracBits = 15;
  PcmConverter* c = PcmConv_Create(nullptr);
  ASSERT_EQ(PcmConv_Configure(c, &s16, &q27, true, false), ERR_NONE);
  // Must be positive, as the second pass hides the routine by negating it.
  ASSERT_GT(c->Code.Used, 0);
  EXPECT_TRUE(PcmConv_RunsCode(c, 100, 0));
  std::vector<int32_t> left(4000), right(4000);
  std::mt19937 random(5);
  for (size_t i = 0; i < left.size(); ++i) {
    // Shifts of 0 to 5 take the left channel up to 16 times full scale in Q27, while the right
    // stays within it.
    left[i] = static_cast<int32_t>(random()) >> (random() % 6);
    right[i] = static_cast<int32_t>(random()) >> 4;
  }
  std::vector<int16_t> viaCode, portable;
  for (int pass = 0; pass < 2; ++pass) {
    // Both passes must start from the same state, or their outputs could differ from the first
    // block on.
    PcmConv_Reset(c);
    if (pass == 1) c->Code.Used = -c->Code.Used;  // hides the routine
    std::vector<int16_t>& out = pass == 0 ? viaCode : portable;
    size_t done = 0;
    while (done < left.size()) {
      const void* in[MAXPLANES] = {left.data() + done, right.data() + done};
      std::vector<int16_t> room(2 * 300);
      void* to[MAXPLANES] = {room.data()};
      int32_t dstBytes = static_cast<int32_t>(room.size() * 2);
      // Both byte counts go in as limits and come back as the amounts used. The source count is
      // for one plane, 4 bytes a frame, and the output has room for 300 stereo frames.
      int32_t srcBytes = static_cast<int32_t>(std::min<size_t>(777, left.size() - done) * 4);
      PcmConv_Convert(c, to, in, &dstBytes, &srcBytes, 0x10000, PCM_GAIN_ONE);
      // A call that neither reads nor writes would keep this loop going forever.
      ASSERT_GT(srcBytes + dstBytes, 0);
      out.insert(out.end(), room.begin(), room.begin() + dstBytes / 2);
      done += static_cast<size_t>(srcBytes) / 4;
    }
    // Puts the count back before the converter is destroyed.
    if (pass == 1) c->Code.Used = -c->Code.Used;
  }
  EXPECT_EQ(viaCode, portable);
  PcmConv_Destroy(c);
}

}  // namespace
