// PCM converter speed in frames per second: the hot pairs (16-bit stereo
// into 16-bit stereo, Q27 planes into 16-bit stereo with gain), each also
// through the general loop, and a resampling conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/audio/pcm.h"

namespace {

// Each benchmark names a source and a destination format, and a shared routine configures a
// converter for them, fills the input with fixed pseudo-random bytes and converts the same block
// repeatedly. The rate counts source frames, also when resampling yields a different number of
// output frames.
constexpr int kFrames = 4096;

AudioFormat Pcm(int32_t bits, int32_t channels, int32_t rate, int32_t flags, int32_t fracBits) {
  AudioFormat f{};
  f.FormatTag = WAVE_FORMAT_PCM;
  f.Bits = bits;
  f.Channels = channels;
  f.SampleRate = rate;
  f.Flags = flags;
  f.FracBits = fracBits;
  return f;
}

// Converts kFrames source frames per iteration, through the configured
// routine or (general) the general loop.
void Run(benchmark::State& state, const AudioFormat& dst, const AudioFormat& src, bool gain, bool general) {
  PcmConverter* c = PcmConv_Create(nullptr);
  if (PcmConv_Configure(c, &dst, &src, true, gain) != ERR_NONE) {
    state.SkipWithError("configuration failed");
    PcmConv_Destroy(c);
    return;
  }
  // This replaces the routine chosen by the configuration, so it has to come after it; both
  // variants then run on the same settings.
  if (general) c->Routine = PcmConv_GeneralRoutine(c);
  const int bytes = src.Bits / 8;
  std::vector<uint8_t> in(static_cast<size_t>(kFrames) * src.Channels * bytes);
  uint32_t seed = 1;
  for (size_t i = 0; i < in.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    in[i] = static_cast<uint8_t>(seed >> 24);
  }
  // Room for four times the source frames; 44.1 to 48 kHz needs only about 4459 for 4096.
  std::vector<uint8_t> out(static_cast<size_t>(kFrames) * 4 * dst.Channels * dst.Bits / 8);
  // Bytes per plane: the Q27 input has 32768 bytes in two planes of 16384, while interleaved
  // 16-bit stereo is one plane of 16384.
  const int32_t planeBytes = static_cast<int32_t>(in.size()) / ((src.Flags & AF_PLANAR) ? src.Channels : 1);
  int64_t frames = 0;
  for (auto _ : state) {
    const void* planes[MAXPLANES] = {in.data(), in.data() + planeBytes};
    void* to[MAXPLANES] = {out.data()};
    // Both counts are passed by address, so they are set anew for each call.
    int32_t dstBytes = static_cast<int32_t>(out.size()), srcBytes = planeBytes;
    PcmConv_Convert(c, to, planes, &dstBytes, &srcBytes, PCM_RATE_ONE, 200);
    PcmConv_Reset(c);
    benchmark::DoNotOptimize(out.data());
    frames += kFrames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  PcmConv_Destroy(c);
}

const AudioFormat kS16Stereo = Pcm(16, 2, 44100, 0, 15);
const AudioFormat kQ27Planes = Pcm(32, 2, 44100, AF_PLANAR, 27);

void BM_S16StereoToS16(benchmark::State& state) { Run(state, kS16Stereo, kS16Stereo, false, state.range(0)); }
BENCHMARK(BM_S16StereoToS16)->ArgName("general")->Arg(0)->Arg(1);

void BM_Q27PlanarToS16Gain(benchmark::State& state) { Run(state, kS16Stereo, kQ27Planes, true, state.range(0)); }
BENCHMARK(BM_Q27PlanarToS16Gain)->ArgName("general")->Arg(0)->Arg(1);

void BM_Q27PlanarToS16Resample48k(benchmark::State& state) {
  Run(state, Pcm(16, 2, 48000, 0, 15), kQ27Planes, false, false);
}
BENCHMARK(BM_Q27PlanarToS16Resample48k);

}  // namespace
