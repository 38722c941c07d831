// MPEG audio engine speed: whole-frame decoding (Huffman, requantisation,
// stereo, hybrid filterbank) and synthesis on the committed fixtures.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/mpadec/mpa_pcm.h"

namespace {

// tests/data of the source tree, found from this file's path.
std::string DataDir() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/bench/")) + "/tests/data";
}

std::vector<uint8_t> Fixture(const char* name) {
  std::ifstream in(DataDir() + "/mpeg-audio/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DecodeFile(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> data = Fixture(name);
  if (data.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  size_t samples = 0;
  for (auto _ : state) {
    const MpaPcm pcm = MpaDecodeBuffer(data.data(), data.size());
    samples += pcm.Samples.size();
    benchmark::DoNotOptimize(pcm.Samples.data());
  }
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(DecodeFile, layer3_44k_free_stereo, "mpeg1_free.mp3");
BENCHMARK_CAPTURE(DecodeFile, layer3_22k_joint, "mpeg2_22k_joint.mp3");
BENCHMARK_CAPTURE(DecodeFile, layer2_48k_stereo, "layer2_48k.mp2");
