// Writes bits MSB first, for tests that hand-build bit streams.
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
  // Zero bits up to the next byte boundary.
  void Align() {
    while (bits % 8) Put(0, 1);
  }
  // A byte-aligned 32-bit start code.
  void StartCode(uint32_t code) {
    Align();
    Put(code, 32);
  }
  // The bytes, with 8 readable zero bytes after them (bit readers may look
  // past the data).
  const uint8_t* Data() {
    bytes.resize(bytes.size() + 8, 0);
    bytes.resize(bytes.size() - 8);
    return bytes.data();
  }
};

}  // namespace testsupport
