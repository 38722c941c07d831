// The wave output on the test device with a hand-driven tick count: device
// formats and their fallbacks, buffer sizing, bit-exact playing after the
// fade-in, the end of a stream, volume, speed, pause, the clock, flush,
// reclaim, the benchmark's speed 0 and a device that plays when written;
// the wave-output base WAVO.
#include "engine/output/wave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/output/wave_format.h"
#include "engine/output/wave_samples.h"
#include "framework/context/advanced.h"
#include "framework/object/class.h"
#include "tests/engine/output/wave_fixture.h"

namespace wavetest {
namespace {

constexpr int32_t kBuffer = 32768;       // bytes of a buffer at 44100 Hz stereo 16-bit
constexpr int kBufferMs = 186;           // its play time, rounded up
constexpr Tick kPreload5s = 5 * TICKSPERSEC;
constexpr int32_t kFadeSamples = 10923;  // faded samples at 44100 Hz stereo

// 44100 Hz stereo 16-bit, Preload 5 s, volume 100 (unity).
class WaveOutputTest : public WaveTest {
 protected:
  void Open44k(const PlatAudioTestConfig& config = PlatAudioTestConfig{}) {
    Start(config);
    ASSERT_NE(wave_, nullptr);
    ASSERT_EQ(Node_SetInt(wave_, AOUT_PRELOAD, kPreload5s), ERR_NONE);
    ASSERT_EQ(Node_SetInt(wave_, AOUT_VOLUME, 100), ERR_NONE);
    ASSERT_EQ(SetFormat(Pcm(2, 44100, 16)), ERR_NONE);
  }
};

TEST(WaveBuffers, SizeAndQueueLimit) {
  const struct {
    int32_t ByteRate, BlockAlign;
    Tick Preload;
    bool Mode, LowDelay;
    int32_t Size, Max;
  } cases[] = {
      {176400, 4, kPreload5s, false, false, 32768, 5},  // 0x4000 x 176400 / (32768 x 16384)
      {176400, 4, kPreload5s, true, false, 32768, 10},
      {176400, 4, 0x1000, false, false, 32768, 4},      // a short preload bounds the queue; at least 4
      {8000, 1, kPreload5s, false, false, 1024, 7},
      {8000, 1, 0, false, false, 512, 4},               // no preload halves the buffers
      {8000, 1, kPreload5s, false, true, 512, 4},       // and so does low delay
      {48000 * 6, 6, kPreload5s, false, false, 32766, 8},  // whole frames of three 16-bit channels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ByteRate << " B/s, preload " << c.Preload);
    const int32_t size = WaveFormat_BufferSize(c.ByteRate, c.BlockAlign, c.Preload <= 0 || c.LowDelay);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(WaveFormat_MaxBuffers(c.ByteRate, size, c.Mode, c.LowDelay, c.Preload), c.Max);
  }
}

TEST(WaveSamples, VolumeFadeAndGain) {
  const AudioFormat u8{WAVE_FORMAT_PCM, 1, 8000, 1, AF_UNSIGNED, 8, 7, 0};
  const AudioFormat s16{WAVE_FORMAT_PCM, 1, 8000, 2, 0, 16, 15, 0};
  const AudioFormat s24{WAVE_FORMAT_PCM, 1, 8000, 3, 0, 24, 23, 0};

  uint8_t bytes[] = {0, 64, 128, 255};
  Wave_ApplyVolume(128, bytes, 4, &u8);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{64, 96, 128, 191}));
  Wave_ApplyVolume(1024, bytes, 4, &u8);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 128, 255}));  // limited
  int16_t words[] = {-32768, -3, 1000, 32767};
  Wave_ApplyVolume(384, words, sizeof(words), &s16);
  EXPECT_EQ(std::vector<int16_t>(words, words + 4), (std::vector<int16_t>{-32768, -4, 1500, 32767}));
  uint8_t wide[6] = {1, 2, 3, 4, 5, 6};
  Wave_ApplyVolume(0, wide, 6, &s24);
  EXPECT_EQ(wide[0], 1);

  // 8 kHz mono: 0x50000 / 8000 = 40 per sample; 8-bit samples fade around 128.
  std::vector<uint8_t> ramp(900, 228);
  EXPECT_EQ(Wave_FadeIn(0, ramp.data(), 10, &u8), 400);
  EXPECT_EQ((std::vector<uint8_t>(ramp.begin(), ramp.begin() + 4)), (std::vector<uint8_t>{128, 128, 128, 128}));
  EXPECT_EQ(ramp[9], 128 + (100 * 360 >> 15));
  EXPECT_EQ(Wave_FadeIn(400, ramp.data() + 10, 890, &u8), WAVE_FADE_END);
  EXPECT_EQ(ramp[819], 128 + (100 * 32760 >> 15));  // the last faded sample
  EXPECT_EQ(ramp[820], 228);
  EXPECT_EQ(Wave_FadeIn(WAVE_FADE_END, words, sizeof(words), &s16), WAVE_FADE_END);
  EXPECT_EQ(Wave_FadeIn(0, wide, 6, &s24), WAVE_FADE_END);  // other sizes end the fade at once

  EXPECT_EQ(Wave_Gain(100, 0), WAVE_GAIN_UNITY);
  EXPECT_EQ(Wave_Gain(70, 0), 67);
  EXPECT_EQ(Wave_Gain(90, 10), WAVE_GAIN_UNITY);
  EXPECT_EQ(Wave_Gain(0, 0), 3);
  EXPECT_EQ(Wave_Gain(0, -100), 3);
  EXPECT_EQ(Wave_Gain(100, 100000), 0xFFFF);
}

TEST_F(WaveTest, WithoutADeviceTheClassIsNotThere) {
  PlatAudioTestConfig none;
  none.DeviceCount = 0;
  Start(none);
  EXPECT_EQ(wave_, nullptr);
  EXPECT_EQ(Node_Create(context_, WAVE_CLASS), nullptr);
}

TEST_F(WaveTest, DeviceFormatFollowsQualityAndChannelMode) {
  Start();
  ASSERT_NE(wave_, nullptr);
  EXPECT_EQ(Node_GetInt(wave_, AOUT_QUALITY), WAVE_QUALITY_HIGH);
  EXPECT_EQ(Node_GetInt(wave_, AOUT_VOLUME), 70);
  const struct {
    int32_t Quality, Stereo, InRate, InBits;
    int32_t Channels, Rate, Bits, Flags;
  } cases[] = {
      {2, 0, 48000, 16, 2, 48000, 16, 0},
      {2, 0, 8000, 8, 2, 8000, 16, 0},  // 16 bits whatever the input
      {1, 0, 48000, 24, 2, 44100, 16, 0},
      {1, 0, 32000, 16, 2, 22050, 16, 0},
      {0, 0, 48000, 16, 1, 22050, 8, AF_UNSIGNED},
      {2, 1, 44100, 16, 2, 44100, 16, AF_SWAPPED_CHANNELS},
      {2, 2, 44100, 16, 1, 44100, 16, 0},
      {2, 3, 44100, 16, 1, 44100, 16, AF_LEFT_ONLY},
      {2, 4, 44100, 16, 1, 44100, 16, AF_RIGHT_ONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.Quality << " stereo " << c.Stereo << " " << c.InRate);
    ASSERT_EQ(Node_SetInt(wave_, AOUT_QUALITY, c.Quality), ERR_NONE);
    ASSERT_EQ(Node_SetInt(wave_, AOUT_STEREO, c.Stereo), ERR_NONE);
    ASSERT_EQ(SetFormat(Pcm(2, c.InRate, c.InBits)), ERR_NONE);
    const PacketFormat d = DeviceFormat();
    EXPECT_EQ(d.Audio.Channels, c.Channels);
    EXPECT_EQ(d.Audio.SampleRate, c.Rate);
    EXPECT_EQ(d.Audio.Bits, c.Bits);
    EXPECT_EQ(d.Audio.Flags, c.Flags);
    PlatAudioFormat opened{};
    ASSERT_TRUE(PlatAudioTest_OpenFormat(&opened));
    EXPECT_EQ(opened.SampleRate, c.Rate);
    EXPECT_EQ(Process(), &Wave_InputProcess);
  }
  // A change of quality opens the device again for the same input.
  const size_t attempts = PlatAudioTest_OpenAttempts().size();
  ASSERT_EQ(Node_SetInt(wave_, AOUT_QUALITY, 1), ERR_NONE);
  EXPECT_EQ(PlatAudioTest_OpenAttempts().size(), attempts + 1);
  EXPECT_EQ(DeviceFormat().Audio.Channels, 1);
}

TEST_F(WaveTest, ARefusedFormatFallsBackOneStepAtATime) {
  PlatAudioTestConfig config;
  config.Refuses = [](const PlatAudioFormat& f) { return !(f.Channels == 1 && f.Bits == 8); };
  Start(config);
  ASSERT_EQ(SetFormat(Pcm(2, 48000, 16)), ERR_NONE);
  const std::vector<PlatAudioFormat> attempts = PlatAudioTest_OpenAttempts();
  const PlatAudioFormat expected[] = {{2, 48000, 16}, {2, 44100, 16}, {2, 22050, 16}, {1, 22050, 16}, {1, 22050, 8}};
  ASSERT_EQ(attempts.size(), std::size(expected));
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].Channels, expected[i].Channels) << i;
    EXPECT_EQ(attempts[i].SampleRate, expected[i].SampleRate) << i;
    EXPECT_EQ(attempts[i].Bits, expected[i].Bits) << i;
  }
  EXPECT_EQ(DeviceFormat().Audio.Flags, AF_UNSIGNED);
  EXPECT_TRUE(errors_.empty());

  // Refusing everything is a device error, told to the user; the format goes.
  config.Refuses = [](const PlatAudioFormat&) { return true; };
  Start(config);
  EXPECT_EQ(SetFormat(Pcm(1, 22050, 16)), ERR_DEVICE);
  EXPECT_EQ(PlatAudioTest_OpenAttempts().size(), 2u);  // 22050 Hz mono: only 8 bits is left to try
  EXPECT_EQ(errors_, std::vector<std::u16string>{u"Wave Output: Device error!"});
  PacketFormat input{};
  ASSERT_EQ(Node_Get(wave_, OUTPUT_IN | PARAM_PIN_FORMAT, &input, sizeof(input)), ERR_NONE);
  EXPECT_EQ(input.Type, PACKET_NONE);
  EXPECT_EQ(Process(), &Flow_DefaultProcess);
}

TEST_F(WaveTest, FormatsThatOpenNothing) {
  Start();
  PacketFormat mp3 = Pcm(2, 44100, 16);
  mp3.Audio.FormatTag = 0x55;
  PacketFormat video{};
  video.Type = PACKET_VIDEO;
  const struct {
    PacketFormat Format;
    ErrorCode Answer;
    int32_t KeptType;
  } cases[] = {
      {mp3, ERR_INVALID_DATA, PACKET_NONE},
      {video, ERR_INVALID_DATA, PACKET_NONE},
      {Pcm(0, 44100, 16), ERR_NONE, PACKET_AUDIO},  // no channels: kept, nothing open
      {Pcm(2, 0, 16), ERR_NONE, PACKET_AUDIO},
      {Pcm(2, 44100, 48), ERR_INVALID_DATA, PACKET_NONE},  // no conversion serves 6-byte samples
      {PacketFormat{}, ERR_NONE, PACKET_NONE},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SetFormat(Pcm(2, 44100, 16)), ERR_NONE);
    EXPECT_EQ(SetFormat(c.Format), c.Answer);
    PacketFormat input{};
    ASSERT_EQ(Node_Get(wave_, OUTPUT_IN | PARAM_PIN_FORMAT, &input, sizeof(input)), ERR_NONE);
    EXPECT_EQ(input.Type, c.KeptType);
    EXPECT_EQ(Process(), &Flow_DefaultProcess);
    EXPECT_FALSE(PlatAudioTest_OpenFormat(nullptr));
  }
}

TEST_F(WaveOutputTest, BuffersAtFortyFourKilohertz) {
  Open44k();
  EXPECT_EQ(w()->BufferSize, kBuffer);
  EXPECT_EQ(w()->MaxBuffers, 5);
  EXPECT_EQ(w()->TicksPerBuffer, 3043);  // 32768 x 16384 / 176400
  // Five buffers are taken, then the output asks for the packet again.
  const std::vector<int16_t> s = Noise(8 * kBuffer / 2);
  size_t at = 0;
  EXPECT_EQ(Feed(s, &at), ERR_BUFFER_FULL);
  EXPECT_EQ(w()->BuffersInUse, 5);
  EXPECT_EQ(PlatAudioTest_Queued(), 0);  // nothing is written before Play
  EXPECT_EQ(Node_GetInt(wave_, OUTPUT_TOTAL), static_cast<int32_t>(2 * at));
}

// Straight 16-bit stereo into the device: after the fade-in what plays is
// the input itself.
TEST_F(WaveOutputTest, PlaysTheInputBitExactAfterTheFadeIn) {
  Open44k();
  SetPlay(true);
  const std::vector<int16_t> s = Noise(2 * 44100);
  PlayAll(s);
  const std::vector<int16_t> played = Samples(PlatAudioTest_Played());
  ASSERT_EQ(played.size(), s.size());
  for (size_t k = kFadeSamples; k < s.size(); ++k) ASSERT_EQ(played[k], s[k]) << "sample " << k;
  EXPECT_EQ(FirstDifference(played, FadedIn(s)), -1);
  EXPECT_EQ(w()->BuffersInUse, 0);
}

TEST_F(WaveOutputTest, TheEndOfAStreamWaitsUntilTheDevicePlayedEverything) {
  Open44k();
  SetPlay(true);
  const std::vector<int16_t> s = Noise(3 * kBuffer / 2);
  size_t at = 0;
  ASSERT_EQ(Feed(s, &at), ERR_NONE);
  for (int played = 0; played < 3; ++played) {
    EXPECT_EQ(Offer(nullptr, 0), ERR_BUFFER_FULL) << played << " buffers played";
    EXPECT_EQ(PlatAudioTest_Queued(), 3 - played);
    Advance(kBufferMs);
  }
  EXPECT_EQ(Offer(nullptr, 0), ERR_NONE);
  // A drop notice is counted, not taken for the end.
  EXPECT_EQ(Offer(nullptr, 0, TICK_NOT_SET, DROP_LATE), ERR_NONE);
  EXPECT_EQ(Node_GetInt(wave_, OUTPUT_DROPPED), 1);
  EXPECT_EQ(Samples(PlatAudioTest_Played()).size(), s.size());
}

TEST_F(WaveOutputTest, SoftwareVolume) {
  Open44k();
  SetPlay(true);
  const std::vector<int16_t> s(2 * 44100, 10000);
  size_t at = 0;
  ASSERT_EQ(Feed(s, &at), ERR_BUFFER_FULL);
  ASSERT_GT(PlatAudioTest_Queued(), 0);

  // Muting pulls queued buffers back and writes nothing while silent.
  ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, true), ERR_NONE);
  EXPECT_EQ(PlatAudioTest_Queued(), 0);
  ASSERT_EQ(Node_SetInt(wave_, AOUT_VOLUME, 0), ERR_NONE);
  ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, false), ERR_NONE);
  for (int i = 0; i < 20; ++i) {
    (void)Feed(s, &at);
    Advance(100);
  }
  EXPECT_EQ(PlatAudioTest_Played().size(), 0u);
  EXPECT_GT(Time(), 0);  // the clock runs on without the device

  // Volume 50 scales what is converted from now on by its gain.
  ASSERT_EQ(Node_SetInt(wave_, AOUT_VOLUME, 50), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(wave_, FLOW_FLUSH), ERR_NONE);
  at = 0;
  PlayAll(s, at);
  const std::vector<int16_t> played = Samples(PlatAudioTest_Played());
  ASSERT_EQ(played.size(), s.size());
  EXPECT_EQ(played.back(), (10000 * Wave_Gain(50, 0) + 128) / 256);  // rounded
}

TEST_F(WaveTest, DeviceVolume) {
  for (bool separate : {true, false}) {
    SCOPED_TRACE(separate ? "separate left and right" : "one volume");
    PlatAudioTestConfig config;
    config.SeparateVolume = separate;
    Start(config);
    ASSERT_EQ(Node_SetBool(Platform_Of(context_)->Advanced, ADVP_SYSTEM_VOLUME, true), ERR_NONE);
    ASSERT_EQ(Node_SetInt(wave_, AOUT_VOLUME, 70), ERR_NONE);
    uint32_t device = 0;
    ASSERT_TRUE(PlatAudio_GetVolume(&device));
    EXPECT_EQ(device, separate ? 45874u * 0x10001 : 45874u);  // 70 x 0xFFFF / 100 in each half
    EXPECT_EQ(Node_GetInt(wave_, AOUT_VOLUME), 70);
    EXPECT_EQ(w()->Gain, WAVE_GAIN_UNITY);  // the samples are left alone

    ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, true), ERR_NONE);
    ASSERT_TRUE(PlatAudio_GetVolume(&device));
    EXPECT_EQ(device, 0u);
    EXPECT_TRUE(Node_GetBool(wave_, AOUT_MUTE));
    EXPECT_EQ(Node_GetInt(wave_, AOUT_VOLUME), 70);  // kept to return to
    ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, false), ERR_NONE);

    // The device's volume changed elsewhere is read back; sound clears Mute.
    ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, true), ERR_NONE);
    ASSERT_TRUE(PlatAudio_SetVolume(0x80008000));
    EXPECT_EQ(Node_GetInt(wave_, AOUT_VOLUME), 50);
    EXPECT_FALSE(Node_GetBool(wave_, AOUT_MUTE));

    // Pre-amplification alone goes into the samples.
    ASSERT_EQ(Node_SetInt(wave_, AOUT_PREAMP, -10), ERR_NONE);
    EXPECT_EQ(w()->Gain, Wave_Gain(90, 0));
  }
}

TEST_F(WaveOutputTest, SpeedTwoHalvesTheSamplesOfEveryUnplayedBuffer) {
  Open44k();
  const std::vector<int16_t> s = Noise(8 * kBuffer / 2);
  size_t at = 0;
  ASSERT_EQ(Feed(s, &at), ERR_BUFFER_FULL);  // five buffers wait for Play
  ASSERT_EQ(SetSpeed(2, 1), ERR_NONE);
  EXPECT_EQ(w()->TicksPerBuffer, 2 * 3043);
  EXPECT_EQ(w()->BuffersInUse, 3);  // 5 buffers of samples in 2.5
  SetPlay(true);
  PlayAll(s, at);
  const std::vector<int16_t> played = Samples(PlatAudioTest_Played());
  const std::vector<int16_t> faded = FadedIn(s);
  ASSERT_EQ(played.size(), s.size() / 2);
  for (size_t k = 0; k < played.size(); k += 2) {
    ASSERT_EQ(played[k], faded[2 * k]) << "frame " << k / 2;
    ASSERT_EQ(played[k + 1], faded[2 * k + 1]) << "frame " << k / 2;
  }
  EXPECT_EQ(SetSpeed(1, 0), ERR_INVALID_DATA);
  EXPECT_EQ(SetSpeed(-1, 1), ERR_INVALID_DATA);
}

TEST_F(WaveTest, TheClockRunsAtItsSpeedWhilePlaying) {
  Start();
  ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, 100), ERR_NONE);
  EXPECT_FALSE(Node_GetBool(timer_, TIMER_PLAY));
  clock_->Advance(1000);
  EXPECT_EQ(Time(), 100);
  SetPlay(true);
  clock_->Advance(1000);
  EXPECT_EQ(Time(), 100 + 16384);
  ASSERT_EQ(SetSpeed(2, 1), ERR_NONE);
  clock_->Advance(1000);
  EXPECT_EQ(Time(), 100 + 16384 + 32768);
  SetPlay(false);
  clock_->Advance(1000);
  EXPECT_EQ(Time(), 100 + 16384 + 32768);
  ASSERT_EQ(SetSpeed(0, 1), ERR_NONE);
  EXPECT_EQ(Time(), FLOW_TIME_NONE);
  Fraction speed{};
  ASSERT_EQ(Node_Get(timer_, TIMER_SPEED, &speed, sizeof(speed)), ERR_NONE);
  EXPECT_EQ(speed.Num, 0);
  EXPECT_TRUE(Node_IsA(timer_, TIMER_CLASS));
  EXPECT_EQ(Node_Create(context_, WAVE_TIMER_CLASS), nullptr);  // only embedded
}

TEST_F(WaveOutputTest, AReturnedBufferReanchorsTheClock) {
  const struct {
    Tick SetTime;  // the clock before play
    Tick After;    // the clock when buffer 0 (0..3043) came back 190 ms later
  } cases[] = {
      {0, 3112 + (3043 - 3112) / 4},        // within 8192 ticks: a quarter of the way
      {4000, 7112 + (3043 - 7112) / 4},
      {20000, 3043},                        // farther: the end of the buffer
      {12000, 3043},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SetTime);
    Open44k();
    const std::vector<int16_t> s = Noise(5 * kBuffer / 4);  // buffers 0 and 1 complete
    size_t at = 0;
    ASSERT_EQ(Feed(s, &at), ERR_NONE);
    ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, c.SetTime), ERR_NONE);
    SetPlay(true);
    Advance(190);  // 3112 ticks
    EXPECT_EQ(PlatAudioTest_Queued(), 1);
    EXPECT_EQ(Time(), c.After);
  }
}

TEST_F(WaveOutputTest, AWaitingBufferIsWrittenWhenItIsDue) {
  Open44k();
  SetPlay(true);
  std::vector<int16_t> s = Noise(kBuffer / 2);
  size_t at = 0;
  ASSERT_EQ(Feed(s, &at, 2000), ERR_NONE);
  ASSERT_EQ(Offer(nullptr, 0), ERR_BUFFER_FULL);
  EXPECT_EQ(PlatAudioTest_Queued(), 0);  // due at 2000, more than 655 ahead of 0
  Advance(81);                           // 1327 ticks: 2000 is 673 ahead
  ASSERT_EQ(Offer(nullptr, 0), ERR_BUFFER_FULL);
  EXPECT_EQ(PlatAudioTest_Queued(), 0);
  Advance(2);  // 1359: 641 ahead
  ASSERT_EQ(Offer(nullptr, 0), ERR_BUFFER_FULL);
  EXPECT_EQ(PlatAudioTest_Queued(), 1);
}

// A device that plays what it is written at once (the free-running test
// device) has no time of its own to wait for: a buffer due far ahead of
// the clock goes to it without the clock moving. It is written in batches
// of several buffers (and the rest at the end of the stream); a batch that
// came back calls the room hook once, so that a producer told
// ERR_BUFFER_FULL can wait for it.
TEST_F(WaveOutputTest, ADevicePlayingWhenWrittenTakesBuffersWhateverTheClock) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  Open44k(config);
  std::atomic<int> rooms{0};
  const OutputRoomHook hook{[](void* data) { ++*static_cast<std::atomic<int>*>(data); }, &rooms};
  ASSERT_EQ(Node_Set(wave_, AOUT_ROOM_HOOK, &hook, sizeof(hook)), ERR_NONE);
  SetPlay(true);
  ASSERT_GE(w()->MaxBuffers, 4);
  const int32_t buffers = 2 * w()->MaxBuffers;  // more than the queue holds
  const std::vector<int16_t> s = Noise(buffers * kBuffer / 2);
  size_t at = 0;
  // The first full buffer is written alone, at once (it is heard without
  // waiting for a batch); the second waits for more.
  const std::vector<int16_t> two(s.begin(), s.begin() + kBuffer);
  ASSERT_EQ(Feed(two, &at, 20000), ERR_NONE);
  EXPECT_EQ(PlatAudioTest_Played().size(), size_t{kBuffer});
  // The device's completions come on its own thread: a full queue takes
  // more once they came back, and the end is acknowledged once every
  // buffer did (no time passes meanwhile).
  for (int rounds = 0; Feed(s, &at, 20000) == ERR_BUFFER_FULL; ++rounds) {  // due long after the clock
    ASSERT_LT(rounds, 5000) << "the buffers never came back";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int rounds = 0; Offer(nullptr, 0) == ERR_BUFFER_FULL; ++rounds) {
    ASSERT_LT(rounds, 5000) << "the buffers never came back";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(FirstDifference(Samples(PlatAudioTest_Played()), FadedIn(s)), -1);
  EXPECT_GE(rooms.load(), 3);  // at least one batch of a full queue, and the end
  EXPECT_LT(rooms.load(), buffers / 2);
  ASSERT_EQ(Node_Set(wave_, AOUT_ROOM_HOOK, nullptr, 0), ERR_NONE);
}

// A device that plays what it is written at once has no clock to wait
// for: before its first write it takes one full buffer and says it is full,
// so that a pre-roll ends there and the first samples are written at once.
TEST_F(WaveOutputTest, APausedDevicePlayingWhenWrittenTakesOneBufferBeforeItsFirstWrite) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  Open44k(config);
  const std::vector<int16_t> s = Noise(3 * kBuffer / 2);  // three buffers
  size_t at = 0;
  EXPECT_EQ(Feed(s, &at), ERR_BUFFER_FULL);
  EXPECT_GT(at, size_t{kBuffer / 2});  // the first buffer, and the start of the second
  EXPECT_LT(at, size_t{kBuffer});
  EXPECT_EQ(PlatAudioTest_Played().size(), 0u);
  SetPlay(true);
  EXPECT_EQ(PlatAudioTest_Played().size(), size_t{kBuffer});
  PlayAll(s, at);
  EXPECT_EQ(FirstDifference(Samples(PlatAudioTest_Played()), FadedIn(s)), -1);
}

TEST_F(WaveOutputTest, PauseTakesBuffersBackAndPlaysThemAgainInOrder) {
  Open44k();
  SetPlay(true);
  const std::vector<int16_t> s = Noise(3 * kBuffer / 2);
  size_t at = 0;
  ASSERT_EQ(Feed(s, &at), ERR_NONE);
  Advance(kBufferMs + 50);  // buffer 0 played, buffer 1 partly
  const size_t heard = PlatAudioTest_Played().size();
  ASSERT_GT(heard, static_cast<size_t>(kBuffer));
  SetPlay(false);
  EXPECT_EQ(PlatAudioTest_Queued(), 0);
  const Tick paused = Time();
  Advance(1000);
  EXPECT_EQ(Time(), paused);
  EXPECT_EQ(PlatAudioTest_Played().size(), heard);
  SetPlay(true);
  PlayAll(s, at);
  // What buffer 1 had begun to play is heard again from its start.
  const std::string all = Bytes(FadedIn(s).data(), s.size());
  EXPECT_EQ(FirstDifference(Samples(PlatAudioTest_Played()), Samples(all.substr(0, heard) + all.substr(kBuffer))), -1);
}

// A buffer the device has played while its completion is still on the
// way is not taken back by a pause: played at once (a device that plays
// as fast as it is written), paused and resumed, nothing plays twice.
TEST_F(WaveOutputTest, PauseTakesBackOnlyWhatHadNotPlayed) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  Open44k(config);
  const std::vector<int16_t> s = Noise(4 * kBuffer / 2);
  size_t at = 0;
  while (at < s.size()) {  // a buffer's worth at a time
    const std::vector<int16_t> part(s.begin(), s.begin() + long(std::min(s.size(), at + kBuffer / 2)));
    // Before its first write the paused device takes one full buffer.
    const ErrorCode e = Feed(part, &at);
    ASSERT_TRUE(e == ERR_NONE || e == ERR_BUFFER_FULL) << e;
    SetPlay(true);  // written and played at once; the completions follow
    SetPlay(false);
  }
  SetPlay(true);
  PlayAll(s, at);
  EXPECT_EQ(FirstDifference(Samples(PlatAudioTest_Played()), FadedIn(s)), -1)
      << PlatAudioTest_Played().size() << " bytes played of " << 2 * s.size();
}

TEST_F(WaveOutputTest, FlushForgetsWhatWaitsAndFadesInAgain) {
  Open44k();
  const std::vector<int16_t> s = Noise(3 * kBuffer / 2);
  size_t at = 0;
  ASSERT_EQ(Feed(s, &at), ERR_NONE);
  SetPlay(true);
  ASSERT_GT(PlatAudioTest_Queued(), 0);
  ASSERT_EQ(Node_SendEvent(wave_, FLOW_FLUSH), ERR_NONE);
  EXPECT_EQ(PlatAudioTest_Queued(), 0);
  EXPECT_EQ(w()->BuffersInUse, 0);
  EXPECT_EQ(w()->BuffersInDevice.load(), 0);
  ASSERT_EQ(PlatAudioTest_Played().size(), 0u);
  PlayAll(s);
  EXPECT_EQ(FirstDifference(Samples(PlatAudioTest_Played()), FadedIn(s)), -1);
}

TEST_F(WaveOutputTest, ALayoutChangeAtTheSameRateKeepsTheDeviceOpen) {
  Open44k();
  SetPlay(true);
  const size_t opens = PlatAudioTest_OpenAttempts().size();
  // Planar Q27, as the decoders give it: one plane per channel.
  PacketFormat q27 = Pcm(2, 44100, 32, AF_PLANAR);
  q27.Audio.FracBits = 27;
  ASSERT_EQ(SetFormat(q27), ERR_NONE);
  EXPECT_EQ(PlatAudioTest_OpenAttempts().size(), opens);
  std::vector<int32_t> left(44100, 1 << 26), right(44100, -(1 << 26));  // +-0.5 of full scale
  Packet p{};
  p.Data[0] = left.data();
  p.Data[1] = right.data();
  p.Length = static_cast<int32_t>(left.size() * 4);
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  ASSERT_EQ(Process()(wave_, &p, &state), ERR_NONE);
  EXPECT_EQ(Node_GetInt(wave_, OUTPUT_TOTAL), p.Length);
  while (Offer(nullptr, 0) == ERR_BUFFER_FULL) Advance(100);
  const std::vector<int16_t> played = Samples(PlatAudioTest_Played());
  ASSERT_EQ(played.size(), 2 * left.size());
  EXPECT_EQ(played[played.size() - 2], 16384);
  EXPECT_EQ(played.back(), -16384);
}

TEST_F(WaveOutputTest, SpeedZeroTakesEverythingAtOnce) {
  Open44k();
  ASSERT_EQ(SetSpeed(0, 1), ERR_NONE);
  EXPECT_EQ(Time(), FLOW_TIME_NONE);
  SetPlay(true);
  const std::vector<int16_t> s = Noise(20 * kBuffer / 2);
  // With the device queue empty the rate stretches the input.
  ASSERT_EQ(Offer(s.data(), 4608), ERR_NONE);
  EXPECT_GT(w()->Converted, 4608);
  // No queue limit and no waiting for a time; late packets are taken too.
  size_t at = 2304;
  EXPECT_EQ(Feed(s, &at), ERR_NONE);
  EXPECT_EQ(Offer(s.data(), 4608, TICK_NOT_SET, DROP_VERY_LATE), ERR_NONE);
  EXPECT_EQ(Node_GetInt(wave_, OUTPUT_TOTAL), static_cast<int32_t>(2 * s.size() + 4608));
  EXPECT_GT(PlatAudioTest_Queued(), 5);
  EXPECT_EQ(Offer(nullptr, 0), ERR_NONE);  // the end needs no waiting
}

TEST_F(WaveOutputTest, ReclaimFreesIdleBuffers) {
  Open44k();
  SetPlay(true);
  PlayAll(Noise(3 * kBuffer / 2));
  ASSERT_GT(w()->BufferCount, 0);
  EXPECT_TRUE(Reclaim_Run(wave_));
  EXPECT_EQ(w()->BufferCount, 0);
  const size_t before = PlatAudioTest_Played().size();
  ASSERT_EQ(Node_SendEvent(wave_, FLOW_FLUSH), ERR_NONE);
  PlayAll(Noise(kBuffer / 2));  // new buffers are made as needed
  EXPECT_EQ(PlatAudioTest_Played().size(), before + kBuffer);
}

// ---------------------------------------------------------------------------
// WAVO, through a test class that opens a pretend device.

std::vector<PlatAudioFormat> g_baseAttempts;
int32_t g_baseAccepts;  // bits of the only format accepted; 0: every format

ErrorCode TestOpenDevice(Node* node, bool* refused) {
  const AudioFormat& a = reinterpret_cast<WaveOutBase*>(node)->Device.Audio;
  g_baseAttempts.push_back(PlatAudioFormat{a.Channels, a.SampleRate, a.Bits});
  *refused = g_baseAccepts && !(a.Bits == g_baseAccepts && a.Channels == 1);
  return *refused ? ERR_DEVICE : ERR_NONE;
}

const MetaEntry kTestWaveOut[] = {
    MetaClass(FOURCC("TWVO")),
    META_METHOD(WaveOutBaseVmt, OpenDevice, TestOpenDevice),
    MetaEnd(WAVE_BASE_CLASS, true),
    MetaClass(FOURCC("TWVN")),  // the base's own slots
    MetaEnd(WAVE_BASE_CLASS),
};

TEST_F(WaveTest, BaseOutputChoosesItsDeviceFormat) {
  Start();
  Class_Register(context_, kTestWaveOut, nullptr);
  Node* out = Node_Create(context_, FOURCC("TWVO"));
  ASSERT_NE(out, nullptr);
  const struct {
    int32_t Quality, Channels, Rate, Bits;
    int32_t Accepts;
    std::vector<int32_t> Rates;  // asked, in order
    int32_t LastBits;
    ErrorCode Answer;
  } cases[] = {
      {2, 2, 44110, 16, 0, {44100}, 16, ERR_NONE},            // snapped
      {2, 1, 11030, 8, 0, {11025}, 8, ERR_NONE},              // 8-bit input stays 8-bit
      {1, 1, 8000, 8, 0, {22050}, 8, ERR_NONE},
      {1, 2, 32000, 16, 0, {22050}, 16, ERR_NONE},
      {2, 2, 37000, 16, 8, {37000, 44100, 22050, 22050, 22050}, 8, ERR_NONE},
      {2, 2, 36000, 16, 8, {36000, 22050, 22050, 22050}, 8, ERR_NONE},  // 44100 only above 36000 Hz
      {2, 1, 22050, 16, 24, {22050, 22050}, 8, ERR_DEVICE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz " << c.Bits << "-bit, quality " << c.Quality);
    ASSERT_EQ(Node_SetInt(out, AOUT_QUALITY, c.Quality), ERR_NONE);
    g_baseAttempts.clear();
    g_baseAccepts = c.Accepts;
    const PacketFormat in = Pcm(c.Channels, c.Rate, c.Bits);
    EXPECT_EQ(WaveOutBase_Vmt(out)->OpenFormat(out, &in), c.Answer);
    std::vector<int32_t> rates;
    for (const PlatAudioFormat& f : g_baseAttempts) rates.push_back(f.SampleRate);
    EXPECT_EQ(rates, c.Rates);
    EXPECT_EQ(g_baseAttempts.back().Bits, c.LastBits);
  }
  PacketFormat mp3 = Pcm(2, 44100, 16);
  mp3.Audio.FormatTag = 0x55;
  EXPECT_EQ(WaveOutBase_Vmt(out)->OpenFormat(out, &mp3), ERR_INVALID_DATA);
  Node_Release(out);

  Node* bare = Node_Create(context_, FOURCC("TWVN"));
  ASSERT_NE(bare, nullptr);
  const PacketFormat in = Pcm(2, 44100, 16);
  EXPECT_EQ(WaveOutBase_Vmt(bare)->OpenFormat(bare, &in), ERR_NOT_SUPPORTED);
  EXPECT_EQ(WaveOutBase_Vmt(bare)->CloseDevice(bare), ERR_NOT_SUPPORTED);
  ASSERT_EQ(Node_SetBool(bare, FLOW_LOW_DELAY, true), ERR_NONE);
  EXPECT_TRUE(Node_GetBool(bare, FLOW_LOW_DELAY));
  Node_Release(bare);
}

}  // namespace
}  // namespace wavetest
