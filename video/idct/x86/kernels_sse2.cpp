// The SSE2 kernel set of the software IDCT engine (see kernels_x86.h).
//
// Transforms: both passes run down columns, eight lanes at a time, with the
// block transposed between them (and before the first pass of the
// transposing forms, and after the second pass to store rows). The
// products of the first stage are pairs of int16 by int16 constants
// (pmaddwd), exact in 32 bits; every other operation is a 32-bit add,
// subtract, shift or product by 181 (shifts and adds), so every value
// wraps exactly as the portable Wrap32 arithmetic does. The portable first
// pass has one shortcut whose result differs from the full stage (a column
// with coefficients 0 and 1 alone, rows 1, 2, 5 and 6); it is chosen per
// lane.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "base/simd_x86.h"
#include "video/idct/kernels.h"
#include "video/idct/qpel_compose.h"
#include "video/idct/x86/kernels_x86.h"
#include "video/idct/x86/transform_x86.h"
#include "video/idct/x86/qpel_x86.h"

namespace {

using simdx86::Load;
using simdx86::Store;
using simdx86::Widen;
using namespace idctx86;

// --- the 8x8 transforms ------------------------------------------------------------------------------------

// The lanes of one half of the eight (High: lanes 4..7).
template <bool High>
struct Half {
  using V = __m128i;
  static V Pairs(__m128i a, __m128i b) { return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); }
  static V Pair(int a, int b) { return _mm_set1_epi32(PairWord(a, b)); }
  static V Splat(int v) { return _mm_set1_epi32(v); }
  static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V Add(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
  static V Srai(V a, int n) { return _mm_srai_epi32(a, n); }
  static V Slli(V a, int n) { return _mm_slli_epi32(a, n); }
  static V Select(V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }
};

// The low 16 bits of four int32 lanes pairs as eight int16 (truncating, as
// the portable int16 stores do).
inline __m128i Truncate16(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

struct Passes {
  // Down eight columns c[0..7] (rows of coefficients), in place: the int16
  // values the portable pass stores.
  static void First(__m128i* c) {
    const __m128i mask16 = ShortcutMask(c);
    __m128i lo[8], hi[8];
    FirstPassLanes<Half<false>>(c, mask16, lo);
    FirstPassLanes<Half<true>>(c, mask16, hi);
    for (int k = 0; k < 8; ++k) c[k] = Truncate16(lo[k], hi[k]);
  }

  // Full form, down eight lanes (each lane one row of first-pass values,
  // c[j] its value j): the values to add, as int16 (they fit: at most
  // 2^31 >> 17).
  static void SecondFull(__m128i* c) {
    const __m128i round = _mm_set1_epi32(32 << 11);
    __m128i lo[8], hi[8];
    FullStage<Half<false>, true>(c, round, lo);
    FullStage<Half<true>, true>(c, round, hi);
    for (int k = 0; k < 8; ++k) c[k] = _mm_packs_epi32(_mm_srai_epi32(lo[k], 17), _mm_srai_epi32(hi[k], 17));
  }

  static void SecondReduced(__m128i* c) {
    __m128i lo[8], hi[8];
    SecondPassReducedLanes<Half<false>>(c, lo);
    SecondPassReducedLanes<Half<true>>(c, hi);
    for (int k = 0; k < 8; ++k) c[k] = _mm_packs_epi32(lo[k], hi[k]);
  }
};

// --- DC adds -------------------------------------------------------------------------------------------------

template <int N>
void DcAdd(int dc, uint8_t* dst, int stride, const uint8_t* pred) {
  const int add = dc < -255 ? 255 : dc > 255 ? 255 : dc < 0 ? -dc : dc;
  const __m128i amount = _mm_set1_epi8(static_cast<char>(add));
  for (int y = 0; y < N; ++y) {
    const __m128i p = Load<N>(pred + 8 * y);
    Store<N>(dst + y * stride, dc < 0 ? _mm_subs_epu8(p, amount) : _mm_adds_epu8(p, amount));
  }
}

// --- half-sample prediction ---------------------------------------------------------------------------------

// One row of eight predicted samples at position Pos (0 full, 1 H, 2 V,
// 3 HV) with Rounding R from the row at s.
template <int Pos, int R>
inline __m128i PredictRow(const uint8_t* s, int pitch) {
  if constexpr (Pos == 0) {
    return Load<8>(s);
  } else if constexpr (Pos == 1 || Pos == 2) {
    const __m128i a = Load<8>(s), b = Load<8>(Pos == 1 ? s + 1 : s + pitch);
    const __m128i up = _mm_avg_epu8(a, b);  // (a + b + 1) >> 1
    if constexpr (R == 0) return up;
    return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
  } else {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(Widen(Load<8>(s)), Widen(Load<8>(s + 1))),
                                      _mm_add_epi16(Widen(Load<8>(s + pitch)), Widen(Load<8>(s + pitch + 1))));
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2 - R)), 2);
    return _mm_packus_epi16(v, v);
  }
}

template <int Pos, int R, bool Average>
inline void PredictRows(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch, int rows) {
  for (int y = 0; y < rows; ++y, src += srcPitch, dst += dstPitch) {
    __m128i p = PredictRow<Pos, R>(src, srcPitch);
    if constexpr (Average) p = _mm_avg_epu8(p, Load<8>(dst));
    Store<8>(dst, p);
  }
}

template <int Pos, int R>
void Put8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  PredictRows<Pos, R, false>(src, dst, srcPitch, dstPitch, 8);
}

template <int Pos>
void Avg8(const uint8_t* src, uint8_t* dst, int srcPitch) {
  PredictRows<Pos, 0, true>(src, dst, srcPitch, 8, 8);
}

template <int Pos, bool Average, int R = 0>
void Strip8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch, int rows) {
  PredictRows<Pos, R, Average>(src, dst, srcPitch, dstPitch, rows);
}

}  // namespace

void Idct_Sse2Kernels(IdctKernels* k) {
  idctx86::InstallTransforms<Passes>(k);
  k->DcAdd8 = DcAdd<8>;
  k->DcAdd4 = DcAdd<4>;

  const McKernel put[8] = {Put8<0, 0>, Put8<1, 0>, Put8<2, 0>, Put8<3, 0>,
                           Put8<0, 0>, Put8<1, 1>, Put8<2, 1>, Put8<3, 1>};
  std::memcpy(k->Put, put, sizeof(put));
  const McAvgKernel avg[4] = {Avg8<0>, Avg8<1>, Avg8<2>, Avg8<3>};
  std::memcpy(k->Avg, avg, sizeof(avg));
  const McStripKernel strip[8] = {Strip8<0, false>, Strip8<1, false>, Strip8<2, false>, Strip8<3, false>,
                                  Strip8<0, true>,  Strip8<1, true>,  Strip8<2, true>,  Strip8<3, true>};
  std::memcpy(k->Strip, strip, sizeof(strip));
  const McStripKernel stripRnd1[4] = {Strip8<0, false, 1>, Strip8<1, false, 1>, Strip8<2, false, 1>,
                                      Strip8<3, false, 1>};
  std::memcpy(k->StripRnd1, stripRnd1, sizeof(stripRnd1));
  k->Copy16 = Copy<16>;
  k->CopyAligned4x4 = Copy<4>;
  k->CopyAligned8x8 = Copy<8>;
  k->CopyAligned16x16 = Copy<16>;
  qpelcompose::Fill<QpelOps>(k->Qpel);
  k->QpelAvg[0] = AvgBlock<8>;
  k->QpelAvg[1] = AvgBlock<16>;
}
