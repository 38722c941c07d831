// The block walk of generated 4:2:0 to RGB routines (BlitGen_Yuv420ToRgb
// and its lookup form BlitGen_Yuv420Lookup): one 2x2 source block (one U,
// one V sample) per step, its pixels packed into words and stored by the
// block plan (yuv_rgb.h). The generators differ only in how a pixel's
// channels are found; entry, the row and block loops, routine 1's
// changed-block test, packing and stores are these.
#pragma once

#include <cstdint>

struct BlitBlockPlan;
struct BlitBlockStep;
struct BlitRoutine;
struct CodeNode;

namespace blitblock {

// Registers the walk keeps; r10 to r12 and r14 are the generator's.
enum Reg : int {
  kY = 0,        // luma sample; address scratch
  kChannel = 1,  // a channel's value
  kWord = 2,     // the word being packed
  kDstPitch = 3,
  kDst = 4, kY0 = 5, kY1 = 6, kU = 7, kV = 8,
  kScratch = 9,
};

// The routine's stack frame (below the saved registers) holds the walk's
// steps and ends, then at kChannelWords one word per channel (red, green,
// blue) for the generator's dithering.
inline constexpr int32_t kChannelWords = 24;

// Prologue and frame, the planes and the pitch, the luma, chroma and
// destination steps and ends; branches to done when there is no block to
// walk. Uses r0 and r9 to r12.
void Enter(const BlitRoutine* r, const BlitBlockPlan& p, CodeNode* done);
// The row loop's head (its end column), then the block loop's label with,
// for routine 1, the test that skips to nextBlock a block unchanged since
// the previous frame (beyond the two lowest bits of every sample).
void BeginBlocks(const BlitRoutine* r, CodeNode* rowLoop, CodeNode* blockLoop, CodeNode* nextBlock);
// A channel's value, in the low bits of value, into the word at shift:
// moved in when first, else added by exclusive or; both halves of a
// doubled 16-bit pixel.
void Pack(const BlitBlockStep& s, int value, int shift, bool first);
// The step's stores of the word (none when the word is not complete).
void Store(const BlitBlockStep& s);
// nextBlock, the steps to the next block and row pair, the loops' ends,
// done, the frame given back and the epilogue.
void Leave(const BlitBlockPlan& p, CodeNode* rowLoop, CodeNode* blockLoop, CodeNode* nextBlock, CodeNode* done);

}  // namespace blitblock
