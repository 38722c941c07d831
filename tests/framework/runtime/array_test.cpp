#include "framework/runtime/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/runtime/memory.h"
#include "tests/framework/runtime/memory_test_allocator.h"

namespace {

uint32_t Header(const Array& a) {
  uint32_t h;
  std::memcpy(&h, a.Begin - 4, 4);
  return h;
}

uint8_t* EmptyOf(Allocator* al) { return reinterpret_cast<uint8_t*>(&al->EmptyHeader) + 4; }

using testsupport::CheckedAllocator;

TEST(ArrayTest, GrowthRule) {
  struct Case {
    size_t needed, block, capacity;
  } cases[] = {
      {1, 0, 16},        {100, 0, 112},       {129, 0, 160},       {1000, 0, 1024},
      {65536, 0, 65536}, {65537, 0, 81920},   {100000, 0, 114688}, {10, 64, 64},
      {0, 0, 0},         {0x40000000, 0, 0},  // past the 30-bit limit
  };
  for (const Case& c : cases) EXPECT_EQ(Array_GrowCapacity(c.needed, c.block), c.capacity) << c.needed;

  // The rule is what Append actually reserves; heap blocks keep Begin 16-aligned.
  Array a{};
  ASSERT_TRUE(Array_Append(&a, "x", 1, 0));
  EXPECT_EQ(Header(a), 0x80000000u | 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Begin) % alignof(std::max_align_t), 0u);
  ASSERT_TRUE(Array_Resize(&a, 129, 0));
  EXPECT_EQ(Array_Capacity(&a), 160u);
  EXPECT_EQ(a.Begin[0], 'x');
  ASSERT_TRUE(Array_Resize(&a, 1000, 0));
  EXPECT_EQ(Array_Capacity(&a), 1024u);
  ASSERT_TRUE(Array_Reserve(&a, 70000, 0));
  EXPECT_EQ(Array_Capacity(&a), 81920u);
  EXPECT_EQ(Array_Size(&a), 1000u);  // Reserve keeps the size
  Array_Free(&a);
  EXPECT_EQ(a.Begin, nullptr);
  EXPECT_EQ(a.End, nullptr);
}

TEST(ArrayTest, CallerStorage) {
  // Header 0: cannot grow; the array is left as it was.
  ArrayStorage<8> fixed;
  Array a;
  Array_InitStorage(&a, &fixed, false);
  ASSERT_TRUE(Array_Resize(&a, 0, 0));
  EXPECT_FALSE(Array_Append(&a, "abc", 3, 0));
  EXPECT_EQ(a.Begin, fixed.Data);
  EXPECT_EQ(Array_Size(&a), 0u);
  EXPECT_FALSE(Array_Realloc(&a, 4));

  // With a capacity: used in place, copied to the heap on the first growth,
  // and freeing frees only the heap copy (ASan would report a bad free).
  ArrayStorage<8> room;
  Array b;
  Array_InitStorage(&b, &room, true);
  ASSERT_TRUE(Array_Append(&b, "abcdefgh", 8, 0));
  EXPECT_EQ(b.Begin, room.Data);
  ASSERT_TRUE(Array_Append(&b, "ij", 2, 0));
  EXPECT_NE(b.Begin, room.Data);
  EXPECT_EQ(Header(b), 0x80000000u | 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Begin), Array_Size(&b)), "abcdefghij");
  Array_Free(&b);
  EXPECT_EQ(std::memcmp(room.Data, "abcdefgh", 8), 0);
  EXPECT_EQ(room.Header, 8u);

  // FreeStorage leaves caller storage alone.
  Array c;
  Array_InitStorage(&c, &room, true);
  Array_FreeStorage(&c);
  EXPECT_EQ(c.Begin, room.Data);
}

TEST(ArrayTest, AllocatorBound) {
  CheckedAllocator al;
  Array a;
  Array_InitOn(&a, &al.table);
  EXPECT_EQ(a.Begin, EmptyOf(&al.table));
  EXPECT_EQ(a.End, a.Begin);
  EXPECT_EQ(Header(a), 0x40000000u);
  EXPECT_EQ(Array_Capacity(&a), 0u);

  ASSERT_TRUE(Array_Append(&a, "hello", 5, 0));
  EXPECT_EQ(al.allocs, 1);
  EXPECT_EQ(al.live.at(0).second, 16u + ARRAY_PREFIX);
  EXPECT_EQ(Header(a), 0xC0000000u | 16);
  Allocator* owner;
  std::memcpy(&owner, a.Begin - 16, sizeof owner);
  EXPECT_EQ(owner, &al.table);
  ASSERT_TRUE(Array_Resize(&a, 100, 0));
  EXPECT_EQ(al.reallocs, 1);
  EXPECT_EQ(std::memcmp(a.Begin, "hello", 5), 0);

  // Free: empty and still bound, so the next append uses the allocator again.
  Array_Free(&a);
  EXPECT_EQ(al.frees, 1);
  EXPECT_EQ(a.Begin, EmptyOf(&al.table));
  EXPECT_EQ(a.End, a.Begin);
  ASSERT_TRUE(Array_Append(&a, "x", 1, 0));
  EXPECT_EQ(al.allocs, 2);
  Array_Release(&a);
  EXPECT_EQ(a.Begin, EmptyOf(&al.table));
  Array_Free(&a);  // nothing left to free
  EXPECT_EQ(al.frees, 2);

  Array unbound;
  Array_InitOn(&unbound, nullptr);
  EXPECT_EQ(unbound.Begin, nullptr);
}

TEST(ArrayTest, InsertRemoveShrink) {
  Array a{};
  ASSERT_TRUE(Array_Append(&a, "ace", 3, 0));
  ASSERT_TRUE(Array_Insert(&a, 1, "b", 1, 0));
  ASSERT_TRUE(Array_Insert(&a, 3, "d", 1, 0));
  ASSERT_TRUE(Array_Insert(&a, 99, "f", 1, 0));  // past the end: appended
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), Array_Size(&a)), "abcdef");
  Array_Remove(&a, 4, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), Array_Size(&a)), "abcd");
  Array_Remove(&a, 0, 1);
  Array_Shrink(&a, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), Array_Size(&a)), "bc");
  Array_Shrink(&a, 10);
  EXPECT_EQ(Array_Size(&a), 0u);

  // A source inside the array itself survives the growth it causes.
  ASSERT_TRUE(Array_Append(&a, "0123456789abcdef", 16, 0));
  ASSERT_EQ(Array_Capacity(&a), 16u);
  ASSERT_TRUE(Array_Append(&a, a.Begin, 16, 0));
  ASSERT_TRUE(Array_Insert(&a, 2, a.Begin + 8, 4, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Begin), Array_Size(&a)),
            "0189ab23456789abcdef0123456789abcdef");
  Array_Free(&a);
}

TEST(ArrayTest, AppendText) {
  struct Case {
    bool join;
    const char16_t* second;
    std::u16string expected;
  } cases[] = {
      {true, u"cd", std::u16string(u"abcd\0", 5)},
      {false, u"cd", std::u16string(u"ab\0cd\0", 6)},
      {true, u"", std::u16string(u"ab\0", 3)},
      {false, u"", std::u16string(u"ab\0\0", 4)},
      {true, nullptr, std::u16string(u"ab\0", 3)},
  };
  for (const Case& c : cases) {
    Array a{};
    ASSERT_TRUE(Array_AppendText(&a, u"ab", c.join, 0));
    ASSERT_TRUE(Array_AppendText(&a, c.second, c.join, 0));
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(a.Begin), Array_Size(&a) / 2), c.expected) << c.join;
    Array_Free(&a);
  }
}

TEST(ArrayTest, CopyEqualZero) {
  Array a{}, b{};
  EXPECT_TRUE(Array_Equal(&a, nullptr));
  ASSERT_TRUE(Array_Append(&a, "data", 4, 0));
  EXPECT_FALSE(Array_Equal(&a, &b));
  ASSERT_TRUE(Array_Copy(&b, &a));
  EXPECT_TRUE(Array_Equal(&a, &b));
  EXPECT_NE(a.Begin, b.Begin);
  Array_Zero(&b);
  EXPECT_FALSE(Array_Equal(&a, &b));
  EXPECT_EQ(b.Begin[3], 0);
  ASSERT_TRUE(Array_Copy(&b, nullptr));
  EXPECT_EQ(Array_Size(&b), 0u);
  Array_Free(&a);
  Array_Free(&b);
}

int CompareInt(void*, const void* a, const void* b) {
  int x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y;
}

int CompareIntPtr(void*, const void* a, const void* b) {
  const int* x;
  const int* y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return *x < *y ? -1 : *x > *y;
}

// 4-byte keys whose top byte sorts and whose low bytes keep the original
// position: the stable (insertion) path must keep equal keys in order.
int CompareTopByte(void*, const void* a, const void* b) {
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return static_cast<int>(x >> 24) - static_cast<int>(y >> 24);
}

TEST(ArrayTest, SortPointerListsWithQuicksort) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 17, 18, 19, 100, 2000}) {
    std::vector<int> values(n);
    for (int& v : values) v = static_cast<int>(rng() % 50);  // many equal keys
    Array a{};
    for (int& v : values) {
      int* p = &v;
      ASSERT_TRUE(Array_Append(&a, &p, sizeof p, 0));
    }
    Array_Sort(&a, -1, sizeof(int*), CompareIntPtr, nullptr, false);
    std::vector<int> got;
    for (size_t i = 0; i < Array_Count<int*>(&a); ++i) got.push_back(*Array_Data<int*>(&a)[i]);
    std::vector<int> want = values;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << n;
    // Every pointer is still there exactly once.
    std::vector<int*> ptrs(Array_Data<int*>(&a), Array_Data<int*>(&a) + n);
    std::sort(ptrs.begin(), ptrs.end());
    EXPECT_EQ(std::adjacent_find(ptrs.begin(), ptrs.end()), ptrs.end());
    Array_Free(&a);
  }
  // Already sorted and reverse-sorted runs take the quicksort's edge paths.
  for (bool reverse : {false, true}) {
    std::vector<int> values(500);
    for (int i = 0; i < 500; ++i) values[i] = reverse ? 500 - i : i;
    Array a{};
    for (int& v : values) {
      int* p = &v;
      ASSERT_TRUE(Array_Append(&a, &p, sizeof p, 0));
    }
    Array_Sort(&a, -1, sizeof(int*), CompareIntPtr, nullptr, false);
    for (int i = 1; i < 500; ++i) EXPECT_LE(*Array_Data<int*>(&a)[i - 1], *Array_Data<int*>(&a)[i]);
    Array_Free(&a);
  }
}

TEST(ArrayTest, SortOtherSizesIsStableAndUniqueKeepsTheTail) {
  std::vector<uint32_t> values;
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < 300; ++i) values.push_back((rng() % 8) << 24 | i);
  Array a{};
  ASSERT_TRUE(Array_Append(&a, values.data(), values.size() * 4, 0));
  Array_Sort(&a, -1, 4, CompareTopByte, nullptr, false);
  std::stable_sort(values.begin(), values.end(), [](uint32_t x, uint32_t y) { return x >> 24 < y >> 24; });
  // Pointer-sized elements get the (unstable) quicksort pass first: on a
  // 32-bit build these 4-byte elements do, so only the keys' order is sure.
  constexpr bool stable = sizeof(uint32_t) != sizeof(void*);
  const std::vector<uint32_t> sorted(Array_Data<uint32_t>(&a), Array_Data<uint32_t>(&a) + 300);
  if (stable) {
    EXPECT_EQ(sorted, values);
  } else {
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](uint32_t x, uint32_t y) { return x >> 24 < y >> 24; }));
  }

  // Unique over the first 300 keeps the first of each key; elements after
  // count stay behind the sorted ones.
  uint32_t tail[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
  ASSERT_TRUE(Array_Append(&a, tail, sizeof tail, 0));
  Array_Sort(&a, 300, 4, CompareTopByte, nullptr, true);
  ASSERT_EQ(Array_Count<uint32_t>(&a), 10u);
  const uint32_t* d = Array_Data<uint32_t>(&a);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(d[k] >> 24, k);
    if (stable) {
      EXPECT_EQ(d[k], *std::find_if(values.begin(), values.end(), [k](uint32_t v) { return v >> 24 == k; }));
    }
  }
  EXPECT_EQ(d[8], tail[0]);
  EXPECT_EQ(d[9], tail[1]);
  Array_Free(&a);
}

TEST(ArrayTest, FindAddSortedRemoveKey) {
  Array a{};
  bool found = true;
  int key = 5;
  EXPECT_EQ(Array_Find(&a, 0, 4, &key, CompareInt, nullptr, &found), 0);
  EXPECT_FALSE(found);

  for (int v : {30, 10, 20, 40, 0}) EXPECT_GE(Array_AddSorted(&a, -1, 4, &v, CompareInt, nullptr, 0), 0);
  EXPECT_EQ(std::vector<int>(Array_Data<int>(&a), Array_Data<int>(&a) + 5), (std::vector<int>{0, 10, 20, 30, 40}));
  struct Probe {
    int key, index;
    bool found;
  } probes[] = {{-1, 0, false}, {0, 0, true}, {15, 2, false}, {40, 4, true}, {41, 5, false}};
  for (const Probe& p : probes) {
    EXPECT_EQ(Array_Find(&a, -1, 4, &p.key, CompareInt, nullptr, &found), p.index) << p.key;
    EXPECT_EQ(found, p.found) << p.key;
  }

  // Equal element: overwritten in place (a comparator on the top byte lets
  // the low bytes differ), no growth.
  Array b{};
  uint32_t v1 = 0x01000001, v2 = 0x02000002, v3 = 0x01000003;
  Array_AddSorted(&b, -1, 4, &v1, CompareTopByte, nullptr, 0);
  Array_AddSorted(&b, -1, 4, &v2, CompareTopByte, nullptr, 0);
  size_t capacity = Array_Capacity(&b);
  EXPECT_EQ(Array_AddSorted(&b, -1, 4, &v3, CompareTopByte, nullptr, 0), 0);
  EXPECT_EQ(Array_Count<uint32_t>(&b), 2u);
  EXPECT_EQ(Array_Capacity(&b), capacity);
  EXPECT_EQ(Array_Data<uint32_t>(&b)[0], v3);

  // Without a compare function: byte equality, first match, else count.
  int twenty = 20, missing = 7;
  EXPECT_EQ(Array_Find(&a, -1, 4, &twenty, nullptr, nullptr, &found), 2);
  EXPECT_TRUE(found);
  EXPECT_EQ(Array_Find(&a, -1, 4, &missing, nullptr, nullptr, &found), 5);
  EXPECT_FALSE(found);

  EXPECT_TRUE(Array_RemoveKey(&a, -1, 4, &twenty, CompareInt, nullptr));
  EXPECT_FALSE(Array_RemoveKey(&a, -1, 4, &twenty, CompareInt, nullptr));
  EXPECT_EQ(std::vector<int>(Array_Data<int>(&a), Array_Data<int>(&a) + 4), (std::vector<int>{0, 10, 30, 40}));
  Array_Free(&a);
  Array_Free(&b);
}

TEST(ArrayTest, ShuffleFollowsTheGenerator) {
  struct Case {
    uint32_t seed;
    std::vector<int> expected;
  } cases[] = {
      {1, {2, 4, 1, 3, 0}},
      {7, {3, 2, 4, 5, 1, 0, 6}},
      {0xDEADBEEF, {4, 5, 2, 1, 0, 3}},
  };
  for (const Case& c : cases) {
    Array a{};
    for (int i = 0; i < static_cast<int>(c.expected.size()); ++i) ASSERT_TRUE(Array_Append(&a, &i, 4, 0));
    Array_Shuffle(&a, 4, c.seed);
    EXPECT_EQ(std::vector<int>(Array_Data<int>(&a), Array_Data<int>(&a) + c.expected.size()), c.expected);
    Array_Free(&a);
  }
  Array empty{};
  Array_Shuffle(&empty, 4, 1);  // nothing to do, no division by zero
}

TEST(ArrayTest, QueueWriteCompactsBeforeGrowing) {
  ArrayQueue q{};
  uint8_t* p = Array_QueueWrite(&q, "abcd", 4, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Array_Capacity(&q.Items), 320u);  // 4 + 256 rounded by the growth rule
  q.Read = q.Items.Begin;
  std::string big(260, 'x');
  // 4 held + 260 + 256 = 520 > 320, with nothing consumed: grows.
  ASSERT_NE(Array_QueueWrite(&q, big.data(), big.size(), 0), nullptr);
  EXPECT_EQ(q.Read, q.Items.Begin);
  size_t capacity = Array_Capacity(&q.Items);

  // Consume all but 8 bytes: the next short write moves them to the start
  // instead of growing.
  q.Read = q.Items.End - 8;
  std::string more(capacity - 8 - 256, 'y');
  uint8_t* at = Array_QueueWrite(&q, more.data(), more.size(), 0);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(Array_Capacity(&q.Items), capacity);
  EXPECT_EQ(q.Read, q.Items.Begin);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q.Read), 8), "xxxxxxxx");
  EXPECT_EQ(at, q.Items.Begin + 8);
  Array_QueueFree(&q);
  EXPECT_EQ(q.Read, nullptr);
  EXPECT_EQ(q.Items.Begin, nullptr);
}

}  // namespace
