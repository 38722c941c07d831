// The MPEG-4 Part 2 code tables and the syntax pieces of the decoder that
// streams exercise only by chance: escapes beyond the block, saturation,
// vector wrap-around and chroma rounding, encoder identification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"
#include "tests/video/code_table_check.h"
#include "video/mpeg4/mpeg4.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace {

using mpeg4::CodeList;

using testsupport::BitWriter;

struct TableCase {
  const char* Name;
  CodeList (*Codes)();
  const uint16_t* const* Table;
  int Count;  // codes in the standard's table
};

const TableCase kTables[] = {
    {"mcbpc I", mpeg4::McbpcIntraCodes, &mpeg4::g_McbpcIntra, 9},
    {"mcbpc P", mpeg4::McbpcInterCodes, &mpeg4::g_McbpcInter, 21},
    {"cbpy", mpeg4::CbpyCodes, &mpeg4::g_Cbpy, 16},
    {"mvd", mpeg4::MvdCodes, &mpeg4::g_Mvd, 33},
    {"dc luma", mpeg4::DcLumaCodes, &mpeg4::g_DcLuma, 13},
    {"dc chroma", mpeg4::DcChromaCodes, &mpeg4::g_DcChroma, 13},
    {"tcoef intra", mpeg4::TcoefIntraCodes, &mpeg4::g_TcoefIntra, 103},
    {"tcoef inter", mpeg4::TcoefInterCodes, &mpeg4::g_TcoefInter, 103},
};

TEST(Mpeg4TablesTest, EveryTableIsPrefixFreeWithTheStandardsCountAndDecodesEachCode) {
  for (const TableCase& t : kTables) testsupport::ExpectCodeTable(t.Name, t.Codes(), t.Count, *t.Table);
}

TEST(Mpeg4TablesTest, EscapeLimitsFollowFromTheTables) {
  const auto& intra = mpeg4::IntraLimits();
  const auto& inter = mpeg4::InterLimits();
  struct Case {
    int Got, Want;
  } cases[] = {
      {intra.MaxLevel[0][0], 27}, {intra.MaxLevel[0][1], 10}, {intra.MaxLevel[0][9], 2}, {intra.MaxLevel[0][14], 1},
      {intra.MaxLevel[1][0], 8},  {intra.MaxLevel[1][20], 1}, {intra.MaxRun[0][1], 14},  {intra.MaxRun[0][4], 3},
      {intra.MaxRun[1][1], 20},   {inter.MaxLevel[0][0], 12}, {inter.MaxLevel[0][10], 2}, {inter.MaxLevel[1][40], 1},
      {inter.MaxRun[0][1], 26},   {inter.MaxRun[1][1], 40},  {inter.MaxRun[0][3], 6},   {inter.MaxRun[1][3], 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].Got, cases[i].Want) << i;
}

TEST(Mpeg4TablesTest, ScansArePermutations) {
  for (const uint8_t* scan : {mpeg4::g_Zigzag, mpeg4::g_AltHorizontal, mpeg4::g_AltVertical}) {
    bool seen[64] = {};
    for (int i = 0; i < 64; ++i) {
      ASSERT_LT(scan[i], 64);
      EXPECT_FALSE(seen[scan[i]]) << i;
      seen[scan[i]] = true;
    }
  }
}

// A codec record with just what the block decoder reads.
struct BlockCodec {
  Mpeg4Codec c{};
  alignas(16) int16_t block[128 + 8];  // 64 coefficients, 64 of work space, a guard
  BlockCodec(int quant) {
    c.Block = block;
    c.Quant = quant;
    std::fill(std::begin(block), std::end(block), int16_t{0x5A5A});
    std::fill(block, block + 64, int16_t{0});
  }
};

// Escape type 3: last, run (6 bits), marker, level (12 bits), marker.
void PutEscape3(BitWriter& w, int last, int run, int level) {
  w.Put(0x3, 7);
  w.Put(0b11, 2);
  w.Put(last, 1);
  w.Put(run, 6);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
  w.Put(1, 1);
}

TEST(Mpeg4BlockTest, ARunPastTheLastPositionEndsTheBlockAsInvalid) {
  // Position 40 holds a coefficient, then a run of 30 more would reach 71.
  BitWriter w;
  PutEscape3(w, 0, 40, 5);
  PutEscape3(w, 1, 30, 5);
  BlockCodec b(4);
  Bits_Init(&b.c.Bits, w.Data(), w.bytes.size());
  EXPECT_GT(Mpeg4_DecodeInterBlock(&b.c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 0), 0);
  for (int i = 64; i < 128 + 8; ++i) ASSERT_EQ(b.block[i], 0x5A5A) << i;
  // The same in a valid block: last at position 63 answers 0.
  BitWriter ok;
  PutEscape3(ok, 1, 63, 5);
  BlockCodec v(4);
  Bits_Init(&v.c.Bits, ok.Data(), ok.bytes.size());
  EXPECT_EQ(Mpeg4_DecodeInterBlock(&v.c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 0), 0);
  EXPECT_EQ(v.block[63], 2 * 4 * 5 + 3);
}

TEST(Mpeg4BlockTest, DequantisedCoefficientsSaturate) {
  // (2 x 2047 + 1) x 31 = 126945 does not fit 16 bits: the coefficient is
  // held at 2047 (-2048 for the negative level), for both methods.
  // The MPEG method's mismatch control then toggles the last coefficient
  // when the sum is even, which makes the block 64 long.
  struct Case {
    int Level, Quant;
    bool Mpeg;
    int Want, WantEnd;
  } cases[] = {
      {2047, 31, false, 2047, 1 - 64}, {-2047, 31, false, -2048, 1 - 64}, {100, 10, false, 2009, 1 - 64},
      {2047, 31, true, 2047, 1 - 64},  {-2047, 31, true, -2048, 0},
  };
  for (const Case& k : cases) {
    BitWriter w;
    PutEscape3(w, 1, 0, k.Level);
    BlockCodec b(k.Quant);
    std::fill(std::begin(b.c.InterMatrix), std::end(b.c.InterMatrix), uint8_t{16});
    Bits_Init(&b.c.Bits, w.Data(), w.bytes.size());
    const int r = k.Mpeg ? Mpeg4_DecodeInterBlockMpeg(&b.c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 0)
                         : Mpeg4_DecodeInterBlock(&b.c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 0);
    EXPECT_EQ(r, k.WantEnd);
    EXPECT_EQ(b.block[0], k.Want) << k.Level << " q" << k.Quant;
    EXPECT_EQ(b.block[63], k.WantEnd == 0 ? 1 : 0);
  }
}

// One coded event of a block test: the table code of (last, run, level)
// or one of the three escapes.
enum class Coding { Code, Escape1, Escape2, Escape3 };

// The code list entry of (last, run, |level|), or nullptr.
const mpeg4::CodeWord* TcoefCode(const CodeList& list, int last, int run, int magnitude) {
  for (int i = 0; i < list.Count; ++i)
    if (list.Codes[i].Symbol == ((run + 64 * last) << 5 | magnitude)) return &list.Codes[i];
  return nullptr;
}

TEST(Mpeg4BlockTest, EventsDecodeAlikeAtAnyDistanceFromTheEndOfTheData) {
  // Blocks mixing short and long codes and the three escapes, decoded with
  // 0 to 64 bytes after them: the look-up window near the end gives way to
  // the reader, and both must give the same coefficients.
  struct Event {
    Coding How;
    int Run, Level;
  };
  const std::vector<std::vector<Event>> blocks = {
      {{Coding::Code, 0, 1}, {Coding::Code, 1, -2}, {Coding::Code, 0, 12}, {Coding::Code, 3, 1}, {Coding::Code, 0, -1}},
      {{Coding::Code, 26, 1}, {Coding::Code, 0, -1}},  // a 12-bit code
      {{Coding::Escape1, 0, 13}, {Coding::Escape1, 1, -7}, {Coding::Code, 2, 1}, {Coding::Escape1, 0, 4}},
      {{Coding::Escape2, 27, 1}, {Coding::Escape2, 12, -2}, {Coding::Code, 0, 3}, {Coding::Code, 0, 1}},
      {{Coding::Escape2, 42, -1}},
      {{Coding::Escape3, 0, 2047}, {Coding::Escape3, 5, -700}, {Coding::Code, 1, 1}, {Coding::Escape3, 9, -1}},
      {{Coding::Code, 0, -5}, {Coding::Escape3, 3, 100}, {Coding::Escape1, 4, 4}, {Coding::Escape2, 8, -3},
       {Coding::Code, 0, 2}, {Coding::Code, 6, 1}, {Coding::Code, 0, 1}, {Coding::Code, 0, -1},
       {Coding::Code, 1, 1}, {Coding::Code, 20, 1}},
  };
  const CodeList list = mpeg4::TcoefInterCodes();
  const auto& lim = mpeg4::InterLimits();
  const int q = 7;
  for (size_t k = 0; k < blocks.size(); ++k) {
    BitWriter w;
    int16_t want[64] = {};
    int pos = 0;
    for (size_t e = 0; e < blocks[k].size(); ++e) {
      const Event& ev = blocks[k][e];
      const int last = e + 1 == blocks[k].size() ? 1 : 0, magnitude = std::abs(ev.Level);
      pos += ev.Run;
      ASSERT_LT(pos, 64);
      want[mpeg4::g_Zigzag[pos++]] = Mpeg4_Saturate(Mpeg4_H263Value(ev.Level, q));
      if (ev.How == Coding::Escape3) {
        w.Put(0x3, 7);
        w.Put(0b11, 2);
        w.Put(last, 1);
        w.Put(ev.Run, 6);
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(ev.Level) & 0xFFF, 12);
        w.Put(1, 1);
        continue;
      }
      int run = ev.Run, coded = magnitude;
      if (ev.How == Coding::Escape1) coded -= lim.MaxLevel[last][run];
      if (ev.How == Coding::Escape2) run -= lim.MaxRun[last][magnitude] + 1;
      const mpeg4::CodeWord* code = TcoefCode(list, last, run, coded);
      ASSERT_NE(code, nullptr) << k << " " << e;
      if (ev.How != Coding::Code) {
        w.Put(0x3, 7);
        w.Put(ev.How == Coding::Escape1 ? 0b0 : 0b10, ev.How == Coding::Escape1 ? 1 : 2);
      }
      w.Put(code->Value, code->Length);
      w.Put(ev.Level < 0 ? 1 : 0, 1);
    }
    const size_t length = w.bytes.size();
    for (size_t after : {0, 1, 3, 4, 8, 11, 12, 13, 16, 24, 64}) {
      std::vector<uint8_t> data(w.bytes);
      data.resize(length + after + 8, 0);
      BlockCodec b(q);
      Bits_Init(&b.c.Bits, data.data(), length + after);
      EXPECT_EQ(Mpeg4_DecodeInterBlock(&b.c, mpeg4::g_TcoefInter, mpeg4::g_Zigzag, 0), pos - 64) << k << " " << after;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b.block[i], want[i]) << "block " << k << " after " << after << " at " << i;
      EXPECT_EQ(Bits_Left(&b.c.Bits), static_cast<ptrdiff_t>(8 * (length + after) - w.bits)) << k << " " << after;
    }
  }
}

// The frame finder as a byte-at-a-time model: the lengths of the frames it
// ends (a frame: from a VOL or VOP start code to the start code after its
// first VOP).
std::vector<int> ModelFrames(const std::vector<uint8_t>& data) {
  std::vector<int> frames;
  uint32_t state = 0xFFFFFFFFu;
  int phase = 0;
  size_t start = 0;
  for (size_t i = start; i < data.size(); ++i) {
    state = state << 8 | data[i];
    const bool vol = state >= 0x120 && state <= 0x12F, vop = state == 0x1B6;
    if (!vol && !vop) continue;
    if (phase == 2 && i - start >= 3) {
      frames.push_back(static_cast<int>(i - start - 3));
      start = i - 3;
      i = start - 1;  // the next frame is scanned from its start code
      state = 0xFFFFFFFFu;
      phase = 0;
      continue;
    }
    if (phase != 2) phase = vop ? 2 : 1;
  }
  return frames;
}

TEST(Mpeg4HeaderTest, TheFrameFinderEndsFramesAtTheStartCodesWhateverTheChunks) {
  // Start codes of frames among near misses (one zero before 01, other
  // start codes, 01 01), split into chunks of every size from 1 byte.
  std::vector<uint8_t> data;
  auto put = [&data](std::initializer_list<int> bytes) {
    for (int b : bytes) data.push_back(static_cast<uint8_t>(b));
  };
  for (int f = 0; f < 6; ++f) {
    if (f % 3 == 0) put({0, 0, 1, 0x20 + f, 0x11, 0, 1, 0x20, 0, 0, 1, 0xB2, 5});
    put({0, 0, 1, 0xB6, 0x40 + f, 0, 0, 0, 1, 1, 0x7E, 0, 1, 0xB6, 0, 0, 1, 0xB3, 9});
    for (int k = 0; k < f * 7; ++k) data.push_back(static_cast<uint8_t>(k * 37 + 1));
  }
  const std::vector<int> want = ModelFrames(data);
  ASSERT_EQ(want.size(), 5u);
  for (int chunk = 1; chunk <= 40; ++chunk) {
    Mpeg4Codec c{};
    Mpeg4_ResetFinder(&c.Base);
    std::vector<uint8_t> buffer(data.size() + 8, 0);
    c.Base.Buffer = buffer.data();
    std::vector<int> got;
    for (size_t given = 0; given < data.size();) {
      given = std::min(data.size(), given + chunk);
      std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(given), buffer.begin());
      c.Base.BufferLength = static_cast<int32_t>(given);
      while (Mpeg4_FindFrame(&c.Base)) {
        got.push_back(c.Base.FrameLength);
        c.Base.ReadPos += c.Base.FrameLength;
      }
    }
    EXPECT_EQ(got, want) << "chunks of " << chunk;
  }
}

TEST(Mpeg4BlockTest, OnlyDcOnlyIntraBlocksGoToTheTransformWithLengthOne) {
  // An AC level set by prediction (first row or column) or by mismatch
  // control (entry 63) keeps the length at 14 or more.
  struct Case {
    int Length, Set;  // Set: a raster index given a value, or -1
    int Want;
  } cases[] = {
      {1, -1, 1}, {0, -1, 1}, {1, 1, 14}, {1, 7, 14}, {1, 8, 14}, {1, 56, 14}, {1, 63, 14},
      {3, -1, 14}, {14, -1, 14}, {20, 9, 20},
  };
  for (const Case& k : cases) {
    int16_t block[64] = {};
    block[0] = 77;
    if (k.Set >= 0) block[k.Set] = -3;
    EXPECT_EQ(Mpeg4_IntraLength(block, k.Length), k.Want) << k.Length << " " << k.Set;
  }
}

TEST(Mpeg4VectorTest, ChromaOfFourVectorsRoundsTheirSum) {
  // Sums per component spread over four vectors.
  struct Case {
    int Sum, Want;
  } cases[] = {{0, 0}, {3, 1}, {8, 1}, {9, 1}, {14, 2}, {-3, -1}, {-8, -1}, {16, 2}};
  for (const Case& k : cases) {
    const int a = k.Sum / 4, rest = k.Sum - 3 * a;
    const PackedMv v[4] = {Mpeg4_Mv(a, 0), Mpeg4_Mv(a, 0), Mpeg4_Mv(a, 0), Mpeg4_Mv(rest, k.Sum)};
    const PackedMv c = Mpeg4_Average4Mv(v, false);
    EXPECT_EQ(Mpeg4_MvX(c), k.Want) << k.Sum;
    EXPECT_EQ(Mpeg4_MvY(c), k.Want) << k.Sum;
  }
}

TEST(Mpeg4VectorTest, VectorsWrapIntoTheRangeOfTheirFcode) {
  struct Case {
    int Fcode, Pred, Magnitude;
    bool Negative;
    uint32_t Residual;
    int Want;
  } cases[] = {
      {1, 31, 2, false, 0, -31},  // 31 + 2 = 33 wraps by 64
      {1, -32, 1, true, 0, 31},   // -33 wraps up
      {1, 5, 0, false, 0, 5},     // no difference
      {2, 0, 3, false, 1, 6},     // ((3 - 1) << 1) + 1 + 1
      {2, 60, 3, false, 1, -62},  // 66 wraps by 128
  };
  const CodeList mvd = mpeg4::MvdCodes();
  for (const Case& k : cases) {
    BitWriter w;
    for (int axis = 0; axis < 2; ++axis) {
      const mpeg4::CodeWord& code = mvd.Codes[k.Magnitude];
      w.Put(code.Value, code.Length);
      if (k.Magnitude) {
        w.Put(k.Negative, 1);
        if (k.Fcode > 1) w.Put(k.Residual, k.Fcode - 1);
      }
    }
    Mpeg4Codec c{};
    Bits_Init(&c.Bits, w.Data(), w.bytes.size());
    const PackedMv v = Mpeg4_ReadMv(&c, k.Fcode, Mpeg4_Mv(k.Pred, k.Pred));
    EXPECT_EQ(Mpeg4_MvX(v), k.Want) << k.Pred << "+" << k.Magnitude;
    EXPECT_EQ(Mpeg4_MvY(v), k.Want) << k.Pred << "+" << k.Magnitude;
  }
}

TEST(Mpeg4HeaderTest, UserDataIdentifiesTheEncoderAndItsChromaRounding) {
  struct Case {
    std::vector<const char16_t*> Texts;
    uint8_t Encoder;
    int32_t Build;
    Mpeg4ChromaFn Chroma;
  } cases[] = {
      {{u"DivX503b1393p"}, ENCODER_DIVX, 503, Mpeg4_ChromaMvHalveBit2},
      {{u"DivX501b413p"}, ENCODER_DIVX, 501, Mpeg4_ChromaMvHalveOr},
      {{u"XviD0001"}, ENCODER_XVID, 1, Mpeg4_ChromaMvHalveOr},
      {{u"XviD0039"}, ENCODER_XVID, 39, Mpeg4_ChromaMvHalve},
      {{u"XviD0039", u"DivX503b1393p"}, ENCODER_XVID, 39, Mpeg4_ChromaMvHalve},
      {{u"Lavc51.40.4"}, ENCODER_FFMPEG, (51 << 16) + (40 << 8) + 4, Mpeg4_ChromaMvHalve},
      {{u"FFmpeg v0.4.9 / libavcodec build: 4718"}, ENCODER_FFMPEG, 4718, Mpeg4_ChromaMvHalve},
      {{u"FFmpeg0.4.9b4755"}, ENCODER_FFMPEG, 4755, Mpeg4_ChromaMvHalve},
      {{u"ffmpeg"}, ENCODER_FFMPEG, 4600, Mpeg4_ChromaMvHalve},
      {{u"hello"}, ENCODER_UNKNOWN, 0, Mpeg4_ChromaMvHalve},
  };
  for (const Case& k : cases) {
    Mpeg4Codec c{};
    Mpeg4_SelectChromaMv(&c, true);
    for (const char16_t* t : k.Texts) Mpeg4_IdentifyEncoder(&c, t);
    EXPECT_EQ(c.Encoder, k.Encoder) << static_cast<int>(k.Texts[0][0]);
    EXPECT_EQ(c.EncoderBuild, k.Build);
    EXPECT_EQ(c.ChromaMv, k.Chroma) << c.EncoderBuild;
  }
  // Without quarter-pel there is no chroma rule.
  Mpeg4Codec c{};
  Mpeg4_IdentifyEncoder(&c, u"DivX503b1393p");
  EXPECT_EQ(c.ChromaMv, nullptr);
}

TEST(Mpeg4HeaderTest, ChromaRulesHalveQuarterPelVectors) {
  struct Case {
    int V, Halve, Or, Bit2;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {3, 1, 1, 1}, {5, 2, 3, 3}, {6, 3, 3, 3}, {-1, 0, -1, 0}, {-3, -1, -1, -1}, {-5, -2, -3, -3}};
  for (const Case& k : cases) {
    const PackedMv v = Mpeg4_Mv(k.V, k.V);
    EXPECT_EQ(Mpeg4_MvX(Mpeg4_ChromaMvHalve(v)), k.Halve) << k.V;
    EXPECT_EQ(Mpeg4_MvY(Mpeg4_ChromaMvHalveOr(v)), k.Or) << k.V;
    EXPECT_EQ(Mpeg4_MvX(Mpeg4_ChromaMvHalveBit2(v)), k.Bit2) << k.V;
  }
}

TEST(Mpeg4HeaderTest, AShortQuantisationMatrixRepeatsItsLastValue) {
  BitWriter w;
  w.Put(8, 8);
  w.Put(20, 8);
  w.Put(0, 8);
  Mpeg4Codec c{};
  Bits_Init(&c.Bits, w.Data(), w.bytes.size());
  uint8_t m[64];
  Mpeg4_ReadQuantMatrix(&c, m);
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(m[mpeg4::g_Zigzag[1]], 20);
  for (int i = 2; i < 64; ++i) EXPECT_EQ(m[mpeg4::g_Zigzag[i]], 20) << i;
}

}  // namespace
