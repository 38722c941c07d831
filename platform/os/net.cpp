/*
 * Wraps the host's IPv4 socket calls so that callers see PlatSockAddr, three-way results and poll
 * bits in place of host types. Operations that a hook can watch first ask Injected, and a non-zero
 * answer becomes errno without the host being called. Addresses cross between the two forms in
 * ToHost and FromHost. Where a host socket call fails, its errno is left for the caller. A
 * non-blocking connection goes through Connect, then Poll for writing, then PendingError.
 */
#include "platform/os/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

// ToHost and FromHost copy whole structures byte for byte, so size and field offsets must agree
// with the host's.
static_assert(sizeof(PlatSockAddr) == sizeof(sockaddr_in));
static_assert(offsetof(PlatSockAddr, Port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(PlatSockAddr, Addr) == offsetof(sockaddr_in, sin_addr));
static_assert(PLAT_AF_INET == AF_INET);

namespace {

struct Hook {
  PlatSockHookFn Fn;
  void* Data;
};
// Points at g_hookStore while a hook is set, else null. The acquire load in Injected pairs with
// the release store in PlatSock_SetHook, so a thread that sees the pointer also sees Fn and Data.
std::atomic<const Hook*> g_hook{nullptr};
Hook g_hookStore;

// The errno a hook asks the operation to fail with (0: none).
int Injected(PlatSockOp op, PlatSocket socket) {
  const Hook* hook = g_hook.load(std::memory_order_acquire);
  return hook ? hook->Fn(hook->Data, op, socket) : 0;
}

bool Fail(int error) {
  errno = error;
  return false;
}

sockaddr_in ToHost(const PlatSockAddr& a) {
  sockaddr_in s;
  std::memcpy(&s, &a, sizeof(s));
  // The caller's Family is overridden, so an address with that field unset still works.
  s.sin_family = AF_INET;
  return s;
}

void FromHost(const sockaddr_in& s, socklen_t length, PlatSockAddr* out) {
  std::memset(out, 0, sizeof(*out));
  // A short or non-IPv4 address leaves *out all zero; PlatSock_LocalName and PlatSock_PeerName
  // turn that Family of 0 into false.
  if (length < sizeof(sockaddr_in) || s.sin_family != AF_INET) return;
  std::memcpy(out, &s, sizeof(*out));
}

// EINPROGRESS is how a non-blocking connect says that it has started.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

bool SetIntOption(PlatSocket socket, int level, int name, int value) {
  return setsockopt(socket, level, name, &value, sizeof(value)) == 0;
}

}  // namespace

uint16_t PlatNet_HostPort(const PlatSockAddr& address) { return ntohs(address.Port); }
uint32_t PlatNet_HostAddr(const PlatSockAddr& address) { return ntohl(address.Addr); }

// 0x7F000001 and 8080 (0x1F90) are stored as the bytes 7F 00 00 01 and 1F 90, whatever the host's
// byte order.
PlatSockAddr PlatNet_MakeAddr(uint32_t hostAddr, uint16_t hostPort) {
  PlatSockAddr a{};
  a.Family = PLAT_AF_INET;
  a.Port = htons(hostPort);
  a.Addr = htonl(hostAddr);
  return a;
}

bool PlatNet_ParseDotted(const char* text, uint32_t* addr) {
  in_addr a;
  // In shorter forms the last number fills the remaining bytes: "127.1" gives 127.0.0.1. On
  // failure *addr is left alone.
  if (!text || inet_aton(text, &a) == 0) return false;
  *addr = a.s_addr;
  return true;
}

bool PlatNet_Resolve(const char* host, uint32_t* addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (!host || !*host || getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
  bool found = false;
  for (const addrinfo* i = list; i && !found; i = i->ai_next) {
    if (i->ai_family != AF_INET || !i->ai_addr || i->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in s;
    std::memcpy(&s, i->ai_addr, sizeof(s));
    *addr = s.sin_addr.s_addr;
    found = true;
  }
  freeaddrinfo(list);
  return found;
}

void PlatNet_FormatDotted(uint32_t addr, char* out, size_t size) {
  in_addr a;
  a.s_addr = addr;
  if (!out || size == 0) return;
  if (!inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size))) out[0] = 0;
}

bool PlatNet_HostName(char* out, size_t size) {
  if (!out || size < 2) return false;
  if (gethostname(out, size) != 0) return false;
  // POSIX does not promise a terminator when the name is cut short.
  out[size - 1] = 0;
  return true;
}

PlatSocket PlatSock_Create(bool datagram) {
  if (const int e = Injected(PlatSockOp::Create, PLAT_SOCKET_NONE)) {
    errno = e;
    return PLAT_SOCKET_NONE;
  }
  const int s = socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  return s < 0 ? PLAT_SOCKET_NONE : s;
}

void PlatSock_Close(PlatSocket socket) {
  if (socket == PLAT_SOCKET_NONE) return;
  // Shutdown acts on the socket, not on one descriptor, so a duplicate from PlatSock_DupAt stops
  // carrying data as well.
  shutdown(socket, SHUT_RDWR);
  close(socket);
}

void PlatSock_Shutdown(PlatSocket socket) {
  if (socket != PLAT_SOCKET_NONE) shutdown(socket, SHUT_RDWR);
}

// Both descriptors share their status flags, so PlatSock_SetNonBlocking on one changes the other
// too. Each needs its own close.
PlatSocket PlatSock_DupAt(PlatSocket socket, int minimum) {
  const int s = fcntl(socket, F_DUPFD_CLOEXEC, minimum);
  return s < 0 ? PLAT_SOCKET_NONE : s;
}

bool PlatSock_SetNonBlocking(PlatSocket socket, bool nonBlocking) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return false;
  return fcntl(socket, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool PlatSock_SetRecvBuffer(PlatSocket socket, int bytes) { return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes); }

// Linux doubles the size it is given to cover its own bookkeeping, so a buffer set to 8192
// typically reads back as 16384.
bool PlatSock_GetRecvBuffer(PlatSocket socket, int* bytes) {
  socklen_t length = sizeof(*bytes);
  return getsockopt(socket, SOL_SOCKET, SO_RCVBUF, bytes, &length) == 0;
}

bool PlatSock_SetReuseAddress(PlatSocket socket, bool reuse) {
  return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0);
}

bool PlatSock_SetBroadcast(PlatSocket socket, bool broadcast) {
  return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, broadcast ? 1 : 0);
}

bool PlatSock_GetBroadcast(PlatSocket socket, bool* broadcast) {
  int value = 0;
  socklen_t length = sizeof(value);
  if (getsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, &length) != 0) return false;
  *broadcast = value != 0;
  return true;
}

bool PlatSock_SetMulticastInterface(PlatSocket socket, uint32_t interfaceAddr) {
  in_addr a;
  a.s_addr = interfaceAddr;
  return setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)) == 0;
}

bool PlatSock_SetMulticastTtl(PlatSocket socket, uint8_t ttl) {
  return setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0;
}

bool PlatSock_JoinGroup(PlatSocket socket, uint32_t groupAddr, uint32_t interfaceAddr) {
  ip_mreq request;
  request.imr_multiaddr.s_addr = groupAddr;
  request.imr_interface.s_addr = interfaceAddr;
  return setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
}

int PlatSock_PendingError(PlatSocket socket) {
  int value = 0;
  socklen_t length = sizeof(value);
  // A failed query must not look like 0, which means no error.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return errno ? errno : EBADF;
  return value;
}

bool PlatSock_Bind(PlatSocket socket, const PlatSockAddr& local) {
  if (const int e = Injected(PlatSockOp::Bind, socket)) return Fail(e);
  const sockaddr_in s = ToHost(local);
  return bind(socket, reinterpret_cast<const sockaddr*>(&s), sizeof(s)) == 0;
}

bool PlatSock_Listen(PlatSocket socket, int backlog) {
  if (const int e = Injected(PlatSockOp::Listen, socket)) return Fail(e);
  return listen(socket, backlog) == 0;
}

PlatSockResult PlatSock_Connect(PlatSocket socket, const PlatSockAddr& remote) {
  if (const int e = Injected(PlatSockOp::Connect, socket)) {
    errno = e;
    return IsWouldBlock(e) ? PlatSockResult::WouldBlock : PlatSockResult::Failed;
  }
  const sockaddr_in s = ToHost(remote);
  int r;
  do {
    r = connect(socket, reinterpret_cast<const sockaddr*>(&s), sizeof(s));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return PlatSockResult::Done;
  // After EINPROGRESS the attempt goes on: wait for PLAT_POLL_WRITE, then PlatSock_PendingError
  // tells whether it succeeded (0) or why not.
  return IsWouldBlock(errno) ? PlatSockResult::WouldBlock : PlatSockResult::Failed;
}

PlatSocket PlatSock_Accept(PlatSocket listener, PlatSockAddr* peer) {
  if (const int e = Injected(PlatSockOp::Accept, listener)) {
    errno = e;
    return PLAT_SOCKET_NONE;
  }
  sockaddr_in s{};
  socklen_t length = sizeof(s);
  int a;
  do {
    // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it must be set
    // again where it is needed.
    a = accept4(listener, reinterpret_cast<sockaddr*>(&s), &length, SOCK_CLOEXEC);
  } while (a < 0 && errno == EINTR);
  if (a < 0) return PLAT_SOCKET_NONE;
  if (peer) FromHost(s, length, peer);
  return a;
}

bool PlatSock_LocalName(PlatSocket socket, PlatSockAddr* out) {
  sockaddr_in s{};
  socklen_t length = sizeof(s);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&s), &length) != 0) return false;
  FromHost(s, length, out);
  return out->Family == PLAT_AF_INET;
}

bool PlatSock_PeerName(PlatSocket socket, PlatSockAddr* out) {
  sockaddr_in s{};
  socklen_t length = sizeof(s);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&s), &length) != 0) return false;
  FromHost(s, length, out);
  return out->Family == PLAT_AF_INET;
}

PlatSockResult PlatSock_Receive(PlatSocket socket, void* buffer, size_t length, size_t* got, PlatSockAddr* from,
                                bool peek) {
  *got = 0;
  if (const int e = Injected(PlatSockOp::Receive, socket)) {
    errno = e;
    return IsWouldBlock(e) ? PlatSockResult::WouldBlock : PlatSockResult::Failed;
  }
  const int flags = peek ? MSG_PEEK : 0;
  ssize_t n;
  sockaddr_in s{};
  socklen_t sourceLength = sizeof(s);
  do {
    // recvfrom overwrites the length with the address's true size, so each try starts from the
    // full size.
    sourceLength = sizeof(s);
    n = from ? recvfrom(socket, buffer, length, flags, reinterpret_cast<sockaddr*>(&s), &sourceLength)
             : recv(socket, buffer, length, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return IsWouldBlock(errno) ? PlatSockResult::WouldBlock : PlatSockResult::Failed;
  if (from) FromHost(s, sourceLength, from);
  *got = static_cast<size_t>(n);
  // On a stream, Done with *got 0 for a non-zero length means the peer has closed its side. A
  // datagram longer than length is cut and, unless peeked, its rest is lost.
  return PlatSockResult::Done;
}

PlatSockResult PlatSock_Send(PlatSocket socket, const void* data, size_t length, size_t* sent,
                             const PlatSockAddr* to) {
  *sent = 0;
  if (const int e = Injected(PlatSockOp::Send, socket)) {
    errno = e;
    return IsWouldBlock(e) ? PlatSockResult::WouldBlock : PlatSockResult::Failed;
  }
  ssize_t n;
  do {
    if (to) {
      const sockaddr_in s = ToHost(*to);
      n = sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s), sizeof(s));
    } else {
      n = send(socket, data, length, MSG_NOSIGNAL);
    }
  } while (n < 0 && errno == EINTR);
  if (n < 0) return IsWouldBlock(errno) ? PlatSockResult::WouldBlock : PlatSockResult::Failed;
  *sent = static_cast<size_t>(n);
  // A stream may take fewer bytes than asked, so the caller has to go on from *sent.
  return PlatSockResult::Done;
}

int PlatSock_Poll(PlatPollEntry* entries, size_t count, int64_t timeoutUs) {
  // The usual waits (one socket, or a wait record's 64) need no allocation.
  constexpr size_t kOnStack = 64;
  pollfd stack[kOnStack];
  std::vector<pollfd> heap;
  pollfd* fds = stack;
  if (count > kOnStack) {
    heap.resize(count);
    fds = heap.data();
  }
  for (size_t i = 0; i < count; ++i) {
    // poll ignores a negative descriptor, so an entry with PLAT_SOCKET_NONE is never ready.
    fds[i].fd = entries[i].Socket;
    fds[i].events = static_cast<short>(((entries[i].Events & PLAT_POLL_READ) ? POLLIN : 0) |
                                       ((entries[i].Events & PLAT_POLL_WRITE) ? POLLOUT : 0));
    fds[i].revents = 0;
    entries[i].Ready = 0;
  }
  timespec limit{};
  // 1500000 us becomes 1 s and 500000000 ns; with 0 the limit stays zero and ppoll returns at
  // once.
  if (timeoutUs > 0) {
    limit.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
    limit.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000;
  }
  const int r = ppoll(fds, count, timeoutUs < 0 ? nullptr : &limit, nullptr);
  // Ready was cleared in the loop above, so an interrupted wait leaves no stale bits behind.
  if (r < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < count; ++i) {
    const short ev = fds[i].revents;
    uint16_t ready = 0;
    if (ev & POLLIN) ready |= PLAT_POLL_READ;
    if (ev & POLLOUT) ready |= PLAT_POLL_WRITE;
    // These conditions arrive without being asked for; mapping them too keeps the returned count
    // equal to the number of entries with a non-zero Ready.
    if (ev & (POLLERR | POLLNVAL)) ready |= PLAT_POLL_ERROR;
    if (ev & POLLHUP) ready |= PLAT_POLL_HANGUP;
    entries[i].Ready = ready;
  }
  return r;
}

void PlatSock_SetHook(PlatSockHookFn fn, void* data) {
  if (!fn) {
    g_hook.store(nullptr, std::memory_order_release);
    return;
  }
  // Filled before the pointer is published. There is one slot, so a new hook replaces the last;
  // data is kept as a bare pointer and must last as long as the hook uses it.
  g_hookStore = Hook{fn, data};
  g_hook.store(&g_hookStore, std::memory_order_release);
}
