// ffmpeg's framemd5 form of pictures: one line per picture,
// "0, pts, pts, duration, size, md5", where the MD5 covers the cropped
// planes packed row after row (Y, then U, then V), as ffmpeg hashes a
// yuv420p picture. RGB pictures are hashed in their own layout (the rows'
// pixel bytes as they are: ffmpeg's rgb24, bgr24, rgba, bgra, rgb555le...
// of the same masks) and palette pictures as their colours, 24-bit R, G, B
// (ffmpeg's rgb24). The headless video output writes it, and the tests'
// own video output builds its lists with it.
#pragma once

#include <cstdint>
#include <string>

#include "base/types.h"
#include "engine/graph/pixel_format.h"

// The header of a framemd5 text whose times are in ticks (1/16384 s).
std::string FrameMd5_Header();
// One line (with its line feed).
std::string FrameMd5_Line(int64_t pts, int64_t duration, int32_t size, const std::string& md5);
// The MD5 of bytes, lower-case hexadecimal.
std::string FrameMd5_Hex(const void* data, size_t size);
// The cropped planes of a planar 4:2:0 picture packed row after row:
// width bytes of height luma rows, then (width + 1) / 2 bytes of
// (height + 1) / 2 rows of U and of V; chromaPitch is the byte step between
// chroma rows.
std::string FrameMd5_PackPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                                 int pitch, int chromaPitch);
// The pixels of an RGB or palette picture packed row after row: an RGB
// picture's width x BitCount / 8 bytes of each row as they are, a palette
// picture's entries as R, G, B bytes (a grey ramp when it carries no
// palette). Empty for other formats, a BitCount that is not a whole number
// of bytes (RGB) or not 1, 2, 4 or 8 (palette). Bottom-up pictures
// (DIR_MIRRORY) are packed from their last stored row up, top row first.
std::string FrameMd5_PackRgb(const VideoFormat& format, const uint8_t* pixels);
