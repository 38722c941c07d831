// Polyphase synthesis: a 32-point DCT per block of subband samples into the
// channel's ring, then the windowed sum of 16 ring blocks per output sample.
#include <cstdint>

#include "audio/mpa_engine.h"
#include "audio/mpa_tables.h"

namespace {

// Offsets of the butterfly constants of each size in MpaSharedTables::Dct.
constexpr int DctOffset(int n) { return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30; }

// X[m] = sum_k x[k] cos((2k + 1) m pi / 2N), by halving: the even outputs are
// the half-size transform of x[k] + x[N-1-k]; the odd ones come from the
// half-size transform Y of (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)) as
// X[2m+1] = Y[m] + Y[m+1]. Constants have 30 fraction bits (less for the
// few above 2, with the difference in DctShift); products keep the high
// word and are shifted back left.
template <int N>
[[gnu::always_inline]] inline void Dct(const int32_t* in, int32_t* out, const MpaSharedTables& t) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int H = N / 2;
    constexpr int off = DctOffset(N);
    int32_t sum[H], diff[H], even[H], odd[H];
    for (int k = 0; k < H; ++k) {
      sum[k] = MpaAdd(in[k], in[N - 1 - k]);
      diff[k] = MpaShl(MpaMulHigh(MpaSub(in[k], in[N - 1 - k]), t.Dct[off + k]), 2 + t.DctShift[off + k]);
    }
    Dct<H>(sum, even, t);
    Dct<H>(diff, odd, t);
    for (int m = 0; m < H; ++m) {
      out[2 * m] = even[m];
      out[2 * m + 1] = m + 1 < H ? MpaAdd(odd[m], odd[m + 1]) : odd[m];
    }
  }
}

// To 16 fraction bits, rounded: the result lies in [-2^20, 2^20).
inline int32_t RingValue(int32_t x) { return MpaAdd(x, 1024) >> 11; }

inline int32_t Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace

// Ring block layout (32 words, 16 fraction bits): X[16..31] in words 0..15,
// X[0] in word 16, X[16 - k] in word 16 + k (k = 1..15), so that outputs k
// and 32 - k read word k of the blocks of even age and word 16 + k of the
// others (see MpaSynthWindow).
void MpegAudio_SynthPortable(int32_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  const MpaSharedTables& t = MpaTables();
  int32_t x[32];
  Dct<32>(subbands, x, t);
  int32_t* block = ring + phase * 32;
  for (int k = 0; k < 16; ++k) block[k] = RingValue(x[16 + k]);
  block[16] = RingValue(x[0]);
  for (int k = 1; k < 16; ++k) block[16 + k] = RingValue(x[16 - k]);

  // Each output is the exact sum of 16 products of a ring word (below 2^20
  // in magnitude) with a window word (below 2^15), 30 fraction bits, kept
  // exact and saturated after the shift so that outputs keep their four bits
  // of headroom. The ring words are split into their top bits (below 2^9)
  // and low 11 bits, so that both partial sums stay within 32 bits and the
  // loops over k run on the processor's vector units.
  const MpaSynthWindow& w = kMpaSynthWindow;
  int32_t lowTop[16] = {}, lowBottom[16] = {}, highTop[16] = {}, highBottom[16] = {};
  for (int tap = 0; tap < 16; ++tap) {
    const int32_t* words = ring + ((phase + tap) & 15) * 32 + (tap & 1) * 16;
    const int16_t* low = w.Low[tap];
    const int16_t* high = w.High[tap];
    for (int k = 0; k < 16; ++k) {
      const int16_t top = static_cast<int16_t>(words[k] >> 11), bottom = static_cast<int16_t>(words[k] & 2047);
      lowTop[k] += top * low[k];
      lowBottom[k] += bottom * low[k];
      highTop[k] += top * high[k];
      highBottom[k] += bottom * high[k];
    }
  }
  int64_t zeroOdd = 0;
  for (int tap = 1; tap < 16; tap += 2) zeroOdd += int64_t(ring[((phase + tap) & 15) * 32]) * w.ZeroOdd[tap / 2];

  pcm[0] = Saturate(((int64_t(lowTop[0]) * 2048 + lowBottom[0]) + zeroOdd) >> 3);
  pcm[16] = Saturate((int64_t(highTop[0]) * 2048 + highBottom[0]) >> 3);
  for (int k = 1; k < 16; ++k) {
    pcm[k] = Saturate((int64_t(lowTop[k]) * 2048 + lowBottom[k]) >> 3);
    pcm[32 - k] = Saturate((int64_t(highTop[k]) * 2048 + highBottom[k]) >> 3);
  }
}
