// The conformance streams, each decoded once: the digest of the normalised
// header trace and output order equals that of ffmpeg's (tests/data/h264/
// conformance.txt, made by tools/fixtures/h264_fixtures.sh), and every
// picture equals the stream's framemd5 (CAVLC and CABAC; cropping, multiple
// references with reordering and memory management, B pictures, I_PCM, many
// slices) — or the stream is refused with the code its parameter sets call
// for. The decoder uses this processor's kernels: the test runs once more
// for each lesser kernel set with VELMORA_CPU_FLAGS limiting them (see
// tests/CMakeLists.txt). On a header mismatch, tools/fixtures/h264_compare.sh shows the lines
// that differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/h264/avc_test_support.h"
#include "devsupport/avc_probe.h"
#include "tests/support/this_cpu.h"
#include "devsupport/md5.h"

namespace {

TEST(AvcConformanceTest, HeadersOrderAndPicturesMatchTheReference) {
  VELMORA_REQUIRE_CONFORMANCE(folder, "h264");
  std::istringstream list(avctest::Fixture("conformance.txt"));
  std::string name, first, second;
  const uint32_t caps = testsupport::ThisCpuCaps();
  int checked = 0, pictured = 0;
  while (list >> name >> first >> second) {
    const std::string bytes = testsupport::ReadFile(folder + "/" + name);
    if (bytes.empty()) continue;
    ++checked;
    const avcprobe::Result got = avcprobe::ProbeAnnexB(bytes, 0, true, true, nullptr, caps);
    if (first == "refuse") {
      EXPECT_EQ(got.Refusal, std::stoi(second)) << name;
      EXPECT_EQ(got.Pictures, 0) << name;
      continue;
    }
    EXPECT_EQ(got.Refusal, 0) << name;
    EXPECT_EQ(avcprobe::Md5Hex(avcprobe::Text(got)), first)
        << name << ": run tools/fixtures/h264_compare.sh " << name << " to see the lines that differ";
    EXPECT_EQ(std::to_string(got.Trace.size() + 1), second) << name;
    const std::string frames = testsupport::ReadFile(folder + "/" + name.substr(0, name.rfind('.')) + ".framemd5");
    if (frames.empty()) continue;
    avctest::ExpectSameFrames(name, got, frames);
    ++pictured;
  }
  EXPECT_GT(checked, 0);
  EXPECT_GE(pictured, 34);
}

}  // namespace
