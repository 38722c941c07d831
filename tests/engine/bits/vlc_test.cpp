/*
 * Builds variable-length code tables with Vlc_Build, checks their 16-bit entries one by one and
 * then decodes random streams through them. A plain entry holds the bits its level consumes in the
 * top 4 bits and the symbol in the low 12, while an entry of VLC_LINK or more leads to a
 * sub-table. The last argument of a build, 9 here, is the width of the first level, so a table
 * starts with 512 entries. Table releases the entries when a test ends, also when a fatal
 * assertion leaves it early.
 */
#include "engine/bits/vlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/support/bit_writer.h"

namespace {

// The length sits in the low five bits and the code above them, so Code32(2, 2) is 0x42.
uint32_t Code32(uint32_t value, int length) { return value << 5 | static_cast<uint32_t>(length); }

struct Table {
  uint16_t* entries = nullptr;
  int32_t capacity = 0;
  ~Table() { Vlc_Free(&entries, &capacity); }
};

using testsupport::BitWriter;

TEST(VlcTest, ShortCodesMakeOneLevel) {
  const uint32_t codes[] = {Code32(0, 1), Code32(2, 2), Code32(7, 3), Code32(0x18, 5)};
  Table t;
  // With no symbol array the index of a code is its symbol. A short code fills all slots that
  // begin with it: "111" starts at 0x1C0, its three bits followed by six zeros.
  ASSERT_EQ(Vlc_Build(&t.entries, &t.capacity, codes, true, nullptr, 4, 0xABC, 9), 1);
  EXPECT_EQ(t.capacity, 512);
  for (int i = 0; i < 512; ++i) EXPECT_LT(t.entries[i], VLC_LINK) << i;
  EXPECT_EQ(t.entries[0], 0x1000);        // symbol 0, length 1
  EXPECT_EQ(t.entries[0x100], 0x2001);    // "10"
  EXPECT_EQ(t.entries[0x1C0], 0x3002);    // "111"
  EXPECT_EQ(t.entries[0x180], 0x5003);    // "11000"
  EXPECT_EQ(t.entries[0x1A0], 0x0ABC);    // "11010": no code, empty symbol, length 0
}

TEST(VlcTest, LongerCodesGoToAlignedSubTables) {
  // A code of L + 1 bits and one of L + 3 bits share their first L bits: one
  // 8-entry sub-table of width 3 in which the shorter code fills 4 entries.
  const uint32_t codes[] = {Code32(0x3FF << 1 | 1, 10), Code32(0x3FF << 3 | 1, 12), Code32(0, 1)};
  const uint16_t symbols[] = {5, 6, 7};
  Table t;
  ASSERT_EQ(Vlc_Build(&t.entries, &t.capacity, codes, true, symbols, 3, 0, 9), 1);
  const uint16_t link = t.entries[0x1FF];
  ASSERT_GE(link, VLC_LINK);
  EXPECT_EQ((link >> 10) & 15, 3);
  // The low 10 bits count in steps of 8 entries: 64 * 8 = 512, right behind the first level.
  EXPECT_EQ((link & 0x3FF) * 8, 512);
  const uint16_t* sub = t.entries + 512;
  // Lengths in a sub-table leave out the bits already consumed: the 10-bit code has 1 bit left
  // after 9, the 12-bit code has 001 left, hence slot 1 with length 3.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(sub[i], 0x1005) << i;
  EXPECT_EQ(sub[1], 0x3006);
  EXPECT_EQ(sub[0], 0x0000);

  // A 20-bit code below a 9-bit first level: levels of 9, 9 and 2 bits.
  const uint32_t deep[] = {Code32(0xFFFFF, 20), Code32(0, 1)};
  Table d;
  ASSERT_EQ(Vlc_Build(&d.entries, &d.capacity, deep, true, nullptr, 2, 0, 9), 1);
  const uint16_t l1 = d.entries[0x1FF];
  ASSERT_GE(l1, VLC_LINK);
  EXPECT_EQ((l1 >> 10) & 15, 9);
  const uint16_t* s1 = d.entries + (l1 & 0x3FF) * 8;
  const uint16_t l2 = s1[0x1FF];
  ASSERT_GE(l2, VLC_LINK);
  EXPECT_EQ((l2 >> 10) & 15, 2);
  // The offset counts from the table that holds the link, here s1, and not from the first level.
  const uint16_t* s2 = s1 + (l2 & 0x3FF) * 8;
  EXPECT_EQ(s2[3], 0x2000);
}

TEST(VlcTest, DecodesRandomPrefixCodesIn16BitForm) {
  // Canonical codes of random lengths 1..15 (lengths in the top 4 bits of the
  // symbols), decoded through up to three levels.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<int> lengths;
    // Kraft-complete set: split leaves at random until 40..200 codes exist.
    lengths.push_back(1);
    lengths.push_back(1);
    const size_t want = 40 + rng() % 160;
    while (lengths.size() < want) {
      size_t i = rng() % lengths.size();
      // Splitting a leaf of length n into two of n + 1 keeps the set complete. Leaves of 15 stay
      // whole, as the length has to fit 4 bits.
      if (lengths[i] >= 15) continue;
      lengths[i]++;
      lengths.push_back(lengths[i]);
    }
    std::sort(lengths.begin(), lengths.end());
    std::vector<uint16_t> codes(lengths.size()), symbols(lengths.size());
    uint32_t next = 0;
    int prev = lengths[0];
    for (size_t i = 0; i < lengths.size(); ++i) {
      // Shifting by the growth in length keeps the codes prefix-free: lengths 1, 2, 2 give 0, 10,
      // 11.
      next <<= (lengths[i] - prev);
      prev = lengths[i];
      codes[i] = static_cast<uint16_t>(next++);
      // The factor 37 is odd, so the symbols stay distinct modulo 4096, and none of these indices
      // yields 0xFFF, the empty symbol.
      symbols[i] = static_cast<uint16_t>(lengths[i] << 12 | (i * 37 % 4096));
    }
    Table t;
    ASSERT_EQ(Vlc_Build(&t.entries, &t.capacity, codes.data(), false, symbols.data(),
                        static_cast<int>(codes.size()), 0xFFF, 9), 1);
    BitWriter w;
    std::vector<size_t> sent;
    for (int k = 0; k < 500; ++k) {
      const size_t i = rng() % codes.size();
      sent.push_back(i);
      w.Put(codes[i], lengths[i]);
    }
    w.bytes.resize(w.bytes.size() + 4);
    BitReader r;
    Bits_Init(&r, w.bytes.data(), w.bytes.size() - 4);
    for (size_t i : sent) {
      Bits_Refill(&r);
      ASSERT_EQ(Vlc_Read(t.entries, &r), symbols[i] & 0xFFFu) << "round " << round;
    }
    Bits_Refill(&r);
    // A wrong length in an entry would show here even if the symbols matched, since the bits left
    // must equal the stream's size less the bits written.
    EXPECT_EQ(Bits_Left(&r), static_cast<ptrdiff_t>(w.bytes.size() - 4) * 8 - static_cast<ptrdiff_t>(w.bits));
  }
}

TEST(VlcTest, GrowsAGivenTableAndCopies) {
  Table t;
  // Sixteen bytes are 8 entries, too few for a 9-bit level, so the build has to enlarge the block.
  t.entries = static_cast<uint16_t*>(std::malloc(16));
  t.capacity = 8;
  const uint32_t codes[] = {Code32(1, 1), Code32(0, 1)};
  ASSERT_EQ(Vlc_Build(&t.entries, &t.capacity, codes, true, nullptr, 2, 0, 9), 1);
  EXPECT_EQ(t.capacity, 512);
  uint16_t* copy = nullptr;
  int32_t count = -1;
  Vlc_CopyTable(&copy, &count, t.entries, 4);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(copy[0], t.entries[0]);
  Vlc_Free(&copy, &count);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(count, 0);
  // A null source yields no copy and a count of 0, although 4 entries are asked for.
  Vlc_CopyTable(&copy, &count, nullptr, 4);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
