// AAC filterbank, generic form: every rotation and butterfly result is the
// rounded sum of full 64-bit products.
#include "audio/aac/filterbank_impl.h"

namespace aac {
namespace {

struct Generic;
using GenericProducts = filterbank::FullProducts<Generic>;

}  // namespace

AacFilterbankFn g_FilterbankGeneric[4] = {
    filterbank::kRoutines<GenericProducts>[0], filterbank::kRoutines<GenericProducts>[1],
    filterbank::kRoutines<GenericProducts>[2], filterbank::kRoutines<GenericProducts>[3]};
#if !defined(VELMORA_AUDIO_ARMV6)
// No ARMv6 code in this build: the ARMv6 set runs the generic routines.
AacFilterbankFn g_FilterbankArmV6[4] = {
    filterbank::kRoutines<GenericProducts>[0], filterbank::kRoutines<GenericProducts>[1],
    filterbank::kRoutines<GenericProducts>[2], filterbank::kRoutines<GenericProducts>[3]};
#endif

void Filterbank_Imdct(int n, const int32_t* coef, int32_t* out, int32_t* scratch) {
  const int m = n / 2;
  filterbank::DctIv<GenericProducts>(coef, scratch, m);
  for (int i = 0; i < n; ++i) out[i] = filterbank::ImdctSample(scratch, m, i);
}

}  // namespace aac
