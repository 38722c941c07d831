// The PCM converter: step arithmetic and the position carried between
// calls, sample mapping against ffmpeg's conversions of the committed
// fixtures, channel routes, gain and clipping, and the fixed loops of the
// hot pairs against the general loop.
#include "engine/audio/pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/device/cpu.h"
#include "tests/support/isolation.h"

namespace {

AudioFormat Pcm(int32_t bits, int32_t channels, int32_t rate = 44100, int32_t flags = 0, int32_t fracBits = -1) {
  AudioFormat f{};
  f.FormatTag = WAVE_FORMAT_PCM;
  f.Bits = bits;
  f.Channels = channels;
  f.SampleRate = rate;
  f.Flags = flags | (bits <= 8 ? AF_UNSIGNED : 0);
  f.FracBits = fracBits >= 0 ? fracBits : bits - 1;
  f.BlockAlign = (bits + 7) / 8 * channels;
  return f;
}

// Q27 planes of 32-bit words, as the audio decoders give them.
AudioFormat Q27(int32_t channels, int32_t rate = 44100) { return Pcm(32, channels, rate, AF_PLANAR, 27); }

struct Converter {
  PcmConverter* c = PcmConv_Create(nullptr);
  ~Converter() { PcmConv_Destroy(c); }
};

int SampleBytes(const AudioFormat& f) { return (f.Bits + 7) / 8; }

// Stores sample values (as stored: unsigned formats take their biased
// values) in the format's byte layout; planar formats get one plane per
// channel, back to back.
std::vector<uint8_t> Pack(const AudioFormat& f, const std::vector<int64_t>& interleaved) {
  const int bytes = SampleBytes(f);
  const size_t frames = interleaved.size() / f.Channels;
  std::vector<uint8_t> out(interleaved.size() * bytes);
  for (size_t i = 0; i < interleaved.size(); ++i) {
    const size_t frame = i / f.Channels, ch = i % f.Channels;
    const size_t slot = (f.Flags & AF_PLANAR) ? ch * frames + frame : i;
    const auto u = static_cast<uint64_t>(interleaved[i]);
    for (int b = 0; b < bytes; ++b) {
      const int to = (f.Flags & AF_BYTE_SWAPPED) ? bytes - 1 - b : b;
      out[slot * bytes + to] = static_cast<uint8_t>(u >> (8 * b));
    }
  }
  return out;
}

// The reverse of Pack: signed values for signed formats, stored values for
// unsigned ones.
std::vector<int64_t> Unpack(const AudioFormat& f, const std::vector<uint8_t>& data) {
  const int bytes = SampleBytes(f);
  const size_t count = data.size() / bytes, frames = count / f.Channels;
  std::vector<int64_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t frame = i / f.Channels, ch = i % f.Channels;
    const size_t slot = (f.Flags & AF_PLANAR) ? ch * frames + frame : i;
    uint64_t u = 0;
    for (int b = 0; b < bytes; ++b) {
      const int from = (f.Flags & AF_BYTE_SWAPPED) ? bytes - 1 - b : b;
      u |= static_cast<uint64_t>(data[slot * bytes + from]) << (8 * b);
    }
    const int unused = 64 - 8 * bytes;
    out[i] = (f.Flags & AF_UNSIGNED) ? static_cast<int64_t>(u)
                                     : static_cast<int64_t>(u << unused) >> unused;
  }
  return out;
}

// Converts all of src (planes back to back when planar) into an
// interleaved or planar destination, offering at most srcChunk source and
// dstChunk destination bytes (per plane) per call.
std::vector<uint8_t> ConvertAll(PcmConverter* c, const std::vector<uint8_t>& src, int32_t srcChunk, int32_t dstChunk,
                                int32_t rate = PCM_RATE_ONE, int32_t gain = PCM_GAIN_ONE) {
  const int srcPlanes = (c->Src.Flags & AF_PLANAR) ? c->Src.Channels : 1;
  const int dstPlanes = (c->Dst.Flags & AF_PLANAR) ? c->Dst.Channels : 1;
  const int32_t planeBytes = static_cast<int32_t>(src.size()) / srcPlanes;
  std::vector<std::vector<uint8_t>> out(dstPlanes);
  int32_t done = 0;
  while (done < planeBytes) {
    const void* in[MAXPLANES] = {};
    for (int p = 0; p < srcPlanes; ++p) in[p] = src.data() + p * planeBytes + done;
    std::vector<std::vector<uint8_t>> room(dstPlanes, std::vector<uint8_t>(dstChunk, 0xEE));
    void* to[MAXPLANES] = {};
    for (int p = 0; p < dstPlanes; ++p) to[p] = room[p].data();
    int32_t srcBytes = std::min(srcChunk, planeBytes - done), dstBytes = dstChunk;
    PcmConv_Convert(c, to, in, &dstBytes, &srcBytes, rate, gain);
    if (srcBytes == 0 && dstBytes == 0) {
      ADD_FAILURE() << "no progress at " << done;
      break;
    }
    for (int p = 0; p < dstPlanes; ++p) {
      EXPECT_EQ(static_cast<uint8_t*>(to[p]), room[p].data() + dstBytes);
      out[p].insert(out[p].end(), room[p].begin(), room[p].begin() + dstBytes);
    }
    done += srcBytes;
  }
  std::vector<uint8_t> all;
  for (auto& plane : out) all.insert(all.end(), plane.begin(), plane.end());
  return all;
}

std::vector<uint8_t> ReadFixture(const std::string& name) {
  const std::string bytes = testsupport::ReadFile(testsupport::DataDir() + "/engine/pcm/" + name);
  EXPECT_FALSE(bytes.empty()) << name << " missing (tools/fixtures/pcm_fixtures.sh)";
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(PcmConverter, StepArithmetic) {
  struct Case {
    int32_t srcRate, dstRate, rate, srcFrames, dstFrames;
    int32_t step, dstOut, srcOut;
  } cases[] = {
      {44100, 22050, PCM_RATE_ONE, 1000, 100000, 512, 500, 1000},
      {22050, 44100, PCM_RATE_ONE, 100, 100000, 128, 200, 100},
      {44100, 44100, 2 * PCM_RATE_ONE, 1000, 100000, 512, 500, 1000},
      {44100, 44100, PCM_RATE_ONE, 1000, 300, 256, 300, 300},
      {44100, 48000, PCM_RATE_ONE, 441, 100000, 235, 481, 441},  // 235.2 truncated
      {22050, 44100, PCM_RATE_ONE, 100, 51, 128, 51, 25},        // destination full first
      {44100, 44100, 0, 70, 50, 256, 50, 50},                    // no rate: one to one
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.srcRate << "->" << k.dstRate << " rate " << k.rate);
    Converter conv;
    const AudioFormat src = Pcm(16, 2, k.srcRate), dst = Pcm(16, 2, k.dstRate);
    ASSERT_EQ(PcmConv_Configure(conv.c, &dst, &src, false, false), ERR_NONE);
    int32_t dstBytes = k.dstFrames * 4, srcBytes = k.srcFrames * 4;
    const int32_t change = PcmConv_Step(conv.c, &dstBytes, &srcBytes, k.rate);
    EXPECT_EQ(conv.c->Step, k.step);
    EXPECT_EQ(dstBytes, k.dstOut * 4);
    EXPECT_EQ(srcBytes, k.srcOut * 4);
    // The position keeps only what lies beyond the frames consumed.
    EXPECT_EQ(change, k.step == 256 ? 0 : k.step * k.dstOut - k.srcOut * 256);
    EXPECT_EQ(conv.c->Position, 0) << "Step does not move the position";
  }
}

// Source frame i of a ramp holds the value i, so the output shows which
// source frame each destination frame took.
TEST(PcmConverter, ResamplingTakesTheFrameAtThePositionAndCarriesIt) {
  std::vector<int64_t> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = i;
  const AudioFormat mono22 = Pcm(16, 1, 22050), mono44 = Pcm(16, 1, 44100);
  Converter up, down;
  ASSERT_EQ(PcmConv_Configure(up.c, &mono44, &mono22, false, false), ERR_NONE);
  ASSERT_EQ(PcmConv_Configure(down.c, &mono22, &mono44, false, false), ERR_NONE);
  // 7 and 3 source frames per call: the position carries across calls.
  const std::vector<int64_t> doubled = Unpack(mono44, ConvertAll(up.c, Pack(mono22, ramp), 14, 1000));
  const std::vector<int64_t> halved = Unpack(mono22, ConvertAll(down.c, Pack(mono44, ramp), 6, 1000));
  ASSERT_EQ(doubled.size(), 200u);
  ASSERT_EQ(halved.size(), 50u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(doubled[i], i / 2) << i;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(halved[i], 2 * i) << i;

  // Any split of the input and of the destination gives what one call
  // gives, at every rate.
  std::vector<int64_t> longRamp(1500);
  for (int i = 0; i < 1500; ++i) longRamp[i] = i - 750;
  for (int32_t rate : {PCM_RATE_ONE, 0x18000, 0xC000, 0x20000, 0x7000}) {
    for (auto [from, to] : {std::pair{44100, 48000}, {48000, 44100}, {8000, 44100}, {44100, 44100}}) {
      SCOPED_TRACE(testing::Message() << from << "->" << to << " rate " << rate);
      Converter whole, pieces;
      const AudioFormat in = Pcm(16, 1, from), out = Pcm(16, 1, to);
      ASSERT_EQ(PcmConv_Configure(whole.c, &out, &in, false, false), ERR_NONE);
      ASSERT_EQ(PcmConv_Configure(pieces.c, &out, &in, false, false), ERR_NONE);
      const std::vector<uint8_t> src = Pack(in, longRamp);
      const int32_t size = PcmConv_OutputSize(whole.c, static_cast<int32_t>(src.size()), rate);
      const std::vector<uint8_t> once = ConvertAll(whole.c, src, static_cast<int32_t>(src.size()), 1 << 20, rate);
      EXPECT_EQ(static_cast<int32_t>(once.size()), size);
      EXPECT_EQ(ConvertAll(pieces.c, src, 26, 18, rate), once);
    }
  }
}

TEST(PcmConverter, ConfigurationFailuresAndReuse) {
  Converter conv;
  AudioFormat mp3 = Pcm(16, 2);
  mp3.FormatTag = 0x55;
  const AudioFormat s16 = Pcm(16, 2);
  EXPECT_EQ(PcmConv_Configure(nullptr, &s16, &s16, false, false), ERR_INVALID_PARAM);
  EXPECT_EQ(PcmConv_Configure(conv.c, &s16, &mp3, false, false), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(conv.c->Routine, nullptr);
  for (const AudioFormat& bad : {Pcm(40, 2), Pcm(16, 0), Pcm(16, 5, 44100, AF_PLANAR)}) {
    EXPECT_EQ(PcmConv_Configure(conv.c, &s16, &bad, false, false), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(conv.c->Routine, nullptr);
  }
  // Without a routine nothing is converted or consumed.
  uint8_t in[16] = {}, out[16] = {};
  const void* src[MAXPLANES] = {in};
  void* dst[MAXPLANES] = {out};
  int32_t dstBytes = 16, srcBytes = 16;
  PcmConv_Convert(conv.c, dst, src, &dstBytes, &srcBytes, PCM_RATE_ONE, PCM_GAIN_ONE);
  EXPECT_EQ(dstBytes, 0);
  EXPECT_EQ(srcBytes, 0);
  EXPECT_EQ(src[0], in);
  EXPECT_EQ(PcmConv_OutputSize(conv.c, 16, PCM_RATE_ONE), 0);

  // The same configuration again keeps the routine and resets the position.
  const AudioFormat half = Pcm(16, 2, 22050);
  ASSERT_EQ(PcmConv_Configure(conv.c, &half, &s16, false, false), ERR_NONE);
  const PcmRoutine routine = conv.c->Routine;
  dstBytes = 16, srcBytes = 12;
  PcmConv_Convert(conv.c, dst, src, &dstBytes, &srcBytes, PCM_RATE_ONE, PCM_GAIN_ONE);
  EXPECT_NE(conv.c->Position, 0);
  ASSERT_EQ(PcmConv_Configure(conv.c, &half, &s16, false, false), ERR_NONE);
  EXPECT_EQ(conv.c->Routine, routine);
  EXPECT_EQ(conv.c->Position, 0);
  EXPECT_EQ(conv.c->CachedRate, -1);
}

// ffmpeg's conversions of one signal, bit for bit, offered in pieces that
// split frames.
TEST(PcmConverter, MatchesFfmpegWithoutResampling) {
  struct Case {
    const char* input;
    AudioFormat src;
    const char* reference;
    AudioFormat dst;
  } cases[] = {
      {"in_s24le.raw", Pcm(24, 2), "ref_s24le.s16le", Pcm(16, 2)},
      {"in_s32le.raw", Pcm(32, 2), "ref_s32le.s16le", Pcm(16, 2)},
      {"in_s16be.raw", Pcm(16, 2, 44100, AF_BYTE_SWAPPED), "ref_s16be.s16le", Pcm(16, 2)},
      {"in_u8.raw", Pcm(8, 2), "ref_u8.s16le", Pcm(16, 2)},
      {"in_s16le.raw", Pcm(16, 2), "ref_s16le.u8", Pcm(8, 2)},
      {"in_s16le.raw", Pcm(16, 2), "in_s16le.raw", Pcm(16, 2)},
      {"in_q27p.raw", Q27(2), "ref_q27p.s16le", Pcm(16, 2)},  // beyond full scale: clipped
  };
  for (const Case& k : cases) {
    for (bool gain : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.input << " -> " << k.reference << (gain ? " with unity gain" : ""));
      Converter conv;
      // Without error feedback: the reference rounds each sample alone.
      ASSERT_EQ(PcmConv_Configure(conv.c, &k.dst, &k.src, false, gain), ERR_NONE);
      const std::vector<uint8_t> in = ReadFixture(k.input), ref = ReadFixture(k.reference);
      const std::vector<uint8_t> out = ConvertAll(conv.c, in, 1001, 777);
      ASSERT_EQ(out.size(), ref.size());
      // The reference rounds halves to even, the converter up: a value
      // whose dropped bits are exactly one half may be one above.
      const std::vector<int64_t> values = Unpack(k.src, in), ours = Unpack(k.dst, out), theirs = Unpack(k.dst, ref);
      const int32_t dropped = -conv.c->Shift;
      int differences = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == theirs[i]) continue;
        const bool half = dropped > 0 && (values[i] & ((int64_t{1} << dropped) - 1)) == int64_t{1} << (dropped - 1);
        EXPECT_TRUE(half && ours[i] == theirs[i] + 1) << "value " << i << ": " << ours[i] << " for " << theirs[i];
        if (++differences > 10) break;
      }
    }
  }
}

// Error feedback (quality on, gain off): the bits a right shift drops are
// added to the path's next value, also across calls; what clipping removes
// is not carried, so a clipped run does not build up an error.
TEST(PcmConverter, ErrorFeedbackCarriesTheDroppedBits) {
  struct Case {
    const char* name;
    AudioFormat src, dst;
    std::vector<int64_t> in, out;
  } cases[] = {
      {"half a step alternates", Pcm(16, 1), Pcm(8, 1), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
       {128, 129, 128, 129, 128, 129}},
      {"a quarter step every fourth", Pcm(16, 1), Pcm(8, 1), {0x40, 0x40, 0x40, 0x40, -0x40, -0x40},
       {128, 128, 128, 129, 127, 128}},
      {"each stereo path its own", Pcm(16, 2), Pcm(8, 2), {0x80, -0x80, 0x80, -0x80, 0x80, -0x80},
       {128, 127, 129, 128, 128, 127}},
      {"the mix drops one more bit", Pcm(16, 2), Pcm(16, 1), {1, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 1}},
      {"clipping is not carried", Pcm(32, 1, 44100, 0, 27), Pcm(16, 1),
       {int64_t{1} << 30, int64_t{1} << 30, int64_t{1} << 30, 0x800, 0x800}, {32767, 32767, 32767, 0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Converter conv;
    ASSERT_EQ(PcmConv_Configure(conv.c, &k.dst, &k.src, true, false), ERR_NONE);
    EXPECT_TRUE(conv.c->ErrorFeedback);
    const int frameBytes = SampleBytes(k.src) * k.src.Channels;
    EXPECT_EQ(Unpack(k.dst, ConvertAll(conv.c, Pack(k.src, k.in), frameBytes, 64)), k.out) << "a frame per call";
  }
  // Gain, or nothing dropped, turns it off.
  Converter gain, wider;
  ASSERT_EQ(PcmConv_Configure(gain.c, &cases[0].dst, &cases[0].src, true, true), ERR_NONE);
  EXPECT_FALSE(gain.c->ErrorFeedback);
  const AudioFormat s16 = Pcm(16, 2);
  ASSERT_EQ(PcmConv_Configure(wider.c, &s16, &s16, true, false), ERR_NONE);
  EXPECT_FALSE(wider.c->ErrorFeedback);
}

TEST(PcmConverter, SampleMapping) {
  const int64_t q27 = int64_t{1} << 27;
  struct Case {
    const char* name;
    AudioFormat src, dst;
    bool gainOn;
    int32_t gain;
    std::vector<int64_t> in, out;
  } cases[] = {
      {"mix to mono", Pcm(16, 2), Pcm(16, 1), false, 0, {1000, 3000, -1, -2, 32767, 32767, -32768, -32768},
       {2000, -1, 32767, -32768}},
      {"left only", Pcm(16, 2), Pcm(16, 1, 44100, AF_LEFT_ONLY), false, 0, {1000, 3000, 5, 6}, {1000, 5}},
      {"right only", Pcm(16, 2), Pcm(16, 1, 44100, AF_RIGHT_ONLY), false, 0, {1000, 3000, 5, 6}, {3000, 6}},
      {"right only into two", Pcm(16, 2), Pcm(16, 2, 44100, AF_RIGHT_ONLY), false, 0, {1, 2}, {2, 2}},
      {"exchanged", Pcm(16, 2), Pcm(16, 2, 44100, AF_SWAPPED_CHANNELS), false, 0, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {"both exchanged", Pcm(16, 2, 44100, AF_SWAPPED_CHANNELS), Pcm(16, 2, 44100, AF_SWAPPED_CHANNELS), false, 0,
       {1, 2}, {1, 2}},
      {"mono to both", Pcm(16, 1), Pcm(16, 2), false, 0, {5, -6}, {5, 5, -6, -6}},
      {"u8 to s16", Pcm(8, 1), Pcm(16, 1), false, 0, {0, 128, 255}, {-32768, 0, 32512}},
      {"s16 to u8", Pcm(16, 1), Pcm(8, 1), false, 0, {-32768, -1, -0x80, -0x81, 0, 32767}, {0, 128, 128, 127, 128, 255}},
      // Rounded to nearest, halves up; the top rounds to the top.
      {"s24 rounds", Pcm(24, 1), Pcm(16, 1), false, 0, {0x123456, -0x123456, 0x123480, -0x123480, 0x7FFFFF},
       {0x1234, -0x1234, 0x1235, -0x1234, 32767}},
      {"s16 to q27 planes", Pcm(16, 2), Q27(2), false, 0, {1, -1, 32767, -32768},
       {1 << 12, -(1 << 12), 32767 << 12, -32768 * 4096}},
      {"wider destination", Pcm(16, 2), Pcm(16, 4), false, 0, {7, 8}, {7, 8, 0, 0}},
      {"wider u8 destination", Pcm(16, 1), Pcm(8, 3), false, 0, {256}, {129, 129, 128}},
      {"unity gain", Pcm(16, 2), Pcm(16, 2), true, 256, {32767, -32768, 1, -1}, {32767, -32768, 1, -1}},
      {"gain 0", Pcm(16, 2), Pcm(16, 2), true, 0, {32767, -32768}, {0, 0}},
      {"gain clips s16", Pcm(16, 1), Pcm(16, 1), true, 512, {20000, -20000, 100}, {32767, -32768, 200}},
      {"q27 at unity", Q27(1), Pcm(16, 1), true, 256,
       {q27 - 1, -q27, q27 << 3, INT32_MIN, 12345 << 12}, {32767, -32768, 32767, -32768, 12345}},
      // Samples far beyond full scale times a gain above one: the product
      // needs more than 32 bits and must clip, not wrap.
      {"q27 gain 2", Q27(1), Pcm(16, 1), true, 512, {q27 << 3, INT32_MIN, INT32_MAX, 12345 << 12},
       {32767, -32768, 32767, 24690}},
      {"q27 gain half", Q27(1), Pcm(16, 1), true, 128, {q27 - 1, -q27, q27 << 2, 12345 << 12},
       {16384, -16384, 32767, 6173}},
      {"32-bit unsigned", Pcm(32, 1, 44100, AF_UNSIGNED), Pcm(16, 1), false, 0,
       {0x80000000LL, 0xFFFFFFFFLL, 0, 0x80010000LL}, {0, 32767, -32768, 1}},
      {"q27 mixed without gain", Q27(2), Pcm(16, 1), false, 0, {INT32_MAX, INT32_MAX, q27 >> 1, -(q27 >> 1)},
       {32767, 0}},
      // More than two channels (WAVE order FL FR FC LFE BL BR): each to
      // its own, or the down-mix with centre and surrounds at -3 dB and no
      // LFE, its Q15 weights scaled by 1 / (1 + 2 x 0.7071).
      {"six as they are", Pcm(16, 6), Pcm(16, 6), false, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"six into eight", Pcm(16, 6), Pcm(16, 8), false, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 0, 0}},
      {"5.1 to stereo", Pcm(16, 6), Pcm(16, 2), false, 0, {1000, 2000, 3000, 30000, 400, 500}, {1410, 1854}},
      {"5.1 to stereo exchanged", Pcm(16, 6), Pcm(16, 2, 44100, AF_SWAPPED_CHANNELS), false, 0,
       {1000, 2000, 3000, 30000, 400, 500}, {1854, 1410}},
      {"5.1 to mono", Pcm(16, 6), Pcm(16, 1), false, 0, {1000, 2000, 3000, 30000, 400, 500}, {1632}},
      {"5.1 left only", Pcm(16, 6), Pcm(16, 1, 44100, AF_LEFT_ONLY), false, 0, {1000, 2000, 3000, 30000, 400, 500},
       {1410}},
      {"four q27 planes as they are", Q27(4), Pcm(16, 4), false, 0, {1 << 12, 2 << 12, 3 << 12, 4 << 12}, {1, 2, 3, 4}},
      // Every channel at full scale does not clip in the down-mix.
      {"7.1 full scale to stereo", Pcm(16, 8), Pcm(16, 2), false, 0,
       {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, -32768, -32768, -32768, -32768, -32768, -32768,
        -32768, -32768},
       {32766, 32766, -32767, -32767}},
      {"5.1 to stereo with gain", Pcm(16, 6), Pcm(16, 2), true, 512, {1000, 2000, 3000, 30000, 400, 500},
       {2820, 3707}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Converter conv;
    ASSERT_EQ(PcmConv_Configure(conv.c, &k.dst, &k.src, false, k.gainOn), ERR_NONE);
    const std::vector<uint8_t> out = ConvertAll(conv.c, Pack(k.src, k.in), 1 << 16, 1 << 16, PCM_RATE_ONE, k.gain);
    EXPECT_EQ(Unpack(k.dst, out), k.out);
  }
}

// The fixed loops of the hot pairs against the general loop on random
// samples (full-scale extremes included), random rates and gains, with
// guard bytes after the output.
TEST(PcmConverter, HotPairsMatchTheGeneralLoop) {
  std::mt19937 random(7);
  const AudioFormat sources[] = {Pcm(16, 2), Pcm(16, 1), Q27(2), Q27(1), Pcm(32, 2, 44100, 0, 27), Pcm(32, 2)};
  const AudioFormat dests[] = {Pcm(16, 2), Pcm(16, 1), Pcm(16, 2, 44100, AF_SWAPPED_CHANNELS),
                               Pcm(16, 1, 44100, AF_LEFT_ONLY), Pcm(16, 1, 44100, AF_RIGHT_ONLY),
                               Pcm(16, 2, 48000)};
  constexpr int kFrames = 300, kGuard = 16;
  for (const AudioFormat& src : sources) {
    for (const AudioFormat& dst : dests) {
      for (bool gainOn : {false, true}) {
        SCOPED_TRACE(testing::Message() << src.Bits << "-bit " << src.Channels << "ch flags " << src.Flags << " -> "
                                        << dst.Channels << "ch flags " << dst.Flags << " rate " << dst.SampleRate
                                        << (gainOn ? " gain" : ""));
        Converter conv;
        ASSERT_EQ(PcmConv_Configure(conv.c, &dst, &src, false, gainOn), ERR_NONE);
        const PcmRoutine general = PcmConv_GeneralRoutine(conv.c);
        ASSERT_NE(conv.c->Routine, general) << "a hot pair runs its own loop";
        const int bytes = src.Bits / 8;
        std::vector<uint8_t> in(static_cast<size_t>(kFrames) * src.Channels * bytes);
        for (size_t i = 0; i < in.size(); i += bytes) {
          uint32_t v = random();
          if (random() % 8 == 0) v = random() % 2 ? 0x7FFFFFFF : 0x80000000;  // extremes
          if (bytes == 2) v >>= 16;
          std::memcpy(&in[i], &v, bytes);
        }
        const uint8_t* planes[MAXPLANES] = {in.data(), in.data() + in.size() / 2};
        const int32_t rate = static_cast<int32_t>(0x8000 + random() % 0x28000);
        const int32_t gain = static_cast<int32_t>(random() % 1024);
        int32_t dstBytes = 1 << 20, srcBytes = static_cast<int32_t>(in.size()) / ((src.Flags & AF_PLANAR) ? 2 : 1);
        PcmConv_Step(conv.c, &dstBytes, &srcBytes, rate);
        const int32_t frames = dstBytes / conv.c->DstFrameBytes;
        ASSERT_GT(frames, 0);
        std::vector<uint8_t> fixed(dstBytes + kGuard, 0xA5), reference(dstBytes + kGuard, 0xA5);
        uint8_t* outFixed[MAXPLANES] = {fixed.data()};
        uint8_t* outReference[MAXPLANES] = {reference.data()};
        conv.c->Routine(conv.c, outFixed, planes, frames, 0, gain);
        general(conv.c, outReference, planes, frames, 0, gain);
        EXPECT_TRUE(fixed == reference) << "rate " << rate << " gain " << gain;
        for (int g = 0; g < kGuard; ++g) EXPECT_EQ(fixed[dstBytes + g], 0xA5);
      }
    }
  }
}

}  // namespace

namespace {

// The vector forms (where the processor has them) against the portable
// routine: every hot pair, one to one and resampled, gains of unity, none,
// full and random, frame counts around the vector rounds, guard bytes.
TEST(PcmConverter, VectorFormsGiveThePortableBytes) {
  std::mt19937 random(11);
  const AudioFormat sources[] = {Pcm(16, 2), Pcm(16, 1), Q27(2), Q27(1), Pcm(32, 2, 44100, 0, 27), Pcm(32, 2),
                                 Pcm(16, 2, 44100, AF_PLANAR), Pcm(32, 1, 44100, 0, 31)};
  const AudioFormat dests[] = {Pcm(16, 2), Pcm(16, 1), Pcm(16, 2, 44100, AF_SWAPPED_CHANNELS),
                               Pcm(16, 1, 44100, AF_LEFT_ONLY), Pcm(16, 1, 44100, AF_RIGHT_ONLY),
                               Pcm(16, 2, 44100, AF_PLANAR)};
  constexpr int kGuard = 16;
  for (const AudioFormat& src : sources) {
    for (const AudioFormat& dst : dests) {
      for (bool gainOn : {false, true}) {
        SCOPED_TRACE(testing::Message() << src.Bits << "-bit " << src.Channels << "ch flags " << src.Flags << " -> "
                                        << dst.Channels << "ch flags " << dst.Flags << (gainOn ? " gain" : ""));
        Converter vector, portable;
        ASSERT_EQ(PcmConv_Configure(vector.c, &dst, &src, false, gainOn), ERR_NONE);
        ASSERT_EQ(PcmConv_Configure(portable.c, &dst, &src, false, gainOn), ERR_NONE);
        PcmConv_SetCpu(vector.c, ~0u);
        for (int32_t frames : {1, 7, 8, 9, 64, 301}) {
          for (int32_t gain : {PCM_GAIN_ONE, 0, 0xFFFF, static_cast<int32_t>(random() % 1024)}) {
            for (int32_t rate : {PCM_RATE_ONE, 0x18000}) {
              const int bytes = src.Bits / 8;
              const int planes = (src.Flags & AF_PLANAR) ? src.Channels : 1;
              std::vector<uint8_t> in(static_cast<size_t>(2 * frames + 2) * src.Channels * bytes);
              for (size_t i = 0; i < in.size(); i += bytes) {
                uint32_t v = random();
                if (random() % 8 == 0) v = random() % 2 ? 0x7FFFFFFF : 0x80000000;  // extremes
                if (bytes == 2) v >>= 16;
                std::memcpy(&in[i], &v, bytes);
              }
              const uint8_t* from[MAXPLANES] = {in.data(), in.data() + in.size() / planes};
              const int32_t outBytes = frames * ((dst.Flags & AF_PLANAR) ? 2 : 2 * dst.Channels);
              const int32_t outPlane = outBytes + kGuard;
              std::vector<uint8_t> got(2 * outPlane, 0xA5), want(2 * outPlane, 0xA5);
              uint8_t* toGot[MAXPLANES] = {got.data(), got.data() + outPlane};
              uint8_t* toWant[MAXPLANES] = {want.data(), want.data() + outPlane};
              for (Converter* conv : {&vector, &portable}) {
                int32_t dstBytes = outBytes, srcBytes = static_cast<int32_t>(in.size()) / planes;
                PcmConv_Step(conv->c, &dstBytes, &srcBytes, rate);
                ASSERT_EQ(dstBytes, outBytes);
              }
              vector.c->Routine(vector.c, toGot, from, frames, 0, gain);
              portable.c->Routine(portable.c, toWant, from, frames, 0, gain);
              ASSERT_TRUE(got == want) << frames << " frames, gain " << gain << ", rate " << rate;
            }
          }
        }
      }
    }
  }
#if defined(__x86_64__)
  // The player's pair, decoder planes into 16-bit stereo with gain, has one.
  Converter conv;
  const AudioFormat q27 = Q27(2), s16 = Pcm(16, 2);
  ASSERT_EQ(PcmConv_Configure(conv.c, &s16, &q27, false, true), ERR_NONE);
  const PcmRoutine portable = conv.c->Routine;
  PcmConv_SetCpu(conv.c, CPU_SSE2);
  EXPECT_NE(conv.c->Routine, portable);
#endif
}

}  // namespace
