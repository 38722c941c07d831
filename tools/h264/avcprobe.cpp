// avcprobe: prints what the H.264 decoder parsed in a stream (one line per
// parameter set and slice header) and the order of the pictures it hands
// out.
//
//   avcprobe [--samples] [--no-trace] [--decode-order] [--digest] FILE
//   avcprobe --framemd5 [--samples] [--no-deblock] [--yuv OUT] FILE
//   avcprobe --null [--samples] FILE
//
// FILE is an Annex B byte stream, or with --samples the length-prefixed
// samples written by tools/fixtures/h264_extract_mp4.py. Pictures are named
// by the byte offset of the NAL header of their first slice (Annex B) or by
// their sample index. A refusal code of the decoder is printed last. With
// --digest only the MD5 of the text and its line count are printed (as
// tools/fixtures/h264_trace.py --digest does), or "refuse CODE". With
// --framemd5 the decoded pictures are printed as ffmpeg's framemd5 lists
// them (MD5 of the cropped planes per picture); --no-deblock decodes without
// the deblocking filter; --yuv writes the cropped planes of every picture to
// OUT (raw 4:2:0) for a side-by-side look with a reference decoder's.
// With --null the file is decoded a block at a time without trace, hashing
// or output (the decoder's own time, for benchmarks); the count of pictures
// goes to standard error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/device/cpu.h"
#include "devsupport/avc_probe.h"
#include "devsupport/md5.h"

int main(int argc, char** argv) {
  bool samples = false, trace = true, digest = false, framemd5 = false, null = false;
  int flags = 0;
  const char* path = nullptr;
  const char* yuvPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--samples"))
      samples = true;
    else if (!std::strcmp(argv[i], "--no-trace"))
      trace = false;
    else if (!std::strcmp(argv[i], "--digest"))
      digest = true;
    else if (!std::strcmp(argv[i], "--decode-order"))
      flags |= AVC_FLAG_DECODE_ORDER;
    else if (!std::strcmp(argv[i], "--framemd5"))
      framemd5 = true;
    else if (!std::strcmp(argv[i], "--null"))
      null = true;
    else if (!std::strcmp(argv[i], "--yuv") && i + 1 < argc)
      yuvPath = argv[++i];
    else if (!std::strcmp(argv[i], "--no-deblock"))
      flags |= AVC_FLAG_NO_DEBLOCK;
    else if (argv[i][0] == '-' || path) {
      std::fprintf(stderr,
                   "usage: avcprobe [--samples] [--no-trace] [--decode-order] [--digest] [--framemd5] "
                   "[--no-deblock] [--yuv OUT] [--null] FILE\n");
      return 2;
    } else
      path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: avcprobe [--samples] [--no-trace] [--decode-order] [--digest] FILE\n");
    return 2;
  }
  // The kernels of this processor (VELMORA_CPU_FLAGS limits them).
  CpuInfo cpu;
  Cpu_Detect(&cpu);
  if (null) {
    std::FILE* in = std::fopen(path, "rb");
    if (!in) {
      std::fprintf(stderr, "avcprobe: cannot read %s\n", path);
      return 1;
    }
    const avcprobe::Result result = avcprobe::DecodeFile(in, samples, flags, cpu.Caps);
    std::fclose(in);
    std::fprintf(stderr, "%d pictures\n", result.Pictures);
    if (result.Refusal) std::fprintf(stderr, "avcprobe: refused with %d\n", result.Refusal);
    return result.Refusal ? 1 : 0;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "avcprobe: cannot read %s\n", path);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::FILE* yuv = yuvPath ? std::fopen(yuvPath, "wb") : nullptr;
  if (yuvPath && !yuv) {
    std::fprintf(stderr, "avcprobe: cannot write %s\n", yuvPath);
    return 1;
  }
  if (framemd5 || yuv) trace = false;
  const avcprobe::Result result = samples ? avcprobe::ProbeSamples(bytes, flags, trace, framemd5, yuv, cpu.Caps)
                                          : avcprobe::ProbeAnnexB(bytes, flags, trace, framemd5, yuv, cpu.Caps);
  if (yuv) std::fclose(yuv);
  if (framemd5) {
    std::printf("%s", avcprobe::FrameMd5Text(result).c_str());
    if (result.Refusal) std::fprintf(stderr, "avcprobe: refused with %d\n", result.Refusal);
    return result.Refusal ? 1 : 0;
  }
  const std::string text = avcprobe::Text(result);
  if (digest && result.Refusal)
    std::printf("refuse %d\n", result.Refusal);
  else if (digest)
    std::printf("%s %zu\n", avcprobe::Md5Hex(text).c_str(), result.Trace.size() + 1);
  else
    std::printf("%s", text.c_str());
  if (!digest && result.Refusal) std::printf("REFUSAL %d\n", result.Refusal);
  return 0;
}
