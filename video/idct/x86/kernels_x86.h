// The x86-64 kernel sets of the software IDCT engine: SSE2 (every x86-64
// processor has it), then SSSE3 and AVX2 over it, each installed by
// Idct_SelectKernels when the capability word has its bit (CPU_SSE2,
// CPU_SSSE3, CPU_AVX2). Only x86-64 builds compile them (they define
// VELMORA_IDCT_X86); the SSSE3 and AVX2 sources alone are compiled for
// their instructions.
//
// Every kernel gives exactly the bytes of the portable kernel of its slot,
// for every input: the transforms compute in the same 32-bit wrapping
// arithmetic, take the same shortcuts per column and store the same int16
// first-pass values. They leave the consumed coefficient block in another
// state than the portable transforms (which nothing reads: callers clear
// it). Their callers need nothing beyond what the portable kernels need.
#pragma once

#include "video/idct/kernels.h"

// The 8x8 transforms (full, reduced and their transposing forms), the DC
// adds, the half-sample put, average and strip kernels, the copies and the
// quarter-sample kernels with their averages.
void Idct_Sse2Kernels(IdctKernels* k);

// Over the SSE2 set: the quarter-sample kernels, with the horizontal
// half-sample filter in byte shuffles and multiply-adds.
void Idct_Ssse3Kernels(IdctKernels* k);

// Over the SSE2 (and SSSE3) set: the 8x8 transforms on eight lanes of
// 32-bit arithmetic at once.
void Idct_Avx2Kernels(IdctKernels* k);
