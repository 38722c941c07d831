// The message queue across threads: posts from several threads arrive
// whole and in each thread's order while the UI thread takes messages, and
// a message sent from another thread runs on the UI thread, which answers
// the sender.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/device_profile.h"
#include "platform/window.h"

namespace {

std::vector<std::pair<uintptr_t, intptr_t>> g_posts;
std::thread::id g_ui;
std::atomic<bool> g_ranOnUi{false};

intptr_t Proc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_USER) g_posts.emplace_back(wParam, lParam);
  if (message == PLATWM_USER + 1) {
    g_ranOnUi = std::this_thread::get_id() == g_ui;
    return static_cast<intptr_t>(wParam) * 2;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

TEST(WindowThreadsTest, PostsAndSendsFromOtherThreads) {
  setenv("VELMORA_SCREEN", "headless", 1);
  PlatWin_ResetForTests();
  const PlatWindowClass cls{u"ThreadWin", 0, Proc, 0};
  ASSERT_TRUE(PlatWin_RegisterClass(&cls));
  PlatWindow* w = PlatWin_Create(0, u"ThreadWin", u"", 0, 0, 0, 10, 10, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  g_ui = std::this_thread::get_id();
  constexpr int kThreads = 4, kPosts = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([w, t] {
      for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(PlatMsg_Post(w, PLATWM_USER, static_cast<uintptr_t>(t), i));
    });
  intptr_t answer = 0;
  std::thread sender([w, &answer] { answer = PlatWin_Send(w, PLATWM_USER + 1, 21, 0); });
  PlatMsg m{};
  while (g_posts.size() < kThreads * kPosts || !g_ranOnUi) {
    if (PlatMsg_Peek(&m, true)) (void)PlatMsg_Dispatch(&m);
    else std::this_thread::yield();
  }
  for (std::thread& p : posters) p.join();
  sender.join();
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(g_ranOnUi);
  std::vector<intptr_t> next(kThreads, 0);
  for (const auto& [thread, i] : g_posts) EXPECT_EQ(i, next[thread]++);
  ASSERT_TRUE(PlatWin_Destroy(w));
  EXPECT_FALSE(PlatMsg_Post(w, PLATWM_USER, 0, 0));  // gone: refused
  PlatWin_ResetForTests();
}

}  // namespace
