// The library lock: Library_* operations wait for it, and a player-like
// thread importing items beside a UI-like thread querying and saving, both
// holding it around their work, share the tables without a race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/object/context.h"
#include "library/media_library.h"
#include "tests/library/sink_stream.h"
#include "tests/support/isolation.h"

namespace {

// Each test gets a fresh Context with the library singleton already opened, so the tables exist
// before a second thread starts.
class LibraryLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Context_Init(&ctx_, nullptr, nullptr, nullptr);
    Sink_RegisterClasses(&ctx_);
    ASSERT_EQ(Node_SetString(&ctx_.Base.Base, CONTEXT_PROJ_NAME, u"Velmora"), ERR_NONE);
    Class_Register(&ctx_, g_MediaLibraryClasses, nullptr);
    lib_ = Library_Find(&ctx_);
    ASSERT_NE(lib_, nullptr);
    ASSERT_EQ(Library_Open(lib_), ERR_NONE);
  }
  void TearDown() override { Context_Done(&ctx_); }

  Context ctx_{};
  MediaLibrary* lib_ = nullptr;
};

TEST_F(LibraryLockTest, OperationsWaitForTheLock) {
  std::atomic<bool> done{false};
  Library_Lock(lib_);
  Library_Lock(lib_);  // re-entrant for its owner
  std::thread worker([&] {
    (void)Library_SaveChanges(lib_);
    done = true;
  });
  // Gives the worker time to reach the save and block; a slow start can only weaken the check, not
  // fail it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  Library_Unlock(lib_);
  // The lock was taken twice, so one unlock still leaves it held.
  EXPECT_FALSE(done);
  Library_Unlock(lib_);
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(Library_HasChanges(lib_));
}

TEST_F(LibraryLockTest, ThreadsHoldingTheLockShareTheTables) {
  constexpr int kItems = 200;
  std::atomic<bool> importing{true};
  std::thread player([&] {
    for (int i = 0; i < kItems; ++i) {
      // Taken anew for each item: the query thread gets its turns between items, and never sees a
      // row whose cells are half set.
      LibraryLock lock(lib_);
      Table* dict = lib_->Dict;
      const uint32_t row = Table_NewRow(dict, 0);
      char16_t name[16] = u"item";
      // The array's tail is zero, so the text stays terminated: i = 137 gives "item137".
      name[4] = static_cast<char16_t>(u'0' + i / 100);
      name[5] = static_cast<char16_t>(u'0' + i / 10 % 10);
      name[6] = static_cast<char16_t>(u'0' + i % 10);
      // EXPECT, not ASSERT: an early return here would leave importing true and the query loop
      // endless.
      EXPECT_EQ(Table_SetText(Table_FindColumn(dict, FOURCC("PATH")), row, u"\\Music\\"), ERR_NONE);
      EXPECT_EQ(Table_SetText(Table_FindColumn(dict, FOURCC("FILE")), row, name), ERR_NONE);
      EXPECT_EQ(Table_CommitRow(dict, row, true), ERR_NONE);
      // True for i = 49, 99, 149 and 199; the last save thus covers the last item, which the final
      // HasChanges check needs.
      if (i % 50 == 49) {
        EXPECT_EQ(Library_SaveChanges(lib_), ERR_NONE);  // the end of a batch
      }
    }
    importing = false;
  });
  const uint32_t words[] = {QUERY_FIELD, FOURCC("FILE"), QUERY_STARTS, QUERY_STR, FOURCC("item"), 0};
  size_t seen = 0;
  while (importing) {
    LibraryLock lock(lib_);
    Array ids{};
    EXPECT_EQ(Table_Query(lib_->Dict, &ids, words, CountOf(words), nullptr, 0), ERR_NONE);
    // Items are only added, so the count may stay or grow between passes.
    EXPECT_GE(Array_Count<uint32_t>(&ids), seen);
    seen = Array_Count<uint32_t>(&ids);
    Array_Free(&ids);
    EXPECT_EQ(Library_SaveIfDue(lib_), ERR_NONE);
  }
  // Joined before the lock is taken below; holding it here could block the player forever.
  player.join();
  LibraryLock lock(lib_);
  EXPECT_EQ(lib_->Dict->LiveCount, static_cast<size_t>(kItems));
  EXPECT_FALSE(Library_HasChanges(lib_));
}

}  // namespace
