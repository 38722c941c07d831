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
struct CodeNode;

// Stack offsets of the arguments after CodeGen_Prologue (ten registers).
inline constexpr int32_t BLITFRAME_SRC_PITCH = 40;
inline constexpr int32_t BLITFRAME_COLUMNS = 44;
inline constexpr int32_t BLITFRAME_ROWS = 48;
inline constexpr int32_t BLITFRAME_PREV_OFFSET = 52;

// The set-up of a walk of one plane of bytes in the routine's order:
// `plane` of both sides, its columns and rows shifted right (rounded up) by
// the plane's subsampling shifts, the pitches by its pitch shifts; the
// arguments at frame + BLITFRAME_.... Leaves r4 the destination, r5 the
// source, r6 the columns, r7 the rows, r8 the destination step along a row
// (a byte or the pitch), r9 and r10 the destination's and the source's
// steps from a row's end to the next row; uses r12; keeps r1 to r3.
void BlitFrame_PlaneWalk(const BlitRoutine* r, int plane, int xShift, int yShift, int srcPitchShift,
                         int dstPitchShift, int32_t frame);
// A plane of bytes copied in the routine's order: `plane` of both sides,
// columns and rows shifted right (rounded up) by the plane's subsampling
// shifts, the pitches by its pitch shifts. Uses r0 and r4 to r12; keeps
// r1 to r3.
void BlitFrame_CopyPlane(const BlitRoutine* r, int plane, int xShift, int yShift, int srcPitchShift,
                         int dstPitchShift);

// The routine's start: CodeGen_Prologue, then frame bytes taken below the
// saved registers (none: 0), so that an argument is then at
// frame + BLITFRAME_....
void BlitFrame_Enter(int32_t frame);
// The routine's end: the label done (when given), the frame given back
// and CodeGen_Epilogue.
void BlitFrame_Leave(CodeNode* done, int32_t frame);
// Branches to done when a or b (counts in registers) meets cond against
// 0: CG_LE for signed counts, CG_EQ for counts never negative.
void BlitFrame_SkipWhenEmpty(int a, int b, int cond, CodeNode* done);
// Keeps the three source plane pointers in the frame words at planesAt,
// the source pitch at pitchAt and the chroma pitch (shifted by
// r->SrcChromaPitchShift) at chromaPitchAt; reg is scratch.
void BlitFrame_KeepSource(const BlitRoutine* r, int reg, int32_t frame, int32_t planesAt, int32_t pitchAt,
                          int32_t chromaPitchAt);
// The frame word at `at` (through reg) counted down by one; back to loop
// while it is not 0.
void BlitFrame_CountDown(int reg, int32_t at, CodeNode* loop);
// The frame word at `at` (through reg) moved on by value.
void BlitFrame_AddToWord(int reg, int32_t at, int32_t value);
// The destination bytes a row of `columns` pixels of `bytes` walks (along
// x, or along y when turned) into span, and the step from one row's start
// to the next into step; kept in the frame words spanAt and stepAt.
void BlitFrame_RowSpan(const BlitRoutine* r, int columns, int bytes, int span, int step, int32_t spanAt,
                       int32_t stepAt);
// The frame word at `at` (through reg) moved on by the frame word at byAt
// (through scratch).
void BlitFrame_AddWordTo(int reg, int scratch, int32_t at, int32_t byAt);
// The stub that gives the routine's table its address (a BL to stub at
// entry leaves it in reg): the address of the words after it, a return,
// then r->Table itself. The distance from the routine's start to the table
// is then never an immediate the address form cannot encode.
void BlitFrame_TableStub(const BlitRoutine* r, CodeNode* stub, int reg);
// The smallest k with 1 << k >= v: the shift of a power-of-two step.
int BlitFrame_Log2(int32_t v);
