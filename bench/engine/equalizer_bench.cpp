// Equalizer filter speed on stereo 44.1 kHz audio, in sample frames per
// second and as a multiple of real time, with 0, 2 and 10 bands active
// (a pair of bands at 0 dB costs nothing). Each iteration filters one
// packet of 1152 frames freshly copied into the Q27 planes, as the node's
// converter leaves them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/audio/eq_filter.h"

namespace {

constexpr int32_t kFrames = 1152;
constexpr int32_t kRate = 44100;

void Filter(benchmark::State& state) {
  const auto active = static_cast<int>(state.range(0));
  int32_t bands[EQ_BANDS] = {};
  for (int k = 0; k < active; ++k) bands[k] = (k % 2) ? -6 : 9;
  EqFilter f{};
  f.NormGain = EQ_ONE;
  EqFilter_SetCoefficients(&f, bands, 0, false);

  std::vector<int32_t> source(2 * kFrames);
  uint32_t seed = 1;
  for (int32_t& v : source) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int32_t>(static_cast<int16_t>(seed >> 16)) * 4096;  // 16-bit PCM in Q27
  }
  std::vector<int32_t> work(2 * kFrames), bandInput(kFrames);
  int32_t* planes[2] = {work.data(), work.data() + kFrames};
  int64_t frames = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), source.data(), work.size() * sizeof(int32_t));
    EqFilter_Run(&f, planes, 2, kFrames, bandInput.data());
    benchmark::DoNotOptimize(work.data());
    frames += kFrames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK(Filter)->Arg(0)->Arg(2)->Arg(10)->ArgName("bands");

}  // namespace
