// The UI's pixel code in destination pixels per second: a 640 x 480 'R24_'
// picture (a decoded skin bitmap) turned into a screen surface of 'R32_' or
// 'R16_' at the same size (row converters) and scaled to 320 x 240 and
// 800 x 600 (bilinear, with and without a colour key), and a 64 x 64 'R32A'
// tile blended over a 320 x 240 'R32_' area.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ui/pixels/pixel_ops.h"

namespace {

constexpr PixelFormat kR24{PF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr PixelFormat kR32{PF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr PixelFormat kR16{PF_RGB, 0, 16, 0xF800, 0x07E0, 0x1F, 0};
constexpr PixelFormat kR32A{PF_RGB | PF_ALPHA_MASK, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
constexpr int32_t kKey = 0xFF00FF;

struct Picture {
  VideoFormat Video{};
  std::vector<uint8_t> Bytes;
  void* Planes[3] = {};

  Picture(int32_t width, int32_t height, const PixelFormat& pf) {
    Video.Width = width;
    Video.Height = height;
    Video.Pixel = pf;
    (void)PixFmt_ComputePitch(&Video);
    Bytes.resize(static_cast<size_t>(Video.Pitch) * height);
    uint32_t seed = 1;
    for (uint8_t& b : Bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    // Some key-coloured runs, as a masked skin bitmap has.
    if (pf.BitCount == 24)
      for (size_t i = 0; i + 3 <= Bytes.size(); i += 3 * 7) Bytes[i] = 0xFF, Bytes[i + 1] = 0, Bytes[i + 2] = 0xFF;
    Planes[0] = Bytes.data();
  }
};

void StretchBlit(benchmark::State& state) {
  const auto bits = static_cast<int>(state.range(0));
  const auto width = static_cast<int32_t>(state.range(1));
  const bool keyed = state.range(2) != 0;
  Picture src(640, 480, kR24), dst(width, width * 3 / 4, bits == 16 ? kR16 : kR32);
  for (auto _ : state) {
    const ErrorCode e = Pixel_StretchBlit(&src.Video, &dst.Video, src.Planes, dst.Planes, keyed ? kKey : -1, 0);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(dst.Bytes.data());
  }
  state.counters["pixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * dst.Video.Width * dst.Video.Height, benchmark::Counter::kIsRate);
}
BENCHMARK(StretchBlit)
    ->ArgNames({"bits", "width", "keyed"})
    ->Args({32, 640, 0})
    ->Args({16, 640, 0})
    ->Args({32, 320, 0})
    ->Args({32, 320, 1})
    ->Args({16, 800, 0});

void AlphaBlit(benchmark::State& state) {
  Picture tile(64, 64, kR32A), area(320, 240, kR32);
  const PixelSurface s{tile.Bytes.data(), tile.Video.Pitch, &kR32A};
  const PixelSurface d{area.Bytes.data(), area.Video.Pitch, &kR32};
  for (auto _ : state) {
    const ErrorCode e = Pixel_AlphaBlit(&d, 320, 240, &s, 64, 64, 5, 7, -1, nullptr);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(area.Bytes.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 320 * 240, benchmark::Counter::kIsRate);
}
BENCHMARK(AlphaBlit);

}  // namespace
