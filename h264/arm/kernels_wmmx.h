// The Wireless MMX kernel set: motion compensation and the 4x4 residual
// kernels written for the XScale's 64-bit SIMD coprocessor (four 16-bit
// lanes or eight bytes per register). Only the 32-bit ARM build compiles it
// (it defines VELMORA_AVC_WMMX); Avc_SelectDsp installs it when the CPU
// capability word has CPU_WMMX, after the ARMv6 set, so that it wins when
// both bits are set.
//
// Every kernel gives exactly the bytes of the portable kernel of its slot.
// AddIdct4x4 and AddResidual4x4 read their block column by column (element
// 4 x column + row), so the set comes with the column-major coefficient
// layout (AVC_LAYOUT_COLUMN_MAJOR). What the callers must guarantee beyond
// the portable kernels' needs:
// - source pitch a multiple of 8 (4 for the 4x4 full-sample luma and the
//   chroma kernels): the source pointer may have any alignment, and its
//   misalignment, taken once per call, holds for every row;
// - destinations 8-byte aligned for 8- and 16-wide blocks, 4-byte aligned
//   for 4-wide ones;
// - sources readable as whole aligned 8-byte words (4-byte words in the
//   4-wide vertical and copy paths and in the chroma kernels) on the rows
//   the portable kernel reads, up to 7 bytes before its leftmost and 11
//   after its rightmost byte;
// - 4x4 coefficient blocks whose transform stays within 16 bits (every
//   conforming stream's do); the blocks are only read.
#pragma once

#include "h264/kernels/kernels.h"

// Overwrites the slots the set covers: all 96 McLuma entries, McChroma 1,
// 2, 4 and 5 (the 2x2 entries stay as they are), AddDc4x4, AddIdct4x4 and
// AddResidual4x4. The caller sets the column-major coefficient layout.
void Avc_WmmxKernels(AvcKernels* k);
