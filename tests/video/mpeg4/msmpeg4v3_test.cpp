// MS-MPEG4 v3: the fourteen code tables as the decoder lays them out, and
// the syntax that ffmpeg-made streams do not reach: escapes beyond the
// block, saturation, vector wrap-around, slice heights, rounding that
// alternates between P-pictures, refused headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "tests/support/bit_writer.h"
#include "video/mpeg4/mpeg4_tables.h"
#include "video/mpeg4/msmpeg4v3.h"
#include "video/mpeg4/msmpeg4v3_tables.h"

namespace {

using testsupport::BitWriter;

// A decoder record made as the class makes it (tables built), outside a
// context: enough for the syntax functions.
class MsV3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = static_cast<MsV3Codec*>(std::calloc(1, sizeof(MsV3Codec)));
    ASSERT_NE(m_, nullptr);
    c_ = &m_->Base;
    c_->Block = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(c_->BlockArea) + 15) & ~uintptr_t{15});
    ASSERT_EQ(Mpeg4_CreateMsV3(m_), ERR_NONE);
  }
  void TearDown() override {
    if (m_) Mpeg4_DestroyMsV3(m_);
    std::free(m_);
  }
  void Feed(BitWriter& w) { Bits_Init(&c_->Bits, w.Data(), w.bytes.size()); }
  // Run/level set k (0..5) for both intra luma and chroma-or-inter blocks.
  void UseRlSet(int k) {
    m_->IntraRl = m_->InterRl = m_->Tables[MSV3_RL + k];
    m_->IntraMax = m_->InterMax = m_->MaxTables + MSV3_MAX_BYTES * k;
    m_->IntraCoef = m_->InterCoef = m_->CoefTables + mpeg4::COEF_ENTRIES * k;
  }

  MsV3Codec* m_ = nullptr;
  Mpeg4Codec* c_ = nullptr;
};

struct Code {
  uint32_t Value;
  int Length;
};

Code RlCode(int set, int j) {
  const msv3::RlSet& s = msv3::g_RlSets[set];
  return {s.Codes[j], s.Symbols[j] >> 12};
}
Code Code32(uint32_t word) { return {word >> 5, static_cast<int>(word & 31)}; }

// The code of (last, run, level) in run/level set k.
Code RlCodeOf(int set, int last, int run, int level) {
  const msv3::RlSet& s = msv3::g_RlSets[set];
  for (int j = 0; j + 1 < s.Count; ++j)
    if ((s.Symbols[j] & 0xFFF) == (last << 11 | run << 5 | level)) return RlCode(set, j);
  ADD_FAILURE() << "no code for " << last << "," << run << "," << level;
  return {0, 1};
}

// Every table decodes each of its codes to its symbol, consuming exactly
// the code's length; the counts are the format's; the codes fill the code
// space (all but the two standard H.263/MPEG-4 sets, which leave 1/512 of
// it unused).
TEST_F(MsV3Test, EveryTableDecodesEachCodeToItsSymbol) {
  struct Table {
    int Index, Count;
    double Kraft;
  };
  const Table tables[] = {
      {MSV3_RL + 0, 133, 1},      {MSV3_RL + 1, 186, 1}, {MSV3_RL + 2, 103, 1 - 1.0 / 512},
      {MSV3_RL + 3, 149, 1},      {MSV3_RL + 4, 169, 1}, {MSV3_RL + 5, 103, 1 - 1.0 / 512},
      {MSV3_MV + 0, 1100, 1},     {MSV3_MV + 1, 1100, 1}, {MSV3_DC + 0, 120, 1},
      {MSV3_DC + 1, 120, 1},      {MSV3_DC + 2, 120, 1}, {MSV3_DC + 3, 120, 1},
      {MSV3_MB_INTRA, 64, 1},     {MSV3_MB_INTER, 128, 1},
  };
  for (const Table& t : tables) {
    std::vector<Code> codes;
    std::vector<uint32_t> symbols;
    if (t.Index < MSV3_MV) {
      const msv3::RlSet& s = msv3::g_RlSets[t.Index - MSV3_RL];
      ASSERT_EQ(s.Count, t.Count) << "table " << t.Index;
      for (int j = 0; j < s.Count; ++j) {
        codes.push_back(RlCode(t.Index - MSV3_RL, j));
        symbols.push_back(s.Symbols[j] & 0xFFF);
      }
    } else if (t.Index < MSV3_DC) {
      const msv3::MvSet& s = msv3::g_MvSets[t.Index - MSV3_MV];
      ASSERT_EQ(s.Count, t.Count) << "table " << t.Index;
      for (int j = 0; j < s.Count; ++j) {
        codes.push_back(Code32(s.Codes[j]));
        symbols.push_back(s.Symbols[j]);
      }
    } else {
      const uint32_t* words = t.Index == MSV3_MB_INTRA   ? msv3::g_MbIntraCodes
                              : t.Index == MSV3_MB_INTER ? msv3::g_MbInterCodes
                                                         : msv3::g_DcCodes[t.Index - MSV3_DC];
      for (int j = 0; j < t.Count; ++j) {
        codes.push_back(Code32(words[j]));
        symbols.push_back(static_cast<uint32_t>(j));
      }
    }
    double kraft = 0;
    std::set<uint32_t> distinct;
    for (size_t j = 0; j < codes.size(); ++j) {
      kraft += std::ldexp(1.0, -codes[j].Length);
      distinct.insert(symbols[j]);
      // The code, then a pattern of ones that no shorter reading may take.
      BitWriter w;
      w.Put(codes[j].Value, codes[j].Length);
      w.Put(0xFFFFFFFFu, 32);
      Feed(w);
      Bits_Refill(&c_->Bits);
      const uint32_t got = Vlc_Read(m_->Tables[t.Index], &c_->Bits);
      ASSERT_EQ(got, symbols[j]) << "table " << t.Index << " code " << j;
      ASSERT_EQ(c_->Bits.Used + (c_->Bits.Ptr - w.bytes.data()) * 8 - 32, static_cast<ptrdiff_t>(codes[j].Length))
          << "table " << t.Index << " code " << j;
    }
    EXPECT_EQ(distinct.size(), codes.size()) << "table " << t.Index;
    EXPECT_DOUBLE_EQ(kraft, t.Kraft) << "table " << t.Index;
  }
}

// Run/level sets 2 and 5 are the standard MPEG-4 intra and H.263 inter
// tables: the copy in the shared file equals the decoder's transcription,
// code for code, and the maximum tables equal its escape limits.
TEST_F(MsV3Test, StandardRunLevelSetsMatchTheMpeg4Tables) {
  const struct {
    int Set;
    mpeg4::CodeList (*Codes)();
    const mpeg4::RunLevelLimits& (*Limits)();
  } cases[] = {{2, mpeg4::TcoefIntraCodes, mpeg4::IntraLimits}, {5, mpeg4::TcoefInterCodes, mpeg4::InterLimits}};
  for (const auto& k : cases) {
    std::set<std::tuple<uint32_t, int, uint32_t>> ours, theirs;
    const msv3::RlSet& s = msv3::g_RlSets[k.Set];
    for (int j = 0; j + 1 < s.Count; ++j)
      ours.insert({s.Codes[j], s.Symbols[j] >> 12, s.Symbols[j] & 0xFFFu});
    const mpeg4::CodeList list = k.Codes();
    for (int j = 0; j < list.Count; ++j)
      if (list.Codes[j].Symbol != mpeg4::TCOEF_ESCAPE)
        theirs.insert({list.Codes[j].Value, list.Codes[j].Length, list.Codes[j].Symbol});
    EXPECT_EQ(ours, theirs) << "set " << k.Set;
    const uint8_t* max = m_->MaxTables + MSV3_MAX_BYTES * k.Set;
    const mpeg4::RunLevelLimits& lim = k.Limits();
    for (int last = 0; last < 2; ++last) {
      for (int run = 0; run < 64; ++run) EXPECT_EQ(max[run + 64 * last], lim.MaxLevel[last][run]) << k.Set;
      for (int level = 0; level < 32; ++level) EXPECT_EQ(max[128 + level + 32 * last], lim.MaxRun[last][level]) << k.Set;
    }
  }
}

void PutEscape3(BitWriter& w, int set, int last, int run, int level) {
  const Code esc = RlCode(set, msv3::g_RlSets[set].Count - 1);
  w.Put(esc.Value, esc.Length);
  w.Put(0, 2);  // third mode
  w.Put(static_cast<uint32_t>(last), 1);
  w.Put(static_cast<uint32_t>(run), 6);
  w.Put(static_cast<uint32_t>(level) & 0xFF, 8);
}

// Blocks of set 5 (escape offsets known from H.263: largest level of
// (last 1, run 0) is 3, largest run of (last 1, level 1) is 40).
TEST_F(MsV3Test, EscapesGiveTheirCoefficientsAndRunsEndInsideTheBlock) {
  struct Case {
    const char* Name;
    int Quant, First, RunOffset;
    void (*Write)(BitWriter& w);
    int Answer;                              // return value; above 0: invalid
    std::vector<std::pair<int, int>> Coefs;  // (raster index, value)
  };
  const Case cases[] = {
      {"third mode, level -128 at quantiser 5", 5, 0, 1, [](BitWriter& w) { PutEscape3(w, 5, 1, 0, -128); }, -63,
       {{0, -1285}}},
      {"third mode saturates", 31, 0, 1, [](BitWriter& w) { PutEscape3(w, 5, 1, 2, 127); }, -61, {{8, 2047}}},
      {"first mode adds the largest level", 2, 0, 1,
       [](BitWriter& w) {
         const Code esc = RlCode(5, 102), c = RlCodeOf(5, 1, 0, 1);
         w.Put(esc.Value, esc.Length);
         w.Put(1, 1);
         w.Put(c.Value, c.Length);
         w.Put(1, 1);  // negative
       },
       -63, {{0, -(2 * 2 * 4 + 1)}}},
      {"second mode adds the largest run and the offset", 3, 0, 1,
       [](BitWriter& w) {
         const Code esc = RlCode(5, 102), c = RlCodeOf(5, 1, 0, 1);
         w.Put(esc.Value, esc.Length);
         w.Put(1, 2);  // 01
         w.Put(c.Value, c.Length);
         w.Put(0, 1);
       },
       41 + 1 - 64, {{mpeg4::g_Zigzag[41], 2 * 3 + 3}}},
      {"intra levels stay quantised", 9, 1, 0, [](BitWriter& w) { PutEscape3(w, 5, 1, 0, -100); }, -62, {{1, -100}}},
      {"a run to position 64 is invalid", 4, 1, 0, [](BitWriter& w) { PutEscape3(w, 5, 1, 63, 1); }, 1, {}},
      {"runs that add up past the block are invalid", 4, 0, 1,
       [](BitWriter& w) {
         PutEscape3(w, 5, 0, 40, 1);
         PutEscape3(w, 5, 1, 30, 1);
       },
       1, {{mpeg4::g_Zigzag[40], 2 * 4 * 1 + 3}}},
  };
  for (const Case& k : cases) {
    UseRlSet(5);
    c_->Quant = k.Quant;
    std::memset(c_->Block, 0, 64 * sizeof(int16_t));
    BitWriter w;
    k.Write(w);
    Feed(w);
    const int answer = Mpeg4_MsV3ReadBlock(m_, true, mpeg4::g_Zigzag, k.First, k.RunOffset);
    if (k.Answer > 0)
      EXPECT_GT(answer, 0) << k.Name;
    else
      EXPECT_EQ(answer, k.Answer) << k.Name;
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 64; ++i)
      if (c_->Block[i]) got.push_back({i, c_->Block[i]});
    EXPECT_EQ(got, k.Coefs) << k.Name;
  }
}

// Every run/level set: a block of its shortest and its longest code, the
// three escape modes and a last code decodes to the same coefficients
// with 0 to 64 bytes after it (near the end of the data the reader takes
// over from the look-up window).
TEST_F(MsV3Test, BlocksDecodeAlikeAtAnyDistanceFromTheEndOfTheData) {
  const int q = 6, add = q - 1;
  for (int set = 0; set < 6; ++set) {
    const msv3::RlSet& s = msv3::g_RlSets[set];
    const uint8_t* max = m_->MaxTables + MSV3_MAX_BYTES * set;
    // The shortest and the longest code of last 0 and run at most 2.
    int shortest = -1, longest = -1;
    for (int j = 0; j + 1 < s.Count; ++j) {
      const int sym = s.Symbols[j] & 0xFFF;
      if ((sym >> 11) != 0 || ((sym >> 5) & 63) > 2) continue;
      if (shortest < 0 || (s.Symbols[j] >> 12) < (s.Symbols[shortest] >> 12)) shortest = j;
      if (longest < 0 || (s.Symbols[j] >> 12) > (s.Symbols[longest] >> 12)) longest = j;
    }
    ASSERT_GE(shortest, 0);
    const Code esc = RlCode(set, s.Count - 1);
    BitWriter w;
    int16_t want[64] = {};
    int pos = 0;
    auto expect = [&](int run, int value) {
      pos += run;
      ASSERT_LT(pos, 64);
      want[mpeg4::g_Zigzag[pos++]] = Mpeg4_Saturate(value);
    };
    for (int j : {shortest, longest}) {
      const int sym = s.Symbols[j] & 0xFFF;
      const Code c = RlCode(set, j);
      w.Put(c.Value, c.Length);
      w.Put(j == longest ? 1 : 0, 1);
      expect((sym >> 5) & 63, Mpeg4_H263Value(j == longest ? -(sym & 31) : sym & 31, q));
    }
    {  // mode 1: the largest level of (last 0, run 1) added
      const Code c = RlCodeOf(set, 0, 1, 1);
      w.Put(esc.Value, esc.Length);
      w.Put(1, 1);
      w.Put(c.Value, c.Length);
      w.Put(1, 1);
      expect(1, Mpeg4_H263Value(-(1 + max[1]), q));
    }
    {  // mode 2: the largest run of (last 0, level 1) and 1 added
      const Code c = RlCodeOf(set, 0, 0, 1);
      w.Put(esc.Value, esc.Length);
      w.Put(1, 2);
      w.Put(c.Value, c.Length);
      w.Put(0, 1);
      expect(max[128 + 1] + 1, Mpeg4_H263Value(1, q));
    }
    PutEscape3(w, set, 0, 2, -90);
    expect(2, 2 * q * -90 - add);
    const Code end = RlCodeOf(set, 1, 0, 1);
    w.Put(end.Value, end.Length);
    w.Put(0, 1);
    expect(0, Mpeg4_H263Value(1, q));
    const size_t length = w.bytes.size();
    for (size_t after : {0, 2, 4, 8, 11, 12, 13, 20, 64}) {
      std::vector<uint8_t> data(w.bytes);
      data.resize(length + after + 8, 0);
      UseRlSet(set);
      c_->Quant = q;
      std::memset(c_->Block, 0, 64 * sizeof(int16_t));
      Bits_Init(&c_->Bits, data.data(), length + after);
      EXPECT_EQ(Mpeg4_MsV3ReadBlock(m_, true, mpeg4::g_Zigzag, 0, 1), pos - 64) << set << " " << after;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(c_->Block[i], want[i]) << "set " << set << " after " << after << " at " << i;
      EXPECT_EQ(Bits_Left(&c_->Bits), static_cast<ptrdiff_t>(8 * (length + after) - w.bits)) << set << " " << after;
    }
  }
}

// Vector components wrap into -63..63: 40 + 63 - 32 = 71 becomes 7;
// -40 + 0 - 32 = -72 becomes -8.
TEST_F(MsV3Test, VectorsWrapAroundTheRange) {
  for (int set = 0; set < 2; ++set) {
    m_->MvVlc = m_->Tables[MSV3_MV + set];
    BitWriter w;
    const Code esc = Code32(msv3::g_MvSets[set].Codes[1099]);
    w.Put(esc.Value, esc.Length);
    w.Put(63, 6);
    w.Put(0, 6);
    Feed(w);
    const PackedMv v = Mpeg4_MsV3ReadMv(Mpeg4_Mv(40, -40), m_);
    EXPECT_EQ(Mpeg4_MvX(v), 7) << set;
    EXPECT_EQ(Mpeg4_MvY(v), -8) << set;
  }
}

// Picture headers: slice heights, the tables chosen, rounding that
// alternates between P-pictures only when the I-picture's trailer asked
// for it, refusals.
TEST_F(MsV3Test, HeadersSetSlicesTablesAndRounding) {
  c_->MbHeight = 9;
  auto header = [this](std::initializer_list<std::pair<uint32_t, int>> fields) {
    BitWriter w;
    for (const auto& f : fields) w.Put(f.first, f.second);
    Feed(w);
    return Mpeg4_MsV3Header(c_);
  };
  // I: type, quant, slice code, chroma set (0, 10, 11), luma set, DC set.
  const struct {
    int Code, Rows;
  } slices[] = {{25, 3}, {24, 4}, {23, 9}, {10, 9}, {31, 1}};
  for (const auto& s : slices) {
    ASSERT_EQ(header({{0, 2}, {6, 5}, {static_cast<uint32_t>(s.Code), 5}, {2, 2}, {3, 2}, {1, 1}}), 1);
    EXPECT_EQ(m_->SliceRows, s.Rows) << s.Code;
  }
  EXPECT_EQ(c_->VopType, VOP_I);
  EXPECT_EQ(c_->Quant, 6);
  EXPECT_EQ(m_->InterRl, m_->Tables[MSV3_RL + 4]);
  EXPECT_EQ(m_->IntraRl, m_->Tables[MSV3_RL + 2]);
  EXPECT_EQ(m_->DcLumaVlc, m_->Tables[MSV3_DC + 1]);
  EXPECT_EQ(m_->DcChromaVlc, m_->Tables[MSV3_DC + 3]);
  EXPECT_EQ(c_->VopRounding, 1);

  // P: type, quant, skip bit, run/level set, DC set, vector set.
  auto p = [&] { return header({{1, 2}, {4, 5}, {1, 1}, {0, 1}, {0, 1}, {1, 1}}); };
  for (int flipFlop = 0; flipFlop < 2; ++flipFlop) {
    m_->FlipFlop = static_cast<uint8_t>(flipFlop);
    c_->VopRounding = 1;  // as after an I-picture
    std::vector<int> rounding;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(p(), 1);
      rounding.push_back(c_->VopRounding);
    }
    EXPECT_EQ(rounding, flipFlop ? std::vector<int>({0, 1, 0, 1}) : std::vector<int>({0, 0, 0, 0}));
  }
  EXPECT_EQ(c_->VopType, VOP_P);
  EXPECT_EQ(m_->SkipBit, 1);
  EXPECT_EQ(m_->InterRl, m_->Tables[MSV3_RL + 3]);
  EXPECT_EQ(m_->IntraRl, m_->Tables[MSV3_RL + 0]);
  EXPECT_EQ(m_->MvVlc, m_->Tables[MSV3_MV + 1]);

  // Picture types 2 and 3, and quantiser 0, are not pictures.
  EXPECT_EQ(header({{2, 2}, {4, 5}}), 0);
  EXPECT_EQ(header({{3, 2}, {4, 5}}), 0);
  EXPECT_EQ(header({{0, 2}, {0, 5}, {23, 5}}), 0);
}

}  // namespace
