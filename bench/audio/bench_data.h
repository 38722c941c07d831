// The committed test fixtures for the audio benchmarks, found from this
// file's path (bench/audio/ beside tests/data/).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The bytes of tests/data/<relative>; empty when the file is missing.
inline std::vector<uint8_t> BenchFixture(const std::string& relative) {
  const std::string file = __FILE__;
  std::ifstream in(file.substr(0, file.rfind("/bench/")) + "/tests/data/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
