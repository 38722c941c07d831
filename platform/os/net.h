// Host sockets: IPv4 stream and datagram sockets, their options, name
// resolution and the poll-based wait. The network streams stand on these;
// nothing else in the program calls the host's socket interface.
//
// Results of the operations that move data or connect are one of three:
// done, would block (the non-blocking socket is not ready: EAGAIN,
// EINPROGRESS) or failed. Sends never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>

// A host socket; PLAT_SOCKET_NONE when none.
using PlatSocket = int;
inline constexpr PlatSocket PLAT_SOCKET_NONE = -1;

// An IPv4 socket address in the host's sockaddr_in form (16 bytes): family,
// port and address in network byte order, eight zero bytes.
struct PlatSockAddr {
  uint16_t Family;  // PLAT_AF_INET once set
  uint16_t Port;    // network order
  uint32_t Addr;    // network order; 0 = any address
  uint8_t Zero[8];
};
static_assert(sizeof(PlatSockAddr) == 16);

inline constexpr uint16_t PLAT_AF_INET = 2;

// Host-order helpers for the two network-order fields.
uint16_t PlatNet_HostPort(const PlatSockAddr& address);
uint32_t PlatNet_HostAddr(const PlatSockAddr& address);
PlatSockAddr PlatNet_MakeAddr(uint32_t hostAddr, uint16_t hostPort);

enum class PlatSockResult { Done, WouldBlock, Failed };

// --- resolution and names ---------------------------------------------------

// A dotted IPv4 text (as inet_aton reads it: "a.b.c.d" and its shorter
// forms) into *addr (network order). False when it is not one.
bool PlatNet_ParseDotted(const char* text, uint32_t* addr);
// The first IPv4 address the resolver gives for a host name (network order).
bool PlatNet_Resolve(const char* host, uint32_t* addr);
// "a.b.c.d" of an address in network order (size at least 16).
void PlatNet_FormatDotted(uint32_t addr, char* out, size_t size);
// The host's name; false when it cannot be had or does not fit.
bool PlatNet_HostName(char* out, size_t size);

// --- sockets --------------------------------------------------------------------

// A new IPv4 socket (close-on-exec), datagram or stream; PLAT_SOCKET_NONE
// when the host refuses.
PlatSocket PlatSock_Create(bool datagram);
// Shuts both directions and closes (NONE allowed).
void PlatSock_Close(PlatSocket socket);
// Shuts both directions without closing: a thread blocked in accept or a
// receive on the socket wakes and fails.
void PlatSock_Shutdown(PlatSocket socket);
// A second descriptor of the socket at the lowest free number >= minimum
// (NONE when the host refuses).
PlatSocket PlatSock_DupAt(PlatSocket socket, int minimum);

bool PlatSock_SetNonBlocking(PlatSocket socket, bool nonBlocking);
bool PlatSock_SetRecvBuffer(PlatSocket socket, int bytes);
bool PlatSock_GetRecvBuffer(PlatSocket socket, int* bytes);
bool PlatSock_SetReuseAddress(PlatSocket socket, bool reuse);
bool PlatSock_SetBroadcast(PlatSocket socket, bool broadcast);
bool PlatSock_GetBroadcast(PlatSocket socket, bool* broadcast);
// IP_MULTICAST_IF, IP_MULTICAST_TTL (one byte), IP_ADD_MEMBERSHIP; addresses
// in network order.
bool PlatSock_SetMulticastInterface(PlatSocket socket, uint32_t interfaceAddr);
bool PlatSock_SetMulticastTtl(PlatSocket socket, uint8_t ttl);
bool PlatSock_JoinGroup(PlatSocket socket, uint32_t groupAddr, uint32_t interfaceAddr);
// The pending error of the socket (SO_ERROR), cleared by reading; 0 none.
int PlatSock_PendingError(PlatSocket socket);

bool PlatSock_Bind(PlatSocket socket, const PlatSockAddr& local);
bool PlatSock_Listen(PlatSocket socket, int backlog);
PlatSockResult PlatSock_Connect(PlatSocket socket, const PlatSockAddr& remote);
// A connection from the listening socket, with the caller's address;
// PLAT_SOCKET_NONE when accept fails.
PlatSocket PlatSock_Accept(PlatSocket listener, PlatSockAddr* peer);
bool PlatSock_LocalName(PlatSocket socket, PlatSockAddr* out);
bool PlatSock_PeerName(PlatSocket socket, PlatSockAddr* out);

// Receives up to length bytes; *got the count. With from, the source
// address of the datagram is stored (family 0 when the host gave none);
// peek leaves the data queued.
PlatSockResult PlatSock_Receive(PlatSocket socket, void* buffer, size_t length, size_t* got, PlatSockAddr* from,
                                bool peek);
// Sends up to length bytes (to the address when given); *sent the count.
PlatSockResult PlatSock_Send(PlatSocket socket, const void* data, size_t length, size_t* sent,
                             const PlatSockAddr* to);

// --- waiting ----------------------------------------------------------------------

// Interest and readiness bits of a poll entry. An error or a hang-up shows
// as PLAT_POLL_ERROR or PLAT_POLL_HANGUP whatever was asked for.
inline constexpr uint16_t PLAT_POLL_READ = 0x1;
inline constexpr uint16_t PLAT_POLL_WRITE = 0x2;
inline constexpr uint16_t PLAT_POLL_ERROR = 0x4;   // error, or an invalid descriptor
inline constexpr uint16_t PLAT_POLL_HANGUP = 0x8;

struct PlatPollEntry {
  PlatSocket Socket;
  uint16_t Events;  // PLAT_POLL_READ | PLAT_POLL_WRITE
  uint16_t Ready;   // set by PlatSock_Poll
};

// One poll of count entries, any descriptor number. timeoutUs: negative
// waits without limit, 0 does not wait. Answers the number of entries that
// are ready, 0 on time-out, -1 when the poll itself failed (an interrupted
// poll counts as a time-out).
int PlatSock_Poll(PlatPollEntry* entries, size_t count, int64_t timeoutUs);

// --- tests --------------------------------------------------------------------------

// Before each operation the hook may answer a host errno that the operation
// then fails with, as if the host had (0: carry on); it sees the socket
// (NONE for Create). Tests count socket creations and connects through it.
// NULL removes the hook. Install before other threads use sockets.
enum class PlatSockOp { Create, Connect, Bind, Listen, Accept, Receive, Send };
using PlatSockHookFn = int (*)(void* data, PlatSockOp op, PlatSocket socket);
void PlatSock_SetHook(PlatSockHookFn fn, void* data);
