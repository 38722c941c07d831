// The host's code-page converter. Code pages carry the numbers the program
// stores and exchanges (65001 UTF-8, 65000 UTF-7, 1252 Western, 28591
// ISO-8859-1, 932 Shift_JIS ...); each maps onto a converter of the C
// library (iconv), except UTF-8, which is converted here directly because
// every XML token goes through it.
//
// Code page 0 is the device's default code page. On this host that is
// UTF-8: PLAT_SYSTEM_CODE_PAGE is the one place where the choice is made.
//
// UTF-8 is converted losslessly for any bytes: a byte that is not part of a
// valid sequence becomes U+DC80..U+DCFF (the byte + 0xDC00) and goes back
// to the same byte, as host file names do (platform/os/path.h). Other code
// pages behave like the system's: bytes they cannot decode become U+FFFD,
// characters they cannot hold become '?'.
//
// Conversions are reentrant; each thread keeps its own open converters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

inline constexpr uint32_t PLAT_CODE_PAGE_UTF7 = 65000;
inline constexpr uint32_t PLAT_CODE_PAGE_UTF8 = 65001;
inline constexpr uint32_t PLAT_SYSTEM_CODE_PAGE = PLAT_CODE_PAGE_UTF8;

// Whether the host can convert the code page (0 always can).
bool PlatCharset_IsInstalled(uint32_t codePage);

// length bytes (a NUL among them ends the text early) to UTF-16, then a
// terminator; *written counts the units before the terminator (may be
// NULL). ERR_NOT_SUPPORTED for a code page the host cannot convert,
// ERR_BUFFER_FULL when the text and its terminator do not fit in size
// units; out then holds nothing usable.
ErrorCode PlatCharset_ToWide(uint32_t codePage, const char* bytes, size_t length, char16_t* out, size_t size,
                             size_t* written);

// length UTF-16 units to bytes, then a NUL; *written counts the bytes
// before it (may be NULL). Errors as PlatCharset_ToWide.
ErrorCode PlatCharset_FromWide(uint32_t codePage, const char16_t* text, size_t length, char* out, size_t size,
                               size_t* written);

// Length of the valid UTF-8 sequence at s (1 to 4, within n bytes; a NUL
// is never a continuation byte) and its code point; 0 when the bytes there
// are not valid UTF-8 (overlong forms, encoded surrogates and values above
// U+10FFFF are not).
size_t PlatCharset_DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp);

// Test hook: answers true for code pages to be treated as not installed
// (they are then refused by every conversion). NULL removes it.
using PlatCharsetMissingFn = bool (*)(void* data, uint32_t codePage);
void PlatCharset_SetMissingHook(PlatCharsetMissingFn fn, void* data);
