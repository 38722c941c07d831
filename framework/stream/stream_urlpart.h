// URL-part stream (UPAT, scheme "urlpart"): a byte window of another
// stream, named by a URL of its own so that pictures and other objects
// embedded in media files open like files. The form is
//   "urlpart://" inner URL "$" items
// where each item is a key, '=', a value and '#':
//   ofs=N#   window offset in the inner stream (decimal, 64-bit; none: 0)
//   len=N#   window length (decimal, 64-bit; none: unknown)
//   mime=T#  content type of the window
//   date=N#  DateSeconds of the inner file's last write when the URL was
//            made; opening fails once the file has changed
// The last '$' ends the inner URL, so inner URLs may contain '$'.
//
// Reads are not limited to the window: readers stop by the format they read
// or by the Length parameter, which answers the window length.
#pragma once

#include <cstddef>
#include <type_traits>

#include "base/types.h"
#include "framework/object/meta.h"
#include "framework/stream/stream.h"

struct UrlPartStream {
  Stream Base;
  Stream* Inner;     // owned reference; NULL while closed
  filepos_t Offset;  // start of the window in the inner stream
  filepos_t Length;  // window length, -1 when the URL gives none
  int32_t Blocking;  // remembered blocking state, handed to each inner stream
};
static_assert(std::is_standard_layout_v<UrlPartStream>);

// Longest inner URL, terminator included: a longer one is refused, never cut
// (a cut URL would name another file).
inline constexpr size_t URLPART_INNER_CHARS = 1024;

// Writes the URL of a window of innerUrl into buffer (size in characters,
// terminator included): the items in the order ofs (when offset > 0), len
// (when length is not 0), mime (when a type is given) and date (when
// innerUrl is a local file whose date can be read; anyNode gives access to
// the Context). ERR_INVALID_DATA for a NULL or empty inner URL and for a
// content type holding '#' or '$' (it would shift the items after it);
// ERR_BUFFER_FULL, with buffer emptied, when the URL does not fit.
[[nodiscard]] ErrorCode UrlPart_Format(const void* anyNode, char16_t* buffer, size_t size, const char16_t* innerUrl,
                                       filepos_t offset, filepos_t length, const char16_t* contentType);

// Class block of UPAT (parent STRM); the built-in class list registers it.
extern const MetaEntry g_UrlPartStreamClass[];
