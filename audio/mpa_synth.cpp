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
void Dct(const int32_t* in, int32_t* out, const MpaSharedTables& t) {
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

}  // namespace

void MpegAudio_SynthPortable(int32_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  const MpaSharedTables& t = MpaTables();
  int32_t x[32];
  Dct<32>(subbands, x, t);
  int32_t* block = ring + phase * 32;
  for (int n = 0; n < 32; ++n) block[n] = MpaAdd(x[n], 1024) >> 11;  // 16 fraction bits

  for (int j = 0; j < 32; ++j) {
    const int16_t* w = kMpaSynthWindow[j];
    const int even = kMpaSynthIndex[j][0];
    const int odd = kMpaSynthIndex[j][1];
    // The sum has 30 fraction bits: kept in 64 bits and saturated after the
    // shift, so that outputs keep their four bits of headroom (a 32-bit sum
    // would wrap beyond twice full scale).
    int64_t acc = 0;
    for (int tap = 0; tap < 16; tap += 2) {
      const int32_t* b0 = ring + ((phase + tap) & 15) * 32;
      const int32_t* b1 = ring + ((phase + tap + 1) & 15) * 32;
      acc += int64_t(b0[even]) * w[tap] + int64_t(b1[odd]) * w[tap + 1];
    }
    acc >>= 3;
    pcm[j] = acc > INT32_MAX ? INT32_MAX : acc < INT32_MIN ? INT32_MIN : static_cast<int32_t>(acc);
  }
}
