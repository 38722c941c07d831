// The Wireless MMX kernel set of the software IDCT engine: the 8x8 put and
// average kernels of both roundings, the 16x16 copy and the 8x8 DC add,
// written for the XScale's 64-bit SIMD coprocessor (eight bytes per
// register). Only the 32-bit ARM build compiles it (it defines
// VELMORA_IDCT_WMMX); Idct_SelectKernels installs it when the capability
// word has CPU_WMMX. The strips, the reduced-size kernels, the aligned
// copies and the transforms stay the portable ones.
//
// Every kernel gives exactly the bytes of the portable kernel of its slot,
// for every input and every source alignment. What the callers must
// guarantee beyond the portable kernels' needs:
// - destinations (and the DC add's prediction) 8-byte aligned, with a pitch
//   that is a multiple of 8: the engine's frame buffers and work block are;
// - sources readable as whole aligned 8-byte words on the rows the
//   portable kernel reads: up to 7 bytes before the first and after the
//   last byte it reads (the reference border keeps such reads inside the
//   buffer). A source pitch that is a multiple of 8 lets the kernel take the
//   misalignment once per call; any other pitch costs one dispatch per row.
#pragma once

#include "video/idct/kernels.h"

// Overwrites Put[0..7], Avg[0..3], Copy16 and DcAdd8, and the full-sample
// entries of the quarter-sample table (0 and 32 the 8x8 copy, 16 and 48
// the 16x16 copy), which follow the engine's copies.
void Idct_WmmxKernels(IdctKernels* k);
