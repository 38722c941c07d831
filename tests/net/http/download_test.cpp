// The downloader against the loopback HTTP fake: shared downloads and
// callbacks on the UI thread, the refresh modes with revalidation, the
// cache's limit and eviction, cancelling, the four downloads at a time in
// priority order, failures, and hostile servers.
#include "net/http/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/net/download_fixture.h"
#include "tests/support/allocation_watch.h"

namespace net_test {
namespace {

// Bytes compared without printing them all.
testing::AssertionResult SameBytes(const std::string& actual, int64_t first, int64_t last) {
  const std::string expected = Pattern(first, last);
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << actual.size() << " bytes, expected " << expected.size() << " (the pattern from " << first
          << "); they differ from byte " << at << ":";
  for (size_t i = at; i < at + 8 && i < actual.size(); ++i) failure << ' ' << (static_cast<int>(actual[i]) & 0xff);
  return failure;
}

std::string Expiring(const std::string& path, const char* expires = kFarExpires) {
  return path + "&expires=" + expires;
}

TEST_F(DownloadTest, ModeOneSharesAPendingDownloadAndReusesItsCopyWithinExpires) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  const std::string path = Expiring("/data?n=5000&id=shared");
  const std::string url = fake.base() + path;
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 1), ERR_NONE);
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 2), ERR_NONE);
  ASSERT_TRUE(WaitCalls(2));
  const std::vector<DownloadCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].Tag, static_cast<int>(i + 1));  // in request order
    EXPECT_EQ(calls[i].Result, ERR_NONE);
    EXPECT_TRUE(calls[i].OnUiThread);
    EXPECT_TRUE(SameBytes(calls[i].Bytes, 0, 5000));
  }
  // Two more fetches within Expires are answered at once from the copy.
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 3), ERR_NONE);
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 4), ERR_NONE);
  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_TRUE(SameBytes(Calls()[3].Bytes, 0, 5000));
  EXPECT_EQ(Count(fake, path), 1u);
  EXPECT_TRUE(errors_.empty());
}

// A request for a finished copy whose callbacks are still to be delivered
// waits for them: callers hear in the order they asked, never the later
// one first (a slow UI thread made this visible).
TEST_F(DownloadTest, AReusedCopyIsAnsweredAfterTheCallbacksStillToBeDelivered) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  const std::string url = fake.base() + Expiring("/data?n=2000&id=order");
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 1), ERR_NONE);
  ASSERT_TRUE(WaitPosted());  // finished, its callback not yet run
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 2), ERR_NONE);
  EXPECT_TRUE(Calls().empty());
  ASSERT_TRUE(WaitCalls(2));
  const std::vector<DownloadCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].Tag, static_cast<int>(i + 1));
    EXPECT_TRUE(calls[i].OnUiThread);
    EXPECT_TRUE(SameBytes(calls[i].Bytes, 0, 2000));
  }
  // With nothing left to deliver, the copy answers at once.
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 3), ERR_NONE);
  EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(DownloadTest, ExpiredCopyIsRevalidatedByItsValidators) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  // The same ETag twice, then a new one with other bytes.
  const std::string path = Expiring("/data?n=3000&etags=v1,v1,v2");
  const std::string url = fake.base() + path;
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 1), ERR_NONE);
  ASSERT_TRUE(WaitCalls(1));
  ShiftedClock::Shift(kPastFarExpiresSeconds);

  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 2), ERR_NONE);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(Calls()[1].Result, ERR_NONE);
  EXPECT_TRUE(SameBytes(Calls()[1].Bytes, 0, 3000));  // the old copy
  EXPECT_EQ(Count(fake, path), 2u);

  ASSERT_EQ(Request(url, DOWNLOAD_MODE_EXPIRES, 3), ERR_NONE);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(Calls()[2].Result, ERR_NONE);
  EXPECT_TRUE(SameBytes(Calls()[2].Bytes, 2000, 5000));  // the new bytes
  EXPECT_EQ(Count(fake, path), 3u);
  // Mode 2 takes any copy, expired or not, without asking.
  ASSERT_EQ(Request(url, DOWNLOAD_MODE_ANY, 4), ERR_NONE);
  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_TRUE(SameBytes(Calls()[3].Bytes, 2000, 5000));
  EXPECT_EQ(Count(fake, path), 3u);
  // No conditional request: the validators are compared with the answer.
  for (const auto& r : fake.Requests()) EXPECT_EQ(r.Head.find("If-"), std::string::npos) << r.Head;
}

TEST_F(DownloadTest, NoCacheResponseIsFetchedAgainAndModeZeroAlwaysAsks) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  const std::string noCache = Expiring("/data?n=100&cc=no-cache");
  for (int tag : {1, 2}) {
    ASSERT_EQ(Request(fake.base() + noCache, DOWNLOAD_MODE_EXPIRES, tag), ERR_NONE);
    ASSERT_TRUE(WaitCalls(static_cast<size_t>(tag)));
  }
  EXPECT_EQ(Count(fake, noCache), 2u);

  const std::string fresh = Expiring("/data?n=200&id=fresh");
  for (int tag : {3, 4}) {
    ASSERT_EQ(Request(fake.base() + fresh, DOWNLOAD_MODE_FRESH, tag), ERR_NONE);
    ASSERT_TRUE(WaitCalls(static_cast<size_t>(tag)));
    EXPECT_TRUE(SameBytes(Calls().back().Bytes, 0, 200));
    EXPECT_FALSE(HasTask(fake.base() + fresh));  // gone after its callbacks
  }
  EXPECT_EQ(Count(fake, fresh), 2u);
  for (const auto& r : fake.Requests()) {
    if (StartsWith(r.Head, "GET " + fresh)) {
      EXPECT_NE(r.Head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(Kept(), (std::vector<std::string>{fake.base() + noCache}));  // kept, but never fresh
}

TEST_F(DownloadTest, CacheKeepsWhatFitsItsLimitEvictingFromTheFront) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  struct Fetch {
    char Name;
    int Size;
  };
  struct Case {
    std::vector<Fetch> Fetches;  // one after another, mode 2 (a cached copy is used again)
    std::string Kept;            // names of the results kept, in list order
  };
  const Case cases[] = {
      {{{'a', 250000}}, ""},                                    // delivered, larger than the limit
      {{{'a', 100000}, {'b', 80000}}, "ab"},                    // both fit
      {{{'a', 100000}, {'b', 80000}, {'c', 50000}}, "bc"},      // the oldest goes
      {{{'a', 100000}, {'b', 80000}, {'a', 100000}, {'c', 50000}}, "ac"},  // used again: b is older
      {{{'a', 30000}, {'b', 40000}, {'c', 190000}}, "c"},       // as many as it takes
      {{{'a', 200000}, {'b', 1}}, "b"},                         // exactly the limit, then one byte more
  };
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    std::string kept;
    std::vector<std::string> urls;
    for (const Fetch& f : c.Fetches) {
      const std::string url = fake.base() + "/data?n=" + std::to_string(f.Size) + "&round=" + std::to_string(round) +
                              "&name=" + f.Name;
      const size_t before = Calls().size();
      ASSERT_EQ(Request(url, DOWNLOAD_MODE_ANY, round), ERR_NONE);
      ASSERT_TRUE(WaitCalls(before + 1));
      EXPECT_EQ(Calls().back().Bytes.size(), static_cast<size_t>(f.Size)) << url;
      EXPECT_LE(KeptTotal(), DOWNLOAD_CACHE_DEFAULT);
      if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
    }
    for (const std::string& url : Kept()) {
      auto it = std::find(urls.begin(), urls.end(), url);
      if (it != urls.end()) kept.push_back(url.back());
    }
    EXPECT_EQ(kept, c.Kept) << "case " << round;
    // The next case starts from an empty cache.
    StopDownloader();
    Downloader* d = Dl();
    while (d->Base.FirstChild) Tree_Delete(d->Base.FirstChild);
    d->KeptTotal = 0;
    (void)Node_SendEvent(&d->Base.Base, EVENT_STARTUP);
  }
}

TEST_F(DownloadTest, EvictionSkipsResultsSomeoneWaitsFor) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  // a is revalidated slowly (a new ETag, its body trickling) while b comes.
  const std::string a = fake.base() + "/data?n=100000&etags=v1,v2&trickle=10000:100&expires=" + kPastExpires;
  const std::string c = fake.base() + "/data?n=60000&name=c";
  const std::string b = fake.base() + "/data?n=80000&name=b";
  ASSERT_EQ(Request(a, DOWNLOAD_MODE_EXPIRES, 1), ERR_NONE);
  ASSERT_TRUE(WaitCalls(1));
  ASSERT_EQ(Request(c, DOWNLOAD_MODE_EXPIRES, 2), ERR_NONE);
  ASSERT_TRUE(WaitCalls(2));
  ASSERT_EQ(Kept(), (std::vector<std::string>{a, c}));
  ASSERT_EQ(Request(a, DOWNLOAD_MODE_EXPIRES, 3), ERR_NONE);  // expired: pending again, with a callback
  ASSERT_EQ(Request(b, DOWNLOAD_MODE_EXPIRES, 4), ERR_NONE);
  ASSERT_TRUE(PumpUntil([&] { return !Calls().empty() && Calls().back().Tag == 4; }));
  EXPECT_EQ(Calls().size(), 3u) << "a was still coming";
  EXPECT_EQ(Kept(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(KeptTotal(), 180000);
  ASSERT_TRUE(WaitCalls(4));
  EXPECT_TRUE(SameBytes(Calls().back().Bytes, 1000, 101000));
  EXPECT_EQ(KeptTotal(), 180000);
}

TEST_F(DownloadTest, CancelledCallbacksAreNeverCalled) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  const std::string slow = fake.base() + "/data?n=40000&trickle=2048:50&name=all";
  ASSERT_EQ(Request(slow, DOWNLOAD_MODE_EXPIRES, 1), ERR_NONE);
  ASSERT_EQ(Request(slow, DOWNLOAD_MODE_EXPIRES, 2), ERR_NONE);
  ASSERT_TRUE(PumpUntil([&] { return Count(fake, "/data?n=40000&trickle=2048:50&name=all") == 1; }));
  Cancel(1);
  Cancel(2);
  // Without callbacks the task goes at the worker's next step.
  ASSERT_TRUE(PumpUntil([&] { return !HasTask(slow); }));

  const std::string some = fake.base() + "/data?n=3000&name=some";
  ASSERT_EQ(Request(some, DOWNLOAD_MODE_EXPIRES, 3), ERR_NONE);
  ASSERT_EQ(Request(some, DOWNLOAD_MODE_EXPIRES, 4), ERR_NONE);
  Cancel(3);
  ASSERT_TRUE(WaitCalls(1));
  (void)Pump();
  const std::vector<DownloadCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Tag, 4);
  EXPECT_TRUE(SameBytes(calls[0].Bytes, 0, 3000));
}

TEST_F(DownloadTest, AtMostFourDownloadsRunInPriorityOrder) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  const int priorities[8] = {3, 7, 1, 8, 2, 6, 4, 5};
  std::vector<std::string> urls;
  std::set<std::string> first;  // the four of highest priority
  {
    // Queued at once, before the worker looks.
    Downloader* d = Dl();
    LockGuard lock(d->Lock);
    for (int i = 0; i < 8; ++i) {
      urls.push_back("/data?n=6144&trickle=2048:50&slow=" + std::to_string(i));
      if (priorities[i] > 4) first.insert(urls.back());
      ASSERT_EQ(Request(fake.base() + urls.back(), DOWNLOAD_MODE_FRESH, i, priorities[i]), ERR_NONE);
    }
  }
  int mostOpen = 0;
  bool laterOpenedEarly = false;
  ASSERT_TRUE(PumpUntil([&] {
    int open = 0, firstPending = 0;
    bool laterOpen = false;
    ForTasks([&](DownloadTask* t, const std::string& url) {
      const bool isFirst = first.count(url.substr(fake.base().size())) != 0;
      if (t->Source) ++open;
      if (isFirst && t->State == ERR_NEED_MORE_DATA) ++firstPending;
      if (!isFirst && t->Source) laterOpen = true;
    });
    mostOpen = std::max(mostOpen, open);
    // A later one opens only once one of the first four has finished.
    if (laterOpen && firstPending == 4) laterOpenedEarly = true;
    return Calls().size() == 8;
  }));
  EXPECT_LE(mostOpen, DOWNLOAD_TASKS_PER_STEP);
  EXPECT_FALSE(laterOpenedEarly);
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    const std::string& head = requests[i].Head;
    const std::string target = head.substr(4, head.find(' ', 4) - 4);
    EXPECT_EQ(first.count(target), 1u) << target << " was asked for before a task of higher priority";
  }
  for (const DownloadCall& c : Calls()) EXPECT_TRUE(SameBytes(c.Bytes, 0, 6144));
}

TEST_F(DownloadTest, FailuresReachTheCallbacksWithoutAStreamAndShowNothing) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  struct Case {
    std::string Url;
    ErrorCode Expected;
  };
  const Case cases[] = {
      {fake.base() + "/status?code=404", ERR_FILE_NOT_FOUND},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/refused", ERR_OPEN_URL},
      {"nosuchscheme://127.0.0.1/x", ERR_NOT_SUPPORTED},
  };
  int tag = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Request(c.Url, DOWNLOAD_MODE_EXPIRES, ++tag), ERR_NONE);
    ASSERT_TRUE(WaitCalls(static_cast<size_t>(tag))) << c.Url;
    const DownloadCall call = Calls().back();
    EXPECT_EQ(call.Result, c.Expected) << c.Url;
    EXPECT_FALSE(call.HadStream) << c.Url;
  }
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(Kept().empty());
}

TEST_F(DownloadTest, HostileServersCostBoundedMemoryAndLeaveTheWorkerRunning) {
  FakePeer fake;
  NET_REQUIRE(fake.ok(), "the HTTP fake needs python3");
  {
    // A length of 2 GB announced, 10 bytes sent.
    testsupport::AllocationWatch watch;
    ASSERT_EQ(Request(fake.base() + "/data?n=10&length=2000000000&ranges=none", DOWNLOAD_MODE_EXPIRES, 1), ERR_NONE);
    ASSERT_TRUE(WaitCalls(1));
    if (testsupport::AllocationWatch::Available()) {
      EXPECT_LE(watch.Largest(), DOWNLOAD_RESERVE_LIMIT + 64);
    }
  }
  // A small gzip body that inflates far past the size limit.
  ASSERT_EQ(Request(fake.base() + "/data?n=67108864&fill=zero&enc=gzip", DOWNLOAD_MODE_EXPIRES, 2), ERR_NONE);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(Calls().back().Result, ERR_OUT_OF_MEMORY);
  EXPECT_FALSE(Calls().back().HadStream);
  // The worker goes on.
  ASSERT_EQ(Request(fake.base() + "/data?n=1000&name=after", DOWNLOAD_MODE_EXPIRES, 3), ERR_NONE);
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_TRUE(SameBytes(Calls().back().Bytes, 0, 1000));
}

}  // namespace
}  // namespace net_test
