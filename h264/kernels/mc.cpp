// Portable motion compensation and weighted prediction: the six-tap luma
// interpolation at all sixteen quarter-sample positions, bilinear chroma at
// eighth samples, put and average forms, explicit and bi-prediction
// weighting.
#include <algorithm>
#include <utility>

#include "h264/kernels/portable.h"
#include "h264/recon/luma_positions.h"

namespace avckernels {
namespace {

constexpr int P = AVC_MB_PITCH;

// --- byte blocks ----------------------------------------------------------

// out = rounded-up average of a and b, W x W samples, four at a time.
template <int W>
inline void AvgBlocks(uint8_t* out, int outPitch, const uint8_t* a, int aPitch, const uint8_t* b, int bPitch) {
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; x += 4)
      Store32(out + y * outPitch + x, Avg4(Load32(a + y * aPitch + x), Load32(b + y * bPitch + x)));
}

template <int W>
inline void CopyBlock(uint8_t* out, int outPitch, const uint8_t* src, int srcPitch) {
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; x += 4) Store32(out + y * outPitch + x, Load32(src + y * srcPitch + x));
}

// --- half-sample passes ---------------------------------------------------
//
// The clips are arithmetic (not through the clip table), so that the
// compiler works on many samples at once.

// Six-tap sum (1, -5, 20, 20, -5, 1) over s[-2 * step] .. s[3 * step].
template <typename T>
inline int Tap6(const T* s, int step) {
  return s[-2 * step] + s[3 * step] - 5 * (s[-step] + s[2 * step]) + 20 * (s[0] + s[step]);
}

// b: horizontal half samples.
template <int W>
void HalfH(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
  for (int y = 0; y < W; ++y, src += stride, out += outPitch)
    for (int x = 0; x < W; ++x) out[x] = ClampByte((Tap6(src + x, 1) + 16) >> 5);
}

// h: vertical half samples.
template <int W>
void HalfV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
  for (int y = 0; y < W; ++y, src += stride, out += outPitch)
    for (int x = 0; x < W; ++x) out[x] = ClampByte((Tap6(src + x, stride) + 16) >> 5);
}

// j: the vertical six-tap over unrounded horizontal sums (16-bit, W + 5
// rows from 2 above the block), rounded by 512 and shifted by 10.
template <int W>
void HalfHV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
  int16_t sums[(W + 5) * W];
  const uint8_t* row = src - 2 * stride;
  for (int y = 0; y < W + 5; ++y, row += stride)
    for (int x = 0; x < W; ++x) sums[y * W + x] = static_cast<int16_t>(Tap6(row + x, 1));
  for (int y = 0; y < W; ++y, out += outPitch)
    for (int x = 0; x < W; ++x) out[x] = ClampByte((Tap6(sums + (y + 2) * W + x, W) + 512) >> 10);
}

// --- luma positions ---------------------------------------------------------

struct Passes {
  template <int W>
  static void HalfH(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    avckernels::HalfH<W>(out, outPitch, src, stride);
  }
  template <int W>
  static void HalfV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    avckernels::HalfV<W>(out, outPitch, src, stride);
  }
  template <int W>
  static void HalfHV(uint8_t* out, int outPitch, const uint8_t* src, int stride) {
    avckernels::HalfHV<W>(out, outPitch, src, stride);
  }
  template <int W>
  static void CopyBlock(uint8_t* out, int outPitch, const uint8_t* src, int srcPitch) {
    avckernels::CopyBlock<W>(out, outPitch, src, srcPitch);
  }
  template <int W>
  static void AvgBlocks(uint8_t* out, int outPitch, const uint8_t* a, int aPitch, const uint8_t* b, int bPitch) {
    avckernels::AvgBlocks<W>(out, outPitch, a, aPitch, b, bPitch);
  }
};

// --- chroma -----------------------------------------------------------------

// With one fraction zero the weights of the second row or column are zero:
// a two-tap filter along the other direction gives the same samples.
template <int W>
void ChromaTwoTap(uint8_t* out, int outPitch, const uint8_t* src, int stride, int step, int frac) {
  const int a = 8 * (8 - frac), b = 8 * frac;
  for (int y = 0; y < W; ++y, src += stride, out += outPitch)
    for (int x = 0; x < W; ++x) out[x] = static_cast<uint8_t>((a * src[x] + b * src[x + step] + 32) >> 6);
}

template <int W>
void ChromaPrediction(uint8_t* out, int outPitch, const uint8_t* src, int stride, int dx, int dy) {
  if (dy == 0) return ChromaTwoTap<W>(out, outPitch, src, stride, 1, dx);
  if (dx == 0) return ChromaTwoTap<W>(out, outPitch, src, stride, stride, dy);
  // Horizontal pass over W + 1 rows, then the vertical weights: the same
  // sum (8 - dy) u(row) + dy u(row + 1) of the four weighted samples.
  uint16_t u[(W + 1) * W];
  for (int y = 0; y <= W; ++y, src += stride)
    for (int x = 0; x < W; ++x) u[y * W + x] = static_cast<uint16_t>((8 - dx) * src[x] + dx * src[x + 1]);
  for (int y = 0; y < W; ++y, out += outPitch)
    for (int x = 0; x < W; ++x) out[x] = static_cast<uint8_t>(((8 - dy) * u[y * W + x] + dy * u[(y + 1) * W + x] + 32) >> 6);
}

template <int W, bool Avg>
void McChroma(uint8_t* dst, const uint8_t* src, int stride, int dx, int dy) {
  if constexpr (W == 2) {
    uint8_t pred[4];
    ChromaPrediction<2>(pred, 2, src, stride, dx, dy);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        uint8_t& out = dst[y * P + x];
        out = Avg ? static_cast<uint8_t>((out + pred[2 * y + x] + 1) >> 1) : pred[2 * y + x];
      }
  } else if (dx == 0 && dy == 0) {
    if (Avg)
      AvgBlocks<W>(dst, P, dst, P, src, stride);
    else
      CopyBlock<W>(dst, P, src, stride);
  } else if (!Avg) {
    ChromaPrediction<W>(dst, P, src, stride, dx, dy);
  } else {
    alignas(8) uint8_t pred[W * W];
    ChromaPrediction<W>(pred, W, src, stride, dx, dy);
    AvgBlocks<W>(dst, P, dst, P, pred, W);
  }
}

// --- weighting ----------------------------------------------------------------

inline int LimitShift(int shift) { return static_cast<int>(std::min(static_cast<unsigned>(shift), 31u)); }

// Explicit weights of valid streams reach +-32640 before the shift, far
// beyond the clip table: the clip is arithmetic (ClampByte).

template <int W>
void WeightPred(uint8_t* dst, int log2Denom, int weight, int offset) {
  const int shift = LimitShift(log2Denom);
  for (int y = 0; y < W; ++y, dst += P)
    for (int x = 0; x < W; ++x) dst[x] = ClampByte((dst[x] * weight + offset) >> shift);
}

template <int W>
void BiWeightPred(uint8_t* dst, const uint8_t* src2, int shift, int w0, int w1, int rounding) {
  shift = LimitShift(shift);
  for (int y = 0; y < W; ++y, dst += P, src2 += P)
    for (int x = 0; x < W; ++x) dst[x] = ClampByte((dst[x] * w0 + src2[x] * w1 + rounding) >> shift);
}

}  // namespace

void FillMcKernels(AvcKernels* k) {
  FillLumaTable<Passes>(k);

  k->McChroma[0] = McChroma<2, false>;
  k->McChroma[1] = McChroma<4, false>;
  k->McChroma[2] = McChroma<8, false>;
  k->McChroma[3] = McChroma<2, true>;
  k->McChroma[4] = McChroma<4, true>;
  k->McChroma[5] = McChroma<8, true>;

  k->WeightPred[0] = WeightPred<2>;
  k->WeightPred[1] = WeightPred<4>;
  k->WeightPred[2] = WeightPred<8>;
  k->WeightPred[3] = WeightPred<16>;
  k->BiWeightPred[0] = BiWeightPred<2>;
  k->BiWeightPred[1] = BiWeightPred<4>;
  k->BiWeightPred[2] = BiWeightPred<8>;
  k->BiWeightPred[3] = BiWeightPred<16>;
}

}  // namespace avckernels
