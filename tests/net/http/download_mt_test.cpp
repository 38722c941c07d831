// The downloader's threads: requests and cancels from the UI thread race
// the worker over many short downloads, and a shutdown with downloads
// still coming ends in time.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "tests/net/download_fixture.h"

namespace net_test {
namespace {

TEST_F(DownloadTest, RequestsAndCancelsRaceTheWorker) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  constexpr int kRequests = 200;
  std::set<int> cancelled;
  for (int i = 0; i < kRequests; ++i) {
    // Forty resources of a few sizes, asked for in every mode.
    const std::string url =
        fake.base() + "/data?n=" + std::to_string(100 + (i % 7) * 700) + "&id=" + std::to_string(i % 40);
    ASSERT_EQ(Request(url, i % 3, i, i % 5), ERR_NONE);
    if (i % 4 == 3) {
      Cancel(i - 2);
      cancelled.insert(i - 2);
    }
    (void)Pump();
  }
  // Every callback not cancelled comes exactly once; a cancelled one may
  // have come before its cancel, never after.
  const size_t expected = kRequests - cancelled.size();
  ASSERT_TRUE(PumpUntil([&] {
    size_t live = 0;
    for (const DownloadCall& c : Calls()) live += cancelled.count(c.Tag) ? 0 : 1;
    return live >= expected;
  }, 60000));
  std::set<int> seen;
  for (const DownloadCall& c : Calls()) {
    EXPECT_TRUE(seen.insert(c.Tag).second) << "called twice: " << c.Tag;
    EXPECT_TRUE(c.OnUiThread);
    EXPECT_EQ(c.Result, ERR_NONE) << c.Tag;
    EXPECT_EQ(c.Bytes.size(), static_cast<size_t>(100 + (c.Tag % 7) * 700)) << c.Tag;
  }
  EXPECT_LE(KeptTotal(), DOWNLOAD_CACHE_DEFAULT);
}

TEST_F(DownloadTest, ShutdownWithDownloadsComingEndsInTime) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(Request(fake.base() + "/data?n=200000&trickle=2048:500&slow=" + std::to_string(i),
                      DOWNLOAD_MODE_EXPIRES, i, i),
              ERR_NONE);
  ASSERT_TRUE(PumpUntil([&] { return fake.Requests().size() >= 4; }));
  const auto start = std::chrono::steady_clock::now();
  StopDownloader();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  (void)Pump();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Request(fake.base() + "/data?n=10", DOWNLOAD_MODE_EXPIRES, 99), ERR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace net_test
