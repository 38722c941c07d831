// A WMA file in ASF played through the whole program headless into the test
// audio device: what it played matches ffmpeg's decode of the file
// (tests/data/asf/audio.f32, tools/fixtures/asf_fixtures.sh); the same
// file served over "mms" plays the same; a damaged file plays to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "platform/audio/testdevice.h"
#include "tests/audio/pcm_compare.h"
#include "tests/net/http_peer.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

TEST(AsfPlayTest, WmaPlaysAsTheReferenceDecodes) {
  const testsupport::PlayedFile run =
      testsupport::PlayToEnd(App_RegisterBuiltInClasses, testsupport::DataDir() + "/asf/audio.asf");
  ASSERT_TRUE(run.Stopped);
  EXPECT_TRUE(run.Errors.empty());
  ASSERT_FALSE(run.Opens.empty());
  EXPECT_EQ(run.Opens.back().Channels, 1);
  EXPECT_EQ(run.Opens.back().SampleRate, 32000);
  // Our decoder plays one frame (2048 samples) that ffmpeg leaves out at
  // the start; from there on every sample is compared.
  constexpr size_t kFrame = 2048;
  ASSERT_GT(run.Played.size(), kFrame * 2);
  const pcmcompare::PlayedComparison cmp = pcmcompare::ComparePlayed(
      run.Played.substr(kFrame * 2), testsupport::ReadFile(testsupport::DataDir() + "/asf/audio.f32"), 0, 32000, 1);
  ASSERT_EQ(cmp.Ours, cmp.Reference);
  EXPECT_GE(cmp.Snr, 60.0);

  // That frame is the start of the sound itself. The encoder delays its
  // input by one frame; the decoder drops the samples before the end of the
  // first block's rising edge (one frame here, as they lack their overlap
  // partner), which gives back the encoder's input from its first sample.
  // ffmpeg drops two frames and so begins a frame into the sound. The input
  // is ffmpeg's 440 Hz tone at an eighth of full scale, 2 s at 32 kHz.
  const std::vector<int16_t> played = pcmcompare::S16Samples(run.Played);
  constexpr size_t kToneSamples = 64000;
  ASSERT_GE(played.size(), kToneSamples);
  std::vector<double> tone(kToneSamples);
  for (size_t n = 0; n < tone.size(); ++n) tone[n] = 4096 * std::sin(2 * M_PI * 440 * static_cast<double>(n) / 32000);
  const size_t fade = pcmcompare::FadeInValues(32000, 1);
  std::vector<double> ours(played.begin() + static_cast<long>(fade), played.begin() + kToneSamples);
  tone.erase(tone.begin(), tone.begin() + static_cast<long>(fade));
  EXPECT_GE(pcmcompare::SnrDb(ours, tone, tone.size()), 40.0);
}

// One flipped bit makes an object's time 69.5 s in a 3 s file whose next
// objects go on at 0.85 s (tools/fixtures/wma_damaged_fixtures.sh). The
// output must not hold that object back for the clock to reach its time
// (a minute of silence before the rest): the rounds, a few seconds' worth,
// run out unless the player stops, with every sample ffmpeg decodes played.
TEST(AsfPlayTest, DamagedObjectTimeDoesNotHoldThePlayback) {
  const std::string dir = testsupport::DataDir() + "/wma/damaged/";
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  PlatAudioTest_Install(config);
  bool stopped = false;
  {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    options.ManualWorkers = true;
    options.Untimed = true;
    testsupport::PlayerHarness h(options);
    ASSERT_TRUE(h.ok() && h.AttachForComparison());
    h.SetList({testsupport::ProgramPath(dir + "flip_108.wma")});
    ASSERT_TRUE(h.Start());
    // The device plays on its own thread: between batches of rounds it
    // gets a moment to hand the buffers back.
    for (int batch = 0; batch < 5000 && !stopped; ++batch) {
      stopped = h.RunUntil([&] { return h.GetInt(PLAYER_PLAY) == 0; }, 50);
      if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(h.Errors().empty());
  }
  const std::string played = PlatAudioTest_Played();
  PlatAudioTest_Uninstall();
  ASSERT_TRUE(stopped);
  // Ours plays the encoder's first frame too, which ffmpeg leaves out.
  const size_t reference = testsupport::ReadFile(dir + "flip_108.s16").size() / 2;
  EXPECT_GE(played.size() / 2, reference);
  EXPECT_LE(played.size() / 2, reference + 2048);
}

// The file served over "mms" by a peer on 127.0.0.1 that frames it as a
// media server does (tools/netpeer/http_fake.py: the header and the data
// object's header in "$H" frames, each packet in a "$D" frame): the framed
// reader plays what the file reader plays, sample for sample. A server that
// answers the first request with the header alone (the protocol's two-step
// start) gets the play request with the streams at once.
TEST(AsfPlayTest, MmsFramedStreamPlaysAsTheFile) {
  net_test::FakePeer fake(1, testsupport::DataDir() + "/asf");
  ASSERT_TRUE(fake.ok());
  const testsupport::PlayedFile local =
      testsupport::PlayToEnd(App_RegisterBuiltInClasses, testsupport::DataDir() + "/asf/audio.asf");
  ASSERT_FALSE(local.Played.empty());
  for (const std::string start : {"", "&twostep=1"}) {
    SCOPED_TRACE(start);
    const size_t before = fake.Requests().size();
    const std::string path = "/asffile?name=audio.asf" + start;
    const std::string url = "mms://127.0.0.1:" + std::to_string(fake.port()) + path;
    const testsupport::PlayedFile net =
        testsupport::PlayUrlToEnd(App_RegisterBuiltInClasses, std::u16string(url.begin(), url.end()));
    ASSERT_TRUE(net.Stopped);
    EXPECT_TRUE(net.Errors.empty());
    EXPECT_EQ(net.Played, local.Played);
    // The request went over HTTP with the Windows Media pragmas.
    const std::vector<net_test::FakePeer::Request> requests = fake.Requests();
    ASSERT_EQ(requests.size(), before + (start.empty() ? 1 : 2));
    EXPECT_EQ(requests[before].Head.rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u) << requests[before].Head;
    EXPECT_NE(requests[before].Head.find("Pragma: no-cache,rate=1.000000,stream-time=0"), std::string::npos);
    if (!start.empty()) {
      EXPECT_NE(requests.back().Head.find(",xPlayStrm=1,"), std::string::npos) << requests.back().Head;
      EXPECT_NE(requests.back().Head.find(",stream-switch-count=1,stream-switch-entry=ffff:1:0\r\n"),
                std::string::npos);
    }
  }
}

}  // namespace
