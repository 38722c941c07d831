// Spectral tools of the AAC-LC engine: requantisation (4/3 power and scale
// factors), perceptual noise substitution, middle/side and intensity stereo
// and temporal noise shaping.
//
// Coefficient scale: the standard's spectral values times 4 for long
// windows and times 32 for short ones, so that the unnormalised inverse
// transform yields samples with 27 fraction bits.
#include <cmath>
#include <cstring>

#include "audio/aac/aac_internal.h"
#include "audio/aac/math.h"

namespace aac {
namespace {

// 2^(k/4) for k = 0..3, 27 fraction bits.
constexpr int32_t kPow2Frac[4] = {
    cmath::ToFixed(1.0, 27), cmath::ToFixed(cmath::Sqrt(cmath::Sqrt(2.0)), 27),
    cmath::ToFixed(cmath::Sqrt(2.0), 27), cmath::ToFixed(cmath::Sqrt(2.0) * cmath::Sqrt(cmath::Sqrt(2.0)), 27)};
// 2^(-k/4) for k = 0..3, 27 fraction bits.
constexpr int32_t kInvPow2Frac[4] = {
    cmath::ToFixed(1.0, 27), cmath::ToFixed(1.0 / cmath::Sqrt(cmath::Sqrt(2.0)), 27),
    cmath::ToFixed(1.0 / cmath::Sqrt(2.0), 27),
    cmath::ToFixed(1.0 / (cmath::Sqrt(2.0) * cmath::Sqrt(cmath::Sqrt(2.0))), 27)};
// 2^(4/3), 28 fraction bits.
constexpr int64_t kPow43Of2 = 676414936;  // round(2.5198421 * 2^28)

// |x|^(4/3) = m * 2^e with m in [0.5, 1): round(m * 2^27) with its low 4
// bits replaced by e (0..14); entry 0 is 0.
uint32_t g_Pow43[1024];
// Requantised magnitudes 0..15 at exponent steps g = 84..147.
int32_t g_Ready[64][16];

int32_t RequantiseGeneral(int x, int g);

int32_t RequantiseSmall(int x, int g) {
  if (x == 0) return 0;
  const uint32_t entry = g_Pow43[x];
  const int64_t mant = entry >> 4;  // 23 fraction bits
  const int e = static_cast<int>(entry & 15);
  const int t = g - 160;
  const int q = t >> 2;  // floor
  const int64_t p = (mant * kPow2Frac[t & 3]) >> 23;  // m * 2^(r/4), 27 fraction bits
  return ShiftSaturate(p, -q - e);
}

// Magnitudes above 1023: half the magnitude (the mean of both neighbours
// when odd) times 2^(4/3); at most three halvings for the escape maximum.
int32_t RequantiseGeneral(int x, int g) {
  if (x < 1024) return RequantiseSmall(x, g);
  const int half = x >> 1;
  int64_t v = RequantiseGeneral(half, g);
  if (x & 1) v = (v + RequantiseGeneral(half + 1, g)) >> 1;
  return Saturate((v * kPow43Of2) >> 28);
}

void BuildTables() {
  g_Pow43[0] = 0;
  for (int x = 1; x < 1024; ++x) {
    int e = 0;
    const double m = std::frexp(std::pow(static_cast<double>(x), 4.0 / 3.0), &e);
    const double s = m * 134217728.0;
    const uint32_t r = static_cast<uint32_t>(s >= 0 ? s + 0.5 : s - 0.5);
    g_Pow43[x] = (r & ~15u) | static_cast<uint32_t>(e);
  }
  for (int row = 0; row < 64; ++row)
    for (int x = 0; x < 16; ++x) g_Ready[row][x] = RequantiseGeneral(x, row + 84);
}

int64_t IntegerSqrt(uint64_t v) {
  uint64_t r = 0, bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  if (v > r) ++r;  // round to nearest
  return static_cast<int64_t>(r);
}

// Calls fn(group, window index, band, first line, width) for every band
// below MaxSfb of every window, with lines in de-interleaved order.
template <typename Fn>
void ForEachBand(const AacIcs* ics, Fn&& fn) {
  const bool shortWindows = ics->WindowSequence == AAC_EIGHT_SHORT;
  int window = 0;
  for (int g = 0; g < ics->NumWindowGroups; ++g) {
    for (int w = 0; w < ics->GroupLength[g]; ++w, ++window) {
      const int base = shortWindows ? window * 128 : 0;
      for (int sfb = 0; sfb < ics->MaxSfb; ++sfb) {
        const int start = ics->SwbOffset[sfb];
        fn(g, window, sfb, base + start, ics->SwbOffset[sfb + 1] - start);
      }
    }
  }
}

}  // namespace

void Spectral_InitTables() {
  static const bool built = (BuildTables(), true);
  (void)built;
}

namespace {

// v with the sign of the sign-magnitude word q, without a branch (signs
// follow no pattern).
inline int32_t WithSign(int32_t v, int q) {
  const int32_t negative = -(q & 1);
  return static_cast<int32_t>((static_cast<uint32_t>(v) ^ static_cast<uint32_t>(negative)) -
                              static_cast<uint32_t>(negative));
}

}  // namespace

int Spectral_ReadyBand(const int32_t* ready, const int16_t* quant, int32_t* out, int count) {
  int large = 0;
  for (int i = 0; i < count; ++i) {
    const int x = quant[i] >> 1;
    large |= x;
    out[i] = WithSign(ready[x & 15], quant[i]);
  }
  return large;
}

void Spectral_Requantise(const AacIcs* ics, const int16_t* quant, int32_t* out, AacReadyBandFn readyBand) {
  std::memset(out, 0, 1024 * sizeof(int32_t));
  const bool shortWindows = ics->WindowSequence == AAC_EIGHT_SHORT;
  const int offset = shortWindows ? 28 : 40;
  int window = 0, src = 0;
  for (int g = 0; g < ics->NumWindowGroups; ++g) {
    const int len = ics->GroupLength[g];
    for (int sfb = 0; sfb < ics->MaxSfb; ++sfb) {
      const int start = ics->SwbOffset[sfb];
      const int width = ics->SwbOffset[sfb + 1] - start;
      const int cb = ics->Codebook[g][sfb];
      const int sf = ics->ScaleFactor[g][sfb];
      if (cb == 0 || cb > 12 || sf < 1 || sf > 255) {
        src += width * len;
        continue;
      }
      const int gain = sf - offset;
      // The magnitudes below 16 from the band's row of ready values where
      // there is one; the signs without a branch (they follow no pattern).
      const unsigned row = static_cast<unsigned>(gain - 84);
      const int32_t* ready = row < 64 ? g_Ready[row] : nullptr;
      for (int w = 0; w < len; ++w, src += width) {
        int32_t* dst = out + (shortWindows ? (window + w) * 128 : 0) + start;
        const int16_t* q = quant + src;
        // Most bands hold only magnitudes below 16: the ready row for all,
        // without a branch, then the larger ones again where there are any.
        const int large = ready ? readyBand(ready, q, dst, width) : 16;
        if (large >= 16) {
          for (int i = 0; i < width; ++i) {
            const int x = q[i] >> 1;
            if (!ready || x >= 16) dst[i] = WithSign(RequantiseGeneral(x, gain), q[i]);
          }
        }
      }
    }
    window += len;
    // Each group's parsed values take len * 128 lines (the rest are zero).
    src = window * 128;
    if (!shortWindows) break;
  }
}

namespace {

// The next `width` values of the noise generator into line, or past them
// when line is null.
void DrawNoise(uint32_t* state, int32_t* line, int width) {
  uint32_t st = *state;
  for (int i = 0; i < width; ++i) {
    st = st * 134775813u + 1u;
    if (line) line[i] = static_cast<int32_t>(st) >> 9;
  }
  *state = st;
}

// Scales drawn noise to the band's energy: line * 2^((a - 52) / 4) / norm,
// a being the noise energy less the window's offset.
void ScaleNoise(int32_t* line, int width, int energyValue) {
  uint64_t energy = 0;
  for (int i = 0; i < width; ++i) energy += static_cast<uint64_t>(static_cast<int64_t>(line[i]) * line[i]);
  const int64_t norm = IntegerSqrt(energy);
  if (norm == 0) return;
  const int t = energyValue - 52;
  const int p = t >> 2;
  const int64_t k = (static_cast<int64_t>(kPow2Frac[t & 3]) << 30) / norm;  // 2^(r/4) * 2^57 / norm
  const int shift = 57 - p;
  for (int i = 0; i < width; ++i) line[i] = ShiftSaturate(line[i] * k, shift);
}

}  // namespace

void Spectral_Noise(const AacIcs* ics, int32_t* coef, int32_t* seed, const AacIcs* leftIcs, int32_t leftSeed,
                    int msMaskPresent) {
  const int offset = ics->WindowSequence == AAC_EIGHT_SHORT ? 28 : 40;
  uint32_t state = static_cast<uint32_t>(*seed);
  // The left channel's generator, replayed band by band from where it
  // started, so that a shared band gets the very values the left one drew.
  uint32_t leftState = static_cast<uint32_t>(leftSeed);
  ForEachBand(ics, [&](int g, int, int sfb, int start, int width) {
    const bool leftNoise = leftIcs && leftIcs->Codebook[g][sfb] == 13;
    int32_t* line = coef + start;
    const bool shared = leftNoise && msMaskPresent && leftIcs->MsUsed[g][sfb] && ics->Codebook[g][sfb] == 13;
    if (leftNoise) DrawNoise(&leftState, shared ? line : nullptr, width);
    if (ics->Codebook[g][sfb] != 13) return;
    if (!shared) DrawNoise(&state, line, width);
    ScaleNoise(line, width, ics->ScaleFactor[g][sfb] - offset);
  });
  *seed = static_cast<int32_t>(state);
}

void Spectral_MidSide(const AacIcs* left, const AacIcs* right, int32_t* l, int32_t* r) {
  ForEachBand(left, [&](int g, int, int sfb, int start, int width) {
    if (!left->MsUsed[g][sfb] || left->Codebook[g][sfb] >= 13 || right->Codebook[g][sfb] >= 13) return;
    for (int i = start; i < start + width; ++i) {
      const int32_t m = l[i], s = r[i];
      l[i] = WrapAdd(m, s);
      r[i] = WrapSub(m, s);
    }
  });
}

void Spectral_Intensity(const AacIcs* left, const AacIcs* right, const int32_t* l, int32_t* r,
                        int msMaskPresent) {
  ForEachBand(right, [&](int g, int, int sfb, int start, int width) {
    const int cb = right->Codebook[g][sfb];
    if (cb != 14 && cb != 15) return;
    const int position = right->ScaleFactor[g][sfb];
    bool negative = cb == 14;
    if (msMaskPresent == 1 && left->MsUsed[g][sfb]) negative = !negative;
    const int64_t factor = kInvPow2Frac[position & 3];
    const int shift = 27 + (position >> 2);  // 2^(-position/4), 27 fraction bits
    for (int i = start; i < start + width; ++i) {
      const int32_t v = ShiftSaturate(l[i] * factor, shift);
      r[i] = negative ? Saturate(-static_cast<int64_t>(v)) : v;
    }
  });
}

void Spectral_Tns(const AacIcs* ics, int rateIndex, int32_t* coef) {
  const bool shortWindows = ics->WindowSequence == AAC_EIGHT_SHORT;
  const int windows = shortWindows ? 8 : 1;
  const int maxBand = shortWindows ? kTnsMaxBandsShort[rateIndex] : kTnsMaxBandsLong[rateIndex];
  const int numSwb = ics->NumSwb;
  int limit = maxBand < ics->MaxSfb ? maxBand : ics->MaxSfb;
  if (limit > numSwb) limit = numSwb;
  for (int w = 0; w < windows; ++w) {
    int32_t* spec = coef + w * 128;
    int bottom = numSwb;
    for (int f = 0; f < ics->TnsFilters[w]; ++f) {
      const int top = bottom;
      bottom = top - ics->TnsLength[w][f];
      if (bottom < 0) bottom = 0;
      int order = ics->TnsOrder[w][f];
      if (order > AAC_TNS_MAX_ORDER) order = AAC_TNS_MAX_ORDER;
      if (order == 0) continue;
      // Reflection coefficients to direct-form coefficients, 24 fraction bits.
      int64_t lpc[AAC_TNS_MAX_ORDER + 1] = {};
      int64_t tmp[AAC_TNS_MAX_ORDER + 1];
      const int base = ics->TnsCompress[w][f] * 32 + ics->TnsCoefRes[w] * 16;
      for (int m = 1; m <= order; ++m) {
        const int64_t k = kTnsCoef[base + (ics->TnsCoef[w][f][m - 1] & 15)];  // 31 fraction bits
        for (int i = 1; i < m; ++i) tmp[i] = lpc[i] + ((k * lpc[m - i]) >> 31);
        for (int i = 1; i < m; ++i) lpc[i] = tmp[i] > INT32_MAX ? INT32_MAX : tmp[i] < INT32_MIN ? INT32_MIN : tmp[i];
        lpc[m] = k >> 7;
      }
      const int startBand = bottom < limit ? bottom : limit;
      const int endBand = top < limit ? top : limit;
      const int start = ics->SwbOffset[startBand], end = ics->SwbOffset[endBand];
      const int size = end - start;
      if (size <= 0) continue;
      const int inc = ics->TnsDirection[w][f] ? -1 : 1;
      int pos = inc < 0 ? end - 1 : start;
      for (int m = 0; m < size; ++m, pos += inc) {
        int64_t acc = 0;
        const int n = m < order ? m : order;
        for (int i = 1; i <= n; ++i) acc += (spec[pos - i * inc] * lpc[i]) >> 24;
        spec[pos] = Saturate(spec[pos] - acc);
      }
    }
  }
}

}  // namespace aac
