// TcpStream and its three subclasses: sockets opened by URL, connect with
// retries, receive and send in blocking and non-blocking mode, the socket
// parameters, and the process-wide start-up of the socket layer.
#include "net/sockets/tcp_stream.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "framework/object/class.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/stream/stream_internal.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/sockets/network_settings.h"
#include "platform/os/clock.h"

using stream_detail::SetCount;

namespace {

constexpr FourCC kTcpClass = FOURCC("TCP_");
constexpr FourCC kUdpClass = FOURCC("UDP_");

// Receive buffer: this size first, then doubled while below the limit
// (30720, then 61440 bytes).
constexpr int kRecvBufferStart = 30720;
constexpr int kRecvBufferLimit = 99999;
// Bytes of a host name or address text in the system code page.
constexpr size_t kHostBytes = 256;
// Ports are parsed as int32_t and later narrowed to uint16_t, so Sock_ParseAddress checks against
// this limit first.
constexpr uint16_t kMaxPort = 65535;

// Shared by the whole process: Net_Startup raises it, Net_Shutdown lowers it, and Tcp_Open refuses
// to open a URL while it is 0.
std::atomic<int32_t> g_networkUsers{0};  // starts not yet shut down

// Relies on the Stream part sitting at the very start of TcpStream, so both pointers have the same
// address.
TcpStream* AsTcp(Stream* stream) { return reinterpret_cast<TcpStream*>(stream); }
Node* NodeOf(TcpStream* t) { return &t->Base.Base; }

// Closes the socket; with recreate makes a new one set up for the stream's
// mode, else also lets the connection go.
bool Sock_Reset(TcpStream* t, bool recreate) {
  // The old socket goes first, so a stream owns at most one descriptor, and Socket is already
  // PLAT_SOCKET_NONE if creating the new one fails below.
  if (t->Socket != PLAT_SOCKET_NONE) {
    PlatSock_Close(t->Socket);
    t->Socket = PLAT_SOCKET_NONE;
  }
  // A recreate keeps Connection, because a retry in Sock_WaitConnected is still the same open
  // stream.
  if (!recreate && t->Connection) {
    Net_Disconnect(t->Connection);
    t->Connection = 0;
  }
  t->Connected = 0;
  if (!recreate) return true;
  const PlatSocket s = PlatSock_Create(t->Datagram != 0);
  if (s == PLAT_SOCKET_NONE) return false;
  // The condition does the work and the body is empty. The loop ends at the first size the host
  // refuses, which leaves the last accepted one in force, or at 122880, which is past the limit.
  for (int bytes = kRecvBufferStart; bytes < kRecvBufferLimit && PlatSock_SetRecvBuffer(s, bytes); bytes *= 2) {
  }
  (void)PlatSock_SetReuseAddress(s, t->ReuseAddress != 0);
  // The socket itself blocks only when the stream is in blocking mode and was also opened with
  // SFLAG_BLOCKING_SOCKET. Otherwise blocking mode is built from a non-blocking socket plus a
  // Sock_Select before each transfer, which is what makes TimeOut effective.
  if (!(t->Blocking && (t->OpenFlags & SFLAG_BLOCKING_SOCKET))) (void)PlatSock_SetNonBlocking(s, true);
  t->Socket = s;
  return true;
}

// A stream socket (not a listener) that has not confirmed its connection.
bool NeedsConnection(const TcpStream* t) { return !t->Datagram && !t->Server && !t->Connected; }

}  // namespace

// A refused connect shows on this host as a writable socket with a pending
// error, or as an error on the socket.
ErrorCode Sock_WaitConnected(TcpStream* t) {
  // One pass judges one connect attempt: it is confirmed, still pending, or refused. A refusal
  // starts a new attempt on a new socket and goes round again.
  for (;;) {
    // In non-blocking mode the time-out of 0 makes this a mere look at the socket, so the function
    // can be called again and again until the connect is settled.
    int ready = Sock_Select(t, true, t->Blocking ? t->TimeOut : 0, true);
    // Writable alone does not prove success, so a pending error turns the result into a refusal
    // and sends it down the retry path.
    if (ready > 0 && PlatSock_PendingError(t->Socket) != 0) ready = -1;
    if (ready > 0) {
      PlatSockAddr peer;
      if (!PlatSock_PeerName(t->Socket, &peer)) return ERR_OPEN_URL;
      t->Connected = 1;
      Sock_NoteActivity(t);
      return ERR_NONE;
    }
    // Running out of time is not retried; only a refusal is. A non-blocking caller gets
    // ERR_NEED_MORE_DATA and is expected to come back.
    if (ready == 0) return t->Blocking ? ERR_TIMEOUT : ERR_NEED_MORE_DATA;
    if (t->OpenFlags & SFLAG_NO_RECONNECT) return ERR_OPEN_URL;
    // The count is cleared by Tcp_Open and not here, so a connect that is finished later by reads
    // or writes draws on the same allowance as the open that began it.
    if (++t->Reconnects > TCP_MAX_RECONNECTS) return ERR_OPEN_URL;
    // The refused socket is replaced rather than reused; Sock_Reset also sets the buffer size,
    // address reuse and blocking mode again on the new one.
    if (!Sock_Reset(t, true)) return ERR_OPEN_URL;
    if (PlatSock_Connect(t->Socket, t->Remote) == PlatSockResult::Failed) return ERR_OPEN_URL;
  }
}

namespace {

// The end of a failed Open: reported once unless silent, socket closed.
ErrorCode OpenFailed(TcpStream* t, uint32_t flags, ErrorCode e) {
  // A time-out is reported to the user as a failure to open the URL, while the caller still
  // receives ERR_TIMEOUT and can tell the two apart.
  if (!(flags & SFLAG_SILENT)) Error_Report(t, nullptr, LANG_GROUP_ERRORS, e == ERR_TIMEOUT ? ERR_OPEN_URL : e);
  (void)Sock_Reset(t, false);
  return e;
}

// Gives NULL for other ids. SetAddressText and GetAddress dereference the result unchecked, so
// they may be used only with these three.
PlatSockAddr* AddressOf(TcpStream* t, uint32_t id) {
  switch (id) {
    case STREAM_LOCAL_ADDRESS: return &t->Local;
    case STREAM_REMOTE_ADDRESS: return &t->Remote;
    case STREAM_PEER_ADDRESS: return &t->Peer;
    default: return nullptr;
  }
}

ErrorCode SetAddressText(TcpStream* t, uint32_t id, const char16_t* text) {
  PlatSockAddr parsed;
  // A local address without a port gets 0, which lets the host pick a free one; the other
  // addresses fall back to the stream's DefaultPort. Parsing goes into a temporary, so a bad text
  // leaves the stored address as it was.
  const ErrorCode e = Sock_ParseAddress(t, text, &parsed, id == STREAM_LOCAL_ADDRESS ? 0 : t->DefaultPort);
  if (e == ERR_NONE) *AddressOf(t, id) = parsed;
  return e;
}

// --- stream operations -----------------------------------------------------------

ErrorCode Tcp_Open(Stream* stream, const char16_t* url, uint32_t flags) {
  // A NULL url means close: the stored URL is emptied, Sock_Reset drops the socket and connection,
  // and the function returns before any address is parsed. The availability checks are skipped
  // then, so closing works even with the network disabled.
  TcpStream* t = AsTcp(stream);
  if (url && t->Settings && !Node_GetBool(t->Settings, NETW_ENABLED)) return OpenFailed(t, flags, ERR_NETWORK);
  (void)Node_SetString(NodeOf(t), STREAM_URL, url ? url : u"");
  if (url && !Net_Available()) return OpenFailed(t, flags, ERR_NOT_SUPPORTED);
  // Listening is only for the server classes, which ask for a blocking
  // socket: a server URL from a playlist must not make the player listen.
  if (url && t->Server && !(flags & SFLAG_BLOCKING_SOCKET)) return OpenFailed(t, flags, ERR_NOT_SUPPORTED);
  if (url && !t->Connection) t->Connection = Net_Connect(Node_Context(NodeOf(t)));
  t->Reconnects = 0;
  // Must be set before Sock_Reset, which reads OpenFlags to choose the mode of the new socket.
  t->OpenFlags = static_cast<int32_t>(flags);
  if (!Sock_Reset(t, url != nullptr)) return OpenFailed(t, flags, ERR_NOT_SUPPORTED);
  if (!url) return ERR_NONE;

  char16_t remote[MAXPATH], local[MAXPATH];
  // The url can carry two addresses, the remote one and the local one to bind to; each is parsed
  // with its own default port.
  Url_SplitAtSign(url, remote, MAXPATH, local, MAXPATH);
  ErrorCode e = SetAddressText(t, STREAM_REMOTE_ADDRESS, remote);
  if (e == ERR_NONE) e = SetAddressText(t, STREAM_LOCAL_ADDRESS, local);
  if (e != ERR_NONE) return OpenFailed(t, flags, e);
  // With connecting switched off the stream has a fresh socket and both addresses, but is neither
  // bound nor connected.
  if (t->NoConnect) return ERR_NONE;

  // Datagram and server sockets need a local address instead of a peer. Only a TCP server goes on
  // to listen; its connections are then fetched through STREAM_ACCEPT.
  if (t->Datagram || t->Server) {
    if (!PlatSock_Bind(t->Socket, t->Local)) return OpenFailed(t, flags, ERR_OPEN_URL);
    if (!t->Datagram && !PlatSock_Listen(t->Socket, TCP_LISTEN_BACKLOG)) return OpenFailed(t, flags, ERR_OPEN_URL);
    return ERR_NONE;
  }
  // "Any address" names no host to connect to (here it would reach the
  // local host).
  if (t->Remote.Addr == 0) return OpenFailed(t, flags, ERR_ADDRESS_NOT_FOUND);
  // Starts the idle clock at the attempt, so Sock_IdleMs does not measure from an earlier
  // connection.
  Sock_NoteActivity(t);
  if (PlatSock_Connect(t->Socket, t->Remote) == PlatSockResult::Failed) return OpenFailed(t, flags, ERR_OPEN_URL);
  e = Sock_WaitConnected(t);
  // ERR_NEED_MORE_DATA comes only from a non-blocking stream. Connected is still 0 then, so the
  // first Sock_Receive or Tcp_Write takes up the wait through NeedsConnection.
  if (e == ERR_NONE || e == ERR_NEED_MORE_DATA) return ERR_NONE;  // a pending connect completes later
  return OpenFailed(t, flags, e);
}

ErrorCode Sock_Receive(TcpStream* t, void* buffer, size_t size, size_t* got, bool some) {
  // Cleared first so that the early returns below report 0 bytes.
  SetCount(got, 0);
  if (t->Socket == PLAT_SOCKET_NONE) return ERR_READ;
  if (NeedsConnection(t)) {
    const ErrorCode e = Sock_WaitConnected(t);
    if (e != ERR_NONE) return e;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  ErrorCode result = ERR_NONE;
  while (size > 0) {
    // The time-out applies to each wait, not to the whole call: a large read that keeps receiving
    // a little may last much longer than TimeOut.
    if (t->Blocking && Sock_Select(t, false, t->TimeOut, true) <= 0) {
      result = ERR_READ;
      break;
    }
    // A datagram that does not fit is cut off by the socket layer and its rest is lost, so the
    // read stops while the next one is still queued.
    if (t->Datagram && size < UDP_MIN_READ) {
      result = ERR_NEED_MORE_DATA;  // room for less than a whole datagram: nothing is taken
      break;
    }
    size_t n = 0;
    const PlatSockResult r =
        PlatSock_Receive(t->Socket, bytes + total, size, &n, t->Datagram ? &t->Peer : nullptr, false);
    if (r != PlatSockResult::Done) {
      result = r == PlatSockResult::WouldBlock ? ERR_NEED_MORE_DATA : ERR_READ;
      break;
    }
    total += n;
    if (n) Sock_NoteActivity(t);
    // Zero bytes mean the end only if nothing was read before. After a partial read the data is
    // returned with ERR_NONE and the next call reports the end.
    if (n == 0 && total == 0) {
      result = ERR_END_OF_FILE;
      break;
    }
    size -= n;
    // A blocking Read goes on until the buffer is full. If 1000 bytes are asked for and 600
    // arrive, then 400, Read makes two passes and returns 1000, while ReadSome or a non-blocking
    // stream returns after the first 600.
    if (!t->Blocking || n == 0 || some) break;
  }
  // The count is set on errors too, so a caller must take the bytes that came before a failure.
  SetCount(got, total);
  return result;
}

ErrorCode Tcp_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  return Sock_Receive(AsTcp(stream), buffer, length, read, false);
}

ErrorCode Tcp_ReadSome(Stream* stream, void* buffer, size_t length, size_t* read) {
  return Sock_Receive(AsTcp(stream), buffer, length, read, true);
}

ErrorCode Tcp_Write(Stream* stream, const void* data, size_t length, size_t* written) {
  TcpStream* t = AsTcp(stream);
  SetCount(written, 0);
  if (t->Socket == PLAT_SOCKET_NONE) return ERR_WRITE;
  if (NeedsConnection(t)) {
    const ErrorCode e = Sock_WaitConnected(t);
    if (e != ERR_NONE) return e;
  }
  // A datagram without a remote address would go to the local host.
  if (t->Datagram && t->Remote.Addr == 0) return ERR_WRITE;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t total = 0;
  ErrorCode result = ERR_NONE;
  while (total < length) {
    // Error flags are not watched here, unlike in the read: a broken socket counts as ready and
    // the send that follows reports the failure.
    if (t->Blocking && Sock_Select(t, true, t->TimeOut, false) <= 0) {
      result = ERR_WRITE;
      break;
    }
    size_t n = 0;
    const PlatSockResult r =
        PlatSock_Send(t->Socket, bytes + total, length - total, &n, t->Datagram ? &t->Remote : nullptr);
    if (r != PlatSockResult::Done) {
      result = r == PlatSockResult::WouldBlock ? ERR_NEED_MORE_DATA : ERR_WRITE;
      break;
    }
    // Leaving here prevents an endless loop when the socket accepts nothing. It is an end of file
    // only if no byte has gone out in this call.
    if (n == 0) {
      if (total == 0) result = ERR_END_OF_FILE;
      break;
    }
    total += n;
    Sock_NoteActivity(t);
    // A non-blocking write makes one send, so it may return ERR_NONE with fewer bytes than asked;
    // the caller continues from the written count.
    if (!t->Blocking) break;
  }
  SetCount(written, total);
  return result;
}

ErrorCode Tcp_SetBlocking(Stream* stream, bool blocking) {
  // Changes how later calls wait, but not the socket itself, whose mode was fixed in Sock_Reset
  // and is chosen again at the next open or reconnect.
  AsTcp(stream)->Blocking = blocking ? 1 : 0;
  return ERR_NONE;
}

// --- parameters -------------------------------------------------------------------

ErrorCode GetSocket(TcpStream* t, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(intptr_t)) return ERR_INVALID_PARAM;
  // Widened to intptr_t because the parameter is pointer-sized; Sock_Of passes a variable of the
  // same type. A closed stream succeeds with PLAT_SOCKET_NONE.
  const intptr_t value = t->Socket;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

// Setter of STREAM_FLAGS: the flags describe how the socket was opened, so they come from
// Tcp_Open, or from the listener in GetAccept.
ErrorCode RefuseSet(TcpStream*, uint32_t, const void*, size_t) { return ERR_NOT_SUPPORTED; }

ErrorCode GetHostName(TcpStream* t, uint32_t, void* out, size_t size) {
  if (!out || size < 3) return ERR_INVALID_PARAM;
  char name[kHostBytes];
  if (!PlatNet_HostName(name, sizeof(name))) return ERR_NETWORK;
  // The size arrives in bytes while the conversion counts characters, hence the division; the same
  // holds in GetAddress.
  Charset_FromSystem(t, static_cast<char16_t*>(out), size / sizeof(char16_t), name);
  return ERR_NONE;
}

ErrorCode GetHostIp(TcpStream*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  char name[kHostBytes];
  uint32_t addr;
  if (!PlatNet_HostName(name, sizeof(name)) || !PlatNet_Resolve(name, &addr)) return ERR_NETWORK;
  const int32_t value = static_cast<int32_t>(PlatNet_HostAddr(PlatSockAddr{PLAT_AF_INET, 0, addr, {}}));
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode GetAddress(TcpStream* t, uint32_t id, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // Works on a copy, so asking for an address never changes the stored one that Open and Write
  // use.
  PlatSockAddr address = *AddressOf(t, id);
  bool ok = true;
  // Local addresses and the remote address of a TCP stream are asked of the socket, which knows
  // the port the host really chose; this fails when there is no socket or no peer. A datagram
  // stream's remote address and the peer address come from the stored fields.
  if (id == STREAM_LOCAL_ADDRESS)
    ok = PlatSock_LocalName(t->Socket, &address);
  else if (id == STREAM_REMOTE_ADDRESS && !t->Datagram)
    ok = PlatSock_PeerName(t->Socket, &address);
  if (!ok) return ERR_INVALID_DATA;
  char dotted[kHostBytes];
  PlatNet_FormatDotted(address.Addr, dotted, sizeof(dotted));
  Fmt_Print(static_cast<char16_t*>(out), size / sizeof(char16_t), u"%s%S:%d",
            t->Datagram ? u"udp://" : u"tcp://", static_cast<const char*>(dotted),
            static_cast<int32_t>(PlatNet_HostPort(address)));
  return ERR_NONE;
}

ErrorCode SetAddress(TcpStream* t, uint32_t id, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // Stores the address without touching the socket: a datagram stream sends to a new remote
  // address from its next write, but nothing is bound or connected again. The text must be
  // terminated, as its size is not passed on.
  return SetAddressText(t, id, static_cast<const char16_t*>(data));
}

ErrorCode ReadInt(const void* data, size_t size, int32_t* value) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // Copied bytewise, so the caller's data need not be aligned.
  std::memcpy(value, data, sizeof(*value));
  return ERR_NONE;
}

ErrorCode ParseHostAddr(TcpStream* t, const char16_t* text, uint32_t* addr) {
  // NULL is refused here although Sock_ParseAddress would take it as empty text. Empty text is
  // allowed and yields address 0, "any"; a port in the text is dropped.
  if (!text) return ERR_INVALID_PARAM;
  PlatSockAddr parsed;
  const ErrorCode e = Sock_ParseAddress(t, text, &parsed, 0);
  if (e == ERR_NONE) *addr = parsed.Addr;
  return e;
}

ErrorCode SetMulticast(TcpStream* t, uint32_t id, const void* data, size_t size) {
  bool ok;
  // The multicast settings live in the socket and not in the stream, so they need an open socket
  // and must be made again after each Sock_Reset.
  if (id == STREAM_MULTICAST_IF) {
    if (!data || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
    uint32_t addr;
    if (const ErrorCode e = ParseHostAddr(t, static_cast<const char16_t*>(data), &addr)) return e;
    ok = PlatSock_SetMulticastInterface(t->Socket, addr);
  } else if (id == STREAM_MULTICAST_TTL) {
    int32_t ttl;
    if (const ErrorCode e = ReadInt(data, size, &ttl)) return e;
    ok = PlatSock_SetMulticastTtl(t->Socket, static_cast<uint8_t>(ttl));
  } else if (id == STREAM_MULTICAST_JOIN) {
    // The data is the two text pointers themselves, so its size must be exactly that of the pair.
    // The caller gives the interface first, whereas PlatSock_JoinGroup takes the group first.
    const char16_t* texts[2];  // interface, group
    if (!data || size != sizeof(texts)) return ERR_INVALID_PARAM;
    std::memcpy(texts, data, sizeof(texts));
    uint32_t interfaceAddr, groupAddr;
    if (const ErrorCode e = ParseHostAddr(t, texts[0], &interfaceAddr)) return e;
    if (const ErrorCode e = ParseHostAddr(t, texts[1], &groupAddr)) return e;
    ok = PlatSock_JoinGroup(t->Socket, groupAddr, interfaceAddr);
  } else {
    return ERR_NONE;
  }
  return ok ? ERR_NONE : ERR_INVALID_DATA;
}

ErrorCode GetBroadcast(TcpStream* t, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  bool on;
  // Read from the socket, since the stream keeps no copy; a reopened stream starts with the host's
  // default again.
  if (!PlatSock_GetBroadcast(t->Socket, &on)) return ERR_INVALID_DATA;
  const int32_t value = on ? 1 : 0;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode SetBroadcast(TcpStream* t, uint32_t, const void* data, size_t size) {
  int32_t value;
  if (const ErrorCode e = ReadInt(data, size, &value)) return e;
  return PlatSock_SetBroadcast(t->Socket, value != 0) ? ERR_NONE : ERR_INVALID_DATA;
}

ErrorCode GetConnect(TcpStream* t, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // The field is stored inverted: 0 means that Open connects.
  const int32_t value = t->NoConnect ? 0 : 1;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode SetConnect(TcpStream* t, uint32_t, const void* data, size_t size) {
  int32_t value;
  if (const ErrorCode e = ReadInt(data, size, &value)) return e;
  // Takes effect at the next Open; a socket already open is left alone.
  t->NoConnect = value ? 0 : 1;
  return ERR_NONE;
}

// A new connection from a listening server stream, as a stream node of its
// own. A datagram "connection" is the sender of the next datagram: the new
// stream shares the listening socket (its first read takes that datagram)
// and sends its replies to the sender.
ErrorCode GetAccept(TcpStream* t, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  if (!t->Server || t->Socket == PLAT_SOCKET_NONE) return ERR_NOT_SUPPORTED;
  // The new node is of the plain class, not a server class, so its Server flag is 0 and it reads
  // and writes like a client stream.
  Node* node = Node_Create(t, t->Datagram ? kUdpClass : kTcpClass);
  if (!node) return ERR_OUT_OF_MEMORY;
  TcpStream* c = reinterpret_cast<TcpStream*>(node);
  c->OpenFlags = t->OpenFlags;
  if (!t->Datagram) {
    PlatSockAddr peer{};
    // On a blocking listener this waits for a client; shutting the listener down ends the wait and
    // leads to the failure path.
    const PlatSocket s = PlatSock_Accept(t->Socket, &peer);
    if (s == PLAT_SOCKET_NONE) {
      Node_Release(node);
      return ERR_OPEN_URL;
    }
    // The node owns the accepted socket from here on. Connected is set at once because an accepted
    // socket has its peer, so NeedsConnection must not start a connect.
    c->Socket = s;
    c->Remote = peer;
    c->Connected = 1;
  } else {
    // One byte is enough, as only the sender is wanted. The last argument makes the receive peek,
    // so the whole datagram stays queued for the new stream's first read.
    uint8_t first;
    size_t got = 0;
    PlatSockAddr from{};
    // A socket shut down for Stop wakes the receive without a sender.
    const bool received = PlatSock_Receive(t->Socket, &first, 1, &got, &from, true) == PlatSockResult::Done &&
                          from.Family == PLAT_AF_INET;
    // A duplicate descriptor lets the new stream close its socket on release without closing the
    // listener's.
    c->Socket = received ? PlatSock_DupAt(t->Socket, 0) : PLAT_SOCKET_NONE;
    if (c->Socket == PLAT_SOCKET_NONE) {
      Node_Release(node);
      return ERR_INVALID_DATA;
    }
    c->Remote = from;
    (void)PlatSock_LocalName(c->Socket, &c->Local);
  }
  // The reference passes to the caller, who must release the node; that closes its socket.
  std::memcpy(out, &node, sizeof(node));
  return ERR_NONE;
}

// --- life ----------------------------------------------------------------------------

ErrorCode Tcp_Create(TcpStream* t) {
  // Marks the stream as having no socket; Sock_Reset would close any other value.
  t->Socket = PLAT_SOCKET_NONE;
  t->DefaultPort = TCP_DEFAULT_PORT;
  t->Blocking = 1;
  t->ReuseAddress = 1;
  // The settings node may be missing. The default time-out is used then, and Tcp_Open skips its
  // check of NETW_ENABLED.
  t->Settings = Node_FindSingleton(t, NETW_CLASS);
  t->TimeOut = t->Settings ? Net_TimeOut(t) : TCP_DEFAULT_TIMEOUT;
  return ERR_NONE;
}

ErrorCode Udp_Create(TcpStream* t) {
  // Sets only what differs from the parent class TCP_; the two server classes below work the same
  // way.
  t->Datagram = 1;
  return ERR_NONE;
}

ErrorCode TcpServer_Create(TcpStream* t) {
  t->Server = 1;
  return ERR_NONE;
}

ErrorCode UdpServer_Create(TcpStream* t) {
  t->Datagram = 1;
  t->Server = 1;
  return ERR_NONE;
}

// The destructor closes the socket and lets the connection go, the same path as a failed open.
void Tcp_Delete(TcpStream* t) { (void)Sock_Reset(t, false); }

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

void Net_Startup(Context*) { g_networkUsers.fetch_add(1, std::memory_order_acq_rel); }

void Net_Shutdown(Context*) {
  // A plain decrement could take the count below 0 after one shutdown too many, and a later start
  // would then not make the network available. The loop lowers it only while it is positive; a
  // failed exchange reloads users and tries again.
  int32_t users = g_networkUsers.load(std::memory_order_acquire);
  while (users > 0 && !g_networkUsers.compare_exchange_weak(users, users - 1, std::memory_order_acq_rel)) {
  }
}

bool Net_Available() { return g_networkUsers.load(std::memory_order_acquire) > 0; }

// There is no connection to set up on this host. The 0 also means "none" to Sock_Reset, which
// therefore never calls Net_Disconnect with it.
uintptr_t Net_Connect(Context*) { return 0; }

void Net_Disconnect(uintptr_t) {}

// ---------------------------------------------------------------------------
// Helpers

ErrorCode Sock_ParseAddress(const void* anyNode, const char16_t* text, PlatSockAddr* out, int32_t defaultPort) {
  // A bare "host:port" is read as a tcp:// address.
  char16_t url[MAXPATH];
  const char16_t* given = text ? text : u"";
  const bool hasScheme = std::u16string_view(given).find(u"://") != std::u16string_view::npos;
  Fmt_Print(url, MAXPATH, u"%s%s", hasScheme ? u"" : u"tcp://", given);
  char16_t host[MAXPATH];
  int32_t port = defaultPort;
  Url_SplitHost(url, nullptr, 0, host, MAXPATH, &port, nullptr, 0);
  // Checked before the cast below, which would turn port 65536 into 0 without notice.
  if (port < 0 || port > kMaxPort) return ERR_ADDRESS_NOT_FOUND;
  char hostBytes[kHostBytes];
  Charset_ToSystem(anyNode, hostBytes, sizeof(hostBytes), host);
  uint32_t addr = 0;
  // Dotted text is tried first, so a numeric address needs no name lookup, which may block. An
  // empty host skips both and leaves address 0, "any", which suits a local address but is refused
  // by Tcp_Open for a TCP client.
  if (hostBytes[0] && !PlatNet_ParseDotted(hostBytes, &addr) && !PlatNet_Resolve(hostBytes, &addr))
    return ERR_ADDRESS_NOT_FOUND;
  *out = PlatNet_MakeAddr(0, static_cast<uint16_t>(port));
  // The parsed address is already in the form PlatSockAddr holds, so it is stored directly instead
  // of going through PlatNet_MakeAddr.
  out->Addr = addr;
  return ERR_NONE;
}

uint32_t Sock_IdleMs(Stream* stream) {
  // The class is checked before the cast, since callers may pass any kind of stream. The 0 for
  // those looks the same as a stream that was active just now.
  if (!stream || !Node_IsA(&stream->Base, kTcpClass)) return 0;
  // Unsigned subtraction stays right when a 32-bit tick counter wraps: last activity at 0xFFFFFFF0
  // and now 0x10 gives 32 ms.
  return PlatClock_Ticks() - AsTcp(stream)->ActiveMs;
}

void Sock_NoteActivity(TcpStream* stream) { stream->ActiveMs = PlatClock_Ticks(); }

PlatSocket Sock_Of(Stream* stream) {
  intptr_t socket = PLAT_SOCKET_NONE;
  // Asks through the parameter instead of casting, so it works for a stream of another class too;
  // one that does not answer STREAM_SOCKET yields PLAT_SOCKET_NONE.
  if (!stream || Node_Get(&stream->Base, STREAM_SOCKET, &socket, sizeof(socket)) != ERR_NONE) return PLAT_SOCKET_NONE;
  return static_cast<PlatSocket>(socket);
}

int Sock_Select(TcpStream* stream, bool forWriting, int seconds, bool watchErrors) {
  // Returns 1 when ready, 0 on time-out and -1 on failure. A missing socket is a failure at once,
  // not something to wait for.
  if (stream->Socket == PLAT_SOCKET_NONE) return -1;
  PlatPollEntry entry{stream->Socket, forWriting ? PLAT_POLL_WRITE : PLAT_POLL_READ, 0};
  // Negative seconds wait without limit and 0 only looks. The value is widened before multiplying,
  // because from 2148 seconds on the microseconds overflow 32 bits.
  const int64_t timeoutUs = seconds < 0 ? -1 : static_cast<int64_t>(seconds) * 1000000;
  const int r = PlatSock_Poll(&entry, 1, timeoutUs);
  if (r <= 0) return r;
  if (watchErrors && (entry.Ready & PLAT_POLL_ERROR)) return -1;
  return 1;  // ready, or hung up (the read then sees the end)
}

// ---------------------------------------------------------------------------
// Classes

const MetaEntry g_TcpStreamClasses[] = {
    MetaClass(kTcpClass),
    MetaSize<TcpStream>(),
    MetaText(CTEXT_NAME, u"TCP protocol"),
    MetaText(CTEXT_SCHEMES, u"tcp"),
    MetaCreate<Tcp_Create>(),
    MetaDelete<Tcp_Delete>(),
    MetaConst(STREAM_KIND, 1),
    META_METHOD(StreamVmt, Open, Tcp_Open),
    META_METHOD(StreamVmt, Read, Tcp_Read),
    META_METHOD(StreamVmt, ReadSome, Tcp_ReadSome),
    META_METHOD(StreamVmt, Write, Tcp_Write),
    META_METHOD(StreamVmt, SetBlocking, Tcp_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, Sock_PrepareWait),

    MetaName(STREAM_FLAGS, u"Flags"),
    MetaType(STREAM_FLAGS, TYPE_INT | TFLAG_READONLY),
    META_STORE(STREAM_FLAGS, TYPE_INT, TcpStream, OpenFlags),
    MetaOptions(STREAM_FLAGS, POPT_NO_SET),
    MetaSet<RefuseSet>(STREAM_FLAGS),
    MetaName(STREAM_TIMEOUT, u"TimeOut"),
    MetaType(STREAM_TIMEOUT, TYPE_INT),
    META_STORE(STREAM_TIMEOUT, TYPE_INT, TcpStream, TimeOut),
    MetaName(STREAM_SOCKET, u"Socket"),
    MetaType(STREAM_SOCKET, TYPE_POINTER | TFLAG_READONLY),
    MetaGet<GetSocket>(STREAM_SOCKET),
    MetaName(STREAM_PORT, u"Port"),
    MetaType(STREAM_PORT, TYPE_INT),
    META_STORE(STREAM_PORT, TYPE_INT, TcpStream, DefaultPort),
    MetaName(NET_HOST_NAME, u"HostName"),
    MetaType(NET_HOST_NAME, TYPE_STRING | TFLAG_READONLY),
    MetaGet<GetHostName>(NET_HOST_NAME),
    MetaName(NET_HOST_IP, u"HostIP"),
    MetaType(NET_HOST_IP, TYPE_INT | TFLAG_READONLY),
    MetaGet<GetHostIp>(NET_HOST_IP),
    MetaName(STREAM_LOCAL_ADDRESS, u"LocalAddress"),
    MetaType(STREAM_LOCAL_ADDRESS, TYPE_STRING | TFLAG_VOLATILE),
    MetaGet<GetAddress>(STREAM_LOCAL_ADDRESS),
    MetaSet<SetAddress>(STREAM_LOCAL_ADDRESS),
    MetaName(STREAM_REMOTE_ADDRESS, u"RemoteAddress"),
    MetaType(STREAM_REMOTE_ADDRESS, TYPE_STRING | TFLAG_VOLATILE),
    MetaGet<GetAddress>(STREAM_REMOTE_ADDRESS),
    MetaSet<SetAddress>(STREAM_REMOTE_ADDRESS),
    MetaName(STREAM_PEER_ADDRESS, u"PeerAddress"),
    MetaType(STREAM_PEER_ADDRESS, TYPE_STRING | TFLAG_VOLATILE),
    MetaGet<GetAddress>(STREAM_PEER_ADDRESS),
    MetaSet<SetAddress>(STREAM_PEER_ADDRESS),
    // Set only; the join takes two text pointers and has no type.
    MetaSet<SetMulticast>(STREAM_MULTICAST_IF),
    MetaSet<SetMulticast>(STREAM_MULTICAST_TTL),
    MetaSet<SetMulticast>(STREAM_MULTICAST_JOIN),
    MetaName(STREAM_BROADCAST, u"Broadcast"),
    MetaType(STREAM_BROADCAST, TYPE_INT | TFLAG_VOLATILE),
    MetaGet<GetBroadcast>(STREAM_BROADCAST),
    MetaSet<SetBroadcast>(STREAM_BROADCAST),
    MetaName(STREAM_REUSE_ADDRESS, u"ReuseAddress"),
    MetaType(STREAM_REUSE_ADDRESS, TYPE_INT),
    META_STORE(STREAM_REUSE_ADDRESS, TYPE_INT, TcpStream, ReuseAddress),
    // Get only, untyped: each read accepts a connection.
    MetaGet<GetAccept>(STREAM_ACCEPT),
    MetaName(STREAM_CONNECT, u"Connect"),
    MetaType(STREAM_CONNECT, TYPE_INT),
    MetaGet<GetConnect>(STREAM_CONNECT),
    MetaSet<SetConnect>(STREAM_CONNECT),
    MetaEnd(FOURCC("STRM"), true),

    MetaClass(kUdpClass),
    MetaText(CTEXT_NAME, u"UDP protocol"),
    MetaText(CTEXT_SCHEMES, u"udp"),
    MetaCreate<Udp_Create>(),
    MetaEnd(kTcpClass, true),

    MetaClass(FOURCC("SRVT")),
    MetaText(CTEXT_NAME, u"TCP Server Protocol"),
    MetaText(CTEXT_SCHEMES, u"tcpserver"),
    MetaCreate<TcpServer_Create>(),
    MetaEnd(kTcpClass, true),

    MetaClass(FOURCC("SRVU")),
    MetaText(CTEXT_SCHEMES, u"udpserver"),
    MetaCreate<UdpServer_Create>(),
    MetaEnd(kTcpClass),
};
