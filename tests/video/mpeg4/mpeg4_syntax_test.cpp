// The MPEG-4 Part 2 code tables and the syntax pieces of the decoder that
// streams exercise only by chance: escapes beyond the block, saturation,
// vector wrap-around and chroma rounding, encoder identification.
#include <gtest/gtest.h>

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
