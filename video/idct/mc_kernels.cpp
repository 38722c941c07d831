// The portable motion-compensation kernels and the filling of the kernel
// table. Per output sample, with a = src[y][x], b = src[y][x + 1],
// c = src[y + 1][x], d = src[y + 1][x + 1]:
//   half-sample put: full a; H (a + b + 1 - r) >> 1; V (a + c + 1 - r) >> 1;
//   HV (a + b + c + d + 2 - r) >> 2, r = Rounding (0 or 1);
//   reduced-size put at quarter position (fx, fy):
//   ((4 - fx)(4 - fy) a + fx (4 - fy) b + (4 - fx) fy c + fx fy d + 8 - r) >> 4;
//   averages: p = the Rounding 0 put value, dst = (dst + p + 1) >> 1.
#include <cstring>
#include <utility>

#include "framework/device/cpu.h"
#include "video/idct/kernels.h"

#if defined(VELMORA_IDCT_X86)
#include "video/idct/x86/kernels_x86.h"
#endif
#if defined(VELMORA_IDCT_WMMX)
#include "video/idct/arm/kernels_wmmx.h"
#endif

namespace {

// The Rounding 0 (R 1 rounding down) prediction of one sample at
// half-sample position Pos.
template <int Pos, int R>
inline int HalfSample(const uint8_t* s, int pitch) {
  if constexpr (Pos == 0) return s[0];
  if constexpr (Pos == 1) return (s[0] + s[1] + 1 - R) >> 1;
  if constexpr (Pos == 2) return (s[0] + s[pitch] + 1 - R) >> 1;
  if constexpr (Pos == 3) return (s[0] + s[1] + s[pitch] + s[pitch + 1] + 2 - R) >> 2;
  return 0;
}

template <int Fx, int Fy, int R>
inline int QuarterSample(const uint8_t* s, int pitch) {
  if constexpr (Fx == 0 && Fy == 0) return s[0];
  int v = (4 - Fx) * (4 - Fy) * s[0] + 8 - R;
  if constexpr (Fx != 0) v += Fx * (4 - Fy) * s[1];
  if constexpr (Fy != 0) v += (4 - Fx) * Fy * s[pitch];
  if constexpr (Fx != 0 && Fy != 0) v += Fx * Fy * s[pitch + 1];
  return v >> 4;
}

template <int N, int Pos, int R>
void PutHalf(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < N; ++y, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < N; ++x) dst[x] = static_cast<uint8_t>(HalfSample<Pos, R>(src + x, srcPitch));
}

template <int Pos>
void AvgHalf8(const uint8_t* src, uint8_t* dst, int srcPitch) {
  for (int y = 0; y < 8; ++y, src += srcPitch, dst += 8)
    for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>((dst[x] + HalfSample<Pos, 0>(src + x, srcPitch) + 1) >> 1);
}

template <int Pos, bool Average, int R = 0>
void Strip8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch, int rows) {
  for (int y = 0; y < rows; ++y, src += srcPitch, dst += dstPitch) {
    for (int x = 0; x < 8; ++x) {
      const int p = HalfSample<Pos, R>(src + x, srcPitch);
      dst[x] = static_cast<uint8_t>(Average ? (dst[x] + p + 1) >> 1 : p);
    }
  }
}

template <int Fx, int Fy, int R>
void PutQuarter4(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < 4; ++y, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < 4; ++x) dst[x] = static_cast<uint8_t>(QuarterSample<Fx, Fy, R>(src + x, srcPitch));
}

template <int Fx, int Fy>
void AvgQuarter4(const uint8_t* src, uint8_t* dst, int srcPitch) {
  for (int y = 0; y < 4; ++y, src += srcPitch, dst += 8)
    for (int x = 0; x < 4; ++x)
      dst[x] = static_cast<uint8_t>((dst[x] + QuarterSample<Fx, Fy, 0>(src + x, srcPitch) + 1) >> 1);
}

template <int N>
void Copy(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < N; ++y, src += srcPitch, dst += dstPitch) std::memcpy(dst, src, N);
}

template <int N>
void AvgBlock(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  for (int y = 0; y < N; ++y, src += srcPitch, dst += dstPitch)
    for (int x = 0; x < N; ++x) dst[x] = static_cast<uint8_t>((dst[x] + src[x] + 1) >> 1);
}

template <int R, int... I>
void FillScaled(McKernel* out, std::integer_sequence<int, I...>) {
  ((out[I] = PutQuarter4<I % 4, I / 4, R>), ...);
}

template <int... I>
void FillScaledAvg(McAvgKernel* out, std::integer_sequence<int, I...>) {
  ((out[I] = AvgQuarter4<I % 4, I / 4>), ...);
}

}  // namespace

void Idct_PortableKernels(IdctKernels* k) {
  k->Full8 = InvDct_Full8;
  k->Reduced8 = InvDct_Reduced8;
  k->Full8Transposed = InvDct_Full8Transposed;
  k->Reduced8Transposed = InvDct_Reduced8Transposed;
  k->Full4 = InvDct_Full4;
  k->Full2 = InvDct_Full2;
  k->DcAdd8 = InvDct_DcAdd8;
  k->DcAdd4 = InvDct_DcAdd4;

  const McKernel put[8] = {Copy<8>,           PutHalf<8, 1, 0>, PutHalf<8, 2, 0>, PutHalf<8, 3, 0>,
                           Copy<8>,           PutHalf<8, 1, 1>, PutHalf<8, 2, 1>, PutHalf<8, 3, 1>};
  std::memcpy(k->Put, put, sizeof(put));
  const McAvgKernel avg[4] = {AvgHalf8<0>, AvgHalf8<1>, AvgHalf8<2>, AvgHalf8<3>};
  std::memcpy(k->Avg, avg, sizeof(avg));
  const McStripKernel strip[8] = {Strip8<0, false>, Strip8<1, false>, Strip8<2, false>, Strip8<3, false>,
                                  Strip8<0, true>,  Strip8<1, true>,  Strip8<2, true>,  Strip8<3, true>};
  std::memcpy(k->Strip, strip, sizeof(strip));
  const McStripKernel stripRnd1[4] = {Strip8<0, false, 1>, Strip8<1, false, 1>, Strip8<2, false, 1>,
                                      Strip8<3, false, 1>};
  std::memcpy(k->StripRnd1, stripRnd1, sizeof(stripRnd1));
  k->Copy16 = Copy<16>;
  FillScaled<0>(k->Scaled[0], std::make_integer_sequence<int, 16>{});
  FillScaled<1>(k->Scaled[1], std::make_integer_sequence<int, 16>{});
  FillScaledAvg(k->ScaledAvg, std::make_integer_sequence<int, 16>{});
  k->CopyAligned4x4 = Copy<4>;
  k->CopyAligned8x8 = Copy<8>;
  k->CopyAligned16x16 = Copy<16>;
  Qpel_FillKernels(k->Qpel, k->Put[0], k->Copy16);
  k->QpelAvg[0] = AvgBlock<8>;
  k->QpelAvg[1] = AvgBlock<16>;
  k->DcThroughTransform = false;
}

void Idct_SelectKernels(IdctKernels* k, uint32_t cpuCaps) {
  Idct_PortableKernels(k);
  // The Wireless MMX set replaces the 8x8 put and average kernels, the
  // 16x16 copy and the DC add; no other ARM capability changes a kernel.
  // Builds without it keep the portable kernels. The x86-64 sets, each over
  // the one before.
#if defined(VELMORA_IDCT_WMMX)
  if (cpuCaps & CPU_WMMX) Idct_WmmxKernels(k);
#endif
#if defined(VELMORA_IDCT_X86)
  if (cpuCaps & CPU_SSE2) {
    Idct_Sse2Kernels(k);
    if (cpuCaps & CPU_SSSE3) Idct_Ssse3Kernels(k);
    if (cpuCaps & CPU_AVX2) Idct_Avx2Kernels(k);
  }
#endif
  (void)cpuCaps;
}
