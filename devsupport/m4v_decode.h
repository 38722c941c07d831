// The MPEG-4 Part 2 decoder driven as the player drives it: the DIVX codec
// (or another decoder over CCID: MP43, H263, MPG1, MJPG) over the software IDCT
// engine (SIDA), its pictures hashed as ffmpeg's framemd5 does. Used by
// tools/m4vdec and the decoders' comparison tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/types.h"
#include "video/idct/kernels.h"

namespace m4vdec {

struct Options {
  // Length-prefixed samples (avi_video_samples.py) instead of an
  // elementary stream, which is gathered and cut into frames by the codec.
  bool Samples = false;
  // Replaces transform slots of the engine's kernel table (a test back end).
  void (*InstallKernels)(IdctKernels* k) = nullptr;
  bool KeepPictures = false;  // keep the Y plane of every picture
  // Count the pictures only: no hashing (the decoder's own time).
  bool CountOnly = false;
  // Decoder set-up data (a VOL) handed over in the input format.
  std::string Extra;
  // Another decoder of the family (MP43 ...), its stream's FOURCC and the
  // picture size of the input format (for decoders without stream headers).
  FourCC Class = 0;
  FourCC StreamFourCC = 0;
  int32_t Width = 0, Height = 0;
};

struct Report {
  FourCC Group;
  int32_t Number;
};

struct Result {
  int32_t Width = 0, Height = 0;
  std::vector<std::string> Md5;          // per picture shown, in order
  size_t Shown = 0;                      // pictures shown
  std::vector<std::vector<uint8_t>> Y;   // with KeepPictures
  std::vector<Report> Reports;           // errors the codec reported
  int32_t Refused = 0;                   // the input format was refused (error code)
};

Result Decode(const std::string& bytes, const Options& options);
// The same from a file read a block at a time.
Result DecodeFile(std::FILE* file, const Options& options);

// ffmpeg's framemd5 text of a result (time base 1/25).
std::string FrameMd5Text(const Result& r);

}  // namespace m4vdec
