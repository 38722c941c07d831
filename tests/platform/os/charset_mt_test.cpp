/*
 * Eight threads convert the same four text and byte pairs in both directions, each counting its
 * own mismatches, and the counts are compared with zero once the threads have joined.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os/charset.h"

namespace {

// Threads convert through several code pages at once: each keeps its own
// converters, so no conversion sees another's state.
TEST(PlatCharsetThreads, ConcurrentConversionsStayApart) {
  struct Case {
    uint32_t codePage;
    std::u16string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {1252, u"caf\u00E9 \u20AC", "caf\xE9 \x80"},
      {932, u"\u65E5\u672C", "\x93\xFA\x96\x7B"},
      {PLAT_CODE_PAGE_UTF7, u"A\u2262\u0391.", "A+ImIDkQ."},
      {PLAT_CODE_PAGE_UTF8, u"\u00E9\xDCFF", "\xC3\xA9\xFF"},
  };
  // One slot per thread, so counting takes no lock; the slots are read after the joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      char bytes[64];
      char16_t text[64];
      for (int i = 0; i < 2000; ++i) {
        // Adding t staggers the threads and i changes the code page every round: thread 1 goes
        // through 932, UTF-7, UTF-8, then 1252.
        const Case& c = cases[(t + static_cast<size_t>(i)) % cases.size()];
        size_t n = 0;
        if (PlatCharset_FromWide(c.codePage, c.text.c_str(), c.text.size(), bytes, 64, &n) != ERR_NONE ||
            std::string(bytes, n) != c.bytes)
          ++failures[t];
        if (PlatCharset_ToWide(c.codePage, c.bytes.c_str(), c.bytes.size(), text, 64, &n) != ERR_NONE ||
            std::u16string(text, n) != c.text)
          ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace
