// Query words written in tests: Q({"FLD_", "PLYC", "EQ__", "INT_", 0}) or
// with a text, Q({"FLD_", "TPE1", "IS__", Str{"abba"}}).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "library/query.h"

// One word of a query written in a test: a FOURCC, a number, or a text
// (Str) that becomes 'STR_' and its words.
struct Str {
  std::string Utf8;
};
struct W {
  std::vector<uint32_t> Words;
  W(const char* fourcc) : Words{FourCCFromChars(fourcc[0], fourcc[1], fourcc[2], fourcc[3])} {}  // NOLINT
  W(uint32_t n) : Words{n} {}  // NOLINT
  W(int n) : Words{static_cast<uint32_t>(n)} {}  // NOLINT
  W(const Str& s) : Words{QUERY_STR} {  // NOLINT
    std::string bytes = s.Utf8 + '\0';
    bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t word;
      std::memcpy(&word, bytes.data() + i, 4);
      Words.push_back(word);
    }
  }
};
inline std::vector<uint32_t> Q(std::initializer_list<W> items) {
  std::vector<uint32_t> out;
  for (const W& w : items) out.insert(out.end(), w.Words.begin(), w.Words.end());
  return out;
}

// The bytes of words, as a stored QURY or QRST cell holds them.
inline std::string WordBytes(const std::vector<uint32_t>& words) {
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint32_t));
}
