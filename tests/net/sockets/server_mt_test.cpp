// Stopping a server while clients keep connecting (run under
// ThreadSanitizer).
#include <chrono>
#include <thread>

#include "tests/net/echo_server.h"

namespace net_test {
namespace {

using namespace std::chrono_literals;

TEST_F(ServerTest, StopWhileClientsKeepConnecting) {
  const uint16_t port = FreePort();
  ASSERT_NE(MakeServer(FOURCC("TECH"), port), nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, true), ERR_NONE);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        while (!stop) {
          Sock c = ConnectTo(port);
          if (c.ok() && SendAll(c.fd(), "x") && ReceiveSome(c.fd(), 500) == "x") ++answered;
        }
      });
    }
    for (int i = 0; i < 5000 && answered < 8; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GE(answered, 8);
    ASSERT_EQ(Node_SetBool(server_, SERVER_ENABLED, false), ERR_NONE);
    EXPECT_EQ(log_.Running, 0);
    EXPECT_EQ(server()->AcceptThread, nullptr);
    stop = true;
    for (std::thread& t : clients) t.join();
  }
}

}  // namespace
}  // namespace net_test
