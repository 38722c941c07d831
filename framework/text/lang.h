// Language texts. Every text a user sees (class display names, parameter
// names on settings pages, value names, messages and errors) is looked up
// by a group FOURCC and a 16-bit number in a TextTable, filled at start-up
// from the language archive: English first as the fallback, the chosen
// language over it.
//
// Language files are UTF-8 text, one entry per line:
//   ; a comment           ;CHARSET=name switches the character set
//   [DE]                  the language of the entries that follow ([DEFAULT]
//                         is English)
//   PLAT006C=Fehler       key '=' text, "\n" in the text is a line feed
// A key is the group's four characters ('_' where shorter) and the number:
// eight or more characters carry it as hexadecimal digits read as a signed
// 16-bit value ("ERR_FFFD" is -3), five to seven as a FOURCC of the
// characters after the fourth ("LANGEN" is number 'EN__'), four or fewer
// have number 0.
//
// The language archive lang.zip holds files named lang_<suffix>.txt:
// lang_std.txt (the LANG list of language names) and one per language.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/runtime/array.h"

struct Allocator;
struct CritSection;

// Languages and the text groups of the framework.
inline constexpr FourCC LANG_ENGLISH = FOURCC("EN__");
inline constexpr FourCC LANG_STANDARD = FOURCC("STD_");   // lang_std.txt
inline constexpr FourCC LANG_DEFAULT = FOURCC("DEFA");    // the [DEFAULT] section, counted as English
inline constexpr FourCC LANG_GROUP_NAMES = FOURCC("LANG");  // language names, number = language
inline constexpr FourCC LANG_GROUP_ERRORS = FOURCC("ERR_"); // ErrorCode texts, number = the code
inline constexpr FourCC LANG_GROUP_PLATFORM = FOURCC("PLAT");

// Shared UI words of group PLAT.
inline constexpr int32_t PLAT_TEXT_YES = 0x66;
inline constexpr int32_t PLAT_TEXT_NO = 0x67;
inline constexpr int32_t PLAT_TEXT_OK = 0x6A;
inline constexpr int32_t PLAT_TEXT_CANCEL = 0x6B;
inline constexpr int32_t PLAT_TEXT_ERROR = 0x6C;
inline constexpr int32_t PLAT_TEXT_NONE = 0x8E;
inline constexpr int32_t PLAT_TEXT_DISABLED = 0x8F;
inline constexpr int32_t PLAT_TEXT_OFF = 0x90;
inline constexpr int32_t PLAT_TEXT_ON = 0x91;
inline constexpr int32_t PLAT_TEXT_KB = 0x92;
inline constexpr int32_t PLAT_TEXT_MB = 0x93;
inline constexpr int32_t PLAT_TEXT_SEC = 0x94;

// Room the program's table reserves at first, and its growth, in bytes.
inline constexpr size_t LANG_TABLE_RESERVE = 5120;
inline constexpr size_t LANG_TABLE_GROWTH = 1024;
// Language-file lines are read up to this many characters.
inline constexpr size_t LANG_LINE_CHARS = 1024;

// The table: entries kept sorted by group (as an unsigned number), then
// number (signed). Each entry is one block from the table's allocator.
// Every operation takes the table's lock unless its name says otherwise;
// the texts handed out are read without it (the table does not change
// after start-up).
struct TextTable {
  Allocator* Alloc;
  Array Entries;  // TextEntry*, in key order
  CritSection* Lock;
};

void Lang_InitTable(TextTable* table, Allocator* allocator, size_t reserve);
// Frees every entry.
void Lang_ClearTable(TextTable* table);
// Clears and deletes the lock.
void Lang_FreeTable(TextTable* table);

// An empty or NULL text removes the entry. An existing entry is left alone
// with keepExisting, or when its text equals text (case-sensitive);
// otherwise it is replaced. False only when memory runs out.
bool Lang_SetText(TextTable* table, bool keepExisting, FourCC group, int32_t number, const char16_t* text);
// The entry's text or the shared empty text; valid until that entry is
// replaced or the table cleared.
const char16_t* Lang_GetText(TextTable* table, FourCC group, int32_t number);
// Copies the text (or the empty text) bounded and terminated into out
// (count characters); answers whether the entry exists.
bool Lang_CopyText(TextTable* table, FourCC group, int32_t number, char16_t* out, size_t count);
// The number of the group's n-th entry (ascending numbers), -1 after the last.
int32_t Lang_GetNthNumber(TextTable* table, FourCC group, int32_t n);
// The entry's index, or -1.
int Lang_FindEntry(TextTable* table, FourCC group, int32_t number);
// The text of the entry at index, or the empty text.
const char16_t* Lang_GetTextAt(TextTable* table, int index);
// The same two with the caller holding the table's lock.
int Lang_FindEntryLocked(TextTable* table, FourCC group, int32_t number);
const char16_t* Lang_GetEntryText(TextTable* table, int index);
// Entries in the table.
size_t Lang_Count(TextTable* table);
// The entry's key: the group's four characters and the number as four
// upper-case hexadecimal digits (its low 16 bits); empty for an index out
// of range. count in characters.
void Lang_FormatKey(TextTable* table, int index, char16_t* out, size_t count);

// Reads a key as language files write it; false for an empty key.
bool Lang_ParseKey(const char16_t* key, FourCC* group, int32_t* number);

// --- language files ------------------------------------------------------------

// Lang_SetText for an entry of a language file: an English entry never
// replaces a text already present and is the reference for its key; any
// other language's entry is a translation, taken only when its format
// conversions match those of the reference (or when there is none yet).
bool Lang_SetFileText(TextTable* table, bool english, FourCC group, int32_t number, const char16_t* text);
// A language file is wanted when its name (without folder and extension)
// is empty or its part after the last '_', as an upper-cased FOURCC, is
// EN__, STD_ or wanted.
bool Lang_IsWantedFile(const char16_t* name, FourCC wanted);

// The default UI language from the user locale's abbreviated language name
// ("DEU", "JPN", "CHT"...): EN__ for fewer than two characters; JPN gives
// JA__, GER DE__, SPA ES__, CHS/ZHI/ZHM CHS_, CHT/ZHH CHT_, PTB PTB_; any
// other name its first two letters (upper-cased) and "__".
FourCC Lang_FromAbbreviation(const char16_t* name);
