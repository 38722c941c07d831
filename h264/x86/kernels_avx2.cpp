// The AVX2 kernel set: the 16-wide luma motion compensation with a whole
// row of sixteen 16-bit values per register and the 8-wide one with two
// rows, the chroma motion compensation of 4x4 and 8x8 blocks with several
// rows per register, the 4x4 inverse transform with the whole block in
// one register, the bi-prediction weighting of 8x8 and 16x16 blocks
// sixteen samples at a time, the luma deblocking filters with a whole
// edge per register, and the chroma deblocking filters with the edges of
// both planes in one register. The horizontal six-tap sums are byte
// multiply-adds of sample pairs, the vertical ones formed as
// 5 x (4 (c + d) - (b + e)) + (a + f) in 16 bits, which they fit (from
// -2550 to 10710), and the vertical pass over the horizontal sums in 32
// bits as the SSE2 set does, so the results equal the portable kernels'.
// The averages and copies of whole rows are the SSE2 set's, compiled here
// for this processor.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "h264/recon/luma_positions.h"
#include "h264/x86/deblock_x86.h"
#include "h264/x86/kernels_x86.h"
#include "h264/x86/simd_x86.h"

namespace {

// Sixteen bytes from p as sixteen 16-bit values.
inline __m256i Load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 16-bit values clipped to 0..255 as bytes: the low half's eight
// first.
inline __m128i PackHalves(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Sixteen 16-bit values clipped to 0..255 into sixteen bytes at p.
inline void Store16(uint8_t* p, __m256i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), PackHalves(v)); }

inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// The six-tap sum (1, -5, 20, 20, -5, 1).
inline __m256i Tap6(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) {
  const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(t, 2), t), _mm256_add_epi16(a, f));
}

// The six-tap sums from the sample bytes in v: the byte shuffles
// outer1, inner and outer2 gather each output's pairs (s[x - 2], s[x - 1]),
// (s[x], s[x + 1]) and (s[x + 2], s[x + 3]), multiplied and added by
// (1, -5), (20, 20) and (-5, 1).
inline __m256i SumsOfPairs(__m256i v, __m256i outer1, __m256i inner, __m256i outer2) {
  const __m256i a =
      _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, outer1), _mm256_set1_epi16(static_cast<int16_t>(0xFB01)));
  const __m256i c = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, inner), _mm256_set1_epi16(0x1414));
  const __m256i e = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, outer2), _mm256_set1_epi16(0x01FB));
  return _mm256_add_epi16(_mm256_add_epi16(a, e), c);
}

// Unrounded horizontal sums of the sixteen samples from s, by byte
// multiply-adds of sample pairs (s[x - 2], s[x - 1]) x (1, -5),
// (s[x], s[x + 1]) x (20, 20) and (s[x + 2], s[x + 3]) x (-5, 1): exact,
// as no pair's sum leaves 16 bits. The low lane holds s[-2..13] for
// outputs 0..7, the high lane s[3..18] for outputs 8..15 (the same bytes
// as the six-tap reads, none beyond), and one byte shuffle per tap pair
// gathers the pairs of both lanes.
inline __m256i SumsH(const uint8_t* s) {
  const __m256i v =
      _mm256_inserti128_si256(_mm256_castsi128_si256(simdx86::Load<16>(s - 2)), simdx86::Load<16>(s + 3), 1);
  // Pairs (k, k + 1) of the low lane from byte `low`, of the high lane
  // from byte `low` + 3 (constants once inlined).
  const auto pairs = [](char low) {
    const char h = static_cast<char>(low + 3);
    return _mm256_setr_epi8(low, low + 1, low + 1, low + 2, low + 2, low + 3, low + 3, low + 4, low + 4, low + 5,
                            low + 5, low + 6, low + 6, low + 7, low + 7, low + 8, h, h + 1, h + 1, h + 2, h + 2, h + 3,
                            h + 3, h + 4, h + 4, h + 5, h + 5, h + 6, h + 6, h + 7, h + 7, h + 8);
  };
  return SumsOfPairs(v, pairs(0), pairs(2), pairs(4));
}

inline __m256i Round5(__m256i sums) { return _mm256_srai_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(16)), 5); }

// j from the horizontal sums of the six rows as the pair sums a = h0 + h5,
// b = h1 + h4, c = h2 + h3: multiplied and added in 32 bits (a - 5 b,
// 20 c + 512) and shifted by 10; the unpacks and the pack work within
// each 128-bit half, so the sixteen values come out in their order.
inline __m256i SixTapOfSums(__m256i a, __m256i b, __m256i c) {
  const __m256i tapsAB = _mm256_set1_epi32(static_cast<int>(0xFFFB0001u));  // (1, -5)
  const __m256i tapsC = _mm256_set1_epi32((512 << 16) | 20);                // (20, 512)
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), tapsAB),
                                      _mm256_madd_epi16(_mm256_unpacklo_epi16(c, one), tapsC));
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), tapsAB),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(c, one), tapsC));
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
}

// The passes of 16-wide blocks.
struct Passes : avcx86::BlockPasses {
  template <int W>
  static void HalfH(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 16);
    for (int y = 0; y < 16; ++y, src += stride, out += outPitch) Store16(out, Round5(SumsH(src)));
  }

  template <int W>
  static void HalfV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 16);
    const uint8_t* s = src - 2 * stride;
    __m256i r[6];
    for (int i = 0; i < 5; ++i) r[i] = Load16(s + i * stride);
    s += 5 * stride;
    for (int y = 0; y < 16; ++y, s += stride, out += outPitch) {
      r[5] = Load16(s);
      Store16(out, Round5(Tap6(r[0], r[1], r[2], r[3], r[4], r[5])));
      for (int i = 0; i < 5; ++i) r[i] = r[i + 1];
    }
  }

  // j: the horizontal sums of the 21 rows, then the vertical six-tap.
  template <int W>
  static void HalfHV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 16);
    __m256i h[21];
    const uint8_t* row = src - 2 * stride;
    for (int y = 0; y < 21; ++y, row += stride) h[y] = SumsH(row);
    for (int y = 0; y < 16; ++y, out += outPitch)
      Store16(out, SixTapOfSums(_mm256_add_epi16(h[y], h[y + 5]), _mm256_add_epi16(h[y + 1], h[y + 4]),
                                _mm256_add_epi16(h[y + 2], h[y + 3])));
  }
};

// The passes of 8-wide blocks: two rows per register, the upper one in
// the high lane.
struct Passes8 : avcx86::BlockPasses {
  // Byte of sample s[k] in a row register holding s[-2..5] in bytes 0..7
  // and s[3..10] in bytes 8..15 (the bytes the six taps read, none beyond).
  static constexpr char At(int k) { return static_cast<char>(k <= 5 ? k + 2 : k + 5); }
  static __m128i Row(const uint8_t* s) {
    return _mm_unpacklo_epi64(simdx86::Load<8>(s - 2), simdx86::Load<8>(s + 3));
  }
  // Unrounded horizontal sums of the eight samples from s (low lane) and
  // from next (high lane), by byte multiply-adds of sample pairs as in
  // SumsH.
  static __m256i Sums(const uint8_t* s, const uint8_t* next) {
    const __m256i v = _mm256_set_m128i(Row(next), Row(s));
    // The pairs (s[x + d], s[x + d + 1]) of outputs x = 0..7 in both lanes
    // (constants once inlined).
    const auto pairs = [](int d) {
      return _mm256_setr_epi8(At(d), At(d + 1), At(d + 1), At(d + 2), At(d + 2), At(d + 3), At(d + 3), At(d + 4),
                              At(d + 4), At(d + 5), At(d + 5), At(d + 6), At(d + 6), At(d + 7), At(d + 7), At(d + 8),
                              At(d), At(d + 1), At(d + 1), At(d + 2), At(d + 2), At(d + 3), At(d + 3), At(d + 4),
                              At(d + 4), At(d + 5), At(d + 5), At(d + 6), At(d + 6), At(d + 7), At(d + 7), At(d + 8));
    };
    return SumsOfPairs(v, pairs(-2), pairs(0), pairs(2));
  }
  // Sixteen 16-bit values clipped to bytes: the low lane's eight to out,
  // the high lane's to the row below.
  static void StoreRows(uint8_t* out, int outPitch, __m256i v) {
    const __m128i bytes = PackHalves(v);
    simdx86::Store<8>(out, bytes);
    simdx86::Store<8>(out + outPitch, _mm_unpackhi_epi64(bytes, bytes));
  }
  // Rows y and y + 1 from s (row y) as 16-bit values.
  static __m256i Widened(const uint8_t* s, int stride) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(simdx86::Load<8>(s), simdx86::Load<8>(s + stride)));
  }

  template <int W>
  static void HalfH(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 8);
    for (int y = 0; y < 8; y += 2, src += 2 * stride, out += 2 * outPitch)
      StoreRows(out, outPitch, Round5(Sums(src, src + stride)));
  }

  template <int W>
  static void HalfV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 8);
    // r[i]: rows y - 2 + i and y - 1 + i of the output rows y, y + 1.
    const uint8_t* s = src - 2 * stride;
    __m256i r[6];
    for (int i = 0; i < 4; ++i) r[i] = Widened(s + i * stride, stride);
    s += 4 * stride;
    for (int y = 0; y < 8; y += 2, s += 2 * stride, out += 2 * outPitch) {
      r[4] = Widened(s, stride);
      r[5] = Widened(s + stride, stride);
      StoreRows(out, outPitch, Round5(Tap6(r[0], r[1], r[2], r[3], r[4], r[5])));
      for (int i = 0; i < 4; ++i) r[i] = r[i + 2];
    }
  }

  // j: the horizontal sums of rows 2m and 2m + 1 in e[m] (the last holds
  // row 12 twice: row 13 is not read), of rows 2m + 1 and 2m + 2 in o[m],
  // and the vertical six-tap over them.
  template <int W>
  static void HalfHV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    static_assert(W == 8);
    __m256i e[7], o[6];
    const uint8_t* row = src - 2 * stride;
    for (int m = 0; m < 6; ++m, row += 2 * stride) e[m] = Sums(row, row + stride);
    e[6] = Sums(row, row);
    for (int m = 0; m < 6; ++m) o[m] = _mm256_permute2x128_si256(e[m], e[m + 1], 0x21);
    for (int m = 0; m < 4; ++m, out += 2 * outPitch)
      StoreRows(out, outPitch,
                SixTapOfSums(_mm256_add_epi16(e[m], o[m + 2]), _mm256_add_epi16(o[m], e[m + 2]),
                             _mm256_add_epi16(e[m + 1], o[m + 1])));
  }
};

// --- chroma motion compensation ----------------------------------------------------
//
// The byte multiply-adds of the SSSE3 set (pairs s[x], s[x + 1] times the
// weights of a row) on several rows per register: an 8x8 block two rows at
// a time, a 4x4 block at once.

// The byte weights (a, b) in every pair of a register.
inline __m256i PairWeights(int a, int b) { return _mm256_set1_epi16(static_cast<int16_t>((b << 8) | (a & 0xFF))); }

// Samples s[x] and s[x + 1] interleaved, for N outputs.
template <int N>
inline __m128i Pairs(const uint8_t* s) {
  return _mm_unpacklo_epi8(simdx86::Load<N>(s), simdx86::Load<N>(s + 1));
}

template <int W, bool Avg>
void McChroma(uint8_t* dst, const uint8_t* src, int stride, int dx, int dy) {
  constexpr int P = AVC_MB_PITCH;
  if (avcx86::ChromaWholeSample<W, Avg>(dst, P, src, stride, dx, dy)) return;
  const __m256i top = PairWeights((8 - dx) * (8 - dy), dx * (8 - dy));
  const __m256i bottom = PairWeights((8 - dx) * dy, dx * dy);
  const __m256i round = _mm256_set1_epi16(32);
  // The prediction of the rows whose pairs are in `above` (and the next
  // rows in `below`) as bytes, in their order.
  const auto predict = [&](__m256i above, __m256i below) {
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(above, top), _mm256_maddubs_epi16(below, bottom));
    return PackHalves(_mm256_srli_epi16(_mm256_add_epi16(sum, round), 6));
  };
  if constexpr (W == 8) {
    __m128i rows[9];
    for (int y = 0; y < 9; ++y) rows[y] = Pairs<8>(src + y * stride);
    for (int y = 0; y < 8; y += 2, dst += 2 * P) {
      __m128i pred = predict(_mm256_set_m128i(rows[y + 1], rows[y]), _mm256_set_m128i(rows[y + 2], rows[y + 1]));
      if constexpr (Avg) pred = _mm_avg_epu8(pred, _mm_unpacklo_epi64(simdx86::Load<8>(dst), simdx86::Load<8>(dst + P)));
      simdx86::Store<8>(dst, pred);
      simdx86::Store<8>(dst + P, _mm_unpackhi_epi64(pred, pred));
    }
  } else {
    static_assert(W == 4);
    __m128i rows[5];
    for (int y = 0; y < 5; ++y) rows[y] = Pairs<4>(src + y * stride);
    const __m256i above = _mm256_set_m128i(_mm_unpacklo_epi64(rows[2], rows[3]), _mm_unpacklo_epi64(rows[0], rows[1]));
    const __m256i below = _mm256_set_m128i(_mm_unpacklo_epi64(rows[3], rows[4]), _mm_unpacklo_epi64(rows[1], rows[2]));
    __m128i pred = predict(above, below);  // row y in bytes 4 y..4 y + 3
    if constexpr (Avg) {
      const __m128i old = _mm_setr_epi32(Load32(dst), Load32(dst + P), Load32(dst + 2 * P), Load32(dst + 3 * P));
      pred = _mm_avg_epu8(pred, old);
    }
    for (int y = 0; y < 4; ++y, pred = _mm_srli_si128(pred, 4)) simdx86::Store<4>(dst + y * P, pred);
  }
}

// --- 4x4 inverse transform -----------------------------------------------------------
//
// The whole block in one register (row y in lanes 4 y..4 y + 3). Both
// one-dimensional passes form e0 = a + c, e1 = a - c, e3 = b + (d >> 1),
// e2 = (b >> 1) - d as P + sign x Q with P = (a, a, b, b >> 1) and
// Q = (c, c, d >> 1, d), then the outputs (e0 + e3, e1 + e2, e1 - e2,
// e0 - e3) as F + sign x G with F = (e0, e1, e1, e0) and G = (e3, e2, e2,
// e3): the row pass within each row by byte shuffles, the column pass
// across rows by quadword permutes. Same 16-bit arithmetic as the SSE2
// kernel, so the same bytes.
void AddIdct4x4(uint8_t* dst, int16_t* coeffs, int) {
  constexpr int P = AVC_MB_PITCH;
  // Byte shuffles within each row (16-bit lane k of a row is bytes 2k, 2k + 1).
  const auto rowShuffle = [](int l0, int l1, int l2, int l3) {
    const char b[8] = {static_cast<char>(2 * l0), static_cast<char>(2 * l0 + 1), static_cast<char>(2 * l1),
                       static_cast<char>(2 * l1 + 1), static_cast<char>(2 * l2), static_cast<char>(2 * l2 + 1),
                       static_cast<char>(2 * l3), static_cast<char>(2 * l3 + 1)};
    return _mm256_setr_epi8(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[0] + 8, b[1] + 8, b[2] + 8, b[3] + 8,
                            b[4] + 8, b[5] + 8, b[6] + 8, b[7] + 8, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                            b[0] + 8, b[1] + 8, b[2] + 8, b[3] + 8, b[4] + 8, b[5] + 8, b[6] + 8, b[7] + 8);
  };
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs));
  // Rows.
  {
    const __m256i p = _mm256_shuffle_epi8(x, rowShuffle(0, 0, 1, 1));
    const __m256i q = _mm256_shuffle_epi8(x, rowShuffle(2, 2, 3, 3));
    const __m256i pShifted = _mm256_blend_epi16(p, _mm256_srai_epi16(p, 1), 0x88);  // lane 3 of each row
    const __m256i qShifted = _mm256_blend_epi16(q, _mm256_srai_epi16(q, 1), 0x44);  // lane 2
    const __m256i e = _mm256_add_epi16(pShifted, _mm256_sign_epi16(qShifted, _mm256_set1_epi64x(0xFFFF0001FFFF0001)));
    const __m256i f = _mm256_shuffle_epi8(e, rowShuffle(0, 1, 1, 0));
    const __m256i g = _mm256_shuffle_epi8(e, rowShuffle(2, 3, 3, 2));
    x = _mm256_add_epi16(f, _mm256_sign_epi16(g, _mm256_set1_epi64x(0xFFFFFFFF00010001)));
  }
  // The rounding rides on row 0, which enters every output of the column
  // pass unshifted.
  x = _mm256_add_epi16(x, _mm256_setr_epi16(32, 32, 32, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  // Columns: rows are quadwords.
  {
    const __m256i p = _mm256_permute4x64_epi64(x, 0x50);  // rows 0, 0, 1, 1
    const __m256i q = _mm256_permute4x64_epi64(x, 0xFA);  // rows 2, 2, 3, 3
    const __m256i pShifted = _mm256_blend_epi32(p, _mm256_srai_epi16(p, 1), 0xC0);  // quadword 3
    const __m256i qShifted = _mm256_blend_epi32(q, _mm256_srai_epi16(q, 1), 0x30);  // quadword 2
    const __m256i e = _mm256_add_epi16(
        pShifted, _mm256_sign_epi16(qShifted, _mm256_setr_epi64x(0x0001000100010001, -1, 0x0001000100010001, -1)));
    const __m256i f = _mm256_permute4x64_epi64(e, 0x14);  // e0, e1, e1, e0
    const __m256i g = _mm256_permute4x64_epi64(e, 0xBE);  // e3, e2, e2, e3
    x = _mm256_srai_epi16(
        _mm256_add_epi16(f, _mm256_sign_epi16(g, _mm256_setr_epi64x(0x0001000100010001, 0x0001000100010001, -1, -1))),
        6);
  }
  const __m128i pixels = _mm_setr_epi32(Load32(dst), Load32(dst + P), Load32(dst + 2 * P), Load32(dst + 3 * P));
  const __m128i sum = PackHalves(_mm256_add_epi16(_mm256_cvtepu8_epi16(pixels), x));
  simdx86::Store<4>(dst, sum);
  simdx86::Store<4>(dst + P, _mm_srli_si128(sum, 4));
  simdx86::Store<4>(dst + 2 * P, _mm_srli_si128(sum, 8));
  simdx86::Store<4>(dst + 3 * P, _mm_srli_si128(sum, 12));
}

// --- weighted bi-prediction ------------------------------------------------------
//
// Sixteen samples per step (a 16-wide row or two 8-wide rows): the pairs
// (dst, src2) times (w0, w1) summed in 32 bits as the SSE2 set does; the
// unpacks and the packs work within each 128-bit half, so the samples keep
// their order.
template <int W>
void BiWeightPred(uint8_t* dst, const uint8_t* src2, int shift, int w0, int w1, int rounding) {
  constexpr int P = AVC_MB_PITCH;
  shift = static_cast<int>(std::min(static_cast<unsigned>(shift), 31u));
  const auto fits16 = [](int v) { return v >= -32768 && v <= 32767; };
  if (!fits16(w0) || !fits16(w1)) {
    for (int y = 0; y < W; ++y, dst += P, src2 += P)
      for (int x = 0; x < W; ++x) {
        const int v = (dst[x] * w0 + src2[x] * w1 + rounding) >> shift;
        dst[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    return;
  }
  const __m256i factors = _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(w1) << 16) | (w0 & 0xFFFF)));
  const __m256i add = _mm256_set1_epi32(rounding);
  const __m128i count = _mm_cvtsi32_si128(shift);
  const auto load = [](const uint8_t* p) {
    if constexpr (W == 16)
      return Load16(p);
    else
      return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(simdx86::Load<8>(p), simdx86::Load<8>(p + P)));
  };
  constexpr int kRows = W == 16 ? 1 : 2;
  for (int y = 0; y < W; y += kRows, dst += kRows * P, src2 += kRows * P) {
    const __m256i a = load(dst), b = load(src2);
    const __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), factors), add), count);
    const __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), factors), add), count);
    const __m256i words = _mm256_packs_epi32(lo, hi);
    if constexpr (W == 16) {
      Store16(dst, words);
    } else {
      const __m128i bytes = PackHalves(words);
      simdx86::Store<8>(dst, bytes);
      simdx86::Store<8>(dst + P, _mm_unpackhi_epi64(bytes, bytes));
    }
  }
}

// --- luma deblocking ------------------------------------------------------------
//
// All sixteen samples along a luma edge at once, one 16-bit lane each (the
// SSE2 set takes two halves of eight).

using avcx86::Edge16;

// Eight vectors of sixteen 16-bit values, as two 8x8 blocks (one per
// 128-bit half): lane j of r[i] becomes lane i of r[j] within each half.
inline void Transpose8x8Halves(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      u[4 * i + 2 * j] = _mm256_unpacklo_epi32(t[4 * i + j], t[4 * i + j + 2]);
      u[4 * i + 2 * j + 1] = _mm256_unpackhi_epi32(t[4 * i + j], t[4 * i + j + 2]);
    }
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = _mm256_unpacklo_epi64(u[i], u[i + 4]);
    r[2 * i + 1] = _mm256_unpackhi_epi64(u[i], u[i + 4]);
  }
}

// tC0 per lane from the four bytes of tcBytes (tC0 + 1 per segment of four
// samples, 0 = off): -1 where a segment is left alone.
inline __m256i SegmentTc(uint32_t tcBytes) {
  const __m128i bytes = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(tcBytes)),
                                         _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi16(1));
}

// Horizontal edges: the columns across the edge are rows of the plane.
template <int Reach, typename Filter>
void AcrossRows(uint8_t* pix, int stride, Filter filter) {
  Edge16 e{};
  __m256i* const rows[8] = {&e.P3, &e.P2, &e.P1, &e.P0, &e.Q0, &e.Q1, &e.Q2, &e.Q3};
  for (int i = 4 - Reach; i < 4 + Reach; ++i) *rows[i] = Load16(pix + (i - 4) * stride);
  filter(e);
  for (int i = 4 - Reach + 1; i < 4 + Reach - 1; ++i) Store16(pix + (i - 4) * stride, *rows[i]);
}

// Vertical edges: rows y and y + 8 (four samples on each side of the edge)
// in the two halves of a register, transposed. Reads and rewrites the
// fourth sample on each side.
//
// Inner: the filter changes only p1, p0, q0 and q1 (the normal filter), so
// only these four samples of each row go back: the columns interleaved
// into one 32-bit word per row instead of the transpose.
template <bool Inner = false, typename Filter>
[[gnu::always_inline]] inline void AcrossColumns(uint8_t* pix, int stride, Filter filter) {
  const uint8_t* s = pix - 4;
  __m256i r[8];
  for (int y = 0; y < 8; ++y)
    r[y] = _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(simdx86::Load<8>(s + y * stride), simdx86::Load<8>(s + (y + 8) * stride)));
  Transpose8x8Halves(r);
  Edge16 e{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
  filter(e);
  if constexpr (Inner) {
    // Per 128-bit half (rows 0..7, rows 8..15): p1 then q0 bytes, p0 then
    // q1 bytes; interleaved to p1 p0 pairs and q0 q1 pairs, then to one
    // word p1 p0 q0 q1 per row (rows 0..3 and 4..7 of each half).
    const __m256i a = _mm256_packus_epi16(e.P1, e.Q0), b = _mm256_packus_epi16(e.P0, e.Q1);
    const __m256i p = _mm256_unpacklo_epi8(a, b), q = _mm256_unpackhi_epi8(a, b);
    const __m256i words[2] = {_mm256_unpacklo_epi16(p, q), _mm256_unpackhi_epi16(p, q)};
    // The four words of v to four rows from p.
    const auto storeRows = [stride](uint8_t* p, __m128i v) {
      Store32(p, _mm_cvtsi128_si32(v));
      Store32(p + stride, _mm_extract_epi32(v, 1));
      Store32(p + 2 * stride, _mm_extract_epi32(v, 2));
      Store32(p + 3 * stride, _mm_extract_epi32(v, 3));
    };
    for (int i = 0; i < 2; ++i) {
      uint8_t* top = pix - 2 + 4 * i * stride;
      storeRows(top, _mm256_castsi256_si128(words[i]));
      storeRows(top + 8 * stride, _mm256_extracti128_si256(words[i], 1));
    }
    return;
  }
  __m256i c[8] = {e.P3, e.P2, e.P1, e.P0, e.Q0, e.Q1, e.Q2, e.Q3};
  Transpose8x8Halves(c);
  for (int y = 0; y < 8; ++y) {
    const __m128i bytes = PackHalves(c[y]);
    simdx86::Store<8>(pix - 4 + y * stride, bytes);
    simdx86::Store<8>(pix - 4 + (y + 8) * stride, _mm_unpackhi_epi64(bytes, bytes));
  }
}

inline __m256i Limit(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

// count: 16, the luma edge's samples.
template <bool Vertical>
void LumaStrong(uint8_t* pix, int stride, int alpha1, int beta1, int count) {
  const auto filter = [&](Edge16& e) { avcx86::LumaStrong(e, Limit(alpha1), Limit(beta1), alpha1); };
  for (int i = 0; i < count; i += 16) {
    if constexpr (Vertical)
      AcrossColumns(pix + i * stride, stride, filter);
    else
      AcrossRows<4>(pix + i, stride, filter);
  }
}

template <bool Vertical>
void LumaNormal(uint8_t* pix, int stride, uint32_t tcBytes, int alpha1, int beta1) {
  if (!tcBytes) return;
  const __m256i tc0 = SegmentTc(tcBytes);
  const auto filter = [&](Edge16& e) { avcx86::Normal<true>(e, Limit(alpha1), Limit(beta1), tc0); };
  if constexpr (Vertical)
    AcrossColumns<true>(pix, stride, filter);
  else
    AcrossRows<3>(pix, stride, filter);
}

// --- chroma deblocking of both planes ---------------------------------------------
//
// Sixteen lanes: the eight samples along the Cb edge, then the eight along
// the Cr edge. A segment is two samples; both planes share tcBytes.

inline __m256i ChromaSegmentTc(uint32_t tcBytes) {
  const __m128i bytes = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(tcBytes)),
                                         _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3));
  return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi16(1));
}

// Horizontal edges: rows p1, p0, q0, q1 of both planes; p0 and q0 written.
template <typename Filter>
void ChromaAcrossRows(uint8_t* cb, uint8_t* cr, int stride, Filter filter) {
  const auto load = [&](int row) {
    return _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(simdx86::Load<8>(cb + row * stride), simdx86::Load<8>(cr + row * stride)));
  };
  Edge16 e{};
  e.P1 = load(-2);
  e.P0 = load(-1);
  e.Q0 = load(0);
  e.Q1 = load(1);
  filter(e);
  const auto store = [&](int row, __m256i v) {
    const __m128i bytes = PackHalves(v);
    simdx86::Store<8>(cb + row * stride, bytes);
    simdx86::Store<8>(cr + row * stride, _mm_unpackhi_epi64(bytes, bytes));
  };
  store(-1, e.P0);
  store(0, e.Q0);
}

// The 16-bit lanes Y of v to rows Y from p.
template <int... Y>
inline void StoreRowPairs(uint8_t* p, int stride, __m128i v, std::integer_sequence<int, Y...>) {
  const auto store = [&](int y, int pair) {
    const uint16_t bytes = static_cast<uint16_t>(pair);
    std::memcpy(p + y * stride, &bytes, 2);
  };
  (store(Y, _mm_extract_epi16(v, Y)), ...);
}

// Vertical edges: each row's p1 p0 q0 q1 as one 32-bit word, four rows to
// a register (Cb rows 0..3, 4..7, then Cr's), the bytes of each position
// gathered by a shuffle and the registers interleaved into one lane per
// row. p0 and q0 go back as a pair of bytes per row.
template <typename Filter>
void ChromaAcrossColumns(uint8_t* cb, uint8_t* cr, int stride, Filter filter) {
  const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i quads[4];
  for (int i = 0; i < 4; ++i) {
    const uint8_t* s = (i < 2 ? cb : cr) + 4 * (i & 1) * stride - 2;
    quads[i] = _mm_shuffle_epi8(
        _mm_setr_epi32(Load32(s), Load32(s + stride), Load32(s + 2 * stride), Load32(s + 3 * stride)), gather);
  }
  // quads[i]: p1 of its four rows, then p0, q0, q1.
  const __m128i cbLow = _mm_unpacklo_epi32(quads[0], quads[1]), cbHigh = _mm_unpackhi_epi32(quads[0], quads[1]);
  const __m128i crLow = _mm_unpacklo_epi32(quads[2], quads[3]), crHigh = _mm_unpackhi_epi32(quads[2], quads[3]);
  Edge16 e{};
  e.P1 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(cbLow, crLow));
  e.P0 = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(cbLow, crLow));
  e.Q0 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(cbHigh, crHigh));
  e.Q1 = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(cbHigh, crHigh));
  filter(e);
  const __m128i p0 = PackHalves(e.P0), q0 = PackHalves(e.Q0);
  // Row y's p0 and q0 in 16-bit lane y, stored straight from the register.
  StoreRowPairs(cb - 1, stride, _mm_unpacklo_epi8(p0, q0), std::make_integer_sequence<int, 8>());
  StoreRowPairs(cr - 1, stride, _mm_unpackhi_epi8(p0, q0), std::make_integer_sequence<int, 8>());
}

template <bool Vertical>
void ChromaStrongPair(uint8_t* cb, uint8_t* cr, int stride, int alpha1, int beta1) {
  const auto filter = [&](Edge16& e) { avcx86::ChromaStrong(e, Limit(alpha1), Limit(beta1), alpha1); };
  if constexpr (Vertical)
    ChromaAcrossColumns(cb, cr, stride, filter);
  else
    ChromaAcrossRows(cb, cr, stride, filter);
}

template <bool Vertical>
void ChromaNormalPair(uint8_t* cb, uint8_t* cr, int stride, uint32_t tcBytes, int alpha1, int beta1) {
  if (!tcBytes) return;
  const __m256i tc0 = ChromaSegmentTc(tcBytes);
  const auto filter = [&](Edge16& e) { avcx86::Normal<false>(e, Limit(alpha1), Limit(beta1), tc0); };
  if constexpr (Vertical)
    ChromaAcrossColumns(cb, cr, stride, filter);
  else
    ChromaAcrossRows(cb, cr, stride, filter);
}

}  // namespace

void Avc_Avx2Kernels(AvcKernels* k) {
  avckernels::FillLumaWidth<Passes8, 8>(k);
  avckernels::FillLumaWidth<Passes, 16>(k);
  k->DeblockLumaVStrong = LumaStrong<true>;
  k->DeblockLumaHStrong = LumaStrong<false>;
  k->DeblockLumaV = LumaNormal<true>;
  k->DeblockLumaH = LumaNormal<false>;
  k->McChroma[1] = McChroma<4, false>;
  k->McChroma[2] = McChroma<8, false>;
  k->McChroma[4] = McChroma<4, true>;
  k->McChroma[5] = McChroma<8, true>;
  k->AddIdct4x4 = AddIdct4x4;
  k->BiWeightPred[2] = BiWeightPred<8>;
  k->BiWeightPred[3] = BiWeightPred<16>;
  k->DeblockChromaVStrongPair = ChromaStrongPair<true>;
  k->DeblockChromaHStrongPair = ChromaStrongPair<false>;
  k->DeblockChromaVPair = ChromaNormalPair<true>;
  k->DeblockChromaHPair = ChromaNormalPair<false>;
}
