#include "framework/runtime/buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The spare bytes after the data must read as zeros.
bool SpareIsZero(const ByteBuffer& b) {
  for (size_t i = 0; i < BUFFER_SPARE; ++i)
    if (b.Write[i]) return false;
  return true;
}

TEST(BufferTest, GrowsWithSpareBytesKeptZero) {
  ByteBuffer b{};
  std::string garbage(100, '\xFF');
  ASSERT_NE(Buffer_Write(&b, garbage.data(), garbage.size(), 0), nullptr);
  // 100 + 256 rounded by the growth rule (block 64) = 384; limit 256 before it.
  EXPECT_EQ(b.Limit - b.Block, 384 - 256);
  EXPECT_TRUE(SpareIsZero(b));

  // Growth reallocates (fresh bytes are not zero under the sanitizer's
  // malloc fill); the spare bytes still read as zeros.
  std::string more(1000, '\xEE');
  uint8_t* at = Buffer_Write(&b, more.data(), more.size(), 0);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at, b.Block + 100);
  EXPECT_EQ(b.Write - b.Block, 1100);
  EXPECT_LE(b.Write, b.Limit);
  EXPECT_TRUE(SpareIsZero(b));

  // Consume moves the rest to the start and clears what the old data left.
  Buffer_Consume(&b, 1050);
  EXPECT_EQ(b.Read, b.Block);
  EXPECT_EQ(b.Write - b.Block, 50);
  EXPECT_EQ(b.Block[0], 0xEE);
  EXPECT_TRUE(SpareIsZero(b));

  // A reserved write (data NULL) still keeps the bytes after it zero.
  uint8_t* hole = Buffer_Write(&b, nullptr, 10, 0);
  ASSERT_EQ(hole, b.Block + 50);
  EXPECT_TRUE(SpareIsZero(b));
  Buffer_Clear(&b);
  EXPECT_EQ(b.Write, b.Block);
  EXPECT_TRUE(SpareIsZero(b));
  Buffer_Free(&b);
  EXPECT_EQ(b.Block, nullptr);
  EXPECT_EQ(b.Limit, nullptr);
}

TEST(BufferTest, ReadAndConsume) {
  ByteBuffer b{};
  ASSERT_NE(Buffer_Write(&b, "abcdef", 6, 0), nullptr);
  uint8_t* p = Buffer_Read(&b, 2);
  ASSERT_EQ(p, b.Block);
  EXPECT_EQ(Buffer_Read(&b, 5), nullptr);  // only 4 left: nothing advanced
  EXPECT_EQ(b.Read, b.Block + 2);
  EXPECT_EQ(Buffer_Read(&b, 4), b.Block + 2);
  EXPECT_EQ(Buffer_Read(&b, 1), nullptr);

  Buffer_Clear(&b);
  ASSERT_NE(Buffer_Write(&b, "abcdef", 6, 0), nullptr);
  Buffer_Read(&b, 1);
  Buffer_Consume(&b, 2);  // drops "bc"
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Read), b.Write - b.Read), "def");
  Buffer_Consume(&b, 3);  // exactly what is buffered: empty
  EXPECT_EQ(b.Read, b.Block);
  EXPECT_EQ(b.Write, b.Block);
  Buffer_Consume(&b, 5);  // more than buffered: stays empty
  EXPECT_EQ(b.Write, b.Block);
  Buffer_Free(&b);
}

TEST(BufferTest, ReserveKeepsOffsetsAndSelfWriteSurvivesGrowth) {
  ByteBuffer b{};
  ASSERT_TRUE(Buffer_Reserve(&b, 10, 0));
  EXPECT_TRUE(SpareIsZero(b));  // a fresh block is not zero by itself
  ASSERT_NE(Buffer_Write(&b, "0123456789", 10, 0), nullptr);
  Buffer_Read(&b, 3);
  ASSERT_TRUE(Buffer_Reserve(&b, 5000, 0));
  EXPECT_GE(b.Limit - b.Block, 5000);
  EXPECT_EQ(b.Read - b.Block, 3);
  EXPECT_EQ(b.Write - b.Block, 10);
  EXPECT_TRUE(SpareIsZero(b));
  // Appending the buffer's own bytes while it must grow again.
  std::string fill(b.Limit - b.Write, 'z');
  ASSERT_NE(Buffer_Write(&b, fill.data(), fill.size(), 0), nullptr);
  ASSERT_NE(Buffer_Write(&b, b.Block, 4, 0), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Write - 4), 4), "0123");
  EXPECT_TRUE(SpareIsZero(b));
  Buffer_Free(&b);
}

}  // namespace
