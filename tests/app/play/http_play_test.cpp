// Playback over HTTP through the whole program headless, against the
// scripted peer of tools/netpeer/http_fake.py serving files of the test's
// folder: what plays over the network equals the play of the same file from
// disk however the server answers (late, chunked, compressed, cut short,
// stopping, without ranges, as a radio stream), a file that cannot be played
// so ends the run with a message naming the URL, and a password given in a
// URL is used for the requests but stored nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "engine/player/player.h"
#include "tests/app/headless_fixture.h"
#include "tests/net/http_peer.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kTimeoutMs = 60000;

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// 6 s of a 440 Hz tone, 16-bit mono at 16 kHz: 192 KB, more than a skip on
// an open connection reaches.
std::string ToneWav() {
  constexpr int kRate = 16000, kSamples = 6 * kRate;
  const auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  std::string wav = "RIFF" + le(36 + 2 * kSamples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) +
                    le(2 * kRate, 4) + le(2, 2) + le(16, 2) + "data" + le(2 * kSamples, 4);
  for (int n = 0; n < kSamples; ++n)
    wav += le(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * n / kRate))), 2);
  return wav;
}

// The network settings of the runs: a one-second time-out.
void ShortTimeOut() {
  ASSERT_TRUE(testsupport::WriteFile(std::string(std::getenv("VELMORA_DATA_DIR")) + "/config.xml",
                                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CONFIG>\r\n"
                                     "  <NETW TimeOut=\"1\"/>\r\n</CONFIG>\r\n"));
}

class HttpPlayTest : public testing::Test {
 protected:
  void SetUp() override {
    NET_REQUIRE(!net_test::FindTool("python3").empty(), "needs python3 for the fake HTTP peer");
    www_ = testsupport::TempPath("www");
    fs::create_directories(www_);
    ASSERT_TRUE(testsupport::WriteFile(www_ + "/tone.wav", ToneWav()));
    fs::copy_file(testsupport::DataDir() + "/mp4/av.mp4", www_ + "/av.mp4");
    fs::copy_file(testsupport::DataDir() + "/net/cues_front.mkv", www_ + "/cues_front.mkv");
    fs::copy_file(testsupport::DataDir() + "/net/sweep.mp3", www_ + "/sweep.mp3");
    ShortTimeOut();
    fake_ = std::make_unique<net_test::FakePeer>(1, www_);
    ASSERT_TRUE(fake_->ok());
  }
  std::string Url(const std::string& file, const std::string& query) {
    return fake_->base() + "/files/" + file + "?" + query;
  }
  testsupport::PlayedFile Local(const std::string& file) {
    return testsupport::PlayToEnd(App_RegisterBuiltInClasses, www_ + "/" + file);
  }
  testsupport::PlayedFile Remote(const std::string& url) {
    return testsupport::PlayUrlToEnd(App_RegisterBuiltInClasses, U16(url), kTimeoutMs);
  }

  std::string www_;
  std::unique_ptr<net_test::FakePeer> fake_;
};

TEST_F(HttpPlayTest, PlaysAsFromDiskHoweverTheServerAnswers) {
  const struct {
    const char* File;
    const char* Query;
  } cases[] = {
      // Index at the front, first cluster past a skip: asked for by range,
      // and waited for although the answer comes late.
      {"cues_front.mkv", "delay=300"},
      // Index at the end: found by skipping through the layers, the rest
      // asked for again (the compressed one without compression).
      {"av.mp4", "chunked=1"},
      {"av.mp4", "enc=gzip"},
      // Cut at 150 KB by a server without ranges: resumed from the start,
      // what was read skipped.
      {"tone.wav", "close=150000&ranges=ignore"},
      // A length larger than the body: every byte that came plays.
      {"tone.wav", "length=200000"},
      // Stops once for longer than the time-out: resumed by range.
      {"tone.wav", "stall=100000"},
      // A radio stream: ICY metadata, no length, no ranges; what the reader
      // looked at to open it plays too.
      {"sweep.mp3", "icy=8192&length=none&ranges=none&type=audio/mpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + "?" + c.Query);
    const testsupport::PlayedFile local = Local(c.File);
    ASSERT_FALSE(local.Played.empty());
    const testsupport::PlayedFile net = Remote(Url(c.File, c.Query));
    ASSERT_TRUE(net.Stopped);
    EXPECT_TRUE(net.Errors.empty()) << std::string(net.Errors[0].begin(), net.Errors[0].end());
    EXPECT_EQ(net.Played.size(), local.Played.size());
    EXPECT_TRUE(net.Played == local.Played);
  }
}

TEST_F(HttpPlayTest, EndsWithAMessageWhereItCannotPlay) {
  const struct {
    std::string Url;
    const char16_t* Why;
  } cases[] = {
      // The header, then nothing, every time it is asked.
      {Url("tone.wav", "stall=0&every=1"), u"The server did not answer in time!"},
      // The first cluster lies past a skip and the server sends only the
      // whole file.
      {Url("cues_front.mkv", "ranges=ignore"), u"The server does not allow seeking, which this file needs!"},
      {fake_->base() + "/data?n=0", u"The file is empty!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    const auto start = std::chrono::steady_clock::now();
    const testsupport::PlayedFile net = Remote(c.Url);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_TRUE(net.Stopped);
    EXPECT_EQ(net.Errors, std::vector<std::u16string>{U16(c.Url) + u"\n" + c.Why});
    EXPECT_TRUE(net.Played.empty()) << net.Played.size();
  }
}

// The user name and password of a URL reach the server (which asks for
// them) but neither library.db, config.xml, the list nor a message: only
// the URL without them is kept. A wrong password is not kept either.
class HttpPasswordTest : public testsupport::HeadlessPlayerTest {};

TEST_F(HttpPasswordTest, PasswordsAreUsedButNeverStored) {
  NET_REQUIRE(!net_test::FindTool("python3").empty(), "needs python3 for the fake HTTP peer");
  const std::string www = testsupport::TempPath("www");
  fs::create_directories(www);
  ASSERT_TRUE(testsupport::WriteFile(www + "/tone.wav", ToneWav()));
  net_test::FakePeer fake(1, www);
  ASSERT_TRUE(fake.ok());
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  const std::string path = "/files/tone.wav?auth=basic";
  h_->SetList({U16("http://alice:s3cret@" + host + path)});
  char16_t text[MAXPATH];
  ASSERT_EQ(Node_GetString(h_->player(), PLAYER_ITEM_URL + 0, text, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(text), U16("http://" + host + path));
  ASSERT_TRUE(h_->Start());
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  EXPECT_TRUE(h_->Errors().empty());
  // The password went to the server when it asked.
  const std::vector<net_test::FakePeer::Request> requests = fake.Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const net_test::FakePeer::Request& r) {
    return r.Head.find("\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n") != std::string::npos;
  }));
  // A wrong one is refused, and no message shows it.
  h_->SetList({U16("http://carol:Wr0ngPass@" + host + path + "&again")});
  (void)h_->Start();
  ASSERT_TRUE(h_->WaitForStop(kTimeoutMs));
  EXPECT_EQ(h_->Errors(), std::vector<std::u16string>{u"Unauthorized request!"});
  h_.reset();  // saves library.db and config.xml

  const std::string data = std::getenv("VELMORA_DATA_DIR");
  const std::string library = testsupport::ReadFile(data + "/library.db");
  ASSERT_FALSE(library.empty());
  const std::string config = testsupport::ReadFile(data + "/config.xml");
  for (const std::string secret : {"s3cret", "Wr0ngPass", "alice:", "carol:"}) {
    std::string wide;
    for (const char c : secret) wide += std::string{c, '\0'};
    for (const std::string* file : {&library, &config}) {
      EXPECT_EQ(file->find(secret), std::string::npos) << secret;
      EXPECT_EQ(file->find(wide), std::string::npos) << secret;
    }
  }
  // The item itself is kept, under its URL without the password.
  std::string wideHost;
  for (const char c : "http://" + host + "/files/") wideHost += std::string{c, '\0'};
  EXPECT_TRUE(library.find("http://" + host + "/files/") != std::string::npos ||
              library.find(wideHost) != std::string::npos);
}

}  // namespace
