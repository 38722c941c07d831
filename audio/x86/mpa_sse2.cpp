// MPEG audio with SSE2 (every x86-64 processor has it).
//
// Polyphase synthesis: the window sums eight outputs of a kind at a time
// (mpa_window_sums.h).
//
// Hybrid filterbank: four neighbouring subbands at a time, one per 32-bit
// lane, through the portable transforms (mpa_hybrid_impl.h; see the AVX2
// form). SSE2 multiplies only unsigned 32-bit words into 64 bits, so the
// signed products' high words are corrected from the unsigned ones.
#include <emmintrin.h>

#include "audio/mpa/hybrid_impl.h"
#include "audio/mpa/synth_impl.h"
#include "audio/x86/audio_x86.h"
#include "audio/x86/mpa_hybrid_lanes.h"
#include "audio/x86/mpa_window_sums.h"

namespace {

struct Sse2Vectors {
  using Vec = __m128i;
  static Vec Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Vec Low(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
  static Vec High(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
  static Vec MulAdd(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
  static Vec Zero() { return _mm_setzero_si128(); }
  static void Store(int32_t* to, Vec a, Vec b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), b);
  }
};

struct Sse2Products {
  static int32_t MulHigh(int32_t a, int32_t b) { return MpaMulHigh(a, b); }
  static void WindowSums(const int16_t* ring, int phase, int32_t* lowTop, int32_t* lowBottom, int32_t* highTop,
                         int32_t* highBottom) {
    for (int from = 0; from < 16; from += 8)
      mpa_x86::PairedWindowSums<Sse2Vectors>(ring, phase, from, lowTop, lowBottom, highTop, highBottom);
  }
};

// Rows become columns: r[j] lane i to r[i] lane j.
inline void Transpose4(__m128i* r) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2), r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3), r[3] = _mm_unpackhi_epi64(t1, t3);
}

// Four neighbouring subbands, the first of them even, in the lanes of a
// register (see mpa_hybrid_lanes.h).
struct Sse2Registers {
  using Value = __m128i;
  static constexpr int Width = 4;
  static Value Add(Value a, Value b) { return _mm_add_epi32(a, b); }
  static Value Sub(Value a, Value b) { return _mm_sub_epi32(a, b); }
  static Value Half(Value a) { return _mm_srai_epi32(a, 1); }
  static Value Zero() { return _mm_setzero_si128(); }
  // As unsigned words, a negative word stands for itself plus 2^32, which
  // adds the other factor to the high word: it is taken off again.
  static Value MulHigh(Value v, int32_t even, int32_t odd, int shift) {
    const __m128i c = _mm_setr_epi32(even, odd, even, odd);
    const __m128i low = _mm_srli_epi64(_mm_mul_epu32(v, c), 32);
    const __m128i high = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(c, 32));
    __m128i h = _mm_or_si128(low, _mm_and_si128(high, _mm_setr_epi32(0, -1, 0, -1)));
    h = _mm_sub_epi32(h, _mm_and_si128(_mm_srai_epi32(v, 31), c));
    h = _mm_sub_epi32(h, _mm_and_si128(_mm_srai_epi32(c, 31), v));
    return _mm_slli_epi32(h, shift);
  }
  static Value Load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Put(int32_t* p, Value v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static void Transpose(Value* r) { Transpose4(r); }
};

}  // namespace

void MpegAudio_HybridSse2(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  mpa_hybrid::HybridInLanes<mpa_x86::HybridLanes<Sse2Registers>, Sse2Products>(spectrum, output, overlap, blockType, mixed);
}

const MpaPairedWindow& MpaPairedWindowTable() {
  static const MpaPairedWindow table = [] {
    const MpaSynthWindow& w = kMpaSynthWindow;
    MpaPairedWindow p{};
    for (int pair = 0; pair < 8; ++pair)
      for (int k = 0; k < 16; ++k)
        for (int t = 0; t < 2; ++t) {
          const int vector = (k >> 2) & 1, at = (k >> 3) * 8 + (k & 3) * 2 + t;
          p.Low[pair][vector][at] = w.Low[2 * pair + t][k];
          p.High[pair][vector][at] = w.High[2 * pair + t][k];
        }
    return p;
  }();
  return table;
}

void MpegAudio_SynthSse2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  mpa_synth::Synthesize<Sse2Products>(ring, phase, subbands, pcm);
}
