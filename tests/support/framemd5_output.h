// A video output for end-to-end tests (class TVMD, parent VOUT): it takes
// uncompressed planar 4:2:0 pictures and keeps, per picture shown, its time
// in ticks and the MD5 of its cropped Y, U and V planes (packed rows, as
// ffmpeg's framemd5 hashes them). Its priority lies above every video
// output of the program (the null output, GDI and the device outputs), so a
// player created after its registration picks it.
//
// No GoogleTest here, so fuzz targets can use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC FRAMEMD5_OUTPUT_CLASS = FOURCC("TVMD");

namespace testsupport {

struct FrameMd5 {
  Tick Time;        // the packet's RefTime
  int32_t Size;     // bytes hashed
  std::string Md5;  // lower-case hexadecimal
};

// The pictures every TVMD node has shown since the last clear, in order.
std::vector<FrameMd5> FrameMd5Frames();
void FrameMd5Clear();
// ffmpeg's framemd5 text of frames, with the time base 1/16384 (ticks).
std::string FrameMd5Text(const std::vector<FrameMd5>& frames);
// The hashes of an ffmpeg framemd5 text, in order.
std::vector<std::string> FrameMd5ReferenceHashes(const std::string& text);
// The MD5 of bytes, lower-case hexadecimal.
std::string Md5Hex(const std::string& bytes);
// The MD5 of a picture's cropped planes: chromaPitch bytes per chroma row
// (the luma pitch for U and V side by side in one row).
std::string FrameMd5Picture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int pitch,
                            int chromaPitch, int32_t* size);

}  // namespace testsupport

// Class block of TVMD (after the output bases).
extern const MetaEntry g_FrameMd5OutputClasses[];
