// The fixtures of the decoders over the software IDCT engine, decoded as
// the player drives them with the kernel sets that VELMORA_CPU_FLAGS lets
// through: the kernel-set tests of each processor compare their pictures
// with the portable kernels' ones.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/isolation.h"
#include "devsupport/m4v_decode.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg4/msmpeg4v3.h"

namespace idctfixtures {

struct Fixture {
  const char* File;  // under the test data folder
  FourCC Class;
  FourCC Stream;
  bool Samples;
  int Width, Height;
};

inline constexpr Fixture kFixtures[] = {
    {"mpeg4/mv4.m4v", 0, 0, false, 0, 0},
    {"mpeg4/interlaced.m4v", 0, 0, false, 0, 0},
    {"mpeg4/qpel.m4v", 0, 0, false, 0, 0},
    {"mpeg4/dp.m4v", 0, 0, false, 0, 0},
    {"mpeg4/xvid.samples", 0, 0, true, 0, 0},
    {"mpeg1/a.m1v", MPEG1_DECODER_CLASS, FOURCC("MPEG"), false, 0, 0},
    {"h263/b.h263", H263_CLASS, 0, false, 0, 0},
    {"h263/obmc.h263", H263_CLASS, 0, false, 0, 0},
    {"msmpeg4/life.samples", MSMPEG4V3_CLASS, FOURCC("DIV3"), true, 176, 144},
};

inline std::string Read(const Fixture& f) {
  std::ifstream file(testsupport::DataDir() + "/" + f.File, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The MD5 of each picture shown, with VELMORA_CPU_FLAGS set to cpuFlags
// (nullptr: unset, every capability of this CPU); empty when the file is
// missing or nothing was shown.
inline std::vector<std::string> Decode(const Fixture& f, const std::string& bytes, const char* cpuFlags) {
  m4vdec::Options o;
  o.Class = f.Class;
  o.StreamFourCC = f.Stream;
  o.Samples = f.Samples;
  o.Width = f.Width;
  o.Height = f.Height;
  // Each decode starts its own context, which reads the limit.
  if (cpuFlags)
    setenv("VELMORA_CPU_FLAGS", cpuFlags, 1);
  else
    unsetenv("VELMORA_CPU_FLAGS");
  std::vector<std::string> md5 = bytes.empty() ? std::vector<std::string>{} : m4vdec::Decode(bytes, o).Md5;
  unsetenv("VELMORA_CPU_FLAGS");
  return md5;
}

}  // namespace idctfixtures
