#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/text/format.h"
#include "framework/text/lang.h"

namespace {

// Texts are looked up from the player's threads while the table still
// grows: the table's lock keeps the sorted entries whole, and a text once
// handed out stays where it is while other keys come and go.
TEST(LangMtTest, LookupsWhileTheTableGrows) {
  constexpr FourCC kFixed = FOURCC("FIXD");
  constexpr FourCC kAdded = FOURCC("ADDD");
  TextTable table{};
  Lang_InitTable(&table, nullptr, 64);
  for (int32_t n = 0; n < 16; ++n) {
    char16_t text[16];
    Fmt_Print(text, 16, u"fixed %d", n);
    ASSERT_TRUE(Lang_SetText(&table, false, kFixed, n, text));
  }
  const char16_t* held = Lang_GetText(&table, kFixed, 3);

  std::atomic<bool> done{false};
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      while (!done.load()) {
        for (int32_t n = 0; n < 16; ++n) {
          char16_t want[16];
          char16_t got[16];
          Fmt_Print(want, 16, u"fixed %d", n);
          if (!Lang_CopyText(&table, kFixed, n, got, 16) || std::u16string(got) != want) ++wrong[t];
          if (Lang_GetNthNumber(&table, kFixed, n) != n) ++wrong[t];
        }
        if (std::u16string(held) != u"fixed 3") ++wrong[t];
      }
    });
  }
  bool stored = true;
  for (int32_t n = 0; n < 3000; ++n) {
    stored = Lang_SetText(&table, false, kAdded, n, u"added") && stored;
    if (n % 3 == 0) stored = Lang_SetText(&table, false, kAdded, n / 2, nullptr) && stored;
  }
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_TRUE(stored);
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  Lang_FreeTable(&table);
}

}  // namespace
