// The Layer III hybrid filterbank against the standard's IMDCT, windows,
// overlap-add and frequency inversion computed in double precision, for
// every block type, mixed blocks and spectra that end early (subbands above
// the last non-zero line only release their overlap).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/mpa/mpa_engine.h"

namespace {

double StandardWindow(int blockType, int i) {
  const double longWindow = std::sin(M_PI / 36.0 * (i + 0.5));
  auto shortWindow = [](int j) { return j >= 0 && j < 12 ? std::sin(M_PI / 12.0 * (j + 0.5)) : 0.0; };
  switch (blockType) {
    case 1: return i < 18 ? longWindow : i < 24 ? 1.0 : shortWindow(i - 18);
    case 2: return shortWindow(i);
    case 3: return i < 6 ? 0.0 : i < 12 ? shortWindow(i - 6) : i < 18 ? 1.0 : longWindow;
    default: return longWindow;
  }
}

// One granule of one channel; overlap carries the second halves.
void ExactHybrid(const std::vector<double>& x, std::vector<double>& out, std::vector<double>& overlap, int blockType,
                 int mixed) {
  for (int sb = 0; sb < 32; ++sb) {
    const int type = mixed && sb < 2 ? 0 : blockType;
    const double* in = x.data() + 18 * sb;
    double z[36] = {};
    if (type == 2) {
      for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
          double s = 0;
          for (int k = 0; k < 6; ++k) s += in[3 * k + w] * std::cos(M_PI / 24.0 * (2 * i + 7) * (2 * k + 1));
          z[6 + 6 * w + i] += s * StandardWindow(2, i);
        }
    } else {
      for (int i = 0; i < 36; ++i) {
        double s = 0;
        for (int k = 0; k < 18; ++k) s += in[k] * std::cos(M_PI / 72.0 * (2 * i + 19) * (2 * k + 1));
        z[i] = s * StandardWindow(type, i);
      }
    }
    for (int i = 0; i < 18; ++i) {
      const double v = z[i] + overlap[18 * sb + i];
      out[32 * i + sb] = (sb & 1) && (i & 1) ? -v : v;
      overlap[18 * sb + i] = z[18 + i];
    }
  }
}

TEST(MpaHybridTest, MatchesTheExactTransformForEveryBlockType) {
  auto st = std::make_unique<MpegAudioState>();
  MpegAudio_Init(st.get(), 0);  // builds the shared tables
  struct Case {
    int BlockType, Mixed, Lines;  // lines: how many leading lines are non-zero
  };
  const Case cases[] = {{0, 0, 576}, {1, 0, 576}, {2, 0, 576}, {3, 0, 576}, {2, 1, 576},
                        {1, 1, 576}, {0, 0, 100}, {2, 0, 40},  {0, 0, 0}};
  uint32_t seed = 7;
  for (const Case& c : cases) {
    std::vector<double> exactOverlap(576, 0.0), exact(576);
    std::vector<int32_t> overlap(576, 0), output(576);
    double worst = 0, sumSquares = 0;
    // Four granules, so that overlaps of every kind are added; the last two
    // hold only `Lines` lines, so stored overlaps are released above them.
    for (int granule = 0; granule < 4; ++granule) {
      std::vector<int32_t> spectrum(576, 0);
      std::vector<double> x(576, 0.0);
      const int lines = granule < 2 ? 576 : c.Lines;
      for (int i = 0; i < lines; ++i) {
        seed = seed * 1664525u + 1013904223u;
        spectrum[i] = static_cast<int32_t>(seed) >> 6;  // within 1/4 of full scale
        x[i] = std::ldexp(spectrum[i], -MPA_FRAC_BITS);
      }
      MpegAudio_HybridPortable(spectrum.data(), output.data(), overlap.data(), c.BlockType, c.Mixed);
      ExactHybrid(x, exact, exactOverlap, c.BlockType, c.Mixed);
      for (int i = 0; i < 576; ++i) {
        const double error = std::fabs(std::ldexp(output[i], -MPA_FRAC_BITS) - exact[i]) * 32768.0;
        worst = std::fmax(worst, error);
        sumSquares += error * error;
      }
    }
    const double rms = std::sqrt(sumSquares / (4 * 576));
    std::printf("block type %d mixed %d lines %3d: error in 16-bit steps RMS %.5f, largest %.5f\n", c.BlockType,
                c.Mixed, c.Lines, rms, worst);
    // A wrong sign, line or window shows as errors of the signal's size.
    EXPECT_LT(worst, 1.0 / 16) << "block type " << c.BlockType << " mixed " << c.Mixed << " lines " << c.Lines;
    EXPECT_LT(rms, 1.0 / 128) << "block type " << c.BlockType << " mixed " << c.Mixed << " lines " << c.Lines;
  }
}

}  // namespace
