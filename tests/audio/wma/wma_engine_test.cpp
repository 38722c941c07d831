// The WMA engine's tables, configuration, synthesis and interface: the
// copied coefficient codes proven against their published shape, the
// derived stream parameters and band layouts, the transform and window,
// PCM output, the status machine, packet times, lost packets and broken
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/aac/scalefactor_code.h"
#include "audio/wma/coef_codes.h"
#include "audio/wma/wma_internal.h"
#include "devsupport/wma_file.h"
#include "devsupport/wma_writer.h"

namespace {

using wma::Config;
using wma::Config_Build;

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

struct CodeShape {
  int Index;
  const uint32_t* Codes;
  const uint8_t* Lengths;
  int Symbols;
  int LongestCode;
  const uint16_t* RunCounts;
  int Levels;
  std::vector<int> FirstRunCounts;
};

// Kraft sum 2^32 and no code a prefix of another.
void ExpectCompletePrefixFree(const uint32_t* codes, const uint8_t* lengths, int count, const std::string& what) {
  uint64_t kraft = 0;
  std::vector<std::pair<uint64_t, int>> aligned;  // code left-aligned in 32 bits, length
  for (int i = 0; i < count; ++i) {
    kraft += uint64_t{1} << (32 - lengths[i]);
    aligned.push_back({uint64_t{codes[i]} << (32 - lengths[i]), lengths[i]});
  }
  EXPECT_EQ(kraft, uint64_t{1} << 32) << what;
  std::sort(aligned.begin(), aligned.end());
  for (size_t i = 1; i < aligned.size(); ++i) {
    const uint64_t end = aligned[i - 1].first + (uint64_t{1} << (32 - aligned[i - 1].second));
    EXPECT_LE(end, aligned[i].first) << what << ": a code is a prefix of another";
  }
}

// Every codeword decodes to its own symbol through the engine's tree, from
// its root and through its first-step table.
void ExpectTreeDecodes(const uint32_t* tree, const uint32_t* fast, const uint32_t* codes, const uint8_t* lengths,
                       int count, const std::string& what) {
  for (int s = 0; s < count; ++s) {
    int length = 0, fastLength = 0;
    const uint32_t word = codes[s] << (32 - lengths[s]) | ((1u << (32 - lengths[s])) - 1) * (s & 1);
    EXPECT_EQ(wma::Tree_Decode(tree, word, &length), static_cast<uint32_t>(s)) << what << " symbol " << s;
    EXPECT_EQ(length, lengths[s]) << what << " symbol " << s;
    EXPECT_EQ(wma::Tree_DecodeFast(fast, tree, word, &fastLength), static_cast<uint32_t>(s))
        << what << " symbol " << s << " through the first-step table";
    EXPECT_EQ(fastLength, lengths[s]) << what << " symbol " << s << " through the first-step table";
  }
}

TEST(WmaTables, CoefficientCodesHaveTheirPublishedShape) {
  const CodeShape shapes[] = {
      {0, wma::kCoefCodes0, wma::kCoefLengths0, 666, 20, wma::kCoefRunCounts0, 60, {317, 92, 62, 60, 19, 17, 10, 7, 6, 5, 5, 3}},
      {1, wma::kCoefCodes1, wma::kCoefLengths1, 555, 19, wma::kCoefRunCounts1, 40, {311, 91, 61, 28, 10, 6, 5, 2, 2, 2, 2, 2}},
      {2, wma::kCoefCodes2, wma::kCoefLengths2, 1336, 22, wma::kCoefRunCounts2, 340,
       {181, 110, 78, 63, 61, 62, 60, 61, 33, 41, 41, 19}},
      {3, wma::kCoefCodes3, wma::kCoefLengths3, 1072, 20, wma::kCoefRunCounts3, 180,
       {351, 122, 76, 61, 41, 42, 24, 30, 22, 19, 11, 9}},
      {4, wma::kCoefCodes4, wma::kCoefLengths4, 476, 21, wma::kCoefRunCounts4, 70, {113, 68, 49, 42, 40, 32, 27, 15, 10, 5, 3, 3}},
      {5, wma::kCoefCodes5, wma::kCoefLengths5, 435, 18, wma::kCoefRunCounts5, 40, {214, 72, 42, 40, 18, 4, 4, 2, 2, 2, 2, 2}},
  };
  static_assert(std::size(wma::kCoefCodes0) == 666 && std::size(wma::kCoefCodes1) == 555 &&
                std::size(wma::kCoefCodes2) == 1336 && std::size(wma::kCoefCodes3) == 1072 &&
                std::size(wma::kCoefCodes4) == 476 && std::size(wma::kCoefCodes5) == 435);
  static_assert(std::size(wma::kCoefRunCounts0) == 60 && std::size(wma::kCoefRunCounts1) == 40 &&
                std::size(wma::kCoefRunCounts2) == 340 && std::size(wma::kCoefRunCounts3) == 180 &&
                std::size(wma::kCoefRunCounts4) == 70 && std::size(wma::kCoefRunCounts5) == 40);
  for (const CodeShape& c : shapes) {
    const std::string what = "code " + std::to_string(c.Index);
    const wma::CoefCode& code = wma::kCoefCodes[c.Index];
    EXPECT_EQ(code.Symbols, c.Symbols) << what;
    EXPECT_EQ(*std::max_element(c.Lengths, c.Lengths + c.Symbols), c.LongestCode) << what;
    EXPECT_LE(c.LongestCode, wma::kLongestCode) << what;
    ExpectCompletePrefixFree(c.Codes, c.Lengths, c.Symbols, what);
    ExpectTreeDecodes(code.Tree, code.Fast, c.Codes, c.Lengths, c.Symbols, what);
    // Run/level entries: grouped by level from 1, runs from 0 within each.
    int entries = 0;
    for (int l = 0; l < c.Levels; ++l) entries += c.RunCounts[l];
    EXPECT_EQ(entries, c.Symbols - 2) << what;
    EXPECT_EQ(std::vector<int>(c.RunCounts, c.RunCounts + 12), c.FirstRunCounts) << what;
    int i = 0;
    for (int l = 0; l < c.Levels; ++l)
      for (int r = 0; r < c.RunCounts[l]; ++r, ++i) {
        EXPECT_EQ(code.Level[i], l + 1) << what << " entry " << i;
        EXPECT_EQ(code.Run[i], r) << what << " entry " << i;
      }
  }
}

TEST(WmaTables, ExponentAndNoiseCodes) {
  // The exponent code is the AAC scale-factor code.
  ExpectCompletePrefixFree(aac::kScaleFactorCodes, aac::kScaleFactorBits, 121, "exponent code");
  ExpectTreeDecodes(wma::kExponentTree, wma::kExponentFast, aac::kScaleFactorCodes, aac::kScaleFactorBits, 121,
                    "exponent code");
  // The noise-value code, as listed for its 37 symbols.
  const char* words[37] = {
      "0000000011", "001011100111", "0000000001", "0010111001101", "001011101", "0010111001001", "001011110",
      "00000011", "0010110", "01011", "00001", "0110", "0001", "110", "100", "101", "0100", "111", "0011", "0111",
      "00100", "01010", "001010", "00000010", "0000011", "0000000000", "00000101", "0000000010", "001011111",
      "00000100", "000000011", "000000010", "0010111001000", "0010111000", "0010111001010", "0010111001011",
      "0010111001100"};
  uint32_t codes[37];
  uint8_t lengths[37];
  for (int s = 0; s < 37; ++s) {
    codes[s] = 0;
    lengths[s] = static_cast<uint8_t>(std::string(words[s]).size());
    for (const char* p = words[s]; *p; ++p) codes[s] = codes[s] << 1 | static_cast<uint32_t>(*p - '0');
  }
  ExpectCompletePrefixFree(codes, lengths, 37, "noise code");
  ExpectTreeDecodes(wma::kNoiseTree, wma::kNoiseFast, codes, lengths, 37, "noise code");
}

double PfValue(wma::Pf p) { return p.M * std::ldexp(1.0, -p.E); }

TEST(WmaTables, PowersAndConstants) {
  EXPECT_NEAR(PfValue(wma::GainFactor(20)), 10.0, 1e-7);
  EXPECT_NEAR(PfValue(wma::GainFactor(40)), 100.0, 1e-6);
  // Inside and outside the 18..145 table: the exact power.
  for (int a : {-19, -1, 0, 1, 17, 18, 100, 145, 146, 250})
    EXPECT_NEAR(PfValue(wma::GainFactor(a)) / std::pow(10.0, a / 20.0), 1.0, 1e-8) << a;
  for (int d = -71; d <= 62; ++d)
    EXPECT_NEAR(PfValue(wma::Pow10Div16(d)) / std::pow(10.0, d / 16.0), 1.0, 1e-8) << d;
  EXPECT_EQ(PfValue(wma::Pow10Div16(-200)), PfValue(wma::Pow10Div16(-71)));
  // The LSP codebook keeps row 5, entry 10 as streams are coded with it.
  EXPECT_EQ(wma::kLspCodebook[5][10], 1503639936);
  EXPECT_EQ(wma::kLspCodebook[0][0], -2133878016);
  EXPECT_EQ(wma::kSinQ31[8192], INT32_MAX);
  EXPECT_EQ(wma::kSinQ31[4096], 1518500250);  // sin(pi/4) in Q31
  EXPECT_EQ(wma::kSinQ31[0], 0);
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

WmaStreamFormat Stream(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t flags) {
  return {tag, channels, rate, byteRate, 1000, 16, 0, flags};
}

struct ConfigCase {
  WmaStreamFormat Format;
  int FrameLength;
  int HeaderBits;
  int MaxSplit;
  int LengthBits;
  int TableSet;
  bool Noise;
};

TEST(WmaConfig, DerivedParameters) {
  const ConfigCase cases[] = {
      // Frame length by version and rate; 128 kbit/s stereo at 44.1 kHz:
      // 372 bytes per frame -> byte offset field of 10 + 3 bits, header 21.
      {Stream(0x0161, 2, 44100, 16000, 0x0003), 2048, 21, 1, 1, 2, false},
      {Stream(0x0161, 1, 22050, 4000, 0x0001), 1024, 0, 1, 1, 2, false},
      {Stream(0x0160, 1, 32000, 8000, 0x0001), 1024, 0, 1, 1, 2, true},
      {Stream(0x0161, 1, 32000, 8000, 0x0001), 2048, 0, 1, 1, 2, false},
      {Stream(0x0161, 1, 8000, 3000, 0x0001), 512, 0, 1, 1, 2, false},
      // 8 bit/s at 48 kHz leaves no bit in a 2048 frame: the frame doubles.
      {Stream(0x0161, 1, 48000, 1, 0x0001), 4096, 0, 1, 1, 0, true},
      // Decode flags 0x001F at 48 kbit/s stereo (3000 bytes per second per
      // channel): (2 << 3) = 16 = N / 128; three-bit length fields.
      {Stream(0x0161, 2, 44100, 6000, 0x001F), 2048, 9 + 11, 16, 3, 1, false},
      // 44.1 kHz stereo at 48 kbit/s: table set 2, noise off; at 32 kbit/s:
      // set 1, noise on.
      {Stream(0x0161, 2, 44100, 4000, 0x0001), 2048, 0, 1, 1, 0, true},
      // Few bytes per channel: (2 << 1) = 4 lengths, two-bit fields.
      {Stream(0x0161, 1, 22050, 3000, 0x000F), 1024, 9 + 11, 4, 2, 2, true},
  };
  for (const ConfigCase& c : cases) {
    Config cfg;
    ASSERT_EQ(Config_Build(&cfg, c.Format), WMARES_OK);
    const std::string what = "rate " + std::to_string(c.Format.SampleRate) + " bytes/s " +
                             std::to_string(c.Format.ByteRate) + " flags " + std::to_string(c.Format.DecodeFlags);
    EXPECT_EQ(cfg.FrameLength, c.FrameLength) << what;
    EXPECT_EQ(cfg.HeaderBits, c.HeaderBits) << what;
    EXPECT_EQ(cfg.MaxSplit, c.MaxSplit) << what;
    if (c.MaxSplit > 1) {
      EXPECT_EQ(cfg.LengthBits, c.LengthBits) << what;
    }
    EXPECT_EQ(cfg.TableSet, c.TableSet) << what;
    EXPECT_EQ(cfg.NoiseCoding, c.Noise) << what;
  }
  // 44.1 kHz stereo at 32 kbit/s codes noise above 22050 x 0.4 = 8820 Hz.
  Config cfg;
  ASSERT_EQ(Config_Build(&cfg, Stream(0x0161, 2, 44100, 4000, 0x0001)), WMARES_OK);
  EXPECT_FLOAT_EQ(cfg.NoiseStartFreq, 8820.0f);
  EXPECT_EQ(cfg.Row[0].NoiseStart, 819);  // round(4096 x 8820 / 44100)
  // A bit rate of 0 is refused.
  EXPECT_EQ(Config_Build(&cfg, Stream(0x0161, 2, 44100, 0, 0x0001)), WMARES_NOT_SUPPORTED);
}

std::vector<int> Boundaries(const wma::BlockRow& row) { return std::vector<int>(row.Start, row.Start + row.Bands + 1); }

TEST(WmaConfig, BandLayouts) {
  Config cfg;
  // 44.1 kHz version 2, L = 128: the fixed layout on multiples of 4.
  ASSERT_EQ(Config_Build(&cfg, Stream(0x0161, 2, 44100, 16000, 0x001F)), WMARES_OK);
  EXPECT_EQ(Boundaries(cfg.Row[4]), (std::vector<int>{0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 72, 92, 128}));
  // 22050 Hz version 2, L = 256.
  ASSERT_EQ(Config_Build(&cfg, Stream(0x0161, 1, 22050, 8000, 0x000F)), WMARES_OK);
  EXPECT_EQ(Boundaries(cfg.Row[2]),
            (std::vector<int>{0, 4, 12, 20, 24, 36, 48, 64, 88, 104, 124, 148, 180, 220, 256}));
  // ... and L = 512 by rule, which gives the same boundaries as a fixed table.
  EXPECT_EQ(Boundaries(cfg.Row[1]), (std::vector<int>{0,   4,   8,   12,  20,  24,  28,  36,  44,  52,  60,  68,
                                                      80,  92,  108, 124, 148, 172, 204, 248, 296, 356, 440, 512}));
  // Version 1 at 8000 Hz, N = 512: 100, 200, 300, 400 Hz fall on 13, 26, 38, 51.
  ASSERT_EQ(Config_Build(&cfg, Stream(0x0160, 1, 8000, 3000, 0x0001)), WMARES_OK);
  EXPECT_EQ(std::vector<int>(cfg.Row[0].Start + 1, cfg.Row[0].Start + 5), (std::vector<int>{13, 26, 38, 51}));
  EXPECT_EQ(cfg.Row[0].Start[cfg.Row[0].Bands], 512);
}

// ---------------------------------------------------------------------------
// Synthesis
// ---------------------------------------------------------------------------

TEST(WmaSynthesis, Dct4MatchesTheTransform) {
  std::mt19937 rng(7);
  for (int length : {128, 256, 512, 1024, 2048, 4096}) {
    for (double scale : {1.0, std::sqrt(length / 2.0)}) {
      std::vector<int32_t> x(length), scratch(length);
      std::vector<double> in(length);
      for (int k = 0; k < length; ++k) x[k] = static_cast<int32_t>(in[k] = static_cast<int32_t>(rng()) >> 9);
      wma::Dct4(x.data(), length, wma::Pf_FromDouble(scale), scratch.data());
      double worst = 0;
      for (int n = 0; n < length; n += 7) {
        double y = 0;
        for (int k = 0; k < length; ++k) y += in[k] * std::cos(M_PI / length * (n + 0.5) * (k + 0.5));
        y *= 2.0 / length * scale;
        worst = std::max(worst, std::fabs(y - x[n]));
      }
      // Within half a step of the 16-bit output (32 units).
      EXPECT_LE(worst, 16.0) << "L " << length << " scale " << scale;
    }
  }
  // Version 2, L = 256: X[0] = 32 x 128 gives 32 cos(pi (n + 1/2) / 512),
  // a cosine of amplitude 1 after the final shift by 5.
  std::vector<int32_t> x(256, 0), scratch(256);
  x[0] = 32 * 128;
  wma::Dct4(x.data(), 256, wma::Pf_FromDouble(1.0), scratch.data());
  for (int n = 0; n < 256; ++n) EXPECT_NEAR(x[n], 32 * std::cos(M_PI * (n + 0.5) / 512), 1.0) << n;
}

TEST(WmaSynthesis, WindowEdgesFollowTheNeighbours) {
  // A 2048 block after a 512 block and before a 512 block: both edges are
  // 512 samples long, centred in their halves.
  const int32_t c = 1 << 20;
  std::vector<int32_t> y(2048, c), ola(4096, 0);
  wma::Window_Add(y.data(), 2048, 512, 512, ola.data());
  for (int n = 0; n < 768; ++n) ASSERT_EQ(ola[n], 0) << n;
  for (int n = 768; n < 1280; ++n) {
    const double w = std::sin(M_PI * (n - 768 + 0.5) / 1024);
    ASSERT_NEAR(std::fabs(ola[n]), c * w, 2) << n;
  }
  for (int n = 1280; n < 2816; ++n) ASSERT_EQ(std::abs(ola[n]), c) << n;
  for (int n = 2816; n < 3328; ++n) {
    const double w = std::cos(M_PI * (n - 2816 + 0.5) / 1024);
    ASSERT_NEAR(ola[n], c * w, 2) << n;
  }
  for (int n = 3328; n < 4096; ++n) ASSERT_EQ(ola[n], 0) << n;
}

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

struct Engine {
  WmaEngine* e = Wma_EngineNew(0, 0);
  int32_t status = 0;
  ~Engine() { Wma_EngineDelete(e); }
  WmaResult Init(const WmaStreamFormat& f) {
    const WmaPcmFormat pcm = {f.SampleRate, f.Channels, f.ChannelMask, 16, 2, 0};
    return Wma_EngineInit(e, &f, &pcm, nullptr, &status, nullptr);
  }
};

TEST(WmaEngineInit, RefusesWhatItDoesNotDecode) {
  struct Refusal {
    WmaStreamFormat Format;
    WmaPcmFormat Pcm;
    WmaResult Result;
  };
  const WmaStreamFormat good = Stream(0x0161, 2, 44100, 16000, 0x0001);
  const WmaPcmFormat pcm = {44100, 2, 0, 16, 2, 0};
  auto with = [&](auto change) {
    Refusal r = {good, pcm, WMARES_NOT_SUPPORTED};
    change(r);
    return r;
  };
  const Refusal cases[] = {
      with([](Refusal& r) { r.Format.FormatTag = 0x0162; }),  // professional
      with([](Refusal& r) { r.Format.FormatTag = 0x0163; }),  // lossless
      with([](Refusal& r) { r.Format.FormatTag = 0x000A; }),  // voice
      with([](Refusal& r) { r.Format.Channels = r.Pcm.Channels = 3; }),
      with([](Refusal& r) { r.Format.SampleRate = r.Pcm.SampleRate = 48001; }),
      with([](Refusal& r) { r.Format.BitsPerSample = 24; }),
      with([](Refusal& r) { r.Pcm.Channels = 1; }),
      with([](Refusal& r) { r.Pcm.SampleRate = 22050; }),
      with([](Refusal& r) { r.Format.ByteRate = 0; }),
      with([](Refusal& r) {
        r.Format.ByteRate = 0x80000000u;
        r.Result = WMARES_INVALID_ARG;
      }),
      with([](Refusal& r) {
        r.Format.BlockAlign = 0;
        r.Result = WMARES_INVALID_ARG;
      }),
      with([](Refusal& r) {
        r.Pcm.BytesPerSample = 3;
        r.Result = WMARES_INVALID_ARG;
      }),
  };
  for (const Refusal& r : cases) {
    Engine e;
    EXPECT_EQ(Wma_EngineInit(e.e, &r.Format, &r.Pcm, nullptr, &e.status, nullptr), r.Result)
        << "tag " << r.Format.FormatTag << " channels " << r.Format.Channels << " rate " << r.Format.SampleRate;
    EXPECT_EQ(e.status, WMA_STATUS_NONE);
  }
  Engine e;
  EXPECT_EQ(Wma_EngineInit(e.e, nullptr, &pcm, nullptr, &e.status, nullptr), WMARES_INVALID_ARG);
  const WmaDecodeOptions options = {1};
  EXPECT_EQ(Wma_EngineInit(e.e, &good, &pcm, &options, &e.status, nullptr), WMARES_NOT_SUPPORTED);
  EXPECT_EQ(e.Init(good), WMARES_OK);
  EXPECT_EQ(e.status, WMA_STATUS_NEED_INPUT);
  EXPECT_EQ(Wma_EngineNew(1, -1), nullptr);
}

TEST(WmaEngineState, CallsOutOfTurnAreRefused) {
  Engine e;
  ASSERT_EQ(e.Init(Stream(0x0161, 1, 22050, 4000, 0x0001)), WMARES_OK);
  uint32_t samples = 0, bytes = 0;
  uint8_t buffer[64];
  EXPECT_EQ(Wma_EngineDecode(e.e, &samples, &e.status, nullptr), WMARES_WRONG_STATE);
  EXPECT_EQ(Wma_EngineGetPcm(e.e, 16, &samples, buffer, sizeof(buffer), &bytes, nullptr, &e.status),
            WMARES_WRONG_STATE);
  EXPECT_EQ(Wma_EngineInput(e.e, nullptr, 4, 1, 0, 0, 0, &e.status, nullptr), WMARES_INVALID_ARG);
  // A packet of zeros: one silent frame's worth of bits that decodes to no
  // coded channel; then the bits run out and the engine asks for input.
  const std::vector<uint8_t> zeros(1000, 0);
  EXPECT_EQ(Wma_EngineInput(e.e, zeros.data(), 1000, 1, 0, 0, 0, &e.status, nullptr), WMARES_OK);
  EXPECT_EQ(e.status, WMA_STATUS_DECODE);
  EXPECT_EQ(Wma_EngineDecode(e.e, &samples, &e.status, nullptr), WMARES_OK);
}

// Mono writes one 16-bit value per sample frame, stereo two; samples beyond
// the 16-bit range are clamped.
TEST(WmaOutput, ClampsAndInterleaves) {
  for (uint16_t channels : {1, 2}) {
    Engine e;
    ASSERT_EQ(e.Init(Stream(0x0161, channels, 22050, 8000, 0x0001)), WMARES_OK);
    const int32_t values[] = {40000, -40000, 32767, -32768, 5, -5};
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < 6; ++i) e.e->Ch[c].Ola[i] = values[i] * 32 * (c ? -1 : 1);
    e.e->ReadyPos = 6;
    e.e->Status = WMA_STATUS_PCM_READY;
    uint8_t buffer[32] = {};
    uint32_t samples = 0, bytes = 0;
    // At most what fits the buffer: 4 sample frames of two channels.
    ASSERT_EQ(Wma_EngineGetPcm(e.e, 100, &samples, buffer, 4u * 2 * channels, &bytes, nullptr, &e.status), WMARES_OK);
    EXPECT_EQ(samples, 4u);
    EXPECT_EQ(bytes, 8u * channels);
    EXPECT_EQ(e.status, WMA_STATUS_PCM_READY);
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < channels; ++c) {
        const int at = 2 * (i * channels + c);
        const int16_t v = static_cast<int16_t>(buffer[at] | buffer[at + 1] << 8);
        EXPECT_EQ(v, std::clamp(values[i] * (c ? -1 : 1), -32768, 32767)) << "sample " << i << " channel " << c;
      }
    ASSERT_EQ(Wma_EngineGetPcm(e.e, 100, &samples, buffer, sizeof(buffer), &bytes, nullptr, &e.status), WMARES_OK);
    EXPECT_EQ(samples, 2u);
    EXPECT_EQ(e.status, WMA_STATUS_DECODE);
  }
}

// The escape width follows the total gain: a gain field of 127, 127, 3 is
// 258 and escapes with 9 bits.
TEST(WmaSubframe, TotalGainAndEscapeWidth) {
  struct GainCase {
    std::vector<int> Fields;
    int Gain;
    int EscapeBits;
  };
  const GainCase cases[] = {{{13}, 14, 13}, {{14}, 15, 12}, {{43}, 44, 10}, {{44}, 45, 9}, {{127, 127, 3}, 258, 9}};
  for (const GainCase& c : cases) {
    Engine e;
    ASSERT_EQ(e.Init(Stream(0x0161, 1, 22050, 4000, 0x0001)), WMARES_OK);
    wmasynth::Bits bits;
    bits.Put(1, 1);  // channel 0 coded
    for (int f : c.Fields) bits.Put(static_cast<uint32_t>(f), 7);
    std::vector<uint8_t> packet((bits.Size() + 7) / 8);
    for (size_t i = 0; i < bits.Size(); ++i) packet[i / 8] |= static_cast<uint8_t>(bits.At(i) << (7 - i % 8));
    // The packet ends after the gain: decoding stops at the exponents for
    // more input.
    ASSERT_GE(Wma_EngineInput(e.e, packet.data(), static_cast<uint32_t>(packet.size()), 1, 0, 0, 0, &e.status, nullptr), 0);
    uint32_t samples = 0;
    ASSERT_EQ(Wma_EngineDecode(e.e, &samples, &e.status, nullptr), WMARES_OK);
    EXPECT_EQ(e.status, WMA_STATUS_NEED_INPUT);
    EXPECT_EQ(e.e->SubStep, wma::SUB_EXPONENTS);
    EXPECT_EQ(e.e->TotalGain, c.Gain);
    EXPECT_EQ(e.e->EscapeBits, c.EscapeBits);
  }
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

WmaFile SyntheticFile(const WmaSynthRecipe& recipe) {
  wmasynth::Writer writer(recipe);
  WmaFile file;
  file.Format = writer.Format();
  for (auto& p : writer.Superframes()) file.Packets.push_back({p, -1});
  return file;
}

const WmaSynthRecipe kStream = {"test", 0x0161, 2, 44100, 16000, 0x0007, 24, 31, false};

// Decodes packets with their times; each fetched piece's time with the
// sample index it starts at.
struct Timed {
  std::vector<int16_t> Samples;
  std::vector<std::pair<size_t, int64_t>> Times;
};

Timed DecodeTimed(const WmaFile& file, const std::vector<int64_t>& times) {
  Engine e;
  Timed out;
  EXPECT_EQ(e.Init(file.Format), WMARES_OK);
  std::vector<uint8_t> buffer(1 << 18);
  for (size_t p = 0; p < file.Packets.size(); ++p) {
    const bool hasTime = p < times.size() && times[p] >= 0;
    Wma_EngineInput(e.e, file.Packets[p].Data.data(), static_cast<uint32_t>(file.Packets[p].Data.size()), 1, 0, hasTime,
                    hasTime ? times[p] : 0, &e.status, nullptr);
    for (int guard = 0; guard < 10000 && (e.status == WMA_STATUS_DECODE || e.status == WMA_STATUS_PCM_READY);
         ++guard) {
      uint32_t samples = 0, bytes = 0;
      int64_t time = 0;
      if (e.status == WMA_STATUS_DECODE) {
        Wma_EngineDecode(e.e, &samples, &e.status, nullptr);
        continue;
      }
      Wma_EngineGetPcm(e.e, 32767, &samples, buffer.data(), static_cast<uint32_t>(buffer.size()), &bytes, &time,
                       &e.status);
      out.Times.push_back({out.Samples.size() / file.Format.Channels, time});
      for (uint32_t i = 0; i < bytes / 2; ++i) out.Samples.push_back(static_cast<int16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8));
    }
  }
  return out;
}

// Three packets with times T1, T2, T3 before the next packet start: T1 and
// T3 stay queued, T2 is forgotten. Packets without a time leave the output
// times running on from the sample count.
TEST(WmaEngineTimes, QueueKeepsTheFirstAndTheLast) {
  const WmaFile file = SyntheticFile({"test", 0x0161, 1, 44100, 16000, 0x0003, 12, 32, false});
  Engine e;
  ASSERT_EQ(e.Init(file.Format), WMARES_OK);
  const int64_t t1 = 10000000, t2 = 15000000, t3 = 20000000;  // 1 s, 1.5 s, 2 s
  for (int p = 0; p < 3; ++p)
    Wma_EngineInput(e.e, file.Packets[p].Data.data(), static_cast<uint32_t>(file.Packets[p].Data.size()), 1, 0, 1,
                    p == 0 ? t1 : p == 1 ? t2 : t3, &e.status, nullptr);
  EXPECT_EQ(e.e->TimeCount, 2);
  EXPECT_EQ(e.e->Times[0], t1);
  EXPECT_EQ(e.e->Times[1], t3);
  uint32_t samples = 0;
  ASSERT_EQ(Wma_EngineDecode(e.e, &samples, &e.status, nullptr), WMARES_OK);
  // The first packet start set the position from T1 (then the first frame
  // added its rising edge); T3 waits.
  EXPECT_EQ(e.e->TimeCount, 1);
  EXPECT_EQ(e.e->Times[0], t3);
  EXPECT_EQ(e.e->Position, 44100 + 2048);

  // A stream whose packets carry no time: each piece starts where the
  // previous one ended.
  const Timed timed = DecodeTimed(file, {t1});
  ASSERT_GE(timed.Times.size(), 3u);
  for (const auto& [index, time] : timed.Times) {
    // The first delivered sample lies a rising edge (N) after the time.
    const int64_t expected = t1 + (static_cast<int64_t>(index) + 2048) * 10000000 / 44100;
    EXPECT_EQ(time, expected) << "sample " << index;
  }
}

// Sequence numbers run modulo 16: 14, 15, 0, 1 are continuous; 3 after 1 is
// a lost packet, after which decoding restarts at the first frame that
// begins in the next packet and runs exactly as before; the first packet
// after a reset may carry any number.
TEST(WmaEngineStream, LostPacketsResynchronise) {
  WmaFile file = SyntheticFile(kStream);
  ASSERT_GE(file.Packets.size(), 12u);
  auto setSequence = [&](size_t p, int s) { file.Packets[p].Data[0] = static_cast<uint8_t>((file.Packets[p].Data[0] & 15) | s << 4); };
  for (size_t p = 0; p < file.Packets.size(); ++p) setSequence(p, static_cast<int>((p + 14) % 16));
  const WmaDecoded clean = WmaFile_Decode(file, 0, true);
  ASSERT_EQ(clean.Init, WMARES_OK);

  Engine e;
  ASSERT_EQ(e.Init(file.Format), WMARES_OK);
  std::vector<int16_t> out;
  std::vector<uint8_t> buffer(1 << 18);
  std::vector<WmaResult> results;
  for (size_t p = 0; p < file.Packets.size(); ++p) {
    if (p == 5) continue;  // lost in transport
    results.push_back(Wma_EngineInput(e.e, file.Packets[p].Data.data(), static_cast<uint32_t>(file.Packets[p].Data.size()),
                                      1, p + 1 == file.Packets.size(), 0, 0, &e.status, nullptr));
    for (int guard = 0; guard < 10000 && (e.status == WMA_STATUS_DECODE || e.status == WMA_STATUS_PCM_READY); ++guard) {
      uint32_t samples = 0, bytes = 0;
      if (e.status == WMA_STATUS_DECODE) {
        ASSERT_EQ(Wma_EngineDecode(e.e, &samples, &e.status, nullptr), WMARES_OK);
        continue;
      }
      Wma_EngineGetPcm(e.e, 32767, &samples, buffer.data(), static_cast<uint32_t>(buffer.size()), &bytes, nullptr, &e.status);
      for (uint32_t i = 0; i < bytes / 2; ++i) out.push_back(static_cast<int16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8));
    }
  }
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i == 5 ? WMARES_LOST_PACKET : WMARES_OK) << i;
  ASSERT_LT(out.size(), clean.Samples.size());
  // From a few frames after the gap on, the samples are those of the
  // uninterrupted decode (compared from the end).
  const size_t tail = 4 * 2048 * 2;
  ASSERT_GT(out.size(), tail);
  EXPECT_TRUE(std::equal(out.end() - tail, out.end(), clean.Samples.end() - tail));

  // After a reset any sequence number is accepted.
  Wma_EngineReset(e.e);
  setSequence(9, 3);
  EXPECT_EQ(Wma_EngineInput(e.e, file.Packets[9].Data.data(), static_cast<uint32_t>(file.Packets[9].Data.size()), 1, 0,
                            0, 0, &e.status, nullptr),
            WMARES_OK);
}

// A frame header naming a block length the stream does not have: the
// engine drops the frame and the rest of its packet, resets itself and
// resumes at the first whole frame of the next packet.
TEST(WmaEngineStream, BrokenFrameResets) {
  // 22050 Hz mono, three block lengths: length fields of two bits, 3 unused
  // (no noise coding, whose generator would run on differently).
  const WmaSynthRecipe recipe = {"test", 0x0161, 1, 22050, 3600, 0x000F, 24, 33, false};
  WmaFile file = SyntheticFile(recipe);
  Config cfg;
  ASSERT_EQ(Config_Build(&cfg, file.Format), WMARES_OK);
  ASSERT_EQ(cfg.Rows, 3);
  ASSERT_EQ(cfg.LengthBits, 2);
  ASSERT_FALSE(cfg.NoiseCoding);
  const WmaDecoded clean = WmaFile_Decode(file, 0, true);
  // The frame header of packet 6's first frame: e1 = 3.
  std::vector<uint8_t>& p = file.Packets.at(6).Data;
  uint32_t offset = 0;
  for (int i = 0; i < cfg.ByteOffsetBits + 3; ++i) offset = offset << 1 | ((p[(8 + i) / 8] >> (7 - (8 + i) % 8)) & 1);
  const int at = cfg.HeaderBits + static_cast<int>(offset);
  for (int i = 0; i < 2; ++i) p[(at + i) / 8] |= static_cast<uint8_t>(1 << (7 - (at + i) % 8));
  const WmaDecoded broken = WmaFile_Decode(file, 0, true);
  ASSERT_EQ(broken.Init, WMARES_OK);
  ASSERT_LT(broken.Samples.size(), clean.Samples.size());
  const size_t tail = 4 * 1024;
  EXPECT_TRUE(std::equal(broken.Samples.end() - tail, broken.Samples.end(), clean.Samples.end() - tail));
}

// Without the end of the input signalled, the falling edge of the last
// frame stays held back; with it, it is delivered (N samples after a full
// block).
TEST(WmaEngineStream, EndOfInputDeliversTheTail) {
  const WmaFile file = SyntheticFile({"test", 0x0161, 2, 44100, 16000, 0x0003, 8, 34, false});
  const WmaDecoded held = WmaFile_Decode(file, 0, false);
  const WmaDecoded all = WmaFile_Decode(file, 0, true);
  ASSERT_EQ(all.Samples.size(), held.Samples.size() + 2048 * 2);
  EXPECT_TRUE(std::equal(held.Samples.begin(), held.Samples.end(), all.Samples.begin()));
}

}  // namespace
