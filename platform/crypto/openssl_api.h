// OpenSSL's functions as MD5 and the TLS sessions use them (md5.cpp,
// tls.cpp). Where the library is a shared one (VELMORA_SSL_LIBRARY, its
// SONAME) it is loaded when a digest or a session is first wanted
// (platform/os/system_library.h): libssl and libcrypto are the largest
// libraries the program uses, and loading them at start-up cost every run
// milliseconds before its first sound. Where it is linked statically (the
// 32-bit ARM build) the table holds the linked functions.
//
// OpenSSL's macros (BIO_set_retry_read, SSL_CTX_set_mode ...) call the
// functions directly; users call the functions they stand for through the
// table instead.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/os/system_library.h"

#define PLAT_OPENSSL_FUNCTIONS(X)                                                                                     \
  X(BIO_get_data)                                                                                                     \
  X(BIO_set_data)                                                                                                     \
  X(BIO_set_init) X(BIO_clear_flags) X(BIO_set_flags) X(BIO_new) X(BIO_get_new_index) X(BIO_meth_new)                 \
      X(BIO_meth_set_write_ex) X(BIO_meth_set_read_ex) X(BIO_meth_set_ctrl) X(BIO_meth_set_create) X(ERR_clear_error) \
          X(EVP_Digest) X(EVP_md5) X(X509_VERIFY_PARAM_set1_ip_asc) X(TLS_client_method) X(SSL_CTX_new)               \
              X(SSL_CTX_free) X(SSL_CTX_up_ref) X(SSL_CTX_ctrl) X(SSL_CTX_set_verify) X(SSL_CTX_set_options)          \
                  X(SSL_CTX_set_default_verify_paths) X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_set_bio)               \
                      X(SSL_get0_param) X(SSL_set1_host) X(SSL_set_connect_state) X(SSL_do_handshake) X(SSL_read_ex)  \
                          X(SSL_write_ex) X(SSL_get_error) X(SSL_get_verify_result) X(SSL_is_init_finished)           \
                              X(SSL_shutdown)

struct PlatOpenSslApi {
  PLAT_OPENSSL_FUNCTIONS(PLAT_LIBRARY_SLOT)
};

// OpenSSL's functions, NULL when the library cannot be loaded. libssl
// loads libcrypto, whose functions are found through it.
inline const PlatOpenSslApi* PlatOpenSsl_Api() {
#ifdef VELMORA_SSL_LIBRARY
  static constexpr const char* kNames[] = {PLAT_OPENSSL_FUNCTIONS(PLAT_LIBRARY_NAME)};
  return PlatSystemLibrary_Table<PlatOpenSslApi>(VELMORA_SSL_LIBRARY, kNames);
#else
#define PLAT_OPENSSL_LINKED(name) &::name,
  static const PlatOpenSslApi api = {PLAT_OPENSSL_FUNCTIONS(PLAT_OPENSSL_LINKED)};
#undef PLAT_OPENSSL_LINKED
  return &api;
#endif
}
