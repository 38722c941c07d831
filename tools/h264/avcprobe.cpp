// avcprobe: prints what the H.264 decoder parsed in a stream (one line per
// parameter set and slice header) and the order of the pictures it hands
// out.
//
//   avcprobe [--samples] [--no-trace] [--no-order] [--decode-order] FILE
//
// FILE is an Annex B byte stream, or with --samples the length-prefixed
// samples written by tools/fixtures/h264_extract_mp4.py. Pictures are named
// by the byte offset of the NAL header of their first slice (Annex B) or by
// their sample index. A refusal code of the decoder is printed last.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/h264/avc_probe.h"

int main(int argc, char** argv) {
  bool samples = false, trace = true, order = true;
  int flags = 0;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--samples"))
      samples = true;
    else if (!std::strcmp(argv[i], "--no-trace"))
      trace = false;
    else if (!std::strcmp(argv[i], "--no-order"))
      order = false;
    else if (!std::strcmp(argv[i], "--decode-order"))
      flags |= AVC_FLAG_DECODE_ORDER;
    else if (argv[i][0] == '-' || path) {
      std::fprintf(stderr, "usage: avcprobe [--samples] [--no-trace] [--no-order] [--decode-order] FILE\n");
      return 2;
    } else
      path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: avcprobe [--samples] [--no-trace] [--no-order] [--decode-order] FILE\n");
    return 2;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "avcprobe: cannot read %s\n", path);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const avcprobe::Result result =
      samples ? avcprobe::ProbeSamples(bytes, flags, trace) : avcprobe::ProbeAnnexB(bytes, flags, trace);
  for (const std::string& line : result.Trace) std::printf("%s\n", line.c_str());
  if (order) {
    std::printf("ORDER");
    for (int64_t name : result.Order) std::printf(" %lld", static_cast<long long>(name));
    std::printf("\n");
  }
  if (result.Refusal) std::printf("REFUSAL %d\n", result.Refusal);
  return 0;
}
