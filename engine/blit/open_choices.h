// Choices the blit routines make where the design leaves them open. Both
// back ends (the generated ARM routines and their portable twins) follow
// these, so a routine and its twin give the same bytes.
#pragma once

#include <cstdint>

// The 4:2:0 block routine converts the four pixels of a 2x2 block in this
// order ({row, column}): the second source row first. A swapped routine
// packs the two rows of one column into one destination word, so it
// converts column by column (second row first) and holds one word at a
// time; the order matters to the dithering error that runs along it.
inline constexpr int32_t kBlitBlockOrder[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
inline constexpr int32_t kBlitBlockOrderSwapped[4][2] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};

// Sources with interleaved chroma (NV12, NV21) are not served by the YUV to
// RGB routines: their chroma samples are two bytes apart, which the routines'
// byte-per-sample chroma pointers do not step. Such sources have no routine
// (Blit_Setup refuses them).

// The cache of the rows a routine is about to read is touched with preload
// instructions (which never fault), not with loads: a load at the second
// half of the last 64-byte step could read past the end of a row's memory.

// The changed-block test of routine 1 (the 4:2:0 block routine) compares
// the six samples of a block byte by byte: the luma pair of each row need
// not start on an even address (an odd pitch), where a halfword load would
// not read the pair.

// The lookup-table form (BLITFX_LOOKUP) of the 4:2:0 block routine reads
// its tables (engine/blit/lookup.h); its pixels are within one step of
// the arithmetic form's.

// Planar YUV into packed 4:2:2: a word's chroma is the sample of its first
// pixel in the source's order (the left one, or the upper one when turned),
// which matters for sources with finer chroma than 4:2:0.

// The ordered luma dither of adjusted planar YUV copies counts columns and
// rows in the routine's walk over the source rectangle.

// Bilinear smoothing of the general YUV to RGB routine takes its right and
// lower neighbours within the source columns and rows the walk reaches: at
// the last of them the sample itself stands in, so nothing past the
// rectangle is read. Each neighbour is multiplied by its weight times
// YFactor / 256 (the weights of the four sum to 256), and the products are
// added in the order top-left, top-right, bottom-left, bottom-right.

// Into palettes of 2 and 4 bits, a doubled picture converts every
// destination pixel on its own (each with its dithering step); a turned one
// converts the pixels of a destination byte (consecutive source rows of one
// column) one after the other.

// The Wireless MMX routines (engine/blit/wmmx_yuv.h): ordered dithering
// adds the offsets 0..7 to red and blue and half of them to green (which
// drops two bits), by the destination pixel; halving reads the nearest
// sample (every second one), and the other codes the columns' and rows'
// nearest samples as well.

// Planar YUV destinations from RGB sources: the luma converted from RGB
// gets Brightness added with a clamp at 0 and 255 (the routine reports
// Brightness as honoured). Palette sources of 1, 2 and 4 bits are read as
// packed indices, the first pixel in the high bits of its byte (the
// portable routine serves them; the generated one reads whole bytes only).
// Each destination chroma sample is taken from the top-left source pixel of
// its cell in the source's order (with a turned destination the cell's
// axes are exchanged), for RGB, palette and finer-chroma YUV sources alike.
