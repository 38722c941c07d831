// The downloader in a started Context against the loopback HTTP fake: the
// test's thread is the UI thread, notifications posted to it wait in a
// queue until the test pumps, the wall clock can be moved ahead, and every
// callback is recorded with the bytes it was given.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "net/http/download.h"
#include "platform/os/clock.h"
#include "tests/net/http_peer.h"
#include "tests/support/post_queue.h"

namespace net_test {

// Dates for the fake's Expires header (query-escaped).
inline constexpr const char* kFarExpires = "Thu,%2001%20Jan%202037%2000:00:00%20GMT";
inline constexpr const char* kPastExpires = "Mon,%2001%20Jan%202001%2000:00:00%20GMT";
// A wall-clock offset that puts "now" past kFarExpires.
inline constexpr int64_t kPastFarExpiresSeconds = int64_t{14} * 365 * 86400;

// The host's wall clock plus an offset the test moves.
class ShiftedClock {
 public:
  ShiftedClock() {
    source_ = {nullptr, &ShiftedClock::WallTime, nullptr};
    PlatClock_Replace(&source_);
  }
  ~ShiftedClock() { PlatClock_Replace(nullptr); }
  ShiftedClock(const ShiftedClock&) = delete;
  ShiftedClock& operator=(const ShiftedClock&) = delete;
  static void Shift(int64_t seconds) { offset_.store(seconds); }

 private:
  static bool WallTime(void*, int64_t* fileTime) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = PLAT_FILETIME_UNIX_EPOCH + (static_cast<int64_t>(now.tv_sec) + offset_.load()) * PLAT_FILETIME_PER_SECOND +
                now.tv_nsec / 100;
    return true;
  }
  PlatClockSource source_{};
  static inline std::atomic<int64_t> offset_{0};
};

// One recorded callback.
struct DownloadCall {
  int Tag;
  ErrorCode Result;
  bool HadStream;
  bool OnUiThread;
  std::string Bytes;
};

class DownloadTest : public HttpTest {
 protected:
  void SetUp() override {
    g_extraClasses = g_DownloaderClasses;
    ShiftedClock::Shift(0);
    HttpTest::SetUp();
    posts_.Install(context_);
    ui_ = Thread_CurrentId();
  }
  void TearDown() override {
    StopDownloader();
    posts_.Uninstall(context_);
    HttpTest::TearDown();
    g_extraClasses = nullptr;
  }

  Downloader* Dl() { return reinterpret_cast<Downloader*>(Node_FindSingleton(context_, DOWNLOADER_CLASS)); }
  // The shutdown event: the worker ends (the Context's end sends it again).
  void StopDownloader() {
    if (Downloader* d = Dl()) (void)Node_SendEvent(&d->Base.Base, EVENT_SHUTDOWN);
  }

  // Requests url for a new callback slot with this tag.
  ErrorCode Request(const std::string& url, int32_t mode, int tag, int32_t priority = 0) {
    return Download_Request(context_, W(url).c_str(), priority, mode, &DownloadTest::OnDownload, Slot(tag));
  }
  void Cancel(int tag) { Download_Cancel(context_, &DownloadTest::OnDownload, Slot(tag)); }

  int Pump() { return posts_.Pump(); }
  // Waits, delivering nothing, until a notification is posted (at most ms).
  bool WaitPosted(int ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (posts_.Queued() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Pumps until done() holds (at most ms); answers whether it held.
  bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      (void)Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool WaitCalls(size_t n, int ms = 15000) {
    return PumpUntil([&] { return Calls().size() >= n; }, ms);
  }

  std::vector<DownloadCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // Looks at the tasks under the downloader's lock.
  void ForTasks(const std::function<void(DownloadTask*, const std::string& url)>& fn) {
    Downloader* d = Dl();
    LockGuard lock(d->Lock);
    for (TreeNode* c = d->Base.FirstChild; c; c = c->Next) fn(reinterpret_cast<DownloadTask*>(c), Tree_Name(c) ? N(Tree_Name(c)) : std::string());
  }
  // The URLs of the results kept in the cache, in list order.
  std::vector<std::string> Kept() {
    std::vector<std::string> urls;
    ForTasks([&](DownloadTask* t, const std::string& url) {
      if (t->KeptLength > 0) urls.push_back(url);
    });
    return urls;
  }
  bool HasTask(const std::string& url) {
    bool found = false;
    ForTasks([&](DownloadTask*, const std::string& name) { found = found || name == url; });
    return found;
  }
  filepos_t KeptTotal() {
    Downloader* d = Dl();
    LockGuard lock(d->Lock);
    return d->KeptTotal;
  }

  // Requests the fake received whose target is path.
  static size_t Count(const FakePeer& fake, const std::string& path) {
    size_t n = 0;
    for (const auto& r : fake.Requests()) n += StartsWith(r.Head, "GET " + path + " ") ? 1 : 0;
    return n;
  }

  uint32_t ui_ = 0;

 private:
  struct SlotRecord {
    DownloadTest* Owner;
    int Tag;
  };
  void* Slot(int tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SlotRecord& s : slots_)
      if (s.Tag == tag) return &s;
    slots_.push_back({this, tag});
    return &slots_.back();
  }
  static void OnDownload(void* data, Stream* s, ErrorCode result) {
    auto* slot = static_cast<SlotRecord*>(data);
    DownloadTest* t = slot->Owner;
    DownloadCall call{slot->Tag, result, s != nullptr, Thread_CurrentId() == t->ui_, {}};
    if (s) {
      char buffer[4096];
      size_t got = 0;
      do {
        got = 0;
        (void)Stream_Read(s, buffer, sizeof(buffer), &got);
        call.Bytes.append(buffer, got);
      } while (got == sizeof(buffer));
      Stream_Close(s);
    }
    std::lock_guard<std::mutex> lock(t->mutex_);
    t->calls_.push_back(std::move(call));
  }
  ShiftedClock clock_;
  testsupport::PostQueue posts_;
  std::mutex mutex_;
  std::deque<SlotRecord> slots_;
  std::vector<DownloadCall> calls_;
};

}  // namespace net_test
