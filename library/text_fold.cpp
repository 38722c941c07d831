#include "library/text_fold.h"

#include <atomic>
#include <cstring>

#include "platform/os/charset.h"
#include "platform/os/text.h"

namespace {

constexpr char16_t kByteEscape = 0xDC00;

// The fold of every unit, by pages of 256 units, each computed when a unit
// of it is first folded: dictionary searches fold every unit they compare,
// and their texts lie on a few pages (the whole table cost a player's
// start, which opens the library before its first sound, about 2 ms).
// Pages are made by whichever thread needs one first and kept for the
// process.
class FoldPages {
 public:
  char16_t operator[](char16_t unit) const {
    const char16_t* page = pages_[unit >> 8].load(std::memory_order_acquire);
    if (!page) page = Make(unit >> 8);
    return page[unit & 0xFF];
  }

 private:
  const char16_t* Make(unsigned index) const {
    auto* page = new char16_t[256];
    for (unsigned i = 0; i < 256; ++i) page[i] = PlatText_ToUpper(static_cast<char16_t>(index << 8 | i));
    const char16_t* made = nullptr;
    if (pages_[index].compare_exchange_strong(made, page, std::memory_order_acq_rel)) return page;
    delete[] page;  // another thread made it first
    return made;
  }

  mutable std::atomic<const char16_t*> pages_[256] = {};
};

const FoldPages& FoldTable() {
  static const FoldPages table;
  return table;
}

// UTF-8 length of one character of text at i (advancing i past it), as the
// platform converter writes it: escaped bytes 1, pairs 4, lone surrogates
// 3 (U+FFFD).
size_t Utf8Length(const char16_t* text, size_t* i) {
  const char16_t c = text[*i];
  ++*i;
  if (c >= kByteEscape + 0x80 && c <= kByteEscape + 0xFF) return 1;
  if (c >= 0xD800 && c <= 0xDBFF && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF) {
    ++*i;
    return 4;
  }
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  return 3;
}

// A forward reader of folded units over UTF-8.
struct FoldedUtf8 {
  const uint8_t* s;
  size_t n;
  size_t pos = 0;
  char16_t pending[2];
  size_t have = 0, at = 0;

  // The next folded unit, or -1 at the end.
  int32_t Next(const FoldPages& fold) {
    if (at == have) {
      have = TextFold_Next(s, n, &pos, pending);
      at = 0;
      if (!have) return -1;
    }
    return fold[pending[at++]];
  }
};

}  // namespace

char16_t TextFold_Unit(char16_t unit) { return FoldTable()[unit]; }

size_t TextFold_Next(const uint8_t* s, size_t n, size_t* pos, char16_t units[2]) {
  const size_t i = *pos;
  if (i >= n) return 0;
  if (s[i] < 0x80) {
    units[0] = s[i];
    *pos = i + 1;
    return 1;
  }
  char32_t cp;
  size_t length = PlatCharset_DecodeUtf8(s + i, n - i, &cp);
  if (length == 0) {
    cp = kByteEscape + s[i];
    length = 1;
  }
  *pos = i + length;
  if (cp >= 0x10000) {
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
  }
  units[0] = static_cast<char16_t>(cp);
  return 1;
}

int TextFold_Compare(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  const FoldPages& fold = FoldTable();
  FoldedUtf8 x{a, na}, y{b, nb};
  for (;;) {
    const int32_t u = x.Next(fold), v = y.Next(fold);
    if (u != v) return u < v ? -1 : 1;
    if (u < 0) return 0;
  }
}

int TextFold_CompareWide(const uint8_t* a, size_t na, const char16_t* b, size_t nb) {
  const FoldPages& fold = FoldTable();
  FoldedUtf8 x{a, na};
  for (size_t j = 0;; ++j) {
    const int32_t u = x.Next(fold), v = j < nb ? fold[b[j]] : -1;
    if (u != v) return u < v ? -1 : 1;
    if (u < 0) return 0;
  }
}

int TextFold_Collate(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  if (const int folded = TextFold_Compare(a, na, b, nb)) return folded;
  const int bytes = std::memcmp(a, b, na < nb ? na : nb);
  if (bytes) return bytes < 0 ? -1 : 1;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

size_t TextFold_ToWide(const uint8_t* s, size_t n, char16_t* out, size_t size) {
  const FoldPages& fold = FoldTable();
  size_t pos = 0, used = 0;
  char16_t units[2];
  while (size_t k = TextFold_Next(s, n, &pos, units)) {
    if (used + k > size) break;
    for (size_t i = 0; i < k; ++i) out[used++] = fold[units[i]];
  }
  return used;
}

size_t Text_ToUtf8Cell(const char16_t* text, char* out, size_t maxBytes) {
  if (!maxBytes) return 0;
  out[0] = 0;
  if (!text) return 0;
  size_t units = 0, bytes = 0;
  while (text[units]) {
    size_t next = units;
    const size_t length = Utf8Length(text, &next);
    if (bytes + length > maxBytes - 1) break;
    bytes += length;
    units = next;
  }
  size_t written = 0;
  if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, text, units, out, maxBytes, &written) != ERR_NONE) {
    out[0] = 0;
    return 0;
  }
  return written;
}
