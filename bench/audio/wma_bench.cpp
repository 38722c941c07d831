// WMA engine benchmarks: the DCT-IV of the longest usual block, and the
// whole decode of a committed fixture packet by packet.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "bench/audio/bench_data.h"
#include "devsupport/wma_file.h"

namespace {

// The transform is timed alone at two lengths, on input regenerated from a fixed seed before each
// call because the result replaces it in x; the fill is therefore part of the time. The decode
// timing parses the fixture once, outside the loop, and then decodes the parsed file afresh in
// each iteration, adding up the samples for the rate.
void BM_Dct4(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  std::vector<int32_t> x(length), scratch(length);
  for (auto _ : state) {
    uint32_t seed = 1;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x[i] = static_cast<int32_t>(seed) >> 8;
    }
    wma::Dct4(x.data(), length, wma::Pf_FromDouble(1.0), scratch.data());
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_Dct4)->Arg(256)->Arg(2048);

void BM_DecodeFixture(benchmark::State& state) {
  const std::vector<uint8_t> data = BenchFixture("wma/v2_44k_stereo.wma");
  WmaFile file;
  std::string error;
  // An unparsable file ends here as well as an absent one.
  if (!WmaFile_Parse(data.data(), data.size(), &file, &error)) {
    state.SkipWithError("fixture missing");
    return;
  }
  int64_t samples = 0;
  for (auto _ : state) samples += static_cast<int64_t>(WmaFile_Decode(file, 0, true).Samples.size());
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFixture);

}  // namespace
