// The three planes of a planar YUV test picture in vectors, filled with one
// value each or with a reproducible pattern.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct YuvPlanes {
  std::vector<uint8_t> Y, U, V;
  void Fill(uint8_t y, uint8_t u, uint8_t v) {
    std::fill(Y.begin(), Y.end(), y);
    std::fill(U.begin(), U.end(), u);
    std::fill(V.begin(), V.end(), v);
  }
  // Bytes of a linear congruential sequence from seed, Y then U then V.
  void Pattern(uint32_t seed) {
    for (auto* plane : {&Y, &U, &V})
      for (uint8_t& b : *plane) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  }
};
