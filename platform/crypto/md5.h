// MD5 digests (HTTP Digest authentication), computed by the host's crypto
// library.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t PLAT_MD5_BYTES = 16;

// The digest of length bytes.
void PlatMd5(const void* data, size_t length, uint8_t digest[PLAT_MD5_BYTES]);
