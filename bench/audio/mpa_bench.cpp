// MPEG audio engine speed: whole-frame decoding (Huffman, requantisation,
// stereo, hybrid filterbank) and synthesis on the committed fixtures, with
// the portable routines and with this processor's, and the hybrid
// filterbank and the polyphase synthesis alone, portable and with AVX2.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/mpa/mpa_engine.h"
#include "bench/audio/bench_data.h"
#include "framework/device/cpu.h"
#include "devsupport/mpa_pcm.h"
#if defined(VELMORA_AUDIO_X86)
#include "audio/x86/audio_x86.h"
#endif

namespace {

std::vector<uint8_t> Fixture(const char* name) { return BenchFixture(std::string("mpeg-audio/") + name); }

// The capabilities of this processor (VELMORA_CPU_FLAGS limits them).
uint32_t ThisCpu() {
  CpuInfo cpu;
  Cpu_Detect(&cpu);
  return cpu.Caps;
}

// thisCpu: the routines of this processor, else the portable ones.
void DecodeFile(benchmark::State& state, const char* name, bool thisCpu) {
  const std::vector<uint8_t> data = Fixture(name);
  if (data.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  const uint32_t caps = thisCpu ? ThisCpu() : 0;
  size_t samples = 0;
  for (auto _ : state) {
    const MpaPcm pcm = MpaDecodeBuffer(data.data(), data.size(), MpaChannels::First, caps);
    samples += pcm.Samples.size();
    benchmark::DoNotOptimize(pcm.Samples.data());
  }
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}


// A granule's spectrum of pseudo-random values within about a tenth of full
// scale (27 fraction bits), the same for every run.
std::vector<int32_t> TestSpectrum() {
  std::vector<int32_t> spectrum(576);
  uint32_t seed = 12345;
  for (int32_t& v : spectrum) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int32_t>(seed) >> 8;
  }
  return spectrum;
}

// One channel's granule through the hybrid filterbank (all 32 subbands).
void Hybrid(benchmark::State& state, int blockType, MpaHybridFn hybrid) {
  const std::vector<int32_t> spectrum = TestSpectrum();
  std::vector<int32_t> work(576), output(576), overlap(576);
  for (auto _ : state) {
    work = spectrum;
    hybrid(work.data(), output.data(), overlap.data(), blockType, 0);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * 576);
}

// One channel's granule (18 blocks of 32 subband samples) through the
// polyphase synthesis.
void Synth(benchmark::State& state) {
  const std::vector<int32_t> subbands = TestSpectrum();
  std::vector<int16_t> ring(MPA_SYNTH_RING_HALVES);
  std::vector<int32_t> pcm(576);
  MpegAudioState st;
  MpegAudio_Init(&st, 0);
  int phase = 0;
  for (auto _ : state) {
    for (int b = 0; b < 18; ++b) {
      MpegAudio_SynthPortable(ring.data(), phase, subbands.data() + 32 * b, pcm.data() + 32 * b);
      phase = (phase - 1) & 15;
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(state.iterations() * 576);
}

#if defined(VELMORA_AUDIO_X86)
bool HaveAvx2(benchmark::State& state) {
  if (ThisCpu() & CPU_AVX2) return true;
  state.SkipWithError("no AVX2 on this processor (or limited by VELMORA_CPU_FLAGS)");
  return false;
}

void HybridAvx2(benchmark::State& state, int blockType) {
  if (HaveAvx2(state)) Hybrid(state, blockType, MpegAudio_HybridAvx2);
}

// The granule's 18 blocks through the AVX2 synthesis of several blocks.
void SynthAvx2(benchmark::State& state) {
  if (!HaveAvx2(state)) return;
  const std::vector<int32_t> subbands = TestSpectrum();
  std::vector<int16_t> ring(MPA_SYNTH_RING_HALVES);
  std::vector<int32_t> pcm(576);
  int phase = 0;
  for (auto _ : state) {
    MpegAudio_SynthBlocksAvx2(ring.data(), phase, subbands.data(), pcm.data(), 18);
    phase = (phase - 18) & 15;
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetItemsProcessed(state.iterations() * 576);
}
#endif

}  // namespace

BENCHMARK_CAPTURE(DecodeFile, layer3_44k_free_stereo, "mpeg1_free.mp3", false);
BENCHMARK_CAPTURE(DecodeFile, layer3_22k_joint, "mpeg2_22k_joint.mp3", false);
BENCHMARK_CAPTURE(DecodeFile, layer2_48k_stereo, "layer2_48k.mp2", false);
BENCHMARK_CAPTURE(DecodeFile, layer3_44k_free_stereo_this_cpu, "mpeg1_free.mp3", true);
BENCHMARK_CAPTURE(DecodeFile, layer3_22k_joint_this_cpu, "mpeg2_22k_joint.mp3", true);
BENCHMARK_CAPTURE(Hybrid, long_blocks, 0, MpegAudio_HybridPortable);
BENCHMARK_CAPTURE(Hybrid, short_blocks, 2, MpegAudio_HybridPortable);
BENCHMARK(Synth);
#if defined(VELMORA_AUDIO_X86)
BENCHMARK_CAPTURE(HybridAvx2, long_blocks, 0);
BENCHMARK_CAPTURE(HybridAvx2, short_blocks, 2);
BENCHMARK(SynthAvx2);
#endif
