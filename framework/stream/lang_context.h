// The language table of a Context (text/lang.h holds the table itself and
// the format of language files): the Context's language hooks over it, its
// filling from language files and the language archive, and its texts as
// the parameters of the language strings node LNGS.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Context;
struct MetaEntry;
struct Stream;

// The Context's language hooks (context.h) over the table that
// Context::Texts points to: the text of (group, number), and the number of
// the group's n-th text. Without a table: the empty text, and -1.
const char16_t* Text_LangHook(Context* context, FourCC group, int32_t number);
int32_t Text_LangNth(Context* context, FourCC group, int32_t n);

// --- language files ------------------------------------------------------------

// Reads one language file into the table of the stream's Context: the
// English entries never replace a text already present, the wanted
// language's entries replace English ones, whatever the order of the
// files. Reading stops at a section of another language, at an entry
// before any section, at a line without '=' and at a section without ']';
// the entries read before stay. A translated text whose format conversions
// differ from those of the English text of the same key is not taken (the
// English text stays), so a replaced language file cannot hand a format
// to a caller that expects other arguments.
void Lang_ParseFile(Stream* stream, FourCC wanted);
// Parses every wanted member of a language archive (Lang_IsWantedFile,
// text/lang.h).
void Lang_LoadArchive(Stream* archive, FourCC wanted);

// --- LNGS ------------------------------------------------------------------------

// The language strings node (class LNGS, a singleton): the table that
// Context::Texts points to, as parameters. Id 256 + i is the text of entry
// i (read-only string); id (256 + i) | LANG_PARAM_KEY is that entry's key.
// FindParam of a key of eight characters answers its id (LANG_PARAM_MISSING
// for a key not in the table, whose text is empty).
inline constexpr uint32_t LANG_PARAM_FIRST = 256;
inline constexpr uint32_t LANG_PARAM_KEY = 0x100000;
inline constexpr uint32_t LANG_PARAM_MISSING = 255;

extern const MetaEntry g_LangStringsClass[];
