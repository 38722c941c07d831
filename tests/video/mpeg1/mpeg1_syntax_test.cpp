// The MPEG-1 code tables, and the decoder on small streams written here:
// slices placed past the picture, runs past the block, the size limit, the
// MPEG-2 refusal, the sequence header's rates; the elementary stream's kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"
#include "tests/video/code_table_check.h"
#include "devsupport/m4v_decode.h"
#include "video/mpeg1/mpeg1.h"
#include "video/mpeg1/mpeg1_tables.h"
#include "video/mpeg4/mpeg4.h"

namespace {

using mpeg1::CodeList;

using testsupport::BitWriter;

struct TableCase {
  const char* Name;
  CodeList (*Codes)();
  const uint16_t* Table;  // null: read bit by bit by the decoder
  int Count;              // codes in the standard's table
};

TEST(Mpeg1TablesTest, EveryTableIsPrefixFreeWithTheStandardsCountAndDecodesEachCode) {
  const TableCase tables[] = {
      {"address increment", mpeg1::AddressIncrementCodes, mpeg1::g_AddressIncrement, 35},
      {"mb type I", mpeg1::MbTypeICodes, nullptr, 2},
      {"mb type P", mpeg1::MbTypePCodes, mpeg1::g_MbTypeP, 7},
      {"mb type B", mpeg1::MbTypeBCodes, mpeg1::g_MbTypeB, 11},
      {"coded block pattern", mpeg1::PatternCodes, mpeg1::g_Pattern, 63},
      {"dc size luma", mpeg1::DcLumaCodes, mpeg1::g_DcLuma, 9},
      {"dc size chroma", mpeg1::DcChromaCodes, mpeg1::g_DcChroma, 9},
      {"dct_coeff_next", mpeg1::CoefNextCodes, mpeg1::g_CoefNext, 113},
  };
  for (const TableCase& t : tables) testsupport::ExpectCodeTable(t.Name, t.Codes(), t.Count, t.Table);
}

// The run/level pairs of dct_coeff_next: levels 1..40 at run 0, 1..18 at
// run 1, and so on down to level 1 at runs 17..31.
TEST(Mpeg1TablesTest, CoefficientCodesCoverTheStandardsRunsAndLevels) {
  const int maxLevel[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                            1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int seen[32][41] = {};
  const CodeList list = mpeg1::CoefNextCodes();
  for (int i = 0; i < list.Count; ++i) {
    const uint16_t s = list.Codes[i].Symbol;
    if (s == mpeg1::COEF_EOB || s == mpeg1::COEF_ESCAPE) continue;
    ++seen[s >> 6][s & 63];
  }
  for (int run = 0; run < 32; ++run)
    for (int level = 1; level <= 40; ++level) EXPECT_EQ(seen[run][level], level <= maxLevel[run] ? 1 : 0) << run << "/" << level;
}

// The block reader's combined look-ups: every code of dct_coeff_next with
// either sign, followed by any bits, gives its run, level, sign and length;
// end of block and the escape keep their own lengths; nothing else is left
// undecoded at the first level.
TEST(Mpeg1TablesTest, CombinedCoefficientLookUpsDecodeEveryCodeWithItsSign) {
  using mpeg1::g_Coef;
  const CodeList list = mpeg1::CoefNextCodes();
  for (int i = 0; i < list.Count; ++i) {
    const mpeg4::CodeWord& c = list.Codes[i];
    for (uint32_t sign = 0; sign < 2; ++sign) {
      for (uint32_t after : {0u, 0xFFFFu, 0x5A5Au}) {
        const uint32_t bits = uint32_t{c.Value} << (32 - c.Length) | sign << (31 - c.Length) |
                              (after >> (c.Length + 1));
        const mpeg1::CoefEntry e = g_Coef.Short[bits >> (32 - mpeg1::COEF_SHORT_BITS)];
        const std::string what = std::to_string(c.Symbol) + " sign " + std::to_string(sign);
        if (c.Symbol == mpeg1::COEF_EOB || c.Symbol == mpeg1::COEF_ESCAPE) {
          EXPECT_EQ(e.Run, c.Symbol == mpeg1::COEF_EOB ? mpeg1::COEF_RUN_END : mpeg1::COEF_RUN_ESCAPE) << what;
          EXPECT_EQ(e.Length, c.Length) << what;
          continue;
        }
        std::vector<mpeg1::CoefEntry> found;  // with Length counting the sign
        if (c.Length < mpeg1::COEF_SHORT_BITS) found.push_back(e);
        else EXPECT_EQ(e.Run, mpeg1::COEF_RUN_LONG) << what;
        if (c.Length > 8) {
          mpeg1::CoefEntry l =
              g_Coef.Long[(bits >> (32 - 6 - mpeg1::COEF_LONG_BITS)) & ((1u << mpeg1::COEF_LONG_BITS) - 1)];
          l.Sign = static_cast<int8_t>(-static_cast<int>((bits << l.Length) >> 31));
          l.Length = static_cast<uint8_t>(l.Length + 1);
          found.push_back(l);
        }
        ASSERT_FALSE(found.empty()) << what;
        for (const mpeg1::CoefEntry& got : found) {
          EXPECT_EQ(got.Run, c.Symbol >> 6) << what;
          EXPECT_EQ(got.Level, c.Symbol & 63) << what;
          EXPECT_EQ(got.Sign, sign ? -1 : 0) << what;
          EXPECT_EQ(got.Length, c.Length + 1) << what;
        }
      }
    }
  }
  for (const mpeg1::CoefEntry& e : g_Coef.Short) EXPECT_NE(e.Run, mpeg1::COEF_RUN_INVALID);
  EXPECT_EQ(g_Coef.Long[0].Run, mpeg1::COEF_RUN_INVALID);  // sixteen zeros start no code
  // dct_coeff_first: '1s' is run 0, level 1 with its sign; codes that
  // start with 0 are those of dct_coeff_next.
  constexpr int kHalf = 1 << (mpeg1::COEF_SHORT_BITS - 1);
  for (int i = 0; i < 2 * kHalf; ++i) {
    const mpeg1::CoefEntry f = g_Coef.First[i], n = g_Coef.Short[i];
    if (i < kHalf) {
      EXPECT_TRUE(f.Run == n.Run && f.Length == n.Length && f.Level == n.Level && f.Sign == n.Sign) << i;
    } else {
      EXPECT_TRUE(f.Run == 0 && f.Length == 2 && f.Level == 1) << i;
      EXPECT_EQ(f.Sign, i >= kHalf + kHalf / 2 ? -1 : 0) << i;
    }
  }
}

// motion_code (Table B.4) is the MPEG-4 vector difference code up to 16.
TEST(Mpeg1TablesTest, MotionCodesAreTheFirstSeventeenVectorDifferenceCodes) {
  const struct {
    uint32_t Value;
    int Length;
  } b4[17] = {{0b1, 1},          {0b01, 2},         {0b001, 3},        {0b0001, 4},       {0b000011, 6},
              {0b0000101, 7},    {0b0000100, 7},    {0b0000011, 7},    {0b000001011, 9},  {0b000001010, 9},
              {0b000001001, 9},  {0b0000010001, 10}, {0b0000010000, 10}, {0b0000001111, 10}, {0b0000001110, 10},
              {0b0000001101, 10}, {0b0000001100, 10}};
  for (int m = 0; m < 17; ++m) {
    BitWriter w;
    w.Put(b4[m].Value, b4[m].Length);
    w.Put(0x1FFFFF, 21);
    BitReader r;
    Bits_Init(&r, w.Data(), w.bytes.size());
    Bits_Refill(&r);
    EXPECT_EQ(VlcReadT<9>(mpeg4::g_Mvd, &r), static_cast<uint32_t>(m + 32)) << m;
    EXPECT_EQ(r.Used, b4[m].Length) << m;
  }
}

// --- small streams ---------------------------------------------------------------------------------

struct StreamSpec {
  int Width = 32, Height = 16;
  int RateCode = 3;
  uint32_t BitRate = 0x3FFFF;
  bool Extension = false;  // an MPEG-2 sequence extension after the header
};

void PutSequence(BitWriter& w, const StreamSpec& s) {
  w.StartCode(0x1B3);
  w.Put(static_cast<uint32_t>(s.Width), 12);
  w.Put(static_cast<uint32_t>(s.Height), 12);
  w.Put(1, 4);  // square pels
  w.Put(static_cast<uint32_t>(s.RateCode), 4);
  w.Put(s.BitRate, 18);
  w.Put(1, 1);     // marker
  w.Put(20, 10);   // vbv_buffer_size
  w.Put(0, 1);     // constrained_parameters_flag
  w.Put(0b00, 2);  // default matrices
  if (s.Extension) {
    w.StartCode(0x1B5);
    w.Put(0x14820001, 32);
    w.Put(0x0, 16);
  }
}

void PutIntraPicture(BitWriter& w) {
  w.StartCode(0x100);
  w.Put(0, 10);       // temporal_reference
  w.Put(1, 3);        // I
  w.Put(0xFFFF, 16);  // vbv_delay
  w.Put(0, 1);        // extra_bit_picture
}

// One intra macroblock of flat grey: type '1', every DC difference 0 and
// no AC coefficient.
void PutFlatIntraMb(BitWriter& w) {
  w.Put(1, 1);
  for (int b = 0; b < 6; ++b) {
    if (b < 4)
      w.Put(0b100, 3);
    else
      w.Put(0b00, 2);
    w.Put(0b10, 2);  // end_of_block
  }
}

void PutSliceHead(BitWriter& w, int row) {
  w.StartCode(0x101 + static_cast<uint32_t>(row));
  w.Put(8, 5);  // quantiser_scale
  w.Put(0, 1);  // extra_bit_slice
}

m4vdec::Result DecodeMpeg1(const BitWriter& w) {
  m4vdec::Options o;
  o.Class = MPEG1_DECODER_CLASS;
  o.StreamFourCC = FOURCC("MPEG");
  std::string bytes(w.bytes.begin(), w.bytes.end());
  bytes.append("\0\0\1\xB7", 4);
  return m4vdec::Decode(bytes, o);
}

TEST(Mpeg1StreamTest, AWholeSliceDecodesToOnePicture) {
  BitWriter w;
  PutSequence(w, {});
  PutIntraPicture(w);
  PutSliceHead(w, 0);
  w.Put(1, 1);
  PutFlatIntraMb(w);
  w.Put(1, 1);
  PutFlatIntraMb(w);
  w.Put(0, 16);
  const m4vdec::Result r = DecodeMpeg1(w);
  EXPECT_EQ(r.Md5.size(), 1u);
  EXPECT_TRUE(r.Reports.empty());
}

// One intra macroblock of white: the luma DC rises by 127 to 255 in its
// first block and stays there.
void PutWhiteIntraMb(BitWriter& w) {
  w.Put(1, 1);
  for (int b = 0; b < 6; ++b) {
    if (b == 0) {
      w.Put(0b111110, 6);  // size 7
      w.Put(0x7F, 7);
    } else if (b < 4) {
      w.Put(0b100, 3);
    } else {
      w.Put(0b00, 2);
    }
    w.Put(0b10, 2);
  }
}

// A 64 x 64 grey picture, slice by slice; then, optionally, a slice of
// white macroblocks whose first increment is given.
BitWriter GreyPicture(const std::vector<std::pair<uint32_t, int>>* increment) {
  BitWriter w;
  StreamSpec spec;
  spec.Width = spec.Height = 64;
  PutSequence(w, spec);
  PutIntraPicture(w);
  for (int row = 0; row < 4; ++row) {
    PutSliceHead(w, row);
    for (int mb = 0; mb < 4; ++mb) {
      w.Put(1, 1);
      PutFlatIntraMb(w);
    }
    w.Put(0, 16);
  }
  if (increment) {
    PutSliceHead(w, 1);
    for (const auto& [value, length] : *increment) w.Put(value, length);
    for (int mb = 0; mb < 3; ++mb) {
      PutWhiteIntraMb(w);
      w.Put(1, 1);
    }
    w.Put(0, 16);
  }
  return w;
}

// A slice whose first macroblock lies at or past the end of its row (also
// 64 or more macroblocks in, through escapes) is skipped: nothing of it is
// written into the picture or past it.
TEST(Mpeg1StreamTest, ASliceStartingPastItsRowIsSkipped) {
  const m4vdec::Result grey = DecodeMpeg1(GreyPicture(nullptr));
  ASSERT_EQ(grey.Md5.size(), 1u);
  const std::vector<std::pair<uint32_t, int>> increments[] = {
      {{0b0010, 4}},                                       // increment 5: column 4 of 4
      {{0b00000001000, 11}, {0b00000001000, 11}, {1, 1}},  // 33 + 33 + 1: column 66
      {{0b00000001000, 11}, {0b00000011000, 11}},          // 33 + 33: column 65
      {{0b00000001000, 11}, {0b00000001111, 11}, {0b0000010011, 10}},  // 33, stuffing, 20: column 52
  };
  for (size_t i = 0; i < std::size(increments); ++i) {
    const m4vdec::Result r = DecodeMpeg1(GreyPicture(&increments[i]));
    ASSERT_EQ(r.Md5.size(), 1u) << i;
    EXPECT_EQ(r.Md5[0], grey.Md5[0]) << i;
  }
  // A slice placed inside its row does change the picture.
  const std::vector<std::pair<uint32_t, int>> inside = {{0b010, 3}};
  const m4vdec::Result white = DecodeMpeg1(GreyPicture(&inside));
  ASSERT_EQ(white.Md5.size(), 1u);
  EXPECT_NE(white.Md5[0], grey.Md5[0]);
}

// Escaped runs that leave the 64 positions end the block; nothing past the
// coefficient block is written (the address sanitizer watches the decode).
TEST(Mpeg1StreamTest, RunsPastTheBlockEndIt) {
  for (int run : {62, 63}) {
    BitWriter w;
    PutSequence(w, {});
    PutIntraPicture(w);
    PutSliceHead(w, 0);
    w.Put(1, 1);
    w.Put(1, 1);  // intra
    for (int b = 0; b < 6; ++b) {
      if (b < 4)
        w.Put(0b100, 3);
      else
        w.Put(0b00, 2);
      w.Put(0b000001, 6);  // escape
      w.Put(static_cast<uint32_t>(run), 6);
      w.Put(0x7F, 8);
      w.Put(0b000001, 6);  // and another
      w.Put(static_cast<uint32_t>(run), 6);
      w.Put(0x81, 8);
      w.Put(0b10, 2);
    }
    w.Put(0, 16);
    const m4vdec::Result r = DecodeMpeg1(w);
    EXPECT_EQ(r.Md5.size(), 1u) << run;
  }
}

// Blocks with short codes of both signs, long codes and the three escape
// forms decode alike wherever they lie. The two macroblocks of a slice are
// coded the same; without zero bytes after the slice the last codes of the
// second one lie in the last bytes of the data, which are read through the
// reader itself, so each code in turn is put last, at each bit alignment
// (extra slice information bytes move the slice by 9 bits each).
TEST(Mpeg1StreamTest, CoefficientsDecodeAlikeAwayFromAndAtTheEndOfTheData) {
  const std::pair<uint32_t, int> codes[] = {
      {0b110, 3},                                       // run 0, +1
      {0b111, 3},                                       // run 0, -1
      {0b00000000000100111, 17},                        // run 1, -15 (16-bit code)
      {0b0000000111110, 13},                            // run 17, +1 (12-bit code)
      {0b000001'100010'10000101, 20},                   // escape: run 34, -123
      {0b000001'000001'00000000'11001000, 28},          // escape: run 1, 200
      {0b000001'000000'10000000'00010000, 28},          // escape: run 0, -240
      {0b0000000000100001, 16},                         // run 0, -40 (15-bit code)
  };
  for (size_t n = 0; n < 8 * std::size(codes); ++n) {
    const size_t last = n / 8, extra = n % 8;
    std::vector<std::string> pictures;
    for (int padding : {0, 64}) {
      BitWriter w;
      PutSequence(w, {});
      PutIntraPicture(w);
      w.StartCode(0x101);
      w.Put(8, 5);  // quantiser_scale
      for (size_t i = 0; i < extra; ++i) w.Put(0x1A5, 9);
      w.Put(0, 1);
      for (int mb = 0; mb < 2; ++mb) {
        w.Put(1, 1);  // increment
        w.Put(1, 1);  // intra
        for (int b = 0; b < 6; ++b) {
          w.Put(b < 4 ? 0b100 : 0b00, b < 4 ? 3 : 2);  // no DC difference
          for (size_t i = 0; i < std::size(codes); ++i)
            if (i != last) w.Put(codes[i].first, codes[i].second);
          w.Put(codes[last].first, codes[last].second);
          w.Put(0b10, 2);  // end_of_block
        }
      }
      if (padding) w.Put(0, 16);
      for (int i = 0; i < padding; ++i) w.Put(0, 8);
      m4vdec::Options o;
      o.Class = MPEG1_DECODER_CLASS;
      o.StreamFourCC = FOURCC("MPEG");
      o.KeepPictures = true;
      std::string bytes(w.bytes.begin(), w.bytes.end());
      bytes.append("\0\0\1\xB7", 4);
      const m4vdec::Result r = m4vdec::Decode(bytes, o);
      ASSERT_EQ(r.Y.size(), 1u) << n << " " << padding;
      ASSERT_EQ(r.Y[0].size(), 32u * 16u) << n << " " << padding;
      const std::vector<uint8_t>& y = r.Y[0];
      for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(y[row * 32 + x], y[row * 32 + 16 + x]) << n << " " << padding << " " << row << " " << x;
      pictures.push_back(r.Md5[0]);
    }
    EXPECT_EQ(pictures[0], pictures[1]) << n;
  }
}

// The input arrives in pieces of 4 KB: a picture start code split by a
// piece's end, or starting right after one, is found all the same.
TEST(Mpeg1StreamTest, PicturesAreFoundAcrossTheInputsPieces) {
  for (size_t split = 0; split <= 4; ++split) {
    BitWriter w;
    PutSequence(w, {});
    for (int picture = 0; picture < 2; ++picture) {
      if (picture == 1) {
        w.Align();
        while (w.bytes.size() < 4096 - split) w.Put(0, 8);
      }
      PutIntraPicture(w);
      PutSliceHead(w, 0);
      for (int mb = 0; mb < 2; ++mb) {
        w.Put(1, 1);
        PutFlatIntraMb(w);
      }
      w.Put(0, 16);
    }
    const m4vdec::Result r = DecodeMpeg1(w);
    ASSERT_EQ(r.Md5.size(), 2u) << split;
    EXPECT_EQ(r.Md5[0], r.Md5[1]) << split;
  }
}

TEST(Mpeg1StreamTest, RefusalsAreReportedOnce) {
  struct Case {
    StreamSpec Spec;
    FourCC Group;
    int32_t Number;
    size_t Pictures;
  };
  StreamSpec large;
  large.Width = 1024;
  large.Height = 576;
  StreamSpec mpeg2;
  mpeg2.Extension = true;
  const Case cases[] = {
      // Over 1008 x 1008: nothing is shown.
      {large, VIDEO_OUT_GROUP, VOUT_ERR_SIZE, 0},
      // MPEG-2 without an owner to take it over: nothing is shown (its
      // pictures decoded as MPEG-1 would be garbage).
      {mpeg2, MPEG1_DECODER_CLASS, MPEG1_ERR_MPEG2, 0},
  };
  for (const Case& c : cases) {
    BitWriter w;
    for (int picture = 0; picture < 2; ++picture) {
      PutSequence(w, c.Spec);
      PutIntraPicture(w);
      PutSliceHead(w, 0);
      w.Put(1, 1);
      PutFlatIntraMb(w);
      w.Put(0, 16);
    }
    const m4vdec::Result r = DecodeMpeg1(w);
    ASSERT_EQ(r.Reports.size(), 1u) << c.Number;
    EXPECT_EQ(r.Reports[0].Group, c.Group);
    EXPECT_EQ(r.Reports[0].Number, c.Number);
    EXPECT_EQ(r.Md5.size(), c.Pictures) << c.Number;
  }
}

// The sequence header's rates: frame_rate_code gives numerator / 1001
// pictures a second, bit_rate x 400 bits a second, and 0x3FFFF (variable)
// an unknown byte rate once a picture starts.
TEST(Mpeg1StreamTest, SequenceHeaderRates) {
  struct Case {
    int RateCode;
    uint32_t BitRate;
    int32_t Numerator;
    Tick FrameDuration;
    int32_t ByteRate;
  };
  const Case cases[] = {
      {10, 0x3FFFF, 5005, 3276, 0},
      {3, 3750, 25025, 655, 187500},
      {0, 100, 0, 0, 5000},
  };
  for (const Case& c : cases) {
    StreamSpec spec;
    spec.RateCode = c.RateCode;
    spec.BitRate = c.BitRate;
    BitWriter w;
    PutSequence(w, spec);
    PutIntraPicture(w);
    std::vector<uint8_t> store(sizeof(Mpeg1Decoder) + 16, 0);
    auto* d = reinterpret_cast<Mpeg1Decoder*>(store.data());
    ASSERT_EQ(Mpeg1_UpdateInput(&d->Base), ERR_NONE);
    EXPECT_EQ(Mpeg1_DecodeFrame(&d->Base, w.Data(), static_cast<int32_t>(w.bytes.size()), 0), ERR_NONE);
    EXPECT_EQ(d->Base.InFormat.PacketRate.Num, c.Numerator) << c.RateCode;
    EXPECT_EQ(d->Base.InFormat.PacketRate.Den, 1001);
    EXPECT_EQ(d->Base.FrameDuration, c.FrameDuration) << c.RateCode;
    EXPECT_EQ(d->Base.InFormat.ByteRate, c.ByteRate) << c.BitRate;
    EXPECT_EQ(d->Width, 32);
    EXPECT_EQ(d->Base.InFormat.Video.Aspect, 0x10000);
  }
}

TEST(MpegVideoStreamKindTest, TheFirstStartCodeDecidesTheKind) {
  struct Case {
    std::vector<uint8_t> Head;
    FourCC Fallback, Want;
  };
  auto head = [](std::initializer_list<uint8_t> start) {
    std::vector<uint8_t> h(start);
    h.resize(20, 0x55);
    return h;
  };
  const FourCC mpeg = FOURCC("MPEG"), mp4v = FOURCC("MP4V"), h263 = FOURCC("H263");
  const Case cases[] = {
      {head({0, 0, 1, 0xB3}), mp4v, mpeg},      // clip.m4v holding MPEG-1: the content decides
      {head({0, 0, 0x80, 0x02}), mpeg, h263},   // an H.263 picture start code
      {head({0, 0, 1, 0xB5}), mp4v, mp4v},      // another start code first: the name decides
      {head({9, 9, 9, 0, 0, 1, 0xB0}), mpeg, mp4v},
      {head({9, 0, 0, 1, 0xB8, 0, 0, 1, 0xB3}), mpeg, mpeg},
      {head({9, 0, 0, 1, 0xB8, 0, 0, 1, 0xB0}), mpeg, mpeg},  // only the first start code counts
      {std::vector<uint8_t>{0, 0, 1, 0xB0}, mpeg, mpeg},      // fewer than 20 bytes
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Mpeg1_StreamKind(cases[i].Head.data(), static_cast<int32_t>(cases[i].Head.size()), cases[i].Fallback),
              cases[i].Want)
        << i;
}

}  // namespace
