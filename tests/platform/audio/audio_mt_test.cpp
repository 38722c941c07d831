// The wave-out layer under threads: completions from the test device's
// real-time pacing thread (and from SDL2's dummy driver) race writes,
// resets and volume changes. Every buffer written completes exactly once,
// in write order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/testdevice.h"
#include "platform/os/clock.h"

namespace {

constexpr PlatAudioFormat kFormat{1, 8000, 16};  // 16 bytes per ms
constexpr uint32_t kBufferBytes = 160;           // 10 ms
constexpr int kPool = 12;

// Buffers go round: taken by the writer, returned by their completion.
struct Race {
  PlatAudioDevice* device = nullptr;
  std::vector<uint8_t> data = std::vector<uint8_t>(kBufferBytes, 0x40);
  PlatAudioBuffer buffers[kPool]{};
  std::mutex lock;  // the owner's lock, taken around writes and in completions
  std::vector<PlatAudioBuffer*> free;
  uintptr_t lastDone = 0;
  int written = 0;
  int completed = 0;
  bool outOfOrder = false;

  static void Done(void* self, PlatAudioBuffer* buffer) {
    auto* r = static_cast<Race*>(self);
    std::lock_guard guard(r->lock);
    const auto sequence = reinterpret_cast<uintptr_t>(buffer->User);
    if (sequence <= r->lastDone) r->outOfOrder = true;
    r->lastDone = sequence;
    ++r->completed;
    r->free.push_back(buffer);
  }

  // Runs a writer, a resetter and a volume changer for ms of real time.
  void Run(int ms) {
    for (PlatAudioBuffer& b : buffers) {
      b.Data = data.data();
      b.Length = kBufferBytes;
      free.push_back(&b);
    }
    ASSERT_EQ(PlatAudio_Open(kFormat, &Race::Done, this, &device), PlatAudioOpenResult::Ok);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      uintptr_t sequence = 0;
      while (!stop.load()) {
        std::unique_lock guard(lock);
        if (free.empty()) {
          guard.unlock();
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          continue;
        }
        PlatAudioBuffer* b = free.back();
        free.pop_back();
        b->User = reinterpret_cast<void*>(++sequence);
        if (PlatAudio_Write(device, b)) ++written;
        else free.push_back(b);
      }
    });
    std::thread resetter([&] {
      while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        PlatAudio_Reset(device);  // never under the owner's lock
      }
    });
    std::thread volume([&] {
      for (uint32_t v = 0; !stop.load(); v += 0x1111) {
        PlatAudio_SetVolume(v);
        uint32_t back;
        PlatAudio_GetVolume(&back);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop = true;
    writer.join();
    resetter.join();
    volume.join();
    PlatAudio_Close(device);
    std::lock_guard guard(lock);
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(completed, written);
    EXPECT_EQ(free.size(), static_cast<size_t>(kPool));
    EXPECT_GT(completed, kPool) << "buffers went round";
  }
};

// Time on the test device runs 16 times faster than the host's.
uint32_t FastTicks(void*) {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() * 16);
}

TEST(AudioLayerThreads, PacedTestDeviceRacesWritesAndResets) {
  unsetenv("VELMORA_AUDIO_OUT");
  PlatClockSource fast{&FastTicks, nullptr, nullptr};
  PlatClock_Replace(&fast);
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Realtime;
  config.Capture = false;
  PlatAudioTest_Install(config);
  Race race;
  race.Run(300);  // about five seconds of sound
  PlatAudioTest_Uninstall();
  PlatClock_Replace(nullptr);
}

#ifndef VELMORA_AUDIO_NO_SDL  // builds without SDL2 have only the test device
TEST(AudioLayerThreads, SdlRacesWritesAndResets) {
  unsetenv("VELMORA_AUDIO_OUT");
  PlatAudioTest_Uninstall();
  Race race;
  race.Run(300);
}
#endif

}  // namespace
