// Windows Media files played end to end through the decoder bridge and the
// machine's own decoders (GStreamer): the pictures must be ffmpeg's, all of
// them, in order; a damaged picture does not stop playback; WMA 2 decoded
// by the machine (the built-in WMA decoder left out) matches ffmpeg's PCM.
// Without decoder libraries the bridge's classes are absent and a WMV
// stream has no codec. GStreamer is loaded only when a file needs one of
// the machine's decoders. Fixtures: tests/data/wmv (tools/fixtures/wmv_fixtures.sh).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "audio/dmo_codec.h"
#include "audio/wma/wma_decoder.h"
#include "framework/object/class.h"
#include "platform/media/system_decoders.h"
#include "tests/app/test_video.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/framemd5_output.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

std::string Wmv(const std::string& name) { return testsupport::DataDir() + "/wmv/" + name; }

// Ends the test where the build has no media framework: skipped on a
// developer's machine and in the ARM build (whose target root never has
// it), failed under CI otherwise (CI installs it).
#ifdef VELMORA_TESTS_EMULATED
inline constexpr bool kMediaFrameworkExpected = false;
#else
inline constexpr bool kMediaFrameworkExpected = true;
#endif
#define REQUIRE_SYSTEM_DECODERS()                                                   \
  if (!PlatSystemDecoders_Built()) {                                                \
    if (kMediaFrameworkExpected && testsupport::UnderCi()) FAIL() << "built without GStreamer"; \
    GTEST_SKIP() << "built without GStreamer: no system decoder libraries";         \
  }

class DmoPlayTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatSystemDecoders_Unregister(); }
};

void WithSystemDecoders(Context* context) {
  (void)PlatSystemDecoders_Register();
  testsupport::RegisterWithTestVideo(context);
}

// Each file in a test of its own: a run leaves its list in the data folder,
// which a later run with the same folder opens first.
class DmoPlayFileTest : public DmoPlayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DmoPlayFileTest, ShowsTheReferencePictures) {
  REQUIRE_SYSTEM_DECODERS();
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile run = testsupport::PlayToEnd(WithSystemDecoders, Wmv(GetParam()));
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  testsupport::ExpectReferencePictures(Wmv(GetParam()) + ".framemd5", 75);
}

INSTANTIATE_TEST_SUITE_P(Wmv, DmoPlayFileTest, ::testing::Values("a.wmv", "b.wmv"));

// The program's own start registers the machine's decoders, and its
// headless video output (VELMORA_VIDEO_OUT) writes ffmpeg's pictures.
TEST_F(DmoPlayTest, ProgramPlaysWmvWithTheHeadlessVideoOutput) {
  REQUIRE_SYSTEM_DECODERS();
  const std::string path = testsupport::TempPath("v.md5");
  setenv("VELMORA_VIDEO_OUT", path.c_str(), 1);
  setenv("VELMORA_SYSTEM_DECODERS", "1", 1);
  const testsupport::PlayedFile run = testsupport::PlayToEnd(App_RegisterBuiltInClasses, Wmv("a.wmv"));
  unsetenv("VELMORA_VIDEO_OUT");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(Wmv("a.wmv.framemd5")));
  ASSERT_EQ(expected.size(), 75u);
  EXPECT_EQ(testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(path)), expected);
}

// The screen codecs, whose files are written here (no encoder makes them:
// tools/fixtures/mss_fixtures.sh), play through the screen class alone (the
// general WMV class, which also claims MSS2, left out): five pictures whose
// luma is ffmpeg's, within the difference of the two colour conversions
// (the decoders give palette and RGB pictures).
void WithScreenDecoderOnly(Context* context) {
  (void)PlatSystemDecoders_Register();
  App_RegisterBuiltInClasses(context);
  if (NodeClass* general = Class_Find(context, DMO_WMV_CLASS)) (void)Class_Unregister(context, general);
  const NodeClass* screen = Class_Find(context, DMO_WMS_CLASS);
  EXPECT_TRUE(screen && screen->State == CLASS_READY);
}

TEST_F(DmoPlayTest, ScreenCodecsPlayThroughTheScreenClass) {
  REQUIRE_SYSTEM_DECODERS();
  constexpr size_t kLuma = 64 * 48, kPicture = kLuma * 3 / 2;
  for (const char* name : {"mss1.avi", "mss2.avi"}) {
    SCOPED_TRACE(name);
    const std::string out = testsupport::TempPath(std::string(name) + ".y4m");
    setenv("VELMORA_VIDEO_OUT", out.c_str(), 1);
    const testsupport::PlayedFile run = testsupport::PlayToEnd(WithScreenDecoderOnly, Wmv(name));
    unsetenv("VELMORA_VIDEO_OUT");
    ASSERT_TRUE(run.Stopped);
    EXPECT_TRUE(run.Errors.empty());
    const std::string y4m = testsupport::ReadFile(out), ref = testsupport::ReadFile(Wmv(name) + ".yuv");
    ASSERT_EQ(ref.size(), 5 * kPicture);
    std::vector<std::string> pictures;
    for (size_t at = y4m.find("FRAME\n"); at != std::string::npos; at = y4m.find("FRAME\n", at + 6 + kPicture))
      pictures.push_back(y4m.substr(at + 6, kPicture));
    ASSERT_EQ(pictures.size(), 5u);
    for (size_t i = 0; i < pictures.size(); ++i) {
      double se = 0;
      for (size_t k = 0; k < kLuma; ++k) {
        const int d = static_cast<uint8_t>(pictures[i][k]) - static_cast<uint8_t>(ref[i * kPicture + k]);
        se += d * d;
      }
      EXPECT_GE(se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kLuma / se), 40.0) << "picture " << i;
    }
  }
}

// The damaged picture (and those that depend on it) may differ; playback
// goes on to the end and the pictures before the damage are the reference's.
TEST_F(DmoPlayTest, ADamagedPictureDoesNotStopPlayback) {
  REQUIRE_SYSTEM_DECODERS();
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile run = testsupport::PlayToEnd(WithSystemDecoders, Wmv("damaged.wmv"));
  ASSERT_TRUE(run.Stopped);
  const std::vector<std::string> expected =
      testsupport::FrameMd5ReferenceHashes(testsupport::ReadFile(Wmv("a.wmv.framemd5")));
  const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
  testsupport::FrameMd5Clear();
  EXPECT_GE(frames.size(), expected.size() - 12);
  size_t same = 0;
  while (same < frames.size() && same < expected.size() && frames[same].Md5 == expected[same]) ++same;
  EXPECT_GE(same, 20u);
  EXPECT_LT(same, expected.size());
}

// The built-in WMA decoder left out, WMA 2 plays through the bridge.
void WithSystemDecodersOnly(Context* context) {
  WithSystemDecoders(context);
  if (NodeClass* builtIn = Class_Find(context, WMA_DECODER_CLASS)) (void)Class_Unregister(context, builtIn);
  const NodeClass* builtIn = Class_Find(context, WMA_DECODER_CLASS);
  const NodeClass* bridge = Class_Find(context, DMO_WMA_CLASS);
  EXPECT_TRUE(!builtIn || builtIn->State != CLASS_READY);
  EXPECT_TRUE(bridge && bridge->State == CLASS_READY);
}

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

TEST_F(DmoPlayTest, WmaThroughTheBridgeMatchesTheReference) {
  REQUIRE_SYSTEM_DECODERS();
  const testsupport::PlayedFile run = testsupport::PlayToEnd(WithSystemDecodersOnly, Wmv("s.wma"));
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Channels, 1);
  EXPECT_EQ(run.Opens.back().Bits, 16);
  const std::vector<int16_t> ours = Samples(run.Played);
  const std::vector<int16_t> ref = Samples(testsupport::ReadFile(Wmv("s.wma.s16")));
  // After the output's fade-in, at the best offset of up to two frames
  // (2048 samples) either way: the reference leaves out the decoder's delay.
  constexpr long kFade = 8192;
  double best = -1e9;
  for (long shift = -2048; shift <= 2048; shift += 1024) {
    const long to = std::min(static_cast<long>(ours.size()), static_cast<long>(ref.size()) - shift);
    if (to - kFade < 4096 || kFade + shift < 0) continue;
    const std::vector<int16_t> mine(ours.begin() + kFade, ours.begin() + to);
    const std::vector<int16_t> theirs(ref.begin() + kFade + shift, ref.begin() + to + shift);
    best = std::max(best, pcmcompare::SnrDb(mine, theirs, theirs.size()));
  }
  EXPECT_GE(best, 60.0);
}

// Without decoder libraries the six classes are absent, and the video of a
// WMV file has no codec: no picture is shown.
void WithoutDecoderLibraries(Context* context) {
  testsupport::RegisterWithTestVideo(context);
  for (FourCC id : {DMO_WMV_CLASS, DMO_WMS_CLASS, DMO_WMVA_CLASS, DMO_WMA_CLASS, DMO_WMAV_CLASS, DMO_MP3_CLASS}) {
    const NodeClass* record = Class_Find(context, id);
    EXPECT_TRUE(!record || record->State != CLASS_READY) << id;
  }
  EXPECT_EQ(Class_Find(context, DMO_WMV_FILE_CLASS), nullptr);
}

TEST_F(DmoPlayTest, WithoutDecoderLibrariesWmvHasNoCodec) {
  PlatSystemDecoders_Unregister();
  testsupport::FrameMd5Clear();
  const testsupport::PlayedFile run = testsupport::PlayToEnd(WithoutDecoderLibraries, Wmv("a.wmv"));
  EXPECT_TRUE(testsupport::FrameMd5Frames().empty());
  EXPECT_FALSE(run.Errors.empty());
}

// Whether the process has loaded GStreamer's core library.
bool MediaFrameworkLoaded() {
  void* handle = dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// The program's start and an MP3 it decodes itself leave GStreamer
// unloaded; the first WMV loads it. In a fresh process, which no earlier
// test has loaded it into.
TEST(DmoPlayDeathTest, GStreamerLoadsOnlyForADecoderWeDoNotHave) {
  REQUIRE_SYSTEM_DECODERS();
  testsupport::DeathTestsInAFreshProcess();
  EXPECT_EXIT(
      {
        setenv("VELMORA_SYSTEM_DECODERS", "1", 1);
        const testsupport::PlayedFile mp3 =
            testsupport::PlayToEnd(App_RegisterBuiltInClasses, testsupport::DataDir() + "/mpeg-audio/joint_44k.mp3");
        const bool early = MediaFrameworkLoaded();
        const testsupport::PlayedFile wmv = testsupport::PlayToEnd(WithSystemDecoders, Wmv("a.wmv"));
        std::fprintf(stderr, "mp3 %d, loaded before the WMV %d, wmv %d, loaded after %d\n", mp3.Stopped, early,
                     wmv.Stopped && wmv.Errors.empty(), MediaFrameworkLoaded());
        std::_Exit(mp3.Stopped && !early && wmv.Stopped && wmv.Errors.empty() && MediaFrameworkLoaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
