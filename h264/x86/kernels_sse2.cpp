// The SSE2 kernel set: motion compensation, weighting, the residual
// transforms and the deblocking filters on eight 16-bit values (or sixteen
// bytes) per register. Sums are formed in 16 bits where the portable
// kernel's values fit them and in 32 bits (multiply-adds of pairs) where
// they do not, so that every result equals the portable kernel's.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "h264/recon/luma_positions.h"
#include "h264/x86/deblock_x86.h"
#include "h264/x86/kernels_x86.h"
#include "h264/x86/simd_x86.h"

namespace {

using namespace avcx86;

constexpr int P = AVC_MB_PITCH;

// --- luma ---------------------------------------------------------------------

// Unrounded horizontal six-tap sums of the N samples from s.
struct Sums {
  template <int N>
  static __m128i Of(const uint8_t* s) {
    return Tap6(Widen(Load<N>(s - 2)), Widen(Load<N>(s - 1)), Widen(Load<N>(s)), Widen(Load<N>(s + 1)),
                Widen(Load<N>(s + 2)), Widen(Load<N>(s + 3)));
  }
};

// --- chroma -------------------------------------------------------------------

// The four bilinear weights as one sum: the two-tap cases are the same sum
// with two weights zero (reading the row and column after the block).
template <int W, bool Avg>
void McChroma(uint8_t* dst, const uint8_t* src, int stride, int dx, int dy) {
  if (ChromaWholeSample<W, Avg>(dst, P, src, stride, dx, dy)) return;
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i round = _mm_set1_epi16(32);
  __m128i left = Widen(Load<W>(src)), right = Widen(Load<W>(src + 1));
  for (int y = 0; y < W; ++y, dst += P) {
    src += stride;
    const __m128i nextLeft = Widen(Load<W>(src)), nextRight = Widen(Load<W>(src + 1));
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(left, a), _mm_mullo_epi16(right, b));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(nextLeft, c), _mm_mullo_epi16(nextRight, d)));
    __m128i pred = Narrow(_mm_srli_epi16(_mm_add_epi16(sum, round), 6));
    if constexpr (Avg) pred = _mm_avg_epu8(pred, Load<W>(dst));
    Store<W>(dst, pred);
    left = nextLeft;
    right = nextRight;
  }
}

// --- weighting ----------------------------------------------------------------

inline int LimitShift(int shift) { return static_cast<int>(std::min(static_cast<unsigned>(shift), 31u)); }
inline bool Fits16(int v) { return v >= -32768 && v <= 32767; }
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pairs (sample, 1) times (weight, offset): the sum in 32 bits.
template <int W>
void WeightPred(uint8_t* dst, int log2Denom, int weight, int offset) {
  const int shift = LimitShift(log2Denom);
  if (!Fits16(weight) || !Fits16(offset)) {
    for (int y = 0; y < W; ++y, dst += P)
      for (int x = 0; x < W; ++x) dst[x] = Clamp((dst[x] * weight + offset) >> shift);
    return;
  }
  constexpr int N = W < 8 ? W : 8;
  const __m128i factors = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(offset) << 16) | (weight & 0xFFFF)));
  const __m128i one = _mm_set1_epi16(1), count = _mm_cvtsi32_si128(shift);
  for (int y = 0; y < W; ++y, dst += P)
    for (int x = 0; x < W; x += N) {
      const __m128i s = Widen(Load<N>(dst + x));
      const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s, one), factors), count);
      const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s, one), factors), count);
      Store<N>(dst + x, Narrow(_mm_packs_epi32(lo, hi)));
    }
}

template <int W>
void BiWeightPred(uint8_t* dst, const uint8_t* src2, int shift, int w0, int w1, int rounding) {
  shift = LimitShift(shift);
  if (!Fits16(w0) || !Fits16(w1)) {
    for (int y = 0; y < W; ++y, dst += P, src2 += P)
      for (int x = 0; x < W; ++x) dst[x] = Clamp((dst[x] * w0 + src2[x] * w1 + rounding) >> shift);
    return;
  }
  constexpr int N = W < 8 ? W : 8;
  const __m128i factors = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(w1) << 16) | (w0 & 0xFFFF)));
  const __m128i add = _mm_set1_epi32(rounding), count = _mm_cvtsi32_si128(shift);
  for (int y = 0; y < W; ++y, dst += P, src2 += P)
    for (int x = 0; x < W; x += N) {
      const __m128i a = Widen(Load<N>(dst + x)), b = Widen(Load<N>(src2 + x));
      const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors), add), count);
      const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors), add), count);
      Store<N>(dst + x, Narrow(_mm_packs_epi32(lo, hi)));
    }
}

// --- residual -----------------------------------------------------------------

// Adds the 16-bit values d (one per sample) to N samples at dst, clipped.
template <int N>
inline void AddClipped(uint8_t* dst, __m128i d) {
  Store<N>(dst, Narrow(_mm_add_epi16(Widen(Load<N>(dst)), d)));
}

void AddDc4x4(uint8_t* dst, int dc) {
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>((dc + 32) >> 6));  // -512..512
  for (int y = 0; y < 4; ++y, dst += P) AddClipped<4>(dst, d);
}

// The 4-point inverse transform across four registers.
inline void Idct4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i e0 = _mm_add_epi16(x0, x2), e1 = _mm_sub_epi16(x0, x2);
  const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(x1, 1), x3), e3 = _mm_add_epi16(x1, _mm_srai_epi16(x3, 1));
  x0 = _mm_add_epi16(e0, e3);
  x1 = _mm_add_epi16(e1, e2);
  x2 = _mm_sub_epi16(e1, e2);
  x3 = _mm_sub_epi16(e0, e3);
}

// Transposes the 4x4 block held in the low halves of four registers.
inline void Transpose4x4(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i t01 = _mm_unpacklo_epi16(x0, x1), t23 = _mm_unpacklo_epi16(x2, x3);
  const __m128i c01 = _mm_unpacklo_epi32(t01, t23), c23 = _mm_unpackhi_epi32(t01, t23);
  x0 = c01;
  x1 = _mm_srli_si128(c01, 8);
  x2 = c23;
  x3 = _mm_srli_si128(c23, 8);
}

// The whole transform gives the portable sparse paths' values too.
void AddIdct4x4(uint8_t* dst, int16_t* coeffs, int) {
  __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs));
  __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 4));
  __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 8));
  __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 12));
  Transpose4x4(r0, r1, r2, r3);
  Idct4(r0, r1, r2, r3);  // the rows' transforms, one register per output column
  Transpose4x4(r0, r1, r2, r3);
  r0 = _mm_add_epi16(r0, _mm_set1_epi16(32));
  Idct4(r0, r1, r2, r3);
  AddClipped<4>(dst, _mm_srai_epi16(r0, 6));
  AddClipped<4>(dst + P, _mm_srai_epi16(r1, 6));
  AddClipped<4>(dst + 2 * P, _mm_srai_epi16(r2, 6));
  AddClipped<4>(dst + 3 * P, _mm_srai_epi16(r3, 6));
}

// The 8-point inverse transform across eight registers.
inline void Idct8(__m128i* d) {
  const __m128i a0 = _mm_add_epi16(d[0], d[4]), a4 = _mm_sub_epi16(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]), a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
  const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2);
  const __m128i b4 = _mm_sub_epi16(a4, a2), b6 = _mm_sub_epi16(a0, a6);
  const __m128i a1 = _mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), _mm_add_epi16(d[7], _mm_srai_epi16(d[7], 1)));
  const __m128i a3 = _mm_sub_epi16(_mm_add_epi16(d[1], d[7]), _mm_add_epi16(d[3], _mm_srai_epi16(d[3], 1)));
  const __m128i a5 = _mm_add_epi16(_mm_sub_epi16(d[7], d[1]), _mm_add_epi16(d[5], _mm_srai_epi16(d[5], 1)));
  const __m128i a7 = _mm_add_epi16(_mm_add_epi16(d[3], d[5]), _mm_add_epi16(d[1], _mm_srai_epi16(d[1], 1)));
  const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2)), b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
  const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2)), b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
  d[0] = _mm_add_epi16(b0, b7);
  d[1] = _mm_add_epi16(b2, b5);
  d[2] = _mm_add_epi16(b4, b3);
  d[3] = _mm_add_epi16(b6, b1);
  d[4] = _mm_sub_epi16(b6, b1);
  d[5] = _mm_sub_epi16(b4, b3);
  d[6] = _mm_sub_epi16(b2, b5);
  d[7] = _mm_sub_epi16(b0, b7);
}

void AddIdct8x8(uint8_t* dst, int16_t* coeffs, int last) {
  if (last == 0) {  // the DC alone, whose rounding may not fit 16 bits
    const __m128i d = _mm_set1_epi16(static_cast<int16_t>((coeffs[0] + 32) >> 6));
    for (int y = 0; y < 8; ++y, dst += P) AddClipped<8>(dst, d);
    return;
  }
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * y));
  Transpose8x8(r);
  Idct8(r);
  Transpose8x8(r);
  r[0] = _mm_add_epi16(r[0], _mm_set1_epi16(32));
  Idct8(r);
  for (int y = 0; y < 8; ++y, dst += P) AddClipped<8>(dst, _mm_srai_epi16(r[y], 6));
}

// --- deblocking -----------------------------------------------------------------
//
// The filters work on eight samples along the edge at a time, one 16-bit
// lane each; a vertical edge's samples are transposed into such lanes and
// back.

using Edge = Edge8;

// tC0 per lane for the eight samples from `first` along the edge: segments
// of Segment samples, each with its byte of tcBytes (tC0 + 1, 0 = off).
template <int Segment>
__m128i SegmentTc(uint32_t tcBytes, int first) {
  alignas(16) int16_t lanes[8];
  for (int i = 0; i < 8; ++i)
    lanes[i] = static_cast<int16_t>(static_cast<int>((tcBytes >> (8 * ((first + i) / Segment))) & 0xFF) - 1);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Horizontal edges: the columns across the edge are rows of the plane.
template <int Reach, typename Filter>
void AcrossRows(uint8_t* pix, int stride, Filter filter) {
  Edge e{};
  __m128i* const rows[8] = {&e.P3, &e.P2, &e.P1, &e.P0, &e.Q0, &e.Q1, &e.Q2, &e.Q3};
  for (int i = 4 - Reach; i < 4 + Reach; ++i) *rows[i] = Widen(Load<8>(pix + (i - 4) * stride));
  filter(e);
  for (int i = 4 - Reach + 1; i < 4 + Reach - 1; ++i) Store<8>(pix + (i - 4) * stride, Narrow(*rows[i]));
}

// Vertical edges: eight rows of the plane, transposed. Luma reads and
// writes the four samples on each side; chroma reads two, writes one.
template <typename Filter>
void AcrossColumnsLuma(uint8_t* pix, int stride, Filter filter) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = Widen(Load<8>(pix - 4 + y * stride));
  Transpose8x8(r);
  Edge e{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
  filter(e);
  __m128i c[8] = {e.P3, e.P2, e.P1, e.P0, e.Q0, e.Q1, e.Q2, e.Q3};
  Transpose8x8(c);
  for (int y = 0; y < 8; ++y) Store<8>(pix - 4 + y * stride, Narrow(c[y]));
}

template <typename Filter>
void AcrossColumnsChroma(uint8_t* pix, int stride, Filter filter) {
  __m128i r[8];
  for (int y = 0; y < 8; ++y) r[y] = Widen(Load<4>(pix - 2 + y * stride));
  Transpose8x8(r);
  Edge e{};
  e.P1 = r[0];
  e.P0 = r[1];
  e.Q0 = r[2];
  e.Q1 = r[3];
  filter(e);
  alignas(16) uint8_t pairs[16];  // row y's p0 and q0 at 2 y
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(Narrow(e.P0), Narrow(e.Q0)));
  for (int y = 0; y < 8; ++y) std::memcpy(pix - 1 + y * stride, pairs + 2 * y, 2);
}

void LumaVStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const auto filter = [&](Edge& e) { LumaStrong(e, Splat<__m128i>(alpha1), Splat<__m128i>(beta1), alpha1); };
  for (int i = 0; i < count; i += 8) AcrossColumnsLuma(pix + i * stride, stride, filter);
}
void LumaHStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const auto filter = [&](Edge& e) { LumaStrong(e, Splat<__m128i>(alpha1), Splat<__m128i>(beta1), alpha1); };
  for (int i = 0; i < count; i += 8) AcrossRows<4>(pix + i, stride, filter);
}
void ChromaVStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const auto filter = [&](Edge& e) { ChromaStrong(e, Splat<__m128i>(alpha1), Splat<__m128i>(beta1), alpha1); };
  for (int i = 0; i < count; i += 8) AcrossColumnsChroma(pix + i * stride, stride, filter);
}
void ChromaHStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const auto filter = [&](Edge& e) { ChromaStrong(e, Splat<__m128i>(alpha1), Splat<__m128i>(beta1), alpha1); };
  for (int i = 0; i < count; i += 8) AcrossRows<2>(pix + i, stride, filter);
}

// Luma: two halves of eight samples, each skipped when both its segments
// are off.
template <bool Vertical>
void LumaNormal(uint8_t* pix, int stride, uint32_t tcBytes, int alpha1, int beta1) {
  for (int half = 0; half < 2; ++half) {
    if (!((tcBytes >> (16 * half)) & 0xFFFF)) continue;
    const __m128i tc0 = SegmentTc<4>(tcBytes, 8 * half);
    const auto filter = [&](Edge& e) { Normal<true>(e, Splat<__m128i>(alpha1), Splat<__m128i>(beta1), tc0); };
    if constexpr (Vertical)
      AcrossColumnsLuma(pix + 8 * half * stride, stride, filter);
    else
      AcrossRows<3>(pix + 8 * half, stride, filter);
  }
}

template <bool Vertical>
void ChromaNormal(uint8_t* pix, int stride, uint32_t tcBytes, int alpha1, int beta1) {
  if (!tcBytes) return;
  const __m128i tc0 = SegmentTc<2>(tcBytes, 0);
  const auto filter = [&](Edge& e) { Normal<false>(e, Splat<__m128i>(alpha1), Splat<__m128i>(beta1), tc0); };
  if constexpr (Vertical)
    AcrossColumnsChroma(pix, stride, filter);
  else
    AcrossRows<2>(pix, stride, filter);
}

// --- intra prediction -----------------------------------------------------------

constexpr uint32_t kLeftMissing = 1, kAboveMissing = 2;

// Sum of the left column's N samples (x = -1).
template <int N>
inline int LeftSum(const uint8_t* dst) {
  int sum = 0;
  for (int y = 0; y < N; ++y) sum += dst[y * P - 1];
  return sum;
}

// 16x16 DC: the sums of the row above by byte differences against zero.
void Pred16x16Dc(uint8_t* dst, uint32_t avail) {
  const bool hasTop = !(avail & kAboveMissing), hasLeft = !(avail & kLeftMissing);
  int dc = 128;
  if (hasTop || hasLeft) {
    const __m128i sad = _mm_sad_epu8(Load<16>(dst - P), _mm_setzero_si128());
    const int top = hasTop ? _mm_cvtsi128_si32(_mm_add_epi32(sad, _mm_srli_si128(sad, 8))) : 0;
    const int left = hasLeft ? LeftSum<16>(dst) : 0;
    dc = hasTop && hasLeft ? (top + left + 16) >> 5 : (top + left + 8) >> 4;
  }
  const __m128i fill = _mm_set1_epi8(static_cast<char>(dc));
  for (int y = 0; y < 16; ++y) Store<16>(dst + y * P, fill);
}

// Plane prediction of an NxN block (16 luma, 8 chroma). Every value of the
// gradient sum a + b (x - h + 1) + c (y - h + 1) + 16 (h = N / 2) fits 16
// bits for 8-bit samples (below 2^15 in magnitude), so the rows are formed
// in 16-bit lanes and clipped by the saturating pack, as the portable
// kernel's table clips them.
template <int N>
void PredPlane(uint8_t* dst, uint32_t) {
  constexpr int kHalf = N / 2;
  const uint8_t* top = dst - P;  // top[-1] is the corner
  // H: the samples after the middle weighted 1..h, those before it
  // (from the corner) h..1.
  const __m128i after = Widen(Load<kHalf>(top + kHalf)), before = Widen(Load<kHalf>(top - 1));
  const __m128i up = N == 16 ? _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8) : _mm_setr_epi16(1, 2, 3, 4, 0, 0, 0, 0);
  const __m128i down = N == 16 ? _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1) : _mm_setr_epi16(4, 3, 2, 1, 0, 0, 0, 0);
  __m128i hv = _mm_sub_epi32(_mm_madd_epi16(after, up), _mm_madd_epi16(before, down));
  hv = _mm_add_epi32(hv, _mm_srli_si128(hv, 8));
  hv = _mm_add_epi32(hv, _mm_srli_si128(hv, 4));
  const int h = _mm_cvtsi128_si32(hv);
  int v = 0;
  for (int i = 1; i <= kHalf; ++i) v += i * (dst[(kHalf - 1 + i) * P - 1] - dst[(kHalf - 1 - i) * P - 1]);
  constexpr int kScale = N == 16 ? 5 : 34;
  const int b = (kScale * h + 32) >> 6;
  const int c = (kScale * v + 32) >> 6;
  const int a = 16 * (dst[(N - 1) * P - 1] + top[N - 1]);
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(c));
  __m128i left =
      _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(a - (kHalf - 1) * (b + c) + 16)),
                    _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<int16_t>(b))));
  __m128i right = _mm_add_epi16(left, _mm_set1_epi16(static_cast<int16_t>(8 * b)));
  for (int y = 0; y < N; ++y, dst += P) {
    Store<N>(dst, _mm_packus_epi16(_mm_srai_epi16(left, 5), _mm_srai_epi16(right, 5)));
    left = _mm_add_epi16(left, step);
    right = _mm_add_epi16(right, step);
  }
}

}  // namespace

void Avc_Sse2Kernels(AvcKernels* k) {
  avckernels::FillLumaTable<LumaPasses<Sums>>(k);
  k->McChroma[1] = McChroma<4, false>;
  k->McChroma[2] = McChroma<8, false>;
  k->McChroma[4] = McChroma<4, true>;
  k->McChroma[5] = McChroma<8, true>;
  for (int i = 1; i < 4; ++i) {
    k->WeightPred[i] = i == 1 ? WeightPred<4> : i == 2 ? WeightPred<8> : WeightPred<16>;
    k->BiWeightPred[i] = i == 1 ? BiWeightPred<4> : i == 2 ? BiWeightPred<8> : BiWeightPred<16>;
  }
  k->AddDc4x4 = AddDc4x4;
  k->AddIdct4x4 = AddIdct4x4;
  k->AddIdct8x8 = AddIdct8x8;
  k->DeblockLumaVStrong = LumaVStrong;
  k->DeblockChromaVStrong = ChromaVStrong;
  k->DeblockLumaHStrong = LumaHStrong;
  k->DeblockChromaHStrong = ChromaHStrong;
  k->DeblockLumaV = LumaNormal<true>;
  k->DeblockChromaV = ChromaNormal<true>;
  k->DeblockLumaH = LumaNormal<false>;
  k->DeblockChromaH = ChromaNormal<false>;
  k->PredIntra16x16[AVC_PRED16_DC] = Pred16x16Dc;
  k->PredIntra16x16[AVC_PRED16_PLANE] = PredPlane<16>;
  k->PredChroma[AVC_PREDC_PLANE] = PredPlane<8>;
}
