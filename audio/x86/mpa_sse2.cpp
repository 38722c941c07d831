// MPEG audio polyphase synthesis with SSE2 (every x86-64 processor has it):
// the window sums eight outputs of a kind at a time (mpa_window_sums.h).
#include <emmintrin.h>

#include "audio/mpa_synth_impl.h"
#include "audio/x86/audio_x86.h"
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

}  // namespace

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
