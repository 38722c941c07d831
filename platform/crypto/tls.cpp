/*
 * Runs TLS client sessions over sockets that the caller supplies and keeps. Creating a session
 * takes a reference to one shared context, sets the host name or address to verify, and puts a
 * custom BIO between OpenSSL and the socket. Handshake, read and write go down through that BIO;
 * when the socket would block, its retry flag comes back up as WantRead or WantWrite, and the
 * caller repeats the call.
 */
#include "platform/crypto/tls.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform/crypto/openssl_api.h"

struct PlatTls {
  SSL* Ssl;
};

namespace {

// The functions once a session could be made (the table was had).
const PlatOpenSslApi& Ssl() { return *PlatOpenSsl_Api(); }

// --- the socket under the session: sends and receives through the host
// sockets, so that no SIGPIPE is raised and the sockets' test hook applies.

PlatSocket SocketOf(BIO* bio) { return static_cast<PlatSocket>(reinterpret_cast<intptr_t>(Ssl().BIO_get_data(bio))); }

int Bio_Write(BIO* bio, const char* data, size_t length, size_t* written) {
  // SSL_get_error looks at these flags after a failed call, so one left from an earlier
  // would-block would make a real failure look like WantWrite.
  Ssl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  size_t n = 0;
  const PlatSockResult r = PlatSock_Send(SocketOf(bio), data, length, &n, nullptr);
  if (r == PlatSockResult::Done) {
    *written = n;
    return 1;
  }
  if (r == PlatSockResult::WouldBlock) Ssl().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  return 0;
}

int Bio_Read(BIO* bio, char* buffer, size_t length, size_t* got) {
  Ssl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  size_t n = 0;
  const PlatSockResult r = PlatSock_Receive(SocketOf(bio), buffer, length, &n, nullptr, false);
  if (r == PlatSockResult::Done && n > 0) {
    *got = n;
    return 1;
  }
  if (r == PlatSockResult::WouldBlock) Ssl().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  return 0;  // the end of the connection, or a failure
}

// OpenSSL flushes after writing handshake messages and takes 0 as a failure; sends go straight to
// the socket, so nothing is left to flush.
long Bio_Ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int Bio_Create(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO not marked initialised.
  Ssl().BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  // Made once, even with several threads calling; a NULL result is kept too, and later sessions
  // then fail to be created.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = Ssl().BIO_meth_new(Ssl().BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velmora socket");
    if (m) {
      Ssl().BIO_meth_set_write_ex(m, Bio_Write);
      Ssl().BIO_meth_set_read_ex(m, Bio_Read);
      Ssl().BIO_meth_set_ctrl(m, Bio_Ctrl);
      Ssl().BIO_meth_set_create(m, Bio_Create);
    }
    return m;
  }();
  return method;
}

// --- the shared client context, made again when the trusted certificates
// named by the environment change.

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::mutex g_contextLock;
SSL_CTX* g_context = nullptr;
std::string g_contextKey;

// A new reference to the client context, or NULL.
SSL_CTX* AcquireContext() {
  // OpenSSL reads both variables for its default verify paths. The newline keeps them apart: file
  // "a" alone gives "a\n", directory "a" alone gives "\na".
  const std::string key = EnvText("SSL_CERT_FILE") + '\n' + EnvText("SSL_CERT_DIR");
  std::lock_guard<std::mutex> guard(g_contextLock);
  if (!g_context || key != g_contextKey) {
    // Built in a local first, so a failure leaves the old context and key in place and the next
    // call tries again.
    SSL_CTX* context = Ssl().SSL_CTX_new(Ssl().TLS_client_method());
    if (!context) return nullptr;
    Ssl().SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    Ssl().SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Servers that close without a closing alert are common; the protocols
    // above tell a short body by its length.
    Ssl().SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A 40000-byte write can end as Done with 16384 sent, one full record, and the caller goes on
    // from there. A repeated write may pass the same bytes at another address.
    Ssl().SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                       nullptr);
    if (Ssl().SSL_CTX_set_default_verify_paths(context) != 1) {
      Ssl().SSL_CTX_free(context);
      return nullptr;
    }
    Ssl().SSL_CTX_free(g_context);  // sessions still open keep their own reference
    g_context = context;
    g_contextKey = key;
  }
  // Taken under the lock, or another thread could replace and free the context before this caller
  // holds a reference.
  Ssl().SSL_CTX_up_ref(g_context);
  return g_context;
}

bool IsAddress(const char* host) {
  uint32_t addr;
  return PlatNet_ParseDotted(host, &addr);
}

// Must directly follow the failed call on the same thread, since SSL_get_error also reads that
// thread's error queue; this is why callers clear the queue first.
PlatTlsResult Outcome(SSL* ssl, int ret) {
  switch (Ssl().SSL_get_error(ssl, ret)) {
    case SSL_ERROR_WANT_READ: return PlatTlsResult::WantRead;
    case SSL_ERROR_WANT_WRITE: return PlatTlsResult::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return PlatTlsResult::Closed;
    default: return PlatTlsResult::Failed;
  }
}

}  // namespace

PlatTls* PlatTls_Create(PlatSocket socket, const char* host) {
  if (!PlatOpenSsl_Api()) return nullptr;  // no library, no session
  BIO_METHOD* method = SocketMethod();
  SSL_CTX* context = method && host ? AcquireContext() : nullptr;
  if (!context) return nullptr;
  SSL* ssl = Ssl().SSL_new(context);
  Ssl().SSL_CTX_free(context);  // the session holds its own reference
  if (!ssl) return nullptr;
  BIO* bio = Ssl().BIO_new(method);
  bool ok = bio != nullptr;
  if (ok) {
    Ssl().BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    Ssl().SSL_set_bio(ssl, bio, bio);  // the session owns the BIO now
  }
  // An address is matched against the certificate's IP entries and sends no SNI, which carries
  // only DNS names.
  if (ok && IsAddress(host)) {
    ok = Ssl().X509_VERIFY_PARAM_set1_ip_asc(Ssl().SSL_get0_param(ssl), host) == 1;
  } else if (ok) {
    ok = Ssl().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host)) == 1 &&
         Ssl().SSL_set1_host(ssl, host) == 1;
  }
  // Frees the BIO too if it was attached; the socket stays open.
  if (!ok) {
    Ssl().SSL_free(ssl);
    return nullptr;
  }
  Ssl().SSL_set_connect_state(ssl);
  auto* tls = new (std::nothrow) PlatTls{ssl};
  if (!tls) Ssl().SSL_free(ssl);
  return tls;
}

PlatTlsResult PlatTls_Handshake(PlatTls* tls) {
  Ssl().ERR_clear_error();
  const int ret = Ssl().SSL_do_handshake(tls->Ssl);
  return ret == 1 ? PlatTlsResult::Done : Outcome(tls->Ssl, ret);
}

PlatTlsResult PlatTls_Read(PlatTls* tls, void* buffer, size_t length, size_t* got) {
  *got = 0;
  Ssl().ERR_clear_error();
  const int ret = Ssl().SSL_read_ex(tls->Ssl, buffer, length, got);
  return ret == 1 ? PlatTlsResult::Done : Outcome(tls->Ssl, ret);
}

PlatTlsResult PlatTls_Write(PlatTls* tls, const void* data, size_t length, size_t* sent) {
  *sent = 0;
  if (length == 0) return PlatTlsResult::Done;
  Ssl().ERR_clear_error();
  const int ret = Ssl().SSL_write_ex(tls->Ssl, data, length, sent);
  return ret == 1 ? PlatTlsResult::Done : Outcome(tls->Ssl, ret);
}

// OpenSSL also reports X509_V_OK when no certificate has been checked, so Passed has meaning only
// once the handshake got that far.
PlatTlsCheck PlatTls_Check(const PlatTls* tls) {
  switch (Ssl().SSL_get_verify_result(tls->Ssl)) {
    case X509_V_OK: return PlatTlsCheck::Passed;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return PlatTlsCheck::Untrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return PlatTlsCheck::Expired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return PlatTlsCheck::NameMismatch;
    default: return PlatTlsCheck::Other;
  }
}

void PlatTls_Free(PlatTls* tls) {
  if (!tls) return;
  Ssl().ERR_clear_error();
  // Sends the closing alert without waiting for the peer's; calling SSL_shutdown during a
  // handshake is an error. The socket must still be open here.
  if (Ssl().SSL_is_init_finished(tls->Ssl)) (void)Ssl().SSL_shutdown(tls->Ssl);
  Ssl().ERR_clear_error();
  Ssl().SSL_free(tls->Ssl);
  delete tls;
}
