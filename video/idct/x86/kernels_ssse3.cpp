// The SSSE3 kernel set of the software IDCT engine (see kernels_x86.h):
// the quarter-sample kernels over a horizontal half-sample filter that
// gathers each row's mirrored tap pairs with byte shuffles and weighs them
// with byte multiply-adds; the rest of each kernel is the SSE2 one.
#include <tmmintrin.h>

#include <array>
#include <cstdint>

#include "video/idct/kernels.h"
#include "video/idct/qpel_compose.h"
#include "video/idct/x86/kernels_x86.h"
#include "video/idct/x86/qpel_x86.h"

namespace {

using namespace idctx86;

// Shuffle of the tap pair J (0: offsets -3 and +4, 1: -2 and +3, 2: -1 and
// +2, 3: 0 and +1) of outputs 8 Half .. 8 Half + 7 of an N-sample line:
// byte 2i is the sample at 8 Half + i + J - 3, byte 2i + 1 the one at
// 8 Half + i + 4 - J, mirrored into 0..N, as indices into the register
// that holds samples First.. First + 15.
template <int N, int Half, int J>
constexpr std::array<int8_t, 16> PairShuffle() {
  constexpr int first = N == 16 && Half == 1 ? 1 : 0;
  auto index = [](int k) {
    if (k < 0) k = -k - 1;
    if (k > N) k = 2 * N + 1 - k;
    return static_cast<int8_t>(k - first);
  };
  std::array<int8_t, 16> a{};
  for (int i = 0; i < 8; ++i) {
    a[2 * i] = index(8 * Half + i + J - 3);
    a[2 * i + 1] = index(8 * Half + i + 4 - J);
  }
  return a;
}

template <int N, int Half, int J>
inline __m128i Pair(__m128i samples) {
  alignas(16) static constexpr std::array<int8_t, 16> kShuffle = PairShuffle<N, Half, J>();
  return _mm_shuffle_epi8(samples, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffle.data())));
}

// Eight filtered values of half Half from the register of its samples.
template <int N, int Half>
inline __m128i FilterHalf(__m128i samples, __m128i round) {
  // Tap weights per pair: -1, 3, -6, 20 (the sums stay far within 16 bits).
  const __m128i s0 = _mm_maddubs_epi16(Pair<N, Half, 0>(samples), _mm_set1_epi8(-1));
  const __m128i s1 = _mm_maddubs_epi16(Pair<N, Half, 1>(samples), _mm_set1_epi8(3));
  const __m128i s2 = _mm_maddubs_epi16(Pair<N, Half, 2>(samples), _mm_set1_epi8(-6));
  const __m128i s3 = _mm_maddubs_epi16(Pair<N, Half, 3>(samples), _mm_set1_epi8(20));
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(s0, s1), _mm_add_epi16(s2, s3));
  return _mm_srai_epi16(_mm_add_epi16(sum, round), 5);
}

// The rows' N + 1 samples: for N = 8 one register (sample 8 inserted), for
// N = 16 samples 0..15 and 1..16.
template <int N>
void LowpassH(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
  const __m128i round = _mm_set1_epi16(static_cast<int16_t>(roundConst));
  for (int y = 0; y < rows; ++y, src += srcPitch, dst += dstPitch) {
    if constexpr (N == 8) {
      const __m128i samples = _mm_insert_epi16(Load<8>(src), src[8], 4);
      const __m128i v = FilterHalf<8, 0>(samples, round);
      Store<8>(dst, _mm_packus_epi16(v, v));
    } else {
      const __m128i lo = FilterHalf<16, 0>(Load<16>(src), round);
      const __m128i hi = FilterHalf<16, 1>(Load<16>(src + 1), round);
      Store<16>(dst, _mm_packus_epi16(lo, hi));
    }
  }
}

struct Ssse3QpelOps : QpelOps {
  template <int N>
  static void LowpassH(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int roundConst, int rows) {
    ::LowpassH<N>(dst, dstPitch, src, srcPitch, roundConst, rows);
  }
};

}  // namespace

void Idct_Ssse3Kernels(IdctKernels* k) {
  qpelcompose::Fill<Ssse3QpelOps>(k->Qpel);
}
