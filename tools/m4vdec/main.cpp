// m4vdec: decodes an MPEG-4 Part 2 stream with the DIVX decoder over the
// software IDCT engine and prints the pictures as ffmpeg's framemd5 lists
// them.
//
//   m4vdec [--samples] [--extra VOL] [--msv3 WxH] [--mjpeg WxH] [--mpeg1] [--h263] [--yuv OUT] [--avdct] [--null] FILE
//
// --msv3 decodes MS-MPEG4 v3 samples (class MP43) of the given size;
// --mjpeg decodes motion JPEG samples (class MJPG, as the player does for
// the MJPG streams of AVI, Matroska and MP4) of the given size;
// --mpeg1 decodes MPEG-1 video with the MPG1 decoder; --h263 decodes with
// the H.263 decoder (an elementary stream, .h263).
// FILE is an elementary stream (.m4v), or with --samples the length-prefixed
// samples written by tools/fixtures/avi_video_samples.py. --extra hands a
// file's bytes to the decoder as set-up data (as an MP4 reader does).
// --yuv writes the luma plane of every picture to OUT. --null decodes
// without hashing or printing the pictures, reading the file a block at a
// time (the decoder's own time, for benchmarks); the count of pictures goes
// to standard error. --avdct (in builds
// with the tests) reconstructs with ffmpeg's simple IDCT, for bit-exact
// comparison.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "devsupport/m4v_decode.h"
#include "video/jpeg/jpeg_decoder.h"
#include "video/mpeg4/h263.h"
#ifdef M4VDEC_AVDCT
#include "devsupport/avdct_idct.h"
#endif

namespace {

constexpr char kUsage[] =
    "usage: m4vdec [--samples] [--extra VOL] [--msv3 WxH] [--mjpeg WxH] [--mpeg1] [--h263] [--yuv OUT] [--null] FILE\n";

bool ReadFile(const char* path, std::string* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out->assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  m4vdec::Options options;
  const char* path = nullptr;
  const char* yuvPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--samples")) {
      options.Samples = true;
    } else if (!std::strcmp(argv[i], "--mpeg1")) {
      options.Class = FOURCC("MPG1");
      options.StreamFourCC = FOURCC("MPEG");
    } else if (!std::strcmp(argv[i], "--h263")) {
      options.Class = H263_CLASS;
    } else if (!std::strcmp(argv[i], "--extra") && i + 1 < argc) {
      if (!ReadFile(argv[++i], &options.Extra)) {
        std::fprintf(stderr, "m4vdec: cannot read %s\n", argv[i]);
        return 1;
      }
    } else if (!std::strcmp(argv[i], "--msv3") && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%dx%d", &options.Width, &options.Height) == 2) {
      ++i;
      options.Class = FOURCC("MP43");
      options.StreamFourCC = FOURCC("DIV3");
      options.Samples = true;
    } else if (!std::strcmp(argv[i], "--mjpeg") && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%dx%d", &options.Width, &options.Height) == 2) {
      ++i;
      options.Class = JPEG_DECODER_CLASS;
      options.StreamFourCC = JPEG_DECODER_CLASS;
      options.Samples = true;
    } else if (!std::strcmp(argv[i], "--null")) {
      options.CountOnly = true;
    } else if (!std::strcmp(argv[i], "--yuv") && i + 1 < argc) {
      yuvPath = argv[++i];
      options.KeepPictures = true;
#ifdef M4VDEC_AVDCT
    } else if (!std::strcmp(argv[i], "--avdct")) {
      options.InstallKernels = testsupport::AvDct_InstallKernels;
#endif
    } else if (argv[i][0] == '-' || path) {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    } else {
      path = argv[i];
    }
  }
  if (options.CountOnly && options.KeepPictures) {
    std::fprintf(stderr, "m4vdec: --null writes no pictures (--yuv)\n");
    return 2;
  }
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) {
    std::fprintf(stderr, "%s", kUsage);
    return path ? 1 : 2;
  }
  const m4vdec::Result r = m4vdec::DecodeFile(file, options);
  std::fclose(file);
  if (options.CountOnly)
    std::fprintf(stderr, "%zu pictures\n", r.Shown);
  else
    std::printf("%s", m4vdec::FrameMd5Text(r).c_str());
  for (const m4vdec::Report& e : r.Reports)
    std::fprintf(stderr, "m4vdec: reported %c%c%c%c %04X\n", static_cast<char>(e.Group), static_cast<char>(e.Group >> 8),
                 static_cast<char>(e.Group >> 16), static_cast<char>(e.Group >> 24), static_cast<unsigned>(e.Number));
  if (yuvPath) {
    std::FILE* f = std::fopen(yuvPath, "wb");
    if (!f) return 1;
    for (const auto& y : r.Y) std::fwrite(y.data(), 1, y.size(), f);
    std::fclose(f);
  }
  return r.Refused ? 1 : 0;
}
