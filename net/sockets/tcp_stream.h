// Sockets and the four socket stream classes: TcpStream (TCP_, "tcp"),
// UdpStream (UDP_, "udp"), TcpServerStream (SRVT, "tcpserver") and
// UdpServerStream (SRVU, "udpserver"). Each wraps one IPv4 socket; the
// derived classes only set the datagram and server flags, all behaviour
// lives in TcpStream. Every protocol of the network layer reaches the
// network through these streams.
//
// A URL names the remote address, optionally followed by '@' and the local
// address: "tcp://host:port", "udp://239.255.0.1:5004@0.0.0.0:5004",
// "udp://@127.0.0.1:5004". Streams work blocking (each call waits up to
// TimeOut seconds) or non-blocking (each call answers ERR_NEED_MORE_DATA at
// once); non-blocking streams take part in a shared wait (wait_record.h).
//
// A stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/stream/stream.h"
#include "framework/stream/wait_record.h"
#include "platform/os/net.h"

// Parameters of TCP_ (beyond the STRM ones: URL, Flags, TimeOut).
inline constexpr uint32_t NET_HOST_IP = 0x39;             // int, read-only: first IPv4 address of the host name
inline constexpr uint32_t NET_HOST_NAME = 0x3b;           // string, read-only: the host name
inline constexpr uint32_t STREAM_SOCKET = 0x8f;           // pointer, read-only: the socket, -1 none
inline constexpr uint32_t STREAM_PORT = 0x9c;             // int: the default port (1234)
inline constexpr uint32_t STREAM_LOCAL_ADDRESS = 0x9e;    // text "tcp://a.b.c.d:port"
inline constexpr uint32_t STREAM_REMOTE_ADDRESS = 0x9f;   // text
inline constexpr uint32_t STREAM_PEER_ADDRESS = 0xa1;     // text: the source of the last datagram
inline constexpr uint32_t STREAM_MULTICAST_IF = 0xa2;     // text, set only
inline constexpr uint32_t STREAM_MULTICAST_TTL = 0xa3;    // int, set only
inline constexpr uint32_t STREAM_MULTICAST_JOIN = 0xa4;   // two text pointers {interface, group}, set only
inline constexpr uint32_t STREAM_BROADCAST = 0xa5;        // int
inline constexpr uint32_t STREAM_REUSE_ADDRESS = 0xa6;    // int (1)
inline constexpr uint32_t STREAM_ACCEPT = 0xa8;           // Node*, get only: a new connection (servers)
inline constexpr uint32_t STREAM_CONNECT = 0xa9;          // int: whether Open connects (1)

// StreamOpenFlags of the socket streams.
inline constexpr uint32_t SFLAG_NO_RECONNECT = 0x200;     // a failed connect is final
inline constexpr uint32_t SFLAG_BLOCKING_SOCKET = 0x2000; // blocking mode leaves the socket itself blocking

inline constexpr int32_t TCP_DEFAULT_PORT = 1234;
inline constexpr int32_t TCP_DEFAULT_TIMEOUT = 15;  // seconds, without network settings (else their TimeOut)
// A connect is tried again at most this many times after it failed.
inline constexpr int32_t TCP_MAX_RECONNECTS = 3;
// Datagram reads need room for this many bytes (a whole datagram).
inline constexpr size_t UDP_MIN_READ = 2048;
// Backlog of a listening server socket.
inline constexpr int TCP_LISTEN_BACKLOG = 5;

struct TcpStream {
  Stream Base;
  PlatSocket Socket;      // PLAT_SOCKET_NONE when closed
  uintptr_t Connection;   // connection-manager handle held while open, 0 none
  int32_t DefaultPort;    // STREAM_PORT
  int32_t OpenFlags;      // the flags of the last Open (Flags)
  int32_t TimeOut;        // seconds
  int32_t Reconnects;     // made by the current connect attempt
  int32_t Blocking;
  int32_t Datagram;
  int32_t Server;
  int32_t Connected;      // a stream connect was confirmed
  int32_t NoConnect;      // Open only resolves the addresses (STREAM_CONNECT reads its inverse)
  int32_t ReuseAddress;
  uint32_t ActiveMs;      // PlatClock_Ticks when the connect began or a byte last moved
  PlatSockAddr Local;
  PlatSockAddr Remote;
  PlatSockAddr Peer;      // source of the last datagram received
  Node* Settings;         // the NetworkSettings singleton, borrowed; NULL when none
};
static_assert(std::is_standard_layout_v<TcpStream>);

// --- process-wide start-up ------------------------------------------------------

// Starts the socket layer for a user (called while the built-in classes
// register): the network is available until every start has been shut
// down again (each Context shuts its own start down as it is destroyed).
void Net_Startup(Context* context);
void Net_Shutdown(Context* context);
bool Net_Available();
// The connection manager: this host has none, so no connection is ever
// established on the network's behalf; Net_Connect answers 0 and the
// streams connect over whatever network the host offers.
uintptr_t Net_Connect(Context* context);
void Net_Disconnect(uintptr_t connection);

// --- helpers of the stream and its users -------------------------------------------

// Parses "scheme://host:port" (scheme optional) into an IPv4 address: the
// port after ':' overrides defaultPort; an empty host is any address (0);
// a dotted address is taken as it stands; a name goes to the resolver.
// ERR_ADDRESS_NOT_FOUND when the name does not resolve or the port is not
// 0..65535.
[[nodiscard]] ErrorCode Sock_ParseAddress(const void* anyNode, const char16_t* text, PlatSockAddr* out,
                                          int32_t defaultPort);
// Waits on one socket for reading (or writing) up to seconds (0: not at
// all): 1 ready, 0 not yet, -1 failed (with watchErrors, an error on the
// socket is a failure too).
int Sock_Select(TcpStream* stream, bool forWriting, int seconds, bool watchErrors);
// The socket of a socket stream (STREAM_SOCKET), PLAT_SOCKET_NONE for none
// or for another kind of stream.
PlatSocket Sock_Of(Stream* stream);
// Waits for the pending connect of a stream socket (TimeOut seconds in
// blocking mode, not at all otherwise); a failed connect is made again, at
// most TCP_MAX_RECONNECTS times unless the open flags forbid it. 0 once
// connected, ERR_NEED_MORE_DATA (non-blocking) or ERR_TIMEOUT (blocking)
// while it is still pending, ERR_OPEN_URL when it failed.
[[nodiscard]] ErrorCode Sock_WaitConnected(TcpStream* stream);
// Milliseconds a socket stream (TCP_ or a class built on it) has gone
// without progress: since its connect began or a byte last moved. 0 for
// other streams.
uint32_t Sock_IdleMs(Stream* stream);
// Notes progress of a socket stream (a byte moved) now.
void Sock_NoteActivity(TcpStream* stream);
// The wait function of the sockets: one poll of the record's sockets.
ErrorCode Sock_WaitProc(WaitRecord* record);
// The stream's PrepareWait: adds its socket and itself to the record.
ErrorCode Sock_PrepareWait(Stream* stream, bool forReading, WaitRecord* record);

// Class blocks: TCP_, UDP_, SRVT, SRVU.
extern const MetaEntry g_TcpStreamClasses[];
