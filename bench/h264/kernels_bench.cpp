// Per-kernel speed of the H.264 pixel kernels (the portable set, or with
// VELMORA_BENCH_CPU=1 the set this processor gets, limited as the decoder
// limits it by VELMORA_CPU_FLAGS): one benchmark per slot family and
// entry, on random data in a macroblock buffer and a padded reference
// plane.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "h264/avc_internal.h"
#include "h264/kernels/kernels.h"
#include "h264/recon/mb_buffer.h"

namespace {

// That leaves 384 - 320 = 64 samples, or 32 on each side of the picture.
constexpr int kStride = 16 * 24;  // a 320-sample-wide picture with its borders

// Shared by all the benchmarks: the kernel set under test, the macroblock buffers and the
// reference plane. The portable set is filled in first, so K is complete even when the environment
// variable is unset.
struct Data {
  AvcKernels K;
  MbBuffer Buffer;
  MbBuffer Second;
  std::vector<uint8_t> Plane = std::vector<uint8_t>(kStride * 64);
  Data() {
    Avc_PortableKernels(&K);
    if (const char* cpu = std::getenv("VELMORA_BENCH_CPU"); cpu && *cpu == '1') {
      CpuInfo info{};
      Cpu_Detect(&info);
      // The recon object serves just to have its kernel table selected. The table is copied into K
      // and the object is freed at the end of this block.
      auto recon = std::make_unique<AvcRecon>();
      Avc_SelectDsp(recon.get(), info.Caps);  // limited by VELMORA_CPU_FLAGS already
      K = recon->Kernels;
    }
    // The seed is fixed and mt19937 is defined by the standard, so every run starts from the same
    // bytes.
    std::mt19937 rng(7);
    for (uint8_t& b : Buffer.Pixels) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : Second.Pixels) b = static_cast<uint8_t>(rng());
    // A smooth plane, like real pictures.
    for (size_t i = 0; i < Plane.size(); ++i) Plane[i] = static_cast<uint8_t>((i % kStride) + (i / kStride) * 3 + rng() % 8);
  }
  // Row 24, column 37 of a 64-row plane. Rows and columns are left on all sides for a six-tap
  // filter, which reads two samples before a block and three after it, and 37 is not a multiple of
  // 16, so the source is unaligned.
  const uint8_t* Src() const { return Plane.data() + 24 * kStride + 37; }
};

// Built at the first call, which comes from RegisterAll. Being static, it stays in place, so the
// pixel pointers captured by the benchmark bodies remain valid.
Data& D() {
  static Data d;
  return d;
}

template <typename Fn>
void Register(const std::string& name, Fn body) {
  // The body is copied into the lambda with its own type, so it is called directly and not through
  // a std::function. ClobberMemory makes the compiler treat the written pixels as read, which
  // keeps the stores in the loop.
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
    for (auto _ : state) {
      body();
      benchmark::ClobberMemory();
    }
  });
}

int RegisterAll() {
  Data& d = D();
  uint8_t* luma = d.Buffer.Pixels + AVC_MB_LUMA;
  uint8_t* cb = d.Buffer.Pixels + AVC_MB_CB;
  uint8_t* block = d.Buffer.Pixels + 4 * kAvcBlockLumaPos[3];
  for (int m = 0; m < 9; ++m) {
    Register("PredIntra4x4/" + std::to_string(m), [=] { D().K.PredIntra4x4[m](block, 0); });
    Register("PredIntra8x8/" + std::to_string(m), [=] { D().K.PredIntra8x8[m](luma, 0); });
  }
  for (int m = 0; m < 4; ++m) {
    Register("PredIntra16x16/" + std::to_string(m), [=] { D().K.PredIntra16x16[m](luma, 0); });
    // Chroma uses entries 1 to 4, and the benchmark name carries the entry number, not m.
    Register("PredChroma/" + std::to_string(m + 1), [=] { D().K.PredChroma[m + 1](cb, 0); });
  }
  static const char* const kGroups[6] = {"put4", "put8", "put16", "avg4", "avg8", "avg16"};
  // k packs the quarter-sample fraction, dx in the low two bits and dy above them: k = 6 is
  // dx2dy1.
  for (int g = 0; g < 6; ++g)
    for (int k = 0; k < 16; ++k)
      Register(std::string("McLuma/") + kGroups[g] + "/dx" + std::to_string(k & 3) + "dy" + std::to_string(k >> 2),
               [=] { D().K.McLuma[g][k](luma, D().Src(), kStride); });
  // The three cases are no fraction (0, 0), both fractions (3, 3) and vertical only (0, 5).
  for (int e = 0; e < 6; ++e)
    for (int frac : {0, 3, 5}) {
      const int dx = frac == 5 ? 0 : frac;  // 5: a vertical-only fraction
      Register("McChroma/" + std::to_string(e) + "/dx" + std::to_string(dx) + "dy" + std::to_string(frac),
               [=] { D().K.McChroma[e](cb, D().Src(), kStride, dx, frac); });
    }
  Register("AddDc4x4", [=] { D().K.AddDc4x4(block, 300); });
  for (int last : {0, 2, 15}) {
    Register("AddIdct4x4/last" + std::to_string(last), [=] {
      // Filled anew in each call, so nothing a kernel does to the coefficients reaches the next
      // call. The filling is part of the measured time.
      int16_t c[16] = {120, -40, 0, 0, 30, 5, 0, 0, 0, 0, 3, 0, 0, 0, 0, -2};
      D().K.AddIdct4x4(block, c, last);
    });
  }
  for (int last : {0, 2, 9, 63}) {
    Register("AddIdct8x8/last" + std::to_string(last), [=] {
      int16_t c[64] = {200, -40, 12, 0, 0, 0, 0, 0, 30, 5, 0, 0, 0, 0, 0, 0, 7};
      c[63] = 1;
      D().K.AddIdct8x8(luma, c, last);
    });
  }
  constexpr int S = AVC_MB_PITCH;
  Register("DeblockLumaVStrong", [=] { D().K.DeblockLumaVStrong(luma, S, 40, 6, 16); });
  Register("DeblockLumaHStrong", [=] { D().K.DeblockLumaHStrong(luma, S, 40, 6, 16); });
  Register("DeblockChromaVStrong", [=] { D().K.DeblockChromaVStrong(cb, S, 40, 6, 8); });
  Register("DeblockChromaHStrong", [=] { D().K.DeblockChromaHStrong(cb, S, 40, 6, 8); });
  // The strong filters above run on the macroblock's own edge. These run on the edge four samples
  // inside it: four columns right for V, four rows down for H.
  Register("DeblockLumaV", [=] { D().K.DeblockLumaV(luma + 4, S, 0x03030303, 40, 6); });
  Register("DeblockLumaH", [=] { D().K.DeblockLumaH(luma + 4 * S, S, 0x03030303, 40, 6); });
  Register("DeblockChromaV", [=] { D().K.DeblockChromaV(cb + 4, S, 0x03030303, 40, 6); });
  Register("DeblockChromaH", [=] { D().K.DeblockChromaH(cb + 4 * S, S, 0x03030303, 40, 6); });
  // The two-plane filters where the set has them (Cb and Cr as in an MbBuffer).
  if (D().K.DeblockChromaVPair) {
    uint8_t* cr = cb + AVC_MB_CR_FROM_CB;
    // The test of DeblockChromaVPair stands for all four pair slots, so a kernel set has to fill
    // them together.
    Register("DeblockChromaVStrongPair", [=] { D().K.DeblockChromaVStrongPair(cb, cr, S, 40, 6); });
    Register("DeblockChromaHStrongPair", [=] { D().K.DeblockChromaHStrongPair(cb, cr, S, 40, 6); });
    Register("DeblockChromaVPair", [=] { D().K.DeblockChromaVPair(cb + 4, cr + 4, S, 0x03030303, 40, 6); });
    Register("DeblockChromaHPair", [=] { D().K.DeblockChromaHPair(cb + 4 * S, cr + 4 * S, S, 0x03030303, 40, 6); });
  }
  for (int i = 0; i < 4; ++i) {
    // Shift 5, weight 40, and offset 3 folded into the rounding term: (3 << 5) + 16 = 112. A
    // sample of 100 gives (4000 + 112) >> 5 = 128, the same as ((4000 + 16) >> 5) + 3.
    Register("WeightPred/" + std::to_string(2 << i), [=] { D().K.WeightPred[i](luma, 5, 40, (3 << 5) + 16); });
    Register("BiWeightPred/" + std::to_string(2 << i),
             [=] { D().K.BiWeightPred[i](luma, D().Second.Pixels + AVC_MB_LUMA, 6, 40, 24, 32); });
  }
  // Static because wb keeps pointers into it after RegisterAll returns. Luma starts at row 8; Cb
  // and Cr share the rows from 30 on, Cr half a stride to the right, and their eight rows end well
  // before row 48.
  static std::vector<uint8_t> picture(kStride * 48);
  static const AvcWriteBack wb{picture.data() + 8 * kStride + 32, picture.data() + 30 * kStride + 16,
                               picture.data() + 30 * kStride + kStride / 2 + 16, kStride};
  Register("WriteBack", [=] { D().K.WriteBack(&wb, &D().Buffer); });
  Register("AddResidual4x4", [=] {
    static const int16_t r[16] = {1, -2, 3, 0, 4, 0, -1, 2, 0, 0, 1, 1, -3, 2, 0, 1};
    D().K.AddResidual4x4(block, r);
  });
  Register("AddResidual8x8", [=] {
    static int16_t r[64] = {1, -2, 3};
    D().K.AddResidual8x8(luma, r);
  });
  return 0;
}

// The initializer runs RegisterAll before main, so the benchmarks are known by the time the
// library is asked to run them.
const int g_registered = RegisterAll();

}  // namespace
