// Per-frame speed of the blitter's YUV to RGB routines on this host (the
// portable twins off ARM): one 640x360 planar 4:2:0 frame into RGB 5:6:5
// and into 32-bit RGB, 1:1, with and without dithering.
// tools/bench/blit_compare.sh sets them against ffmpeg's C conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/blit/blitter.h"
#include "engine/graph/pixel_format.h"

namespace {

// One routine serves the three benchmarks, which differ only in destination depth and effect
// flags. It describes both pictures, has the blitter set up for the pair, fits the rectangles and
// then converts the same source frame repeatedly. Only the conversion is inside the timed loop.
constexpr int kW = 640, kH = 360;

void BlitFrames(benchmark::State& state, int bits, uint32_t flags) {
  VideoFormat src{};
  src.Width = kW, src.Height = kH, src.Pitch = kW;
  src.Pixel.Flags = PF_FOURCC;
  src.Pixel.FourCC = FOURCC("I420");
  // 4:2:0 takes one and a half bytes per pixel: 230400 of luma and two chroma planes of 57600,
  // 345600 in all.
  std::vector<uint8_t> yuv(static_cast<size_t>(kW) * kH * 3 / 2);
  std::mt19937 rng(3);
  // The ramp reaches 639 / 3 = 213 and the noise adds at most 15, so the sum peaks at 228 and
  // never wraps in a byte.
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>((i % kW) / 3 + rng() % 16);
  VideoFormat dst{};
  dst.Width = kW, dst.Height = kH;
  if (bits == 16) PixFmt_SetRgb(&dst.Pixel, 16, 5, 6, 5, 0, 0, 0);
  else PixFmt_SetRgb(&dst.Pixel, 32, 8, 8, 8, 0, 0, 0);
  (void)PixFmt_ComputePitch(&dst);
  std::vector<uint8_t> out(static_cast<size_t>(dst.Pitch) * kH);
  Blitter* b = Blit_Create(0, nullptr);
  BlitFx fx = Blit_DefaultFx();
  fx.Flags = flags;
  if (Blit_Setup(b, &dst, &src, &fx, nullptr) != ERR_NONE) {
    state.SkipWithError("no routine");
    Blit_Destroy(b);
    return;
  }
  Rect d{0, 0, kW, kH}, s{0, 0, kW, kH};
  Blit_FitRects(b, &d, &s);
  void* planes[MAXPLANES] = {out.data()};
  // Only the first plane's pointer is given; the chroma planes follow the luma in the same buffer.
  const void* srcPlanes[MAXPLANES] = {yuv.data()};
  for (auto _ : state) {
    Blit_Frame(b, planes, srcPlanes, nullptr, -1, -1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // One item is one frame, so the reported item rate is frames per second.
  state.SetItemsProcessed(state.iterations());
  Blit_Destroy(b);
}

void BM_Yuv420ToRgb565(benchmark::State& state) { BlitFrames(state, 16, 0); }
void BM_Yuv420ToRgb32(benchmark::State& state) { BlitFrames(state, 32, 0); }
void BM_Yuv420ToRgb565Dithered(benchmark::State& state) { BlitFrames(state, 16, BLITFX_DITHER); }
BENCHMARK(BM_Yuv420ToRgb565)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv420ToRgb32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv420ToRgb565Dithered)->Unit(benchmark::kMicrosecond);

}  // namespace
