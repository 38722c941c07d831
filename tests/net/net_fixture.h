// The program's Context with the network classes registered as the
// built-in list registers them, plus peers for the streams: the test's own
// sockets on 127.0.0.1, and a fresh network namespace for multicast.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "net/http/http_stream.h"
#include "net/sockets/network_settings.h"
#include "net/sockets/secure_tcp_stream.h"
#include "net/sockets/server.h"
#include "net/sockets/tcp_stream.h"
#include "tests/support/isolation.h"

namespace net_test {

// Extra classes a test registers beside the network ones (may be NULL).
inline const MetaEntry* g_extraClasses = nullptr;
// More blocks, registered after it (a test fills and clears the list).
inline std::vector<const MetaEntry*> g_extraBlocks;

inline void RegisterNetClasses(Context* context) {
  Net_Startup(context);
  Class_Register(context, g_NetworkSettingsClasses, nullptr);
  Class_Register(context, g_TcpStreamClasses, nullptr);
  Class_Register(context, g_SecureTcpStreamClass, nullptr);
  Class_Register(context, g_HttpStreamClasses, nullptr);
  Class_Register(context, g_ServerClasses, nullptr);
  if (g_extraClasses) Class_Register(context, g_extraClasses, nullptr);
  for (const MetaEntry* block : g_extraBlocks) Class_Register(context, block, nullptr);
}

inline bool IsCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Skips where a test needs what this machine lacks; under CI a missing
// need is a failure.
#define NET_REQUIRE(condition, why)                            \
  do {                                                         \
    if (!(condition)) {                                        \
      if (::net_test::IsCi()) FAIL() << why;                   \
      GTEST_SKIP() << why;                                     \
    }                                                          \
  } while (0)

// --- the test's own sockets ------------------------------------------------------

// A socket of the test (closed with the object).
class Sock {
 public:
  Sock() = default;
  explicit Sock(int fd) : fd_(fd) {}
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  Sock(Sock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Sock& operator=(Sock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Sock() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline sockaddr_in Loopback(uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A socket bound to 127.0.0.1 (port 0: any free one).
inline Sock Bound(int type, uint16_t port = 0, const char* address = "127.0.0.1") {
  Sock s(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  const sockaddr_in a = Loopback(port, address);
  if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) s.Close();
  return s;
}

inline Sock Listening(int backlog = 8, uint16_t port = 0) {
  Sock s = Bound(SOCK_STREAM, port);
  if (s.ok() && listen(s.fd(), backlog) != 0) s.Close();
  return s;
}

// A port on 127.0.0.1 that nothing listens on now.
inline uint16_t FreePort(int type = SOCK_STREAM) {
  Sock s = Bound(type);
  return PortOf(s.fd());
}

inline bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

inline Sock AcceptWithin(int listener, int ms) {
  if (!Readable(listener, ms)) return Sock();
  return Sock(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

inline Sock ConnectTo(uint16_t port) {
  Sock s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = Loopback(port);
  if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) s.Close();
  return s;
}

inline std::string ReceiveSome(int fd, int ms = 2000) {
  if (!Readable(fd, ms)) return "<none>";
  char buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
}

inline bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

inline bool SendTo(int fd, const std::string& bytes, const sockaddr_in& to) {
  return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(bytes.size());
}

// --- a network namespace of the test's own ---------------------------------------

// Moves the calling thread into a fresh network namespace with loopback up
// and multicast routed to it; the destructor moves it back (the namespace
// goes away with its last socket). Threads started meanwhile stay in it.
class NetNamespace {
 public:
  NetNamespace() {
    if (geteuid() != 0) return;
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    ready_ = std::system("ip link set lo up multicast on >/dev/null 2>&1") == 0 &&
             std::system("ip route add 224.0.0.0/4 dev lo src 127.0.0.1 >/dev/null 2>&1") == 0;
  }
  ~NetNamespace() {
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;
  bool ready() const { return ready_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  bool ready_ = false;
};

// --- the Context ------------------------------------------------------------------

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    for (Stream* s : streams_) Stream_Close(s);
    streams_.clear();
    Context_Destroy(context_);
    PlatSock_SetHook(nullptr, nullptr);
  }

  void Start() {
    context_ = Context_Create(nullptr, App_SetIdentity);
    Platform* p = Platform_Of(context_);
    p->Errors.Callback = &NetTest::Collect;
    p->Errors.CallbackData = &errors_;
    ASSERT_EQ(Context_Start(context_, RegisterNetClasses), ERR_NONE);
  }
  // A new run of the program (config.xml read again).
  void Restart() {
    TearDown();
    Start();
  }

  // A new stream of the URL's class, closed after the test.
  Stream* NewStream(const char16_t* url, bool blocking = true) {
    Stream* s = Stream_Create(context_, url, blocking ? 0 : SFLAG_NONBLOCKING);
    if (s) streams_.push_back(s);
    return s;
  }
  static ErrorCode Open(Stream* s, const std::u16string& url, uint32_t flags = 0) {
    return Stream_Vmt(s)->Open(s, url.c_str(), flags);
  }
  static TcpStream* Tcp(Stream* s) { return reinterpret_cast<TcpStream*>(s); }
  static std::u16string Text(Stream* s, uint32_t id) {
    char16_t text[MAXPATH];
    return Node_GetString(&s->Base, id, text, MAXPATH) == ERR_NONE ? text : u"<error>";
  }
  static std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  static std::u16string Url(const char* scheme, const std::string& rest) { return U16(std::string(scheme) + rest); }

  Context* context_ = nullptr;
  std::vector<std::u16string> errors_;
  std::vector<Stream*> streams_;

 private:
  static int Collect(void* data, FourCC, const char16_t* text) {
    static_cast<std::vector<std::u16string>*>(data)->push_back(text);
    return 0;
  }
};

}  // namespace net_test
