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

// Two int16 constants for pmaddwd: a x first + b x second.
inline __m128i Pair(int a, int b) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// x x 181 modulo 2^32 (128 + 32 + 16 + 4 + 1).
inline __m128i Times181(__m128i x) {
  const __m128i a = _mm_add_epi32(_mm_slli_epi32(x, 7), _mm_slli_epi32(x, 5));
  const __m128i b = _mm_add_epi32(_mm_slli_epi32(x, 4), _mm_slli_epi32(x, 2));
  return _mm_add_epi32(_mm_add_epi32(a, b), x);
}

// The low 16 bits of four int32 lanes pairs as eight int16 (truncating, as
// the portable int16 stores do).
inline __m128i Truncate16(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// The interleaved pairs of two int16 vectors, low (lanes 0..3) or high
// (lanes 4..7) half.
template <bool High>
inline __m128i Interleave(__m128i a, __m128i b) {
  return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// The full stage on four lanes (one half of the eight): c[0..7] the
// coefficient vectors, `round` added to the scaled DC term, `second`
// choosing the second pass's rotation; v[0..7] before the final shift.
template <bool High, bool Second>
inline void FullStage(const __m128i* c, __m128i round, __m128i* v) {
  const __m128i p04 = Interleave<High>(c[0], c[4]), p17 = Interleave<High>(c[1], c[7]);
  const __m128i p53 = Interleave<High>(c[5], c[3]), p26 = Interleave<High>(c[2], c[6]);
  __m128i x8 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(2048, 2048)), round);
  __m128i x0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(2048, -2048)), round);
  __m128i x4 = _mm_madd_epi16(p17, Pair(2841, 565));
  __m128i x5 = _mm_madd_epi16(p17, Pair(565, -2841));
  const __m128i x6 = _mm_madd_epi16(p53, Pair(1609, 2408));
  const __m128i x7 = _mm_madd_epi16(p53, Pair(2408, -1609));
  const __m128i x2 = _mm_madd_epi16(p26, Pair(1108, -2676));
  const __m128i x3 = _mm_madd_epi16(p26, Pair(2676, 1108));
  const __m128i a = _mm_add_epi32(x4, x6);
  x4 = _mm_sub_epi32(x4, x6);
  const __m128i b = _mm_add_epi32(x5, x7);
  x5 = _mm_sub_epi32(x5, x7);
  const __m128i x7b = _mm_add_epi32(x8, x3);
  x8 = _mm_sub_epi32(x8, x3);
  const __m128i x3b = _mm_add_epi32(x0, x2);
  x0 = _mm_sub_epi32(x0, x2);
  __m128i r1, r2;
  if constexpr (Second) {
    // (((x4 + 4 +- x5) >> 3) x 181 + 16) >> 5
    const __m128i four = _mm_set1_epi32(4), sixteen = _mm_set1_epi32(16);
    r1 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(x4, four), x5), 3)), sixteen), 5);
    r2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(x4, four), x5), 3)), sixteen), 5);
  } else {
    // (181 (x4 +- x5) + 128) >> 8
    const __m128i r = _mm_set1_epi32(128);
    r1 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_add_epi32(x4, x5)), r), 8);
    r2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_sub_epi32(x4, x5)), r), 8);
  }
  v[0] = _mm_add_epi32(x7b, a);
  v[1] = _mm_add_epi32(x3b, r1);
  v[2] = _mm_add_epi32(x0, r2);
  v[3] = _mm_add_epi32(x8, b);
  v[4] = _mm_sub_epi32(x8, b);
  v[5] = _mm_sub_epi32(x0, r2);
  v[6] = _mm_sub_epi32(x3b, r1);
  v[7] = _mm_sub_epi32(x7b, a);
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The first pass on four lanes: the full stage, and in lanes whose
// coefficients 2..7 are all zero (mask) the portable shortcut's rows 1, 2,
// 5 and 6: (base +- 2408 c1) >> 8, (base +- 1609 c1) >> 8. Values >> 8.
template <bool High>
inline void FirstPassHalf(const __m128i* c, __m128i mask16, __m128i* v) {
  FullStage<High, false>(c, _mm_set1_epi32(128), v);
  const __m128i mask = Interleave<High>(mask16, mask16);
  const __m128i p04 = Interleave<High>(c[0], c[4]), p17 = Interleave<High>(c[1], c[7]);
  const __m128i base = _mm_add_epi32(_mm_madd_epi16(p04, Pair(2048, 0)), _mm_set1_epi32(128));
  const __m128i t1 = _mm_madd_epi16(p17, Pair(2408, 0)), t2 = _mm_madd_epi16(p17, Pair(1609, 0));
  v[1] = Select(mask, _mm_add_epi32(base, t1), v[1]);
  v[6] = Select(mask, _mm_sub_epi32(base, t1), v[6]);
  v[2] = Select(mask, _mm_add_epi32(base, t2), v[2]);
  v[5] = Select(mask, _mm_sub_epi32(base, t2), v[5]);
  for (int k = 0; k < 8; ++k) v[k] = _mm_srai_epi32(v[k], 8);
}

// The first pass down eight columns c[0..7] (rows of coefficients), in
// place: the int16 values the portable pass stores.
inline void FirstPass(__m128i* c) {
  const __m128i upper = _mm_or_si128(_mm_or_si128(_mm_or_si128(c[2], c[3]), _mm_or_si128(c[4], c[5])),
                                     _mm_or_si128(c[6], c[7]));
  const __m128i mask16 = _mm_cmpeq_epi16(upper, _mm_setzero_si128());
  __m128i lo[8], hi[8];
  FirstPassHalf<false>(c, mask16, lo);
  FirstPassHalf<true>(c, mask16, hi);
  for (int k = 0; k < 8; ++k) c[k] = Truncate16(lo[k], hi[k]);
}

// The second pass, full form, down eight lanes (each lane one row of
// first-pass values, c[j] its value j): the values to add, as int16 (they
// fit: at most 2^31 >> 17).
inline void SecondPassFull(__m128i* c) {
  const __m128i round = _mm_set1_epi32(32 << 11);
  __m128i lo[8], hi[8];
  FullStage<false, true>(c, round, lo);
  FullStage<true, true>(c, round, hi);
  for (int k = 0; k < 8; ++k) c[k] = _mm_packs_epi32(_mm_srai_epi32(lo[k], 17), _mm_srai_epi32(hi[k], 17));
}

// (k c + 4) >> 3 of four lanes of c.
template <bool High>
inline __m128i Scaled8(__m128i c, int k) {
  return _mm_srai_epi32(_mm_madd_epi16(Interleave<High>(c, _mm_set1_epi16(1)), Pair(k, 4)), 3);
}

// The second pass, reduced form (values 4..7 of each row are zero): every
// product rounded on its own.
template <bool High>
inline void SecondPassReducedHalf(const __m128i* c, __m128i* v) {
  __m128i x0 = _mm_madd_epi16(Interleave<High>(c[0], _mm_set1_epi16(1)), Pair(256, 8192));
  __m128i x4 = Scaled8<High>(c[1], 2841), x5 = Scaled8<High>(c[1], 565);
  const __m128i x6 = Scaled8<High>(c[3], 2408), x7 = Scaled8<High>(c[3], -1609);
  const __m128i x2 = Scaled8<High>(c[2], 1108), x3 = Scaled8<High>(c[2], 2676);
  const __m128i a = _mm_add_epi32(x4, x6);
  x4 = _mm_sub_epi32(x4, x6);
  const __m128i b = _mm_add_epi32(x5, x7);
  x5 = _mm_sub_epi32(x5, x7);
  const __m128i x7b = _mm_add_epi32(x0, x3), x8 = _mm_sub_epi32(x0, x3), x3b = _mm_add_epi32(x0, x2);
  x0 = _mm_sub_epi32(x0, x2);
  const __m128i r = _mm_set1_epi32(128);
  const __m128i r1 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_add_epi32(x4, x5)), r), 8);
  const __m128i r2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_sub_epi32(x4, x5)), r), 8);
  const __m128i out[8] = {_mm_add_epi32(x7b, a), _mm_add_epi32(x3b, r1), _mm_add_epi32(x0, r2),
                          _mm_add_epi32(x8, b),  _mm_sub_epi32(x8, b),   _mm_sub_epi32(x0, r2),
                          _mm_sub_epi32(x3b, r1), _mm_sub_epi32(x7b, a)};
  for (int k = 0; k < 8; ++k) v[k] = _mm_srai_epi32(out[k], 14);
}

inline void SecondPassReduced(__m128i* c) {
  __m128i lo[8], hi[8];
  SecondPassReducedHalf<false>(c, lo);
  SecondPassReducedHalf<true>(c, hi);
  for (int k = 0; k < 8; ++k) c[k] = _mm_packs_epi32(lo[k], hi[k]);
}

struct Passes {
  static void First(__m128i* c) { FirstPass(c); }
  static void SecondFull(__m128i* c) { SecondPassFull(c); }
  static void SecondReduced(__m128i* c) { SecondPassReduced(c); }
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
