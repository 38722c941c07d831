// The x86-64 forms of the WMA synthesis kernels, giving the words and bytes
// of the portable ones in wma_synth.cpp.
//
// The inverse transform (Dct4) with AVX2: the same steps and the same
// rounded products as the portable form, four complex values at a time.
// The products are 32 x 32 -> 64-bit (vpmuldq) with the rounding added
// before the shift; the shifted words keep only the low 32 bits, as the
// portable casts do. The pre-rotation writes its results straight to their
// bit-reversed places; the two first FFT stages run on pairs of groups held
// in one register; the later stages read their twiddles from one contiguous
// table per stage. The output samples (Pcm_Write) with SSE2.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

#include "audio/fft_q31.h"
#include "audio/wma_internal.h"

#define WMA_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace wma {

namespace {

// The twiddles of the FFT stage whose butterflies span 2h points, h a power
// of two: entries h .. 2h - 1 (as (cos, sin) pairs), exp(-2 pi i j / 2h).
constexpr std::array<int32_t, 2 * fftq31::kMaxPoints> MakeStageTwiddles() {
  std::array<int32_t, 2 * fftq31::kMaxPoints> t{};
  for (int h = 1; h < fftq31::kMaxPoints; h <<= 1) {
    const int step = fftq31::kMaxPoints / (2 * h);
    for (int j = 0; j < h; ++j) {
      t[2 * (h + j)] = fftq31::kFftTwiddle[2 * j * step];
      t[2 * (h + j) + 1] = fftq31::kFftTwiddle[2 * j * step + 1];
    }
  }
  return t;
}
alignas(32) constexpr std::array<int32_t, 2 * fftq31::kMaxPoints> kStageTwiddle = MakeStageTwiddles();

// Four complex products z x conj(w) rounded to Shift fraction bits (31 or
// 32): (re c + im s, im c - re s) per (re, im) lane pair, w as (c, s).
template <int Shift>
WMA_AVX2 __m256i Rotate(__m256i z, __m256i w) {
  const __m256i zi = _mm256_srli_epi64(z, 32);
  const __m256i ws = _mm256_srli_epi64(w, 32);
  const __m256i round = _mm256_set1_epi64x(int64_t{1} << (Shift - 1));
  const __m256i re = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(z, w), _mm256_mul_epi32(zi, ws)), round);
  const __m256i im = _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(zi, w), _mm256_mul_epi32(z, ws)), round);
  // Bits Shift .. Shift + 31 of each sum: to the low word for re, to the
  // high word for im.
  return _mm256_blend_epi32(_mm256_srli_epi64(re, Shift), _mm256_slli_epi64(im, 32 - Shift), 0xAA);
}

// a / 2 rounded (fftq31::Half) on eight words.
WMA_AVX2 __m256i Half(__m256i a) {
  return _mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_and_si256(a, _mm256_set1_epi32(1)));
}

// Four butterflies: a + t, a - t with t = b x conj(w); halving ones keep
// the headroom (half a, products with 32 fraction bits).
template <bool Halve>
WMA_AVX2 void Butterfly(__m256i& a, __m256i& b, __m256i w) {
  __m256i t, h = a;
  if constexpr (Halve) {
    t = Rotate<32>(b, w);
    h = Half(a);
  } else {
    t = Rotate<31>(b, w);
  }
  a = _mm256_add_epi32(h, t);
  b = _mm256_sub_epi32(h, t);
}

template <bool Halve>
__attribute__((target("avx2"))) void Stage(int32_t* d, int n, int half) {
  const int32_t* tw = kStageTwiddle.data() + 2 * half;
  for (int i = 0; i < n; i += 2 * half) {
    int32_t* a = d + 2 * i;
    int32_t* b = a + 2 * half;
    for (int j = 0; j < half; j += 4) {
      __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j));
      __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j));
      Butterfly<Halve>(va, vb, _mm256_load_si256(reinterpret_cast<const __m256i*>(tw + 2 * j)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + 2 * j), va);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 2 * j), vb);
    }
  }
}

// Four complex values in reverse order, negated.
WMA_AVX2 __m256i NegatedBackwards(__m256i v) {
  return _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_permute4x64_epi64(v, 0x1B));
}

// The stages of 2 and 4 points (both halving: n is at least 8), four
// points (one register) at a time, two registers per step.
__attribute__((target("avx2"))) void FirstStages(int32_t* d, int n) {
  const __m256i w4 = _mm256_setr_epi32(kStageTwiddle[4], kStageTwiddle[5], kStageTwiddle[6], kStageTwiddle[7],
                                       kStageTwiddle[4], kStageTwiddle[5], kStageTwiddle[6], kStageTwiddle[7]);
  for (int i = 0; i < n; i += 8) {
    __m256i g[2];
    for (int k = 0; k < 2; ++k) {
      // Points p0 p1 p2 p3: (p0 + p1, p0 - p1, p2 + p3, p2 - p3), halved first.
      const __m256i h = Half(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 2 * i + 8 * k)));
      const __m256i x = _mm256_permute4x64_epi64(h, 0xA0);  // p0 p0 p2 p2
      const __m256i y = _mm256_permute4x64_epi64(h, 0xF5);  // p1 p1 p3 p3
      g[k] = _mm256_blend_epi32(_mm256_add_epi32(x, y), _mm256_sub_epi32(x, y), 0xCC);
    }
    // Four-point groups: a = points 0 1 of both, b = points 2 3.
    __m256i a = _mm256_permute2x128_si256(g[0], g[1], 0x20);
    __m256i b = _mm256_permute2x128_si256(g[0], g[1], 0x31);
    Butterfly<true>(a, b, w4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i + 8), _mm256_permute2x128_si256(a, b, 0x31));
  }
}

// DCT-IV of m coefficients (fftq31::DctIv with Headroom::Halve and the
// rounded products, then unfolded into y as Dct4 does), m from 128 to
// 2 x fftq31::kMaxPoints; s is the work area (m words), y may be x.
__attribute__((target("avx2"))) void DctIv(const int32_t* x, int32_t* s, int m, const int32_t* pre,
                                           const int32_t* post, int32_t* y) {
  const int points = m / 2;
  const int unused = fftq31::kMaxPointsLog2 - std::countr_zero(static_cast<unsigned>(points));
  // Pre-rotation of (x[2k], x[m - 1 - 2k]), halving, to the bit-reversed
  // places of the FFT's input.
  const __m256i reverseOdd = _mm256_setr_epi32(0, 7, 0, 5, 0, 3, 0, 1);
  for (int k = 0; k < points; k += 4) {
    const __m256i front = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * k));
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + m - 8 - 2 * k));
    const __m256i z = _mm256_blend_epi32(front, _mm256_permutevar8x32_epi32(back, reverseOdd), 0xAA);
    const __m256i r = Rotate<32>(z, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + 2 * k)));
    alignas(32) int64_t out[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), r);
    for (int j = 0; j < 4; ++j) {
      const int at = fftq31::kBitReverse[k + j] >> unused;
      std::memcpy(s + 2 * at, &out[j], 8);
    }
  }
  FirstStages(s, points);
  for (int half = 4; half < points / 2; half <<= 1) Stage<true>(s, points, half);
  Stage<false>(s, points, points / 2);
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
