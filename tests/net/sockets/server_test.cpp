// The server classes with an echo session, against clients on 127.0.0.1.
#include <chrono>
#include <thread>

#include "tests/net/echo_server.h"

namespace net_test {
namespace {

using namespace std::chrono_literals;

Sock EchoingClient(uint16_t port, const std::string& text) {
  Sock c = ConnectTo(port);
  if (c.ok() && (!SendAll(c.fd(), text) || ReceiveSome(c.fd()) != text)) c.Close();
  return c;
}

TEST_F(ServerTest, StopWithClientsConnectedEndsEverySessionWithinASecond) {
  const uint16_t port = FreePort();
  ASSERT_NE(MakeServer(FOURCC("TECH"), port), nullptr);
  ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, true), ERR_NONE);
  ASSERT_NE(server()->AcceptThread, nullptr);
  std::vector<Sock> clients;
  for (const char* text : {"one", "two", "three"}) {
    clients.push_back(EchoingClient(port, text));
    ASSERT_TRUE(clients.back().ok()) << text;
  }
  EXPECT_EQ(log_.Running, 3);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, false), ERR_NONE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(log_.Running, 0);  // every session thread ended and was joined
  EXPECT_EQ(log_.Sessions, 3);
  EXPECT_EQ(server()->AcceptThread, nullptr);
  EXPECT_EQ(server()->Listener, nullptr);
  EXPECT_EQ(Array_Size(&server()->Sessions), 0u);
  for (Sock& c : clients) EXPECT_EQ(ReceiveSome(c.fd()), "");  // the end of the connection
  EXPECT_FALSE(ConnectTo(port).ok());
  EXPECT_TRUE(errors_.empty());
}

int CountNotice(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST_F(ServerTest, PortChangeWhileEnabledRestartsOnTheNewPortAndNotifies) {
  const uint16_t first = FreePort();
  ASSERT_NE(MakeServer(FOURCC("TECH"), first), nullptr);
  ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, true), ERR_NONE);
  ASSERT_TRUE(EchoingClient(first, "a").ok());
  int notices = 0;
  Node_AddListener(server_, SERVER_PORT, CountNotice, &notices);

  const uint16_t second = FreePort();
  ASSERT_EQ(Node_SetInt(server_, SERVER_PORT, second), ERR_NONE);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(EchoingClient(second, "b").ok());
  EXPECT_FALSE(ConnectTo(first).ok());
  ASSERT_EQ(Node_SetInt(server_, SERVER_PORT, second), ERR_NONE);  // unchanged: nothing happens
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(Node_GetInt(server_, SERVER_ENABLED), 1);
  Node_RemoveListener(server_, SERVER_PORT, CountNotice, &notices);
}

TEST_F(ServerTest, BusyPortIsReportedAndClearsEnabled) {
  Sock taken = Listening();
  const uint16_t port = PortOf(taken.fd());
  ASSERT_NE(MakeServer(FOURCC("TECH"), port), nullptr);
  (void)Node_SetBool(server_, SERVER_ENABLED, true);
  EXPECT_EQ(Node_GetInt(server_, SERVER_ENABLED), 0);
  EXPECT_EQ(server()->AcceptThread, nullptr);
  EXPECT_EQ(server()->Listener, nullptr);
  ASSERT_EQ(errors_.size(), 1u);
  const std::u16string expected = U16("The server cannot listen on port " + std::to_string(port));
  EXPECT_NE(errors_[0].find(expected), std::u16string::npos);
}

TEST_F(ServerTest, UdpServerJoinsItsGroupAndAnswersTheSender) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "qemu's user-mode emulator does not pass IP_MULTICAST_IF on";
#endif
  NetNamespace ns;
  NET_REQUIRE(ns.ready(), "needs root and ip(8) for a network namespace");
  ASSERT_NE(MakeServer(FOURCC("TUDE"), 5004), nullptr);
  char16_t group[MAXPATH];
  ASSERT_EQ(Node_GetString(server_, SERVER_GROUP, group, MAXPATH), ERR_NONE);
  EXPECT_EQ(std::u16string(group), u"239.255.255.0");
  ASSERT_EQ(Node_SetString(server_, SERVER_GROUP, u"239.255.0.1"), ERR_NONE);
  ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, true), ERR_NONE);

  Sock sender = Bound(SOCK_DGRAM);
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  ASSERT_EQ(setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)), 0);
  ASSERT_TRUE(SendTo(sender.fd(), "to the group", Loopback(5004, "239.255.0.1")));
  EXPECT_EQ(ReceiveSome(sender.fd()), "to the group");  // the session's answer
  {
    std::lock_guard<std::mutex> guard(log_.Lock);
    EXPECT_EQ(log_.Received, std::vector<std::string>{"to the group"});
  }
  ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, false), ERR_NONE);
  EXPECT_EQ(server()->AcceptThread, nullptr);
  EXPECT_EQ(log_.Running, 0);
  Node_Release(server_);  // its sockets belong to the namespace
  server_ = nullptr;
}

}  // namespace
}  // namespace net_test
