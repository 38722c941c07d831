// The collation's fold table is made a page at a time by the thread that
// first needs a page: threads folding every unit at once, each starting on
// another page, all see the platform's upper case of every unit.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "library/text_fold.h"
#include "platform/os/text.h"

namespace {

TEST(TextFoldPages, ThreadsFoldingAtOnceSeeTheUpperCaseOfEveryUnit) {
  constexpr unsigned kThreads = 4;
  std::vector<unsigned> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (unsigned i = 0; i < 0x10000; ++i) {
        const auto unit = static_cast<char16_t>(i + t * 0x4000);
        if (TextFold_Unit(unit) != PlatText_ToUpper(unit)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
  // A few folds as the collation knows them.
  EXPECT_EQ(TextFold_Unit(u'a'), u'A');
  EXPECT_EQ(TextFold_Unit(u'\u00E9'), u'\u00C9');
  EXPECT_EQ(TextFold_Unit(u'\u0434'), u'\u0414');
  EXPECT_EQ(TextFold_Unit(u'\xD800'), u'\xD800');
}

}  // namespace
