// MD5 for the developer tools and tests: digests of header traces, packets
// and decoded planes, compared with the reference tools'. The host's crypto
// library computes it (platform/crypto/md5.h), as it does the program's own
// digests.
#pragma once

#include <cstddef>
#include <string>

namespace avcprobe {

// Keeps the bytes given and digests them in Hex(): what is hashed here (a
// packet, a picture, a trace) is in memory anyway, and the crypto library
// digests a whole buffer at once.
class Md5 {
 public:
  void Update(const void* data, size_t size);

  // Lower-case hexadecimal digest of every byte given so far.
  std::string Hex() const;

 private:
  std::string bytes_;
};

std::string Md5Hex(const std::string& text);

}  // namespace avcprobe
