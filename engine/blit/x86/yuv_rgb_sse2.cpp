// The SSE2 run of the YUV to RGB forms: four pixels at a time.
#include <emmintrin.h>

#include "engine/blit/x86/yuv_rgb_x86.h"

namespace {

// The low 32 bits of each lane's product (SSE2 has no such multiply).
inline __m128i MulLo32(__m128i a, __m128i b) {
  // This multiply takes only lanes 0 and 2 and yields 64-bit products.
  const __m128i even = _mm_mul_epu32(a, b);
  // Lanes 1 and 3 are moved down into the places the multiply reads.
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  // Each shuffle brings the low halves of its two products together, and the interleave restores
  // the order 0, 1, 2, 3.
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// A channel's value clamped as the twin does (negative: 0, beyond 24 bits:
// 0xFFFFFF), its field's bits put in place.
inline __m128i Channel(__m128i value, __m128i down, __m128i up) {
  const __m128i top = _mm_set1_epi32(0xFFFFFF);
  // SSE2 has no 32-bit minimum or maximum, so masks do the clamping. The arithmetic shift makes
  // all ones of a negative lane, which clears it.
  value = _mm_andnot_si128(_mm_srai_epi32(value, 31), value);
  const __m128i over = _mm_cmpgt_epi32(value, top);
  // Lanes over the limit take top, the others keep their value: 0x1000000 becomes 0xFFFFFF.
  value = _mm_or_si128(_mm_andnot_si128(over, value), _mm_and_si128(over, top));
  return _mm_sll_epi32(_mm_srl_epi32(value, down), up);
}

inline __m128i Widen4(const uint8_t* p) {
  int32_t bytes;
  // Copies exactly four bytes and needs no alignment of p.
  __builtin_memcpy(&bytes, p, 4);
  const __m128i zero = _mm_setzero_si128();
  // Interleaving with zero twice widens bytes to 16 and then 32 bits without sign, so 200 stays
  // 200.
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
}

}  // namespace

void Blit_Sse2YuvRun(const BlitYuvRunConsts& k, const uint32_t* luma, const uint8_t* u, const uint8_t* v,
                     int32_t count, uint32_t* out) {
  const auto set = [](uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); };
  const __m128i vToR = set(k.VtoR), rConst = set(k.RConst), uToG = set(k.UtoG), vToG = set(k.VtoG),
                gConst = set(k.GConst), uToB = set(k.UtoB), bConst = set(k.BConst);
  __m128i down[3], up[3];
  for (int c = 0; c < 3; ++c) {
    // The shift instructions take one count for all lanes from the low half of a register.
    down[c] = _mm_cvtsi32_si128(static_cast<int32_t>(k.Down[c]));
    up[c] = _mm_cvtsi32_si128(static_cast<int32_t>(k.Up[c]));
  }
  // ConvertAndStore pads to a multiple of 8, so the steps of four end exactly at count.
  for (int32_t i = 0; i < count; i += 4) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i));
    const __m128i uu = Widen4(u + i), vv = Widen4(v + i);
    // The sums wrap modulo 2^32, so the order of the additions cannot change the result.
    const __m128i red = _mm_add_epi32(y, _mm_add_epi32(MulLo32(vv, vToR), rConst));
    const __m128i green =
        _mm_add_epi32(y, _mm_add_epi32(MulLo32(uu, uToG), _mm_add_epi32(MulLo32(vv, vToG), gConst)));
    const __m128i blue = _mm_add_epi32(y, _mm_add_epi32(MulLo32(uu, uToB), bConst));
    const __m128i pixel = _mm_or_si128(_mm_or_si128(Channel(red, down[0], up[0]), Channel(green, down[1], up[1])),
                                       Channel(blue, down[2], up[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pixel);
  }
}
