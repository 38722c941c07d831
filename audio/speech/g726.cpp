// G.726 decoding after the recommendation's block diagram: inverse adaptive
// quantizer, quantizer scale factor adaptation, adaptation speed control,
// adaptive predictor and reconstructed signal calculator, tone and
// transition detector.
#include "audio/speech/g726.h"

#include <cstdlib>

namespace {

// Per code size: log2 of the quantized difference (DQLN, 1/128 units), the
// scale factor multiplier W (in the 32 kbit/s table's units x 32) and the
// speed-control function F, indexed by the whole code (sign included).
struct RateTables {
  const int16_t* Dqln;
  const int32_t* W;
  const int16_t* F;
};

constexpr int16_t kDqln16[4] = {116, 365, 365, 116};
constexpr int32_t kW16[4] = {-704, 14048, 14048, -704};
constexpr int16_t kF16[4] = {0, 0xE00, 0xE00, 0};

constexpr int16_t kDqln24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int32_t kW24[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int16_t kF24[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr int16_t kDqln32[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int32_t kW32[16] = {-384,  576,   1312, 2048, 3584, 6336, 11360, 35904,
                              35904, 11360, 6336, 3584, 2048, 1312, 576,   -384};
constexpr int16_t kF32[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00, 0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

constexpr int16_t kDqln40[32] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                                 566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int32_t kW40[32] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200,  4512,  5728,  7008,
                              8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960,  7008,
                              5728,  4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr int16_t kF40[32] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                              0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                              0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};


const RateTables& TablesFor(int bits) {
  static constexpr RateTables kTables[4] = {
      {kDqln16, kW16, kF16}, {kDqln24, kW24, kF24}, {kDqln32, kW32, kF32}, {kDqln40, kW40, kF40}};
  return kTables[bits - 2];
}

// Number of significant bits of a non-negative value below 2^15 (the
// recommendation's exponent of a magnitude).
int Exponent(int32_t magnitude) {
  int e = 0;
  while (e < 15 && (magnitude >> e) != 0) ++e;
  return e;
}

// The floating form of a magnitude and sign: exponent << 6 | mantissa,
// minus 0x400 for negative values (an 11-bit word read as signed 16 bits);
// zero is 0x20 (a mantissa of 1/2).
constexpr int32_t kNegativeZero = 0x20 - 0x400;

int32_t ToFloat(int32_t magnitude, bool negative) {
  if (magnitude == 0) return negative ? kNegativeZero : 0x20;
  const int e = Exponent(magnitude);
  const int32_t f = (e << 6) + ((magnitude << 6) >> e);
  return negative ? f - 0x400 : f;
}

// FMULT: a predictor coefficient (16-bit two's complement, already shifted
// to 14 bits) times a value in floating form, as a 15-bit signed product.
int32_t FloatMultiply(int32_t an, int32_t srn) {
  const int32_t anMagnitude = an > 0 ? an : ((-an) & 0x1FFF);
  const int anExp = Exponent(anMagnitude) - 6;
  const int32_t anMant = anMagnitude == 0 ? 32 : anExp >= 0 ? anMagnitude >> anExp : anMagnitude << -anExp;
  const int wExp = anExp + ((srn >> 6) & 0xF) - 13;
  const int32_t wMant = (anMant * (srn & 0x3F) + 0x30) >> 4;
  const int32_t product = wExp >= 0 ? ((wMant << wExp) & 0x7FFF) : (wMant >> -wExp);
  return ((an ^ srn) < 0) ? -product : product;
}

// Signal estimate of the zero section (SEZI) and of the whole predictor (SEI).
int32_t ZeroPrediction(const G726State& s) {
  int32_t sum = 0;
  for (int i = 0; i < 6; ++i) sum += FloatMultiply(s.B[i] >> 2, s.Dq[i]);
  return sum;
}
int32_t PolePrediction(const G726State& s) {
  return FloatMultiply(s.A[1] >> 2, s.Sr[1]) + FloatMultiply(s.A[0] >> 2, s.Sr[0]);
}

// Quantizer scale factor Y from the locked and unlocked factors mixed by
// the speed control.
int32_t ScaleFactor(const G726State& s) {
  if (s.Ap >= 256) return s.Yu;
  int32_t y = s.Yl >> 6;
  const int32_t difference = s.Yu - y;
  const int32_t al = s.Ap >> 2;
  if (difference > 0)
    y += (difference * al) >> 6;
  else if (difference < 0)
    y += (difference * al + 0x3F) >> 6;
  return y;
}

// Inverse quantizer: DQ in sign-magnitude form (sign in bit 15) from the
// log magnitude of the code and the scale factor.
int32_t Reconstruct(bool negative, int32_t dqln, int32_t y) {
  const int32_t dql = dqln + (y >> 2);
  if (dql < 0) return negative ? -0x8000 : 0;
  const int32_t exponent = (dql >> 7) & 15;
  const int32_t mantissa = 128 + (dql & 127);
  const int32_t dq = (mantissa << 7) >> (14 - exponent);
  return negative ? dq - 0x8000 : dq;
}

void Update(G726State& s, int bits, int32_t y, int32_t wi, int32_t fi, int32_t dq, int32_t sr, int32_t dqsez) {
  const int32_t pk0 = dqsez < 0 ? 1 : 0;
  const int32_t magnitude = dq & 0x7FFF;

  // Transition detector.
  const int32_t ylInt = s.Yl >> 15;
  const int32_t ylFrac = (s.Yl >> 10) & 0x1F;
  const int32_t thr1 = (32 + ylFrac) << ylInt;
  const int32_t thr2 = ylInt > 9 ? 31 << 10 : thr1;
  const int32_t dqThreshold = (thr2 + (thr2 >> 1)) >> 1;
  const bool transition = s.Td != 0 && magnitude > dqThreshold;

  // Quantizer scale factor adaptation.
  s.Yu = y + ((wi - y) >> 5);
  if (s.Yu < 544)
    s.Yu = 544;
  else if (s.Yu > 5120)
    s.Yu = 5120;
  s.Yl += s.Yu + ((-s.Yl) >> 6);

  // Adaptive predictor coefficients.
  int32_t a2p = 0;
  if (transition) {
    s.A[0] = s.A[1] = 0;
    for (int32_t& b : s.B) b = 0;
  } else {
    const int32_t pks1 = pk0 ^ s.Pk[0];
    a2p = s.A[1] - (s.A[1] >> 7);
    if (dqsez != 0) {
      const int32_t fa1 = pks1 ? s.A[0] : -s.A[0];
      if (fa1 < -8191)
        a2p -= 0x100;
      else if (fa1 > 8191)
        a2p += 0xFF;
      else
        a2p += fa1 >> 5;
      if (pk0 ^ s.Pk[1]) {
        if (a2p <= -12160)
          a2p = -12288;
        else if (a2p >= 12416)
          a2p = 12288;
        else
          a2p -= 0x80;
      } else if (a2p <= -12416) {
        a2p = -12288;
      } else if (a2p >= 12160) {
        a2p = 12288;
      } else {
        a2p += 0x80;
      }
    }
    s.A[1] = a2p;
    s.A[0] -= s.A[0] >> 8;
    if (dqsez != 0) s.A[0] += pks1 == 0 ? 192 : -192;
    const int32_t a1Limit = 15360 - a2p;
    if (s.A[0] < -a1Limit)
      s.A[0] = -a1Limit;
    else if (s.A[0] > a1Limit)
      s.A[0] = a1Limit;
    for (int i = 0; i < 6; ++i) {
      s.B[i] -= s.B[i] >> (bits == 5 ? 9 : 8);
      if (magnitude != 0) s.B[i] += ((dq ^ s.Dq[i]) >= 0) ? 128 : -128;
    }
  }

  // Delay lines in floating form.
  for (int i = 5; i > 0; --i) s.Dq[i] = s.Dq[i - 1];
  s.Dq[0] = ToFloat(magnitude, dq < 0);
  s.Sr[1] = s.Sr[0];
  if (sr > -32768)
    s.Sr[0] = ToFloat(sr < 0 ? -sr : sr, sr < 0);
  else
    s.Sr[0] = kNegativeZero;
  s.Pk[1] = s.Pk[0];
  s.Pk[0] = pk0;

  // Tone detector.
  s.Td = !transition && a2p < -11776 ? 1 : 0;

  // Adaptation speed control.
  s.Dms += (fi - s.Dms) >> 5;
  s.Dml += ((fi << 2) - s.Dml) >> 7;
  if (transition)
    s.Ap = 256;
  else if (y < 1536 || s.Td == 1 || std::abs((s.Dms << 2) - s.Dml) >= (s.Dml >> 3))
    s.Ap += (0x200 - s.Ap) >> 4;
  else
    s.Ap += (-s.Ap) >> 4;
}

}  // namespace

void G726_Init(G726State* s) {
  *s = {};
  s->Yl = 34816;
  s->Yu = 544;
  for (int32_t& sr : s->Sr) sr = 32;
  for (int32_t& dq : s->Dq) dq = 32;
}

int32_t G726_Decode(G726State* s, int code, int bits) {
  const RateTables& t = TablesFor(bits);
  code &= (1 << bits) - 1;
  const int32_t sezi = ZeroPrediction(*s);
  const int32_t sez = sezi >> 1;
  const int32_t sei = sezi + PolePrediction(*s);
  const int32_t se = sei >> 1;
  const int32_t y = ScaleFactor(*s);
  const int32_t dq = Reconstruct((code >> (bits - 1)) != 0, t.Dqln[code], y);
  const int32_t sr = dq < 0 ? se - (dq & 0x7FFF) : se + dq;
  const int32_t dqsez = sr - se + sez;
  Update(*s, bits, y, t.W[code], t.F[code], dq, sr, dqsez);
  return sr << 2;
}
