// Decoded pictures against ffmpeg's: the per-frame MD5s of the CAVLC
// fixtures (tests/data/h264, made by tools/fixtures/h264_frames.sh) and of
// the conformance streams, with and without the deblocking filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/h264/avc_test_support.h"
#include "tools/h264/avc_probe.h"

namespace {

// Compares the pictures handed out with the reference list; the message
// names the first picture that differs.
void ExpectFrames(const std::string& name, const std::string& bytes, const std::string& reference, int flags = 0) {
  const avcprobe::Result got = avcprobe::ProbeAnnexB(bytes, flags, false, true);
  const std::vector<std::string> expected = avcprobe::FrameMd5Hashes(reference);
  ASSERT_FALSE(expected.empty()) << name;
  EXPECT_EQ(got.Refusal, 0) << name;
  EXPECT_EQ(got.Md5.size(), expected.size()) << name;
  for (size_t i = 0; i < got.Md5.size() && i < expected.size(); ++i) {
    if (got.Md5[i] != expected[i]) {
      ADD_FAILURE() << name << ": picture " << i << " differs (tools/h264/avcprobe --yuv shows it)";
      return;
    }
  }
}

TEST(AvcFramesTest, CavlcFixturesMatchTheReference) {
  struct Case {
    const char* Stream;
    const char* Reference;
    int Flags;
  };
  const Case cases[] = {
      {"baseline.264", "baseline.framemd5", 0},              // x264 Baseline, 3 references
      {"slices.264", "slices.framemd5", 0},                  // four slices per picture, B pictures
      {"cavlc_weighted.264", "cavlc_weighted.framemd5", 0},  // explicit P and implicit B weights, a fade
      {"cavlc_high.264", "cavlc_high.framemd5", 0},          // 8x8 transform, scaling matrices, B pyramid
      {"cavlc_temporal.264", "cavlc_temporal.framemd5", 0},  // temporal direct, 6 references
      {"cavlc_partitions.264", "cavlc_partitions.framemd5", 0},  // all partitions, constrained intra, offsets
      {"cavlc_narrow.264", "cavlc_narrow.framemd5", 0},          // one macroblock wide
      {"cavlc_lossless.264", "cavlc_lossless.framemd5", 0},      // transform bypass
      {"cavlc_deblock_modes.264", "cavlc_deblock_modes.framemd5", 0},  // filter modes mixed across slices
      {"cavlc_explicit_b.264", "cavlc_explicit_b.framemd5", 0},        // explicit weights in B pictures
      {"cavlc_temporal_4x4.264", "cavlc_temporal_4x4.framemd5", 0},    // direct without 8x8 inference
      {"cavlc_spatial_4x4.264", "cavlc_spatial_4x4.framemd5", 0},
      {"baseline.264", "baseline.noloop.framemd5", AVC_FLAG_NO_DEBLOCK},
      {"cavlc_high.264", "cavlc_high.noloop.framemd5", AVC_FLAG_NO_DEBLOCK},
  };
  for (const Case& c : cases)
    ExpectFrames(std::string(c.Stream) + (c.Flags ? " unfiltered" : ""), avctest::Fixture(c.Stream),
                 avctest::Fixture(c.Reference), c.Flags);
}

// Every conformance stream the decoder takes and that is coded with CAVLC
// decodes bit-exactly (cropping, multiple references with reordering and
// memory management, B pictures, I_PCM, many slices). CABAC streams are
// left to the arithmetic decoder's own test.
TEST(AvcFramesTest, CavlcConformanceStreamsMatchTheReference) {
  const std::string folder = testsupport::ConformanceDir();
  if (folder.empty() || !std::filesystem::is_directory(folder + "/h264")) GTEST_SKIP() << "no conformance streams";
  std::istringstream list(avctest::Fixture("conformance.txt"));
  std::string name, first, second;
  int checked = 0;
  while (list >> name >> first >> second) {
    if (first == "refuse") continue;
    const std::string bytes = testsupport::ReadFile(folder + "/h264/" + name);
    const std::string reference =
        testsupport::ReadFile(folder + "/h264/" + name.substr(0, name.rfind('.')) + ".framemd5");
    if (bytes.empty() || reference.empty()) continue;
    const avcprobe::Result headers = avcprobe::ProbeAnnexB(bytes.substr(0, 4096));
    bool cabac = false;
    for (const std::string& line : headers.Trace)
      cabac |= line.rfind("PPS", 0) == 0 && line.find(" cabac=1") != line.npos;
    if (cabac) continue;
    ExpectFrames(name, bytes, reference);
    ++checked;
  }
  EXPECT_GE(checked, 30);
}

}  // namespace

namespace {

// avcprobe --framemd5 writes the picture lines exactly as ffmpeg does for
// a 25 Hz stream (time stamps, durations, sizes and hashes).
TEST(AvcFramesTest, FrameMd5TextHasTheReferenceForm) {
  const avcprobe::Result got = avcprobe::ProbeAnnexB(avctest::Fixture("baseline.264"), 0, false, true);
  const std::string ours = avcprobe::FrameMd5Text(got);
  const std::string reference = avctest::Fixture("baseline.framemd5");
  const auto pictureLines = [](const std::string& text) {
    std::string lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') lines += line + "\n";
    return lines;
  };
  EXPECT_EQ(pictureLines(ours), pictureLines(reference));
  EXPECT_NE(ours.find("#dimensions 0: 176x144\n"), std::string::npos);
}

}  // namespace
