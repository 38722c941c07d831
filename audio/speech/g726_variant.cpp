// The G.726 variant of ffmpeg's coder (see the header), step for step.
#include "audio/speech/g726_variant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// Decodes one ADPCM code per call against the step size Y and the estimates Se and Sez that the
// previous call left in the state. The code's table entry and Y give a difference, which added to
// Se gives the sample. The difference then adapts the coefficients, enters the history and moves
// the scale factors, and Y, Se and Sez are worked out for the next code. A state must be
// initialised first and then fed its codes in order, since each step reads what the one before
// wrote.
constexpr int16_t kIquant16[] = {116, 365, 365, 116};
constexpr int16_t kW16[] = {-22, 439, 439, -22};
constexpr uint8_t kF16[] = {0, 7, 7, 0};
constexpr int16_t kIquant24[] = {INT16_MIN, 135, 273, 373, 373, 273, 135, INT16_MIN};
constexpr int16_t kW24[] = {-4, 30, 137, 582, 582, 137, 30, -4};
constexpr uint8_t kF24[] = {0, 1, 2, 7, 7, 2, 1, 0};
constexpr int16_t kIquant32[] = {INT16_MIN, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, INT16_MIN};
constexpr int16_t kW32[] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
constexpr uint8_t kF32[] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};
constexpr int16_t kIquant40[] = {INT16_MIN, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429,
                                 459,       488, 514, 539, 566, 566, 539, 514, 488, 459, 429,
                                 395,       358, 318, 274, 224, 169, 104, 28,  -66, INT16_MIN};
constexpr int16_t kW40[] = {14,  14,  24,  39,  40,  41,  58,  100, 141, 179, 219, 280, 358, 440, 529, 696,
                            696, 529, 440, 358, 280, 219, 179, 141, 100, 58,  41,  40,  39,  24,  14,  14};
constexpr uint8_t kF40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6,
                            6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

struct Tables {
  const int16_t* Iquant;
  const int16_t* W;
  const uint8_t* F;
};

const Tables& TablesFor(int bits) {
  static constexpr Tables kTables[4] = {
      {kIquant16, kW16, kF16}, {kIquant24, kW24, kF24}, {kIquant32, kW32, kF32}, {kIquant40, kW40, kF40}};
  // Needs bits in 2..5, which is not checked here.
  return kTables[bits - 2];
}

// The floating form of an integer: sign, exponent (significant bits), and
// the top 6 bits as mantissa (32 for zero).
G726VariantNumber ToNumber(int32_t i) {
  G726VariantNumber f;
  f.Sign = i < 0;
  if (f.Sign) i = -i;
  int bits = 0;
  while (bits < 31 && (i >> bits) != 0) ++bits;
  f.Exponent = bits;
  // Example: -22 gives sign 1, exponent 5 and mantissa (22 << 6) >> 5 = 44, that is 44/64 of 32.
  f.Mantissa = i ? (i << 6) >> f.Exponent : 1 << 5;
  return f;
}

int32_t Multiply(const G726VariantNumber& a, const G726VariantNumber& b) {
  const int exponent = a.Exponent + b.Exponent;
  int32_t r = (a.Mantissa * b.Mantissa + 0x30) >> 4;
  // Example: 4096 (exponent 13, mantissa 32) times 22 (5, 44) gives 91 >> 1 = 45, about twice 22;
  // the halving in Se and Sez takes that factor out.
  r = exponent > 19 ? r << (exponent - 19) : r >> (19 - exponent);
  return (a.Sign ^ b.Sign) ? -r : r;
}

int32_t Sign(int32_t v) { return v < 0 ? -1 : 1; }

// Inverse quantizer: the magnitude of the quantized difference.
int32_t InverseQuant(const G726VariantState* s, const Tables& t, int code) {
  const int32_t dql = t.Iquant[code] + (s->Y >> 2);
  const int32_t dex = (dql >> 7) & 0xF;
  const int32_t dqt = (1 << 7) + (dql & 0x7F);
  // An INT16_MIN entry stays negative for every Y up to 5120, so it gives 0. Example: entry 425
  // with Y 544 makes dql 561, dex 4 and dqt 177, so the result is 22.
  return dql < 0 ? 0 : (dqt << dex) >> 7;
}

}  // namespace

bool G726Variant_Marked(int32_t blockAlign, int32_t bits, int32_t channels) {
  if (bits < 2 || bits > 5) return false;
  // The smallest whole number of bytes that holds whole codes of every
  // channel.
  int32_t group = 1;
  while ((group * 8) % (bits * std::max(channels, 1)) != 0 && group < 16) ++group;
  // Example: 3-bit stereo has 6 bits per step, and 3 bytes is the first size that 6 divides. The
  // search ends at 16 even if nothing fits.
  return blockAlign == group;
}

void G726Variant_Init(G726VariantState* s) {
  *s = G726VariantState{};
  for (G726VariantNumber& n : s->Sr) n.Mantissa = 1 << 5;
  for (G726VariantNumber& n : s->Dq) n.Mantissa = 1 << 5;
  // Pk holds +1 or -1 but not 0, here and in the update below.
  s->Pk[0] = s->Pk[1] = 1;
  s->Yu = 544;
  s->Yl = 34816;
  // Equals Yl >> 6 as well as Yu, so both factors agree at the start.
  s->Y = 544;
}

int32_t G726Variant_Decode(G726VariantState* s, int code, int bits) {
  const Tables& t = TablesFor(bits);
  code &= (1 << bits) - 1;
  const int sign = code >> (bits - 1);
  int32_t dq = InverseQuant(s, t, code);

  // Transition detection.
  const int32_t ylint = s->Yl >> 15;
  const int32_t ylfrac = (s->Yl >> 10) & 0x1F;
  const int32_t thr2 = ylint > 9 ? 0x1F << 10 : (0x20 + ylfrac) << ylint;
  // Tested while dq is still a magnitude. With the initial Yl, thr2 is 34 << 1 = 68 and dq must
  // exceed 51.
  const bool transition = s->Td == 1 && dq > ((3 * thr2) >> 2);

  if (sign) dq = -dq;
  const auto reconstructed = static_cast<int16_t>(s->Se + dq);

  // The predictor coefficients.
  const int32_t pk0 = (s->Sez + dq) ? Sign(s->Sez + dq) : 0;
  const int32_t dq0 = dq ? Sign(dq) : 0;
  if (transition) {
    s->A[0] = s->A[1] = 0;
    for (int32_t& b : s->B) b = 0;
  } else {
    // Reads A[0] before its own update below.
    const int32_t fa1 = std::clamp((-s->A[0] * s->Pk[0] * pk0) >> 5, -256, 255);
    s->A[1] += 128 * pk0 * s->Pk[1] + fa1 - (s->A[1] >> 7);
    s->A[1] = std::clamp(s->A[1], -12288, 12288);
    s->A[0] += 64 * 3 * pk0 * s->Pk[0] - (s->A[0] >> 8);
    // The limit depends on the new A[1], so A[1] goes first: at -12288 A[0] may reach 27648 either
    // way, at 12288 only 3072.
    s->A[0] = std::clamp(s->A[0], -(15360 - s->A[1]), 15360 - s->A[1]);
    // Moves up by 128 when dq and the old difference agree in sign, down when they differ; a zero
    // dq leaves only the decay. Must run before Dq is shifted.
    for (int i = 0; i < 6; ++i) s->B[i] += 128 * dq0 * Sign(-s->Dq[i].Sign) - (s->B[i] >> 8);
  }

  // The history.
  s->Pk[1] = s->Pk[0];
  s->Pk[0] = pk0 ? pk0 : 1;
  s->Sr[1] = s->Sr[0];
  s->Sr[0] = ToNumber(reconstructed);
  for (int i = 5; i > 0; --i) s->Dq[i] = s->Dq[i - 1];
  s->Dq[0] = ToNumber(dq);
  s->Dq[0].Sign = sign;  // the code's sign, also for a zero difference
  s->Td = s->A[1] < -11776;

  // Speed control.
  s->Dms += (t.F[code] << 4) + ((-s->Dms) >> 5);
  s->Dml += (t.F[code] << 4) + ((-s->Dml) >> 7);
  if (transition) {
    s->Ap = 256;
  } else {
    s->Ap += (-s->Ap) >> 4;
    // Still the Y this code was decoded with. The repeated 0x20 pulls Ap towards about 0x200;
    // without it Ap decays to 0.
    if (s->Y <= 1535 || s->Td || std::abs((s->Dms << 2) - s->Dml) >= (s->Dml >> 3)) s->Ap += 0x20;
  }

  // Scale factors.
  s->Yu = std::clamp(s->Y + t.W[code] + ((-s->Y) >> 5), 544, 5120);
  s->Yl += s->Yu + ((-s->Yl) >> 6);
  const int32_t al = s->Ap >= 256 ? 1 << 6 : s->Ap >> 2;
  // With al 64 this is Yu, with al 0 it is Yl >> 6, and in between a blend of the two.
  s->Y = (s->Yl + (s->Yu - (s->Yl >> 6)) * al) >> 6;

  // The estimates for the next code.
  int32_t se = 0;
  for (int i = 0; i < 6; ++i) se += Multiply(ToNumber(s->B[i] >> 2), s->Dq[i]);
  // Taken before the pole terms join the sum, as Sez covers the zero section alone.
  s->Sez = se >> 1;
  for (int i = 0; i < 2; ++i) se += Multiply(ToNumber(s->A[i] >> 2), s->Sr[i]);
  s->Se = se >> 1;
  return reconstructed * 4;
}
