// Value and text conversions. Every typed parameter has a text form:
// config.xml stores parameters as attribute texts, the skin sets them from
// attribute texts, settings pages show them and the media library keeps
// cells as text. This file holds the text form of every parameter type (a
// storage form, and a display form for people) and the conversions of the
// basic value kinds: FOURCCs, GUIDs, fractions, integers, 64-bit numbers,
// colours, media times, bit rates and URL components.
//
// All writers take caller buffers with sizes in characters (terminator
// included) and always terminate what they write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"
#include "framework/runtime/fraction.h"
#include "framework/text/fourcc.h"

// Display formats: bits 24-28 of a type word (Type_Format).
inline constexpr uint32_t DISPLAY_HEX = 1;           // numbers as "0x%08X"
inline constexpr uint32_t DISPLAY_PERCENT = 2;       // ints in 1/1024 units, fractions as percent
inline constexpr uint32_t DISPLAY_KBYTES = 3;        // a size in kilobytes (" KB" in display form)
inline constexpr uint32_t DISPLAY_DURATION = 4;      // a span of media time in ticks (its text is any tick value's)
inline constexpr uint32_t DISPLAY_CHECKBOX = 6;      // a boolean shown as a check box on a settings page
inline constexpr uint32_t DISPLAY_KEYWORDS = 7;      // the value is named by the keyword list
inline constexpr uint32_t DISPLAY_FOURCC_UPPER = 8;  // FOURCCs read upper-cased
inline constexpr uint32_t DISPLAY_HOTKEY = 9;        // a key code
inline constexpr uint32_t DISPLAY_XLENGTH = 12;      // a horizontal skin length (scaled)
inline constexpr uint32_t DISPLAY_YLENGTH = 13;      // a vertical skin length (scaled)
inline constexpr uint32_t DISPLAY_BITRATE = 14;      // bytes per second, shown as a bit rate

// The type word of a boolean setting: saved, and a check box on its class's
// settings page.
inline constexpr uint32_t TYPE_BOOL_SETTING = Type_WithFormat(TYPE_BOOL | TFLAG_SAVE | TFLAG_SETTING, DISPLAY_CHECKBOX);
// The metadata of a boolean setting stored in member of the instance record.
#define META_BOOL_SETTING(id, name, Record, member) \
  MetaName((id), (name)), MetaType((id), TYPE_BOOL_SETTING), META_STORE((id), TYPE_BOOL, Record, member)

// Type codes without a name in the metadata: a point of two 16-bit
// integers (x in the low half) and a 16-byte GUID.
inline constexpr uint32_t TYPE_POINT16 = 28;
inline constexpr uint32_t TYPE_GUID = 35;

// The usual 16-byte GUID layout.
struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// The context of one conversion, filled by the caller (the Context and the
// parameter's metadata are completed by Value_SetFromText and
// Value_LoadParamMeta). Nothing in it is owned.
struct ParamTextInfo {
  Context* Ctx;
  Node* Scope;             // references are resolved from this node and its tree parents
  int32_t ScaleX;          // skin length scales, 16.16 fixed point; 0 = no scaling
  int32_t ScaleY;
  FourCC ClassFilter;      // a node-typed value must belong to this class; 0 = NODE
  const char16_t* Keywords;  // comma-separated names of the values 0, 1, 2, ... (display format 7)
  const Array* Names;      // NameMap of named nodes visible to the text; NULL or empty = none
};

// Hands a text that is an expression (or that could not be converted) to
// the skin's compiler: answers 0 when it took it. info is NULL and user 1
// for a text that failed to convert while the caller asked to keep such
// texts (user non-zero).
using ValueExprFn = int (*)(Node* node, const ParamInfo* param, ParamTextInfo* info, const char16_t* text,
                            uintptr_t user);

// --- typed values -------------------------------------------------------------

// The text form of a value of the type word's type (valueSize 0: the
// type's size). False, with the empty text written, only when the type
// word has TFLAG_OMIT_EMPTY and the value is all zero (a text: empty).
// Types without a text form give the empty text and true.
bool Value_ToText(char16_t* out, size_t size, const void* value, size_t valueSize, uint32_t typeWord);

// Reads a value of the type word's type from text into out (outSize bytes).
// False when the type has no text form, a needed part is missing, out is too
// small, or a reference needs an info that is not given.
bool Value_FromText(void* out, size_t outSize, uint32_t typeWord, ParamTextInfo* info, const char16_t* text);

// Converts text and sets parameter param of node with it; expressions go
// to callback (may be NULL). True when the value was set or the callback
// took the text. info may be NULL.
bool Value_SetFromText(const char16_t* text, Node* node, const ParamInfo* param, ParamTextInfo* info,
                       ValueExprFn callback, uintptr_t user);

// An integer: a keyword's position in the info's keyword list, else
// Str_ToInt(text, -1); skin lengths (display formats 12, 13) are scaled by
// the info's scale, (n x scale + 0x8000) >> 16, when the scale is not 0.
int32_t Value_ParseInt(const char16_t* text, uint32_t typeWord, const ParamTextInfo* info);

// Puts the keyword list (display format 7, else none) and the class filter
// (TYPE_NODE: META_CLASS_FILTER, else NODE) of parameter id into info.
void Value_LoadParamMeta(ParamTextInfo* info, Node* node, uint32_t id, uint32_t typeWord);

// Reads "( x , y )" into a TYPE_POINT16 value, both scaled like skin
// lengths, and sets *size to 4. False for any other type, without info,
// without a match or with less than 4 bytes of room (*size is the room).
bool Value_ReadPoint(void* out, size_t* size, uint32_t typeWord, const ParamTextInfo* info, const char16_t** cursor);

// --- basic conversions --------------------------------------------------------

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, no braces.
void Str_FromGuid(char16_t* out, size_t size, const Guid* guid);
// An optional '{', then the form above; false (and a zero GUID) unless all
// 11 fields are read.
bool Str_ToGuid(const char16_t* text, Guid* guid);

// mode 0: decimal; above 0: hexadecimal; below 0: blanks skipped, then
// hexadecimal after "0x", else decimal. 0 when nothing is read.
int32_t Str_ToInt(const char16_t* text, int mode);
// "%d", or "0x%08X" with hex.
void Str_FromInt(char16_t* out, size_t size, int32_t value, bool hex);

// "0x" and 16 hexadecimal digits, high word first.
int64_t Str_ToHex64(const char16_t* text);
void Str_FromHex64(char16_t* out, size_t size, int64_t value);

// Decimal text with a fixed number of decimals (at most 9). percent > 0:
// the value in percent with '%' appended; percent < 0: in percent without
// the sign. A zero denominator is the value 0.
void Str_FromFraction(char16_t* out, size_t size, const Fraction* fraction, int percent, int decimals);
// Blanks skipped, then a decimal number (Text_ReadDecimal); percent divides
// by 100. False (and 0/0) when no number is read.
bool Str_ToFraction(const char16_t* text, Fraction* fraction, bool percent);

// Colour words hold red in the low byte (0xAABBGGRR). Written as '#' and
// RRGGBBAA, the AA pair dropped when it is 00; read with an optional '#'
// (more than 6 digits: RRGGBBAA, otherwise RRGGBB with alpha 0).
void Str_FromColor(char16_t* out, size_t size, uint32_t colour);
uint32_t Str_ToColor(const char16_t* text);

// Media time: [-][[h:]m:]s[.fraction]; saturates at the limits of Tick.
Tick Str_ToTicks(const char16_t* text);
// Media time as text: milliseconds mode writes "%d.%02d ms"; otherwise
// h:mm:ss, m:ss, mm:ss (two-digit minutes) or s.mmm / 0:ss, with ".mmm"
// appended when withMilliseconds.
void Str_FromTicks(char16_t* out, size_t size, Tick ticks, bool millisecondsMode, bool withMilliseconds,
                   bool twoDigitMinutes);

// "%d kbit/s" below 1000 kbit/s, else "%d.%02d Mbit/s".
void Str_FromBitrate(char16_t* out, size_t size, int32_t bytesPerSecond);

// Copies text, turning '_' and "%20" into spaces.
void Str_UnderlineToSpace(char16_t* out, size_t size, const char16_t* text);

// Percent-encodes text for a URL: its UTF-8 bytes that are ASCII letters,
// digits or one of "$+-._" are copied, every other byte becomes '%' and
// two upper-case hexadecimal digits. The output ends before the first
// byte that does not fit whole. anyNode names the Context (may be NULL).
void Url_Encode(const void* anyNode, char16_t* out, size_t size, const char16_t* text);

// 0 gives 0/1; otherwise the mantissa over a power of two, narrowed, the
// sign on the numerator. Magnitudes beyond 31 bits saturate; NaN gives 0/1.
void Value_FractionFromDouble(Fraction* fraction, double value);
