#include "devsupport/md5.h"

#include <cstdint>

#include "platform/crypto/md5.h"

namespace avcprobe {

void Md5::Update(const void* data, size_t size) {
  // An empty piece may come with no address (a track without private data).
  if (size > 0) bytes_.append(static_cast<const char*>(data), size);
}

std::string Md5::Hex() const { return Md5Hex(bytes_); }

std::string Md5Hex(const std::string& text) {
  uint8_t digest[PLAT_MD5_BYTES];
  PlatMd5(text.data(), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace avcprobe
