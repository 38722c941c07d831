// Exp-Golomb codes and NAL unit handling: escapes removed on every path the
// decoder reads a unit by, the RBSP end, reads that never leave the unit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/h264/avc_test_support.h"

namespace {

// A reader over bits written as text ("0101...").
struct Bits {
  std::vector<uint8_t> bytes;
  BitReader reader;
  explicit Bits(const std::string& text) {
    bytes.assign((text.size() + 7) / 8, 0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    reader = BitReader{0, 32, bytes.data(), bytes.data() + bytes.size()};
  }
  int Position() const { return static_cast<int>(reader.Ptr - bytes.data()) * 8 - (32 - reader.Used); }
};

TEST(AvcBitsTest, GolombCodes) {
  const struct {
    const char* bits;
    int ue, se;
  } cases[] = {{"1", 0, 0},       {"010", 1, 1},     {"011", 2, -1},
               {"00100", 3, 2},   {"0001000", 7, 4}, {"0001001", 8, -4},
               {"0000000000001000000000000", 4095, 2048}};
  for (const auto& c : cases) {
    for (int way = 0; way < 4; ++way) {
      Bits b(std::string(c.bits) + "1111");
      const int got = way == 0   ? Bits_ReadUe(&b.reader)
                      : way == 1 ? Bits_ReadUeLong(&b.reader)
                      : way == 2 ? Bits_ReadSe(&b.reader)
                                 : Bits_ReadSeLong(&b.reader);
      EXPECT_EQ(got, way < 2 ? c.ue : c.se) << c.bits << " way " << way;
      EXPECT_EQ(b.Position(), static_cast<int>(std::strlen(c.bits))) << c.bits;
    }
  }
}

// Every length of code from 0 to 31 leading zeros, against clause 9.1 read
// bit by bit: the short readers up to 12 zeros, the long ones throughout.
TEST(AvcBitsTest, LongCodesAgreeWithTheDefinition) {
  std::mt19937 random(7);
  for (int zeros = 0; zeros <= 31; ++zeros) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string text(zeros, '0');
      text += '1';
      uint64_t info = 0;
      for (int i = 0; i < zeros; ++i) {
        const bool bit = random() & 1;
        text += bit ? '1' : '0';
        info = info << 1 | bit;
      }
      const uint64_t codeNum = (uint64_t{1} << zeros) - 1 + info;
      const std::string after = "10110";
      Bits a(text + after), b(text + after);
      EXPECT_EQ(static_cast<uint32_t>(Bits_ReadUeLong(&a.reader)), static_cast<uint32_t>(codeNum)) << zeros;
      const int64_t k = static_cast<int64_t>(codeNum) + 1;
      EXPECT_EQ(Bits_ReadSeLong(&b.reader), (k & 1) ? -(k >> 1) : k >> 1) << zeros;
      EXPECT_EQ(Bits_Read(&a.reader, 5), 0x16u) << zeros;  // the reader stands right after the code
      Bits c(text + after);
      if (zeros <= 12) {
        EXPECT_EQ(Bits_ReadUe(&c.reader), static_cast<int>(codeNum)) << zeros;
      } else {
        // Too long for the short reader: 25 bits, read as a small value
        // that no valid stream gives at a short code's place.
        EXPECT_LT(Bits_ReadUe(&c.reader), 1 << 12) << zeros;
        EXPECT_EQ(c.Position(), 25) << zeros;
      }
    }
  }
  // A run of zeros longer than any code reads as the largest value and
  // never loads a byte past the end.
  Bits zeros(std::string(48, '0'));
  EXPECT_EQ(static_cast<uint32_t>(Bits_ReadUeLong(&zeros.reader)), 0xFFFFFFFEu);
}

TEST(AvcBitsTest, RbspEndIsTheLastSetBit) {
  const uint8_t unit[] = {0x67, 0x42, 0x80, 0x00, 0x00};
  EXPECT_EQ(Avc_RbspEnd(unit, 3), 16);  // 0x80: the stop bit is the byte's first
  EXPECT_EQ(Avc_RbspEnd(unit, 5), 16);  // trailing zero bytes are passed over
  const uint8_t low[] = {0x67, 0x43};
  EXPECT_EQ(Avc_RbspEnd(low, 2), 15);
  EXPECT_EQ(Avc_RbspEnd(low, 1), 8);  // nothing after the header
}

// An SPS whose payload holds 00 00 03 (profile 0, constraint byte 0, level
// 3) parses the same whether it arrives as a unit (copied and unescaped), in
// the input buffer (unescaped in place) or length-prefixed in padded caller
// data (copied because of the escape).
TEST(AvcBitsTest, EscapesAreRemovedOnEveryPath) {
  avctest::SpsFields f;
  f.Profile = 0;
  f.Level = 3;
  const std::string sps = avctest::Sps(f);
  ASSERT_NE(sps.find(std::string("\0\0\3\3", 4)), std::string::npos);
  const std::string pps = avctest::Pps({});
  const std::string slice = avctest::IdrSlice(0);

  const auto check = [&](const char* way, auto feed) {
    AvcInstance inst;
    ASSERT_EQ(Avc_Init(&inst, 0, Mem_SystemAllocator(), 0), ERR_NONE);
    feed(&inst);
    const AvcSps* parsed = Avc_FindSps(&inst, 0);
    ASSERT_NE(parsed, nullptr) << way;
    EXPECT_EQ(parsed->Valid, 1) << way;
    EXPECT_EQ(parsed->LevelIdc, 3) << way;
    EXPECT_EQ(parsed->WidthMbs, 11) << way;
    Avc_Done(&inst);
  };
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  check("unit", [&](AvcInstance* inst) {
    EXPECT_EQ(Avc_Decode(inst, bytes(sps), static_cast<int>(sps.size()), nullptr, nullptr, nullptr, nullptr,
                         AVC_FLAG_UNIT),
              ERR_NONE);
  });
  check("byte stream", [&](AvcInstance* inst) {
    const std::string stream = sps + pps + slice + slice;
    Avc_Decode(inst, bytes(stream), static_cast<int>(stream.size()), nullptr, nullptr, nullptr, nullptr, 0);
  });
  check("length-prefixed", [&](AvcInstance* inst) {
    std::string unit = sps.substr(3);
    std::string prefixed = std::string("\0\0", 2) + static_cast<char>(unit.size() >> 8) +
                           static_cast<char>(unit.size() & 0xFF) + unit;
    prefixed.append(256, '\0');  // the padding the flag promises
    inst->NalLengthSize = 4;
    Avc_Decode(inst, bytes(prefixed), static_cast<int>(prefixed.size() - 256), nullptr, nullptr, nullptr, nullptr,
               AVC_FLAG_PADDED);
  });
}

// The start-code and escape scans against their byte-by-byte definition:
// patterns at the ends, ones and threes without two zeros before them,
// runs of zeros, and random bytes dense in 0, 1 and 3.
TEST(AvcBitsTest, StartCodeAndEscapeScansFindTheFirstPattern) {
  const auto firstOf = [](const std::vector<uint8_t>& d, int from, uint8_t last) {
    for (int i = from; i + 3 <= static_cast<int>(d.size()); ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == last) return i;
    return -1;
  };
  std::vector<std::vector<uint8_t>> cases = {
      {},
      {0, 0},
      {0, 0, 1},
      {0, 0, 3},
      {1, 1, 0, 1, 0, 0, 1},
      {3, 0, 3, 0, 0, 0, 0, 3, 9},
      {0, 0, 0, 0, 0, 1, 0, 0, 1},
      {7, 0, 1, 0, 0, 2, 0, 0},
  };
  std::mt19937 random(7);
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> d(random() % 80);
    for (uint8_t& b : d) b = "\0\0\0\1\3\x55"[random() % 6];
    cases.push_back(d);
  }
  for (const std::vector<uint8_t>& d : cases) {
    const int size = static_cast<int>(d.size());
    EXPECT_EQ(Avc_HasEscape(d.data(), size), firstOf(d, 0, 3) >= 0);
    for (int from = 0; from <= size; ++from) EXPECT_EQ(Avc_FindStartCode(d.data(), from, size), firstOf(d, from, 1));
  }
}

}  // namespace
