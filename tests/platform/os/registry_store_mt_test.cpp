/*
 * Four threads write 25 numbers each into a key of their own in one shared store, and after the
 * joins the main thread reopens the keys without creating them and reads every number back.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os/registry_store.h"

namespace {

// Writers on several threads (the UI, the player's process thread, display
// drivers) each keep their own values; none is lost to another's rewrite.
TEST(PlatRegistryThreads, ConcurrentWritersKeepEveryValue) {
  constexpr int kThreads = 4, kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::u16string path = u"SOFTWARE\\Velmora\\T" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      PlatRegKey key;
      // A failed ASSERT returns from this lambda only, so the other threads run on and the joins
      // below still happen.
      ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, path.c_str(), true, &key), ERR_NONE);
      for (int i = 0; i < kValues; ++i) {
        const std::u16string name(1, static_cast<char16_t>(u'a' + i));
        // With i below 25 the threads' numbers never overlap: thread 3 ends at 324, so a number in
        // the wrong key shows.
        ASSERT_EQ(PlatReg_WriteDword(&key, name.c_str(), static_cast<uint32_t>(t * 100 + i)), ERR_NONE);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::u16string path = u"SOFTWARE\\Velmora\\T" + std::u16string(1, static_cast<char16_t>(u'0' + t));
    PlatRegKey key;
    ASSERT_EQ(PlatReg_OpenKey(PlatRegHive::LocalMachine, path.c_str(), false, &key), ERR_NONE);
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name(1, static_cast<char16_t>(u'a' + i));
      uint32_t v = 0;
      ASSERT_EQ(PlatReg_ReadDword(&key, name.c_str(), &v), ERR_NONE);
      EXPECT_EQ(v, static_cast<uint32_t>(t * 100 + i));
    }
  }
}

}  // namespace
