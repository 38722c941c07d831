// The wave output in a started program Context, playing into the test
// wave-out device: packets of known samples, the device's manual play head
// moved together with the tick count, what the device played.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/graph/flow.h"
#include "engine/output/output.h"
#include "engine/graph/timer.h"
#include "engine/output/wave.h"
#include "engine/output/wave_base.h"
#include "framework/context/platform.h"
#include "platform/audio/testdevice.h"
#include "tests/platform/manual_clock.h"

namespace wavetest {

inline void RegisterWaveClasses(Context* context) {
  for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_TimerClasses, g_WaveBaseClass, g_WaveClasses})
    Class_Register(context, block, nullptr);
}

// A normalised PCM format.
inline PacketFormat Pcm(int32_t channels, int32_t rate, int32_t bits, int32_t flags = 0) {
  PacketFormat f{};
  f.Type = PACKET_AUDIO;
  f.Audio.FormatTag = WAVE_FORMAT_PCM;
  f.Audio.Channels = channels;
  f.Audio.SampleRate = rate;
  f.Audio.Bits = bits;
  f.Audio.Flags = flags;
  Packet_FormatNormalize(&f);
  return f;
}

// 16-bit samples that look like noise and cover the whole range.
inline std::vector<int16_t> Noise(size_t count, uint32_t seed = 1) {
  std::vector<int16_t> s(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<int16_t>(seed >> 16);
  }
  return s;
}

inline std::string Bytes(const int16_t* samples, size_t count) {
  return std::string(reinterpret_cast<const char*>(samples), count * 2);
}

// The samples after the output's fade-in at 44100 Hz stereo: sample k is
// scaled by 3k / 32768 (0x50000 / 88200 = 3 per sample) until that reaches
// full level, after the 10923rd sample.
inline std::vector<int16_t> FadedIn(std::vector<int16_t> s, int32_t step = 3) {
  for (size_t k = 0; k < s.size() && static_cast<int64_t>(k) * step < 0x8000; ++k)
    s[k] = static_cast<int16_t>(s[k] * (static_cast<int32_t>(k) * step) >> 15);
  return s;
}

// The index of the first sample where a and b differ (where the shorter
// ends, when one is the start of the other); -1 when they are equal.
inline int64_t FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

class WaveTest : public testing::Test {
 protected:
  // manualTime: the tick count is driven by hand (Advance), else it is the
  // host's.
  explicit WaveTest(bool manualTime = true) {
    // Installed before the Context: the output reads the tick count as it is made.
    if (manualTime) clock_.emplace(1000);
  }
  void TearDown() override { Stop(); }

  // Starts a program Context with the wave classes over the test device.
  void Start(const PlatAudioTestConfig& config = PlatAudioTestConfig{}) {
    Stop();
    unsetenv("VELMORA_AUDIO_OUT");
    PlatAudioTest_Install(config);
    context_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_NE(context_, nullptr);
    Platform* p = Platform_Of(context_);
    p->Errors.Callback = &WaveTest::Collect;
    p->Errors.CallbackData = &errors_;
    ASSERT_EQ(Context_Start(context_, RegisterWaveClasses), ERR_NONE);
    wave_ = Node_FindSingleton(context_, WAVE_CLASS);
    timer_ = wave_ ? Node_GetNode(wave_, AOUT_TIMER) : nullptr;
  }
  void Stop() {
    Context_Destroy(context_);
    context_ = nullptr;
    wave_ = timer_ = nullptr;
    PlatAudioTest_Uninstall();
  }

  WaveOutput* w() { return reinterpret_cast<WaveOutput*>(wave_); }

  ErrorCode SetFormat(const PacketFormat& f) {
    return Node_Set(wave_, OUTPUT_IN | PARAM_PIN_FORMAT, &f, sizeof(f));
  }
  PacketFormat DeviceFormat() {
    PacketFormat f{};
    EXPECT_EQ(Node_Get(wave_, OUTPUT_OUT | PARAM_PIN_FORMAT, &f, sizeof(f)), ERR_NONE);
    return f;
  }
  PacketProcessFn Process() {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(wave_, OUTPUT_IN | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    return fn;
  }
  // Offers one interleaved packet (nullptr data: no packet).
  ErrorCode Offer(const void* data, int32_t bytes, Tick refTime = TICK_NOT_SET, int32_t dropLevel = DROP_NONE) {
    const FlowState state{dropLevel, TICK_NOT_SET};
    if (!data) return Process()(wave_, nullptr, &state);
    Packet p{};
    p.Data[0] = const_cast<void*>(data);
    p.Length = bytes;
    p.RefTime = refTime;
    return Process()(wave_, &p, &state);
  }

  // 16-bit samples at 44100 Hz stereo in packets of 1152 frames, timed
  // from start, from sample *at on; answers the last answer (ERR_BUFFER_FULL
  // when the output stopped taking them).
  ErrorCode Feed(const std::vector<int16_t>& s, size_t* at, Tick start = 0) {
    constexpr size_t kPacket = 2 * 1152;
    while (*at < s.size()) {
      const size_t n = std::min(kPacket, s.size() - *at);
      const Tick ref = start + static_cast<Tick>(static_cast<int64_t>(*at / 2) * TICKSPERSEC / 44100);
      const ErrorCode e = Offer(s.data() + *at, static_cast<int32_t>(2 * n), ref);
      if (e != ERR_NONE) return e;
      *at += n;
    }
    return ERR_NONE;
  }

  void SetPlay(bool on) { ASSERT_EQ(Node_SetBool(timer_, TIMER_PLAY, on), ERR_NONE); }
  ErrorCode SetSpeed(int32_t num, int32_t den) {
    const Fraction f{num, den};
    return Node_Set(timer_, TIMER_SPEED, &f, sizeof(f));
  }
  Tick Time() { return Node_GetInt(timer_, TIMER_TIME); }

  // Play time passes: the tick count first, then the device's play head
  // (its completions are delivered before this returns).
  void Advance(int ms) {
    clock_->Advance(static_cast<uint32_t>(ms));
    PlatAudioTest_Advance(ms);
  }

  // Feeds all of s while the device plays, then ends the stream and plays
  // it out.
  void PlayAll(const std::vector<int16_t>& s, size_t at = 0) {
    for (int rounds = 0; rounds < 10000; ++rounds) {
      const ErrorCode e = Feed(s, &at);
      if (e == ERR_NONE) break;
      ASSERT_EQ(e, ERR_BUFFER_FULL);
      Advance(50);
    }
    for (int rounds = 0; Offer(nullptr, 0) == ERR_BUFFER_FULL; ++rounds) {
      ASSERT_LT(rounds, 10000) << "the end of the stream is never acknowledged";
      Advance(50);
    }
  }

  static std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }

  std::optional<testsupport::ManualClock> clock_;
  Context* context_ = nullptr;
  Node* wave_ = nullptr;
  Node* timer_ = nullptr;
  std::vector<std::u16string> errors_;

 private:
  static int Collect(void* data, FourCC, const char16_t* text) {
    static_cast<std::vector<std::u16string>*>(data)->push_back(text);
    return 0;
  }
};

}  // namespace wavetest
