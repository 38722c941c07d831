// The socket streams against the test's own peers on 127.0.0.1.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/net/net_fixture.h"

namespace net_test {
namespace {

using namespace std::chrono_literals;

class TcpStreamTest : public NetTest {};

TEST_F(TcpStreamTest, ConnectsToTheDefaultPortExchangesDataAndSeesThePeerClose) {
  Sock listener = Listening();
  const uint16_t port = PortOf(listener.fd());
  Stream* s = NewStream(u"tcp://");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Node_GetInt(&s->Base, STREAM_PORT), 1234);
  EXPECT_EQ(Node_GetInt(&s->Base, STREAM_TIMEOUT), NETW_DEFAULT_TIMEOUT);  // the network settings
  EXPECT_EQ(Node_GetInt(&s->Base, STREAM_CONNECT), 1);
  EXPECT_EQ(Node_Meta(&s->Base, STREAM_KIND, META_CONST), 1u);
  ASSERT_EQ(Node_SetInt(&s->Base, STREAM_PORT, port), ERR_NONE);

  ASSERT_EQ(Open(s, u"tcp://127.0.0.1"), ERR_NONE);  // no port: the default
  Sock peer = AcceptWithin(listener.fd(), 2000);
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(Text(s, STREAM_REMOTE_ADDRESS), Url("tcp://127.0.0.1:", std::to_string(port)));
  EXPECT_EQ(Text(s, STREAM_URL), u"tcp://127.0.0.1");

  size_t written = 0;
  EXPECT_EQ(Stream_Write(s, "hello", 5, &written), ERR_NONE);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(ReceiveSome(peer.fd()), "hello");

  ASSERT_TRUE(SendAll(peer.fd(), "wor"));
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    SendAll(peer.fd(), "ld");
  });
  char buffer[8] = {};
  size_t got = 0;
  EXPECT_EQ(Stream_Read(s, buffer, 5, &got), ERR_NONE);  // a blocking Read waits for all it asked for
  late.join();
  EXPECT_EQ(std::string(buffer, got), "world");

  peer.Close();
  EXPECT_EQ(Stream_Read(s, buffer, sizeof(buffer), &got), ERR_END_OF_FILE);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(errors_.empty());
}

// A whole file from socat, read until the peer closes.
TEST_F(TcpStreamTest, ReadsAFileServedBySocatToTheEnd) {
  NET_REQUIRE(access("/usr/bin/socat", X_OK) == 0, "needs socat");
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  const std::string file = testsupport::TempPath("served.bin");
  ASSERT_TRUE(testsupport::WriteFile(file, bytes));
  const std::string port = std::to_string(FreePort());
  const std::string listen = "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr";
  const std::string source = "FILE:" + file;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/usr/bin/socat", "socat", "-u", source.c_str(), listen.c_str(), nullptr);
    _exit(127);
  }
  Stream* s = NewStream(u"tcp://");
  ErrorCode opened = ERR_OPEN_URL;
  for (int i = 0; i < 100 && opened != ERR_NONE; ++i) {  // until socat listens, at most 5 s
    opened = Open(s, Url("tcp://127.0.0.1:", port), SFLAG_SILENT | SFLAG_NO_RECONNECT);
    if (opened != ERR_NONE) std::this_thread::sleep_for(50ms);
  }
  std::string received;
  ErrorCode e = opened;
  while (e == ERR_NONE) {
    char buffer[8192];
    size_t got = 0;
    e = Stream_Vmt(s)->ReadSome(s, buffer, sizeof(buffer), &got);
    received.append(buffer, got);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(opened, ERR_NONE);
  EXPECT_EQ(e, ERR_END_OF_FILE);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST_F(TcpStreamTest, DatagramStreamBindsWithoutConnectingAndWantsRoomForAWholeDatagram) {
  const uint16_t port = FreePort(SOCK_DGRAM);
  Stream* s = NewStream(u"udp://");
  ASSERT_EQ(Open(s, Url("udp://@127.0.0.1:", std::to_string(port))), ERR_NONE);
  EXPECT_EQ(Text(s, STREAM_LOCAL_ADDRESS), Url("udp://127.0.0.1:", std::to_string(port)));
  EXPECT_EQ(Node_GetInt(&s->Base, STREAM_CONNECT), 1);

  Sock sender = Bound(SOCK_DGRAM);
  const std::string datagram(1500, 'd');
  ASSERT_TRUE(SendTo(sender.fd(), datagram, Loopback(port)));
  ASSERT_TRUE(Readable(Tcp(s)->Socket, 2000));
  std::vector<char> buffer(4096);
  size_t got = 99;
  EXPECT_EQ(Stream_Vmt(s)->ReadSome(s, buffer.data(), 1000, &got), ERR_NEED_MORE_DATA);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Stream_Vmt(s)->ReadSome(s, buffer.data(), buffer.size(), &got), ERR_NONE);  // still queued, whole
  EXPECT_EQ(std::string(buffer.data(), got), datagram);
  EXPECT_EQ(Text(s, STREAM_PEER_ADDRESS), Url("udp://127.0.0.1:", std::to_string(PortOf(sender.fd()))));

  // Nothing to send to: the datagram would reach the local host.
  size_t written = 9;
  EXPECT_EQ(Stream_Write(s, "x", 1, &written), ERR_WRITE);
  EXPECT_EQ(written, 0u);
}

TEST_F(TcpStreamTest, NoConnectOnlyResolvesWithTheDefaultPort) {
  Stream* s = NewStream(u"udp://");
  ASSERT_EQ(Node_SetInt(&s->Base, STREAM_CONNECT, 0), ERR_NONE);
  ASSERT_EQ(Open(s, u"udp://127.0.0.1"), ERR_NONE);
  EXPECT_EQ(Text(s, STREAM_REMOTE_ADDRESS), u"udp://127.0.0.1:1234");
  ASSERT_EQ(Node_SetString(&s->Base, STREAM_PEER_ADDRESS, u"udp://10.1.2.3:99"), ERR_NONE);
  EXPECT_EQ(Text(s, STREAM_PEER_ADDRESS), u"udp://10.1.2.3:99");
  EXPECT_EQ(Node_SetInt(&s->Base, STREAM_FLAGS, 5), ERR_NOT_SUPPORTED);
}

// Opens that fail, each reported once (unless silent) with the text of its
// code, and leave the stream closed.
TEST_F(TcpStreamTest, FailedOpensAreReportedOnceAndLeaveTheStreamClosed) {
  const std::string port = std::to_string(FreePort());
  struct Case {
    const char* Url;
    uint32_t Flags;
    ErrorCode Result;
    const char16_t* Report;  // NULL: none
  } cases[] = {
      {"tcp://:", SFLAG_NONBLOCKING, ERR_ADDRESS_NOT_FOUND, u"Network address not found!"},  // empty host
      {"tcp://0.0.0.0:", 0, ERR_ADDRESS_NOT_FOUND, u"Network address not found!"},
      {"tcp://127.0.0.1:70000", 0, ERR_ADDRESS_NOT_FOUND, u"Network address not found!"},
      {"tcpserver://@127.0.0.1:", 0, ERR_NOT_SUPPORTED, u"Feature not supported!"},  // only for the servers
      {"udpserver://@127.0.0.1:", SFLAG_SILENT, ERR_NOT_SUPPORTED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    errors_.clear();
    std::string url = c.Url;
    if (url.back() == ':') url += port;
    Stream* s = NewStream(U16(url).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Open(s, U16(url), c.Flags), c.Result);
    EXPECT_EQ(Tcp(s)->Socket, PLAT_SOCKET_NONE);
    ASSERT_EQ(errors_.size(), c.Report ? 1u : 0u);
    if (c.Report) {
      EXPECT_EQ(errors_[0], c.Report);
    }
  }
}

TEST_F(TcpStreamTest, ServerStreamListensOnlyWithTheBlockingSocketFlag) {
  const uint16_t port = FreePort();
  Stream* s = NewStream(u"tcpserver://");
  ASSERT_EQ(Open(s, Url("tcpserver://@127.0.0.1:", std::to_string(port)), SFLAG_BLOCKING_SOCKET | SFLAG_SILENT),
            ERR_NONE);
  Sock client = ConnectTo(port);
  ASSERT_TRUE(client.ok());
  Node* accepted = nullptr;
  ASSERT_EQ(Node_Get(&s->Base, STREAM_ACCEPT, &accepted, sizeof(accepted)), ERR_NONE);
  ASSERT_NE(accepted, nullptr);
  Stream* connection = reinterpret_cast<Stream*>(accepted);
  streams_.push_back(connection);
  EXPECT_TRUE(Node_IsA(accepted, FOURCC("TCP_")));
  EXPECT_EQ(Text(connection, STREAM_REMOTE_ADDRESS), Url("tcp://127.0.0.1:", std::to_string(PortOf(client.fd()))));
  ASSERT_TRUE(SendAll(client.fd(), "ping"));
  char buffer[4];
  size_t got = 0;
  EXPECT_EQ(Stream_Read(connection, buffer, 4, &got), ERR_NONE);
  EXPECT_EQ(std::string(buffer, got), "ping");
}

TEST_F(TcpStreamTest, SwitchedOffNetworkRefusesToOpen) {
  Node* settings = Node_FindSingleton(context_, NETW_CLASS);
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(Node_SetBool(settings, NETW_ENABLED, false), ERR_NONE);
  Stream* s = NewStream(u"tcp://");
  EXPECT_EQ(Open(s, u"tcp://127.0.0.1:1", SFLAG_SILENT), ERR_NETWORK);
  EXPECT_EQ(Tcp(s)->Socket, PLAT_SOCKET_NONE);
}

// --- connecting ---------------------------------------------------------------------

struct SocketCalls {
  int Creates = 0;
  int Connects = 0;
};

int CountCalls(void* data, PlatSockOp op, PlatSocket) {
  auto* calls = static_cast<SocketCalls*>(data);
  if (op == PlatSockOp::Create) ++calls->Creates;
  if (op == PlatSockOp::Connect) ++calls->Connects;
  return 0;
}

TEST_F(TcpStreamTest, RefusedConnectIsTriedFourTimesUnlessReconnectsAreOff) {
  struct Case {
    uint32_t Flags;
    int Attempts;
  } cases[] = {{0, 4}, {SFLAG_NO_RECONNECT, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Flags);
    errors_.clear();
    Sock closed = Bound(SOCK_STREAM);  // bound, not listening: connects are refused
    Stream* s = NewStream(u"tcp://");
    SocketCalls calls;
    PlatSock_SetHook(CountCalls, &calls);
    EXPECT_EQ(Open(s, Url("tcp://127.0.0.1:", std::to_string(PortOf(closed.fd()))), c.Flags), ERR_OPEN_URL);
    PlatSock_SetHook(nullptr, nullptr);
    EXPECT_EQ(calls.Connects, c.Attempts);
    EXPECT_EQ(calls.Creates, c.Attempts);  // a new socket for every attempt
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], u"Could not open URL!");
  }
}

// The same refused connect seen on the wire: four SYNs to the port.
TEST_F(TcpStreamTest, RefusedConnectSendsFourSynsOnTheWire) {
  NET_REQUIRE(geteuid() == 0 && access("/usr/bin/tshark", X_OK) == 0, "needs root and tshark to capture on lo");
  Sock closed = Bound(SOCK_STREAM);
  const std::string port = std::to_string(PortOf(closed.fd()));
  const std::string capture = testsupport::TempPath("syn.pcapng");
  const std::string log = testsupport::TempPath("tshark.log");
  const std::string filter = "tcp dst port " + port + " and tcp[tcpflags] & tcp-syn != 0";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    execl("/usr/bin/tshark", "tshark", "-i", "lo", "-f", filter.c_str(), "-w", capture.c_str(), nullptr);
    _exit(127);
  }
  bool capturing = false;
  for (int i = 0; i < 1200 && !capturing; ++i) {  // at most 60 s: tshark starts slowly on a loaded machine
    std::this_thread::sleep_for(50ms);
    capturing = testsupport::ReadFile(log).find("Capturing on") != std::string::npos;
  }
  if (capturing) {
    std::this_thread::sleep_for(1s);  // the capture filter is in place a moment after the banner
    Stream* s = NewStream(u"tcp://");
    EXPECT_EQ(Open(s, Url("tcp://127.0.0.1:", port), SFLAG_SILENT), ERR_OPEN_URL);
    std::this_thread::sleep_for(500ms);
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(capturing) << testsupport::ReadFile(log);
  const std::string count = "tshark -r " + capture + " 2>/dev/null | wc -l";
  FILE* pipe = popen(count.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int syns = -1;
  EXPECT_EQ(fscanf(pipe, "%d", &syns), 1);
  pclose(pipe);
  EXPECT_EQ(syns, 4);
}

// A non-blocking connect waits in the listener's full backlog: Open answers
// at once, reads answer "need more data" until the listener makes room.
TEST_F(TcpStreamTest, NonBlockingConnectToAFullBacklogCompletesOnceThereIsRoom) {
  Sock listener = Listening(0);
  const uint16_t port = PortOf(listener.fd());
  Sock first = ConnectTo(port);  // fills the backlog of 0 (one connection)
  ASSERT_TRUE(first.ok());

  Stream* s = NewStream(u"tcp://", false);
  ASSERT_EQ(Open(s, Url("tcp://127.0.0.1:", std::to_string(port))), ERR_NONE);
  char buffer[16];
  size_t got = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Stream_Read(s, buffer, sizeof(buffer), &got), ERR_NEED_MORE_DATA);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(Tcp(s)->Connected, 0);

  Sock made = AcceptWithin(listener.fd(), 1000);  // room for the waiting connect
  ASSERT_TRUE(made.ok());
  Sock ours = AcceptWithin(listener.fd(), 8000);  // its SYN is sent again after a second
  ASSERT_TRUE(ours.ok());
  ASSERT_TRUE(SendAll(ours.fd(), "data"));
  ErrorCode e = ERR_NEED_MORE_DATA;
  for (int i = 0; i < 200 && e == ERR_NEED_MORE_DATA; ++i) {
    WaitRecord wait{};
    wait.TimeOut = TICKSPERSEC / 10;
    ASSERT_EQ(Stream_Vmt(s)->PrepareWait(s, true, &wait), ERR_NONE);
    (void)wait.Wait(&wait);
    e = Stream_Read(s, buffer, 4, &got);
  }
  EXPECT_EQ(e, ERR_NONE);
  EXPECT_EQ(std::string(buffer, got), "data");
  EXPECT_TRUE(errors_.empty());
}

// --- the wait record ------------------------------------------------------------------

ErrorCode OtherWait(WaitRecord*) { return ERR_NONE; }

TEST_F(TcpStreamTest, WaitRecordTimeOuts) {
  Stream* s = NewStream(u"udp://");
  ASSERT_EQ(Open(s, u"udp://@127.0.0.1:0"), ERR_NONE);
  struct Case {
    Tick Ticks;
    int MinMs, MaxMs;
  } cases[] = {{1638, 95, 600}, {0, 4, 300}, {1, 0, 300}};  // about 0.1 s, 5 ms, no wait
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ticks);
    WaitRecord wait{};
    wait.TimeOut = c.Ticks;
    ASSERT_EQ(Stream_Vmt(s)->PrepareWait(s, true, &wait), ERR_NONE);
    EXPECT_EQ(wait.Streams[0], s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait.Wait(&wait), ERR_TIMEOUT);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), c.MinMs);
    EXPECT_LE(ms.count(), c.MaxMs);
    EXPECT_EQ(wait.Streams[0], nullptr);
    EXPECT_EQ(wait.SocketCount, 0u);
  }
}

TEST_F(TcpStreamTest, WaitRecordNamesTheReadyStreamWhateverItsDescriptor) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1600) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1600);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  NET_REQUIRE(limit.rlim_cur >= 1600, "cannot raise the descriptor limit to 1600");

  Stream* quiet = NewStream(u"udp://");
  Stream* busy = NewStream(u"udp://");
  ASSERT_EQ(Open(quiet, u"udp://@127.0.0.1:0"), ERR_NONE);
  ASSERT_EQ(Open(busy, u"udp://@127.0.0.1:0"), ERR_NONE);
  // Past what a select set can hold.
  const int high = PlatSock_DupAt(Tcp(busy)->Socket, 1500);
  ASSERT_GE(high, 1500);
  close(Tcp(busy)->Socket);
  Tcp(busy)->Socket = high;
  Sock sender = Bound(SOCK_DGRAM);
  ASSERT_TRUE(SendTo(sender.fd(), "wake", Loopback(PortOf(high))));

  WaitRecord wait{};
  wait.TimeOut = -1;
  ASSERT_EQ(Stream_Vmt(quiet)->PrepareWait(quiet, true, &wait), ERR_NONE);
  ASSERT_EQ(Stream_Vmt(busy)->PrepareWait(busy, true, &wait), ERR_NONE);
  EXPECT_EQ(wait.Highest, high);
  EXPECT_EQ(wait.Wait(&wait), ERR_NONE);
  EXPECT_EQ(wait.Streams[0], busy);
  EXPECT_EQ(wait.Streams[1], nullptr);
}

TEST_F(TcpStreamTest, RecordClaimedByAnotherWaitFunctionRefusesSockets) {
  Stream* s = NewStream(u"udp://");
  WaitRecord wait{};
  EXPECT_EQ(Stream_Vmt(s)->PrepareWait(s, true, &wait), ERR_NOT_SUPPORTED);  // no socket yet
  ASSERT_EQ(Open(s, u"udp://@127.0.0.1:0"), ERR_NONE);
  wait.Wait = OtherWait;
  EXPECT_EQ(Stream_Vmt(s)->PrepareWait(s, true, &wait), ERR_NOT_SUPPORTED);
  EXPECT_EQ(wait.Streams[0], nullptr);
  EXPECT_EQ(wait.SocketCount, 0u);
}

// --- multicast, in a namespace of the test's own ----------------------------------------

TEST_F(TcpStreamTest, GroupBeforeTheAtSignSendsToTheGroup) {
#ifdef VELMORA_TESTS_EMULATED
  GTEST_SKIP() << "qemu's user-mode emulator does not pass IP_MULTICAST_IF on";
#endif
  NetNamespace ns;
  NET_REQUIRE(ns.ready(), "needs root and ip(8) for a network namespace");
  Stream* receiver = NewStream(u"udp://");
  ASSERT_EQ(Open(receiver, u"udp://@0.0.0.0:5004"), ERR_NONE);
  const char16_t* join[2] = {u"udp://0.0.0.0", u"udp://239.255.0.1"};
  ASSERT_EQ(Node_Set(&receiver->Base, STREAM_MULTICAST_JOIN, join, sizeof(join)), ERR_NONE);
  EXPECT_EQ(Node_Set(&receiver->Base, STREAM_MULTICAST_JOIN, join, 4), ERR_INVALID_PARAM);

  Stream* sender = NewStream(u"udp://");
  ASSERT_EQ(Open(sender, u"udp://239.255.0.1:5004@127.0.0.1:0"), ERR_NONE);
  ASSERT_EQ(Node_SetInt(&sender->Base, STREAM_MULTICAST_TTL, 2), ERR_NONE);
  ASSERT_EQ(Node_SetString(&sender->Base, STREAM_MULTICAST_IF, u"udp://127.0.0.1"), ERR_NONE);
  EXPECT_EQ(Text(sender, STREAM_REMOTE_ADDRESS), u"udp://239.255.0.1:5004");
  size_t written = 0;
  ASSERT_EQ(Stream_Write(sender, "to the group", 12, &written), ERR_NONE);
  EXPECT_EQ(written, 12u);

  ASSERT_TRUE(Readable(Tcp(receiver)->Socket, 2000));
  char buffer[2048];
  size_t got = 0;
  ASSERT_EQ(Stream_Vmt(receiver)->ReadSome(receiver, buffer, sizeof(buffer), &got), ERR_NONE);
  EXPECT_EQ(std::string(buffer, got), "to the group");
  EXPECT_EQ(Text(receiver, STREAM_PEER_ADDRESS), Text(sender, STREAM_LOCAL_ADDRESS));
  for (Stream* s : streams_) Stream_Close(s);  // the sockets belong to the namespace
  streams_.clear();
}

}  // namespace
}  // namespace net_test
