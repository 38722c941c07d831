/*
 * Finds the bounds of the target in the raw bytes, proves that nothing follows its line, then
 * checks and converts the target.
 */
#include "framework/stream/stream_shortcut.h"

#include <string>

#include "platform/os/path.h"

bool Shortcut_Parse(const uint8_t* data, size_t length, char16_t* target, size_t size) {
  size_t i = 0;
  while (i < length && data[i] >= '0' && data[i] <= '9') ++i;
  if (i >= length || data[i] != '#') return false;
  ++i;
  if (i < length && data[i] == ':') return false;

  size_t start = i, end, lineFrom;
  if (i < length && data[i] == '"') {
    start = i + 1;
    end = start;
    while (end < length && data[end] != '"') ++end;
    if (end >= length) return false;  // no closing quote
    lineFrom = end + 1;
  } else {
    lineFrom = start;
    end = length;  // set at the line end below
  }
  size_t lineEnd = lineFrom;
  while (lineEnd < length && data[lineEnd] != '\r' && data[lineEnd] != '\n') ++lineEnd;
  // Only an unquoted target still has end at length here; a closing quote lies before it.
  if (end == length) end = lineEnd;
  size_t after = lineEnd;
  // The increment happens before the comparison, so CR and LF are both stepped over.
  if (after < length && data[after++] == '\r' && after < length && data[after] == '\n') ++after;
  if (after != length) return false;  // a second line

  if (end <= start) return false;
  std::string host(reinterpret_cast<const char*>(data + start), end - start);
  // A quoted target can span line ends, and a zero byte would cut c_str() short.
  if (host.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return false;
  for (char& c : host)
    if (c == '\\') c = '/';
  if (host[0] != '/') return false;  // only absolute local paths
  return PlatPath_FromHost(host.c_str(), target, size) == ERR_NONE;
}
