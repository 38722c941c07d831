// Shortcut files are small files of outside data that the file stream reads
// whole when it opens a file for reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "base/types.h"
#include "framework/stream/stream_shortcut.h"
#include "framework/text/wcs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 260) return 0;  // larger files are never read as shortcuts
  for (size_t room : {size_t(1), size_t(16), MAXPATH}) {
    char16_t target[MAXPATH];
    for (char16_t& c : target) c = 0xFFFF;
    if (!Shortcut_Parse(data, size, target, room)) continue;
    // A target is terminated inside the room given and is an absolute path.
    const size_t n = Wcs_Len(target);
    if (n + 1 > room || n == 0 || target[0] != u'\\') abort();
  }
  return 0;
}
