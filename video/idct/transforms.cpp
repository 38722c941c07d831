// The portable inverse transforms: the fast 8x8 integer IDCT in its full,
// reduced and transposing forms, the DC-only adds and the 4x4 and 2x2
// transforms of half- and quarter-size reconstruction.
//
// Fixed point: the 8x8 factors are 2048 x sqrt(2) x cos(k pi / 16)
// (W1 2841, W2 2676, W3 2408, W5 1609, W6 1108, W7 565) and the rotation
// factor is 181 / 256. The first pass keeps 3 fraction bits (results stored
// as int16), the second pass removes them with the final shift. All sums
// are 32-bit and wrap, as on the device.
#include <algorithm>
#include <cstring>

#include "video/idct/kernels.h"
#include "video/idct/wrap32.h"

namespace {

using W = Wrap32;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline int16_t ToInt16(W v) { return static_cast<int16_t>(v.Value()); }

// The full 8-point stage shared by both passes: x0 is the scaled DC term
// with its rounding, x1 the scaled term 4; the odd terms are rotated by
// `rotate` (x4, x5), which rounds as its pass does (rotate (x4, -x5) gives
// the second value). Results before the pass's final shift.
template <typename Rotate>
void FullStage(W x0, W x1, const int16_t* c, int step, W* v, Rotate rotate) {
  const int32_t c1 = c[step], c2 = c[2 * step], c3 = c[3 * step];
  const int32_t c5 = c[5 * step], c6 = c[6 * step], c7 = c[7 * step];
  W t = W(565) * (W(c1) + c7);
  W x4 = t + W(2276) * c1, x5 = t - W(3406) * c7;
  t = W(2408) * (W(c5) + c3);
  const W x6 = t - W(799) * c5, x7 = t - W(4017) * c3;
  W x8 = x0 + x1;
  x0 = x0 - x1;
  t = W(1108) * (W(c2) + c6);
  const W x2 = t - W(3784) * c6, x3 = t + W(1568) * c2;
  const W a = x4 + x6;
  x4 = x4 - x6;
  const W b = x5 + x7;
  x5 = x5 - x7;
  const W x7b = x8 + x3;
  x8 = x8 - x3;
  const W x3b = x0 + x2;
  x0 = x0 - x2;
  const W r1 = rotate(x4, x5), r2 = rotate(x4, W(0) - x5);
  v[0] = x7b + a;
  v[1] = x3b + r1;
  v[2] = x0 + r2;
  v[3] = x8 + b;
  v[4] = x8 - b;
  v[5] = x0 - r2;
  v[6] = x3b - r1;
  v[7] = x7b - a;
}

// First pass on eight coefficients c[0], c[step], ... (a column read down,
// or a row read along), outputs to out[0], out[outStep], ...; in and out
// may be the same column. Shortcuts in this order: DC only; DC and term 1;
// even terms only; the full stage.
void FirstPass8(const int16_t* c, int step, int16_t* out, int outStep) {
  const int32_t c0 = c[0], c1 = c[step], c2 = c[2 * step], c3 = c[3 * step];
  const int32_t c4 = c[4 * step], c5 = c[5 * step], c6 = c[6 * step], c7 = c[7 * step];
  const bool upperZero = (c2 | c3 | c4 | c5 | c6 | c7) == 0;
  if (upperZero && c1 == 0) {
    if (c0 == 0 && out == c) return;  // an all-zero column stays as it is
    const int16_t v = ToInt16(W(c0) << 3);
    for (int k = 0; k < 8; ++k) out[k * outStep] = v;
    return;
  }
  const W base = (W(c0) << 11) + 128;
  if (upperZero) {
    static constexpr int32_t kOdd[4] = {2841, 2408, 1609, 565};
    for (int k = 0; k < 4; ++k) {
      const W t = W(kOdd[k]) * c1;
      out[k * outStep] = ToInt16((base + t) >> 8);
      out[(7 - k) * outStep] = ToInt16((base - t) >> 8);
    }
    return;
  }
  if ((c1 | c3 | c5 | c7) == 0) {
    const W e0 = base + (W(c4) << 11), e1 = base - (W(c4) << 11);
    const W t = W(1108) * (c2 + c6);
    const W p = t + W(1568) * c2, q = t - W(3784) * c6;
    const W v[4] = {(e0 + p) >> 8, (e1 + q) >> 8, (e1 - q) >> 8, (e0 - p) >> 8};
    for (int k = 0; k < 4; ++k) {
      out[k * outStep] = ToInt16(v[k]);
      out[(7 - k) * outStep] = ToInt16(v[k]);
    }
    return;
  }
  W v[8];
  FullStage(base, W(c4) << 11, c, step, v, [](W x4, W x5) { return (W(181) * (x4 + x5) + 128) >> 8; });
  for (int k = 0; k < 8; ++k) out[k * outStep] = ToInt16(v[k] >> 8);
}

// Second pass on one row of first-pass results, full form: the eight values
// to add to the prediction.
void SecondPassFull(const int16_t* c, int32_t* v) {
  if ((c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
    const int32_t dc = ((W(c[0]) + 32) >> 6).Value();
    for (int k = 0; k < 8; ++k) v[k] = dc;
    return;
  }
  W out[8];
  FullStage((W(c[0]) + 32) << 11, W(c[4]) << 11, c, 1, out, [](W x4, W x5) { return (((x4 + 4 + x5) >> 3) * 181 + 16) >> 5; });
  for (int k = 0; k < 8; ++k) v[k] = (out[k] >> 17).Value();
}

// Second pass, reduced form: inputs 4..7 of the row are zero; rounding per
// product.
void SecondPassReduced(const int16_t* c, int32_t* v) {
  if ((c[1] | c[2] | c[3]) == 0) {
    const int32_t dc = ((W(c[0]) + 32) >> 6).Value();
    for (int k = 0; k < 8; ++k) v[k] = dc;
    return;
  }
  W x0 = (W(c[0]) + 32) << 8;
  W x4 = (W(2841) * c[1] + 4) >> 3, x5 = (W(565) * c[1] + 4) >> 3;
  const W x6 = (W(2408) * c[3] + 4) >> 3, x7 = (W(-1609) * c[3] + 4) >> 3;
  const W x2 = (W(1108) * c[2] + 4) >> 3, x3 = (W(2676) * c[2] + 4) >> 3;
  const W a = x4 + x6;
  x4 = x4 - x6;
  const W b = x5 + x7;
  x5 = x5 - x7;
  const W x7b = x0 + x3, x8 = x0 - x3, x3b = x0 + x2;
  x0 = x0 - x2;
  const W r1 = (W(181) * (x4 + x5) + 128) >> 8, r2 = (W(181) * (x4 - x5) + 128) >> 8;
  const W out[8] = {x7b + a, x3b + r1, x0 + r2, x8 + b, x8 - b, x0 - r2, x3b - r1, x7b - a};
  for (int k = 0; k < 8; ++k) v[k] = (out[k] >> 14).Value();
}

// Adds a prediction row (when given), clamps and stores n bytes.
inline void StoreRow(const int32_t* v, int n, uint8_t* dst, const uint8_t* pred) {
  for (int k = 0; k < n; ++k) dst[k] = Clamp255(pred ? (W(v[k]) + pred[k]).Value() : v[k]);
}

enum class Form { Full, Reduced };

// The first pass of an 8x8 transform: on coefficient columns (in place) or,
// transposing, on coefficient rows written as columns of the work entries.
// Returns the rows the second pass reads.
const int16_t* FirstPass8x8(int16_t* coeffs, Form form, bool transposed) {
  const int lines = form == Form::Full ? 8 : 4;
  if (!transposed) {
    for (int col = 0; col < lines; ++col) FirstPass8(coeffs + col, 8, coeffs + col, 8);
    return coeffs;
  }
  int16_t* work = coeffs + 64;
  for (int row = 0; row < lines; ++row) FirstPass8(coeffs + 8 * row, 1, work + row, 8);
  return work;
}

template <typename Sink>
void Transform8x8(int16_t* coeffs, Form form, bool transposed, Sink sink) {
  const int16_t* rows = FirstPass8x8(coeffs, form, transposed);
  int32_t v[8];
  for (int row = 0; row < 8; ++row) {
    if (form == Form::Full)
      SecondPassFull(rows + 8 * row, v);
    else
      SecondPassReduced(rows + 8 * row, v);
    sink(row, v);
  }
}

void Store8x8(int16_t* coeffs, Form form, bool transposed, uint8_t* dst, int stride, const uint8_t* pred) {
  Transform8x8(coeffs, form, transposed, [&](int row, const int32_t* v) {
    StoreRow(v, 8, dst + row * stride, pred ? pred + 8 * row : nullptr);
  });
}

// One pass of the 4x4 transform on c[0], c[step], c[2 step], c[3 step].
// First pass (second false): x0 = (c0 << 11) + 128, outputs >> 8, written
// back in place. Second pass: x0 = (c0 + 32) << 11, outputs >> 17.
void Pass4(const int16_t* c, int step, bool second, int32_t* v) {
  const int32_t c0 = c[0], c1 = c[step], c2 = c[2 * step], c3 = c[3 * step];
  const W x0 = second ? (W(c0) + 32) << 11 : (W(c0) << 11) + 128;
  const W e0 = x0 + (W(c2) << 11), e1 = x0 - (W(c2) << 11);
  const W t = W(1108) * (W(c1) + c3);
  const W o0 = t + W(1568) * c1, o1 = t - W(3784) * c3;
  const int shift = second ? 17 : 8;
  v[0] = ((e0 + o0) >> shift).Value();
  v[1] = ((e1 + o1) >> shift).Value();
  v[2] = ((e1 - o1) >> shift).Value();
  v[3] = ((e0 - o0) >> shift).Value();
}

}  // namespace

void InvDct_Full8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  Store8x8(coeffs, Form::Full, false, dst, stride, pred);
}

void InvDct_Reduced8(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  Store8x8(coeffs, Form::Reduced, false, dst, stride, pred);
}

void InvDct_Full8Transposed(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  Store8x8(coeffs, Form::Full, true, dst, stride, pred);
}

void InvDct_Reduced8Transposed(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  Store8x8(coeffs, Form::Reduced, true, dst, stride, pred);
}

void InvDct_Full8Values(int16_t* coeffs, int32_t* out) {
  Transform8x8(coeffs, Form::Full, false, [&](int row, const int32_t* v) { std::copy(v, v + 8, out + 8 * row); });
}

void InvDct_Reduced8Values(int16_t* coeffs, int32_t* out) {
  Transform8x8(coeffs, Form::Reduced, false, [&](int row, const int32_t* v) { std::copy(v, v + 8, out + 8 * row); });
}

void InvDct_Full4(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  int32_t v[4];
  for (int col = 0; col < 4; ++col) {
    int16_t* c = coeffs + col;
    if ((c[8] | c[16] | c[24]) == 0) {
      if (c[0] == 0) continue;  // an all-zero column stays as it is
      const int16_t dc = ToInt16(W(c[0]) << 3);
      for (int k = 0; k < 4; ++k) c[8 * k] = dc;
      continue;
    }
    Pass4(c, 8, false, v);
    for (int k = 0; k < 4; ++k) c[8 * k] = static_cast<int16_t>(v[k]);
  }
  for (int row = 0; row < 4; ++row) {
    const int16_t* c = coeffs + 8 * row;
    if ((c[1] | c[2] | c[3]) == 0) {
      const int32_t dc = ((W(c[0]) + 32) >> 6).Value();
      std::fill(v, v + 4, dc);
    } else {
      Pass4(c, 1, true, v);
    }
    StoreRow(v, 4, dst + row * stride, pred ? pred + 8 * row : nullptr);
  }
}

void InvDct_Full2(int16_t* coeffs, uint8_t* dst, int stride, const uint8_t* pred) {
  const W c0 = coeffs[0], c1 = coeffs[1], c8 = coeffs[8], c9 = coeffs[9];
  const int32_t v[4] = {((c0 + c1 + c8 + c9 + 4) >> 3).Value(), ((c0 - c1 + c8 - c9 + 4) >> 3).Value(),
                        ((c0 + c1 - c8 - c9 + 4) >> 3).Value(), ((c0 - c1 - c8 + c9 + 4) >> 3).Value()};
  StoreRow(v, 2, dst, pred);
  StoreRow(v + 2, 2, dst + stride, pred ? pred + 8 : nullptr);
}

namespace {

template <int N>
void DcAdd(int dc, uint8_t* dst, int stride, const uint8_t* pred) {
  for (int row = 0; row < N; ++row) {
    const uint8_t* p = pred + 8 * row;
    uint8_t* d = dst + row * stride;
    if (dc == 0) {
      std::memmove(d, p, N);
      continue;
    }
    // Saturating per byte, so a huge dc cannot wrap.
    const int32_t add = std::clamp(dc, -255, 255);
    for (int k = 0; k < N; ++k) d[k] = Clamp255(p[k] + add);
  }
}

}  // namespace

void InvDct_DcAdd8(int dc, uint8_t* dst, int stride, const uint8_t* pred) { DcAdd<8>(dc, dst, stride, pred); }

void InvDct_DcAdd4(int dc, uint8_t* dst, int stride, const uint8_t* pred) { DcAdd<4>(dc, dst, stride, pred); }
