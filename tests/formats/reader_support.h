// Helpers of the container reader tests: reference files read as lines and
// fields, MD5s as the packet lines print them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/h264/md5.h"

namespace readertest {

// The non-empty lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Lower-case hexadecimal MD5 of bytes.
inline std::string Md5(const std::string& bytes) {
  avcprobe::Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Hex();
}

}  // namespace readertest
