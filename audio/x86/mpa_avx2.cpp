// MPEG audio polyphase synthesis with AVX2: the window sums all sixteen
// outputs of a kind at once (mpa_window_sums.h). The 16-bit interleaving
// works within each 128-bit half of a register, so the window table is laid
// out the same way (MpaPairedWindowTable) and the sums are put back in order
// when they are stored.
#include <immintrin.h>

#include "audio/mpa_synth_impl.h"
#include "audio/x86/audio_x86.h"
#include "audio/x86/mpa_window_sums.h"

namespace {

struct Avx2Vectors {
  using Vec = __m256i;
  static Vec Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static Vec Low(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
  static Vec High(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
  static Vec MulAdd(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static Vec Zero() { return _mm256_setzero_si256(); }
  // a holds sums 0..3 and 8..11, b sums 4..7 and 12..15.
  static void Store(int32_t* to, Vec a, Vec b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), _mm256_permute2x128_si256(a, b, 0x31));
  }
};

struct Avx2Products {
  static int32_t MulHigh(int32_t a, int32_t b) { return MpaMulHigh(a, b); }
  static void WindowSums(const int16_t* ring, int phase, int32_t* lowTop, int32_t* lowBottom, int32_t* highTop,
                         int32_t* highBottom) {
    mpa_x86::PairedWindowSums<Avx2Vectors>(ring, phase, 0, lowTop, lowBottom, highTop, highBottom);
  }
};

}  // namespace

void MpegAudio_SynthAvx2(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  mpa_synth::Synthesize<Avx2Products>(ring, phase, subbands, pcm);
}
