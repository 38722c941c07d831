// AAC filterbank compiled for AVX2: the generic arithmetic, bit for bit.
// The DCT-IV is the hand-laid AVX2 transform (audio/x86/fft_q31_avx2.h);
// the long window of the long-only sequence (most frames) reads the
// transform's rotated result eight samples at a time; the compiler lays out
// the other windows in 256-bit registers itself.
#include <immintrin.h>

#include "audio/aac/filterbank_impl.h"
#include "audio/x86/audio_x86.h"
#include "audio/x86/fft_q31_avx2.h"

namespace aac {
namespace {

struct Avx2;
struct Avx2Products : filterbank::FullProducts<Avx2> {
  static void DctIv(const int32_t* x, int32_t* s, int m, const int32_t* pre, const int32_t* post) {
    fftq31::avx2::RotateAndTransform<false>(x, s, m, pre);
    fftq31::avx2::PostRotate(s, m, post);
  }
};

// Eight products a x c with 31 fraction bits in c: the high word of the
// 64-bit product doubled, 32 bits kept (MulQ31).
__m256i MulQ31(__m256i a, __m256i c) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, c), 32);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(c, 32));
  return _mm256_slli_epi32(_mm256_blend_epi32(even, odd, 0xAA), 1);
}

__m256i Load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
__m256i Negate(__m256i v) { return _mm256_sub_epi32(_mm256_setzero_si256(), v); }
__m256i Backwards(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// The DCT-IV result in order (filterbank::Unrotate), u[j .. j + 7] for j a
// multiple of 8, from the rotated words s of a 1024-word transform: the
// even words are s[j + i], the odd ones -s[1024 - j - i].
__m256i InOrder(const int32_t* s, int j) {
  const __m256i back = _mm256_permutevar8x32_epi32(Load(s + 1016 - j), _mm256_setr_epi32(0, 7, 0, 5, 0, 3, 0, 1));
  return _mm256_blend_epi32(Load(s + j), Negate(back), 0xAA);
}

// filterbank::LongWindow<P, Rise::Long, Fall::Long>, the same words.
void LongOnly(int shape, int prevShape, int32_t* frame, int32_t* scratch) {
  int32_t* overlap = frame - 1024;
  filterbank::DctIv<Avx2Products>(frame, scratch, 1024);
  const int32_t* wPrev = filterbank::kLongWindow[prevShape];
  const int32_t* wCur = filterbank::kLongWindow[shape];
  // Samples 0..511 are u[512 + n], 512..1023 are -u[1535 - n]; the next
  // frame's overlap -u[511 - n] for n < 512, then -u[n - 512], under the
  // falling window wCur[1023 - n].
  for (int n = 0; n < 512; n += 8) {
    const __m256i v = MulQ31(InOrder(scratch, 512 + n), Load(wPrev + n));
    Store(frame + n, _mm256_add_epi32(Load(overlap + n), v));
  }
  for (int n = 512; n < 1024; n += 8) {
    const __m256i v = MulQ31(Negate(Backwards(InOrder(scratch, 1528 - n))), Load(wPrev + n));
    Store(frame + n, _mm256_add_epi32(Load(overlap + n), v));
  }
  for (int n = 0; n < 512; n += 8)
    Store(overlap + n, MulQ31(Negate(Backwards(InOrder(scratch, 504 - n))), Backwards(Load(wCur + 1016 - n))));
  for (int n = 512; n < 1024; n += 8)
    Store(overlap + n, MulQ31(Negate(InOrder(scratch, n - 512)), Backwards(Load(wCur + 1016 - n))));
}

}  // namespace

// Spectral_ReadyBand eight values at a time: the row in two registers,
// entries 0..7 and 8..15, picked by the low three bits and chosen between
// by the fourth; the signs applied without a branch.
int Spectral_ReadyBandAvx2(const int32_t* ready, const int16_t* quant, int32_t* out, int count) {
  const __m256i low = Load(ready), high = Load(ready + 8);
  const __m256i one = _mm256_set1_epi32(1);
  __m256i large = _mm256_setzero_si256();
  // The words of eight values q (sign-magnitude, sign-extended).
  const auto words = [&](__m256i q) {
    const __m256i x = _mm256_srai_epi32(q, 1);
    large = _mm256_or_si256(large, x);
    const __m256i pick = _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, x)), _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, x)),
        _mm256_castsi256_ps(_mm256_slli_epi32(x, 28))));
    const __m256i negative = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(q, one));
    return _mm256_sub_epi32(_mm256_xor_si256(pick, negative), negative);
  };
  int i = 0;
  for (; i + 8 <= count; i += 8)
    Store(out + i, words(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + i)))));
  if (i + 4 <= count) {
    // Four left: the upper lanes are zeros, which leave the OR as it is.
    const __m256i v = words(_mm256_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(quant + i))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(v));
    i += 4;
  }
  const __m128i folded = _mm_or_si128(_mm256_castsi256_si128(large), _mm256_extracti128_si256(large, 1));
  const __m128i folded2 = _mm_or_si128(folded, _mm_shuffle_epi32(folded, 0x4E));
  int result = _mm_cvtsi128_si32(_mm_or_si128(folded2, _mm_shuffle_epi32(folded2, 0xB1)));
  if (i < count) result |= Spectral_ReadyBand(ready, quant + i, out + i, count - i);
  return result;
}

AacFilterbankFn g_FilterbankAvx2[4] = {LongOnly, filterbank::kRoutines<Avx2Products>[1],
                                       filterbank::kRoutines<Avx2Products>[2], filterbank::kRoutines<Avx2Products>[3]};

}  // namespace aac
