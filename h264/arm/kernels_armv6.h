// The ARMv6 kernel set: motion compensation and the DC-only residual add
// written with the ARMv6 SIMD media instructions (four bytes or two 16-bit
// values per register). Only the 32-bit ARM build compiles it (it defines
// VELMORA_AVC_ARMV6); Avc_SelectDsp installs it when the CPU capability word
// has CPU_ARMV6.
//
// Every kernel gives exactly the bytes of the portable kernel of its slot.
// What the callers must guarantee beyond the portable kernels' needs:
// - source pitch a multiple of 4 (the source pointer may have any
//   alignment: its misalignment is taken once per call and holds for every
//   row);
// - destinations 4-byte aligned;
// - luma sources readable as whole aligned words on the rows the portable
//   kernel reads, up to 3 bytes before its leftmost and 4 after its
//   rightmost byte (the chroma kernels read the portable kernel's bytes,
//   and at dx = dy = 0 the same aligned words as the luma copy).
#pragma once

#include "h264/kernels/kernels.h"

// Overwrites the slots the set covers: all 96 McLuma entries, McChroma 1,
// 2, 4 and 5 (the 2x2 entries stay as they are) and AddDc4x4. The
// coefficient layout stays row-major.
void Avc_ArmV6Kernels(AvcKernels* k);
