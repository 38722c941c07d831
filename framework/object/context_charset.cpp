/*
 * Picks the converter set for a node and runs one conversion through it. Each wrapper takes the
 * member for its direction from Charset_SetOf and passes it on with the caller's buffer and size
 * unchanged.
 */
#include "framework/object/context_charset.h"

#include "framework/object/context.h"

const CharsetSet* Charset_SetOf(const void* anyNode) {
  if (anyNode) {
    if (const CharsetSet* own = Context_Of(anyNode)->Charsets) return own;
  }
  // Filled once, by the first call that gets this far; concurrent first callers wait for that
  // initialization, so none sees a half-filled set.
  static const CharsetSet defaults = [] {
    CharsetSet set;
    Charset_InitSet(&set);
    return set;
  }();
  return &defaults;
}

void Charset_ToUtf8(const void* anyNode, char* out, size_t size, const char16_t* text) {
  Charset_FromWide(Charset_SetOf(anyNode)->ToUtf8, out, size, text);
}
void Charset_FromUtf8(const void* anyNode, char16_t* out, size_t size, const char* bytes) {
  Charset_ToWide(Charset_SetOf(anyNode)->FromUtf8, out, size, bytes);
}
void Charset_ToSystem(const void* anyNode, char* out, size_t size, const char16_t* text) {
  Charset_FromWide(Charset_SetOf(anyNode)->ToSystem, out, size, text);
}
void Charset_FromSystem(const void* anyNode, char16_t* out, size_t size, const char* bytes) {
  Charset_ToWide(Charset_SetOf(anyNode)->FromSystem, out, size, bytes);
}
// Both sides hold char16_t units, hence Charset_CopyWide instead of a byte conversion.
void Charset_ToUtf16(const void* anyNode, char16_t* out, size_t size, const char16_t* text) {
  Charset_CopyWide(Charset_SetOf(anyNode)->ToUtf16, out, size, text);
}
void Charset_FromUtf16(const void* anyNode, char16_t* out, size_t size, const char16_t* text) {
  Charset_CopyWide(Charset_SetOf(anyNode)->FromUtf16, out, size, text);
}
