// WAV files of the speech and ADPCM codecs played by the whole program
// headless into the test audio device: what played after the wave
// output's fade-in matches the reference decode of
// tools/fixtures/speech_fixtures.sh (bit-exact, or within the tolerance of
// a reference that rounds differently). G.726 plays every sample of the
// reference, its short last block included. The AMR files
// also go through their reader (the raw-audio base), Vorbis through the
// Ogg, Matroska and AVI readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "tests/app/headless_fixture.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

struct PlayCase {
  const char* File;       // in tests/data/speech
  const char* Reference;  // 16-bit samples, in tests/data/speech
  int Rate;
  int Channels;
  int Tolerance;
  const char* Folder = "speech";  // of File and Reference, in tests/data
  // Samples the file may play beyond the reference: Matroska has no end
  // position to cut the last packet's samples to, as Ogg's last granule
  // cuts them in the reference.
  size_t Tail = 0;
  bool Whole = false;  // every sample of the reference plays
};

class SpeechPlay : public testing::TestWithParam<PlayCase> {};

TEST_P(SpeechPlay, PlaysAsTheReferenceDecodes) {
  const PlayCase& c = GetParam();
  const std::string dir = testsupport::DataDir() + "/" + c.Folder + "/";
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, dir + c.File);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectPlayedWithoutErrors(run, c.Rate, c.Channels));

  const std::vector<int16_t> played = pcmcompare::S16Samples(run.Played);
  const std::vector<int16_t> ref = pcmcompare::S16Samples(testsupport::ReadFile(dir + c.Reference));
  ASSERT_LE(played.size(), ref.size() + c.Tail);
  ASSERT_GE(played.size(), ref.size() * 9 / 10);
  if (c.Whole) {
    EXPECT_EQ(played.size(), ref.size());
  }
  EXPECT_LE(pcmcompare::LargestDifferenceAfterFade(played, ref, c.Rate, c.Channels), c.Tolerance);
}

const PlayCase kCases[] = {
    {"alaw.wav", "alaw_wav.s16", 8000, 1, 0},
    {"ima.wav", "ima.s16", 22050, 2, 0},
    {"ms.wav", "ms.s16", 22050, 2, 4},
    // QuickTime IMA4 in AIFF-C and in a movie: each block goes on from the
    // running predictor where its header agrees with it.
    {"ima4.aifc", "ima4.s16", 22050, 2, 0},
    {"ima4.mov", "ima4_mov.s16", 22050, 2, 0},
    {"g726_16.wav", "g726_16.s16", 8000, 1, 0, "speech", 0, true},
    {"g726_32.wav", "g726_32.s16", 8000, 1, 0, "speech", 0, true},
    {"g726_40.wav", "g726_40.s16", 8000, 1, 0, "speech", 0, true},
    {"g726_ff32.wav", "g726_ff32.s16", 8000, 1, 0, "speech", 0, true},
    // GSM in a WAV file, and the AMR files (their reader and codec).
    {"gsm_ms.wav", "gsm_ms.s16", 8000, 1, 0},
    {"nb.amr", "nb.s16", 8000, 1, 0},
    {"wb.awb", "wb.s16", 16000, 1, 0},
    // Ogg Vorbis (the reference is Tremor's own decode, its samples cut
    // to 16 bits where the output rounds them: within 1).
    {"vorbis.ogg", "vorbis.s16", 22050, 2, 1},
    // Vorbis in Matroska: the Matroska reader, the packed framing codec,
    // the Vorbis codec (the reference is Tremor's decode of the Ogg file
    // the track was copied from).
    {"packed.mka", "packed.s16", 16000, 1, 1, "ogg", 1024},
    // Ogg pages in an AVI stream: the AVI reader, the embedded framing
    // codec, whose headers come in its packets after the chain is built.
    {"embedded.avi", "packed.s16", 16000, 1, 1, "ogg", 1024},
};

INSTANTIATE_TEST_SUITE_P(Files, SpeechPlay, testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.File;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

}  // namespace
