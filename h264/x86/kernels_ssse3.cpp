// The SSSE3 kernel set: the byte multiply-add (pmaddubsw) forms the luma
// horizontal six-tap sums and the chroma bilinear sums from pairs of
// samples. No pair's sum leaves 16 bits (at most 20 x 255 x 2 and
// 64 x 255), so the results equal the portable kernels'.
#include <tmmintrin.h>

#include <cstdint>

#include "h264/recon/luma_positions.h"
#include "h264/x86/kernels_x86.h"
#include "h264/x86/simd_x86.h"

namespace {

using namespace avcx86;

constexpr int P = AVC_MB_PITCH;

// The byte weights (a, b) in every pair of a register.
inline __m128i PairWeights(int a, int b) { return _mm_set1_epi16(static_cast<int16_t>((b << 8) | (a & 0xFF))); }

// Samples s[x] and s[x + 1] interleaved, for N outputs.
template <int N>
inline __m128i Pairs(const uint8_t* s) {
  return _mm_unpacklo_epi8(Load<N>(s), Load<N>(s + 1));
}

struct Sums {
  template <int N>
  static __m128i Of(const uint8_t* s) {
    const __m128i outer1 = _mm_maddubs_epi16(Pairs<N>(s - 2), PairWeights(1, -5));
    const __m128i inner = _mm_maddubs_epi16(Pairs<N>(s), PairWeights(20, 20));
    const __m128i outer2 = _mm_maddubs_epi16(Pairs<N>(s + 2), PairWeights(-5, 1));
    return _mm_add_epi16(_mm_add_epi16(outer1, outer2), inner);
  }
};

template <int W, bool Avg>
void McChroma(uint8_t* dst, const uint8_t* src, int stride, int dx, int dy) {
  if (ChromaWholeSample<W, Avg>(dst, P, src, stride, dx, dy)) return;
  const __m128i top = PairWeights((8 - dx) * (8 - dy), dx * (8 - dy));
  const __m128i bottom = PairWeights((8 - dx) * dy, dx * dy);
  const __m128i round = _mm_set1_epi16(32);
  __m128i above = Pairs<W>(src);
  for (int y = 0; y < W; ++y, dst += P) {
    src += stride;
    const __m128i below = Pairs<W>(src);
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(above, top), _mm_maddubs_epi16(below, bottom));
    __m128i pred = Narrow(_mm_srli_epi16(_mm_add_epi16(sum, round), 6));
    if constexpr (Avg) pred = _mm_avg_epu8(pred, Load<W>(dst));
    Store<W>(dst, pred);
    above = below;
  }
}

}  // namespace

void Avc_Ssse3Kernels(AvcKernels* k) {
  avckernels::FillLumaTable<LumaPasses<Sums>>(k);
  k->McChroma[1] = McChroma<4, false>;
  k->McChroma[2] = McChroma<8, false>;
  k->McChroma[4] = McChroma<4, true>;
  k->McChroma[5] = McChroma<8, true>;
}
