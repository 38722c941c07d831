// The x86-64 forms of the WMA synthesis kernels, giving the words and bytes
// of the portable ones in wma_synth.cpp.
//
// The inverse transform (Dct4) with AVX2: the shared DCT-IV of
// audio/x86/fft_q31_avx2.h (the portable steps and rounded products, four
// complex values at a time), its post-rotation unfolded into the output.
// The output samples (Pcm_Write) with SSE2.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#include "audio/fft_q31.h"
#include "audio/x86/fft_q31_avx2.h"
#include "audio/wma/wma_internal.h"

#define WMA_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace wma {

namespace {

// DCT-IV of m coefficients (fftq31::DctIv with Headroom::Halve and the
// rounded products, then unfolded into y as Dct4 does), m from 128 to
// 2 x fftq31::kMaxPoints; s is the work area (m words), y may be x.
__attribute__((target("avx2"))) void DctIv(const int32_t* x, int32_t* s, int m, const int32_t* pre,
                                           const int32_t* post, int32_t* y) {
  using fftq31::avx2::NegatedBackwards;
  using fftq31::avx2::Rotate;
  const int points = m / 2;
  fftq31::avx2::RotateAndTransform<true>(x, s, m, pre);
  // Post-rotation, unfolded into y: y[2k] = re(k), y[m - 1 - 2k] = -im(k).
  // The odd words of y's four values from 2k come from the four values
  // from points - 4 - k, taken backwards, and the other way round.
  for (int k = 0; k < points / 2; k += 4) {
    const int back = points - 4 - k;
    const __m256i front = Rotate<31>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * k)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(post + 2 * k)));
    const __m256i rear = Rotate<31>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * back)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(post + 2 * back)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * k),
                        _mm256_blend_epi32(front, NegatedBackwards(rear), 0xAA));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * back),
                        _mm256_blend_epi32(rear, NegatedBackwards(front), 0xAA));
  }
}

// Eight products v x w >> 31, 32 bits kept (as the portable casts do).
WMA_AVX2 __m256i MulQ31(__m256i v, __m256i w) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(v, w), 31);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(w, 32));
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 1), 0xAA);
}

// The window's weight of an output sample: none (Flat), the rising sine
// (Rise) or the falling one (Fall) of an edge of Length samples from Start,
// whose rising weights are Weights[0 .. Length) (the falling ones the same
// read backwards).
enum class Edge { Flat, Rise, Fall };
struct EdgeAt {
  int Start, Length;
  const int32_t* Weights;
};

// The rising weights of every edge length m (128 .. 4096), kSinQ31 at
// (2k + 1) x 4096 / m, one after the other (m at m - 128).
const int32_t* EdgeWeights() {
  static const std::array<int32_t, 2 * 4096 - 128> table = [] {
    std::array<int32_t, 2 * 4096 - 128> t{};
    for (int m = 128; m <= 4096; m *= 2)
      for (int k = 0; k < m; ++k) t[m - 128 + k] = kSinQ31[(2 * k + 1) * (4096 / m)];
    return t;
  }();
  return table.data();
}

template <Edge E>
WMA_AVX2 int32_t WeighOne(int n, int32_t v, EdgeAt edge) {
  if constexpr (E == Edge::Flat) return v;
  const int k = n - edge.Start;
  const int64_t w = edge.Weights[E == Edge::Rise ? k : edge.Length - 1 - k];
  return static_cast<int32_t>((v * w) >> 31);
}

template <Edge E>
WMA_AVX2 __m256i Weigh(int n, __m256i v, EdgeAt edge) {
  if constexpr (E == Edge::Flat) return v;
  const int k = n - edge.Start;
  if constexpr (E == Edge::Rise)
    return MulQ31(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(edge.Weights + k)));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(edge.Weights + edge.Length - 8 - k));
  return MulQ31(v, _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)));
}

WMA_AVX2 void AddTo(int32_t* ola, __m256i v) {
  auto* p = reinterpret_cast<__m256i*>(ola);
  _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), v));
}

// Window_Add's AddSamples: the output samples n in [from, to) of y (h = L/2)
// weighed and added to ola, eight at a time.
template <Edge E>
__attribute__((target("avx2"))) void AddSamples(const int32_t* y, int h, int from, int to, int32_t* ola,
                                                EdgeAt edge) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int n = from;
  // -y[n + h] before h.
  for (const int end = to < h ? to : h; n < end;) {
    if (n + 8 <= end) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + n + h));
      AddTo(ola + n, Weigh<E>(n, _mm256_sub_epi32(_mm256_setzero_si256(), v), edge));
      n += 8;
    } else {
      ola[n] = fftq31::WrapAdd(ola[n], WeighOne<E>(n, static_cast<int32_t>(0u - static_cast<uint32_t>(y[n + h])), edge));
      ++n;
    }
  }
  // y[3h - 1 - n] up to 3h.
  for (const int end = to < 3 * h ? to : 3 * h; n < end;) {
    if (n + 8 <= end) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 3 * h - 8 - n));
      AddTo(ola + n, Weigh<E>(n, _mm256_permutevar8x32_epi32(v, reverse), edge));
      n += 8;
    } else {
      ola[n] = fftq31::WrapAdd(ola[n], WeighOne<E>(n, y[3 * h - 1 - n], edge));
      ++n;
    }
  }
  // y[n - 3h] after.
  for (; n < to;) {
    if (n + 8 <= to) {
      AddTo(ola + n, Weigh<E>(n, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + n - 3 * h)), edge));
      n += 8;
    } else {
      ola[n] = fftq31::WrapAdd(ola[n], WeighOne<E>(n, y[n - 3 * h], edge));
      ++n;
    }
  }
}

// Eight words >> 5, saturated to 16 bits.
inline __m128i Pack(const int32_t* p) {
  const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 5);
  const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), 5);
  return _mm_packs_epi32(a, b);
}

}  // namespace

void Dct4_Avx2(int32_t* x, int length, Pf scale, int32_t* scratch) {
  Dct4_ScaleIn(x, length, scale);
  DctIv(x, scratch, length, Dct4_Pre(length), Dct4_Post(length), x);
}

void Window_Add_Avx2(const int32_t* y, int length, int prevLength, int nextLength, int32_t* ola) {
  const int l = length, h = length / 2;
  const WindowEdges w = Window_Edges(length, prevLength, nextLength);
  const int32_t* weights = EdgeWeights();
  const EdgeAt rise = {w.RiseStart, w.Rise, weights + w.Rise - 128};
  const EdgeAt fall = {w.FallStart, w.Fall, weights + w.Fall - 128};
  const EdgeAt none = {0, 0, nullptr};
  AddSamples<Edge::Rise>(y, h, w.RiseStart, w.RiseStart + w.Rise, ola, rise);
  AddSamples<Edge::Flat>(y, h, w.RiseStart + w.Rise, l, ola, none);
  AddSamples<Edge::Flat>(y, h, l, w.FallStart, ola, none);
  AddSamples<Edge::Fall>(y, h, w.FallStart, w.FallStart + w.Fall, ola, fall);
}

// SSE2 (every x86-64 processor has it): eight samples a time, the clamp
// by the saturating pack; x86-64 is little-endian.
void Pcm_Write_Sse2(const int32_t* const* src, int channels, uint32_t count, uint8_t* out) {
  uint32_t i = 0;
  if (channels == 2) {
    for (; i + 8 <= count; i += 8) {
      const __m128i l = Pack(src[0] + i), r = Pack(src[1] + i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(l, r));
    }
  } else if (channels == 1) {
    for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), Pack(src[0] + i));
  }
  if (i < count) {
    const int32_t* rest[kMaxChannels];
    for (int c = 0; c < channels; ++c) rest[c] = src[c] + i;
    Pcm_Write(rest, channels, count - i, out + 2 * static_cast<size_t>(channels) * i);
  }
}

}  // namespace wma

#endif
