// AAC filterbank compiled for AVX2: the generic arithmetic, bit for bit,
// which the compiler then lays out in 256-bit registers (the FFT's
// butterflies and the windows take four 64-bit products at a time).
#include "audio/aac_filterbank_impl.h"
#include "audio/x86/audio_x86.h"

namespace aac {
namespace {

struct Avx2;
using Avx2Products = filterbank::FullProducts<Avx2>;

}  // namespace

AacFilterbankFn g_FilterbankAvx2[4] = {filterbank::kRoutines<Avx2Products>[0], filterbank::kRoutines<Avx2Products>[1],
                                       filterbank::kRoutines<Avx2Products>[2], filterbank::kRoutines<Avx2Products>[3]};

}  // namespace aac
