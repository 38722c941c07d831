// The secure socket stream: TcpStream's socket with a TLS session on it.
#include "net/sockets/secure_tcp_stream.h"

#include "framework/object/class.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/stream/stream_internal.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "platform/crypto/tls.h"

using stream_detail::SetCount;

namespace {

SecureTcpStream* AsSecure(Stream* stream) { return reinterpret_cast<SecureTcpStream*>(stream); }
TcpStream* TcpOf(SecureTcpStream* s) { return &s->Base; }
const StreamVmt* Plain(SecureTcpStream* s) {
  return reinterpret_cast<const StreamVmt*>(Node_GetInheritedVmt(&s->Base.Base.Base, STCP_CLASS));
}

void EndSession(SecureTcpStream* s) {
  PlatTls_Free(s->Tls);
  s->Tls = nullptr;
  s->Ready = 0;
  s->WantsWrite = 0;
}

// Waits for the socket as the session asked; in non-blocking mode answers
// ERR_NEED_MORE_DATA at once. failure is the answer of a wait that timed out.
ErrorCode WaitFor(SecureTcpStream* s, PlatTlsResult want, ErrorCode failure) {
  s->WantsWrite = want == PlatTlsResult::WantWrite ? 1 : 0;
  TcpStream* t = TcpOf(s);
  if (!t->Blocking) return ERR_NEED_MORE_DATA;
  return Sock_Select(t, s->WantsWrite != 0, t->TimeOut, true) > 0 ? ERR_NONE : failure;
}

// Brings the connection and the session up as far as the mode allows: 0
// once the session is ready.
ErrorCode Advance(SecureTcpStream* s) {
  if (s->Ready) return ERR_NONE;
  TcpStream* t = TcpOf(s);
  if (t->Socket == PLAT_SOCKET_NONE) return ERR_OPEN_URL;
  if (!t->Connected) {
    s->WantsWrite = 1;
    if (const ErrorCode e = Sock_WaitConnected(t)) return e;
  }
  if (!s->Tls && !(s->Tls = PlatTls_Create(t->Socket, s->Host))) return ERR_OPEN_URL;
  for (;;) {
    const PlatTlsResult r = PlatTls_Handshake(s->Tls);
    if (r == PlatTlsResult::Done) {
      s->Ready = 1;
      s->WantsWrite = 0;
      Sock_NoteActivity(t);
      return ERR_NONE;
    }
    if (r != PlatTlsResult::WantRead && r != PlatTlsResult::WantWrite) {
      s->CertProblem = static_cast<int32_t>(PlatTls_Check(s->Tls));
      return ERR_OPEN_URL;
    }
    if (const ErrorCode e = WaitFor(s, r, ERR_TIMEOUT)) return e;
  }
}

ErrorCode Stcp_Open(Stream* stream, const char16_t* url, uint32_t flags) {
  SecureTcpStream* s = AsSecure(stream);
  EndSession(s);
  s->Host[0] = 0;
  s->CertProblem = static_cast<int32_t>(PlatTlsCheck::Passed);
  ErrorCode e = Plain(s)->Open(stream, url, flags);
  if (!url || e != ERR_NONE) return e;
  char16_t host[MAXPATH];
  Url_SplitHost(url, nullptr, 0, host, MAXPATH, nullptr, nullptr, 0);
  Charset_ToSystem(s, s->Host, sizeof(s->Host), host);
  if (!TcpOf(s)->Blocking) return ERR_NONE;  // the handshake goes on in Read and Write
  e = Advance(s);
  if (e == ERR_NONE) return ERR_NONE;
  EndSession(s);
  (void)Plain(s)->Open(stream, nullptr, flags | SFLAG_SILENT);
  if (!(flags & SFLAG_SILENT)) Error_Report(s, nullptr, LANG_GROUP_ERRORS, ERR_OPEN_URL);
  return e == ERR_TIMEOUT ? e : ERR_OPEN_URL;
}

// Moves size bytes through the session with op(done, &n) (a read or a
// write of the bytes after the first done); in non-blocking mode, or for a
// "some" read, it returns after the first piece. failure answers a wait
// that timed out and a broken session; closed answers a session the peer
// ended after some bytes moved (none moved: ERR_END_OF_FILE).
template <typename Op>
ErrorCode Transfer(SecureTcpStream* s, size_t size, size_t* moved, bool some, ErrorCode failure, ErrorCode closed,
                   Op op) {
  SetCount(moved, 0);
  if (const ErrorCode e = Advance(s)) return e;
  const bool once = some || !TcpOf(s)->Blocking;
  size_t total = 0;
  ErrorCode result = ERR_NONE;
  while (total < size) {
    size_t n = 0;
    const PlatTlsResult r = op(total, &n);
    if (r == PlatTlsResult::Done) {
      total += n;
      s->WantsWrite = 0;
      if (n) Sock_NoteActivity(TcpOf(s));
      if (once) break;
    } else if (r == PlatTlsResult::WantRead || r == PlatTlsResult::WantWrite) {
      if (total && once) break;
      if ((result = WaitFor(s, r, failure)) != ERR_NONE) break;
    } else {
      result = r == PlatTlsResult::Closed ? (total ? closed : ERR_END_OF_FILE) : failure;
      break;
    }
  }
  SetCount(moved, total);
  return total && result == ERR_NEED_MORE_DATA ? ERR_NONE : result;
}

ErrorCode Receive(SecureTcpStream* s, void* buffer, size_t size, size_t* got, bool some) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return Transfer(s, size, got, some, ERR_READ, ERR_NONE, [&](size_t done, size_t* n) {
    return PlatTls_Read(s->Tls, bytes + done, size - done, n);
  });
}

ErrorCode Stcp_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  return Receive(AsSecure(stream), buffer, length, read, false);
}

ErrorCode Stcp_ReadSome(Stream* stream, void* buffer, size_t length, size_t* read) {
  return Receive(AsSecure(stream), buffer, length, read, true);
}

ErrorCode Stcp_Write(Stream* stream, const void* data, size_t length, size_t* written) {
  SecureTcpStream* s = AsSecure(stream);
  const auto* bytes = static_cast<const uint8_t*>(data);
  return Transfer(s, length, written, false, ERR_WRITE, ERR_WRITE, [&](size_t done, size_t* n) {
    return PlatTls_Write(s->Tls, bytes + done, length - done, n);
  });
}

// Until the session is up the socket is waited on as the connect and the
// handshake need, whatever the caller is about to do; then as the caller
// asks, unless the session waits to send.
ErrorCode Stcp_PrepareWait(Stream* stream, bool forReading, WaitRecord* record) {
  SecureTcpStream* s = AsSecure(stream);
  const bool writing = s->Ready ? (!forReading || s->WantsWrite) : (s->WantsWrite || !TcpOf(s)->Connected);
  return Sock_PrepareWait(stream, !writing, record);
}

void Stcp_Delete(SecureTcpStream* s) { EndSession(s); }

}  // namespace

int32_t Stcp_CertProblem(Stream* stream) {
  if (!stream || !Node_IsA(&stream->Base, STCP_CLASS)) return static_cast<int32_t>(PlatTlsCheck::Passed);
  return AsSecure(stream)->CertProblem;
}

const MetaEntry g_SecureTcpStreamClass[] = {
    MetaClass(STCP_CLASS),
    MetaSize<SecureTcpStream>(),
    MetaText(CTEXT_NAME, u"Secure TCP protocol"),
    MetaText(CTEXT_SCHEMES, u"stcp"),
    MetaDelete<Stcp_Delete>(),
    META_METHOD(StreamVmt, Open, Stcp_Open),
    META_METHOD(StreamVmt, Read, Stcp_Read),
    META_METHOD(StreamVmt, ReadSome, Stcp_ReadSome),
    META_METHOD(StreamVmt, Write, Stcp_Write),
    META_METHOD(StreamVmt, PrepareWait, Stcp_PrepareWait),
    MetaEnd(FOURCC("TCP_")),
};
