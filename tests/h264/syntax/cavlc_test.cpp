// CAVLC residual blocks and motion-vector prediction on hand-made bits and
// caches, and slice data that ends too early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h264/syntax/cavlc_tables.h"
#include "tests/h264/avc_test_support.h"

namespace {

using avctest::BitWriter;

// A slice context reading the given bits, with an empty non-zero cache
// (every neighbour available with count 0).
struct Reader {
  std::unique_ptr<AvcSliceContext> Sc = std::make_unique<AvcSliceContext>();
  std::vector<uint8_t> Data;

  explicit Reader(const BitWriter& w) {
    Data = w.Bytes();
    Data.resize(Data.size() + 16, 0);  // readable slack
    Sc->NalStart = Data.data();
    Bits_Init(&Sc->Bits, Data.data(), Data.size() - 16);
    Avc_SelectDsp(&Sc->Recon, 0);
  }
  int BitsRead() const { return Avc_BitPos(Sc.get()); }
};

TEST(AvcResidualTest, NeighbourCountsChooseTheCodeTable) {
  // "1111" is TotalCoeff 0 in the table for nC 4..7 (four bits) and in the
  // table for nC 0..1 (one bit).
  struct Case {
    uint8_t Left, Upper;
    int Bits;
  };
  const Case cases[] = {
      {128, 128, 1},      // both missing: nC 0
      {5, 128, 4},        // only the left: its count
      {128, 6, 4},        // only the upper
      {4, 6, 4},          // (4 + 6 + 1) >> 1 = 5
      {64 | 5, 128, 4},   // an 8x8 marker on the left is transparent
      {1, 64 | 1, 1},     // ... and above: (1 + 1 + 1) >> 1 = 1
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Code("1111");
    Reader r(w);
    r.Sc->Cache.Nz[11] = c.Left;
    r.Sc->Cache.Nz[4] = c.Upper;
    int16_t out[16] = {};
    int total = -1;
    ASSERT_TRUE(Avc_ResidualBlock(r.Sc.get(), 0, nullptr, kAvcZigzag4x4, 16, out, &total));
    EXPECT_EQ(total, 0);
    EXPECT_EQ(r.BitsRead(), c.Bits) << int{c.Left} << "/" << int{c.Upper};
  }
}

TEST(AvcResidualTest, PlacementLevelsAndEscapes) {
  {
    // Chroma AC block, one trailing one, total_zeros 14: scan position 15.
    BitWriter w;
    w.Code("01").Code("0").Code("000000010");
    Reader r(w);
    std::memset(r.Sc->Cache.Nz, 128, sizeof r.Sc->Cache.Nz);
    int16_t out[16] = {};
    int total = 0;
    ASSERT_TRUE(Avc_ResidualBlock(r.Sc.get(), 16, nullptr, kAvcZigzag4x4, 15, out, &total));
    EXPECT_EQ(total, 1);
    EXPECT_EQ(out[15], 1);
    EXPECT_EQ(r.Sc->LastPos, 15);
    EXPECT_EQ(r.Sc->Cache.Nz[kAvcChromaCacheIndex[0]], 1);
    EXPECT_EQ(r.BitsRead(), 12);
  }
  {
    // TotalCoeff 16 (nC 16: fixed-length token), three trailing ones and 13
    // levels of 1: no total_zeros, no run_before.
    BitWriter w;
    w.Code("111111").Code("000").Code("1");
    for (int i = 0; i < 12; ++i) w.Code("10");
    Reader r(w);
    r.Sc->Cache.Nz[11] = r.Sc->Cache.Nz[4] = 16;
    int16_t out[16] = {};
    int total = 0;
    ASSERT_TRUE(Avc_ResidualBlock(r.Sc.get(), 0, nullptr, kAvcZigzag4x4, 16, out, &total));
    EXPECT_EQ(total, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 1) << i;
    EXPECT_EQ(r.BitsRead(), 6 + 3 + 1 + 24);
  }
  {
    // level_prefix 15 with suffixLength 0: 12-bit suffix, + 15, + 2 for the
    // first level after fewer than three trailing ones: levelCode 32 is 17.
    BitWriter w;
    w.Code("000101").Code("0000000000000001").Bits(0, 12).Code("1");
    Reader r(w);
    int16_t out[16] = {};
    int total = 0;
    ASSERT_TRUE(Avc_ResidualBlock(r.Sc.get(), 0, nullptr, kAvcZigzag4x4, 16, out, &total));
    EXPECT_EQ(out[0], 17);
    EXPECT_EQ(r.Sc->LastPos, 0);
  }
  {
    // Dequantisation while placing: (level x scale + 32) >> 6.
    BitWriter w;
    w.Code("01").Code("1").Code("011");  // -1 at scan position 1 (raster 1)
    Reader r(w);
    int32_t scale[16];
    for (int i = 0; i < 16; ++i) scale[i] = 100 * (i + 1);
    int16_t out[16] = {};
    int total = 0;
    ASSERT_TRUE(Avc_ResidualBlock(r.Sc.get(), 0, scale, kAvcZigzag4x4, 16, out, &total));
    EXPECT_EQ(out[1], (-200 + 32) >> 6);
  }
}

TEST(AvcResidualTest, CorruptBlocksStayInsideTheBlock) {
  // total_zeros that would place a coefficient beyond the block, and a run
  // longer than the zeros left, are refused.
  {
    BitWriter w;
    w.Code("01").Code("0").Code("000000001");  // chroma AC: total_zeros 15 > 14
    Reader r(w);
    int16_t out[16] = {};
    int total = 0;
    EXPECT_FALSE(Avc_ResidualBlock(r.Sc.get(), 16, nullptr, kAvcZigzag4x4, 15, out, &total));
  }
  {
    BitWriter w;
    w.Code("0000000000000000000000000000");  // no coeff_token starts with 28 zeros
    Reader r(w);
    int16_t out[16] = {};
    int total = 0;
    EXPECT_FALSE(Avc_ResidualBlock(r.Sc.get(), 0, nullptr, kAvcZigzag4x4, 16, out, &total));
  }
}

// Blocks read in place and blocks read near the end of the data, where the
// reader gives zeros past the end, come out alike; the last block here
// ends in a zero beyond the data.
TEST(AvcResidualTest, BlocksAtTheEndOfTheDataReadZerosBeyondIt) {
  struct Block {
    std::vector<const char*> Codes;
    int Total, LastPos;
  };
  const Block blocks[] = {
      {{"01", "0", "1"}, 1, 0},                                     // +1 at 0
      {{"000101", "0000000000000001", "000000000000", "1"}, 1, 0},  // escape level 17
      {{"001", "00", "111"}, 2, 1},                                 // two trailing ones
      {{"001", "01", "101", "01"}, 2, 3},                           // total_zeros 2, a run of 1
      {{"1"}, 0, -1},                                               // none
      {{"0000000001111", "1", "10", "10", "10", "10", "10", "110", "10", "1", "01", "0"}, 6, 8},  // six levels
  };
  BitWriter w;
  int bits = 0;
  for (const Block& b : blocks)
    for (const char* code : b.Codes) {
      w.Code(code);
      bits += static_cast<int>(std::strlen(code));
    }
  // Empty blocks, then one whose total_zeros 000010 (8) ends one bit past
  // the data.
  int empties = 0;
  while ((bits + empties + 8) % 8 != 0) ++empties;
  for (int i = 0; i < empties; ++i) w.Code("1");
  w.Code("01").Code("0").Code("00001");
  const std::vector<uint8_t> data = w.Bytes();
  ASSERT_EQ(static_cast<int>(data.size()) * 8, bits + empties + 8);

  struct Result {
    int Total, LastPos, Position;
    std::vector<int16_t> Out;
    bool operator==(const Result&) const = default;
  };
  const auto decode = [&](bool tight) {
    // Tight: the data ends at the unit's end, followed by bytes the reader
    // must not see; else 200 zero bytes follow inside the data.
    std::vector<uint8_t> bytes = data;
    bytes.resize(data.size() + 200, tight ? 0xFF : 0);
    auto sc = std::make_unique<AvcSliceContext>();
    sc->NalStart = bytes.data();
    sc->Bits = BitReader{0, 32, bytes.data(), bytes.data() + data.size() + (tight ? 0 : 200)};
    std::vector<Result> results;
    for (size_t i = 0; i < std::size(blocks) + empties + 1; ++i) {
      int16_t out[16] = {};
      int total = -1;
      sc->LastPos = -1;
      EXPECT_TRUE(Avc_ResidualBlock(sc.get(), 0, nullptr, kAvcZigzag4x4, 16, out, &total)) << i;
      results.push_back({total, total ? sc->LastPos : -1, Avc_BitPos(sc.get()), std::vector<int16_t>(out, out + 16)});
    }
    return results;
  };
  const std::vector<Result> inPlace = decode(false), nearEnd = decode(true);
  ASSERT_EQ(inPlace.size(), nearEnd.size());
  for (size_t i = 0; i < inPlace.size(); ++i) EXPECT_TRUE(inPlace[i] == nearEnd[i]) << "block " << i;
  for (size_t i = 0; i < std::size(blocks); ++i) {
    EXPECT_EQ(nearEnd[i].Total, blocks[i].Total) << i;
    EXPECT_EQ(nearEnd[i].LastPos, blocks[i].LastPos) << i;
  }
  EXPECT_EQ(nearEnd[1].Out[0], 17);
  const int sixLevels[16] = {1, 1, 0, 1, 0, 1, 1, 0, 2};  // by scan position
  for (int p = 0; p < 16; ++p) EXPECT_EQ(nearEnd[5].Out[kAvcZigzag4x4[p]], sixLevels[p]) << p;
  const Result& last = nearEnd.back();
  EXPECT_EQ(last.LastPos, 8);
  EXPECT_EQ(last.Out[kAvcZigzag4x4[8]], 1);
  EXPECT_EQ(last.Position, static_cast<int>(data.size()) * 8 + 1);
}

// A window of zeros (a hostile prefix, or data that ran out) is refused as
// a prefix above 25 at every suffix length.
TEST(AvcResidualTest, AWindowOfZerosIsNoLevel) {
  for (int suffixLength = 0; suffixLength <= 6; ++suffixLength) {
    int length = 0;
    EXPECT_EQ(Avc_LevelCode(0, suffixLength, &length), -1) << suffixLength;
  }
}

// The one-lookup tables of short level and run_before codes agree with the
// codes read in full, whatever bits follow.
TEST(AvcResidualTest, ShortCodeTablesAgreeWithTheFullCodes) {
  std::mt19937_64 random(3);
  for (int bump = 0; bump < 2; ++bump)
    for (int suffixLength = 0; suffixLength <= 6; ++suffixLength)
      for (uint64_t next = 1; next < 256; ++next) {
        const uint64_t bits = next << 56 | (random() >> 8);
        int length;
        const int code = Avc_LevelCode(bits, suffixLength, &length);
        const int entry = kAvcLevelShort[7 * bump + suffixLength][next];
        ASSERT_EQ(entry != 0, length <= 8) << suffixLength << " " << next;
        if (!entry) continue;
        const int level = Avc_LevelOfCode(code + 2 * bump);
        EXPECT_EQ(static_cast<int8_t>(entry >> 8), level);
        EXPECT_EQ(entry & 15, length);
        EXPECT_EQ(entry >> 4 & 15, Avc_NextSuffixLength(suffixLength, level < 0 ? -level : level));
      }
  // The direct entries by eight bits of coeff_token and total_zeros.
  std::vector<const AvcVlc*> tables = {&kAvcCoeffToken[0], &kAvcCoeffToken[1], &kAvcCoeffToken[2],
                                       &kAvcCoeffTokenChromaDc};
  for (const AvcVlc& t : kAvcTotalZeros) tables.push_back(&t);
  for (const AvcVlc& t : kAvcTotalZerosChromaDc) tables.push_back(&t);
  for (const AvcVlc* t : tables)
    for (uint64_t next = 0; next < 256; ++next) {
      const uint64_t bits = next << 56 | (random() >> 8);
      const uint32_t full = Avc_VlcEntryByZeros(*t, bits);
      const uint16_t direct = t->Short[next];
      if (direct)
        EXPECT_EQ(direct, full) << next;
      else
        EXPECT_TRUE(!(full & 0xFF) || (full & 0xFF) > 8) << next;
    }
  for (int zerosLeft = 1; zerosLeft <= 7; ++zerosLeft)
    for (uint64_t next = 0; next < 8; ++next) {
      const uint64_t bits = next << 61 | (random() >> 3);
      const uint32_t full = Avc_VlcEntry(kAvcRunBefore[zerosLeft - 1], bits);
      ASSERT_NE(full & 0xFF, 0u);
      const int entry = kAvcRunBeforeShort[zerosLeft][next];
      ASSERT_EQ(entry != 0, (full & 0xFF) <= 3) << zerosLeft << " " << next;
      if (!entry) continue;
      EXPECT_EQ(entry >> 4, static_cast<int>(full >> 8));
      EXPECT_EQ(entry & 15, static_cast<int>(full & 0xFF));
    }
  // Pairs: the second code read with the zeros the first leaves.
  for (int zerosLeft = 1; zerosLeft <= 6; ++zerosLeft)
    for (uint64_t next = 0; next < 64; ++next) {
      const uint64_t bits = next << 58 | (random() >> 6);
      const uint32_t first = Avc_VlcEntry(kAvcRunBefore[zerosLeft - 1], bits);
      const int left = zerosLeft - static_cast<int>(first >> 8);
      const uint32_t second = left ? Avc_VlcEntry(kAvcRunBefore[left - 1], bits << (first & 0xFF)) : 0;
      const int entry = kAvcRunBeforePair[zerosLeft][next];
      EXPECT_EQ(entry & 3, static_cast<int>(first & 0xFF)) << zerosLeft << " " << next;
      EXPECT_EQ(entry >> 4 & 7, static_cast<int>(first >> 8)) << zerosLeft << " " << next;
      EXPECT_EQ(entry >> 2 & 3, static_cast<int>(second & 0xFF)) << zerosLeft << " " << next;
      EXPECT_EQ(entry >> 8, static_cast<int>(second >> 8)) << zerosLeft << " " << next;
    }
}

TEST(AvcResidualTest, EightByEightBlockMarksItsCounts) {
  // Four interleaved parts with counts 1, 0, 2, 0.
  BitWriter w;
  w.Code("01").Code("0").Code("1");           // one trailing one, total_zeros 0
  w.Code("1");                                // none
  w.Code("001").Code("00").Code("111");       // two trailing ones, total_zeros 0
  w.Code("1");                                // none
  Reader r(w);
  int32_t scale[64];
  for (int32_t& v : scale) v = 64;
  ASSERT_TRUE(Avc_Residual8x8(r.Sc.get(), 0, scale, false));
  const uint8_t* nz = r.Sc->Cache.Nz;
  EXPECT_EQ(nz[12], 64);
  EXPECT_EQ(nz[13], 0 | 64);
  EXPECT_EQ(nz[20], 2 | 64);
  EXPECT_EQ(nz[21], 0 | 64);
}

// Motion-vector prediction on an 8-wide cache: A left, B above, C above
// right, D above left of entry 12.
TEST(AvcMvPredictionTest, NeighbourRules) {
  const uint32_t na = AVC_MV_UNAVAILABLE, intra = AVC_MV_NO_MOTION;
  struct Case {
    const char* Name;
    uint32_t A, B, C, D;
    int Code;
    int X, Y;
  };
  const Case cases[] = {
      {"nothing available: zero", na, na, na, na, 1, 0, 0},
      {"only A: A", Avc_MvWord(2, 5, -3), na, na, na, 1, 5, -3},
      {"one neighbour with the code", Avc_MvWord(1, 8, 8), Avc_MvWord(2, -4, 0), Avc_MvWord(3, 2, 2), na, 2, -4, 0},
      {"median", Avc_MvWord(1, 8, 1), Avc_MvWord(1, -4, 7), Avc_MvWord(1, 2, 3), na, 1, 2, 3},
      {"C missing: D instead", Avc_MvWord(1, 8, 1), Avc_MvWord(1, -4, 7), na, Avc_MvWord(1, 100, -100), 1, 8, 1},
      {"intra neighbours count as zero", intra, Avc_MvWord(2, 6, 6), intra, na, 1, 0, 0},
      {"intra never matches a code", intra, intra, Avc_MvWord(5, 9, 9), na, 1, 0, 0},
      {"medians from different neighbours", Avc_MvWord(1, -7, 5), Avc_MvWord(1, 3, -2), Avc_MvWord(1, -1, 9), na, 1, -1,
       5},
      {"extreme components", Avc_MvWord(1, -8192, 100), Avc_MvWord(1, 8191, -2048), Avc_MvWord(1, 7, 2047), na, 1, 7,
       100},
      {"equal horizontal components", Avc_MvWord(1, 4, 10), Avc_MvWord(1, 4, -3), Avc_MvWord(1, -9, 0), na, 1, 4, 0},
      {"two neighbours with the code: median of all", Avc_MvWord(1, 2, 2), Avc_MvWord(1, 6, 6), Avc_MvWord(2, -10, 4),
       na, 1, 2, 4},
      {"intra neighbour as zero among negatives", intra, Avc_MvWord(1, -6, -6), Avc_MvWord(1, -2, -9), na, 1, -2, -6},
      {"only A, without motion: zero", intra, na, na, na, 3, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t cache[40];
    std::fill(std::begin(cache), std::end(cache), na);
    cache[11] = c.A;
    cache[4] = c.B;
    cache[8] = c.C;
    cache[3] = c.D;
    const uint32_t w = Avc_PredictMv(&cache[12], 4, c.Code);
    EXPECT_EQ(Avc_MvCode(w), c.Code) << c.Name;
    EXPECT_EQ(Avc_MvX(w), c.X) << c.Name;
    EXPECT_EQ(Avc_MvY(w), c.Y) << c.Name;
  }
  // Directional rules: a 16x8 top partition takes B, an 8x16 right one C.
  uint32_t cache[40];
  std::fill(std::begin(cache), std::end(cache), na);
  cache[11] = Avc_MvWord(1, 1, 1);
  cache[4] = Avc_MvWord(2, 2, 2);
  cache[6] = Avc_MvWord(2, 3, 3);
  cache[8] = Avc_MvWord(1, 4, 4);
  EXPECT_EQ(Avc_PredictMvDirectional(&cache[12], 4, 2, 2, 0), Avc_MvWord(2, 2, 2));
  EXPECT_EQ(Avc_PredictMvDirectional(&cache[14], 2, 1, 1, 1), Avc_MvWord(1, 4, 4));
  // The directional neighbour with another code: the median.
  EXPECT_EQ(Avc_PredictMvDirectional(&cache[12], 4, 1, 2, 0), Avc_PredictMv(&cache[12], 4, 1));
  EXPECT_EQ(Avc_PredictMvDirectional(&cache[12], 2, 2, 1, 0), Avc_PredictMv(&cache[12], 2, 2));
}

// An IDR picture of one I_PCM macroblock whose samples run past the end of
// the unit: the slice ends there and the picture still comes out.
TEST(AvcSliceDataTest, PcmSamplesBeyondTheUnitEndTheSlice) {
  avctest::SpsFields sps;
  sps.WidthMbs = 1;
  sps.HeightMbs = 1;
  BitWriter w;
  w.Ue(0).Ue(7).Ue(0).Bits(0, 8).Ue(0).Bits(0, 8);  // I slice header of an IDR
  w.Bit(0).Bit(0).Se(0).Ue(1);                      // marking, qp delta, no deblocking
  w.Ue(25).Align();                                 // I_PCM
  for (int i = 0; i < 100; ++i) w.Bits(0x80, 8);    // 100 of 384 samples
  const std::string stream = avctest::Sps(sps) + avctest::Pps({}) + w.Nal(0x65);
  AvcInstance inst;
  ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), 0), ERR_NONE);
  uint8_t* planes[4];
  int structure = 0;
  ErrorCode r = Avc_Decode(&inst, reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int>(stream.size()),
                           nullptr, planes, nullptr, &structure, AVC_FLAG_DRAIN);
  EXPECT_EQ(r, ERR_NONE);
  Avc_Done(&inst);
}

}  // namespace

namespace {

// Implicit bi-prediction weights: a pair with a long-term picture, or two
// pictures of the same order, is weighted 32/32 (entry 0); others by their
// distances.
TEST(AvcWeightsTest, ImplicitWeightsOfLongTermAndEqualOrderPairs) {
  auto sc = std::make_unique<AvcSliceContext>();
  AvcPicture pictures[4] = {};
  const int pocs[4] = {0, 8, 8, 8};
  for (int i = 0; i < 4; ++i) {
    pictures[i].Poc = pocs[i];
    sc->SlotPicture[i] = &pictures[i];
  }
  sc->IsLongTermSlot[2] = 1;
  const uint8_t list0[3] = {0, 2, 3}, list1[1] = {1};
  int8_t table[1024];
  EXPECT_EQ(Avc_ImplicitWeights(sc.get(), table, list0, 3, list1, 1, 2), 1);
  EXPECT_EQ(table[0 << 5 | 1], 16);  // DistScaleFactor 64: w0 = 48, w1 = 16
  EXPECT_EQ(table[2 << 5 | 1], 0);   // long-term
  EXPECT_EQ(table[3 << 5 | 1], 0);   // same order as the list-1 picture
}

}  // namespace
