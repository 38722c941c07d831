// Decoded pictures against ffmpeg's: the per-frame MD5s of the CAVLC and
// CABAC fixtures (tests/data/h264, made by tools/fixtures/h264_frames.sh
// and h264_cabac.sh) and of the conformance streams, with and without the
// deblocking filter; a lossless stream against its source pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/h264/avc_test_support.h"
#include "devsupport/avc_probe.h"

namespace {

void ExpectFrames(const std::string& name, const std::string& bytes, const std::string& reference, int flags = 0) {
  avctest::ExpectSameFrames(name, avcprobe::ProbeAnnexB(bytes, flags, false, true), reference);
}

TEST(AvcFramesTest, CavlcFixturesMatchTheReference) {
  struct Case {
    const char* Stream;
    const char* Reference;
    int Flags;
  };
  const Case cases[] = {
      {"baseline.264", "baseline.framemd5", 0},                        // x264 Baseline, 3 references
      {"slices.264", "slices.framemd5", 0},                            // four slices per picture, B pictures
      {"cavlc_weighted.264", "cavlc_weighted.framemd5", 0},            // explicit P and implicit B weights, a fade
      {"cavlc_high.264", "cavlc_high.framemd5", 0},                    // 8x8 transform, scaling matrices, B pyramid
      {"cavlc_temporal.264", "cavlc_temporal.framemd5", 0},            // temporal direct, 6 references
      {"cavlc_partitions.264", "cavlc_partitions.framemd5", 0},        // all partitions, constrained intra, offsets
      {"cavlc_narrow.264", "cavlc_narrow.framemd5", 0},                // one macroblock wide
      {"cavlc_lossless.264", "cavlc_lossless.framemd5", 0},            // transform bypass
      {"cavlc_lossless_8x8.264", "cavlc_lossless_8x8.framemd5", 0},    // ... with vertical, horizontal 8x8 intra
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

TEST(AvcFramesTest, CabacFixturesMatchTheReference) {
  const char* const streams[] = {
      "main_bpyramid",       // B pyramid, 4 references
      "high_8x8_cqm",        // 8x8 transform, scaling matrices
      "multiref",            // temporal direct, 6 references, open GOP
      "recovery",            // one reference per list
      "weighted",            // explicit P weights, implicit B weights, a fade
      "cabac_slices",        // four slices per picture, B pictures
      "cabac_partitions",    // all partitions, constrained intra, P weights, 3 slices
      "cabac_temporal",      // temporal direct, strict B pyramid, implicit weights
      "cabac_narrow",        // one macroblock wide
      "cabac_temporal_4x4",  // direct prediction without 8x8 inference
      "cabac_spatial_4x4",
      "cabac_lossless",      // transform bypass, 4x4 and 8x8 blocks
      "cabac_lossless_8x8",  // ... with vertical and horizontal 8x8 intra blocks
  };
  for (const char* name : streams)
    ExpectFrames(name, avctest::Fixture(std::string(name) + ".264"), avctest::Fixture(std::string(name) + ".framemd5"));
}

// x264's lossless streams give back exactly the pictures they were made
// from. Vertical and horizontal 8x8 intra blocks accumulate their residual
// on the filtered reference samples that their prediction copies (not on
// the unfiltered neighbours).
TEST(AvcFramesTest, LosslessStreamsDecodeToTheirSource) {
  const struct {
    const char* Stream;
    const char* Source;
  } cases[] = {{"cabac_lossless.264", "cabac_lossless.source.framemd5"},
               {"cabac_lossless_8x8.264", "lossless_8x8.source.framemd5"},
               {"cavlc_lossless_8x8.264", "lossless_8x8.source.framemd5"}};
  for (const auto& c : cases) ExpectFrames(c.Stream, avctest::Fixture(c.Stream), avctest::Fixture(c.Source));
}

// A CABAC slice cut short (its data ends inside a macroblock) ends there:
// every picture is still handed out, and nothing reads past the data.
TEST(AvcFramesTest, CabacSlicesCutShortEndCleanly) {
  const std::string bytes = avctest::Fixture("cabac_slices.264");
  const avcprobe::Result whole = avcprobe::ProbeAnnexB(bytes, 0, false, true);
  std::string cut;
  size_t next = bytes.find(std::string("\0\0\1", 3));
  while (next != std::string::npos) {
    const size_t start = next + 3;
    next = bytes.find(std::string("\0\0\1", 3), start);
    std::string unit = bytes.substr(start, (next == std::string::npos ? bytes.size() : next) - start);
    while (!unit.empty() && unit.back() == 0) unit.pop_back();
    const int type = unit.empty() ? 0 : unit[0] & 0x1F;
    if (type == 1 || type == 5) unit.resize(unit.size() * 2 / 3);
    cut += std::string("\0\0\0\1", 4) + unit;
  }
  const avcprobe::Result got = avcprobe::ProbeAnnexB(cut, 0, false, true);
  EXPECT_EQ(got.Refusal, 0);
  EXPECT_EQ(got.Md5.size(), whole.Md5.size());
  EXPECT_NE(got.Md5, whole.Md5);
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

// avcprobe --null reads the file in blocks and cuts it at its start codes
// as it goes: the units it feeds are those of the whole stream at once,
// across block ends and for a unit longer than a block (trailing zeros).
TEST(AvcFramesTest, BlockReadFileDecodesAsTheWholeStream) {
  const std::string one = avctest::Fixture("baseline.264");
  std::string bytes;
  for (int i = 0; i < 6; ++i) bytes += one + (i == 1 ? std::string(150000, '\0') : std::string());
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::rewind(file);
  avcprobe::Result got = avcprobe::DecodeFile(file, false);
  std::fclose(file);
  const avcprobe::Result whole = avcprobe::ProbeAnnexB(bytes, 0, false);
  const std::vector<size_t> headers = avcprobe::NalHeaders(bytes);
  for (int64_t& name : got.Order) name = avcprobe::FirstSliceFrom(bytes, headers, name);
  EXPECT_EQ(got.Refusal, 0);
  EXPECT_EQ(got.Pictures, whole.Pictures);
  EXPECT_EQ(got.Order, whole.Order);
}

}  // namespace
