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

void Blit_ComputeYuvToRgb(BlitRoutine* r) {
  const BlitFx& fx = r->Fx;
  int32_t* k = r->Coefficients;
  if (r->SignedCoefficients) {
    // 256/3 of the 16.16 scale, every constant lowered by 128.0.
    int64_t w[BLIT_COEFFICIENTS];
    constexpr int64_t kPivot = 0x2AAAAAAA, kY = 0x63C000;
    Blit_ApplyContrast(r, kY, false, &w[BLIT_YFACTOR]);
    Blit_ApplyContrast(r, 8958634, true, &w[BLIT_VTOR]);
    Blit_AdjustedOffset(r, int64_t{fx.RedOffset + fx.Brightness} * kY - 1967128576, kPivot, 8958634, &w[BLIT_RCONST]);
    Blit_ApplyContrast(r, -2196821, true, &w[BLIT_UTOG]);
    Blit_ApplyContrast(r, -4564309, true, &w[BLIT_VTOG]);
    Blit_AdjustedOffset(r, int64_t{fx.GreenOffset + fx.Brightness} * kY + 45001386, kPivot, -6761130, &w[BLIT_GCONST]);
    Blit_ApplyContrast(r, 11326122, true, &w[BLIT_UTOB]);
    Blit_AdjustedOffset(r, int64_t{fx.BlueOffset + fx.Brightness} * kY - 2270167040LL, kPivot, 11326122, &w[BLIT_BCONST]);
    bool fits = true;
    for (const int64_t level : {16, 240}) {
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
  constexpr int64_t kPivot = 0x800000, kY = 76608;
  k[BLIT_YFACTOR] = Blit_ApplyContrast(r, kY, false);
  k[BLIT_VTOR] = Blit_ApplyContrast(r, 104984, true);
  k[BLIT_RCONST] = Blit_AdjustedOffset(r, int64_t{fx.RedOffset + fx.Brightness} * kY - 14663680, kPivot, 104984);
  k[BLIT_UTOG] = Blit_ApplyContrast(r, -25744, true);
  k[BLIT_VTOG] = Blit_ApplyContrast(r, -53488, true);
  k[BLIT_GCONST] = Blit_AdjustedOffset(r, int64_t{fx.GreenOffset + fx.Brightness} * kY + 8915968, kPivot, -79232);
  k[BLIT_UTOB] = Blit_ApplyContrast(r, 132728, true);
  k[BLIT_BCONST] = Blit_AdjustedOffset(r, int64_t{fx.BlueOffset + fx.Brightness} * kY - 18214912, kPivot, 132728);
}
