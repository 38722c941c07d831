// MPEG audio hybrid filterbank and polyphase synthesis for ARMv6, compiled
// for ARMv6 whatever the build's base architecture and reached only on
// processors that have it. The arithmetic is the portable one; only the
// products change instructions: the top-word multiply gives the high word
// of a product without the 64-bit multiply's second register, and the
// window sums take two 16-bit values per load and multiply-accumulate the
// bottom and top halves. The results are the portable ones, bit for bit.
#include <arm_acle.h>

#include <cstring>

#include "audio/arm/armv6_multiply.h"
#include "audio/arm/audio_armv6.h"
#include "audio/mpa/hybrid_impl.h"
#include "audio/mpa/synth_impl.h"

namespace {

struct ArmV6Products {
  static int32_t MulHigh(int32_t a, int32_t b) { return armv6::Smmul(a, b); }
  static void Mac8(int32_t* acc, const int16_t* a, const int16_t* b) {
    for (int k = 0; k < 8; k += 2) {
      int32_t pairA, pairB;
      std::memcpy(&pairA, a + k, 4);
      std::memcpy(&pairB, b + k, 4);
      acc[k] = __smlabb(pairA, pairB, acc[k]);
      acc[k + 1] = __smlatt(pairA, pairB, acc[k + 1]);
    }
  }
};

}  // namespace

void MpegAudio_HybridArmV6(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  mpa_hybrid::Hybrid<ArmV6Products>(spectrum, output, overlap, blockType, mixed);
}

void MpegAudio_SynthArmV6(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm) {
  mpa_synth::Synthesize<ArmV6Products>(ring, phase, subbands, pcm);
}
