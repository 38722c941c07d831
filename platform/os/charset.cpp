/*
 * Converts text between numbered code pages and UTF-16 in both directions. A conversion call
 * resolves code page 0, asks the test hook, cuts the input at its first NUL and then goes either
 * to the UTF-8 routines written out here or to an iconv converter. Those converters sit in a
 * per-thread cache with one slot per direction, so a thread that stays with one code page opens
 * each of them once. The conversion routines keep room for a terminator throughout and report a
 * length only on success.
 */
#include "platform/os/charset.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// --- test hook ----------------------------------------------------------------

std::atomic<PlatCharsetMissingFn> g_missing{nullptr};
std::atomic<void*> g_missingData{nullptr};

bool Missing(uint32_t codePage) {
  PlatCharsetMissingFn fn = g_missing.load(std::memory_order_acquire);
  return fn && fn(g_missingData.load(std::memory_order_acquire), codePage);
}

// Callers resolve before they ask Missing, so the hook is given 65001 and not 0.
uint32_t Resolve(uint32_t codePage) { return codePage == 0 ? PLAT_SYSTEM_CODE_PAGE : codePage; }

// --- UTF-8, converted here ---------------------------------------------------

constexpr char16_t kByteEscape = 0xDC00;  // + an undecodable byte 0x80..0xFF
constexpr char32_t kReplacement = 0xFFFD;

ErrorCode Utf8ToWide(const unsigned char* s, size_t n, char16_t* out, size_t size, size_t* written) {
  size_t used = 0;
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {  // ASCII, the most of most texts, as it is
      // The >= keeps one unit for the terminator: with size 4, three characters fit, and the
      // fourth finds used + 1 equal to 4 and fails.
      if (used + 1 >= size) return ERR_BUFFER_FULL;
      out[used++] = s[i++];
      continue;
    }
    char32_t cp;
    size_t length = PlatCharset_DecodeUtf8(s + i, n - i, &cp);
    if (length == 0) {
      // Only one byte is given up, so decoding resumes at the very next one. A lone 0xE9 becomes
      // 0xDCE9. ASCII was handled above, so the result stays within 0xDC80..0xDCFF.
      cp = kByteEscape + s[i];
      length = 1;
    }
    const size_t units = cp >= 0x10000 ? 2 : 1;
    if (used + units >= size) return ERR_BUFFER_FULL;
    if (units == 2) {
      // U+1F600 leaves 0xF600 after the subtraction: its upper ten bits, 0x3D, give 0xD83D and its
      // lower ten, 0x200, give 0xDE00.
      out[used++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[used++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[used++] = static_cast<char16_t>(cp);
    }
    i += length;
  }
  out[used] = 0;
  if (written) *written = used;
  return ERR_NONE;
}

ErrorCode WideToUtf8(const char16_t* text, size_t n, char* out, size_t size, size_t* written) {
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    unsigned char bytes[4];
    size_t length;
    // Tested before the surrogates, because these values lie in the low surrogate range and would
    // otherwise turn into U+FFFD. The second half of a valid pair does not get here: the ++i below
    // has already consumed it.
    if (c >= kByteEscape + 0x80 && c <= kByteEscape + 0xFF) {
      bytes[0] = static_cast<unsigned char>(c - kByteEscape);  // the byte it stands for
      length = 1;
    } else {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = kReplacement;  // a lone surrogate has no UTF-8 form
      }
      if (c < 0x80) {
        bytes[0] = static_cast<unsigned char>(c), length = 1;
      } else if (c < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | c >> 6);
        bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        length = 2;
      } else if (c < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | c >> 12);
        bytes[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        length = 3;
      } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | c >> 18);
        bytes[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        length = 4;
      }
    }
    // The whole sequence is checked before any of it is copied, so a character is never written in
    // part.
    if (used + length >= size) return ERR_BUFFER_FULL;
    std::memcpy(out + used, bytes, length);
    used += length;
  }
  out[used] = 0;
  if (written) *written = used;
  return ERR_NONE;
}

// --- other code pages, through iconv -------------------------------------------

// The C library's name of a code page; false when it has none.
bool IconvName(uint32_t codePage, char* out, size_t size) {
  struct Named {
    uint32_t CodePage;
    const char* Name;
  };
  static constexpr Named kNames[] = {
      {PLAT_CODE_PAGE_UTF7, "UTF-7"}, {20127, "ANSI_X3.4-1968"}, {20866, "KOI8-R"},     {21866, "KOI8-U"},
      {28591, "ISO-8859-1"},          {28592, "ISO-8859-2"},     {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
      {28595, "ISO-8859-5"},          {28596, "ISO-8859-6"},     {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
      {28599, "ISO-8859-9"},          {28603, "ISO-8859-13"},    {28605, "ISO-8859-15"}, {51932, "EUC-JP"},
      {51949, "EUC-KR"},              {50220, "ISO-2022-JP"},    {54936, "GB18030"},    {10000, "MACINTOSH"},
  };
  // The table is searched first, so a number listed in it never reaches the generic CP form below.
  for (const Named& n : kNames) {
    if (n.CodePage == codePage) {
      std::snprintf(out, size, "%s", n.Name);
      return true;
    }
  }
  // UTF-16 forms cannot travel as terminated bytes; everything else goes by
  // its number (CP1252, CP932, CP437 ...).
  if (codePage == 1200 || codePage == 1201 || codePage == PLAT_CODE_PAGE_UTF8) return false;
  // A name made here is only a candidate: whether the C library knows it shows when OpenConverter
  // tries to open it.
  std::snprintf(out, size, "CP%u", static_cast<unsigned>(codePage));
  return true;
}

// The byte order is named because plain "UTF-16" lets iconv add or look for a byte order mark,
// which would show up as an extra unit in the text.
const char* WideName() { return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE"; }

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening and closing converters loads and unloads the C library's
// modules; they are serialised here so that the loader's work in one thread
// is ordered with that of another (the library's own lock is invisible to
// the thread checker).
std::mutex g_moduleLock;

iconv_t LockedOpen(const char* to, const char* from) {
  std::lock_guard<std::mutex> lock(g_moduleLock);
  return iconv_open(to, from);
}

void LockedClose(iconv_t handle) {
  std::lock_guard<std::mutex> lock(g_moduleLock);
  iconv_close(handle);
}

// One open converter per direction and thread, reused while the code page
// stays the same.
struct CachedConverter {
  uint32_t CodePage = 0;
  iconv_t Handle = kNoConverter;
  ~CachedConverter() {
    if (Handle != kNoConverter) LockedClose(Handle);
  }
};

// The cache owns the handle that is returned, so callers must not close it. It stays valid until
// the same thread asks for another code page in the same direction, or ends.
iconv_t OpenConverter(uint32_t codePage, bool toWide) {
  static thread_local CachedConverter cache[2];
  CachedConverter& c = cache[toWide ? 1 : 0];
  // The reset matters because an earlier conversion may have stopped halfway with ERR_BUFFER_FULL
  // and left a stateful converter in a shifted state.
  if (c.Handle != kNoConverter && c.CodePage == codePage) {
    iconv(c.Handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    return c.Handle;
  }
  // The longest name made from a number, "CP4294967295", takes 13 bytes with its NUL.
  char name[32];
  if (!IconvName(codePage, name, sizeof(name))) return kNoConverter;
  iconv_t handle = toWide ? LockedOpen(WideName(), name) : LockedOpen(name, WideName());
  if (handle == kNoConverter) return kNoConverter;
  // The old converter is closed only once the new one is open, so a failed open leaves the slot
  // and its code page as they were.
  if (c.Handle != kNoConverter) LockedClose(c.Handle);
  c.Handle = handle;
  c.CodePage = codePage;
  return handle;
}

// Needs size of at least 1, or the subtraction below would wrap. iconv advances in and o itself,
// so after an error the loop carries on from the exact place where it stopped.
ErrorCode IconvToWide(iconv_t cd, const char* bytes, size_t n, char16_t* out, size_t size, size_t* written) {
  char* in = const_cast<char*>(bytes);
  size_t inLeft = n;
  char* o = reinterpret_cast<char*>(out);
  size_t outLeft = (size - 1) * sizeof(char16_t);  // the terminator's room stays free
  auto putReplacement = [&] {
    if (outLeft < sizeof(char16_t)) return false;
    const char16_t r = static_cast<char16_t>(kReplacement);
    std::memcpy(o, &r, sizeof(r));
    o += sizeof(r);
    outLeft -= sizeof(r);
    return true;
  };
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    // A full buffer is told apart first, since it says nothing about the input and must not
    // produce a replacement character.
    if (errno == E2BIG) return ERR_BUFFER_FULL;
    if (!putReplacement()) return ERR_BUFFER_FULL;
    if (errno == EILSEQ) {
      // Each skipped byte gets its own U+FFFD, and conversion is tried again from the next byte.
      // An incomplete tail gets a single one, however many bytes it has.
      ++in, --inLeft;  // one undecodable byte
    } else {
      inLeft = 0;  // an incomplete sequence at the end
    }
  }
  // A call without input makes the converter deliver whatever it still holds back, which must
  // happen before the length is taken.
  if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) return ERR_BUFFER_FULL;
  const size_t used = static_cast<size_t>(o - reinterpret_cast<char*>(out)) / sizeof(char16_t);
  out[used] = 0;
  if (written) *written = used;
  return ERR_NONE;
}

ErrorCode IconvFromWide(iconv_t cd, const char16_t* text, size_t n, char* out, size_t size, size_t* written) {
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text));
  size_t inLeft = n * sizeof(char16_t);
  char* o = out;
  size_t outLeft = size - 1;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) return ERR_BUFFER_FULL;
    // A character the code page cannot hold (a surrogate pair as one), or
    // a lone surrogate: '?' in its place, through the converter so that a
    // stateful code page stays consistent.
    char16_t first;
    std::memcpy(&first, in, sizeof(first));
    size_t skip = sizeof(char16_t);
    // The pair is skipped as a whole so that it yields one '?' and not two. A high surrogate in
    // the last unit fails the length test and is skipped alone.
    if (first >= 0xD800 && first <= 0xDBFF && inLeft >= 2 * sizeof(char16_t)) {
      char16_t second;
      std::memcpy(&second, in + sizeof(char16_t), sizeof(second));
      if (second >= 0xDC00 && second <= 0xDFFF) skip *= 2;
    }
    in += skip, inLeft -= skip;
    char16_t question = u'?';
    char* q = reinterpret_cast<char*>(&question);
    size_t qLeft = sizeof(question);
    if (iconv(cd, &q, &qLeft, &o, &outLeft) == static_cast<size_t>(-1)) return ERR_BUFFER_FULL;
  }
  // Stateful code pages such as ISO-2022-JP end with an escape sequence back to the initial state.
  // It is written here, so it counts towards the length and can itself fill the buffer.
  if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) return ERR_BUFFER_FULL;
  const size_t used = static_cast<size_t>(o - out);
  out[used] = 0;
  if (written) *written = used;
  return ERR_NONE;
}

}  // namespace

size_t PlatCharset_DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp) {
  if (n == 0) return 0;
  const unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t length;
  char32_t v, min;
  if ((b & 0xE0) == 0xC0) {
    length = 2, v = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, v = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, v = b & 0x07, min = 0x10000;
  } else {
    // Continuation bytes 0x80..0xBF and the values 0xF8..0xFF cannot start a sequence.
    return 0;
  }
  if (length > n) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    v = v << 6 | (s[i] & 0x3F);
  }
  // The minimum for the length rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return length;
}

bool PlatCharset_IsInstalled(uint32_t codePage) {
  codePage = Resolve(codePage);
  if (Missing(codePage)) return false;
  if (codePage == PLAT_CODE_PAGE_UTF8) return true;
  // Both directions must open. The converters stay in this thread's cache, so a conversion that
  // follows can use them at once.
  return OpenConverter(codePage, true) != kNoConverter && OpenConverter(codePage, false) != kNoConverter;
}

ErrorCode PlatCharset_ToWide(uint32_t codePage, const char* bytes, size_t length, char16_t* out, size_t size,
                             size_t* written) {
  if (written) *written = 0;
  // Even empty text needs room for its terminator, and the iconv routines compute size - 1.
  if (!out || size == 0) return ERR_BUFFER_FULL;
  codePage = Resolve(codePage);
  if (Missing(codePage)) return ERR_NOT_SUPPORTED;
  // Null bytes count as empty text: the result is a lone terminator and ERR_NONE.
  const size_t n = bytes ? strnlen(bytes, length) : 0;
  if (codePage == PLAT_CODE_PAGE_UTF8)
    return Utf8ToWide(reinterpret_cast<const unsigned char*>(bytes), n, out, size, written);
  iconv_t cd = OpenConverter(codePage, true);
  if (cd == kNoConverter) return ERR_NOT_SUPPORTED;
  return IconvToWide(cd, bytes, n, out, size, written);
}

ErrorCode PlatCharset_FromWide(uint32_t codePage, const char16_t* text, size_t length, char* out, size_t size,
                               size_t* written) {
  if (written) *written = 0;
  if (!out || size == 0) return ERR_BUFFER_FULL;
  codePage = Resolve(codePage);
  if (Missing(codePage)) return ERR_NOT_SUPPORTED;
  size_t n = 0;
  while (text && n < length && text[n]) ++n;
  if (codePage == PLAT_CODE_PAGE_UTF8) return WideToUtf8(text, n, out, size, written);
  iconv_t cd = OpenConverter(codePage, false);
  if (cd == kNoConverter) return ERR_NOT_SUPPORTED;
  return IconvFromWide(cd, text, n, out, size, written);
}

void PlatCharset_SetMissingHook(PlatCharsetMissingFn fn, void* data) {
  // The data goes first: if the function became visible earlier, Missing could call it with the
  // previous hook's pointer.
  g_missingData.store(data, std::memory_order_release);
  g_missing.store(fn, std::memory_order_release);
}
