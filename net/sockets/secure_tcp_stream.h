// SecureTcpStream (STCP, "stcp"): a TCP stream whose bytes travel inside a
// TLS client session. The URL is that of TcpStream ("stcp://host:port");
// the host is checked against the server's certificate. In blocking mode
// Open returns once the session is up; in non-blocking mode the connect
// and the handshake go on inside Read and Write, which answer
// ERR_NEED_MORE_DATA meanwhile. A failed handshake or certificate check is
// ERR_OPEN_URL; Stcp_CertProblem tells a refused certificate from the rest.
#pragma once

#include <cstdint>
#include <type_traits>

#include "net/sockets/tcp_stream.h"

struct PlatTls;

inline constexpr FourCC STCP_CLASS = FOURCC("STCP");
// Longest host name the session checks, terminator included (bytes).
inline constexpr size_t STCP_HOST_BYTES = 256;

struct SecureTcpStream {
  TcpStream Base;
  PlatTls* Tls;        // the session; NULL before the connection is up
  int32_t Ready;       // the handshake is done
  int32_t WantsWrite;  // the session waits for the socket to take data
  int32_t CertProblem; // a PlatTlsCheck: why the last handshake refused the server
  char Host[STCP_HOST_BYTES];
};
static_assert(std::is_standard_layout_v<SecureTcpStream>);

// Why the last handshake of a secure socket stream refused the server's
// certificate: a PlatTlsCheck value (0, Passed, also for other streams).
int32_t Stcp_CertProblem(Stream* stream);

extern const MetaEntry g_SecureTcpStreamClass[];
