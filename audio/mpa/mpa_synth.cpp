// Polyphase synthesis, portable form: the products' high words come from
// 64-bit multiplications, the window products from plain 32-bit ones.
#include "audio/mpa/synth_impl.h"

namespace {

struct PortableProducts {
  static int32_t MulHigh(int32_t a, int32_t b) { return MpaMulHigh(a, b); }
  static void Mac8(int32_t* acc, const int16_t* a, const int16_t* b) {
    for (int k = 0; k < 8; ++k) acc[k] += a[k] * b[k];
  }
};

}  // namespace

void MpegAudio_SynthPortable(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  mpa_synth::Synthesize<PortableProducts>(ring, phase, subbands, pcm);
}
