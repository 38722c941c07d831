#include "engine/bits/bitreader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A reader over exactly n data bytes plus the 4 spare bytes the contract asks
// for, in a vector of that size so that AddressSanitizer catches any load
// beyond them.
struct Data {
  std::vector<uint8_t> bytes;
  BitReader r;
  explicit Data(std::vector<uint8_t> data) : bytes(std::move(data)) {
    const size_t n = bytes.size();
    bytes.resize(n + 4, 0xEE);
    Bits_Init(&r, bytes.data(), n);
  }
};

TEST(BitReaderTest, ReadsMostSignificantBitFirst) {
  Data d({0xA5, 0x3C, 0xFF, 0x01, 0x80});
  EXPECT_EQ(Bits_Read(&d.r, 1), 1u);
  EXPECT_EQ(Bits_Read(&d.r, 3), 0x2u);
  EXPECT_EQ(Bits_Read(&d.r, 8), 0x53u);
  EXPECT_EQ(Bits_ReadSigned(&d.r, 4), -4);  // 1100
  EXPECT_EQ(Bits_Read(&d.r, 0), 0u);       // n = 0 answers 0 and consumes nothing
  EXPECT_EQ(Bits_Read(&d.r, 16), 0xFF01u);
  Bits_Refill(&d.r);
  EXPECT_EQ(Bits_Peek(&d.r, 2), 2u);
  EXPECT_EQ(Bits_ReadBit(&d.r), 1u);
  EXPECT_EQ(Bits_ReadBit(&d.r), 0u);
}

TEST(BitReaderTest, AtEndExactlyAfterAllDataBits) {
  for (size_t n : {1u, 3u, 4u, 7u}) {
    Data d(std::vector<uint8_t>(n, 0x5A));
    size_t read = 0;
    while (read + 1 < 8 * n) {
      Bits_Read(&d.r, 1);
      ++read;
      Bits_Refill(&d.r);
      EXPECT_FALSE(Bits_AtEnd(&d.r)) << "n=" << n << " after " << read << " bits";
    }
    Bits_Read(&d.r, 1);
    Bits_Refill(&d.r);
    EXPECT_TRUE(Bits_AtEnd(&d.r)) << "n=" << n;
    EXPECT_EQ(Bits_Left(&d.r), 0);
  }
}

TEST(BitReaderTest, RefillStopsLoadingAtEnd) {
  Data d({0xFF, 0xFF});
  EXPECT_EQ(Bits_Read(&d.r, 16), 0xFFFFu);
  // The 4 spare bytes (0xEE) may be loaded; nothing after them ever is: reads
  // far past the data give zeros without touching memory beyond End.
  EXPECT_EQ(Bits_Read(&d.r, 16), 0xEEEEu);
  EXPECT_EQ(Bits_Read(&d.r, 16), 0xEEEEu);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits_Read(&d.r, 24), 0u);
  EXPECT_LT(Bits_Left(&d.r), 0);
}

// Reads and skips of every width, taking the refill through each count of
// bytes wanted and across the end of the data, give the stream's bits: those
// of the data and its spare bytes, then zeros.
TEST(BitReaderTest, RefillKeepsTheStreamAcrossWidthsAndTheEnd) {
  std::mt19937 random(7);
  for (size_t n : {0u, 1u, 5u, 9u, 33u}) {
    std::vector<uint8_t> data(n);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    Data d(data);
    auto bit = [&](size_t i) { return i < 8 * d.bytes.size() ? (d.bytes[i / 8] >> (7 - i % 8)) & 1u : 0u; };
    size_t at = 0;
    while (at < 8 * (n + 12)) {
      const int width = 1 + static_cast<int>(random() % 25);
      uint32_t want = 0;
      for (int k = 0; k < width; ++k) want = want << 1 | bit(at + static_cast<size_t>(k));
      if (random() % 4 == 0) {
        // A peek, then a skip that may take Used past a whole word.
        Bits_Refill(&d.r);
        EXPECT_EQ(Bits_Peek(&d.r, width), want) << "n=" << n << " bit " << at;
        const int skip = width + static_cast<int>(random() % 8);
        Bits_Skip(&d.r, skip);
        at += static_cast<size_t>(skip);
      } else {
        EXPECT_EQ(Bits_Read(&d.r, width), want) << "n=" << n << " bit " << at << " width " << width;
        at += static_cast<size_t>(width);
      }
      EXPECT_EQ(Bits_Left(&d.r), static_cast<ptrdiff_t>(8 * n) - static_cast<ptrdiff_t>(at));
    }
  }
}

TEST(BitReaderTest, AlignmentAndBytePosition) {
  Data d({1, 2, 3, 4, 5, 6});
  Bits_Refill(&d.r);
  Bits_ByteAlign(&d.r);
  EXPECT_EQ(Bits_BytePos(&d.r), d.bytes.data());  // aligned: no move
  Bits_SkipToNextByte(&d.r);
  EXPECT_EQ(Bits_BytePos(&d.r), d.bytes.data() + 1);  // aligned: moves 8 bits
  EXPECT_EQ(Bits_Read(&d.r, 8), 2u);

  Data e({1, 2, 3, 4, 5, 6});
  Bits_Read(&e.r, 1);
  EXPECT_EQ(Bits_BytePos(&e.r), e.bytes.data() + 1);  // a partly read byte counts as read
  Bits_Read(&e.r, 7);
  EXPECT_EQ(Bits_BytePos(&e.r), e.bytes.data() + 1);
  Bits_Read(&e.r, 3);
  Bits_ByteAlign(&e.r);
  EXPECT_EQ(Bits_Read(&e.r, 8), 3u);
  Bits_Read(&e.r, 3);
  Bits_SkipToNextByte(&e.r);
  EXPECT_EQ(Bits_Read(&e.r, 8), 5u);
}

}  // namespace
