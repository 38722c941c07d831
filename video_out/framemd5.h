// ffmpeg's framemd5 form of pictures: one line per picture,
// "0, pts, pts, duration, size, md5", where the MD5 covers the cropped
// planes packed row after row (Y, then U, then V), as ffmpeg hashes a
// yuv420p picture. The headless video output writes it, and the tests'
// own video output builds its lists with it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/types.h"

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
