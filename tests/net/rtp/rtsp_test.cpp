// The RTSP client against a scriptable server on loopback
// (tools/netpeer/rtsp_fake.py): the requests it sends (read back from the
// server's log) and the records it delivers, over UDP and interleaved, with
// the server's refusals, stale replies, requests, redirects, silence and
// attempts to steer the media.
#include "net/rtp/rtsp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/sockets/network_settings.h"
#include "net/rtp/record.h"
#include "tests/net/http_peer.h"
#include "tests/net/net_fixture.h"
#include "tests/platform/manual_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

void RegisterRtsp(Context* c) {
  net_test::RegisterNetClasses(c);
  Class_Register(c, g_RtpPayloadClasses, nullptr);
  Class_Register(c, g_Mpeg4PayloadClass, nullptr);
  Class_Register(c, g_RtpStreamClass, nullptr);
  Class_Register(c, g_RtspStreamClass, nullptr);
}

// tools/netpeer/rtsp_fake.py with one scenario (or another peer of
// tools/netpeer with the same arguments, READY and LOG, such as the proxy).
class RtspFake {
 public:
  explicit RtspFake(const std::string& scenario, const std::string& script = "rtsp_fake.py") {
    const std::string python = net_test::FindTool("python3");
    if (python.empty()) return;
    const std::string stem = testsupport::TempPath(script + "_" + scenario);
    ready_ = stem + ".ready";
    log_ = stem + ".log";
    std::remove(ready_.c_str());
    if (!process_.Start({python, net_test::SourceDir() + "/tools/netpeer/" + script, scenario, ready_, log_, "40"},
                        "", stem + ".out"))
      return;
    for (int i = 0; i < 500 && !port_; ++i) {
      std::ifstream in(ready_);
      int port = 0;
      if (in >> port) port_ = static_cast<uint16_t>(port);
      if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool ok() const { return port_ != 0; }
  std::string Url(const std::string& path = "av") const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  uint16_t port() const { return port_; }
  std::string Log() const { return testsupport::ReadFile(log_); }
  // The first lines of the requests received, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    const std::string log = Log();
    for (size_t at = 0; (at = log.find("=== ", at)) != std::string::npos;) {
      const size_t end = log.find('\n', at);
      out.push_back(log.substr(at + 4, end - at - 4));
      at = end;
    }
    return out;
  }
  // The methods of the requests, in order.
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const std::string& r : Requests()) out.push_back(r.substr(0, r.find(' ')));
    return out;
  }
  // The head of the n-th request with this method.
  std::string Head(const std::string& method, size_t n = 0) const {
    const std::string log = Log();
    size_t at = 0;
    for (size_t i = 0; (at = log.find("=== " + method + " ", at)) != std::string::npos; ++i, ++at)
      if (i == n) return log.substr(at, log.find("\r\n\r\n", at) - at);
    return "";
  }

 private:
  net_test::Process process_;
  std::string ready_, log_;
  uint16_t port_ = 0;
};

class RtspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rtsp_SetRetryPause(20);
    context_ = Context_Create(nullptr, App_SetIdentity);
    Platform* p = Platform_Of(context_);
    p->Errors.Callback = &RtspTest::Collect;
    p->Errors.CallbackData = &errors_;
    ASSERT_EQ(Context_Start(context_, RegisterRtsp), ERR_NONE);
  }
  void TearDown() override {
    if (stream_) Stream_Close(stream_);
    Context_Destroy(context_);
    Rtsp_SetRetryPause(RTSP_RETRY_PAUSE_MS);
  }

  void PreferUdp(bool udp) {
    (void)Node_SetBool(Node_FindSingleton(context_, NETW_CLASS), NETW_PREFER_UDP, udp);
  }
  // The network settings name a proxy on 127.0.0.1.
  void UseProxy(uint16_t port) {
    Node* settings = Node_FindSingleton(context_, NETW_CLASS);
    const std::string text = std::to_string(port);
    ASSERT_EQ(Node_SetInt(settings, NETW_PROXY, NETW_PROXY_MANUAL), ERR_NONE);
    ASSERT_EQ(Node_SetString(settings, NETW_PROXY_ADDR, u"127.0.0.1"), ERR_NONE);
    ASSERT_EQ(Node_SetString(settings, NETW_PROXY_PORT, std::u16string(text.begin(), text.end()).c_str()), ERR_NONE);
  }
  ErrorCode Open(const std::string& url, uint32_t flags = SFLAG_READ) {
    const std::u16string wide(url.begin(), url.end());
    stream_ = Stream_Create(context_, wide.c_str(), SFLAG_NONBLOCKING);
    if (!stream_) return ERR_NOT_SUPPORTED;
    return Stream_Vmt(stream_)->Open(stream_, wide.c_str(), flags);
  }
  RtpStream* Rtp() const { return reinterpret_cast<RtpStream*>(stream_); }

  // Reads without blocking until done() holds, the stream fails or ms pass;
  // answers the last result.
  ErrorCode Pump(const std::function<bool()>& done, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    ErrorCode e = ERR_NONE;
    while (Clock::now() < end && !done()) {
      uint8_t buffer[8192];
      size_t n = 0;
      e = Stream_Read(stream_, buffer, sizeof buffer, &n);
      got_.append(reinterpret_cast<char*>(buffer), n);
      if (e != ERR_NONE && e != ERR_NEED_MORE_DATA) break;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return e;
  }
  // The first payload byte of every data record read so far.
  std::vector<int> Data() const {
    std::vector<int> out;
    for (size_t at = 0; at + RTP_RECORD_HEADER <= got_.size();) {
      RtpRecordHeader h;
      if (!RtpRecord_ParseHeader(reinterpret_cast<const uint8_t*>(got_.data() + at), &h) ||
          h.Total < RTP_RECORD_HEADER || at + h.Total > got_.size())
        break;
      if (h.Kind == RTP_RECORD_DATA && h.Total > RTP_RECORD_HEADER + 4)
        out.push_back(static_cast<uint8_t>(got_[at + RTP_RECORD_HEADER + 4]));
      at += h.Total;
    }
    return out;
  }
  bool Playing() const { return Rtp()->State == RTSP_PLAYING; }

  Context* context_ = nullptr;
  Stream* stream_ = nullptr;
  std::string got_;
  std::vector<std::u16string> errors_;

 private:
  static int Collect(void* data, FourCC, const char16_t* text) {
    static_cast<std::vector<std::u16string>*>(data)->push_back(text);
    return 0;
  }
};

using Methods = std::vector<std::string>;

// A session set up over the transport asked for (or the other one after a
// 461) delivers the server's packets in order; the user information of the
// URL reaches neither the server nor the URL kept; the server's session
// identifier is echoed without its time-out.
TEST_F(RtspTest, SessionsDeliverThePacketsOverEitherTransport) {
  const struct {
    const char* scenario;
    bool preferUdp;
    Methods methods;
    const char* lastTransport;  // in the last SETUP
  } cases[] = {
      {"plain", true, {"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}, "RTP/AVP;unicast;client_port="},
      {"plain", false, {"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}, "RTP/AVP/TCP;unicast;interleaved=0-1"},
      {"udp461", true, {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"}, "RTP/AVP/TCP;unicast;interleaved=0-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.preferUdp ? " UDP" : " TCP"));
    RtspFake fake(c.scenario);
    NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
    PreferUdp(c.preferUdp);
    got_.clear();
    ASSERT_EQ(Open("rtsp://user:secret@127.0.0.1:" + std::to_string(fake.port()) + "/av"), ERR_NONE);
    Pump([&] { return Data().size() >= 5; });
    EXPECT_EQ(Data(), (std::vector<int>{0xE8, 0xE9, 0xEA, 0xEB, 0xEC}));
    EXPECT_EQ(fake.Methods(), c.methods);
    EXPECT_EQ(fake.Requests().at(0), "OPTIONS " + fake.Url() + " RTSP/1.0");
    EXPECT_EQ(fake.Log().find("secret"), std::string::npos);
    EXPECT_EQ(std::u16string(Rtp()->Url).find(u"secret"), std::u16string::npos);
    EXPECT_NE(fake.Head("SETUP", c.methods.size() - 4).find(std::string("Transport: ") + c.lastTransport),
              std::string::npos);
    EXPECT_NE(fake.Head("PLAY").find("Session: 4711abc\r\n"), std::string::npos);
    EXPECT_NE(fake.Head("PLAY").find("Range: npt=0.000-\r\n"), std::string::npos);
    EXPECT_TRUE(errors_.empty());
    Stream_Close(stream_);
    stream_ = nullptr;
    EXPECT_EQ(fake.Methods().back(), "TEARDOWN");
  }
}

// Packets that come interleaved before the PLAY reply wait for it; its
// RTP-Info names the first one to deliver.
TEST_F(RtspTest, PacketsBeforeThePlayReplyWaitForRtpInfo) {
  RtspFake fake("hold");
  NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
  PreferUdp(false);
  ASSERT_EQ(Open(fake.Url()), ERR_NONE);
  Pump([&] { return Data().size() >= 3; });
  EXPECT_EQ(Data(), (std::vector<int>{102, 103, 104}));
}

// The server names another source and destination and sends from a port
// other than its server_port: the client still takes media only from the
// server's address and port.
TEST_F(RtspTest, TheServerCannotSteerTheMedia) {
  RtspFake fake("steer");
  NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
  PreferUdp(true);
  ASSERT_EQ(Open(fake.Url()), ERR_NONE);
  Pump([&] { return Data().size() >= 10; }, 3000);
  std::vector<int> expected;
  for (int seq = 1000; seq < 1010; ++seq) expected.push_back(seq & 0xFF);
  EXPECT_EQ(Data(), expected);
  ASSERT_EQ(Rtp_TrackCount(Rtp()), 1u);
  const auto* socket = reinterpret_cast<const TcpStream*>(Rtp_Track(Rtp(), 0)->RtpSocket);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(PlatNet_HostAddr(socket->Remote), 0x7F000001u);
  EXPECT_FALSE(Rtp()->Multicast);
}

// A reply for an older CSeq does not advance the session; a request from
// the server is answered "501 Not Implemented".
TEST_F(RtspTest, StaleRepliesAndServerRequests) {
  {
    RtspFake fake("oldcseq");
    NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
    ASSERT_EQ(Open(fake.Url()), ERR_NONE);
    Pump([&] { return Playing(); });
    const std::string log = fake.Log();
    EXPECT_LT(log.find("--- proper reply"), log.find("=== DESCRIBE"));
    Stream_Close(stream_);
    stream_ = nullptr;
  }
  RtspFake fake("announce");
  ASSERT_TRUE(fake.ok());
  ASSERT_EQ(Open(fake.Url()), ERR_NONE);
  Pump([&] { return fake.Log().find("=== RTSP/1.0") != std::string::npos; });
  EXPECT_NE(fake.Log().find("=== RTSP/1.0 501 Not Implemented"), std::string::npos);
  EXPECT_TRUE(errors_.empty());
}

// The player's playing flag pauses and resumes; a seek pauses first and
// plays from the new time, or plays at once where the server has no
// PAUSE.
TEST_F(RtspTest, PauseResumeAndSeek) {
  const struct {
    const char* scenario;
    Methods afterSetup;
  } cases[] = {
      {"plain", {"PLAY", "PAUSE", "PLAY", "PAUSE", "PLAY", "TEARDOWN"}},
      {"nopause", {"PLAY", "PAUSE", "PLAY", "PLAY", "TEARDOWN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    RtspFake fake(c.scenario);
    NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
    PreferUdp(false);
    ASSERT_EQ(Open(fake.Url()), ERR_NONE);
    ASSERT_EQ(Node_SetBool(&stream_->Base, STREAM_PAUSE, true), ERR_NONE);  // the player plays
    Pump([&] { return Playing(); });
    ASSERT_TRUE(Playing());
    ASSERT_EQ(Node_SetBool(&stream_->Base, STREAM_PAUSE, false), ERR_NONE);
    Pump([&] { return Rtp()->State == RTSP_PAUSED; });
    ASSERT_EQ(Node_SetBool(&stream_->Base, STREAM_PAUSE, true), ERR_NONE);
    Pump([&] { return Playing(); });
    const Tick two = 2 * TICKSPERSEC;
    ASSERT_EQ(Node_Set(&stream_->Base, STREAM_SEEK_TIME, &two, sizeof two), ERR_NONE);
    Pump([&] { return Playing() && fake.Head("PLAY", 2).find("Range") != std::string::npos; });
    EXPECT_EQ(Rtp()->NoPauseSupport, std::string(c.scenario) == "nopause");
    Stream_Close(stream_);
    stream_ = nullptr;
    Methods methods = fake.Methods();
    methods.erase(methods.begin(), methods.begin() + 3);
    EXPECT_EQ(methods, c.afterSetup);
    EXPECT_NE(fake.Head("PLAY", 2).find("Range: npt=2.000-\r\n"), std::string::npos) << fake.Head("PLAY", 2);
  }
}

// With a proxy in the network settings the requests go to it (it relays
// them to the server), over either transport. A proxy that never answers is
// left out after the set-up wait and the session is asked for from the
// server itself; one that takes no connection fails the open, once its
// retries are spent, with one report.
TEST_F(RtspTest, SessionsGoThroughTheProxyOfTheNetworkSettings) {
  RtspFake server("plain");
  RtspFake proxy("relay", "rtsp_proxy.py");
  NET_REQUIRE(server.ok() && proxy.ok(), "python3 runs the RTSP fake and proxy");
  const Methods session = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"};
  UseProxy(proxy.port());
  for (const bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    PreferUdp(udp);
    got_.clear();
    const size_t before = server.Methods().size();
    ASSERT_EQ(Open(server.Url()), ERR_NONE);
    Pump([&] { return Data().size() >= 5; });
    EXPECT_EQ(Data(), (std::vector<int>{0xE8, 0xE9, 0xEA, 0xEB, 0xEC}));
    Stream_Close(stream_);
    stream_ = nullptr;
    const Methods methods = server.Methods();
    EXPECT_EQ(Methods(methods.begin() + static_cast<long>(before), methods.end()), session);
  }
  EXPECT_EQ(proxy.Methods(), (Methods{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN", "OPTIONS", "DESCRIBE",
                                      "SETUP", "PLAY", "TEARDOWN"}));
  EXPECT_EQ(proxy.Requests().at(0), "OPTIONS " + server.Url() + " RTSP/1.0");
  EXPECT_TRUE(errors_.empty());

  RtspFake silent("silent", "rtsp_proxy.py");
  ASSERT_TRUE(silent.ok());
  UseProxy(silent.port());
  PreferUdp(false);
  got_.clear();
  const auto start = Clock::now();
  ASSERT_EQ(Open(server.Url()), ERR_NONE);
  Pump([&] { return Data().size() >= 5; }, 10000);
  EXPECT_EQ(Data(), (std::vector<int>{0xE8, 0xE9, 0xEA, 0xEB, 0xEC}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2900));  // the proxy had its set-up wait
  EXPECT_TRUE(errors_.empty());
  Stream_Close(stream_);
  stream_ = nullptr;

  UseProxy(net_test::FreePort());
  ErrorCode e = Open(server.Url());
  if (e == ERR_NONE) e = Pump([] { return false; }, 10000);  // when the refusal shows only after the open
  EXPECT_EQ(e, ERR_OPEN_URL);
  EXPECT_EQ(errors_, std::vector<std::u16string>{u"Could not open URL!"});
}

// A redirect is followed; a server that redirects for ever, one that never
// answers and replies with a control character in a value echoed back, or
// with a line beyond the bound, fail the open, each reported once.
TEST_F(RtspTest, RedirectsAndFailures) {
  {
    RtspFake fake("redirect");
    NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
    ASSERT_EQ(Open(fake.Url()), ERR_NONE);
    Pump([&] { return Playing(); });
    EXPECT_TRUE(Playing());
    EXPECT_EQ(fake.Requests().back(), "PLAY " + fake.Url("moved") + "/ RTSP/1.0");
    Stream_Close(stream_);
    stream_ = nullptr;
  }
  const struct {
    const char* scenario;
    uint32_t flags;
    ErrorCode result;
    int withinMs;
  } cases[] = {
      {"redirectall", 0, ERR_OPEN_URL, 10000},
      {"silent", RTSP_FLAG_NO_RETRY, ERR_TIMEOUT, 5000},
      {"badsession", RTSP_FLAG_NO_RETRY, ERR_INVALID_DATA, 5000},
      {"longline", RTSP_FLAG_NO_RETRY, ERR_INVALID_DATA, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    RtspFake fake(c.scenario);
    ASSERT_TRUE(fake.ok());
    PreferUdp(true);
    errors_.clear();
    const auto start = Clock::now();
    ASSERT_EQ(Open(fake.Url(), SFLAG_READ | c.flags), ERR_NONE);
    EXPECT_EQ(Pump([] { return false; }, c.withinMs), c.result);
    if (c.result == ERR_TIMEOUT) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2900));
    }
    if (std::string(c.scenario) == "redirectall") {
      EXPECT_GE(fake.Methods().size(), 2u * RTSP_MAX_REDIRECTS);
    }
    EXPECT_EQ(errors_.size(), 1u);
    Stream_Close(stream_);
    stream_ = nullptr;
  }
}

// How a session ends: the sender's RTCP BYE ends it at once; one whose
// packets reached the end the server named ends after a short quiet; one
// that goes quiet far before that end (a server that froze) fails and says
// so. The clock is moved past the quiet instead of waiting for it.
TEST_F(RtspTest, SessionsEndAtTheSendersByeOrTheirEndAndACutOneFails) {
  const struct {
    const char* scenario;
    bool udp;
    uint32_t quietMs;  // the clock moved after the packets
    ErrorCode result;
    bool reported;
  } cases[] = {
      {"bye", true, 0, ERR_END_OF_FILE, false},
      {"bye", false, 0, ERR_END_OF_FILE, false},
      {"end", true, RTP_END_SILENCE_MS + 1, ERR_END_OF_FILE, false},
      {"end", false, RTP_END_SILENCE_MS + 1, ERR_END_OF_FILE, false},
      {"plain", true, RTP_SILENCE_MS + 1, ERR_TIMEOUT, true},
      {"plain", false, RTP_SILENCE_MS + 1, ERR_TIMEOUT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.udp ? " UDP" : " TCP"));
    testsupport::ManualClock clock(100000);
    RtspFake fake(c.scenario);
    NET_REQUIRE(fake.ok(), "python3 runs the RTSP fake");
    PreferUdp(c.udp);
    got_.clear();
    errors_.clear();
    ASSERT_EQ(Open(fake.Url()), ERR_NONE);
    Pump([&] { return Data().size() >= 5; });
    ASSERT_EQ(Data().size(), 5u);
    clock.Advance(c.quietMs);
    EXPECT_EQ(Pump([] { return false; }, 3000), c.result);
    const std::string text = fake.Url();
    const std::u16string url(text.begin(), text.end());
    EXPECT_EQ(errors_, c.reported ? std::vector<std::u16string>{url + u"\nThe server did not answer in time!"}
                                  : std::vector<std::u16string>{});
    Stream_Close(stream_);
    stream_ = nullptr;
  }
}

}  // namespace
