#include "platform/crypto/md5.h"

#include <cstring>

#include "platform/crypto/openssl_api.h"
#include "platform/os/log.h"

void PlatMd5(const void* data, size_t length, uint8_t digest[PLAT_MD5_BYTES]) {
  unsigned int size = 0;
  const PlatOpenSslApi* ssl = PlatOpenSsl_Api();
  if (!ssl || ssl->EVP_Digest(data, length, digest, &size, ssl->EVP_md5(), nullptr) != 1 || size != PLAT_MD5_BYTES) {
    // Only a missing crypto library or one without MD5 gets here; a zero
    // digest never matches what a server expects.
    Plat_Log("MD5 is not available from the crypto library");
    std::memset(digest, 0, PLAT_MD5_BYTES);
  }
}

void PlatMd5Hex(const void* data, size_t length, char out[PLAT_MD5_HEX_CHARS + 1]) {
  uint8_t digest[PLAT_MD5_BYTES];
  PlatMd5(data, length, digest);
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < PLAT_MD5_BYTES; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[PLAT_MD5_HEX_CHARS] = 0;
}
