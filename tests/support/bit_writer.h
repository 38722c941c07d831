// Writes codes most significant bit first, for tests that craft
// bit-oriented syntax (the video decoders' code tables and escapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct BitWriter {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void Put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if (value >> i & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
  // The bytes, with room for 8 more allocated after them (readers may look
  // 4 bytes past the data).
  const uint8_t* Data() {
    bytes.resize(bytes.size() + 8, 0);
    bytes.resize(bytes.size() - 8);
    return bytes.data();
  }
};

}  // namespace testsupport
