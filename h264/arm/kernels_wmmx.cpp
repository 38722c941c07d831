// The Wireless MMX kernel set (see kernels_wmmx.h). Compiled for the
// XScale's Wireless MMX coprocessor whatever the build's base architecture;
// it is only reached when the CPU has it.
//
// Layout of the work: samples are widened to four unsigned 16-bit lanes per
// register, filtered there and packed back to bytes. A luma kernel forms its
// prediction as up to two blocks of rows (one register of 8 bytes per row,
// the low 4 bytes for 4-wide blocks) held on the stack: the full-sample
// block, the horizontal (b) and vertical (h) half-sample passes and the
// centre (j) pass; quarter positions are the rounded byte average of two
// such blocks, and the average groups average once more with the
// destination. 16x16 kernels run the 8x8 kernel on the four quadrants, but
// for the full-sample copy. Sources are read as aligned words and moved into
// place by the byte-align instruction with its offset in a coprocessor
// register; each pass has one specialised loop per source misalignment.
//
// Every saturation is an explicit clamp: each lane is limited to 0..255
// with the signed 16-bit maximum and minimum before the pack, so the pack
// never saturates; and a source that is already aligned is loaded as it is,
// never through the align instruction with an offset of 0. That costs two
// instructions per pack over relying on the pack's own saturation, and it
// keeps the results exact on every implementation of the coprocessor,
// emulators included.
#include "h264/arm/kernels_wmmx.h"

#include <mmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/simd_wmmx.h"
#include "h264/arm/kernel_install.h"

namespace {

using namespace simdwmmx;

// Lanes limited to 0..255 and packed to bytes: a holds bytes 0..3, b 4..7.
inline V Pack(V a, V b) {
  const V zero = _mm_setzero_si64(), top = Splat(255);
  return _mm_packs_pu16(_mm_min_pi16(_mm_max_pi16(a, zero), top), _mm_min_pi16(_mm_max_pi16(b, zero), top));
}

// A W-wide row of bytes at p (misalignment M modulo 8 for W = 8, modulo 4
// for W = 4) in the low W bytes of a register.
template <int W, int M>
inline V FetchRow(const uint8_t* p) {
  if constexpr (W == 8) return Fetch8<M>(p);
  else return _mm_cvtsi32_si64(static_cast<int>(Fetch4<M>(p)));
}

// ((c + d) x 4 - b - e) x 5 + a + f per 16-bit lane: within -2550..10710.
inline V Tap(V a, V b, V c, V d, V e, V f) {
  const V t = _mm_sub_pi16(_mm_sub_pi16(_mm_slli_pi16(_mm_add_pi16(c, d), 2), b), e);
  return _mm_add_pi16(_mm_mullo_pi16(t, Splat(5)), _mm_add_pi16(a, f));
}

// (v + 16) >> 5 of a six-tap sum.
inline V Round5(V v) { return _mm_srai_pi16(_mm_add_pi16(v, Splat(16)), 5); }

// A block of up to 8 rows of up to 8 bytes.
struct Block {
  V Row[8];
};

// The raw six-tap sums of one row: the W columns from p, reading p - 2 ..
// p + W + 2; M is the misalignment of p - 2. lo holds columns 0..3, hi 4..7.
template <int W, int M>
inline void HSums(const uint8_t* p, V& lo, V& hi) {
  const uint8_t* a = p - 2 - M;
  const V w0 = Load8(a);
  const V w1 = Load8(a + 8);
  const V w2 = W == 8 && M >= 4 ? Load8(a + 16) : w1;
  const V x0 = Window<M>(w0, w1, w2), x1 = Window<M + 1>(w0, w1, w2), x2 = Window<M + 2>(w0, w1, w2);
  const V x3 = Window<M + 3>(w0, w1, w2), x4 = Window<M + 4>(w0, w1, w2), x5 = Window<M + 5>(w0, w1, w2);
  lo = Tap(_mm_unpackel_pu8(x0), _mm_unpackel_pu8(x1), _mm_unpackel_pu8(x2), _mm_unpackel_pu8(x3),
           _mm_unpackel_pu8(x4), _mm_unpackel_pu8(x5));
  if constexpr (W == 8)
    hi = Tap(_mm_unpackeh_pu8(x0), _mm_unpackeh_pu8(x1), _mm_unpackeh_pu8(x2), _mm_unpackeh_pu8(x3),
             _mm_unpackeh_pu8(x4), _mm_unpackeh_pu8(x5));
  else
    hi = lo;
}

// Full samples from src.
template <int W>
void FullBlock(Block& out, const uint8_t* src, int pitch) {
  ByMisalignment<W>(src, [&](auto m) {
    for (int y = 0; y < W; ++y) out.Row[y] = FetchRow<W, decltype(m)::value>(src + y * pitch);
  });
}

// Horizontal half samples (b) of the rows from src.
template <int W>
void HBlock(Block& out, const uint8_t* src, int pitch) {
  ByMisalignment<8>(src - 2, [&](auto m) {
    for (int y = 0; y < W; ++y) {
      V lo, hi;
      HSums<W, decltype(m)::value>(src + y * pitch, lo, hi);
      out.Row[y] = Pack(Round5(lo), Round5(hi));
    }
  });
}

// Vertical half samples (h) of the columns from src.
template <int W>
void VBlock(Block& out, const uint8_t* src, int pitch) {
  ByMisalignment<W>(src, [&](auto m) {
    constexpr int M = decltype(m)::value;
    V lo[W + 5], hi[W + 5];
    for (int r = 0; r < W + 5; ++r) {
      const V bytes = FetchRow<W, M>(src + (r - 2) * pitch);
      lo[r] = _mm_unpackel_pu8(bytes);
      hi[r] = _mm_unpackeh_pu8(bytes);
    }
    for (int y = 0; y < W; ++y) {
      const V l = Round5(Tap(lo[y], lo[y + 1], lo[y + 2], lo[y + 3], lo[y + 4], lo[y + 5]));
      const V h = W == 8 ? Round5(Tap(hi[y], hi[y + 1], hi[y + 2], hi[y + 3], hi[y + 4], hi[y + 5])) : l;
      out.Row[y] = Pack(l, h);
    }
  });
}

// (t0 + t5 + 512 + 20 (t2 + t3) - 5 (t1 + t4)) >> 10 of four lanes of
// first-stage sums: the first three terms in 16 bits (below 21932), the
// rest as multiply-accumulate pairs into 32 bits.
inline V CentreTap(V t0, V t1, V t2, V t3, V t4, V t5) {
  const V outer = _mm_add_pi16(_mm_add_pi16(t0, t5), Splat(512));
  const V inner = _mm_add_pi16(t2, t3), middle = _mm_add_pi16(t1, t4);
  const V weights = _mm_setr_pi16(20, -5, 20, -5);
  const V low = _mm_add_pi32(_mm_unpackel_pi16(outer), _mm_madd_pi16(_mm_unpacklo_pi16(inner, middle), weights));
  const V high = _mm_add_pi32(_mm_unpackeh_pi16(outer), _mm_madd_pi16(_mm_unpackhi_pi16(inner, middle), weights));
  // Within -300..600: the pack to 16 bits does not saturate.
  return _mm_packs_pi32(_mm_srai_pi32(low, 10), _mm_srai_pi32(high, 10));
}

// Centre half samples (j) of the block at src.
template <int W>
void JBlock(Block& out, const uint8_t* src, int pitch) {
  ByMisalignment<8>(src - 2, [&](auto m) {
    V lo[W + 5], hi[W + 5];
    for (int r = 0; r < W + 5; ++r) HSums<W, decltype(m)::value>(src + (r - 2) * pitch, lo[r], hi[r]);
    for (int y = 0; y < W; ++y) {
      const V l = CentreTap(lo[y], lo[y + 1], lo[y + 2], lo[y + 3], lo[y + 4], lo[y + 5]);
      const V h = W == 8 ? CentreTap(hi[y], hi[y + 1], hi[y + 2], hi[y + 3], hi[y + 4], hi[y + 5]) : l;
      out.Row[y] = Pack(l, h);
    }
  });
}

template <int W>
inline void AverageInto(Block& a, const Block& b) {
  for (int y = 0; y < W; ++y) a.Row[y] = _mm_avg_pu8(a.Row[y], b.Row[y]);
}

// The final store: the average groups average with the destination.
template <int W, bool AVG>
inline void StoreBlock(uint8_t* dst, const Block& b) {
  for (int y = 0; y < W; ++y, dst += AVC_MB_PITCH) {
    if constexpr (W == 8) {
      Store8(dst, AVG ? _mm_avg_pu8(Load8(dst), b.Row[y]) : b.Row[y]);
    } else {
      V v = b.Row[y];
      if constexpr (AVG) v = _mm_avg_pu8(_mm_cvtsi32_si64(static_cast<int>(Load4(dst))), v);
      Store4(dst, static_cast<uint32_t>(_mm_cvtsi64_si32(v)));
    }
  }
}

// Luma kernel of a W x W block at fractional position K = dx + 4 dy.
template <int W, int K, bool AVG>
void McLuma(uint8_t* dst, const uint8_t* src, int pitch) {
  constexpr int dx = K & 3, dy = K >> 2;
  Block a, b;
  if constexpr (K == 0) {
    FullBlock<W>(a, src, pitch);
  } else if constexpr (dy == 0) {  // a, b, c
    HBlock<W>(a, src, pitch);
    if constexpr (dx != 2) {
      FullBlock<W>(b, src + (dx == 3), pitch);
      AverageInto<W>(a, b);
    }
  } else if constexpr (dx == 0) {  // d, h, n
    VBlock<W>(a, src, pitch);
    if constexpr (dy != 2) {
      FullBlock<W>(b, src + (dy == 3 ? pitch : 0), pitch);
      AverageInto<W>(a, b);
    }
  } else if constexpr (dx == 2 || dy == 2) {  // f, q, i, k, j
    JBlock<W>(a, src, pitch);
    if constexpr (dy != 2) {
      HBlock<W>(b, src + (dy == 3 ? pitch : 0), pitch);
      AverageInto<W>(a, b);
    } else if constexpr (dx != 2) {
      VBlock<W>(b, src + (dx == 3), pitch);
      AverageInto<W>(a, b);
    }
  } else {  // e, g, p, r
    VBlock<W>(a, src + (dx == 3), pitch);
    HBlock<W>(b, src + (dy == 3 ? pitch : 0), pitch);
    AverageInto<W>(a, b);
  }
  StoreBlock<W, AVG>(dst, a);
}

// 16x16: the 8x8 kernel on the four quadrants; the full-sample copy two
// rows per step.
template <int K, bool AVG>
void McLuma16(uint8_t* dst, const uint8_t* src, int pitch) {
  if constexpr (K == 0) {
    ByMisalignment<8>(src, [&](auto m) {
      constexpr int M = decltype(m)::value;
      const uint8_t* p = src;
      uint8_t* d = dst;
      for (int y = 0; y < 16; y += 2, p += 2 * pitch, d += 2 * AVC_MB_PITCH) {
        V r[4] = {Fetch8<M>(p), Fetch8<M>(p + 8), Fetch8<M>(p + pitch), Fetch8<M>(p + pitch + 8)};
        if constexpr (AVG) {
          r[0] = _mm_avg_pu8(Load8(d), r[0]);
          r[1] = _mm_avg_pu8(Load8(d + 8), r[1]);
          r[2] = _mm_avg_pu8(Load8(d + AVC_MB_PITCH), r[2]);
          r[3] = _mm_avg_pu8(Load8(d + AVC_MB_PITCH + 8), r[3]);
        }
        Store8(d, r[0]);
        Store8(d + 8, r[1]);
        Store8(d + AVC_MB_PITCH, r[2]);
        Store8(d + AVC_MB_PITCH + 8, r[3]);
      }
    });
  } else {
    McLuma<8, K, AVG>(dst, src, pitch);
    McLuma<8, K, AVG>(dst + 8, src + 8, pitch);
    McLuma<8, K, AVG>(dst + 8 * AVC_MB_PITCH, src + 8 * pitch, pitch);
    McLuma<8, K, AVG>(dst + 8 * AVC_MB_PITCH + 8, src + 8 * pitch + 8, pitch);
  }
}

template <int G, int K>
constexpr AvcMcLumaFn LumaEntry() {
  constexpr bool avg = G >= AVC_MC_AVG4;
  if constexpr (G % 3 == 0) return McLuma<4, K, avg>;
  else if constexpr (G % 3 == 1) return McLuma<8, K, avg>;
  else return McLuma16<K, avg>;
}

template <int G, int... K>
constexpr std::array<AvcMcLumaFn, 16> LumaGroup(std::integer_sequence<int, K...>) {
  return {LumaEntry<G, K>()...};
}

template <int... G>
constexpr std::array<std::array<AvcMcLumaFn, 16>, 6> LumaTable(std::integer_sequence<int, G...>) {
  return {LumaGroup<G>(std::make_integer_sequence<int, 16>{})...};
}

constexpr auto kLuma = LumaTable(std::make_integer_sequence<int, 6>{});

// One 4x4 chroma block, dx or dy not 0: u = (8 - dx) A + dx B per row and
// column, then ((8 - dy) u(row) + dy u(row + 1) + 32) >> 6. The row below the
// block is read only when dy is not 0.
template <int M, bool AVG>
void Chroma4(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
  const V wa = Splat(static_cast<int16_t>(8 - dx)), wb = Splat(static_cast<int16_t>(dx));
  const V wc = Splat(static_cast<int16_t>(8 - dy)), wd = Splat(static_cast<int16_t>(dy));
  auto row = [&](const uint8_t* p) {
    const uint8_t* a = p - M;
    const uint32_t w0 = Load4(a), w1 = Load4(a + 4);
    const uint32_t left = M == 0 ? w0 : (w0 >> (8 * M)) | (w1 << (32 - 8 * M));
    const uint32_t right = M == 3 ? w1 : (w0 >> (8 * M + 8)) | (w1 << (24 - 8 * M));
    const V l = _mm_unpackel_pu8(_mm_cvtsi32_si64(static_cast<int>(left)));
    const V r = _mm_unpackel_pu8(_mm_cvtsi32_si64(static_cast<int>(right)));
    return _mm_add_pi16(_mm_mullo_pi16(l, wa), _mm_mullo_pi16(r, wb));
  };
  V above = row(src);
  for (int y = 0; y < 4; ++y, dst += AVC_MB_PITCH) {
    const V below = dy || y < 3 ? row(src + (y + 1) * pitch) : above;
    const V sum = _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(above, wc), _mm_mullo_pi16(below, wd)), Splat(32));
    V v = Pack(_mm_srli_pi16(sum, 6), _mm_setzero_si64());
    if constexpr (AVG) v = _mm_avg_pu8(_mm_cvtsi32_si64(static_cast<int>(Load4(dst))), v);
    Store4(dst, static_cast<uint32_t>(_mm_cvtsi64_si32(v)));
    above = below;
  }
}

// W x W chroma (4 or 8): at dx = dy = 0 the luma full-sample kernel of the
// same width and kind; the 8x8 block as four 4x4 quadrants.
template <int W, bool AVG>
void McChroma(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
  if (dx == 0 && dy == 0) {
    McLuma<W, 0, AVG>(dst, src, pitch);
    return;
  }
  ByMisalignment<4>(src, [&](auto m) {
    constexpr int M = decltype(m)::value;
    Chroma4<M, AVG>(dst, src, pitch, dx, dy);
    if constexpr (W == 8) {
      Chroma4<M, AVG>(dst + 4 * AVC_MB_PITCH, src + 4 * pitch, pitch, dx, dy);
      Chroma4<M, AVG>(dst + 4, src + 4, pitch, dx, dy);
      Chroma4<M, AVG>(dst + 4 * AVC_MB_PITCH + 4, src + 4 * pitch + 4, pitch, dx, dy);
    }
  });
}

// Adds the 16-bit lanes of v to the 4 samples at dst and stores the sums,
// limited to 0..255.
inline void AddRow(uint8_t* dst, V v) {
  const V samples = _mm_unpackel_pu8(_mm_cvtsi32_si64(static_cast<int>(Load4(dst))));
  Store4(dst, static_cast<uint32_t>(_mm_cvtsi64_si32(Pack(_mm_add_pi16(samples, v), _mm_setzero_si64()))));
}

void AddDc4x4(uint8_t* dst, int dc) {
  const V d = Splat(static_cast<int16_t>((dc + 32) >> 6));  // -512..511
  for (int y = 0; y < 4; ++y) AddRow(dst + y * AVC_MB_PITCH, d);
}

inline V LoadLanes(const int16_t* p) {
  V v;
  std::memcpy(&v, p, 8);
  return v;
}

// Rows of a column-major 4x4 block: c[i] holds column i (lanes = rows);
// the result r[i] holds row i (lanes = columns).
inline void Transpose(const V c[4], V r[4]) {
  const V t0 = _mm_unpacklo_pi16(c[0], c[1]), t1 = _mm_unpackhi_pi16(c[0], c[1]);
  const V t2 = _mm_unpacklo_pi16(c[2], c[3]), t3 = _mm_unpackhi_pi16(c[2], c[3]);
  r[0] = _mm_unpacklo_pi32(t0, t2);
  r[1] = _mm_unpackhi_pi32(t0, t2);
  r[2] = _mm_unpacklo_pi32(t1, t3);
  r[3] = _mm_unpackhi_pi32(t1, t3);
}

// The standard's one-dimensional 4-point inverse transform of w0..w3, lane
// by lane, in 16-bit arithmetic.
inline void Idct4(const V w[4], V out[4]) {
  const V e0 = _mm_add_pi16(w[0], w[2]), e1 = _mm_sub_pi16(w[0], w[2]);
  const V e2 = _mm_sub_pi16(_mm_srai_pi16(w[1], 1), w[3]), e3 = _mm_add_pi16(w[1], _mm_srai_pi16(w[3], 1));
  out[0] = _mm_add_pi16(e0, e3);
  out[1] = _mm_add_pi16(e1, e2);
  out[2] = _mm_sub_pi16(e1, e2);
  out[3] = _mm_sub_pi16(e0, e3);
}

// Column-major coefficients: element 4 c + r is row r, column c.
void AddIdct4x4(uint8_t* dst, int16_t* coeffs, int last) {
  if (last < 3) {
    // Only the DC, row 0 column 1 (element 4) and row 1 column 0 (element 1).
    const int x1 = coeffs[4], y1 = coeffs[1];
    const V h = _mm_setr_pi16(static_cast<int16_t>(x1), static_cast<int16_t>(x1 >> 1),
                              static_cast<int16_t>(-(x1 >> 1)), static_cast<int16_t>(-x1));
    const int v[4] = {y1, y1 >> 1, -(y1 >> 1), -y1};
    for (int y = 0; y < 4; ++y) {
      const V row = _mm_add_pi16(h, Splat(static_cast<int16_t>(coeffs[0] + 32 + v[y])));
      AddRow(dst + y * AVC_MB_PITCH, _mm_srai_pi16(row, 6));
    }
    return;
  }
  // The transform over the horizontal frequencies of every row at once
  // (the columns are the inputs, the lanes the rows), the transpose, the
  // rounding on row 0, then the transform over the vertical frequencies.
  const V columns[4] = {LoadLanes(coeffs), LoadLanes(coeffs + 4), LoadLanes(coeffs + 8), LoadLanes(coeffs + 12)};
  V horizontal[4], rows[4], out[4];
  Idct4(columns, horizontal);
  Transpose(horizontal, rows);
  rows[0] = _mm_add_pi16(rows[0], Splat(32));
  Idct4(rows, out);
  for (int y = 0; y < 4; ++y) AddRow(dst + y * AVC_MB_PITCH, _mm_srai_pi16(out[y], 6));
}

// Lossless: the low 8 bits of each residual added modulo 256.
void AddResidual4x4(uint8_t* dst, const int16_t* residuals) {
  const V columns[4] = {LoadLanes(residuals), LoadLanes(residuals + 4), LoadLanes(residuals + 8),
                        LoadLanes(residuals + 12)};
  V rows[4];
  Transpose(columns, rows);
  const V mask = Splat(0xFF);
  for (int y = 0; y < 4; ++y, dst += AVC_MB_PITCH) {
    const V samples = _mm_unpackel_pu8(_mm_cvtsi32_si64(static_cast<int>(Load4(dst))));
    const V sum = _mm_and_si64(_mm_add_pi16(samples, rows[y]), mask);
    Store4(dst, static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(sum, _mm_setzero_si64()))));
  }
}

}  // namespace

void Avc_WmmxKernels(AvcKernels* k) {
  avcarm::InstallMotionAndDc(k, kLuma, McChroma<4, false>, McChroma<8, false>, McChroma<4, true>, McChroma<8, true>,
                             AddDc4x4);
  k->AddIdct4x4 = AddIdct4x4;
  k->AddResidual4x4 = AddResidual4x4;
}
