// AAC-LC engine against ffmpeg's own decode of ffmpeg-made fixtures
// (tools/fixtures/aac_fixtures.sh), plus the configuration sources and
// hostile frames, with the filterbank of this processor (VELMORA_CPU_FLAGS
// limits it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/aac/aac.h"
#include "tests/audio/pcm_compare.h"
#include "tests/support/isolation.h"
#include "tests/support/this_cpu.h"
#include "devsupport/aac_pcm.h"

namespace {

std::string Fixture(const std::string& name) { return testsupport::ReadFile(testsupport::DataDir() + "/aac/" + name); }

std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

struct Engine {
  AacState state;
  Engine() { Aac_Init(&state, testsupport::ThisCpuCaps(), Mem_SystemAllocator(), true); }
  ~Engine() { Aac_Close(&state); }
};

// Padded copy: the bit reader looks up to 4 bytes past the data.
std::vector<uint8_t> Padded(const std::string& bytes) {
  std::vector<uint8_t> v(bytes.begin(), bytes.end());
  v.resize(v.size() + 8, 0);
  return v;
}

struct Decoded {
  int channels = 0;
  int rate = 0;
  std::vector<double> pcm;  // interleaved, full scale 1.0
};

// Decodes a byte stream the way the codec node does: header first, then
// frame by frame, one byte skipped after a damaged frame.
Decoded DecodeStream(AacState* s, const uint8_t* data, int length, int start) {
  Decoded out;
  int pos = start;
  while (pos < length) {
    int32_t* planes[AAC_MAX_CHANNELS];
    int bytes = 0;
    const int used = Aac_DecodeFrame(s, data + pos, length - pos, planes, &bytes);
    pos += used ? used : 1;
    if (!bytes) continue;
    AudioFormat f = {};
    Aac_OutputFormat(s, &f);
    out.channels = f.Channels;
    out.rate = f.SampleRate;
    for (int n = 0; n < bytes / 4; ++n)
      for (int c = 0; c < f.Channels; ++c) out.pcm.push_back(planes[c][n] / 134217728.0);
  }
  return out;
}

Decoded DecodeFile(const std::string& name) {
  const std::string file = Fixture(name + ".aac");
  std::vector<uint8_t> data = Padded(file);
  Engine e;
  const int header = Aac_ParseHeader(&e.state, data.data(), static_cast<int>(file.size()));
  EXPECT_GE(header, 0) << name;
  return DecodeStream(&e.state, data.data(), static_cast<int>(file.size()), header);
}

// ffmpeg outputs the first (priming) frame, which the engine decodes but
// does not output.
std::vector<float> Reference(const std::string& name, int channels) {
  std::vector<float> ref = Floats(Fixture(name + ".f32"));
  ref.erase(ref.begin(), ref.begin() + std::min<size_t>(ref.size(), 1024 * static_cast<size_t>(channels)));
  return ref;
}

struct FixtureCase {
  const char* name;
  int channels;
  int rate;
};

class AacFixture : public ::testing::TestWithParam<FixtureCase> {};

// Without noise substitution the decode matches ffmpeg's to at least 60 dB.
TEST_P(AacFixture, MatchesReferenceDecode) {
  const FixtureCase& c = GetParam();
  const Decoded ours = DecodeFile(c.name);
  ASSERT_EQ(ours.channels, c.channels);
  EXPECT_EQ(ours.rate, c.rate);
  const std::vector<float> ref = Reference(c.name, c.channels);
  ASSERT_EQ(ours.pcm.size(), ref.size());
  const double snr = pcmcompare::SnrDb(ours.pcm, ref, ref.size());
  EXPECT_GE(snr, 60.0) << c.name;
  RecordProperty("snr_db", std::to_string(snr));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AacFixture,
                         ::testing::Values(FixtureCase{"mono_8k", 1, 8000}, FixtureCase{"mono_11k_tns", 1, 11025},
                                           FixtureCase{"mono_16k_short", 1, 16000},
                                           FixtureCase{"mono_24k_tns", 1, 24000},
                                           FixtureCase{"stereo_22k_ms", 2, 22050},
                                           FixtureCase{"stereo_32k_is", 2, 32000},
                                           FixtureCase{"stereo_44k_short", 2, 44100},
                                           FixtureCase{"stereo_48k", 2, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise substitution draws its own noise: the band energies agree within 1 dB,
// also in a pair whose noise bands share their random values through the
// middle/side flags (each channel keeps its own level).
TEST(AacNoiseSubstitution, BandEnergiesMatchReference) {
  for (const FixtureCase c : {FixtureCase{"pns_mono_16k", 1, 16000}, FixtureCase{"pns_stereo_22k", 2, 22050},
                              FixtureCase{"pns_ms_48k", 2, 48000}}) {
    const Decoded ours = DecodeFile(c.name);
    ASSERT_EQ(ours.channels, c.channels);
    const std::vector<float> refFloat = Reference(c.name, c.channels);
    ASSERT_EQ(ours.pcm.size(), refFloat.size());
    const std::vector<double> ref(refFloat.begin(), refFloat.end());
    double worst = 0;
    for (const pcmcompare::BandDeviation& d : pcmcompare::BandDeviations(ours.pcm, ref, c.channels)) {
      worst = std::max(worst, std::fabs(d.Db));
      EXPECT_NEAR(d.Db, 0.0, 1.0) << c.name << " channel " << d.Channel << " band " << d.Band;
    }
    RecordProperty(std::string(c.name) + "_worst_band_db", std::to_string(worst));
  }
}

// A 5.1 stream comes out as two planes: L + Ls and R + Rs at 463/2048, the
// centre at 656/2048, the LFE dropped (ffmpeg orders its six channels
// FL FR FC LFE BL BR).
TEST(AacDownmix, SurroundBecomesStereo) {
  const Decoded ours = DecodeFile("surround_8k");
  ASSERT_EQ(ours.channels, 2);
  const std::vector<float> six = Reference("surround_8k", 6);
  ASSERT_EQ(ours.pcm.size() / 2, six.size() / 6);
  std::vector<float> expected;
  for (size_t n = 0; n < six.size() / 6; ++n) {
    const float* s = &six[n * 6];
    expected.push_back((s[0] + s[4]) * 463.0f / 2048 + s[2] * 656.0f / 2048);
    expected.push_back((s[1] + s[5]) * 463.0f / 2048 + s[2] * 656.0f / 2048);
  }
  const double snr = pcmcompare::SnrDb(ours.pcm, expected, expected.size());
  EXPECT_GE(snr, 60.0);
  RecordProperty("snr_db", std::to_string(snr));
}

// Single bit flips of an ADTS file (tools/fixtures/aac_damaged_fixtures.sh):
// no louder than ffmpeg's decode of the same file. A frame found damaged
// at a later element is dropped whole, its channels' overlap untouched, as
// is one with reserved syntax (codebook 12, gain control, pulses in short
// windows, TNS orders above the profile's).
TEST(AacDamage, BitFlipsAreNoLouderThanTheReference) {
  std::istringstream peaks(Fixture("damaged/peaks.txt"));
  std::string name;
  int reference = 0, files = 0;
  while (peaks >> name >> reference) {
    SCOPED_TRACE(name);
    ++files;
    const std::string file = Fixture("damaged/" + name);
    std::vector<uint8_t> data = Padded(file);
    Engine e;
    const int header = Aac_ParseHeader(&e.state, data.data(), static_cast<int>(file.size()));
    ASSERT_GE(header, 0);
    const Decoded ours = DecodeStream(&e.state, data.data(), static_cast<int>(file.size()), header);
    double peak = 0;
    for (double v : ours.pcm) peak = std::max(peak, std::fabs(v) * 32768);
    EXPECT_LE(peak, reference * 1.05 + 64);
  }
  EXPECT_EQ(files, 3);
}

// ADTS frames without their headers, framed by an AudioSpecificConfig, and
// the same blocks after an ADIF header decode exactly as the ADTS stream.
TEST(AacConfiguration, ConfigAndAdifGiveTheAdtsResult) {
  const std::string file = Fixture("stereo_22k_ms.aac");
  const Decoded adts = DecodeFile("stereo_22k_ms");
  std::string blocks;
  std::vector<std::string> frames;
  for (size_t pos = 0; pos + 7 <= file.size();) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + pos;
    const size_t length = size_t(p[3] & 3) << 11 | size_t(p[4]) << 3 | p[5] >> 5;
    const size_t header = (p[1] & 1) ? 7 : 9;
    frames.push_back(file.substr(pos + header, length - header));
    blocks += frames.back();
    pos += length;
  }
  // AudioSpecificConfig: LC, rate index 7 (22050), two channels.
  {
    Engine e;
    const uint8_t asc[2] = {0x13, 0x90};
    ASSERT_EQ(Aac_ParseConfig(&e.state, asc, 2), 1);
    Decoded framed;
    for (const std::string& f : frames) {
      std::vector<uint8_t> d = Padded(f);
      Decoded one = DecodeStream(&e.state, d.data(), static_cast<int>(f.size()), 0);
      framed.pcm.insert(framed.pcm.end(), one.pcm.begin(), one.pcm.end());
    }
    EXPECT_EQ(framed.pcm, adts.pcm);
  }
  // ADIF: constant rate, one program config with one pair element.
  {
    std::vector<uint8_t> h = {'A', 'D', 'I', 'F'};
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) {
        acc = acc << 1 | ((v >> i) & 1);
        if (++bits == 8) {
          h.push_back(static_cast<uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      }
    };
    put(0, 1);        // no copyright id
    put(0, 2);        // original, home
    put(0, 1);        // constant rate
    put(64000, 23);   // bit rate
    put(0, 4);        // one program config
    put(0, 20);       // buffer fullness
    put(0, 4);        // PCE: tag
    put(1, 2);        // LC
    put(7, 4);        // 22050 Hz
    put(1, 4);        // one front element
    put(0, 4 + 4 + 2 + 3 + 4);
    put(0, 3);        // no mixdowns
    put(1, 1);        // front: pair
    put(0, 4);        // tag 0
    while (bits) put(0, 1);
    put(0, 8);        // no comment
    const size_t headerBytes = h.size();
    std::string stream(h.begin(), h.end());
    stream += blocks;
    std::vector<uint8_t> d = Padded(stream);
    Engine e;
    ASSERT_EQ(Aac_ParseHeader(&e.state, d.data(), static_cast<int>(stream.size())), int(headerBytes));
    EXPECT_EQ(e.state.SampleRate, 22050);
    EXPECT_EQ(e.state.Channels, 2);
    const Decoded adif = DecodeStream(&e.state, d.data(), static_cast<int>(stream.size()), int(headerBytes));
    EXPECT_EQ(adif.pcm, adts.pcm);
  }
}

TEST(AacConfiguration, AcceptsOnlyLowComplexity) {
  struct Case {
    std::vector<uint8_t> config;
    int accepted;
  } cases[] = {
      {{0x12, 0x10}, 1},        // LC, 44100 Hz, stereo
      {{0x11, 0x88}, 1},        // LC, 48000 Hz, mono
      {{0x0A, 0x10}, 0},        // object type 1 (main)
      {{0x2B, 0x92, 0x08}, 0},  // object type 5 (SBR) refused
      {{0x17, 0x90}, 0},        // rate index 15 (explicit rate)
      {{0x16, 0x90}, 0},        // rate index 13
      {{0x12, 0x14}, 0},        // 960-sample frames
      {{0x12, 0x40}, 0},        // channel configuration 8
      {{0x12}, 0},              // too short
      {{0x12, 0x00}, 0},        // configuration 0 without a program config
  };
  for (const Case& c : cases) {
    Engine e;
    EXPECT_EQ(Aac_ParseConfig(&e.state, c.config.data(), static_cast<int>(c.config.size())), c.accepted)
        << int(c.config[0]) << " " << (c.config.size() > 1 ? int(c.config[1]) : -1);
  }
  // ADTS with profile 0 (main) is refused; with profile 1 accepted.
  std::string file = Fixture("mono_8k.aac");
  std::vector<uint8_t> d = Padded(file);
  Engine lc;
  EXPECT_EQ(Aac_ParseHeader(&lc.state, d.data(), static_cast<int>(file.size())), 0);
  EXPECT_EQ(lc.state.SampleRate, 8000);
  EXPECT_EQ(lc.state.Channels, 1);
  d[2] &= 0x3F;
  Engine main;
  EXPECT_EQ(Aac_ParseHeader(&main.state, d.data(), static_cast<int>(file.size())), -1);
}

// A valid ADTS stream of another profile is refused with a text that names
// the profile, not as a stream without headers.
TEST(AacConfiguration, OtherProfilesAreNamedWhenRefused) {
  const std::string main = Fixture("main_profile.aac");
  std::string ltp = main;
  ltp[2] = static_cast<char>(ltp[2] | 0xC0);  // profile 3: long-term prediction
  struct Case {
    std::string stream;
    AacOpenKind kind;
    const char16_t* text;
  } cases[] = {
      {main, AacOpenKind::Profile, u"the AAC Main profile is not supported (only Low Complexity)"},
      {ltp, AacOpenKind::Profile, u"the AAC LTP profile is not supported (only Low Complexity)"},
      {std::string(2000, 'x'), AacOpenKind::NoHeader, u"no ADTS or ADIF header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = Padded(c.stream);
    Engine e;
    const AacOpenResult r = AacOpenStream(&e.state, d.data(), static_cast<int>(c.stream.size()));
    EXPECT_EQ(r.Kind, c.kind);
    char16_t text[256];
    AacOpenText(r, text, 256);
    EXPECT_EQ(std::u16string(text), std::u16string(c.text));
  }
}

// After a reset the next frame primes the overlap and is not output; junk
// before the first header is skipped.
TEST(AacFraming, ResetSkipsOneFrameAndJunkIsSkipped) {
  const std::string file = "junk-junk" + Fixture("mono_8k.aac");
  std::vector<uint8_t> d = Padded(file);
  Engine e;
  ASSERT_EQ(Aac_ParseHeader(&e.state, d.data(), static_cast<int>(file.size())), 0);
  int32_t* planes[AAC_MAX_CHANNELS];
  int bytes = -1;
  int pos = Aac_DecodeFrame(&e.state, d.data(), static_cast<int>(file.size()), planes, &bytes);
  EXPECT_GT(pos, 9);
  EXPECT_EQ(bytes, 0);  // first frame after configuration
  pos += Aac_DecodeFrame(&e.state, d.data() + pos, static_cast<int>(file.size()) - pos, planes, &bytes);
  EXPECT_EQ(bytes, 4096);
  Aac_Reset(&e.state);
  pos += Aac_DecodeFrame(&e.state, d.data() + pos, static_cast<int>(file.size()) - pos, planes, &bytes);
  EXPECT_EQ(bytes, 0);
  Aac_DecodeFrame(&e.state, d.data() + pos, static_cast<int>(file.size()) - pos, planes, &bytes);
  EXPECT_EQ(bytes, 4096);
}

// Raw blocks written bit by bit.
struct Bits {
  std::vector<uint8_t> bytes;
  int fill = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (fill == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - fill));
      fill = (fill + 1) & 7;
    }
  }
  void Put(const char* s) {
    for (; *s; ++s) Put(*s == '1', 1);
  }
};

// One long-window SCE at 44100 Hz; `body` follows ics_info.
int DecodeBlock(AacState* s, const Bits& b, int32_t** planes, int* bytes) {
  std::vector<uint8_t> d = b.bytes;
  d.resize(d.size() + 8, 0);
  return Aac_DecodeFrame(s, d.data(), static_cast<int>(b.bytes.size()), planes, bytes);
}

TEST(AacHostile, RefusedFramesConsumeNothing) {
  const uint8_t asc[2] = {0x12, 0x08};  // LC, 44100 Hz, mono
  struct Case {
    const char* what;
    void (*write)(Bits&);
  } cases[] = {
      {"coupling channel element", [](Bits& b) { b.Put(2, 3); b.Put(0, 16); }},
      {"section past max_sfb",
       [](Bits& b) {
         b.Put(0, 3), b.Put(0, 4), b.Put(100, 8);                 // SCE, tag, global gain
         b.Put(0, 1), b.Put(0, 2), b.Put(0, 1), b.Put(1, 6), b.Put(0, 1);  // long window, max_sfb 1
         b.Put(1, 4), b.Put(2, 5);                                // codebook 1 for 2 bands
         b.Put(7, 3);
       }},
      {"scale factor above 255",
       [](Bits& b) {
         b.Put(0, 3), b.Put(0, 4), b.Put(255, 8);
         b.Put(0, 1), b.Put(0, 2), b.Put(0, 1), b.Put(2, 6), b.Put(0, 1);  // max_sfb 2
         b.Put(1, 4), b.Put(2, 5);
         b.Put("0"), b.Put("1010");  // deltas 0 and +1
         b.Put(0, 3), b.Put(0, 16), b.Put(7, 3);
       }},
      {"max_sfb beyond the band table",
       [](Bits& b) {
         b.Put(0, 3), b.Put(0, 4), b.Put(100, 8);
         b.Put(0, 1), b.Put(0, 2), b.Put(0, 1), b.Put(63, 6), b.Put(0, 1);
         b.Put(7, 3);
       }},
      {"prediction data", [](Bits& b) {
         b.Put(0, 3), b.Put(0, 4), b.Put(100, 8);
         b.Put(0, 1), b.Put(0, 2), b.Put(0, 1), b.Put(0, 6), b.Put(1, 1);
         b.Put(7, 3);
       }},
      {"missing END", [](Bits& b) { b.Put(4, 3), b.Put(0, 4), b.Put(0, 1), b.Put(200, 8); }},
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(Aac_ParseConfig(&e.state, asc, 2), 1);
    Bits b;
    c.write(b);
    int32_t* planes[AAC_MAX_CHANNELS];
    int bytes = -1;
    EXPECT_EQ(DecodeBlock(&e.state, b, planes, &bytes), 0) << c.what;
    EXPECT_EQ(bytes, 0) << c.what;
  }
}

// Two noise bands of a pair with middle/side on every band: the right
// channel receives an exact copy of the left channel's noise.
TEST(AacNoiseSubstitution, PairWithMidSideSharesTheNoise) {
  const uint8_t asc[2] = {0x12, 0x10};  // LC, 44100 Hz, stereo
  Engine e;
  ASSERT_EQ(Aac_ParseConfig(&e.state, asc, 2), 1);
  Bits b;
  b.Put(1, 3), b.Put(0, 4), b.Put(1, 1);                       // CPE, common window
  b.Put(0, 1), b.Put(0, 2), b.Put(0, 1), b.Put(4, 6), b.Put(0, 1);  // long, max_sfb 4
  b.Put(2, 2);                                                 // middle/side on every band
  for (int ch = 0; ch < 2; ++ch) {
    b.Put(120, 8);                 // global gain
    b.Put(13, 4), b.Put(4, 5);     // four noise bands
    b.Put(256 + 20, 9);            // first noise energy
    b.Put("0"), b.Put("0"), b.Put("0");
    b.Put(0, 3);                   // pulse, TNS, gain control
  }
  b.Put(7, 3);
  int32_t* planes[AAC_MAX_CHANNELS];
  int bytes = 0;
  for (int frame = 0; frame < 2; ++frame) ASSERT_GT(DecodeBlock(&e.state, b, planes, &bytes), 0);
  ASSERT_EQ(bytes, 4096);
  double energy = 0;
  for (int n = 0; n < 1024; ++n) {
    EXPECT_EQ(planes[0][n], planes[1][n]);
    energy += double(planes[0][n]) * planes[0][n];
  }
  EXPECT_GT(energy, 0);
}

// Junk before an ADTS frame that cannot be decoded is consumed with the
// failed attempt, so that the caller, skipping byte by byte, decodes such a
// frame once and not again for every byte of junk before it; a stretch
// without any sync word is consumed as far as it was searched.
TEST(AacHostile, JunkBeforeAFailedFrameIsConsumed) {
  Bits frame;  // ADTS header (LC, 44.1 kHz, stereo, no CRC), then a coupling element
  frame.Put(0xFFF, 12), frame.Put(0, 1), frame.Put(0, 2), frame.Put(1, 1);
  frame.Put(1, 2), frame.Put(4, 4), frame.Put(0, 1), frame.Put(2, 3), frame.Put(0, 4);
  frame.Put(7 + 4, 13), frame.Put(0x7FF, 11), frame.Put(0, 2);
  frame.Put(2, 3), frame.Put(0, 29);
  // 100 bytes of junk, the frame, 2000 bytes of junk, 8 bytes of padding.
  const int length = static_cast<int>(100 + frame.bytes.size() + 2000);
  std::vector<uint8_t> data(static_cast<size_t>(length), 0x55);
  std::copy(frame.bytes.begin(), frame.bytes.end(), data.begin() + 100);
  data.resize(data.size() + 8, 0);
  Engine e;
  ASSERT_EQ(Aac_ParseHeader(&e.state, data.data() + 100, length - 100), 0);
  int32_t* planes[AAC_MAX_CHANNELS];
  int bytes = -1;
  EXPECT_EQ(Aac_DecodeFrame(&e.state, data.data(), length, planes, &bytes), 100);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(Aac_DecodeFrame(&e.state, data.data() + 100, length - 100, planes, &bytes), 0);
  EXPECT_EQ(Aac_DecodeFrame(&e.state, data.data() + 101, length - 101, planes, &bytes), 1024);
  EXPECT_EQ(Aac_DecodeFrame(&e.state, data.data() + length - 20, 20, planes, &bytes), 14);
  EXPECT_EQ(bytes, 0);
}

// Damaged copies of a fixture: every byte stream decodes without reading or
// writing out of bounds (the sanitizers watch) and without hanging.
TEST(AacHostile, DamagedStreamsDecodeSafely) {
  const std::string file = Fixture("stereo_44k_short.aac");
  uint32_t seed = 12345;
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> d = Padded(file);
    for (int i = 0; i < 20; ++i) {
      seed = seed * 1664525u + 1013904223u;
      d[(seed >> 8) % file.size()] ^= static_cast<uint8_t>(1u << (seed & 7));
    }
    Engine e;
    const int header = Aac_ParseHeader(&e.state, d.data(), static_cast<int>(file.size()));
    DecodeStream(&e.state, d.data(), static_cast<int>(file.size()), header < 0 ? 0 : header);
  }
}

}  // namespace
