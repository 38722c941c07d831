// Layer III hybrid filterbank: IMDCT of each subband's 18 lines (one 36-point
// or three 12-point transforms), windowing and overlap-add.
//
// Both transforms reduce to a DCT-IV (18 or 6 points) whose outputs, with
// signs, give the IMDCT's outputs. A DCT-IV y[n] = sum_k X[k] cos(pi (2n+1)
// (2k+1) / 4N) is computed as y[n] = Y[n] / (2 cos(pi (2n+1) / 4N)), where Y
// is the DCT-III of v[k] = X[k] + X[k-1]; the DCT-III of N points splits
// into the DCT-III of the even v (N/2 points) and the DCT-IV of the odd v,
// which is done the same way again. The last division is folded into the
// windows, as are the signs of the output order and, for odd subbands, the
// frequency inversion.
//
// Fixed point: values carry 27 fraction bits; each product keeps the high
// word of the 64-bit product and is shifted back left by the constant's own
// shift (MpaScaled). The transforms are instantiated per window so that
// every constant and shift is known where it is used.
//
// The routines are templates over the source of the products' high words
// (P::MulHigh(a, b), the high word of the 64-bit product a x b), so that the
// processor-specific forms run the very same arithmetic with their own
// multiply instructions. Instantiate them with a policy type of internal
// linkage: a form compiled for another processor then never lends its code
// to this one.
#pragma once

#include <utility>

#include "audio/mpa_engine.h"
#include "audio/mpa_imdct.h"
#include "audio/mpa_tables.h"

namespace mpa_hybrid {

// Product of a value with a constant.
template <typename P>
inline int32_t Mul(int32_t v, MpaScaled c) { return MpaShl(P::MulHigh(v, c.Value), 1 + c.Shift); }

// Calls f(std::integral_constant<int, n>) for n = 0 .. Count - 1.
template <typename F, int... N>
[[gnu::always_inline]] inline void UnrollEach(F& f, std::integer_sequence<int, N...>) {
  (f(std::integral_constant<int, N>{}), ...);
}
template <int Count, typename F>
[[gnu::always_inline]] inline void Unroll(F&& f) {
  UnrollEach(f, std::make_integer_sequence<int, Count>{});
}

// 9-point DCT-III out[n] = sum_j u[j * stride] cos(pi (2n+1) j / 18),
// n = 0..8, in 8 multiplications. With 10-degree cosines c: the outputs n and
// 8 - n share the even terms and differ in the sign of the odd ones; the
// even and odd terms of n = 0, 2, 3 are the rotations of three values that
// c20 = c40 + c80 and c10 = c50 + c70 let three products serve.
template <typename P, int Stride>
inline void Dct9(const int32_t* u, int32_t* out) {
  constexpr const auto& cos10 = kMpaImdctCos10;
  const int32_t u0 = u[0], u1 = u[Stride], u2 = u[2 * Stride], u3 = u[3 * Stride], u4 = u[4 * Stride];
  const int32_t u5 = u[5 * Stride], u6 = u[6 * Stride], u7 = u[7 * Stride], u8 = u[8 * Stride];
  // Even terms.
  const int32_t p = Mul<P>(MpaAdd(u2, u4), cos10[4]);
  const int32_t q = Mul<P>(MpaAdd(u2, u8), cos10[8]);
  const int32_t r = Mul<P>(MpaSub(u4, u8), cos10[2]);
  const int32_t base = MpaAdd(u0, u6 >> 1);
  const int32_t even0 = MpaAdd(base, MpaAdd(p, q));
  const int32_t even1 = MpaAdd(MpaSub(u0, u6), MpaSub(MpaSub(u2, u4), u8) >> 1);
  const int32_t even2 = MpaSub(base, MpaAdd(q, r));
  const int32_t even3 = MpaAdd(base, MpaSub(r, p));
  // Odd terms.
  const int32_t pb = Mul<P>(MpaAdd(u1, u5), cos10[5]);
  const int32_t qb = Mul<P>(MpaAdd(u1, u7), cos10[7]);
  const int32_t rb = Mul<P>(MpaSub(u5, u7), cos10[1]);
  const int32_t t = Mul<P>(u3, cos10[3]);
  const int32_t odd0 = MpaAdd(MpaAdd(pb, qb), t);
  const int32_t odd1 = Mul<P>(MpaSub(MpaSub(u1, u5), u7), cos10[3]);
  const int32_t odd2 = MpaSub(MpaSub(pb, rb), t);
  const int32_t odd3 = MpaSub(MpaAdd(qb, rb), t);
  out[0] = MpaAdd(even0, odd0), out[8] = MpaSub(even0, odd0);
  out[1] = MpaAdd(even1, odd1), out[7] = MpaSub(even1, odd1);
  out[2] = MpaAdd(even2, odd2), out[6] = MpaSub(even2, odd2);
  out[3] = MpaAdd(even3, odd3), out[5] = MpaSub(even3, odd3);
  out[4] = MpaAdd(MpaSub(MpaAdd(MpaSub(u0, u2), u4), u6), u8);
}

// 36-point IMDCT of x[0..17] (scratched), windowed with the window of a
// block type (0, 1, 3) and subband parity; the first half plus the overlap
// goes to out (stride 32), the second half becomes the overlap.
template <typename P, int Type, int Odd>
void LongBlock(int32_t* x, int32_t* out, int32_t* overlap) {
  constexpr const auto& window = kMpaImdctWindow[Odd][Type];
  for (int i = 17; i >= 1; --i) x[i] = MpaAdd(x[i], x[i - 1]);
  for (int i = 17; i >= 3; i -= 2) x[i] = MpaAdd(x[i], x[i - 2]);
  int32_t even[9], odd[9];
  Dct9<P, 2>(x, even);
  Dct9<P, 2>(x + 1, odd);
  Unroll<9>([&](auto line) {
    constexpr int n = decltype(line)::value;
    const int32_t o = Mul<P>(odd[n], kMpaImdctTwiddle9[n]);
    const int32_t sum = MpaAdd(even[n], o);   // DCT-III line n
    const int32_t diff = MpaSub(even[n], o);  // line 17 - n
    out[(8 - n) * 32] = MpaAdd(Mul<P>(diff, window[8 - n]), overlap[8 - n]);
    out[(9 + n) * 32] = MpaAdd(Mul<P>(diff, window[9 + n]), overlap[9 + n]);
    overlap[8 - n] = Mul<P>(sum, window[26 - n]);
    overlap[9 + n] = Mul<P>(sum, window[27 + n]);
  });
}

// 12-point IMDCT of x[0], x[3], ... x[15] into z[0..11], windowed (window of
// block type 2 and the subband parity).
template <typename P, int Odd>
inline void ShortWindow(const int32_t* x, int32_t* z) {
  constexpr const auto& window = kMpaImdctWindow[Odd][2];
  const int32_t v0 = x[0], v1 = MpaAdd(x[3], x[0]), v2 = MpaAdd(x[6], x[3]);
  const int32_t v3 = MpaAdd(x[9], x[6]), v4 = MpaAdd(x[12], x[9]), v5 = MpaAdd(x[15], x[12]);
  constexpr MpaScaled cos30 = kMpaImdctCos10[3];
  // 3-point DCT-III of the even v, and of the sums of neighbouring odd v.
  const int32_t ev = Mul<P>(v2, cos30);
  const int32_t evBase = MpaAdd(v0, v4 >> 1);
  const int32_t even[3] = {MpaAdd(evBase, ev), MpaSub(v0, v4), MpaSub(evBase, ev)};
  const int32_t u1 = MpaAdd(v3, v1), u2 = MpaAdd(v5, v3);
  const int32_t od = Mul<P>(u1, cos30);
  const int32_t odBase = MpaAdd(v1, u2 >> 1);
  const int32_t odd[3] = {MpaAdd(odBase, od), MpaSub(v1, u2), MpaSub(odBase, od)};
  Unroll<3>([&](auto line) {
    constexpr int n = decltype(line)::value;
    const int32_t o = Mul<P>(odd[n], kMpaImdctTwiddle3[n]);
    const int32_t sum = MpaAdd(even[n], o);   // DCT-III line n
    const int32_t diff = MpaSub(even[n], o);  // line 5 - n
    z[2 - n] = Mul<P>(diff, window[2 - n]);
    z[3 + n] = Mul<P>(diff, window[3 + n]);
    z[8 - n] = Mul<P>(sum, window[8 - n]);
    z[9 + n] = Mul<P>(sum, window[9 + n]);
  });
}

// Three 12-point IMDCTs of the interleaved windows, overlapped at offsets 6,
// 12 and 18 of the 36-point block.
template <typename P, int Odd>
void ShortBlock(const int32_t* x, int32_t* out, int32_t* overlap) {
  int32_t z[3][12];
  for (int w = 0; w < 3; ++w) ShortWindow<P, Odd>(x + w, z[w]);
  for (int i = 0; i < 6; ++i) {
    out[i * 32] = overlap[i];
    out[(6 + i) * 32] = MpaAdd(overlap[6 + i], z[0][i]);
    out[(12 + i) * 32] = MpaAdd(overlap[12 + i], MpaAdd(z[0][6 + i], z[1][i]));
    overlap[i] = MpaAdd(z[1][6 + i], z[2][i]);
    overlap[6 + i] = z[2][6 + i];
    overlap[12 + i] = 0;
  }
}

// One subband of the parity Odd with the window of blockType.
template <typename P, int Odd>
void Subband(int32_t* x, int32_t* out, int32_t* overlap, int blockType) {
  switch (blockType) {
    case 1: LongBlock<P, 1, Odd>(x, out, overlap); break;
    case 2: ShortBlock<P, Odd>(x, out, overlap); break;
    case 3: LongBlock<P, 3, Odd>(x, out, overlap); break;
    default: LongBlock<P, 0, Odd>(x, out, overlap); break;
  }
}

// The whole granule: see MpaHybridFn.
template <typename P>
void Hybrid(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  int last = 575;
  while (last >= 0 && spectrum[last] == 0) --last;
  int limit = last / 18 + 1;
  if (limit < 2) limit = 2;

  for (int sb = 0; sb < limit; ++sb) {
    const int type = (mixed && sb < 2) ? 0 : blockType & 3;
    if (sb & 1) Subband<P, 1>(spectrum + sb * 18, output + sb, overlap + sb * 18, type);
    else Subband<P, 0>(spectrum + sb * 18, output + sb, overlap + sb * 18, type);
  }
  // Above the last non-zero line only the overlap remains (it already holds
  // the frequency inversion of odd subbands).
  for (int sb = limit; sb < 32; ++sb) {
    int32_t* ov = overlap + sb * 18;
    for (int i = 0; i < 18; ++i) {
      output[i * 32 + sb] = ov[i];
      ov[i] = 0;
    }
  }
}

}  // namespace mpa_hybrid
