// Concrete servers for the tests: TECH (TCP) and TUDE (datagrams, joins
// its group) whose sessions (TESS) send back what they receive and count
// themselves.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/net/net_fixture.h"

namespace net_test {

struct EchoLog {
  std::atomic<int> Running{0};   // session procedures running now
  std::atomic<int> Sessions{0};  // sessions started
  std::mutex Lock;
  std::vector<std::string> Received;
};
inline EchoLog* g_echo = nullptr;

inline int EchoSession(void* param) {
  auto* session = static_cast<ServerSession*>(param);
  ++g_echo->Running;
  ++g_echo->Sessions;
  Stream* c = session->Connection;
  const bool datagram = Node_IsA(&c->Base, FOURCC("UDP_"));
  char buffer[UDP_MIN_READ];
  for (;;) {
    size_t got = 0;
    const ErrorCode e = Stream_Vmt(c)->ReadSome(c, buffer, sizeof(buffer), &got);
    if (got) {
      {
        std::lock_guard<std::mutex> guard(g_echo->Lock);
        g_echo->Received.emplace_back(buffer, got);
      }
      size_t written = 0;
      (void)Stream_Write(c, buffer, got, &written);
    }
    if (e != ERR_NONE || got == 0 || datagram) break;  // a datagram session answers one datagram
  }
  --g_echo->Running;
  Node_Release(&session->Base);
  return 0;
}

inline ErrorCode Echo_Create(TcpServer* s) {
  s->SessionClass = FOURCC("TESS");
  s->SessionProc = EchoSession;
  return ERR_NONE;
}

inline const MetaEntry kEchoClasses[] = {
    MetaClass(FOURCC("TECH")),
    MetaSize<TcpServer>(),
    MetaCreate<Echo_Create>(),
    MetaEnd(TCPS_CLASS, true),

    MetaClass(FOURCC("TUDE")),
    MetaSize<UdpServer>(),
    MetaCreate<Echo_Create>(),
    MetaEnd(UDPS_CLASS, true),

    MetaClass(FOURCC("TESS")),
    MetaSize<ServerSession>(),
    MetaEnd(TCSS_CLASS),
};

class ServerTest : public NetTest {
 protected:
  void SetUp() override {
    g_echo = &log_;
    g_extraClasses = kEchoClasses;
    NetTest::SetUp();
  }
  void TearDown() override {
    Node_Release(server_);
    NetTest::TearDown();
    g_extraClasses = nullptr;
  }
  // A server of the class on port (not yet enabled).
  Node* MakeServer(FourCC id, int32_t port) {
    server_ = Node_Create(context_, id);
    if (server_) {
      EXPECT_EQ(Node_SetInt(server_, SERVER_PORT, port), ERR_NONE);
    }
    return server_;
  }
  TcpServer* server() { return reinterpret_cast<TcpServer*>(server_); }

  EchoLog log_;
  Node* server_ = nullptr;
};

}  // namespace net_test
