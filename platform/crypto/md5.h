// MD5 digests (HTTP Digest authentication), computed by the host's crypto
// library.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t PLAT_MD5_BYTES = 16;

inline constexpr size_t PLAT_MD5_HEX_CHARS = 2 * PLAT_MD5_BYTES;

// The digest of length bytes.
void PlatMd5(const void* data, size_t length, uint8_t digest[PLAT_MD5_BYTES]);

// The digest of length bytes in lower-case hexadecimal, NUL-terminated.
void PlatMd5Hex(const void* data, size_t length, char out[PLAT_MD5_HEX_CHARS + 1]);
