// The message queue across threads: posts from several threads arrive
// whole and in each thread's order while the UI thread takes messages, and
// a message sent from another thread runs on the UI thread, which answers
// the sender, also when its handling destroys the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/os/device_profile.h"
#include "platform/gui/window.h"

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

// A fresh headless window system with one window of a class of proc.
PlatWindow* FreshWindow(const char16_t* className, PlatWndProc proc) {
  setenv("VELMORA_SCREEN", "headless", 1);
  PlatWin_ResetForTests();
  const PlatWindowClass cls{className, 0, proc, 0};
  if (!PlatWin_RegisterClass(&cls)) return nullptr;
  return PlatWin_Create(0, className, u"", 0, 0, 0, 10, 10, nullptr, nullptr);
}

TEST(WindowThreadsTest, PostsAndSendsFromOtherThreads) {
  PlatWindow* w = FreshWindow(u"ThreadWin", Proc);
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

// Destroys its window on the sent message, then goes on with the message's
// data for a while, as a command line handed over that closes the window.
std::atomic<bool> g_senderReturned{false};
std::atomic<bool> g_returnedWhileRunning{false};
intptr_t ClosingProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_USER + 1) {
    (void)PlatWin_Destroy(w);
    // The sender may not return before the answer: give a wrong early
    // return time to show (the test passes at once only when it fails).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!g_senderReturned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    g_returnedWhileRunning = g_senderReturned.load();
    return *reinterpret_cast<const intptr_t*>(lParam) + static_cast<intptr_t>(wParam);
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

TEST(WindowThreadsTest, ASentMessageThatDestroysItsWindowIsAnsweredAfterItsHandling) {
  PlatWindow* w = FreshWindow(u"ClosingWin", ClosingProc);
  ASSERT_NE(w, nullptr);
  intptr_t answer = 0;
  std::thread sender([w, &answer] {
    const intptr_t data = 40;  // lives on the sender's stack, read by the handler
    answer = PlatWin_Send(w, PLATWM_USER + 1, 2, reinterpret_cast<intptr_t>(&data));
    g_senderReturned = true;
  });
  PlatMsg m{};
  while (!g_senderReturned) {
    if (PlatMsg_Peek(&m, true)) (void)PlatMsg_Dispatch(&m);
    else std::this_thread::yield();
  }
  sender.join();
  EXPECT_FALSE(g_returnedWhileRunning);
  EXPECT_EQ(answer, 42);
  EXPECT_FALSE(PlatWin_IsWindow(w));
  PlatWin_ResetForTests();
}

}  // namespace
