/*
 * Checks the map from names to nodes: entries stay sorted without regard to case, and a name given
 * to two nodes remains known but no longer leads to either.
 */
#include "framework/object/namemap.h"

#include <gtest/gtest.h>

namespace {

// Makes distinct non-null addresses, such as 48 for 3. No node lies behind them, so they may be
// compared but not dereferenced.
Node* FakeNode(int n) { return reinterpret_cast<Node*>(static_cast<uintptr_t>(n) * 16); }

TEST(NameMapTest, SortedCaseInsensitiveWithAmbiguousNames) {
  // A zeroed Array is a valid empty one, so no initialising call is needed.
  Array map{};
  EXPECT_TRUE(Array_AddName(&map, FakeNode(1), u"Player"));
  EXPECT_TRUE(Array_AddName(&map, FakeNode(2), u"audio"));
  EXPECT_TRUE(Array_AddName(&map, FakeNode(3), u"Equalizer"));
  EXPECT_TRUE(Array_AddName(&map, FakeNode(4), u"_x"));  // '_' sorts after the letters, which fold to upper case
  EXPECT_FALSE(Array_AddName(&map, FakeNode(5), u""));
  EXPECT_FALSE(Array_AddName(&map, FakeNode(5), nullptr));
  ASSERT_EQ(Array_Count<NameMapEntry>(&map), 4u);
  const NameMapEntry* e = Array_Data<NameMapEntry>(&map);
  EXPECT_EQ(std::u16string(e[0].Name), u"audio");
  EXPECT_EQ(std::u16string(e[1].Name), u"Equalizer");
  EXPECT_EQ(std::u16string(e[2].Name), u"Player");
  EXPECT_EQ(std::u16string(e[3].Name), u"_x");

  EXPECT_EQ(Array_FindName(&map, u"PLAYER"), FakeNode(1));
  EXPECT_EQ(Array_FindName(&map, u"Audio"), FakeNode(2));
  EXPECT_EQ(Array_FindName(&map, u"Video"), nullptr);
  EXPECT_EQ(Array_FindName(&map, u""), nullptr);
  EXPECT_FALSE(Array_HasName(&map, u""));
  EXPECT_FALSE(Array_HasName(&map, nullptr));

  // A second node under the same name makes it ambiguous.
  EXPECT_FALSE(Array_AddName(&map, FakeNode(6), u"AUDIO"));
  // The repeated name adds no entry; the existing one is marked ambiguous, so finding fails while
  // Array_HasName still succeeds.
  EXPECT_EQ(Array_Count<NameMapEntry>(&map), 4u);
  EXPECT_EQ(Array_FindName(&map, u"audio"), nullptr);
  EXPECT_TRUE(Array_HasName(&map, u"audio"));
  EXPECT_FALSE(Array_AddName(&map, FakeNode(7), u"audio"));  // stays ambiguous
  EXPECT_EQ(Array_FindName(&map, u"audio"), nullptr);
  Array_Free(&map);
}

}  // namespace
