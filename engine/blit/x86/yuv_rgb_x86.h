// The x86-64 forms of the blitter's YUV to RGB routines: the general walk
// (Blit_TwinYuvToRgb: any scale, every direction, smoothing) and the 4:2:0
// block routine at 1:1 (Blit_TwinYuv420Blocks), each giving its portable
// twin's bytes for every input. A form gathers a run of up to 64 pixels'
// luma terms and chroma samples as the twin walks them, then converts the
// run in vector registers (SSE2: four pixels at a time, AVX2: eight) with
// the twin's 32-bit wrapping arithmetic and clamps, and stores the pixels
// where the twin stores them. Dithering (whose error runs from pixel to
// pixel), the signed coefficient form and routine 1 stay with the twins.
// Only x86-64 builds compile these sources; the AVX2 one alone is compiled
// for its instructions.
#pragma once

#include <cstdint>

#include "engine/blit/blitter.h"

// The constants of a run's conversion: the chroma coefficients as the
// routine multiplies them (the general routine's reduced to one move's
// immediate) and, per channel (red, green, blue), the right shift that
// keeps the field's bits of the clamped 8.16 value and its place.
struct BlitYuvRunConsts {
  uint32_t VtoR, RConst, UtoG, VtoG, GConst, UtoB, BConst;
  uint32_t Down[3], Up[3];
};

// Converts count pixels (a multiple of 8; arrays that long): luma[i] is
// the pixel's luma term (Y times YFactor, or the weighted neighbours), u[i]
// and v[i] its chroma samples; out[i] receives the pixel with every field
// in place.
using BlitYuvRunFn = void (*)(const BlitYuvRunConsts& k, const uint32_t* luma, const uint8_t* u, const uint8_t* v,
                              int32_t count, uint32_t* out);
void Blit_Sse2YuvRun(const BlitYuvRunConsts& k, const uint32_t* luma, const uint8_t* u, const uint8_t* v,
                     int32_t count, uint32_t* out);
void Blit_Avx2YuvRun(const BlitYuvRunConsts& k, const uint32_t* luma, const uint8_t* u, const uint8_t* v,
                     int32_t count, uint32_t* out);

// The entry a routine runs on this processor: the x86-64 form of its twin
// for the best set its CpuCaps allow (CPU_AVX2, CPU_SSE2), else the
// portable entry (Blit_PortableEntry).
BlitRoutineFn Blit_X86Entry(const BlitRoutine* r);
