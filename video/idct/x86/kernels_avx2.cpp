// The AVX2 kernel set of the software IDCT engine (see kernels_x86.h): the
// 8x8 transforms with their 32-bit arithmetic on all eight lanes of a pass
// at once, where the SSE2 forms take two halves of four. The passes are the
// SSE2 set's (transform_x86.h) over wider registers, so the bytes are those
// of the portable kernels.
#include <immintrin.h>

#include <cstdint>

#include "video/idct/kernels.h"
#include "video/idct/x86/kernels_x86.h"
#include "video/idct/x86/transform_x86.h"

namespace {

using namespace idctx86;

// All eight lanes; Pairs puts lanes 0..3 in the low half, 4..7 in the high.
struct Lanes8 {
  using V = __m256i;
  static V Pairs(__m128i a, __m128i b) { return _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b)); }
  static V Pair(int a, int b) { return _mm256_set1_epi32(PairWord(a, b)); }
  static V Splat(int v) { return _mm256_set1_epi32(v); }
  static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V Srai(V a, int n) { return _mm256_srai_epi32(a, n); }
  static V Slli(V a, int n) { return _mm256_slli_epi32(a, n); }
  static V Select(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }
};

// Eight int32 lanes as eight int16, saturating (the values fit) ...
inline __m128i Pack(__m256i v) { return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// ... or truncating, as the portable int16 stores do.
inline __m128i Truncate16(__m256i v) { return Pack(_mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16)); }

struct Passes {
  static void First(__m128i* c) {
    __m256i v[8];
    FirstPassLanes<Lanes8>(c, ShortcutMask(c), v);
    for (int k = 0; k < 8; ++k) c[k] = Truncate16(v[k]);
  }

  static void SecondFull(__m128i* c) {
    __m256i v[8];
    FullStage<Lanes8, true>(c, Lanes8::Splat(32 << 11), v);
    for (int k = 0; k < 8; ++k) c[k] = Pack(_mm256_srai_epi32(v[k], 17));
  }

  static void SecondReduced(__m128i* c) {
    __m256i v[8];
    SecondPassReducedLanes<Lanes8>(c, v);
    for (int k = 0; k < 8; ++k) c[k] = Pack(v[k]);
  }
};

}  // namespace

void Idct_Avx2Kernels(IdctKernels* k) {
  idctx86::InstallTransforms<Passes>(k);
}
