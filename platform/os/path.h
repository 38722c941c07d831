// Lossless mapping between host (Linux) paths and the program's own path
// form. Inside the program a local path is UTF-16, rooted at '\' and has
// no drive letter; the host's paths are byte strings separated by '/'.
//
//   host                          program
//   '/'                           '\'  ('/' is read as a separator too)
//   valid UTF-8                   the same characters in UTF-16
//   a byte that is not part of    U+DC80..U+DCFF (the byte + 0xDC00), a lone
//   valid UTF-8                   surrogate that valid text never contains
//   '\' inside a name             U+F05C (a private-use character)
//   U+F05C itself (EF 81 9C)      its three bytes as U+DCEF U+DC81 U+DC9C
//
// so every host name comes back byte for byte. A path that does not fit the
// caller's buffer is refused, never cut.
#pragma once

#include <cstddef>

#include "base/types.h"

// Room for any host path (PATH_MAX), terminator included.
inline constexpr size_t PLAT_HOST_PATH_MAX = 4096;

// Host path (terminated UTF-8 bytes) to the program's form; size in
// characters, terminator included. ERR_BUFFER_FULL when it does not fit
// (out then holds the empty text). A relative host path stays relative.
ErrorCode PlatPath_FromHost(const char* host, char16_t* out, size_t size);

// The program's form to a host path; size in bytes, terminator included.
// ERR_BUFFER_FULL when it does not fit, ERR_INVALID_DATA for a lone
// surrogate that no host byte maps to (out then holds the empty text).
ErrorCode PlatPath_ToHost(const char16_t* path, char* out, size_t size);

// One command-line argument: a URL (a scheme followed by "://") is taken
// as text; anything else is a path, made absolute against the current
// folder and mapped as PlatPath_FromHost does.
ErrorCode PlatPath_FromArgument(const char* argument, char16_t* out, size_t size);
