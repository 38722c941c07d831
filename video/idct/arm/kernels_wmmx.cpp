// The Wireless MMX kernel set of the software IDCT engine (see
// kernels_wmmx.h). Compiled for the XScale's Wireless MMX coprocessor
// whatever the build's base architecture; it is only reached when the CPU
// has it.
//
// Each source row is read as two aligned 8-byte words and moved into place
// by the byte-align instruction (offset in a coprocessor register); the
// right-hand neighbours of the H and HV kernels come from the same two
// words at offset + 1 (the second word itself when that reaches 8). Two-sample
// averages are the byte average with rounding (Rounding 0) or without
// (Rounding 1). Four-sample averages split each byte into its upper six
// bits, summed as bytes, and its low two bits, whose sum plus the rounding
// constant is shifted down by two: (a + b + c + d + r) >> 2 without a
// 16-bit lane. The DC add limits every byte with the unsigned byte minimum
// or maximum before a plain byte add or subtract, which cannot wrap.
//
// No saturating instruction is used: results are exact on every
// implementation of the coprocessor, emulators included.
#include "video/idct/arm/kernels_wmmx.h"

#include <mmintrin.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/simd_wmmx.h"

namespace {

using namespace simdwmmx;

// The rows a kernel reads: Rows rows of 8 bytes from the source (Row) and,
// with Next, the 8 bytes one sample to the right of each.
template <int Rows, bool Next>
struct Source {
  V Row[Rows];
  V Right[Next ? Rows : 1];
};

// Row y of the source at p, whose address is M modulo 8.
template <int M, int Rows, bool Next>
inline void FetchRow(const uint8_t* p, Source<Rows, Next>& s, int y) {
  const uint8_t* a = p - M;
  const V w0 = Load8(a);
  if constexpr (M == 0 && !Next) {
    s.Row[y] = w0;  // the word after it is not read: it lies beyond the allowance
  } else {
    const V w1 = Load8(a + 8);
    s.Row[y] = Window<M>(w0, w1, w1);
    if constexpr (Next) s.Right[y] = Window<M + 1>(w0, w1, w1);
  }
}

template <int Rows, bool Next>
inline void Fetch(const uint8_t* src, int pitch, Source<Rows, Next>& s) {
  if ((pitch & 7) == 0) {
    // Every row has the first row's misalignment.
    ByMisalignment<8>(src, [&](auto m) {
      for (int y = 0; y < Rows; ++y) FetchRow<decltype(m)::value>(src + y * pitch, s, y);
    });
    return;
  }
  for (int y = 0; y < Rows; ++y) {
    const uint8_t* p = src + y * pitch;
    ByMisalignment<8>(p, [&](auto m) { FetchRow<decltype(m)::value>(p, s, y); });
  }
}

// (a + b + 1 - R) >> 1 per byte.
template <int R>
inline V Average2(V a, V b) {
  if constexpr (R == 0) return _mm_avg_pu8(a, b);
  else return _mm_avg2_pu8(a, b);
}

// The four-sample sums of one source row with its right-hand neighbours,
// split: High the sum of the upper six bits (each byte shifted down by
// two), Low the sum of the low two bits.
struct Split {
  V High, Low;
};
inline Split SplitRow(V a, V b) {
  const V upper = SplatBytes(0xFC), lower = SplatBytes(0x03);
  // The masked bytes shifted down by two as one 64-bit word: the low two
  // bits of each byte are zero, so no bit moves into its neighbour.
  const V high = _mm_add_pi8(_mm_srli_si64(_mm_and_si64(a, upper), 2), _mm_srli_si64(_mm_and_si64(b, upper), 2));
  return {high, _mm_add_pi8(_mm_and_si64(a, lower), _mm_and_si64(b, lower))};
}
// (a + b + c + d + 2 - R) >> 2 per byte from the splits of two rows: the
// upper sums reach 252, the lower ones 12 plus the constant.
template <int R>
inline V Average4(const Split& top, const Split& bottom) {
  const V low = _mm_add_pi8(_mm_add_pi8(top.Low, bottom.Low), SplatBytes(static_cast<uint8_t>(2 - R)));
  return _mm_add_pi8(_mm_add_pi8(top.High, bottom.High), _mm_and_si64(_mm_srli_si64(low, 2), SplatBytes(0x03)));
}

// The 8x8 prediction at half-sample position Pos of Rounding R, row by
// row into emit(y, row).
template <int Pos, int R, typename Emit>
inline void Predict8(const uint8_t* src, int pitch, Emit&& emit) {
  constexpr bool kH = (Pos & 1) != 0, kV = (Pos & 2) != 0;
  Source<kV ? 9 : 8, kH> s;
  Fetch(src, pitch, s);
  if constexpr (Pos == 0) {
    for (int y = 0; y < 8; ++y) emit(y, s.Row[y]);
  } else if constexpr (Pos == 1) {
    for (int y = 0; y < 8; ++y) emit(y, Average2<R>(s.Row[y], s.Right[y]));
  } else if constexpr (Pos == 2) {
    for (int y = 0; y < 8; ++y) emit(y, Average2<R>(s.Row[y], s.Row[y + 1]));
  } else {
    // The lower row's split carries into the next pass.
    Split top = SplitRow(s.Row[0], s.Right[0]);
    for (int y = 0; y < 8; ++y) {
      const Split bottom = SplitRow(s.Row[y + 1], s.Right[y + 1]);
      emit(y, Average4<R>(top, bottom));
      top = bottom;
    }
  }
}

template <int Pos, int R>
void Put8(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  Predict8<Pos, R>(src, srcPitch, [&](int y, V row) { Store8(dst + y * dstPitch, row); });
}

template <int Pos>
void Avg8(const uint8_t* src, uint8_t* dst, int srcPitch) {
  Predict8<Pos, 0>(src, srcPitch, [&](int y, V row) {
    uint8_t* d = dst + 8 * y;
    Store8(d, _mm_avg_pu8(Load8(d), row));
  });
}

// A 16-byte row at p (address M modulo 8): three aligned words but for an
// aligned row.
template <int M>
inline void CopyRow16(const uint8_t* p, uint8_t* d) {
  const uint8_t* a = p - M;
  const V w0 = Load8(a), w1 = Load8(a + 8);
  if constexpr (M == 0) {
    Store8(d, w0);
    Store8(d + 8, w1);
  } else {
    const V w2 = Load8(a + 16);
    Store8(d, Window<M>(w0, w1, w2));
    Store8(d + 8, Window<M + 8>(w0, w1, w2));
  }
}

void Copy16(const uint8_t* src, uint8_t* dst, int srcPitch, int dstPitch) {
  if ((srcPitch & 7) == 0) {
    ByMisalignment<8>(src, [&](auto m) {
      for (int y = 0; y < 16; ++y) CopyRow16<decltype(m)::value>(src + y * srcPitch, dst + y * dstPitch);
    });
    return;
  }
  for (int y = 0; y < 16; ++y) {
    const uint8_t* p = src + y * srcPitch;
    ByMisalignment<8>(p, [&](auto m) { CopyRow16<decltype(m)::value>(p, dst + y * dstPitch); });
  }
}

// Every prediction byte b becomes clamp(b + dc): for dc > 0,
// min(b, 255 - dc) + dc; for dc < 0, max(b, -dc) + dc. With dc 0 the
// prediction is copied where it is not already the destination.
void DcAdd8(int dc, uint8_t* dst, int stride, const uint8_t* pred) {
  if (dc == 0) {
    if (dst == pred) return;
    for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Load8(pred + 8 * y));
    return;
  }
  const int amount = std::min(dc < 0 ? -std::max(dc, -255) : dc, 255);
  const V step = SplatBytes(static_cast<uint8_t>(amount));
  if (dc > 0) {
    const V limit = SplatBytes(static_cast<uint8_t>(255 - amount));
    for (int y = 0; y < 8; ++y) Store8(dst + y * stride, _mm_add_pi8(_mm_min_pu8(Load8(pred + 8 * y), limit), step));
  } else {
    for (int y = 0; y < 8; ++y) Store8(dst + y * stride, _mm_sub_pi8(_mm_max_pu8(Load8(pred + 8 * y), step), step));
  }
}

}  // namespace

void Idct_WmmxKernels(IdctKernels* k) {
  const McKernel put[8] = {Put8<0, 0>, Put8<1, 0>, Put8<2, 0>, Put8<3, 0>,
                           Put8<0, 0>, Put8<1, 1>, Put8<2, 1>, Put8<3, 1>};
  std::copy(std::begin(put), std::end(put), k->Put);
  const McAvgKernel avg[4] = {Avg8<0>, Avg8<1>, Avg8<2>, Avg8<3>};
  std::copy(std::begin(avg), std::end(avg), k->Avg);
  k->Copy16 = Copy16;
  k->DcAdd8 = DcAdd8;
  k->Qpel[0] = k->Qpel[32] = k->Put[0];
  k->Qpel[16] = k->Qpel[48] = k->Copy16;
}
