// The common frame of generated blit routines: how the routine call's
// arguments are reached after the prologue, and the walk of one plane of
// bytes in the routine's column and row order (all eight directions).
//
// The call (BlitRoutineFn) as the generated code sees it: r0 the routine
// (not read), r1 the destination plane pointers, r2 the source plane
// pointers, r3 dstPitch; on the stack srcPitch, columns, rows, prevOffset.
#pragma once

#include <cstdint>

struct BlitRoutine;

// Stack offsets of the arguments after CodeGen_Prologue (ten registers).
inline constexpr int32_t BLITFRAME_SRC_PITCH = 40;
inline constexpr int32_t BLITFRAME_COLUMNS = 44;
inline constexpr int32_t BLITFRAME_ROWS = 48;
inline constexpr int32_t BLITFRAME_PREV_OFFSET = 52;

// A plane of bytes copied in the routine's order: `plane` of both sides,
// columns and rows shifted right (rounded up) by the plane's subsampling
// shifts, the pitches by its pitch shifts. Uses r0 and r4 to r12; keeps
// r1 to r3.
void BlitFrame_CopyPlane(const BlitRoutine* r, int plane, int xShift, int yShift, int srcPitchShift,
                         int dstPitchShift);
