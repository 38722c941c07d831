// The language table of a Context: the Context's language hooks over it,
// language files and the language archive, and the language strings node LNGS.
#include "framework/stream/lang_context.h"
#include "framework/object/context_charset.h"

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "framework/stream/text_reader.h"
#include "framework/stream/xml.h"
#include "framework/stream/zip.h"
#include "framework/text/charset.h"
#include "framework/text/fourcc.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"

namespace {

constexpr char16_t kEmpty[] = u"";

}  // namespace

// ---------------------------------------------------------------------------
// Context hooks

const char16_t* Text_LangHook(Context* context, FourCC group, int32_t number) {
  // A missing Context or table reads as the empty text, so the caller still gets a valid pointer.
  if (!context || !context->Texts) return kEmpty;
  return Lang_GetText(context->Texts, group, number);
}

int32_t Text_LangNth(Context* context, FourCC group, int32_t n) {
  if (!context || !context->Texts) return -1;
  return Lang_GetNthNumber(context->Texts, group, n);
}

// ---------------------------------------------------------------------------
// Language files

namespace {

char16_t* Find(char16_t* text, char16_t c) {
  for (; *text; ++text)
    if (*text == c) return text;
  return nullptr;
}

// The text of an entry, with each backslash-'n' pair turned into a line feed.
void UnescapeText(char16_t* text) {
  // Rewrites in place: w never overtakes r, because a pair shrinks to one character. Looking at
  // r[1] stays inside the text, since r[0] is not the terminator.
  char16_t* w = text;
  for (const char16_t* r = text; *r; ++r) {
    if (r[0] == u'\\' && r[1] == u'n') {
      *w++ = u'\n';
      ++r;
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
}

}  // namespace

// Each line is cut up in place: a bracketed line selects the language, and the key=text lines
// after it are stored under that language. A malformed line or a failed store ends the reading,
// but entries stored before it stay in the table. The stream is left open for the caller to close.
void Lang_ParseFile(Stream* stream, FourCC wanted) {
  if (!stream) return;
  Context* context = Context_Of(stream);
  TextTable* table = context->Texts;
  if (!table) return;
  TextReader reader{};
  Text_Open(&reader, stream, context);
  Text_SetCharset(&reader, Charset_SetOf(context)->FromUtf8, false);
  Xml_SkipBom(&reader);
  FourCC section = 0;  // the language of the entries; 0 before the first section
  char16_t line[LANG_LINE_CHARS];
  while (Text_ReadLine(&reader, line, CountOf(line))) {
    char16_t* p = line;
    while (Wcs_IsSpace(*p)) ++p;
    if (!*p) continue;
    if (*p == u';') {
      constexpr char16_t kCharset[] = u";CHARSET=";
      // CountOf includes the terminator, hence the - 1: nine characters are compared and the
      // charset name starts at p + 9.
      if (Wcs_CompareN(p, kCharset, CountOf(kCharset) - 1) == 0)
        Text_SetCharset(&reader, Charset_Open(p + CountOf(kCharset) - 1, nullptr), true);
      continue;
    }
    if (*p == u'[') {
      char16_t* close = Find(p, u']');
      if (!close) break;
      *close = 0;
      FourCC language = Str_ToFourCC(p + 1, true);
      if (language == LANG_DEFAULT) language = LANG_ENGLISH;
      // A section in a third language ends the reading instead of being skipped, so the English
      // and wanted sections must stand before any other.
      if (language != LANG_ENGLISH && language != wanted) break;
      section = language;
      continue;
    }
    char16_t* equals = Find(p, u'=');
    if (!equals || !section) break;
    *equals = 0;
    FourCC group = 0;
    int32_t number = 0;
    if (!Lang_ParseKey(p, &group, &number)) continue;  // "=text": no key to file it under
    char16_t* text = equals + 1;
    UnescapeText(text);
    const bool english = section == LANG_ENGLISH;
    if (!Lang_SetFileText(table, english, group, number, text)) break;
  }
  // Every way out of the loop is a break or the end of the lines, so this step, which leaves the
  // reader without a stream, is always reached once reading has begun.
  Text_Open(&reader, nullptr, context);
}

// The name filter runs before a member is opened, so unwanted entries cost only the directory
// walk. A member that cannot be opened is passed over and the rest are still loaded.
void Lang_LoadArchive(Stream* archive, FourCC wanted) {
  ZipDir dir;
  if (!Zip_OpenArchive(&dir, archive, false)) return;
  char16_t name[MAXPATH];
  filepos_t offset = 0;
  while (Zip_NextEntry(&dir, name, CountOf(name), &offset, nullptr)) {
    if (!Lang_IsWantedFile(name, wanted)) continue;
    Stream* member = Zip_OpenEntry(archive, offset, false);
    if (!member) continue;
    Lang_ParseFile(member, wanted);
    Stream_Close(member);
  }
}

// ---------------------------------------------------------------------------
// LNGS

namespace {

TextTable* TableOf(Node* node) { return Node_Context(node)->Texts; }

ErrorCode Strings_Enum(Node* node, Array* outIds) {
  TextTable* table = TableOf(node);
  const size_t count = table ? Lang_Count(table) : 0;
  for (size_t i = 0; i < count; ++i) {
    // Ids are table positions counted from LANG_PARAM_FIRST, so the third entry gets
    // LANG_PARAM_FIRST + 2. Strings_Get subtracts the same base.
    const uint32_t id = LANG_PARAM_FIRST + static_cast<uint32_t>(i);
    if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

ErrorCode Strings_Get(Node* node, uint32_t id, void* out, size_t size) {
  TextTable* table = TableOf(node);
  auto* text = static_cast<char16_t*>(out);
  const size_t count = out ? size / sizeof(char16_t) : 0;
  // Signed, so that an id below LANG_PARAM_FIRST gives a negative index and not a huge one.
  const int32_t index = static_cast<int32_t>(id) - static_cast<int32_t>(LANG_PARAM_FIRST);
  if (index < 0x10000) {
    // Ids below the first entry (the answer for a key not in the table
    // among them) read as the empty text.
    if (!table) {
      Wcs_Copy(text, count, kEmpty);
      return ERR_NONE;
    }
    // Held over both the lookup and the copy, so the text is copied out before another thread that
    // takes this lock can change the table.
    LockGuard lock(table->Lock);
    Wcs_Copy(text, count, Lang_GetEntryText(table, index));
    return ERR_NONE;
  }
  // Reached only by ids at least 0x10000 past LANG_PARAM_FIRST. With the flag set, the id asks for
  // the key of an entry instead of its text.
  if (id & LANG_PARAM_KEY) {
    const int32_t keyIndex = static_cast<int32_t>(id & ~LANG_PARAM_KEY) - static_cast<int32_t>(LANG_PARAM_FIRST);
    if (table) Lang_FormatKey(table, keyIndex, text, count);
    else Wcs_Copy(text, count, kEmpty);
    return ERR_NONE;
  }
  return ERR_INVALID_PARAM;
}

// Ids below LANG_PARAM_FIRST belong to the base class and pass unchanged. For string ids the type
// and name are answered here; other kinds go to the base with the id counted from 0.
uintptr_t Strings_Meta(Node* node, uint32_t id, uint32_t kind) {
  if (id < LANG_PARAM_FIRST) return NodeBase_Meta(node, id, kind);
  if (kind == META_TYPE) return TYPE_STRING | TFLAG_READONLY;
  if (kind == META_NAME) return 0;
  return NodeBase_Meta(node, id - LANG_PARAM_FIRST, kind);
}

// A name is a four-character group followed by four hex digits: MENU012C means group MENU, number
// 0x012C = 300. The cast to int16_t makes FFFE mean -2. A name of another length answers 0, while
// bad digits or an unknown key answer LANG_PARAM_MISSING.
uint32_t Strings_FindParam(Node* node, const char16_t* name) {
  if (Wcs_Len(name) != 8) return 0;
  TextTable* table = TableOf(node);
  uint32_t value = 0;
  for (int i = 4; i < 8; ++i) {
    const int digit = Wcs_HexDigitValue(name[i]);
    if (digit < 0) return LANG_PARAM_MISSING;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  const int index = table ? Lang_FindEntry(table, Str_ToFourCC(name, false), static_cast<int16_t>(value)) : -1;
  return index < 0 ? LANG_PARAM_MISSING : LANG_PARAM_FIRST + static_cast<uint32_t>(index);
}

}  // namespace

// The instance is a plain Node with no fields of its own, because the methods read the strings
// from the table of the node's Context.
const MetaEntry g_LangStringsClass[] = {
    MetaClass(FOURCC("LNGS")),
    MetaFlags(CFLAG_SINGLETON | CFLAG_TRANSIENT),
    MetaSize<Node>(),
    MetaText(CTEXT_PAGE, u"LangStr"),
    META_METHOD(NodeVmt, Enum, Strings_Enum),
    META_METHOD(NodeVmt, Get, Strings_Get),
    META_METHOD(NodeVmt, Meta, Strings_Meta),
    META_METHOD(NodeVmt, FindParam, Strings_FindParam),
    MetaEnd(FOURCC("NODE")),
};
