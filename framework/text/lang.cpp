// Language texts: the text table, its keys, and which language files a
// language wants.
#include "framework/text/lang.h"

#include <algorithm>
#include <cstring>

#include "framework/runtime/memory.h"
#include "framework/runtime/thread.h"
#include "framework/text/format.h"
#include "framework/text/fourcc.h"
#include "framework/text/wcs.h"

namespace {

constexpr char16_t kEmpty[] = u"";

// A translated text stored before any English text of its key: its format
// conversions have not been compared with the English ones yet.
constexpr uint16_t kEntryUnchecked = 0x01;

// One block per entry: this header, then the terminated text.
struct TextEntry {
  FourCC Group;
  int32_t Number;
  uint16_t Flags;
  uint16_t Reserved;
};
// The text starts directly behind the header, so the header's size must leave it aligned for
// char16_t.
static_assert(sizeof(TextEntry) % alignof(char16_t) == 0);

char16_t* EntryText(TextEntry* e) { return reinterpret_cast<char16_t*>(e + 1); }
// The extra character is the terminator: "Yes" takes the header plus 8 bytes.
size_t EntryBytes(size_t textLength) { return sizeof(TextEntry) + (textLength + 1) * sizeof(char16_t); }

TextEntry** Entries(TextTable* t) { return Array_Data<TextEntry*>(&t->Entries); }
int EntryCount(TextTable* t) { return static_cast<int>(Array_Count<TextEntry*>(&t->Entries)); }

int CompareKeys(FourCC ga, int32_t na, FourCC gb, int32_t nb) {
  if (ga != gb) return ga < gb ? -1 : 1;
  if (na != nb) return na < nb ? -1 : 1;
  return 0;
}

// Index of the entry of (group, number), or of the first entry after it;
// *found tells which.
int Locate(TextTable* t, FourCC group, int32_t number, bool* found) {
  TextEntry** items = Entries(t);
  int lo = 0;
  int hi = EntryCount(t);
  // Binary search with the caller holding the lock. Entries before lo sort below the key and those
  // from hi on do not, so lo == hi is both the match and the insertion point.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareKeys(items[mid]->Group, items[mid]->Number, group, number) < 0) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < EntryCount(t) && items[lo]->Group == group && items[lo]->Number == number;
  return lo;
}

void FreeEntry(TextTable* t, TextEntry* e) {
  // The block's size is worked out again from its text, so a stored text must never change length
  // in place.
  t->Alloc->Free(t->Alloc, e, EntryBytes(Wcs_Len(EntryText(e))));
}

// The text must not be null; StoreText deals with empty texts before it gets here.
TextEntry* NewEntry(TextTable* t, FourCC group, int32_t number, const char16_t* text, uint16_t flags) {
  const size_t length = Wcs_Len(text);
  auto* e = static_cast<TextEntry*>(t->Alloc->Alloc(t->Alloc, EntryBytes(length), 0));
  if (!e) return nullptr;
  *e = TextEntry{group, number, flags, 0};
  std::memcpy(EntryText(e), text, (length + 1) * sizeof(char16_t));
  return e;
}

// Where a text comes from: the program or an English section (the
// reference a translation is checked against), or another language.
enum class Origin { Reference, Translation };

// The format conversions of two texts agree.
bool SameConversions(const char16_t* a, const char16_t* b) {
  // The order of conversions counts: "%s %d" gives "sd" and "%d %s" gives "ds", so a translation
  // that swaps them does not match.
  char kindsA[64];
  char kindsB[64];
  Fmt_ArgumentKinds(a, kindsA, sizeof(kindsA));
  Fmt_ArgumentKinds(b, kindsB, sizeof(kindsB));
  return std::strcmp(kindsA, kindsB) == 0;
}

// Lang_SetText with the check of translations: a translation replaces a
// reference text only when both take the same conversions, and a reference
// text that arrives after a translation keeps it only then.
bool StoreText(TextTable* t, Origin origin, bool keepExisting, FourCC group, int32_t number, const char16_t* text) {
  // Held from the lookup to the last change, so index stays right throughout.
  LockGuard lock(t->Lock);
  bool found = false;
  const int index = Locate(t, group, number, &found);
  TextEntry* old = found ? Entries(t)[index] : nullptr;
  const bool empty = !text || !*text;
  uint16_t flags = origin == Origin::Translation ? kEntryUnchecked : 0;
  if (old) {
    // A translation that passed the check has its flag cleared and counts as a reference from then
    // on; its conversions are the same, so later translations can be compared with it.
    const bool oldIsReference = !(old->Flags & kEntryUnchecked);
    if (origin == Origin::Translation && oldIsReference) {
      // A rejected translation still answers true, because false is kept for running out of
      // memory.
      if (!SameConversions(EntryText(old), text)) return true;
      flags = 0;  // checked
    } else if (origin == Origin::Reference && !oldIsReference && !empty) {
      if (SameConversions(EntryText(old), text)) old->Flags &= static_cast<uint16_t>(~kEntryUnchecked);
      else keepExisting = false;  // the translation does not fit: the reference replaces it
    }
  }
  if (empty) {
    if (old) {
      // Array positions are in bytes, hence the multiplication. The pointer leaves the array
      // before its block is freed.
      Array_Remove(&t->Entries, static_cast<size_t>(index) * sizeof(TextEntry*), sizeof(TextEntry*));
      FreeEntry(t, old);
    }
    return true;
  }
  if (old && (keepExisting || Wcs_Compare(EntryText(old), text) == 0)) {
    if (flags == 0) old->Flags &= static_cast<uint16_t>(~kEntryUnchecked);
    return true;
  }
  // The new block is made before the old one is touched, so a failed allocation leaves the old
  // text in place.
  TextEntry* e = NewEntry(t, group, number, text, flags);
  if (!e) return false;
  if (old) {
    // The key is unchanged, so swapping the pointer in its slot keeps the order.
    Entries(t)[index] = e;
    FreeEntry(t, old);
    return true;
  }
  // Inserting at the index from Locate keeps the array sorted, which every lookup depends on. On
  // failure the block is not in the array and has to be freed here.
  if (!Array_Insert(&t->Entries, static_cast<size_t>(index) * sizeof(TextEntry*), &e, sizeof(e),
                    LANG_TABLE_GROWTH)) {
    FreeEntry(t, e);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text table

void Lang_InitTable(TextTable* table, Allocator* allocator, size_t reserve) {
  // The array and the entry blocks share this allocator, and FreeEntry returns blocks to it, so it
  // must not change while entries exist.
  table->Alloc = allocator ? allocator : Mem_SystemAllocator();
  Array_InitOn(&table->Entries, table->Alloc);
  (void)Array_Reserve(&table->Entries, reserve, LANG_TABLE_GROWTH);  // only a head start
  table->Lock = Lock_Create();
}

void Lang_ClearTable(TextTable* table) {
  LockGuard lock(table->Lock);
  TextEntry** items = Entries(table);
  // The array holds only pointers, so the blocks are freed before it is emptied.
  for (int i = 0; i < EntryCount(table); ++i) FreeEntry(table, items[i]);
  Array_Clear(&table->Entries);
}

void Lang_FreeTable(TextTable* table) {
  // Clearing takes the lock itself, so it has to come before the lock is destroyed.
  Lang_ClearTable(table);
  Array_Free(&table->Entries);
  Lock_Destroy(table->Lock);
  table->Lock = nullptr;
}

bool Lang_SetText(TextTable* table, bool keepExisting, FourCC group, int32_t number, const char16_t* text) {
  return StoreText(table, Origin::Reference, keepExisting, group, number, text);
}

bool Lang_SetFileText(TextTable* table, bool english, FourCC group, int32_t number, const char16_t* text) {
  // english is passed twice: it selects the origin and also serves as keepExisting, so English
  // only fills gaps while another language may overwrite.
  return StoreText(table, english ? Origin::Reference : Origin::Translation, english, group, number, text);
}

const char16_t* Lang_GetText(TextTable* table, FourCC group, int32_t number) {
  LockGuard lock(table->Lock);
  // A missing key gives index -1, which Lang_GetEntryText turns into the empty text.
  return Lang_GetEntryText(table, Lang_FindEntryLocked(table, group, number));
}

bool Lang_CopyText(TextTable* table, FourCC group, int32_t number, char16_t* out, size_t count) {
  LockGuard lock(table->Lock);
  const int index = Lang_FindEntryLocked(table, group, number);
  // Copied while the lock is held, so the caller's text does not depend on later changes to the
  // table, unlike the pointer from Lang_GetText.
  Wcs_Copy(out, count, Lang_GetEntryText(table, index));
  return index >= 0;
}

int32_t Lang_GetNthNumber(TextTable* table, FourCC group, int32_t n) {
  if (n < 0) return -1;
  LockGuard lock(table->Lock);
  bool found = false;
  // INT32_MIN sorts before any other number, so Locate lands on the group's first entry. With that
  // at index 10, n = 2 looks at 12, and the group test below catches running into the next group.
  // The sum is 64-bit because a large n could overflow an int.
  const int64_t index = static_cast<int64_t>(Locate(table, group, INT32_MIN, &found)) + n;
  if (index >= EntryCount(table)) return -1;
  const TextEntry* e = Entries(table)[index];
  return e->Group == group ? e->Number : -1;
}

// The index holds only until an insertion or removal shifts the entries; a caller that needs it
// longer should hold the lock and use Lang_FindEntryLocked.
int Lang_FindEntry(TextTable* table, FourCC group, int32_t number) {
  LockGuard lock(table->Lock);
  return Lang_FindEntryLocked(table, group, number);
}

const char16_t* Lang_GetTextAt(TextTable* table, int index) {
  LockGuard lock(table->Lock);
  return Lang_GetEntryText(table, index);
}

int Lang_FindEntryLocked(TextTable* table, FourCC group, int32_t number) {
  bool found = false;
  const int index = Locate(table, group, number, &found);
  return found ? index : -1;
}

const char16_t* Lang_GetEntryText(TextTable* table, int index) {
  if (index < 0 || index >= EntryCount(table)) return kEmpty;
  return EntryText(Entries(table)[index]);
}

size_t Lang_Count(TextTable* table) {
  LockGuard lock(table->Lock);
  return static_cast<size_t>(EntryCount(table));
}

void Lang_FormatKey(TextTable* table, int index, char16_t* out, size_t count) {
  LockGuard lock(table->Lock);
  if (index < 0 || index >= EntryCount(table)) {
    Wcs_Copy(out, count, kEmpty);
    return;
  }
  const TextEntry* e = Entries(table)[index];
  const FourCC g = e->Group;
  // The group's low byte is its first character. Masking the number keeps negative ones to four
  // digits: -3 is FFFFFFFD and prints as FFFD, which Lang_ParseKey reads back as -3.
  Fmt_Print(out, count, u"%c%c%c%c%04X", static_cast<char16_t>(g & 0xFF), static_cast<char16_t>(g >> 8 & 0xFF),
            static_cast<char16_t>(g >> 16 & 0xFF), static_cast<char16_t>(g >> 24),
            static_cast<uint32_t>(e->Number) & 0xFFFF);
}

bool Lang_ParseKey(const char16_t* key, FourCC* group, int32_t* number) {
  const size_t length = Wcs_Len(key);
  // Both outputs are left untouched for an empty key.
  if (length == 0) return false;
  *group = Str_ToFourCC(key, true);
  if (length >= 8) {
    // Digits are read up to the first character that is not hexadecimal, and only the low 16 bits
    // count: "PLAT006C" gives 0x6C, "PLAT10066" gives 0x66.
    uint32_t value = 0;
    for (const char16_t* p = key + 4; Wcs_HexDigitValue(*p) >= 0; ++p)
      value = value << 4 | static_cast<uint32_t>(Wcs_HexDigitValue(*p));
    *number = static_cast<int16_t>(value & 0xFFFF);
  } else if (length > 4) {
    *number = static_cast<int32_t>(Str_ToFourCC(key + 4, true));
  } else {
    *number = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Language files

bool Lang_IsWantedFile(const char16_t* name, FourCC wanted) {
  if (!name) return true;
  const char16_t* base = name;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'\\' || *p == u'/') base = p + 1;
  size_t length = Wcs_Len(base);
  // Only the last dot ends the name, and a name such as ".txt" is left with length 0.
  for (size_t i = length; i > 0; --i) {
    if (base[i - 1] == u'.') {
      length = i - 1;
      break;
    }
  }
  if (length == 0) return true;
  // Stays 0 without an underscore, so the whole name is then the language: "de.txt" and
  // "lang_de.txt" both give DE__.
  size_t suffix = 0;
  for (size_t i = length; i > 0; --i) {
    if (base[i - 1] == u'_') {
      suffix = i;
      break;
    }
  }
  char16_t part[MAXPATH];
  Wcs_CopyN(part, MAXPATH, base + suffix, length - suffix);
  const FourCC language = Str_ToFourCC(part, true);
  return language == LANG_ENGLISH || language == LANG_STANDARD || language == wanted;
}

FourCC Lang_FromAbbreviation(const char16_t* name) {
  if (Wcs_Len(name) < 2) return LANG_ENGLISH;
  struct Special {
    const char16_t* Name;
    FourCC Language;
  };
  // Names whose first two letters would give another code: JPN would become JP__, and CHS and CHT
  // would both become CH__.
  static constexpr Special kSpecial[] = {
      {u"JPN", FOURCC("JA__")}, {u"GER", FOURCC("DE__")}, {u"SPA", FOURCC("ES__")},
      {u"CHS", FOURCC("CHS_")}, {u"ZHI", FOURCC("CHS_")}, {u"ZHM", FOURCC("CHS_")},
      {u"CHT", FOURCC("CHT_")}, {u"ZHH", FOURCC("CHT_")}, {u"PTB", FOURCC("PTB_")},
  };
  for (const Special& s : kSpecial)
    if (Wcs_AsciiIEqual(name, s.Name)) return s.Language;
  // For example "DEU" is cut to "DE" and becomes DE__.
  char16_t two[3] = {name[0], name[1], 0};
  return Str_ToFourCC(two, true);
}
