// Engine benchmarks: one long and one eight-short filterbank call, and the
// whole decode of a committed fixture frame by frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/aac/aac.h"
#include "audio/aac/aac_internal.h"
#include "bench/audio/bench_data.h"

namespace {

// The filterbank timings place pseudo-random coefficients in the middle 1024 values of a
// 3072-value buffer and transform them there. The generator restarts at the same seed for each
// fill, so iterations get equal coefficients and the fill counts in the measured time. The decode
// timing sets up and closes the engine in each iteration and walks the fixture by the byte counts
// the decoder returns.
void FillCoefficients(int32_t* frame) {
  uint32_t seed = 1;
  for (int i = 0; i < 1024; ++i) {
    seed = seed * 1664525u + 1013904223u;
    frame[i] = static_cast<int32_t>(seed) >> 12;
  }
}

void BM_FilterbankLong(benchmark::State& state) {
  std::vector<int32_t> buffer(3072, 0), scratch(1024);
  for (auto _ : state) {
    FillCoefficients(buffer.data() + 1024);
    aac::g_FilterbankGeneric[AAC_ONLY_LONG](0, 0, buffer.data() + 1024, scratch.data());
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_FilterbankLong);

void BM_FilterbankShort(benchmark::State& state) {
  std::vector<int32_t> buffer(3072, 0), scratch(1024);
  for (auto _ : state) {
    FillCoefficients(buffer.data() + 1024);
    aac::g_FilterbankGeneric[AAC_EIGHT_SHORT](1, 1, buffer.data() + 1024, scratch.data());
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_FilterbankShort);

void BM_DecodeFixture(benchmark::State& state) {
  std::vector<uint8_t> data = BenchFixture("aac/stereo_44k_short.aac");
  if (data.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  const int length = static_cast<int>(data.size());
  // length was taken before this, so the eight zero bytes lie behind the end that the engine is
  // told of.
  data.resize(data.size() + 8, 0);
  static AacState engine;
  int64_t frames = 0;
  for (auto _ : state) {
    Aac_Init(&engine, 0, Mem_SystemAllocator(), true);
    int pos = Aac_ParseHeader(&engine, data.data(), length);
    while (pos >= 0 && pos < length) {
      int32_t* planes[AAC_MAX_CHANNELS];
      int bytes = 0;
      const int used = Aac_DecodeFrame(&engine, data.data() + pos, length - pos, planes, &bytes);
      // A call that consumes nothing still advances one byte, so the loop moves on through data
      // that yields no frame.
      pos += used ? used : 1;
      ++frames;
    }
    Aac_Close(&engine);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFixture);

}  // namespace
