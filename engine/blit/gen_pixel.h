// Emitters of one pixel's arithmetic and stores that several blit routine
// generators share. The value registers are the caller's; r3 is the
// destination pitch, as in every routine (frame.h).
#pragma once

#include <cstdint>

struct BlitRoutine;

// out = the RGB source pixel in value with each field's kept top bits
// moved into the destination's place (r's masks; srcBits and srcShift
// the source's fields); 0 when no field is kept. field is scratch.
void BlitPixel_MoveFields(const BlitRoutine* r, int out, int field, int value, const int srcBits[3],
                          const int srcShift[3]);
// A channel's 24-bit fixed-point sum in value, as 0 below 0 and 0xFFFFFF
// above, brought down to its n bits. With errorAt >= 0 the bits the channel
// drops are kept in the frame word at errorAt (through scratch) for the
// next pixel.
void BlitPixel_ClampChannel(int value, int scratch, int n, int32_t errorAt);
// reg = clamp(reg + brightness, 0, 255) for a luma byte.
void BlitPixel_Brighten(int reg, int32_t brightness);
// The routine's Brightness for luma bytes: beyond 255 either way a byte
// is 0 or 255 whatever it was.
int32_t BlitPixel_LumaBrightness(const BlitRoutine* r);
// The pixel in value stored at dst, its bytes lowest first (1 to 4).
void BlitPixel_Store(int value, int dst, int bytes);
// dst moved to the next pixel of the row: the pitch on when the walk is
// turned, else across bytes.
void BlitPixel_Next(const BlitRoutine* r, int dst, int32_t across);
