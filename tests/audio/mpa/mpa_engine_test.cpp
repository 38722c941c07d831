// Frame search, header handling, damage and the reservoir of the MPEG audio
// engine, on synthetic frames and on a lame-made fixture.
#include "audio/mpa/mpa_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/isolation.h"

namespace {

struct Engine {
  std::unique_ptr<MpegAudioState> st = std::make_unique<MpegAudioState>();
  std::vector<int32_t> scratch = std::vector<int32_t>(MPA_SCRATCH_WORDS);
  Engine() { MpegAudio_Init(st.get(), 0); }
  ErrorCode Decode(const std::vector<uint8_t>& data, size_t from = 0) {
    return MpegAudio_DecodeFrame(st.get(), data.data() + from, static_cast<int32_t>(data.size() - from), scratch.data());
  }
};

// versionBits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer 1..3.
std::vector<uint8_t> Header(int versionBits, int layer, int bitRateIndex, int frequency, int mode = 3, int padding = 0) {
  const uint32_t h = 0xFFE00000u | uint32_t(versionBits) << 19 | uint32_t(4 - layer) << 17 | 1u << 16 |
                     uint32_t(bitRateIndex) << 12 | uint32_t(frequency) << 10 | uint32_t(padding) << 9 |
                     uint32_t(mode) << 6;
  return {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
}

// A frame of the given total length whose body is all zero bits (for Layer
// III: main_data_begin 0 and empty granules, i.e. silence).
std::vector<uint8_t> SilentFrame(const std::vector<uint8_t>& header, size_t length) {
  std::vector<uint8_t> f = header;
  f.resize(length, 0);
  return f;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) { to.insert(to.end(), from.begin(), from.end()); }

std::vector<uint8_t> ReadFixture(const char* name) {
  const std::string s = testsupport::ReadFile(testsupport::DataDir() + "/mpeg-audio/" + name);
  return {s.begin(), s.end()};
}

TEST(MpaEngineTest, GarbageIsSkippedAndTheFirstFrameNeedsAHeaderBehindIt) {
  // MPEG-1 Layer III, 32 kbit/s, 32 kHz, mono: 144 bytes per frame.
  const auto frame = SilentFrame(Header(3, 3, 1, 2), 144);
  std::vector<uint8_t> data = {0x12, 0x34, 0xFF, 0x00, 0x56};
  Append(data, frame);
  Engine e;
  EXPECT_EQ(e.Decode(data), ERR_NEED_MORE_DATA);  // no header behind the frame yet
  EXPECT_EQ(e.st->Consumed, 5 + 4);             // garbage and the header are consumed
  EXPECT_EQ(e.st->FrameLength, 144);
  data.erase(data.begin(), data.begin() + e.st->Consumed);
  Append(data, frame);
  ASSERT_EQ(e.Decode(data), ERR_NONE);
  EXPECT_EQ(e.st->Consumed, 140);
  EXPECT_EQ(e.st->Samples, 1152);
  EXPECT_EQ(e.st->SampleRate, 32000);
  EXPECT_EQ(e.st->BitRate, 32000);
  MpegAudio_Synthesize(e.st.get(), e.scratch.data());
  for (int i = 0; i < 1152; ++i) ASSERT_EQ(e.st->OutputPlanes[0][i], 0);
  // Synced now: the last frame decodes without a header behind it.
  data.erase(data.begin(), data.begin() + e.st->Consumed);
  ASSERT_EQ(e.Decode(data), ERR_NONE);
  EXPECT_EQ(e.Decode({}), ERR_NEED_MORE_DATA);
}

TEST(MpaEngineTest, LowerSamplingFrequenciesAndTheirBandTables) {
  struct Case {
    int version, frequency, rate, rateIndex, lsf;
  } cases[] = {
      {3, 0, 44100, 0, 0}, {3, 1, 48000, 1, 0}, {3, 2, 32000, 2, 0}, {2, 0, 22050, 3, 1}, {2, 1, 24000, 4, 1},
      {2, 2, 16000, 5, 1}, {0, 0, 11025, 5, 1}, {0, 1, 12000, 5, 1}, {0, 2, 8000, 6, 1},
  };
  for (const Case& c : cases) {
    // 32 kbit/s (index 1 on MPEG-1, index 4 on the lower rates).
    const int index = c.lsf ? 4 : 1;
    const int length = c.lsf ? 72 * 32000 / c.rate : 144 * 32000 / c.rate;
    std::vector<uint8_t> data = SilentFrame(Header(c.version, 3, index, c.frequency), length);
    Append(data, Header(c.version, 3, index, c.frequency));
    Engine e;
    ASSERT_EQ(e.Decode(data), ERR_NONE) << c.rate;
    EXPECT_EQ(e.st->SampleRate, c.rate);
    EXPECT_EQ(e.st->RateIndex, c.rateIndex) << c.rate;
    EXPECT_EQ(e.st->Lsf, c.lsf);
    EXPECT_EQ(e.st->Samples, c.lsf ? 576 : 1152);
    EXPECT_EQ(e.st->Consumed, length);
  }
}

TEST(MpaEngineTest, HeaderAtTheEndOfTheInputIsKept) {
  const auto frame = SilentFrame(Header(3, 2, 1, 1, 0), 96);  // Layer II, 32 kbit/s, 48 kHz
  Engine e;
  EXPECT_EQ(e.Decode(Header(3, 2, 1, 1, 0)), ERR_NEED_MORE_DATA);
  EXPECT_EQ(e.st->Consumed, 4);
  std::vector<uint8_t> rest(frame.begin() + 4, frame.end());
  Append(rest, frame);  // the header behind it confirms the frame
  ASSERT_EQ(e.Decode(rest), ERR_NONE);
  EXPECT_EQ(e.st->Consumed, 92);
  EXPECT_EQ(e.st->Samples, 1152);
}

TEST(MpaEngineTest, FreeFormatLengthIsTheDistanceToTheNextHeader) {
  // Layer II free format, 48 kHz stereo, 300-byte frames.
  const auto frame = SilentFrame(Header(3, 2, 0, 1, 0), 300);
  std::vector<uint8_t> data = frame;
  Append(data, frame);
  Append(data, frame);
  Engine e;
  ASSERT_EQ(e.Decode(data), ERR_NONE);
  EXPECT_EQ(e.st->Consumed, 300);
  EXPECT_TRUE(e.st->FreeFormat);
  EXPECT_EQ(e.st->BitRate, 48000 * 300 * 8 / 1152);

  // Without any header behind it within 2044 bytes the frame is 2044 long.
  Engine lone;
  std::vector<uint8_t> single = SilentFrame(Header(3, 2, 0, 1, 0), 2600);
  EXPECT_EQ(lone.Decode(std::vector<uint8_t>(single.begin(), single.begin() + 1000)), ERR_NEED_MORE_DATA);
  Engine whole;
  ASSERT_EQ(whole.Decode(single), ERR_NONE);
  EXPECT_EQ(whole.st->Consumed, 2044);
}

// Out of sync, a frame counts only when a header of the same stream (same
// version, layer and sampling frequency) stands right behind it; a
// free-format frame only when that header also gave its length.
TEST(MpaEngineTest, InLostSyncOnlyAHeaderOfTheSameStreamConfirmsAFrame) {
  // MPEG-1 Layer III, 32 kbit/s, 32 kHz, mono: 144 bytes.
  const auto frame = SilentFrame(Header(3, 3, 1, 2), 144);
  struct Case {
    const char* what;
    std::vector<uint8_t> behind;
    bool decoded;
  } cases[] = {
      {"same stream, other bit rate", Header(3, 3, 2, 2), true},
      {"other version", Header(2, 3, 1, 2), false},
      {"other layer", Header(3, 2, 1, 2), false},
      {"other sampling frequency", Header(3, 3, 1, 0), false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = {0x00};  // one byte of junk: sync is lost
    Append(data, frame);
    Append(data, c.behind);
    data.resize(data.size() + 200, 0);  // no further header
    Engine e;
    EXPECT_EQ(e.Decode(data) == ERR_NONE, c.decoded) << c.what;
  }
  // Free format (Layer II, 48 kHz) after junk, with no header of its own
  // kind behind it but a valid one where the longest frame would end.
  std::vector<uint8_t> data = {0x00};
  Append(data, SilentFrame(Header(3, 2, 0, 1, 0), 2044));
  Append(data, Header(3, 2, 4, 1, 0));
  data.resize(data.size() + 2100, 0);
  Engine e;
  EXPECT_EQ(e.Decode(data), ERR_NEED_MORE_DATA);
}

// Random bytes hold no frames: the reference decoder finds none in these
// (made by tools/fixtures/mpa_fixtures.sh), where chance headers stand a
// frame length before valid headers of another version, layer or rate.
TEST(MpaEngineTest, RandomBytesGiveNoFrames) {
  for (const char* name : {"random_bytes_1.bin", "random_bytes_2.bin"}) {
    const std::vector<uint8_t> data = ReadFixture(name);
    ASSERT_EQ(data.size(), 16384u) << name;
    Engine e;
    size_t pos = 0;
    int frames = 0;
    while (e.Decode(data, pos) == ERR_NONE) pos += e.st->Consumed, ++frames;
    EXPECT_EQ(frames, 0) << name;
  }
}

// In a stream in sync, a lone header of another version, layer or sampling
// frequency (a damaged header) must be confirmed like a frame after lost
// sync; a stream that really changes goes on at its new rate.
TEST(MpaEngineTest, AHeaderOfAnotherKindMustBeConfirmed) {
  // Layer II mono frames: MPEG-1 48 kHz 32 kbit/s (96 bytes) and MPEG-2
  // 24 kHz 8 kbit/s (48 bytes).
  const auto mpeg1 = SilentFrame(Header(3, 2, 1, 1), 96);
  const auto mpeg2 = SilentFrame(Header(2, 2, 1, 1), 48);
  auto damaged = mpeg1;
  damaged[1] = mpeg2[1];  // an MPEG-1 frame whose header now says MPEG-2
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> rates;  // of the frames decoded
  } cases[] = {
      {"damaged header", {mpeg1, mpeg1, damaged, mpeg1, mpeg1}, {48000, 48000, 48000, 48000}},
      {"new stream", {mpeg1, mpeg1, mpeg2, mpeg2, mpeg2}, {48000, 48000, 24000, 24000, 24000}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    for (const auto& f : c.frames) Append(data, f);
    Engine e;
    std::vector<int> rates;
    size_t pos = 0;
    while (e.Decode(data, pos) == ERR_NONE) {
      pos += e.st->Consumed;
      rates.push_back(e.st->SampleRate);
    }
    EXPECT_EQ(rates, c.rates) << c.what;
  }
}

// Synthesis driven to the limit of the words (only damaged data gets there)
// mutes the granule and forgets the filter state, so that the next frame
// comes out as from a fresh engine.
TEST(MpaEngineTest, SaturatedSynthesisIsMutedAndForgotten) {
  std::vector<int32_t> extreme(MPA_SCRATCH_WORDS, 0), normal(MPA_SCRATCH_WORDS, 0);
  for (int block = 0; block < 12; ++block) extreme[block * 32] = INT32_MAX;
  uint32_t seed = 5;
  for (int i = 0; i < 1152; ++i) {
    seed = seed * 1664525u + 1013904223u;
    normal[i] = static_cast<int32_t>(seed) >> 8;
  }
  auto setUp = [](Engine& e) {  // a Layer II mono frame as DecodeFrame leaves it
    e.st->Layer = 2;
    e.st->Channels = 1;
    e.st->Samples = 1152;
  };
  Engine damaged, fresh;
  setUp(damaged);
  setUp(fresh);
  MpegAudio_Synthesize(damaged.st.get(), extreme.data());
  for (int i = 0; i < 1152; ++i) ASSERT_EQ(damaged.st->OutputPlanes[0][i], 0) << i;
  EXPECT_GE(damaged.st->MutedGranules, 1);
  MpegAudio_Synthesize(damaged.st.get(), normal.data());
  MpegAudio_Synthesize(fresh.st.get(), normal.data());
  for (int i = 0; i < 1152; ++i) ASSERT_EQ(damaged.st->OutputPlanes[0][i], fresh.st->OutputPlanes[0][i]) << i;
  EXPECT_EQ(fresh.st->MutedGranules, 0);
}

TEST(MpaEngineTest, DamagedFramesAreSkippedFromTheByteAfterTheirHeader) {
  // Layer I, 32 kbit/s, 32 kHz, stereo: 48 bytes, far too short for the
  // 15-bit samples its allocations (0xE nibbles) ask for.
  std::vector<uint8_t> bad = Header(3, 1, 1, 2, 0);
  bad.resize(48, 0xEE);
  const auto good = SilentFrame(Header(3, 1, 1, 2, 0), 48);
  std::vector<uint8_t> data = bad;
  Append(data, good);
  Append(data, good);
  Engine e;
  ASSERT_EQ(e.Decode(data), ERR_NONE);
  EXPECT_EQ(e.st->Consumed, 48 + 48);  // the bad frame, then the good one
  EXPECT_EQ(e.st->Samples, 384);

  // Free-format Layer III frames of 24 bytes cannot hold the 32 bytes of
  // MPEG-1 stereo side information: all damaged, nothing decoded.
  Engine l3;
  const std::vector<uint8_t> tiny = SilentFrame(Header(3, 3, 0, 0, 0), 24);
  std::vector<uint8_t> run = tiny;
  Append(run, tiny);
  Append(run, tiny);
  EXPECT_EQ(l3.Decode(run), ERR_NEED_MORE_DATA);
}

TEST(MpaEngineTest, AfterAResetFramesReachingBeforeTheReservoirOnlyFillIt) {
  const std::vector<uint8_t> data = ReadFixture("mpeg1_32k_mono.mp3");
  ASSERT_GT(data.size(), 2000u);
  Engine e;
  size_t pos = 0;
  int frames = 0;
  while (frames < 10 && e.Decode(data, pos) == ERR_NONE) pos += e.st->Consumed, ++frames;
  ASSERT_EQ(frames, 10);
  MpegAudio_Reset(e.st.get());
  EXPECT_TRUE(e.st->LostSync);
  EXPECT_EQ(e.st->ReservoirFill, 0);
  // Restart in the middle of a frame: the engine resynchronises, and frames
  // whose main data begins in frames it has not seen are not played.
  pos += 7;
  int decoded = 0;
  size_t fed = 0;
  while (e.Decode(data, pos) == ERR_NONE) {
    pos += e.st->Consumed;
    ++decoded;
    fed = pos;
  }
  EXPECT_GT(decoded, 5);
  EXPECT_GT(fed, data.size() - 600);
}

}  // namespace
