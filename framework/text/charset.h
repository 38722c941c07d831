// Character sets. Text enters the program in many 8-bit encodings (UTF-8
// in XML and zip names, the device's code page in old playlists and tags,
// named character sets in HTTP and playlists) and leaves it as UTF-8 or
// the device's code page. A Charset names one conversion by code pages:
// the source code page in the high 16 bits (bytes read are in it), the
// target code page in the low 16 bits (bytes written are in it). Code page
// 0 is the device's default code page, which on this host is UTF-8
// (platform/os/charset.h). A Charset is a plain value: nothing to free.
//
// Every conversion goes through the host's converter (platform/os/charset.h)
// and falls back to a byte-per-character copy when that fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"


using Charset = uint32_t;

inline constexpr uint32_t CODE_PAGE_UTF7 = 65000;
inline constexpr uint32_t CODE_PAGE_UTF8 = 65001;

constexpr uint32_t Charset_Source(Charset charset) { return charset >> 16; }
constexpr uint32_t Charset_Target(Charset charset) { return charset & 0xFFFF; }
constexpr Charset Charset_Make(uint32_t source, uint32_t target) { return (source & 0xFFFF) << 16 | (target & 0xFFFF); }

// The code page of a character-set name: 0 for NULL or empty; "CP%d" or
// "windows-%d" (prefix case-sensitive) give that number (0 when it is no
// code page number, outside 1..65535); a name of the table of named sets
// (ASCII case-insensitive) gives its code page when the host has it,
// else its fallback code page when the host has that, else 0. Unknown
// names give 0.
uint32_t Charset_CodePage(const char16_t* name);
// Charset_CodePage(source) << 16 | Charset_CodePage(target).
Charset Charset_Open(const char16_t* sourceName, const char16_t* targetName);

// Terminated bytes in the source code page to UTF-16. When the host cannot
// convert them (also when the result does not fit), each byte becomes the
// character of the same value (ISO-8859-1), at most size - 1 of them.
// Always terminated (size in characters; 0 writes nothing).
void Charset_ToWide(Charset charset, char16_t* out, size_t size, const char* bytes);
// UTF-16 to terminated bytes in the target code page. When the host cannot
// convert it (also when the result does not fit), characters below 256
// become one byte each and all others '*', at most size - 1 bytes. Always
// terminated (size in bytes; 0 writes nothing).
void Charset_FromWide(Charset charset, char* out, size_t size, const char16_t* text);
// The host's conversion alone: ERR_NOT_SUPPORTED for a code page it cannot
// convert, ERR_BUFFER_FULL when the result does not fit (out then holds
// nothing usable); otherwise *written (may be NULL) counts the bytes
// before the terminator.
ErrorCode Charset_TryFromWide(Charset charset, char* out, size_t size, const char16_t* text, size_t* written);
// Bounded UTF-16 copy; the charset is not used.
void Charset_CopyWide(Charset charset, char16_t* out, size_t size, const char16_t* text);

// The eight converters a Context keeps ready (object/context_charset.h),
// opened in this order.
struct CharsetSet {
  Charset ToUtf8;
  Charset FromUtf8;
  Charset ToSystem;
  Charset FromSystem;
  Charset ToUcs2;
  Charset FromUcs2;
  Charset ToUtf16;  // "UCS-2" and "UTF-16" name no code page: only the copying functions use them
  Charset FromUtf16;
};

// Opens the eight converters.
void Charset_InitSet(CharsetSet* set);
// Clears them.
void Charset_DoneSet(CharsetSet* set);
