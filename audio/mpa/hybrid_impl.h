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
// The transforms are templates over their lane operations (see
// ScalarLanes), so that the processor-specific forms run the very same
// arithmetic with their own multiply instructions, one subband at a time
// (P::MulHigh(a, b), the high word of the 64-bit product a x b) or several
// in vector lanes. Instantiate them with policy types of internal linkage: a
// form compiled for another processor then never lends its code to this one.
#pragma once

#include <utility>

#include "audio/mpa/mpa_engine.h"
#include "audio/mpa/imdct.h"
#include "audio/mpa/mpa_tables.h"

namespace mpa_hybrid {

// The transforms run on lanes: L::Value holds one subband's value (the
// scalar forms, ScalarLanes) or the values of several neighbouring
// subbands (the vector forms), every lane computed with the same integer
// operations:
//   L::Add, L::Sub             sums wrapping modulo 2^32
//   L::Half(v)                 v >> 1 (arithmetic)
//   L::Mul(v, c)               v times the constant c (see MpaScaled)
//   L::Window<Type, I>(v)      v times word I of the window of Type, in each
//                              lane the window of that lane's subband parity
//   L::Put(p, v)               v to the output slot at p (lanes in a row)
//   L::Zero()

// Lane operations of one subband of the parity Odd, the products' high words
// from P::MulHigh.
template <typename P, int Odd>
struct ScalarLanes {
  using Value = int32_t;
  static Value Add(Value a, Value b) { return MpaAdd(a, b); }
  static Value Sub(Value a, Value b) { return MpaSub(a, b); }
  static Value Half(Value a) { return a >> 1; }
  static Value Mul(Value v, MpaScaled c) { return MpaShl(P::MulHigh(v, c.Value), 1 + c.Shift); }
  template <int Type, int I>
  static Value Window(Value v) { return Mul(v, kMpaImdctWindow[Odd][Type][I]); }
  static void Put(int32_t* p, Value v) { *p = v; }
  static Value Zero() { return 0; }
};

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
template <typename L, int Stride, typename V = typename L::Value>
[[gnu::always_inline]] inline void Dct9(const V* u, V* out) {
  constexpr const auto& cos10 = kMpaImdctCos10;
  const V u0 = u[0], u1 = u[Stride], u2 = u[2 * Stride], u3 = u[3 * Stride], u4 = u[4 * Stride];
  const V u5 = u[5 * Stride], u6 = u[6 * Stride], u7 = u[7 * Stride], u8 = u[8 * Stride];
  // Even terms.
  const V p = L::Mul(L::Add(u2, u4), cos10[4]);
  const V q = L::Mul(L::Add(u2, u8), cos10[8]);
  const V r = L::Mul(L::Sub(u4, u8), cos10[2]);
  const V base = L::Add(u0, L::Half(u6));
  const V even0 = L::Add(base, L::Add(p, q));
  const V even1 = L::Add(L::Sub(u0, u6), L::Half(L::Sub(L::Sub(u2, u4), u8)));
  const V even2 = L::Sub(base, L::Add(q, r));
  const V even3 = L::Add(base, L::Sub(r, p));
  // Odd terms.
  const V pb = L::Mul(L::Add(u1, u5), cos10[5]);
  const V qb = L::Mul(L::Add(u1, u7), cos10[7]);
  const V rb = L::Mul(L::Sub(u5, u7), cos10[1]);
  const V t = L::Mul(u3, cos10[3]);
  const V odd0 = L::Add(L::Add(pb, qb), t);
  const V odd1 = L::Mul(L::Sub(L::Sub(u1, u5), u7), cos10[3]);
  const V odd2 = L::Sub(L::Sub(pb, rb), t);
  const V odd3 = L::Sub(L::Add(qb, rb), t);
  out[0] = L::Add(even0, odd0), out[8] = L::Sub(even0, odd0);
  out[1] = L::Add(even1, odd1), out[7] = L::Sub(even1, odd1);
  out[2] = L::Add(even2, odd2), out[6] = L::Sub(even2, odd2);
  out[3] = L::Add(even3, odd3), out[5] = L::Sub(even3, odd3);
  out[4] = L::Add(L::Sub(L::Add(L::Sub(u0, u2), u4), u6), u8);
}

// 36-point IMDCT of x[0..17] (scratched), windowed with the window of a
// block type (0, 1, 3); the first half plus the overlap goes to out (stride
// 32), the second half becomes the overlap.
template <typename L, int Type, typename V = typename L::Value>
[[gnu::always_inline]] inline void LongBlock(V* x, int32_t* out, V* overlap) {
  for (int i = 17; i >= 1; --i) x[i] = L::Add(x[i], x[i - 1]);
  for (int i = 17; i >= 3; i -= 2) x[i] = L::Add(x[i], x[i - 2]);
  V even[9], odd[9];
  Dct9<L, 2>(x, even);
  Dct9<L, 2>(x + 1, odd);
  Unroll<9>([&](auto line) __attribute__((always_inline)) {
    constexpr int n = decltype(line)::value;
    const V o = L::Mul(odd[n], kMpaImdctTwiddle9[n]);
    const V sum = L::Add(even[n], o);   // DCT-III line n
    const V diff = L::Sub(even[n], o);  // line 17 - n
    L::Put(out + (8 - n) * 32, L::Add(L::template Window<Type, 8 - n>(diff), overlap[8 - n]));
    L::Put(out + (9 + n) * 32, L::Add(L::template Window<Type, 9 + n>(diff), overlap[9 + n]));
    overlap[8 - n] = L::template Window<Type, 26 - n>(sum);
    overlap[9 + n] = L::template Window<Type, 27 + n>(sum);
  });
}

// 12-point IMDCT of x[0], x[3], ... x[15] into z[0..11], windowed (window of
// block type 2).
template <typename L, typename V = typename L::Value>
[[gnu::always_inline]] inline void ShortWindow(const V* x, V* z) {
  const V v0 = x[0], v1 = L::Add(x[3], x[0]), v2 = L::Add(x[6], x[3]);
  const V v3 = L::Add(x[9], x[6]), v4 = L::Add(x[12], x[9]), v5 = L::Add(x[15], x[12]);
  constexpr MpaScaled cos30 = kMpaImdctCos10[3];
  // 3-point DCT-III of the even v, and of the sums of neighbouring odd v.
  const V ev = L::Mul(v2, cos30);
  const V evBase = L::Add(v0, L::Half(v4));
  const V even[3] = {L::Add(evBase, ev), L::Sub(v0, v4), L::Sub(evBase, ev)};
  const V u1 = L::Add(v3, v1), u2 = L::Add(v5, v3);
  const V od = L::Mul(u1, cos30);
  const V odBase = L::Add(v1, L::Half(u2));
  const V odd[3] = {L::Add(odBase, od), L::Sub(v1, u2), L::Sub(odBase, od)};
  Unroll<3>([&](auto line) __attribute__((always_inline)) {
    constexpr int n = decltype(line)::value;
    const V o = L::Mul(odd[n], kMpaImdctTwiddle3[n]);
    const V sum = L::Add(even[n], o);   // DCT-III line n
    const V diff = L::Sub(even[n], o);  // line 5 - n
    z[2 - n] = L::template Window<2, 2 - n>(diff);
    z[3 + n] = L::template Window<2, 3 + n>(diff);
    z[8 - n] = L::template Window<2, 8 - n>(sum);
    z[9 + n] = L::template Window<2, 9 + n>(sum);
  });
}

// Three 12-point IMDCTs of the interleaved windows, overlapped at offsets 6,
// 12 and 18 of the 36-point block.
template <typename L, typename V = typename L::Value>
[[gnu::always_inline]] inline void ShortBlock(const V* x, int32_t* out, V* overlap) {
  V z[3][12];
  for (int w = 0; w < 3; ++w) ShortWindow<L>(x + w, z[w]);
  for (int i = 0; i < 6; ++i) {
    L::Put(out + i * 32, overlap[i]);
    L::Put(out + (6 + i) * 32, L::Add(overlap[6 + i], z[0][i]));
    L::Put(out + (12 + i) * 32, L::Add(overlap[12 + i], L::Add(z[0][6 + i], z[1][i])));
    overlap[i] = L::Add(z[1][6 + i], z[2][i]);
    overlap[6 + i] = z[2][6 + i];
    overlap[12 + i] = L::Zero();
  }
}

// The lanes' subbands, all with the window of blockType (0..3).
template <typename L, typename V = typename L::Value>
[[gnu::always_inline]] inline void Block(V* x, int32_t* out, V* overlap, int blockType) {
  switch (blockType) {
    case 1: LongBlock<L, 1>(x, out, overlap); break;
    case 2: ShortBlock<L>(x, out, overlap); break;
    case 3: LongBlock<L, 3>(x, out, overlap); break;
    default: LongBlock<L, 0>(x, out, overlap); break;
  }
}

// One subband of the parity Odd with the window of blockType.
template <typename P, int Odd>
void Subband(int32_t* x, int32_t* out, int32_t* overlap, int blockType) {
  Block<ScalarLanes<P, Odd>>(x, out, overlap, blockType);
}

// Lines that may be non-zero, in subbands (at least 2): above them the
// transforms only release the overlap.
inline int ActiveSubbands(const int32_t* spectrum) {
  int last = 575;
  while (last >= 0 && spectrum[last] == 0) --last;
  const int limit = last / 18 + 1;
  return limit < 2 ? 2 : limit;
}

// Subbands from..31 hold no lines: only the overlap remains (it already
// holds the frequency inversion of odd subbands).
inline void ReleaseOverlap(int from, int32_t* output, int32_t* overlap) {
  for (int sb = from; sb < 32; ++sb) {
    int32_t* ov = overlap + sb * 18;
    for (int i = 0; i < 18; ++i) {
      output[i * 32 + sb] = ov[i];
      ov[i] = 0;
    }
  }
}

// The whole granule: see MpaHybridFn.
// The whole granule with the vector lanes L: L::Width neighbouring subbands
// at a time, the first of them even, their lines and overlaps (18 words
// apart) brought into lanes by L::LoadSubbands and back by
// L::StoreSubbands. Mixed blocks take the first group one subband at a time
// (the two lowest subbands take the normal window), with P's products.
// Subbands above the limit in the last group hold zeros: their transforms
// give exactly the overlap that ReleaseOverlap would.
template <typename L, typename P, typename V = typename L::Value>
[[gnu::always_inline]] inline void HybridInLanes(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType,
                                                 int mixed) {
  const int limit = ActiveSubbands(spectrum);
  int sb = 0;
  if (mixed) {
    for (; sb < L::Width && sb < limit; ++sb) {
      const int type = sb < 2 ? 0 : blockType & 3;
      if (sb & 1) Subband<P, 1>(spectrum + sb * 18, output + sb, overlap + sb * 18, type);
      else Subband<P, 0>(spectrum + sb * 18, output + sb, overlap + sb * 18, type);
    }
  }
  for (; sb < limit; sb += L::Width) {
    V x[18], ov[18];
    L::LoadSubbands(spectrum + sb * 18, x);
    L::LoadSubbands(overlap + sb * 18, ov);
    Block<L>(x, output + sb, ov, blockType & 3);
    L::StoreSubbands(ov, overlap + sb * 18);
  }
  ReleaseOverlap(sb, output, overlap);
}

template <typename P>
void Hybrid(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  const int limit = ActiveSubbands(spectrum);
  for (int sb = 0; sb < limit; ++sb) {
    const int type = (mixed && sb < 2) ? 0 : blockType & 3;
    if (sb & 1) Subband<P, 1>(spectrum + sb * 18, output + sb, overlap + sb * 18, type);
    else Subband<P, 0>(spectrum + sb * 18, output + sb, overlap + sb * 18, type);
  }
  ReleaseOverlap(limit, output, overlap);
}

}  // namespace mpa_hybrid
