// Installing the motion-compensation kernels and the DC add of a
// processor-specific set into the kernel table, shared by the sets. Each
// set's source is compiled for its own processor, so this has internal
// linkage: no set lends its copy to another.
#pragma once

#include <algorithm>

#include "h264/kernels/kernels.h"

namespace avcarm {

// luma[g][e]: the 96 McLuma entries, copied one by one; the chroma kernels
// of the 4x4 and 8x8 entries (the 2x2 ones stay as they are).
template <typename LumaTable>
static inline void InstallMotionAndDc(AvcKernels* k, const LumaTable& luma, AvcMcChromaFn put4, AvcMcChromaFn put8,
                                      AvcMcChromaFn avg4, AvcMcChromaFn avg8, AvcAddDcFn addDc) {
  for (int g = 0; g < 6; ++g) std::copy(std::begin(luma[g]), std::end(luma[g]), k->McLuma[g]);
  k->McChroma[1] = put4;
  k->McChroma[2] = put8;
  k->McChroma[4] = avg4;
  k->McChroma[5] = avg8;
  k->AddDc4x4 = addDc;
}

}  // namespace avcarm
