// The character-set converters of a node's Context: the set the Platform
// points Context::Charsets at, or the process-wide defaults, and the
// conversions through them (the converters themselves: text/charset.h).
#pragma once

#include <cstddef>

#include "framework/text/charset.h"

// The converters of the Context of any node (NULL allowed): the set the
// Context's Charsets points to, else a process-wide set opened on first use.
const CharsetSet* Charset_SetOf(const void* anyNode);

// The same conversions with the converters of anyNode's Context.
void Charset_ToUtf8(const void* anyNode, char* out, size_t size, const char16_t* text);
void Charset_FromUtf8(const void* anyNode, char16_t* out, size_t size, const char* bytes);
void Charset_ToSystem(const void* anyNode, char* out, size_t size, const char16_t* text);
void Charset_FromSystem(const void* anyNode, char16_t* out, size_t size, const char* bytes);
void Charset_ToUtf16(const void* anyNode, char16_t* out, size_t size, const char16_t* text);
void Charset_FromUtf16(const void* anyNode, char16_t* out, size_t size, const char16_t* text);
