#include "engine/blit/color.h"

#include "engine/blit/blitter.h"

namespace {

int64_t Adjusted(int32_t c) { return c >= 0 ? c : c >> 1; }

// round(value * factor / 256): 128 added to a non-negative product,
// subtracted from a negative one, then an arithmetic shift.
int64_t RoundedProduct(int64_t value, int64_t factor) {
  const int64_t product = value * factor;
  return (product >= 0 ? product + 128 : product - 128) >> 8;
}

bool Fits(int64_t v) { return v > INT32_MIN && v < INT32_MAX; }

}  // namespace

int32_t Blit_ApplyContrast(const BlitRoutine* r, int64_t value, bool withSaturation, int64_t* wide) {
  if (withSaturation) value = RoundedProduct(value, 4 * (64 + Adjusted(r->Fx.Saturation)));
  value = RoundedProduct(value, 4 * (64 + Adjusted(r->Fx.Contrast)));
  if (wide) *wide = value;
  return static_cast<int32_t>(value);
}

int32_t Blit_AdjustedOffset(const BlitRoutine* r, int64_t value, int64_t pivot, int64_t chromaSum, int64_t* wide) {
  const int64_t g = value - 2 * Adjusted(r->Fx.Saturation) * chromaSum;
  const int64_t result = g + (((pivot - g) * (-4 * Adjusted(r->Fx.Contrast))) >> 8);
  if (wide) *wide = result;
  return static_cast<int32_t>(result);
}

namespace {

// One conversion matrix at the 16.16 scale: the luma factor, the four chroma
// factors, the constant each channel has for zero adjustments (Y, U and V
// at 0) and the two luma levels whose rows must stay inside 32 bits in the
// signed form (black and white of the range).
struct YuvMatrix {
  int64_t Y, VtoR, UtoG, VtoG, UtoB, RBias, GBias, BBias;
  int64_t Low, High;
};

// BT.601 studio range: Y 16..235 and chroma 16..240 stretched to 0..255.
constexpr YuvMatrix kStudio = {76608, 104984, -25744, -53488, 132728, -14663680, 8915968, -18214912, 16, 240};
// BT.601 full range (JPEG): Y 0..255 as it stands, chroma about 128.
constexpr YuvMatrix kFull = {65536, 91881, -22554, -46802, 116130, -128 * 91881, 128 * (22554 + 46802), -128 * 116130,
                             0, 255};

// 256/3 of a 16.16 value, truncated toward zero: the signed form's scale.
constexpr int64_t Signed(int64_t v) { return v * 256 / 3; }

}  // namespace

void Blit_ComputeYuvToRgb(BlitRoutine* r) {
  const BlitFx& fx = r->Fx;
  const YuvMatrix& m = (r->SrcPixel.Flags & PF_FULL_RANGE) ? kFull : kStudio;
  int32_t* k = r->Coefficients;
  if (r->SignedCoefficients) {
    // 256/3 of the 16.16 scale, every constant lowered by 128.0.
    int64_t w[BLIT_COEFFICIENTS];
    constexpr int64_t kHalf = 0x800000;  // 128.0 at 16.16
    const int64_t kPivot = Signed(kHalf), kY = Signed(m.Y);
    Blit_ApplyContrast(r, kY, false, &w[BLIT_YFACTOR]);
    Blit_ApplyContrast(r, Signed(m.VtoR), true, &w[BLIT_VTOR]);
    Blit_AdjustedOffset(r, int64_t{fx.RedOffset + fx.Brightness} * kY + Signed(m.RBias - kHalf), kPivot,
                        Signed(m.VtoR), &w[BLIT_RCONST]);
    Blit_ApplyContrast(r, Signed(m.UtoG), true, &w[BLIT_UTOG]);
    Blit_ApplyContrast(r, Signed(m.VtoG), true, &w[BLIT_VTOG]);
    Blit_AdjustedOffset(r, int64_t{fx.GreenOffset + fx.Brightness} * kY + Signed(m.GBias - kHalf), kPivot,
                        Signed(m.UtoG + m.VtoG), &w[BLIT_GCONST]);
    Blit_ApplyContrast(r, Signed(m.UtoB), true, &w[BLIT_UTOB]);
    Blit_AdjustedOffset(r, int64_t{fx.BlueOffset + fx.Brightness} * kY + Signed(m.BBias - kHalf), kPivot,
                        Signed(m.UtoB), &w[BLIT_BCONST]);
    bool fits = true;
    for (const int64_t level : {m.Low, m.High}) {
      fits = fits && Fits(w[BLIT_YFACTOR] * level) && Fits(w[BLIT_RCONST] + w[BLIT_VTOR] * level) &&
             Fits(w[BLIT_GCONST] + (w[BLIT_UTOG] + w[BLIT_VTOG]) * level) &&
             Fits(w[BLIT_BCONST] + w[BLIT_UTOB] * level);
    }
    if (fits) {
      for (int i = 0; i < BLIT_COEFFICIENTS; ++i) k[i] = static_cast<int32_t>(w[i]);
      return;
    }
    r->SignedCoefficients = 0;
  }
  constexpr int64_t kPivot = 0x800000;
  k[BLIT_YFACTOR] = Blit_ApplyContrast(r, m.Y, false);
  k[BLIT_VTOR] = Blit_ApplyContrast(r, m.VtoR, true);
  k[BLIT_RCONST] = Blit_AdjustedOffset(r, int64_t{fx.RedOffset + fx.Brightness} * m.Y + m.RBias, kPivot, m.VtoR);
  k[BLIT_UTOG] = Blit_ApplyContrast(r, m.UtoG, true);
  k[BLIT_VTOG] = Blit_ApplyContrast(r, m.VtoG, true);
  k[BLIT_GCONST] =
      Blit_AdjustedOffset(r, int64_t{fx.GreenOffset + fx.Brightness} * m.Y + m.GBias, kPivot, m.UtoG + m.VtoG);
  k[BLIT_UTOB] = Blit_ApplyContrast(r, m.UtoB, true);
  k[BLIT_BCONST] = Blit_AdjustedOffset(r, int64_t{fx.BlueOffset + fx.Brightness} * m.Y + m.BBias, kPivot, m.UtoB);
}
