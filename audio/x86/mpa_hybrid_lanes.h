// The lane operations of the x86-64 forms of the Layer III hybrid
// filterbank (see mpa_hybrid::ScalarLanes and HybridInLanes), written once
// over the register operations R of a form (a type of internal linkage in
// that form's source, so that the AVX2 code never serves the SSE2 form):
//   R::Value, R::Width         a register of Width 32-bit lanes
//   R::Add, R::Sub, R::Half, R::Zero
//   R::MulHigh(v, even, odd, shift)
//                              the high words of the lanes' products with
//                              even (lanes of even subbands) and odd,
//                              shifted left by shift
//   R::Load(p), R::Put(p, v)   Width words at p (any alignment)
//   R::Transpose(r)            rows r[0 .. Width-1] become columns
#pragma once

#include <cstdint>

#include "audio/mpa/imdct.h"

namespace mpa_x86 {

template <typename R>
struct HybridLanes : R {
  using Value = typename R::Value;
  static constexpr int Width = R::Width;

  static Value Mul(Value v, MpaScaled c) { return R::MulHigh(v, c.Value, c.Value, 1 + c.Shift); }
  template <int Type, int I>
  static Value Window(Value v) {
    constexpr MpaScaled even = kMpaImdctWindow[0][Type][I], odd = kMpaImdctWindow[1][Type][I];
    static_assert(even.Shift == odd.Shift, "both parities' words share their shift");
    return R::MulHigh(v, even.Value, odd.Value, 1 + even.Shift);
  }

  // The 18 values of Width subbands (18 words apart) into lanes, and back:
  // values 0..15 by transposing rows, 16 and 17 word by word.
  static void LoadSubbands(const int32_t* p, Value* v) {
    for (int q = 0; q < 16; q += Width) {
      for (int j = 0; j < Width; ++j) v[q + j] = R::Load(p + j * 18 + q);
      R::Transpose(v + q);
    }
    for (int row = 16; row < 18; ++row) {
      int32_t column[Width];
      for (int j = 0; j < Width; ++j) column[j] = p[j * 18 + row];
      v[row] = R::Load(column);
    }
  }
  static void StoreSubbands(Value* v, int32_t* p) {
    for (int q = 0; q < 16; q += Width) {
      R::Transpose(v + q);
      for (int j = 0; j < Width; ++j) R::Put(p + j * 18 + q, v[q + j]);
    }
    for (int row = 16; row < 18; ++row) {
      int32_t column[Width];
      R::Put(column, v[row]);
      for (int j = 0; j < Width; ++j) p[j * 18 + row] = column[j];
    }
  }
};

}  // namespace mpa_x86
