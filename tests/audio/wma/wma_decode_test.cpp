// The WMA engine against ffmpeg's decode of the fixtures of
// tools/fixtures/wma_fixtures.sh: ffmpeg-made streams (ASF) and the
// synthetic writer's (WAV), each handed over in whole packets and in 1-byte
// pieces, and with the portable kernels. Outputs are aligned by the samples
// the engine discards after a reset (D), never by searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/wma/wma_internal.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "devsupport/wma_file.h"

namespace {

WmaFile Load(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/wma/" + name);
  WmaFile file;
  std::string error;
  EXPECT_TRUE(WmaFile_Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &file, &error))
      << name << ": " << error;
  return file;
}

std::vector<int16_t> Reference(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/wma/" + name + ".s16");
  std::vector<int16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return v;
}

// The samples the engine drops at the start: N/2 + e - L/2 for the first
// block (length L after a block of Lp: e = (Lp + L) / 2 when Lp < L, else
// L), read from the first frame's header; 2N after a silent first frame.
int Discard(const WmaFile& file, bool silentFirstFrame) {
  wma::Config cfg;
  EXPECT_EQ(wma::Config_Build(&cfg, file.Format), WMARES_OK);
  const int n = cfg.FrameLength;
  if (silentFirstFrame) return 2 * n;
  if (!cfg.VariableBlocks) return n;
  const std::vector<uint8_t>& p = file.Packets.at(0).Data;
  auto bits = [&](int at, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 1 | ((p.at((at + i) / 8) >> (7 - (at + i) % 8)) & 1);
    return v;
  };
  const int offset = static_cast<int>(bits(8, cfg.ByteOffsetBits + 3));
  const int at = cfg.HeaderBits + offset;
  const int prev = n >> bits(at, cfg.LengthBits), cur = n >> bits(at + cfg.LengthBits, cfg.LengthBits);
  const int riseEnd = prev < cur ? (prev + cur) / 2 : cur;
  return n / 2 + riseEnd - cur / 2;
}

struct Case {
  const char* File;
  bool Noise;          // noise coding on: compared by band energies
  bool SilentFirst;    // the first frame codes only zeros
  double MinSnr;       // without noise coding
  int MaxDiff;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.File; }

class WmaFixture : public ::testing::TestWithParam<Case> {};

TEST_P(WmaFixture, MatchesReferenceDecode) {
  const Case& c = GetParam();
  const std::string name = std::string(c.File).substr(0, std::string(c.File).rfind('.'));
  const WmaFile file = Load(c.File);
  ASSERT_FALSE(file.Packets.empty());
  const int channels = file.Format.Channels;
  const WmaDecoded whole = WmaFile_Decode(file, 0, true);
  ASSERT_EQ(whole.Init, WMARES_OK);
  // Pieces of one byte give the same samples.
  const WmaDecoded pieces = WmaFile_Decode(file, 1, true);
  EXPECT_TRUE(pieces.Samples == whole.Samples) << "1-byte pieces decode differently";
  // The portable kernels give the same samples as this processor's.
  EXPECT_TRUE(WmaFile_Decode(file, 0, true, 0).Samples == whole.Samples) << "the portable kernels decode differently";

  wma::Config cfg;
  ASSERT_EQ(wma::Config_Build(&cfg, file.Format), WMARES_OK);
  ASSERT_EQ(cfg.NoiseCoding, c.Noise);
  const std::vector<int16_t> ref = Reference(name);
  const size_t discard = static_cast<size_t>(Discard(file, c.SilentFirst)) * channels;
  ASSERT_GT(ref.size(), discard);
  const std::vector<int16_t> aligned(ref.begin() + static_cast<long>(discard), ref.end());
  size_t count = aligned.size();
  if (cfg.BitReservoir) {
    // ffmpeg leaves the stream's last frame undecoded (it waits for the
    // packet that would end it) and flushes the one before instead.
    count -= static_cast<size_t>(cfg.FrameLength) * channels;
    EXPECT_GE(whole.Samples.size(), count);
  } else {
    // Every sample ffmpeg makes, its end-of-stream flush included.
    EXPECT_EQ(whole.Samples.size(), count);
  }
  count = std::min(count, whole.Samples.size());

  if (!c.Noise) {
    const double snr = pcmcompare::SnrDb(whole.Samples, aligned, count);
    int maxDiff = 0;
    for (size_t i = 0; i < count; ++i) maxDiff = std::max(maxDiff, std::abs(whole.Samples[i] - aligned[i]));
    EXPECT_GE(snr, c.MinSnr);
    EXPECT_LE(maxDiff, c.MaxDiff);
    RecordProperty("snr_db", std::to_string(snr));
    RecordProperty("max_diff", std::to_string(maxDiff));
    return;
  }
  // The noise generators differ by design: band energies within 0.5 dB.
  const std::vector<double> ours(whole.Samples.begin(), whole.Samples.begin() + static_cast<long>(count));
  const std::vector<double> theirs(aligned.begin(), aligned.begin() + static_cast<long>(count));
  double worst = 0;
  for (const pcmcompare::BandDeviation& d : pcmcompare::BandDeviations(ours, theirs, channels)) {
    worst = std::max(worst, std::fabs(d.Db));
    EXPECT_NEAR(d.Db, 0.0, 0.5) << "channel " << d.Channel << " band " << d.Band;
  }
  RecordProperty("worst_band_db", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WmaFixture,
    ::testing::Values(
        // ffmpeg's encoders.
        Case{"v2_44k_stereo.wma", false, false, 70, 1}, Case{"v2_44k_mono.wma", false, false, 70, 1},
        Case{"v2_44k_stereo_48k.wma", false, false, 70, 1}, Case{"v2_32k_stereo.wma", false, false, 70, 1},
        Case{"v2_22k_mono.wma", false, false, 70, 1}, Case{"v2_22k_mono.wav", false, false, 70, 1},
        Case{"v2_8k_mono.wma", false, false, 70, 1}, Case{"v1_44k_stereo.wma", false, false, 70, 1},
        Case{"v1_22k_stereo.wma", false, false, 70, 1}, Case{"v1_8k_stereo.wma", false, false, 70, 1},
        Case{"v2_44k_stereo_32k.wma", true, false, 0, 0}, Case{"v2_16k_stereo.wma", true, false, 0, 0},
        Case{"v1_32k_mono.wma", true, false, 0, 0}, Case{"v1_16k_mono.wma", true, false, 0, 0},
        // The synthetic writer.
        Case{"syn_v2_superframes.wav", false, false, 68, 1}, Case{"syn_v2_blocks.wav", false, false, 68, 1},
        Case{"syn_v2_blocks_22k.wav", false, false, 68, 1}, Case{"syn_v2_lsp.wav", false, false, 68, 1},
        Case{"syn_v1_superframes.wav", false, true, 68, 1}, Case{"syn_v2_noise.wav", true, false, 0, 0},
        Case{"syn_v2_lsp_noise.wav", true, false, 0, 0}),
    [](const auto& info) {
      std::string n = info.param.File;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

}  // namespace
