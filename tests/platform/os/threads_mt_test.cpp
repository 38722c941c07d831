// Host threads: a level set on a thread that has ended (its kernel id gone,
// its record not yet joined) is kept quietly: nothing reaches the
// diagnostic log, which the user's standard error shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/threads.h"

namespace {

std::atomic<uint32_t> g_endedId{0};

int RecordIdAndEnd(void*) {
  g_endedId = PlatThread_CurrentId();
  return 0;
}

TEST(PlatThreadTest, ALevelSetOnAnEndedThreadIsKeptWithoutAMessage) {
  PlatThread* thread = PlatThread_Start(RecordIdAndEnd, nullptr);
  ASSERT_NE(thread, nullptr);
  // The kernel thread is gone once its task entry is (bounded wait).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_endedId.load() == 0 ||
         std::filesystem::exists("/proc/self/task/" + std::to_string(g_endedId.load()))) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the thread did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  testing::internal::CaptureStderr();
  PlatThread_SetLevel(thread, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(PlatThread_GetLevel(thread), 4);
  int code = -1;
  EXPECT_TRUE(PlatThread_TimedJoin(thread, 5000, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace
