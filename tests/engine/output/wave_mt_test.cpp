// The wave output under threads: the test device's real-time pacing thread
// returns buffers while a feeding thread offers packets, a control thread
// pauses, resumes, changes the speed and the volume and flushes, and a
// reader watches the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/output/wave.h"
#include "framework/runtime/thread.h"
#include "tests/engine/output/wave_fixture.h"

namespace wavetest {
namespace {

constexpr int32_t kRate = 8000;
constexpr int32_t kPacketFrames = 160;  // 20 ms

class WaveThreads : public WaveTest {
 protected:
  WaveThreads() : WaveTest(false) {}
};

TEST_F(WaveThreads, CompletionsRacePacketsPauseSpeedAndFlush) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Realtime;
  config.Capture = false;
  Start(config);
  ASSERT_NE(wave_, nullptr);
  ASSERT_EQ(Node_SetInt(wave_, AOUT_PRELOAD, TICKSPERSEC), ERR_NONE);
  ASSERT_EQ(SetFormat(Pcm(1, kRate, 16)), ERR_NONE);
  ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, 0), ERR_NONE);
  SetPlay(true);

  const std::vector<int16_t> noise = Noise(kRate);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::atomic<Tick> fed{0};  // the time of the feeder's next packet
  std::thread feeder([&] {
    int64_t frame = 0;
    while (!stop.load()) {
      const int16_t* at = noise.data() + frame % (kRate / kPacketFrames * kPacketFrames);
      const Tick ref = static_cast<Tick>(frame * TICKSPERSEC / kRate);
      if (Offer(at, 2 * kPacketFrames, ref) == ERR_NONE) {
        frame += kPacketFrames;
        taken.fetch_add(1);
        fed.store(static_cast<Tick>(frame * TICKSPERSEC / kRate));
      } else {
        Thread_Sleep(2);
      }
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      (void)Time();
      Thread_Sleep(1);
    }
  });

  const Fraction speeds[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
    switch (step % 6) {
      case 0: SetPlay(false); break;
      case 1: SetPlay(true); break;
      case 2: ASSERT_EQ(Node_Set(timer_, TIMER_SPEED, &speeds[step / 6 % 4], sizeof(Fraction)), ERR_NONE); break;
      case 3: ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, step / 6 % 2 == 0), ERR_NONE); break;
      case 4: ASSERT_EQ(Node_SetInt(wave_, AOUT_VOLUME, 40 + step % 60), ERR_NONE); break;
      default:  // a seek, as the player does it: flush, then the new time
        ASSERT_EQ(Node_SendEvent(wave_, FLOW_FLUSH), ERR_NONE);
        ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, fed.load()), ERR_NONE);
        break;
    }
    Thread_Sleep(15 + step % 20);
  }
  stop.store(true);
  feeder.join();
  reader.join();
  EXPECT_GT(taken.load(), 50);

  // Played out to the end, then closed: every buffer came back. Muting and
  // the speeds let the feeder run ahead of the clock; the clock is set to
  // where it stopped.
  ASSERT_EQ(SetSpeed(1, 1), ERR_NONE);
  ASSERT_EQ(Node_SetInt(timer_, TIMER_TIME, fed.load()), ERR_NONE);
  ASSERT_EQ(Node_SetBool(wave_, AOUT_MUTE, false), ERR_NONE);
  SetPlay(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Offer(nullptr, 0) == ERR_BUFFER_FULL) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the end of the stream is never acknowledged";
    Thread_Sleep(5);
  }
  EXPECT_EQ(w()->BuffersInDevice.load(), 0);
  ASSERT_EQ(Node_Set(wave_, OUTPUT_IN | PARAM_PIN_FORMAT, nullptr, 0), ERR_NONE);
  EXPECT_EQ(w()->BuffersInUse, 0);
  EXPECT_EQ(w()->BufferCount, 0);
}

}  // namespace
}  // namespace wavetest
