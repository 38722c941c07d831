// The wave-out layer on its test device (manual clock, files, refusals and
// failures, the environment's choice) and on SDL2's dummy driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/testdevice.h"
#include "platform/os/clock.h"
#include "tests/platform/audio/audio_support.h"
#include "tests/support/isolation.h"

namespace {

using testsupport::BufferSet;
using testsupport::Completions;

constexpr PlatAudioFormat kMono8k{1, 8000, 8};  // 8 bytes per ms

// Leaves the layer to its default choice after every test.
class AudioLayer : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELMORA_AUDIO_OUT");
    unsetenv("VELMORA_AUDIO_PACE");
  }
  void TearDown() override {
    PlatAudio_Close(device_);
    PlatAudioTest_Uninstall();
    unsetenv("VELMORA_AUDIO_OUT");
    unsetenv("VELMORA_AUDIO_PACE");
  }
  PlatAudioOpenResult Open(const PlatAudioFormat& format) {
    return PlatAudio_Open(format, &Completions::Done, &done_, &device_);
  }
  void Close() {
    PlatAudio_Close(device_);
    device_ = nullptr;
  }

  PlatAudioDevice* device_ = nullptr;
  Completions done_;
  BufferSet buffers_;
};

using AudioTestDevice = AudioLayer;

TEST_F(AudioTestDevice, CountCapsAndVolume) {
  struct Case {
    int count;
    bool separate;
    uint32_t set, get;
  } cases[] = {{1, true, 0x12345678, 0x12345678}, {1, false, 0x12345678, 0x5678}, {0, true, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.count << " device(s), separate " << k.separate);
    PlatAudioTestConfig config;
    config.DeviceCount = k.count;
    config.SeparateVolume = k.separate;
    PlatAudioTest_Install(config);
    EXPECT_EQ(PlatAudio_DeviceCount(), k.count);
    PlatAudioCaps caps{};
    EXPECT_EQ(PlatAudio_GetCaps(0, &caps), k.count > 0);
    EXPECT_FALSE(PlatAudio_GetCaps(1, &caps));
    if (k.count) {
      EXPECT_EQ(caps.SeparateVolume, k.separate);
    }
    uint32_t volume = 0;
    if (!k.count) {
      EXPECT_FALSE(PlatAudio_GetVolume(&volume));
      EXPECT_FALSE(PlatAudio_SetVolume(k.set));
      continue;
    }
    ASSERT_TRUE(PlatAudio_GetVolume(&volume));
    EXPECT_EQ(volume, 0xFFFFFFFFu) << "full at start";
    ASSERT_TRUE(PlatAudio_SetVolume(k.set));
    ASSERT_TRUE(PlatAudio_GetVolume(&volume));
    EXPECT_EQ(volume, k.get);
  }
}

TEST_F(AudioTestDevice, OpenAnswersAndRecordsEveryAttempt) {
  PlatAudioTestConfig config;
  config.Refuses = [](const PlatAudioFormat& f) { return f.SampleRate == 48000; };
  PlatAudioTest_Install(config);
  const PlatAudioFormat attempts[] = {{2, 48000, 16}, {2, 44100, 12}, {9, 44100, 16}, {2, 44100, 16}, {1, 8000, 8}};
  EXPECT_EQ(Open(attempts[0]), PlatAudioOpenResult::BadFormat);
  EXPECT_EQ(Open(attempts[1]), PlatAudioOpenResult::BadFormat);
  EXPECT_EQ(Open(attempts[2]), PlatAudioOpenResult::BadFormat);
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(Open(attempts[3]), PlatAudioOpenResult::Ok);
  PlatAudioDevice* second = nullptr;
  EXPECT_EQ(PlatAudio_Open(attempts[4], &Completions::Done, &done_, &second), PlatAudioOpenResult::Failed)
      << "one device open at a time";
  const std::vector<PlatAudioFormat> seen = PlatAudioTest_OpenAttempts();
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Channels, attempts[i].Channels);
    EXPECT_EQ(seen[i].SampleRate, attempts[i].SampleRate);
    EXPECT_EQ(seen[i].Bits, attempts[i].Bits);
  }
  Close();

  for (int variant = 0; variant < 2; ++variant) {
    PlatAudioTestConfig failing;
    failing.DeviceCount = variant;   // none, or one that fails to open
    failing.FailOpen = variant == 1;
    PlatAudioTest_Install(failing);
    EXPECT_EQ(Open(kMono8k), PlatAudioOpenResult::Failed);
    EXPECT_EQ(device_, nullptr);
  }
}

// The play head moves only with the manual clock; each buffer completes
// when its last byte played, in order, on the dispatcher's thread, and the
// completion may write again.
TEST_F(AudioTestDevice, ManualClockPlaysBuffersInOrder) {
  PlatAudioTest_Install({});
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);
  PlatAudioBuffer* a = buffers_.Make(80, 0);     // 10 ms
  PlatAudioBuffer* b = buffers_.Make(40, 100);   // 5 ms
  PlatAudioBuffer* c = buffers_.Make(0, 0);      // empty
  PlatAudioBuffer* d = buffers_.Make(160, 150);  // 20 ms
  int rewrites = 0;
  done_.OnCompletion([&](PlatAudioBuffer* buffer) {
    if (buffer == b && rewrites++ == 0) {
      EXPECT_TRUE(PlatAudio_Write(device_, buffer));
    }
  });
  for (PlatAudioBuffer* buffer : {a, b, c, d}) ASSERT_TRUE(PlatAudio_Write(device_, buffer));
  EXPECT_EQ(PlatAudioTest_Queued(), 4);

  PlatAudioTest_Advance(9);
  EXPECT_TRUE(done_.Buffers().empty());
  PlatAudioTest_Advance(1);
  EXPECT_EQ(done_.Buffers(), (std::vector<PlatAudioBuffer*>{a}));
  PlatAudioTest_Advance(15);  // b, c and half of d
  EXPECT_EQ(done_.Buffers(), (std::vector<PlatAudioBuffer*>{a, b, c}));
  EXPECT_EQ(PlatAudioTest_Played(), BufferSet::Bytes(a) + BufferSet::Bytes(b) + BufferSet::Bytes(d).substr(0, 80));
  PlatAudioTest_Advance(100);  // the rest of d, then b again, then silence
  EXPECT_EQ(done_.Buffers(), (std::vector<PlatAudioBuffer*>{a, b, c, d, b}));
  EXPECT_EQ(PlatAudioTest_Queued(), 0);

  // Silence is not banked: a buffer written now needs its own time.
  PlatAudioBuffer* e = buffers_.Make(8, 7);
  ASSERT_TRUE(PlatAudio_Write(device_, e));
  PlatAudioTest_Advance(1);
  EXPECT_EQ(done_.Buffers().size(), 6u);
  EXPECT_EQ(PlatAudioTest_Played(), BufferSet::Bytes(a) + BufferSet::Bytes(b) + BufferSet::Bytes(d) +
                                        BufferSet::Bytes(b) + BufferSet::Bytes(e));
  for (uint32_t thread : done_.Threads()) EXPECT_NE(thread, PlatThread_CurrentId());
}

TEST_F(AudioTestDevice, ResetAndCloseCompleteWhatIsQueued) {
  PlatAudioTest_Install({});
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);
  PlatAudioBuffer* a = buffers_.Make(8, 0);
  PlatAudioBuffer* b = buffers_.Make(80, 10);
  PlatAudioBuffer* c = buffers_.Make(80, 20);
  for (PlatAudioBuffer* buffer : {a, b, c}) ASSERT_TRUE(PlatAudio_Write(device_, buffer));
  PlatAudioTest_Advance(2);  // a and a quarter of b
  PlatAudio_Reset(device_);
  EXPECT_EQ(done_.Buffers(), (std::vector<PlatAudioBuffer*>{a, b, c}));
  const std::vector<uint32_t> threads = done_.Threads();
  EXPECT_EQ(threads[1], PlatThread_CurrentId()) << "the reset delivers on the caller's thread";
  EXPECT_EQ(threads[2], PlatThread_CurrentId());
  EXPECT_EQ(PlatAudioTest_Queued(), 0);

  // After the reset a buffer plays from its start; a refused write gets no
  // completion; the close completes what is queued.
  ASSERT_TRUE(PlatAudio_Write(device_, c));
  PlatAudioTest_Advance(10);
  PlatAudioTest_SetFailWrites(true);
  EXPECT_FALSE(PlatAudio_Write(device_, a));
  PlatAudioTest_SetFailWrites(false);
  ASSERT_TRUE(PlatAudio_Write(device_, b));
  ASSERT_TRUE(PlatAudio_Write(device_, a));
  EXPECT_EQ(PlatAudioTest_Played(), BufferSet::Bytes(a) + BufferSet::Bytes(b).substr(0, 8) + BufferSet::Bytes(c));
  Close();
  EXPECT_EQ(done_.Buffers(), (std::vector<PlatAudioBuffer*>{a, b, c, c, b, a}));
  PlatAudioTest_Advance(100);
  EXPECT_EQ(done_.Buffers().size(), 6u) << "nothing after the close";
}

uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

void ExpectWav(const std::string& file, const PlatAudioFormat& f, const std::string& data) {
  ASSERT_EQ(file.size(), 44 + data.size());
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(Le(file, 4, 4), 36 + data.size());
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le(file, 16, 4), 16u);
  EXPECT_EQ(Le(file, 20, 2), 1u);
  EXPECT_EQ(Le(file, 22, 2), static_cast<uint32_t>(f.Channels));
  EXPECT_EQ(Le(file, 24, 4), static_cast<uint32_t>(f.SampleRate));
  EXPECT_EQ(Le(file, 28, 4), static_cast<uint32_t>(f.SampleRate * f.Channels * f.Bits / 8));
  EXPECT_EQ(Le(file, 32, 2), static_cast<uint32_t>(f.Channels * f.Bits / 8));
  EXPECT_EQ(Le(file, 34, 2), static_cast<uint32_t>(f.Bits));
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(Le(file, 40, 4), data.size());
  EXPECT_TRUE(file.substr(44) == data);
}

// What plays goes to the file: a reopen in the same format appends, one in
// another format starts the next file (the same one while nothing played);
// a name without ".wav" gets raw PCM.
TEST_F(AudioTestDevice, WritesWhatPlaysToAFile) {
  PlatAudioTestConfig config;
  config.Path = testsupport::TempPath("out.wav");
  PlatAudioTest_Install(config);
  const PlatAudioFormat stereo{2, 22050, 16};
  PlatAudioBuffer* a = buffers_.Make(880, 1);  // 220 frames, within 10 ms
  PlatAudioBuffer* b = buffers_.Make(400, 9);
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);  // closed before anything played
  Close();
  ASSERT_EQ(Open(stereo), PlatAudioOpenResult::Ok);
  ASSERT_TRUE(PlatAudio_Write(device_, a));
  PlatAudioTest_Advance(10);
  ExpectWav(testsupport::ReadFile(config.Path), stereo, BufferSet::Bytes(a));  // readable while playing
  Close();
  ASSERT_EQ(Open(stereo), PlatAudioOpenResult::Ok);
  ASSERT_TRUE(PlatAudio_Write(device_, b));
  PlatAudioTest_Advance(10);
  Close();
  ExpectWav(testsupport::ReadFile(config.Path), stereo, BufferSet::Bytes(a) + BufferSet::Bytes(b));
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);
  ASSERT_TRUE(PlatAudio_Write(device_, b));
  PlatAudioTest_Advance(100);
  Close();
  ExpectWav(testsupport::ReadFile(testsupport::TempPath("out.2.wav")), kMono8k, BufferSet::Bytes(b));

  config.Path = testsupport::TempPath("out.pcm");
  PlatAudioTest_Install(config);
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);
  ASSERT_TRUE(PlatAudio_Write(device_, a));
  PlatAudioTest_Advance(200);
  Close();
  EXPECT_EQ(testsupport::ReadFile(config.Path), BufferSet::Bytes(a));
}

// A chain written at once to a device that plays what it is written: the
// file gets its bytes in order, and the owner gets them back as one chain
// (a refused chain gets nothing back and leaves the file as it was).
TEST_F(AudioTestDevice, AChainPlaysInOrderAndComesBackInOneGo) {
  PlatAudioTestConfig config;
  config.Pace = PlatAudioPace::Free;
  config.Path = testsupport::TempPath("chain.pcm");
  PlatAudioTest_Install(config);
  struct Chains {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<std::vector<PlatAudioBuffer*>> Got;
    static void Done(void* self, PlatAudioBuffer* first) {
      auto* c = static_cast<Chains*>(self);
      std::vector<PlatAudioBuffer*> chain;
      for (PlatAudioBuffer* b = first; b; b = b->Next) chain.push_back(b);
      std::lock_guard lock(c->Mutex);
      c->Got.push_back(chain);
      c->Changed.notify_all();
    }
  } chains;
  ASSERT_EQ(PlatAudio_OpenChained(kMono8k, &Chains::Done, &chains, &device_), PlatAudioOpenResult::Ok);
  PlatAudioBuffer* a = buffers_.Make(300, 1);
  PlatAudioBuffer* b = buffers_.Make(0, 0);  // empty: comes back with the rest
  PlatAudioBuffer* c = buffers_.Make(500, 7);
  a->Next = b;
  b->Next = c;
  PlatAudioTest_SetFailWrites(true);
  EXPECT_FALSE(PlatAudio_WriteChain(device_, a));
  PlatAudioTest_SetFailWrites(false);
  ASSERT_TRUE(PlatAudio_WriteChain(device_, a));
  {
    std::unique_lock lock(chains.Mutex);
    ASSERT_TRUE(chains.Changed.wait_for(lock, std::chrono::seconds(5), [&] { return !chains.Got.empty(); }));
  }
  Close();
  ASSERT_EQ(chains.Got.size(), 1u);
  EXPECT_EQ(chains.Got[0], (std::vector<PlatAudioBuffer*>{a, b, c}));
  for (const PlatAudioBuffer* x : {a, b, c}) EXPECT_EQ(x->Dropped, 0u);
  const std::string played = BufferSet::Bytes(a) + BufferSet::Bytes(c);
  EXPECT_EQ(PlatAudioTest_Played(), played);
  EXPECT_EQ(testsupport::ReadFile(config.Path), played);
}

// A tick source a test moves while the pacing thread reads it.
class SharedClock {
 public:
  SharedClock() {
    source_ = PlatClockSource{&SharedClock::Ticks, nullptr, this};
    PlatClock_Replace(&source_);
  }
  ~SharedClock() { PlatClock_Replace(nullptr); }
  void Advance(uint32_t ms) { ticks_ += ms; }

 private:
  static uint32_t Ticks(void* self) { return static_cast<SharedClock*>(self)->ticks_.load(); }
  std::atomic<uint32_t> ticks_{1000};
  PlatClockSource source_{};
};

// VELMORA_AUDIO_OUT selects the test device from outside: it runs free,
// or by the clock with VELMORA_AUDIO_PACE=realtime.
TEST_F(AudioLayer, EnvironmentSelectsTheTestDevice) {
  const std::string path = testsupport::TempPath("free.wav");
  setenv("VELMORA_AUDIO_OUT", path.c_str(), 1);
  EXPECT_TRUE(PlatAudioTest_Selected());
  EXPECT_EQ(PlatAudio_DeviceCount(), 1);
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);
  PlatAudioBuffer* a = buffers_.Make(8000, 0);  // a second of sound, played at once
  PlatAudioBuffer* b = buffers_.Make(16, 3);
  ASSERT_TRUE(PlatAudio_Write(device_, a));
  ASSERT_TRUE(PlatAudio_Write(device_, b));
  ASSERT_TRUE(done_.WaitFor(2));
  Close();
  ExpectWav(testsupport::ReadFile(path), kMono8k, BufferSet::Bytes(a) + BufferSet::Bytes(b));

  PlatAudioTest_Uninstall();
  setenv("VELMORA_AUDIO_OUT", testsupport::TempPath("paced.wav").c_str(), 1);
  setenv("VELMORA_AUDIO_PACE", "realtime", 1);
  SharedClock clock;
  ASSERT_EQ(Open(kMono8k), PlatAudioOpenResult::Ok);
  ASSERT_TRUE(PlatAudio_Write(device_, b));  // 2 ms
  EXPECT_FALSE(done_.WaitFor(3, 50)) << "the clock has not moved";
  for (int i = 0; i < 500 && !done_.WaitFor(3, 10); ++i) clock.Advance(1);
  EXPECT_EQ(done_.Buffers().size(), 3u);
  Close();

  unsetenv("VELMORA_AUDIO_OUT");
  PlatAudioTest_Uninstall();
  EXPECT_FALSE(PlatAudioTest_Selected());
}

#ifndef VELMORA_AUDIO_NO_SDL  // builds without SDL2 have only the test device
// SDL2 with its dummy driver, which consumes the audio in real time.
TEST_F(AudioLayer, SdlPlaysAndResets) {
  ASSERT_FALSE(PlatAudioTest_Selected());
  ASSERT_EQ(PlatAudio_DeviceCount(), 1);
  PlatAudioCaps caps{};
  ASSERT_TRUE(PlatAudio_GetCaps(0, &caps));
  EXPECT_TRUE(caps.SeparateVolume);
  EXPECT_EQ(Open({2, 44100, 24}), PlatAudioOpenResult::BadFormat);
  ASSERT_EQ(Open({2, 44100, 16}), PlatAudioOpenResult::Ok);
  ASSERT_TRUE(PlatAudio_SetVolume(0x80008000));  // scaled in SDL's callback
  std::vector<PlatAudioBuffer*> written;
  for (int i = 0; i < 4; ++i) written.push_back(buffers_.Make(1764, static_cast<uint8_t>(i)));  // 10 ms each
  int rewrites = 0;
  done_.OnCompletion([&](PlatAudioBuffer* buffer) {
    if (buffer == written[0] && rewrites++ == 0) {
      EXPECT_TRUE(PlatAudio_Write(device_, buffer));
    }
  });
  for (PlatAudioBuffer* buffer : written) ASSERT_TRUE(PlatAudio_Write(device_, buffer));
  ASSERT_TRUE(done_.WaitFor(5));
  written.push_back(written[0]);
  EXPECT_EQ(done_.Buffers(), written);

  // A second of sound, reset at once: every buffer is back when Reset returns.
  std::vector<PlatAudioBuffer*> more;
  for (int i = 0; i < 100; ++i) more.push_back(buffers_.Make(1764, static_cast<uint8_t>(i)));
  for (PlatAudioBuffer* buffer : more) ASSERT_TRUE(PlatAudio_Write(device_, buffer));
  PlatAudio_Reset(device_);
  const std::vector<PlatAudioBuffer*> all = done_.Buffers();
  ASSERT_EQ(all.size(), 105u);
  EXPECT_TRUE(std::equal(more.begin(), more.end(), all.begin() + 5));
  Close();
}
#endif

}  // namespace
