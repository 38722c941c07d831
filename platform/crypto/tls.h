// TLS client sessions over the host sockets (platform/os/net.h), for the
// secure socket stream. The peer's certificate chain is checked against
// the system's trusted certificates (SSL_CERT_FILE and SSL_CERT_DIR name
// others, as for every program on the host) and its name against the host
// the caller connected to; TLS 1.2 is the oldest version spoken. Like the
// sockets, sessions never raise SIGPIPE and work on non-blocking sockets:
// an operation that cannot finish now answers WantRead or WantWrite and is
// called again, with the same arguments, once the socket is ready.
//
// A session belongs to one thread at a time.
#pragma once

#include <cstddef>

#include "platform/os/net.h"

struct PlatTls;

enum class PlatTlsResult {
  Done,
  WantRead,   // call again when the socket is readable
  WantWrite,  // call again when the socket is writable
  Closed,     // the peer ended the session (or the connection)
  Failed,     // handshake or check failed, or the connection broke
};

// Why the peer's certificate was refused.
enum class PlatTlsCheck {
  Passed,        // no refusal (or the check has not been made yet)
  Untrusted,     // the chain leads to no trusted certificate (also self-signed)
  Expired,       // a certificate of the chain has expired or is not valid yet
  NameMismatch,  // the certificate is not for the host connected to
  Other,         // any other refusal (revoked, bad signature, wrong use ...)
};

// A client session on a connected socket for host (a name, sent as the
// server name, or a dotted address); NULL when the library cannot make one.
// The socket stays the caller's.
PlatTls* PlatTls_Create(PlatSocket socket, const char* host);
// Advances the handshake; Done once the peer is checked and the session is
// up.
PlatTlsResult PlatTls_Handshake(PlatTls* tls);
// Up to length bytes of the peer's data; *got counts them (0 unless Done).
PlatTlsResult PlatTls_Read(PlatTls* tls, void* buffer, size_t length, size_t* got);
// Sends up to length bytes; *sent counts them (0 unless Done).
PlatTlsResult PlatTls_Write(PlatTls* tls, const void* data, size_t length, size_t* sent);
// The outcome of the certificate check of the handshake so far.
PlatTlsCheck PlatTls_Check(const PlatTls* tls);
// Tells the peer the session ends (when the socket takes it at once) and
// frees the session. NULL allowed.
void PlatTls_Free(PlatTls* tls);
