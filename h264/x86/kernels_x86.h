// The x86-64 kernel sets: SSE2 (every x86-64 processor has it), then SSSE3
// over it and AVX2 over that, each installed by Avc_SelectDsp when the
// capability word has its bit (CPU_SSE2, CPU_SSSE3, CPU_AVX2) and those of
// the sets below it. Only x86-64 builds compile them (they define
// VELMORA_AVC_X86); the SSSE3 and AVX2 sources alone are compiled for
// their instructions.
//
// Every kernel gives exactly the bytes of the portable kernel of its slot.
// What the callers must guarantee beyond the portable kernels' needs (all
// of which decoding gives):
// - luma motion compensation reads the portable kernel's rows and columns
//   and no more; chroma motion compensation reads the row and the column
//   after the block whenever a fraction is not zero;
// - the inverse transforms keep their intermediate values within 16 bits
//   (as every conforming stream does);
// - the luma edge filters across vertical edges read and rewrite (with the
//   same values) the fourth sample on each side of the edge.
#pragma once

#include "h264/kernels/kernels.h"

// Motion compensation (all luma entries, chroma 4x4 and 8x8), weighting of
// 4x4 to 16x16 blocks, the DC add and both inverse transforms, and the
// eight deblocking filters. The coefficient layout stays row-major.
void Avc_Sse2Kernels(AvcKernels* k);

// Over the SSE2 set: luma and chroma motion compensation (chroma 4x4 and
// 8x8) with byte multiply-adds.
void Avc_Ssse3Kernels(AvcKernels* k);

// Over the SSSE3 set: luma motion compensation of 16x16 blocks (put and
// average, all positions), chroma motion compensation (4x4 and 8x8), the
// 4x4 inverse transform, bi-prediction weighting of 8x8 and 16x16
// blocks, the four luma deblocking filters and the four two-plane chroma
// filters.
void Avc_Avx2Kernels(AvcKernels* k);
