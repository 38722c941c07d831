// Portable residual kernels: DC-only add, the 4x4 and 8x8 inverse
// transforms with their sparse paths, the lossless adds and accumulation,
// and the write-back of a finished macroblock.
#include <cstring>

#include "h264/kernels/portable.h"

namespace avckernels {
namespace {

constexpr int P = AVC_MB_PITCH;

void AddDc4x4(uint8_t* dst, int dc) {
  // dc is 16-bit, so d stays within -512..512 and the table covers every sum.
  const uint8_t* clip = ClipTable + ((dc + 32) >> 6);
  for (int y = 0; y < 4; ++y, dst += P) {
    const uint32_t w = clip[dst[0]] | clip[dst[1]] << 8 | clip[dst[2]] << 16 | static_cast<uint32_t>(clip[dst[3]]) << 24;
    Store32(dst, w);
  }
}

// Adds the rows of a transformed block (values before the final >> 6, the
// rounding already included) to W samples per row.
template <int W>
inline void AddRow(uint8_t* dst, const int* values) {
  for (int x = 0; x < W; ++x) dst[x] = ClipWide(dst[x] + (values[x] >> 6));
}

// One-dimensional 4-point inverse transform; in[k * step].
template <typename T>
inline void Idct4(const T* in, int step, int* out) {
  const int e0 = in[0] + in[2 * step], e1 = in[0] - in[2 * step];
  const int e2 = (in[step] >> 1) - in[3 * step], e3 = in[step] + (in[3 * step] >> 1);
  out[0] = e0 + e3;
  out[1] = e1 + e2;
  out[2] = e1 - e2;
  out[3] = e0 - e3;
}

void AddIdct4x4(uint8_t* dst, int16_t* coeffs, int last) {
  int rows[16];
  if (last < 3) {
    // Only coefficients 0, 1 (row 0, column 1) and 4 (row 1, column 0).
    const int x1 = coeffs[1], y1 = coeffs[4];
    const int h[4] = {x1, x1 >> 1, -(x1 >> 1), -x1};
    const int v[4] = {y1, y1 >> 1, -(y1 >> 1), -y1};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) rows[y * 4 + x] = coeffs[0] + 32 + h[x] + v[y];
  } else {
    int horizontal[16];
    for (int y = 0; y < 4; ++y) Idct4(coeffs + 4 * y, 1, horizontal + 4 * y);
    // The rounding rides on row 0, which enters every output of the
    // vertical pass unshifted.
    for (int x = 0; x < 4; ++x) horizontal[x] += 32;
    for (int x = 0; x < 4; ++x) {
      int column[4];
      Idct4(horizontal + x, 4, column);
      for (int y = 0; y < 4; ++y) rows[y * 4 + x] = column[y];
    }
  }
  for (int y = 0; y < 4; ++y) AddRow<4>(dst + y * P, rows + 4 * y);
}

// One-dimensional 8-point inverse transform of in[k * step], where only the
// first Inputs values can be non-zero (the others are not read).
template <int Inputs, typename T>
inline void Idct8(const T* in, int step, int* out) {
  auto d = [&](int i) { return i < Inputs ? static_cast<int>(in[i * step]) : 0; };
  const int a0 = d(0) + d(4), a4 = d(0) - d(4);
  const int a2 = (d(2) >> 1) - d(6), a6 = d(2) + (d(6) >> 1);
  const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int a1 = -d(3) + d(5) - d(7) - (d(7) >> 1);
  const int a3 = d(1) + d(7) - d(3) - (d(3) >> 1);
  const int a5 = -d(1) + d(7) + d(5) + (d(5) >> 1);
  const int a7 = d(3) + d(5) + d(1) + (d(1) >> 1);
  const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  out[0] = b0 + b7;
  out[1] = b2 + b5;
  out[2] = b4 + b3;
  out[3] = b6 + b1;
  out[4] = b6 - b1;
  out[5] = b4 - b3;
  out[6] = b2 - b5;
  out[7] = b0 - b7;
}

// Only the top-left Size x Size coefficients can be non-zero.
template <int Size>
void Idct8x8(uint8_t* dst, const int16_t* coeffs) {
  int horizontal[Size * 8];
  for (int y = 0; y < Size; ++y) Idct8<Size>(coeffs + 8 * y, 1, horizontal + 8 * y);
  for (int x = 0; x < 8; ++x) horizontal[x] += 32;
  int rows[64];
  for (int x = 0; x < 8; ++x) {
    int column[8];
    Idct8<Size>(horizontal + x, 8, column);
    for (int y = 0; y < 8; ++y) rows[y * 8 + x] = column[y];
  }
  for (int y = 0; y < 8; ++y) AddRow<8>(dst + y * P, rows + 8 * y);
}

// last is the 8x8 zigzag position: up to 2 only raster 0, 1 and 8 can be
// set, up to 9 only the top-left 4x4 quarter.
void AddIdct8x8(uint8_t* dst, int16_t* coeffs, int last) {
  if (last == 0) {
    const uint8_t* clip = ClipTable + ((coeffs[0] + 32) >> 6);
    for (int y = 0; y < 8; ++y, dst += P)
      for (int x = 0; x < 8; ++x) dst[x] = clip[dst[x]];
  } else if (last <= 2) {
    Idct8x8<2>(dst, coeffs);
  } else if (last <= 9) {
    Idct8x8<4>(dst, coeffs);
  } else {
    Idct8x8<8>(dst, coeffs);
  }
}

// --- lossless -------------------------------------------------------------

void AddResidual1(uint8_t* dst, int value) { dst[0] = static_cast<uint8_t>(dst[0] + value); }

template <int W>
void AddResidual(uint8_t* dst, const int16_t* residuals) {
  for (int y = 0; y < W; ++y, dst += P, residuals += W)
    for (int x = 0; x < W; ++x) dst[x] = static_cast<uint8_t>(dst[x] + residuals[x]);
}

// --- write-back -----------------------------------------------------------

// The destinations are read once: the stores could alias wb as far as the
// compiler knows.
void WriteBack(const AvcWriteBack* wb, const MbBuffer* buf) {
  const uint8_t* luma = buf->Pixels + AVC_MB_LUMA;
  const uint8_t* cb = buf->Pixels + AVC_MB_CB;
  const size_t stride = static_cast<size_t>(wb->Stride);
  uint8_t* const outLuma = wb->Luma;
  uint8_t* const outCb = wb->Cb;
  uint8_t* const outCr = wb->Cr;
  for (int y = 0; y < 16; ++y) std::memcpy(outLuma + y * stride, luma + y * P, 16);
  for (int y = 0; y < 8; ++y) {
    std::memcpy(outCb + y * stride, cb + y * P, 8);
    std::memcpy(outCr + y * stride, cb + AVC_MB_CR_FROM_CB + y * P, 8);
  }
}

}  // namespace

void FillResidualKernels(AvcKernels* k) {
  k->AddDc4x4 = AddDc4x4;
  k->AddIdct4x4 = AddIdct4x4;
  k->AddIdct8x8 = AddIdct8x8;
  k->WriteBack = WriteBack;
  k->AddResidual1 = AddResidual1;
  k->AddResidual4x4 = AddResidual<4>;
  k->AddResidual8x8 = AddResidual<8>;
}

}  // namespace avckernels

// --- lossless accumulation ---------------------------------------------------

void Avc_AccumulateVertical4x4(uint8_t* dst) {
  using namespace avckernels;
  uint32_t above = Load32(dst - AVC_MB_PITCH);
  for (int y = 0; y < 4; ++y, dst += AVC_MB_PITCH) {
    above = AddBytes4(Load32(dst), above);
    Store32(dst, above);
  }
}

void Avc_AccumulateHorizontal4x4(uint8_t* dst) {
  for (int y = 0; y < 4; ++y, dst += AVC_MB_PITCH)
    for (int x = 0; x < 4; ++x) dst[x] = static_cast<uint8_t>(dst[x] + dst[x - 1]);
}

namespace {

// Runs a block routine on the four quarters of a block of size 2 x half,
// in raster order.
template <void (*Quarter)(uint8_t*), int Half>
void OnQuarters(uint8_t* dst) {
  Quarter(dst);
  Quarter(dst + Half);
  Quarter(dst + Half * AVC_MB_PITCH);
  Quarter(dst + Half * AVC_MB_PITCH + Half);
}

}  // namespace

void Avc_AccumulateVertical8x8(uint8_t* dst) { OnQuarters<Avc_AccumulateVertical4x4, 4>(dst); }
void Avc_AccumulateVerticalFrom(uint8_t* dst, const uint8_t* reference, int size) {
  for (int x = 0; x < size; ++x) dst[x] = static_cast<uint8_t>(dst[x] + reference[x]);
  for (int y = 1; y < size; ++y, dst += AVC_MB_PITCH)
    for (int x = 0; x < size; ++x) dst[AVC_MB_PITCH + x] = static_cast<uint8_t>(dst[AVC_MB_PITCH + x] + dst[x]);
}
void Avc_AccumulateHorizontalFrom(uint8_t* dst, const uint8_t* reference, int size) {
  for (int y = 0; y < size; ++y, dst += AVC_MB_PITCH) {
    dst[0] = static_cast<uint8_t>(dst[0] + reference[y]);
    for (int x = 1; x < size; ++x) dst[x] = static_cast<uint8_t>(dst[x] + dst[x - 1]);
  }
}
void Avc_AccumulateHorizontal8x8(uint8_t* dst) { OnQuarters<Avc_AccumulateHorizontal4x4, 4>(dst); }
void Avc_AccumulateVertical16x16(uint8_t* dst) { OnQuarters<Avc_AccumulateVertical8x8, 8>(dst); }
void Avc_AccumulateHorizontal16x16(uint8_t* dst) { OnQuarters<Avc_AccumulateHorizontal8x8, 8>(dst); }
