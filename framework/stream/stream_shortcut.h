// Shortcut files: a small text file (below 260 bytes) that names another
// file, which the file stream opens instead when the shortcut is opened
// for reading:
//
//   [decimal digits] '#' target [line end]
//
// where '#' is not followed by ':', the target is either in double quotes
// (anything after the closing quote on the same line is ignored) or runs
// to the line end, and the line end is CR LF, CR or LF. A second line makes
// the file no shortcut. Only absolute local paths are followed: the target
// must begin with '/' or '\' (both are separators); its bytes are UTF-8,
// bytes that are not map as in host paths (platform/os/path.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The target in the program's path form; false when data is no shortcut or
// its target does not fit size.
bool Shortcut_Parse(const uint8_t* data, size_t length, char16_t* target, size_t size);
