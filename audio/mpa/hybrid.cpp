// Layer III hybrid filterbank, portable form: the products' high words come
// from 64-bit multiplications.
#include "audio/mpa/hybrid_impl.h"

namespace {

struct PortableProducts {
  static int32_t MulHigh(int32_t a, int32_t b) { return MpaMulHigh(a, b); }
};

}  // namespace

void MpegAudio_HybridPortable(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed) {
  mpa_hybrid::Hybrid<PortableProducts>(spectrum, output, overlap, blockType, mixed);
}
