// Polyphase synthesis: a 32-point DCT per block of subband samples into the
// channel's ring, then the windowed sum of 16 ring blocks per output sample.
//
// The routines are templates over the products: P::MulHigh(a, b) is the
// high word of the 64-bit product a x b, and P::Mac8(acc, a, b) adds
// a[k] x b[k] to acc[k] for k = 0..7 (16-bit values, exact 32-bit sums), so
// that the processor-specific forms run the very same arithmetic with their
// own multiply instructions. Instantiate them with a policy type of internal
// linkage: a form compiled for another processor then never lends its code
// to this one.
#pragma once

#include <array>
#include <cstdint>

#include "audio/aac/math.h"
#include "audio/mpa/mpa_engine.h"
#include "audio/mpa/mpa_tables.h"

namespace mpa_synth {

// The butterfly constants 1 / (2 cos((2k+1) pi / 2N)) for N = 32, 16, 8, 4,
// 2 (from offsets 0, 16, 24, 28, 30), laid out at compile time as value x
// 2^(30 - Shift): 30 fraction bits, less for the few above 2.
struct DctConstant {
  int32_t Value;
  int Shift;
};
constexpr int DctOffset(int n) { return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30; }
constexpr std::array<DctConstant, 31> MakeDct() {
  std::array<DctConstant, 31> t{};
  int at = 0;
  for (int n = 32; n >= 2; n /= 2) {
    for (int k = 0; k < n / 2; ++k, ++at) {
      const double c = 1.0 / (2.0 * aac::cmath::Cos((2 * k + 1) * aac::cmath::kPi / (2.0 * n)));
      int shift = 0;
      while ((c < 0 ? -c : c) >= double(2 << shift) * 0.999) ++shift;
      t[at] = {aac::cmath::ToFixed(c, 30 - shift), shift};
    }
  }
  return t;
}
inline constexpr auto kDct = MakeDct();

// The DCT runs on lanes: L::Value holds one block's value (DctScalarLanes)
// or the values of several blocks (the vector forms), every lane computed
// with the same integer operations: L::Add and L::Sub wrap modulo 2^32,
// L::Mul(v, c) is MpaShl(high word of v x c.Value, 2 + c.Shift).
template <typename P>
struct DctScalarLanes {
  using Value = int32_t;
  static Value Add(Value a, Value b) { return MpaAdd(a, b); }
  static Value Sub(Value a, Value b) { return MpaSub(a, b); }
  static Value Mul(Value v, DctConstant c) { return MpaShl(P::MulHigh(v, c.Value), 2 + c.Shift); }
};

// X[m] = sum_k x[k] cos((2k + 1) m pi / 2N), by halving: the even outputs are
// the half-size transform of x[k] + x[N-1-k]; the odd ones come from the
// half-size transform Y of (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)) as
// X[2m+1] = Y[m] + Y[m+1]. Products keep the high word and are shifted back
// left. X[m] is written to out[m * Stride].
template <typename L, int N, int Stride = 1, typename V = typename L::Value>
[[gnu::always_inline]] inline void Dct(const V* in, V* out) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int H = N / 2;
    constexpr int off = DctOffset(N);
    V sum[H], diff[H], odd[H];
    for (int k = 0; k < H; ++k) {
      sum[k] = L::Add(in[k], in[N - 1 - k]);
      diff[k] = L::Mul(L::Sub(in[k], in[N - 1 - k]), kDct[off + k]);
    }
    Dct<L, H, 2 * Stride>(sum, out);
    Dct<L, H>(diff, odd);
    for (int m = 0; m < H; ++m) out[(2 * m + 1) * Stride] = m + 1 < H ? L::Add(odd[m], odd[m + 1]) : odd[m];
  }
}

// To 16 fraction bits, rounded: the result lies in [-2^20, 2^20).
static inline int32_t RingValue(int32_t x) { return MpaAdd(x, 1024) >> 11; }

static inline int32_t Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The window sums of Synthesize: for output k (0..15) of each kind, the
// sums over the 16 taps of the top parts (lowTop, highTop) and of the low
// parts (lowBottom, highBottom) weighed by the window's Low and High words.
template <typename P>
[[gnu::always_inline]] inline void WindowSums(const int16_t* ring, int phase, int32_t* lowTop, int32_t* lowBottom,
                                              int32_t* highTop, int32_t* highBottom) {
  const MpaSynthWindow& w = kMpaSynthWindow;
  for (int half = 0; half < 16; half += 8) {
    int32_t lt[8] = {}, lb[8] = {}, ht[8] = {}, hb[8] = {};
    for (int tap = 0; tap < 16; ++tap) {
      const int16_t* top = ring + ((phase + tap) & 15) * 64 + (tap & 1) * 16 + half;
      const int16_t* bottom = top + 32;
      const int16_t* low = w.Low[tap] + half;
      const int16_t* high = w.High[tap] + half;
      P::Mac8(lt, top, low);
      P::Mac8(lb, bottom, low);
      P::Mac8(ht, top, high);
      P::Mac8(hb, bottom, high);
    }
    for (int k = 0; k < 8; ++k) {
      lowTop[half + k] = lt[k];
      lowBottom[half + k] = lb[k];
      highTop[half + k] = ht[k];
      highBottom[half + k] = hb[k];
    }
  }
}

// The ring holds 16 blocks, one per block of subband samples, each the 32
// DCT values with 16 fraction bits in the order X[16..31], X[0], X[15..1]:
// outputs k and 32 - k read value k of the blocks of even age and value
// 16 + k of the others (see MpaSynthWindow). A value v (below 2^20 in
// magnitude) is kept as its top bits v >> 11 (below 2^9) and its low 11 bits,
// so that every window product is one of 16 by 16 bits: a block is the 32
// tops followed by the 32 low parts.
// The DCT value X[RingSource(k)] is word k of a block of the ring (see
// Synthesize).
constexpr int RingSource(int k) { return k < 16 ? 16 + k : k == 16 ? 0 : 32 - k; }

// Puts value into word k of a block of the ring.
inline void PutRingWord(int16_t* block, int k, int32_t value) {
  const int32_t v = RingValue(value);
  block[k] = static_cast<int16_t>(v >> 11);
  block[32 + k] = static_cast<int16_t>(v & 2047);
}

// Puts the 32 values of a block, in the ring's order, into the ring at
// phase.
inline void WriteRingInOrder(int16_t* ring, int phase, const int32_t* values) {
  for (int k = 0; k < 32; ++k) PutRingWord(ring + phase * 64, k, values[k]);
}

// Puts a block's DCT values X[0..31] into the ring at phase, in three runs
// of plain order, which the compiler can keep in vectors.
inline void WriteRing(int16_t* ring, int phase, const int32_t* x) {
  int16_t* block = ring + phase * 64;
  for (int k = 0; k < 16; ++k) PutRingWord(block, k, x[16 + k]);
  PutRingWord(block, 16, x[0]);
  for (int k = 17; k < 32; ++k) PutRingWord(block, k, x[32 - k]);
}

// (top x 2048 + bottom) >> 3 is top x 256 + (bottom >> 3) exactly, and it
// fits 32 bits unless a top sum comes near 2^23 (only damaged data does):
// then every output is saturated from its 64-bit value. The top sums of
// magnitude below kSafeTop are safe.
inline constexpr int32_t kSafeTop = (1 << 23) - (1 << 19);

// Outputs 1..31 from the window sums (see WindowSums).
[[gnu::always_inline]] inline void EmitOutputs(const int32_t* lowTop, const int32_t* lowBottom,
                                               const int32_t* highTop, const int32_t* highBottom, int32_t* pcm) {
  uint32_t outside = 0;
  for (int k = 0; k < 16; ++k) {
    outside |= static_cast<uint32_t>(lowTop[k] + kSafeTop) >= 2u * kSafeTop;
    outside |= static_cast<uint32_t>(highTop[k] + kSafeTop) >= 2u * kSafeTop;
  }
  // The outputs of each kind in a loop of their own, the saturating form
  // chosen once, so that the compiler can keep them in vector registers.
  auto emit = [&](auto output) {
    for (int k = 1; k < 16; ++k) pcm[k] = output(lowTop[k], lowBottom[k]);
    pcm[16] = output(highTop[0], highBottom[0]);
    for (int k = 1; k < 16; ++k) pcm[32 - k] = output(highTop[k], highBottom[k]);
  };
  if (outside)
    emit([](int32_t top, int32_t bottom) { return Saturate((int64_t(top) * 2048 + bottom) >> 3); });
  else
    emit([](int32_t top, int32_t bottom) {
      return static_cast<int32_t>(static_cast<uint32_t>(top) << 8) + (bottom >> 3);
    });
}

// Output 0 from its window sums over the even taps and the odd taps' words.
inline int32_t FirstOutput(const int16_t* ring, int phase, int32_t lowTop, int32_t lowBottom) {
  const MpaSynthWindow& w = kMpaSynthWindow;
  int64_t zeroOdd = 0;
  for (int tap = 1; tap < 16; tap += 2) {
    const int16_t* words = ring + ((phase + tap) & 15) * 64;
    zeroOdd += (int64_t(words[0]) * 2048 + words[32]) * w.ZeroOdd[tap / 2];
  }
  return Saturate(((int64_t(lowTop) * 2048 + lowBottom) + zeroOdd) >> 3);
}

// The synthesis of a block from its DCT values X[0..31] (see Synthesize).
template <typename P>
[[gnu::always_inline]] inline void SynthesizeDct(int16_t* ring, int phase, const int32_t* x, int32_t* pcm) {
  WriteRing(ring, phase, x);

  // Each output is the exact sum of 16 products of a ring value with a
  // window word (below 2^15), 30 fraction bits, saturated after the shift
  // so that outputs keep their four bits of headroom. The sums over the top
  // parts and over the low parts each stay within 32 bits. Eight outputs of
  // each kind are summed at a time, so that the sums stay in registers
  // (see WindowSums).
  int32_t lowTop[16], lowBottom[16], highTop[16], highBottom[16];
  if constexpr (requires { P::WindowSums(ring, phase, lowTop, lowBottom, highTop, highBottom); }) {
    // A form of its own for the sums (vector registers), the same exact
    // sums in another order.
    P::WindowSums(ring, phase, lowTop, lowBottom, highTop, highBottom);
  } else {
    WindowSums<P>(ring, phase, lowTop, lowBottom, highTop, highBottom);
  }
  EmitOutputs(lowTop, lowBottom, highTop, highBottom, pcm);
  pcm[0] = FirstOutput(ring, phase, lowTop[0], lowBottom[0]);
}

template <typename P>
void Synthesize(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  int32_t x[32];
  Dct<DctScalarLanes<P>, 32>(subbands, x);
  SynthesizeDct<P>(ring, phase, x, pcm);
}

}  // namespace mpa_synth
