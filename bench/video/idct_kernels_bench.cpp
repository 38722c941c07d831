// Per-block speed of the software IDCT engine's kernels (the set this
// processor gets; VELMORA_CPU_FLAGS=none times the portable set): the 8x8
// transforms on sparse and dense blocks, the DC add,
// the half- and quarter-size transforms and every motion-compensation slot;
// with libavcodec present also its C integer IDCT (cpu flags 0) with a
// clamped store, as the yardstick.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "framework/device/cpu.h"
#include "video/idct/kernels.h"
#include "video/idct/soft_idct.h"

#ifdef VELMORA_HAVE_AVDCT
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avdct.h>
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
}
#endif

namespace {

constexpr int kStride = 240;  // QCIF with its borders

struct Data {
  IdctKernels K;
  std::vector<uint8_t> Plane = std::vector<uint8_t>(kStride * 64);
  alignas(16) uint8_t Work[64];
  alignas(16) int16_t Sparse[128] = {};  // a typical inter residual: a few low terms
  alignas(16) int16_t Dense[128] = {};   // every coefficient
  Data() {
    CpuInfo cpu;
    Cpu_Detect(&cpu);
    Idct_SelectKernels(&K, cpu.Caps);
    std::mt19937 rng(5);
    for (size_t i = 0; i < Plane.size(); ++i) Plane[i] = static_cast<uint8_t>((i % kStride) + (i / kStride) * 3 + rng() % 8);
    for (uint8_t& b : Work) b = static_cast<uint8_t>(rng());
    Sparse[0] = 120;
    Sparse[1] = -40;
    Sparse[8] = 25;
    Sparse[2] = 6;
    for (int i = 0; i < 64; ++i) Dense[i] = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
  }
};

Data& D() {
  static Data d;
  return d;
}

void BM_Transform(benchmark::State& state, InvDctFn IdctKernels::*slot, bool dense, bool pred) {
  Data& d = D();
  alignas(16) int16_t block[128];
  uint8_t* dst = d.Plane.data() + 32 * kStride + 32;
  for (auto _ : state) {
    std::memcpy(block, dense ? d.Dense : d.Sparse, sizeof(block));
    (d.K.*slot)(block, dst, kStride, pred ? d.Work : nullptr);
    benchmark::ClobberMemory();
  }
}

void BM_DcAdd(benchmark::State& state, InvDctDcAddFn IdctKernels::*slot) {
  Data& d = D();
  uint8_t* dst = d.Plane.data() + 32 * kStride + 32;
  for (auto _ : state) {
    (d.K.*slot)(-37, dst, kStride, d.Work);
    benchmark::ClobberMemory();
  }
}

void BM_Put(benchmark::State& state) {
  Data& d = D();
  const int e = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.K.Put[e](d.Plane.data() + 8 * kStride + 9, d.Work, kStride, 8);
    benchmark::ClobberMemory();
  }
}

void BM_Avg(benchmark::State& state) {
  Data& d = D();
  const int e = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.K.Avg[e](d.Plane.data() + 8 * kStride + 9, d.Work, kStride);
    benchmark::ClobberMemory();
  }
}

void BM_Scaled(benchmark::State& state) {
  Data& d = D();
  const int e = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.K.Scaled[0][e](d.Plane.data() + 8 * kStride + 9, d.Work, kStride, 8);
    benchmark::ClobberMemory();
  }
}

void BM_Copy16(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    d.K.Copy16(d.Plane.data() + 8 * kStride + 9, d.Plane.data() + 40 * kStride + 32, kStride, kStride);
    benchmark::ClobberMemory();
  }
}

// Quarter-sample kernels of the advanced simple profile: 8x8 at (1, 0),
// (1, 1), (2, 2), (3, 3) and 16x16 at (1, 1) and (3, 3), Rounding 0.
void BM_Qpel(benchmark::State& state) {
  Data& d = D();
  const int e = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.K.Qpel[e](d.Plane.data() + 8 * kStride + 9, d.Plane.data() + 40 * kStride + 32, kStride, kStride);
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(BM_Transform, Full8_sparse, &IdctKernels::Full8, false, true);
BENCHMARK_CAPTURE(BM_Transform, Full8_dense, &IdctKernels::Full8, true, true);
BENCHMARK_CAPTURE(BM_Transform, Full8_dense_intra, &IdctKernels::Full8, true, false);
BENCHMARK_CAPTURE(BM_Transform, Reduced8_sparse, &IdctKernels::Reduced8, false, true);
BENCHMARK_CAPTURE(BM_Transform, Full8Transposed_dense, &IdctKernels::Full8Transposed, true, true);
BENCHMARK_CAPTURE(BM_Transform, Full4_dense, &IdctKernels::Full4, true, true);
BENCHMARK_CAPTURE(BM_Transform, Full2_dense, &IdctKernels::Full2, true, true);
BENCHMARK_CAPTURE(BM_DcAdd, DcAdd8, &IdctKernels::DcAdd8);
BENCHMARK_CAPTURE(BM_DcAdd, DcAdd4, &IdctKernels::DcAdd4);
BENCHMARK(BM_Put)->DenseRange(0, 7);
BENCHMARK(BM_Avg)->DenseRange(0, 3);
BENCHMARK(BM_Scaled)->DenseRange(0, 15);
BENCHMARK(BM_Copy16);
BENCHMARK(BM_Qpel)->Arg(1)->Arg(5)->Arg(10)->Arg(15)->Arg(16 + 5)->Arg(16 + 15);

#ifdef VELMORA_HAVE_AVDCT
// libavcodec's integer IDCT in its C form (no CPU flags), its coefficients
// permuted as it asks, then a clamped store with the prediction added.
void BM_AvdctSimple(benchmark::State& state, bool dense) {
  Data& d = D();
  av_force_cpu_flags(0);
  AVDCT* dct = avcodec_dct_alloc();
  dct->idct_algo = FF_IDCT_SIMPLE;
  dct->bits_per_sample = 8;
  if (!dct || avcodec_dct_init(dct) < 0) {
    state.SkipWithError("avcodec_dct_init failed");
    av_free(dct);
    return;
  }
  alignas(16) int16_t permuted[64], block[64];
  const int16_t* src = dense ? d.Dense : d.Sparse;
  for (int i = 0; i < 64; ++i) permuted[dct->idct_permutation[i]] = src[i];
  uint8_t* dst = d.Plane.data() + 32 * kStride + 32;
  for (auto _ : state) {
    std::memcpy(block, permuted, sizeof(block));
    dct->idct(block);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int v = block[8 * y + x] + d.Work[8 * y + x];
        dst[y * kStride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    benchmark::ClobberMemory();
  }
  av_free(dct);
}
BENCHMARK_CAPTURE(BM_AvdctSimple, sparse, false);
BENCHMARK_CAPTURE(BM_AvdctSimple, dense, true);
#endif

}  // namespace
