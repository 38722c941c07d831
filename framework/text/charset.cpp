/*
 * Resolves character-set names to code-page numbers and converts terminated text between 8-bit
 * encodings and UTF-16. Two resolved numbers are packed into one Charset value; reading bytes
 * unpacks the source half, writing bytes the target half. The host's converter is tried first, and
 * when it reports an error the two void conversions start again from the first character with a
 * plain loop of their own. No state is kept between calls.
 */
#include "framework/text/charset.h"

#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "platform/os/charset.h"

namespace {

// Named character sets: the code page, and the one used when the host
// does not have the first (0: none).
struct NamedCharset {
  const char16_t* Name;
  uint16_t CodePage;
  uint16_t Fallback;
};
constexpr NamedCharset kNamedCharsets[] = {
    {u"UTF-7", CODE_PAGE_UTF7, 0}, {u"UTF-8", CODE_PAGE_UTF8, 0},  {u"Shift_JIS", 932, 0},
    {u"GB2312", 936, 0},           {u"BIG5", 950, 0},              {u"ISO-8859-1", 28591, 1252},
    {u"ISO-8859-2", 28592, 1250},  {u"ISO-8859-3", 28593, 1254},   {u"ISO-8859-4", 28594, 1257},
    {u"ISO-8859-5", 28595, 1251},  {u"ISO-8859-6", 28596, 1256},   {u"ISO-8859-7", 28597, 1253},
    {u"ISO-8859-8", 28598, 1255},
};

size_t ByteLength(const char* bytes) {
  size_t n = 0;
  while (bytes && bytes[n]) ++n;
  return n;
}

// A code-page number given in a name, or 0 when there is none in range.
uint32_t ScanNumber(const char16_t* name, const char16_t* format) {
  int32_t number = 0;
  // The upper bound matters because Charset_Make keeps 16 bits of a number: 70000 would turn into
  // 4464.
  if (Fmt_Scan(name, format, &number) != 1 || number <= 0 || number > 0xFFFF) return 0;
  return static_cast<uint32_t>(number);
}

}  // namespace

uint32_t Charset_CodePage(const char16_t* name) {
  if (!name || !*name) return 0;
  // A number given in the name is returned without asking whether the host has that page; the
  // table rows below are checked.
  if (uint32_t n = ScanNumber(name, u"CP%d")) return n;
  if (uint32_t n = ScanNumber(name, u"windows-%d")) return n;
  for (const NamedCharset& row : kNamedCharsets) {
    if (!Wcs_AsciiIEqual(row.Name, name)) continue;
    if (PlatCharset_IsInstalled(row.CodePage)) return row.CodePage;
    if (row.Fallback && PlatCharset_IsInstalled(row.Fallback)) return row.Fallback;
    return 0;
  }
  return 0;
}

Charset Charset_Open(const char16_t* sourceName, const char16_t* targetName) {
  return Charset_Make(Charset_CodePage(sourceName), Charset_CodePage(targetName));
}

void Charset_ToWide(Charset charset, char16_t* out, size_t size, const char* bytes) {
  if (!out || size == 0) return;
  const size_t length = ByteLength(bytes);
  if (PlatCharset_ToWide(Charset_Source(charset), bytes, length, out, size, nullptr) == ERR_NONE) return;
  size_t n = 0;
  // The cast keeps a byte such as 0xE9 at 0x00E9; where char is signed it would otherwise widen to
  // 0xFFE9.
  for (; n < length && n + 1 < size; ++n) out[n] = static_cast<unsigned char>(bytes[n]);
  out[n] = 0;
}

ErrorCode Charset_TryFromWide(Charset charset, char* out, size_t size, const char16_t* text, size_t* written) {
  return PlatCharset_FromWide(Charset_Target(charset), text, static_cast<size_t>(-1), out, size, written);
}

void Charset_FromWide(Charset charset, char* out, size_t size, const char16_t* text) {
  if (!out || size == 0) return;
  if (Charset_TryFromWide(charset, out, size, text, nullptr) == ERR_NONE) return;
  size_t n = 0;
  // With size 4, "abcd" ends as "abc" and the terminator.
  for (; text && text[n] && n + 1 < size; ++n) out[n] = text[n] < 256 ? static_cast<char>(text[n]) : '*';
  out[n] = 0;
}

void Charset_CopyWide(Charset, char16_t* out, size_t size, const char16_t* text) { Wcs_Copy(out, size, text); }

void Charset_InitSet(CharsetSet* set) {
  // With UTF-8 installed this is 65001 and the next value is 65001 << 16, since a null name
  // resolves to 0.
  set->ToUtf8 = Charset_Open(nullptr, u"UTF-8");
  set->FromUtf8 = Charset_Open(u"UTF-8", nullptr);
  set->ToSystem = Charset_Open(nullptr, nullptr);  // code page 0 both ways: the device's
  set->FromSystem = Charset_Open(nullptr, nullptr);
  set->ToUcs2 = Charset_Open(nullptr, u"UCS-2");
  set->FromUcs2 = Charset_Open(u"UCS-2", nullptr);
  set->ToUtf16 = Charset_Open(nullptr, u"UTF-16");
  set->FromUtf16 = Charset_Open(u"UTF-16", nullptr);
}

void Charset_DoneSet(CharsetSet* set) { *set = CharsetSet{}; }
