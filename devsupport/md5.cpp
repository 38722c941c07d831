#include "devsupport/md5.h"

#include "platform/crypto/md5.h"

namespace avcprobe {

void Md5::Update(const void* data, size_t size) {
  // An empty piece may come with no address (a track without private data).
  if (size > 0) bytes_.append(static_cast<const char*>(data), size);
}

std::string Md5::Hex() const { return Md5Hex(bytes_); }

std::string Md5Hex(const std::string& text) {
  char hex[PLAT_MD5_HEX_CHARS + 1];
  PlatMd5Hex(text.data(), text.size(), hex);
  return hex;
}

}  // namespace avcprobe
