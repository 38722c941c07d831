// Frame-buffer geometry of the software IDCT engine. Every plane has a
// 32-pixel border on each side (32 >> xs columns and 32 >> ys rows for
// chroma): S = stride and H = height, both including 64 border pixels;
// the luma plane (L = S x H bytes) is followed by U and V, each
// C = L >> (xs + ys) bytes, and a little slack for the chroma borders:
// bytes per buffer = L + 2 (C + 4 (S - (S >> xs))).
//
// Sizes are computed in 64 bits: picture decoders pass sizes up to
// 65535 x 65535, whose products overflow 32 bits. Pictures over the caps
// below are refused.
#pragma once

#include <cstdint>

#include "base/types.h"

inline constexpr int IDCT_MAX_SIDE = 16384;                  // coded width or height
inline constexpr int64_t IDCT_MAX_BUFFER_BYTES = 1ll << 28;  // bytes per buffer

struct IdctGeometry {
  int Stride;           // S
  int Height;           // H
  int64_t LumaBytes;    // L
  int64_t BufferBytes;  // bytes per buffer (each allocated 32 more, for alignment)
};

// Geometry for a coded size (bufWidth x bufHeight, before down-scaling) in
// a pixel format with chroma shifts xs, ys at output scale `shift` (0..2);
// transposed buffers exchange S and H. A zero width or height gives an
// all-zero geometry (buffers without memory). ERR_NOT_SUPPORTED for a
// negative size, a side over IDCT_MAX_SIDE or a buffer over
// IDCT_MAX_BUFFER_BYTES; *out is then zero.
[[nodiscard]] ErrorCode SoftIdct_Geometry(int bufWidth, int bufHeight, int xs, int ys, int shift, bool transposed,
                                          IdctGeometry* out);

// The width-alignment rule of down-scaling: with w = (bufWidth aligned up
// to 8 << xs) >> (xs + shift), an odd w lowers the shift by 2 and a w that
// is not a multiple of 4 by 1 (never below 0), so that chroma rows stay
// whole words. bufWidth 0 or shift 0 keep the shift.
int SoftIdct_AlignShift(int bufWidth, int xs, int shift);

// Automatic down-scaling of very large pictures when memory is short: for
// at least 1,048,576 pixels and less than 2 x pixels bytes of free memory,
// at least 1 when the picture has 4 times the screen's pixels, at least 2
// at 16 times. Never lowers `shift`.
int SoftIdct_AutoShift(int64_t pixels, uint64_t freeBytes, int64_t screenPixels, int shift);
