#include "engine/audio/eq_filter.h"

#include <algorithm>
#include <cstring>

namespace {

// round(2^27 x 10^(dB/20)) for -18..18 dB, but for three entries one unit
// off that rule (-13, +2 and +18 dB), which the device's table carries and
// the output depends on.
constexpr int32_t kDbGain[EQ_MAX_DB - EQ_MIN_DB + 1] = {
    16897011,  18958758,  21272076,  23867662,  26779957,  30047607,  33713969,  37827695,
    42443372,  47622247,  53433040,  59952857,  67268212,  75476175,  84685661,  95018875,
    106612931, 119621676, 134217728, 150594768, 168970109, 189587580, 212720763, 238676622,
    267799575, 300476075, 337139690, 378276954, 424433723, 476222470, 534330399, 599528569,
    672682118, 754761750, 846856612, 950188747, 1066129309,
};
static_assert(kDbGain[-EQ_MIN_DB] == EQ_ONE);

// The design of each band: {G, A, B} in Q27; it does not depend on the
// sample rate.
struct BandDesign {
  int32_t G, A, B;
};
constexpr BandDesign kBands[EQ_BANDS] = {
    {404398, -133408798, 267616862},    // 60 Hz
    {1139509, -131938577, 266078190},   // 170 Hz
    {2063463, -130090801, 264050697},   // 310 Hz
    {3936338, -126344919, 259611177},   // 600 Hz
    {6431445, -121354704, 252982835},   // 1 kHz
    {17503065, -99211597, 212428814},   // 3 kHz
    {30407697, -73402199, 136266830},   // 6 kHz
    {46296660, -41624541, -24348438},   // 12 kHz
    {49182476, -35852642, -69947703},   // 14 kHz
    {50869727, -32478140, -108508456},  // 16 kHz
};

constexpr int32_t kVolNormFloor = 0x7FF;
constexpr int32_t kClipLevel = 0x8000000;       // full scale
constexpr int32_t kQuietLevel = 0x5FFFFFF;      // 0.75: below it the level may rise
constexpr int32_t kRiseLimit = 0x7F80000;       // NormGain below this still rises
constexpr int32_t kRiseStep = 138547332;        // 32/31, Q27
constexpr int32_t kRiseCheck = 2114;            // 32/31 in Q11: a step that would pass unity
constexpr int32_t kFifteenSixteenths = 1920;    // Q11
constexpr int kClipRampShift = 5;               // 32 samples
constexpr int kRiseRampShift = 10;              // 1024 samples
constexpr int64_t kTwoPow54 = int64_t{1} << 54;

// 32-bit wrapping arithmetic (signed overflow is not defined in C++).
inline int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

int32_t ClampDb(int32_t db) { return std::clamp(db, EQ_MIN_DB, EQ_MAX_DB); }

// Multiplies the first 2^shift samples of every channel by a factor moving
// from 1.0 towards target, and the rest by the factor reached.
void Ramp(int32_t* const* planes, int32_t channels, int32_t samples, int32_t target, int shift) {
  if (samples < 4) return;
  while ((int32_t{1} << shift) > samples) --shift;
  const int32_t length = int32_t{1} << shift;
  const int32_t step = Sub(target, EQ_ONE) >> shift;
  for (int32_t c = 0; c < channels; ++c) {
    int32_t* s = planes[c];
    int32_t factor = EQ_ONE;
    int32_t n = 0;
    for (; n < length; ++n) {
      s[n] = Mul(factor >> 16, s[n] >> 11);
      factor = Add(factor, step);
    }
    for (; n < samples; ++n) s[n] = Mul(factor >> 16, s[n] >> 11);
  }
}

uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

void Normalize(EqFilter* f, int32_t* const* planes, int32_t channels, int32_t samples) {
  if (!f->VolNorm) {
    if (f->NormGain != EQ_ONE) EqFilter_UpdateGains(f);
    return;
  }
  uint32_t peak = 0;
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t n = 0; n < samples; ++n) peak = std::max(peak, Magnitude(planes[c][n]));
  if (peak > static_cast<uint32_t>(kClipLevel)) {
    const auto g = static_cast<int32_t>(kTwoPow54 / peak);
    const int32_t h = Mul(g >> 11, kFifteenSixteenths);
    Ramp(planes, channels, samples, h, kClipRampShift);
    f->NormGain = Mul(h >> 16, f->NormGain >> 11);
    EqFilter_UpdateGains(f);
  } else if (peak > static_cast<uint32_t>(kQuietLevel)) {
    // loud but not clipping: the level stays
  } else if (f->NormGain < kRiseLimit) {
    int32_t g = kRiseStep;
    if (Mul(f->NormGain >> 11, kRiseCheck) >= 0x7FFFFFF) g = static_cast<int32_t>(kTwoPow54 / f->NormGain);
    Ramp(planes, channels, samples, g, kRiseRampShift);
    f->NormGain = Mul(g >> 16, f->NormGain >> 11);
    EqFilter_UpdateGains(f);
  }
}

// Adds the output of bands k and k + 1 for one channel onto y.
void RunPair(const EqBandCoefficients* b, int32_t (*history)[2], int32_t* y, const int32_t* d, int32_t samples) {
  const int32_t s0a = b[0].S0, s1a = b[0].S1, s2a = b[0].S2;
  const int32_t s0b = b[1].S0, s1b = b[1].S1, s2b = b[1].S2;
  int32_t a1 = history[0][0], a2 = history[0][1];
  int32_t b1 = history[1][0], b2 = history[1][1];
  for (int32_t n = 0; n < samples; ++n) {
    const int32_t accA = Add(Add(Mul(s1a, a2), Mul(s2a, a1)), Mul(s0a, d[n])) >> 2;
    const int32_t accB = Add(Add(Mul(s1b, b2), Mul(s2b, b1)), Mul(s0b, d[n])) >> 2;
    y[n] = Add(y[n], Add(accA, accB));
    a2 = a1;
    a1 = Add(accA, 2048) >> 12;
    b2 = b1;
    b1 = Add(accB, 2048) >> 12;
  }
  history[0][0] = a1;
  history[0][1] = a2;
  history[1][0] = b1;
  history[1][1] = b2;
}

}  // namespace

int32_t Eq_DbGain(int32_t db) { return kDbGain[ClampDb(db) - EQ_MIN_DB]; }

void EqFilter_SetCoefficients(EqFilter* f, const int32_t bands[EQ_BANDS], int32_t preAmp, bool volNorm) {
  for (int k = 0; k < EQ_BANDS; ++k) {
    EqBandCoefficients& b = f->Bands[k];
    b.Graw = Mul(Sub(Eq_DbGain(bands[k]), EQ_ONE) >> 16, kBands[k].G >> 11);
    b.S1 = Add(kBands[k].A, 4096) >> 13;
    b.S2 = Add(kBands[k].B, 4096) >> 13;
  }
  f->PreGain = Eq_DbGain(preAmp);
  f->VolNorm = volNorm ? 1 : 0;
  EqFilter_UpdateGains(f);
}

void EqFilter_UpdateGains(EqFilter* f) {
  f->NormGain = f->VolNorm ? std::max(f->NormGain, kVolNormFloor) : EQ_ONE;
  const int32_t p = Mul(f->NormGain >> 11, f->PreGain >> 16);
  f->OutGain = Add(p, 0x8000) >> 16;
  for (EqBandCoefficients& b : f->Bands) b.S0 = Add(Mul(b.Graw >> 11, p >> 16), 4096) >> 13;
}

void EqFilter_ClearHistory(EqFilter* f) { std::memset(f->Channels, 0, sizeof(f->Channels)); }

void EqFilter_Run(EqFilter* f, int32_t* const* planes, int32_t channels, int32_t samples, int32_t* bandInput) {
  channels = std::clamp(channels, 0, EQ_MAX_CHANNELS);
  for (int32_t c = 0; c < channels; ++c) {
    EqChannelHistory& h = f->Channels[c];
    int32_t* y = planes[c];
    // The dry signal one sample late, and the band input from the inputs
    // one and three samples back.
    int32_t x1 = h.X[0], x2 = h.X[1], x3 = h.X[2];
    const int32_t outGain = f->OutGain;
    for (int32_t n = 0; n < samples; ++n) {
      const int32_t x = y[n];
      bandInput[n] = Add(Sub(x1, x3), 2048) >> 12;
      y[n] = Mul(outGain, x1 >> 11);
      x3 = x2;
      x2 = x1;
      x1 = x;
    }
    h.X[0] = x1;
    h.X[1] = x2;
    h.X[2] = x3;
    for (int k = 0; k < EQ_BANDS; k += 2) {
      if (f->Bands[k].S0 == 0 && f->Bands[k + 1].S0 == 0) continue;
      RunPair(&f->Bands[k], &h.Y[k], y, bandInput, samples);
    }
  }
  Normalize(f, planes, channels, samples);
}
