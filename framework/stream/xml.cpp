/*
 * Reads XML as a forward-only pull parser over a TextReader and writes indented XML through nested
 * XmlWriter records. On the reading side, Xml_ReadTag opens a tag, the attribute calls consume it
 * up to its end, and the text and child calls then work on the content. InTag and EmptyElement
 * carry the position between these calls, so their order matters. On the writing side a start tag
 * stays open until the first child or the end of the element, and each child writes to its
 * parent's stream.
 */
#include "framework/stream/xml.h"
#include "framework/object/context_charset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/stream/stream.h"
#include "framework/text/wcs.h"

using namespace text_detail;

namespace {

constexpr size_t kPrintfSize = 1024;  // characters Xml_Printf formats into

size_t Buffered(const TextReader* reader) { return static_cast<size_t>(reader->Buffer.Write - reader->Buffer.Read); }

// Consumes bytes up to (not including) the next byte b; false when the data
// ends first.
bool SkipToByte(TextReader* reader, uint8_t b) {
  // memchr sees only the buffered bytes. Dropping them all after a miss leaves the buffer empty,
  // so the next PeekByte has to fetch more or report the end.
  while (PeekByte(reader) >= 0) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(reader->Buffer.Read, b, Buffered(reader)));
    if (hit) {
      Advance(reader, static_cast<size_t>(hit - reader->Buffer.Read));
      return true;
    }
    Advance(reader, Buffered(reader));
  }
  return false;
}

// Consumes everything up to and including marker; false when the data ends
// first.
bool SkipPast(TextReader* reader, const char* marker) {
  while (SkipToByte(reader, static_cast<uint8_t>(marker[0]))) {
    if (MatchBytes(reader, marker)) return true;
    // Advances by one byte, not by the marker's length, so overlapping starts are found: in "--->"
    // the match for "-->" fails at the first '-' and succeeds at the second.
    Advance(reader, 1);
  }
  return false;
}

void ClearFlags(TextReader* reader) { reader->InTag = reader->EmptyElement = false; }

// Tag names that start no element: processing instructions, the document
// type and other declarations.
bool IsMarkup(char16_t first) { return first == u'?' || first == u'!'; }

}  // namespace

// --- reading -------------------------------------------------------------------

void Xml_SkipBom(TextReader* reader) {
  // The mark is matched at the read position, so this must run before anything else is consumed.
  // Without a mark the charset stays as it was.
  if (MatchBytes(reader, "\xEF\xBB\xBF")) reader->Encoding = Charset_SetOf(reader->Ctx)->FromUtf8;
}

// Leaves the reader just behind the '<' of the next tag. Comments and CDATA sections are passed
// over whole, because a '<' inside them starts no tag.
bool Xml_NextTag(TextReader* reader) {
  for (;;) {
    if (!SkipToByte(reader, '<')) return false;
    Advance(reader, 1);
    if (MatchBytes(reader, "!--")) {
      if (!SkipPast(reader, "-->")) return false;
    } else if (MatchBytes(reader, "![CDATA[")) {
      if (!SkipPast(reader, "]]>")) return false;
    } else {
      return true;
    }
  }
}

// Reads the next tag's name, whether it opens, closes or declares something; the caller tells them
// apart by the first character. out may be NULL, since TagName gets the name too, cut to its own
// size.
bool Xml_ReadTag(TextReader* reader, char16_t* out, size_t size) {
  if (out && size) out[0] = 0;
  // Leftover attributes are parsed, not searched for '<', because a quoted value may contain that
  // character.
  if (reader->InTag) Xml_SkipAttrs(reader);
  ClearFlags(reader);
  reader->TagName[0] = 0;
  if (!Xml_NextTag(reader)) {
    reader->EndOfData = true;
    return false;
  }
  // A closing tag's name keeps its '/', which a name token would stop at.
  char16_t name[MAXPATH];
  // For a closing tag the token goes in at name[1], behind the '/', so "</item>" gives "/item".
  // For other tags it starts at name[0] and overwrites the '/'.
  const bool closing = MatchBytes(reader, "/");
  name[0] = u'/';
  if (ReadToken(reader, name + closing, CountOf(name) - closing, u'>', nullptr) < 0 && !closing) {
    reader->EndOfData = true;
    return false;
  }
  Wcs_Copy(reader->TagName, CountOf(reader->TagName), name);
  Wcs_Copy(out, size, name);
  // Set for closing tags and declarations as well: their '>' is still unread, and the attribute
  // calls consume it.
  reader->InTag = true;
  return true;
}

// Answers false once the tag's end is consumed or the data ends; InTag is then cleared, and
// EmptyElement tells whether the tag closed with "/>". After true, the value is next, to be read
// or skipped.
bool Xml_ReadAttrName(TextReader* reader, char16_t* out, size_t size) {
  if (out && size) out[0] = 0;
  while (reader->InTag) {
    SkipBlanks(reader);
    const int c = PeekByte(reader);
    if (c < 0) break;
    if (MatchBytes(reader, "/>")) {
      reader->EmptyElement = true;
      break;
    }
    if (c == '>') {
      Advance(reader, 1);
      break;
    }
    if (MatchBytes(reader, "?>")) break;
    // The name token consumes none of its stop characters, so a length of 0 means the reader
    // stands on one. Stepping over it below keeps the loop from spinning.
    if (ReadToken(reader, out, size, u'=', nullptr) > 0) return true;
    Advance(reader, 1);  // a stray '=' or '/': no name starts here
  }
  reader->InTag = false;
  return false;
}

namespace xml_detail {

namespace {

// '=' and the value's token, read by read(terminator, &ended).
template <typename ReadFn>
bool ReadValueToken(TextReader* reader, bool* complete, ReadFn read) {
  // *complete becomes true only when the value met its terminator, which lets a caller tell a
  // whole value from one cut off by the end of the data.
  if (complete) *complete = false;
  SkipBlanks(reader);
  // An attribute without '=' has no value: false is answered with only blanks consumed, so the
  // next name can be read from here.
  if (PeekByte(reader) != '=') return false;
  Advance(reader, 1);
  SkipBlanks(reader);
  const int c = PeekByte(reader);
  bool ended = false;
  int n;
  if (c == '"' || c == '\'') {
    Advance(reader, 1);
    n = read(static_cast<char16_t>(c), &ended);
  } else {
    // An unquoted value ends at a blank, '/' or '>', which stays unread so that Xml_ReadAttrName
    // still sees the tag's end.
    n = read(u'>', &ended);
  }
  if (complete) *complete = ended;
  return n >= 0;
}

}  // namespace

bool ReadAttrValue(TextReader* reader, char16_t* out, size_t size, bool* complete) {
  if (out && size) out[0] = 0;
  return ReadValueToken(reader, complete, [&](char16_t terminator, bool* ended) {
    return ReadToken(reader, out, size, terminator, ended);
  });
}

bool ReadAttrValueWhole(TextReader* reader, std::u16string* out, bool* complete) {
  out->clear();
  return ReadValueToken(reader, complete, [&](char16_t terminator, bool* ended) {
    return ReadTokenText(reader, out, static_cast<size_t>(-1), terminator, ended);
  });
}

}  // namespace xml_detail

bool Xml_ReadAttrValue(TextReader* reader, char16_t* out, size_t size) {
  return xml_detail::ReadAttrValue(reader, out, size, nullptr);
}

void Xml_SkipAttrValue(TextReader* reader) { (void)xml_detail::ReadAttrValue(reader, nullptr, 0, nullptr); }

void Xml_SkipAttrs(TextReader* reader) {
  while (Xml_ReadAttrName(reader, nullptr, 0)) Xml_SkipAttrValue(reader);
}

// Consumes the rest of the element whose start tag was read last, its closing tag included.
// Closing names are not compared, only counted: after "<a>", the content "<b/><c></c></a>" takes
// depth from 1 to 2 at c, back to 1, then to 0.
void Xml_SkipElement(TextReader* reader) {
  if (reader->InTag) Xml_SkipAttrs(reader);
  if (reader->EmptyElement) {
    ClearFlags(reader);
    return;
  }
  // Counted, not recursive: nesting depth costs nothing.
  for (size_t depth = 1; depth > 0;) {
    if (!Xml_ReadTag(reader, nullptr, 0)) break;
    const char16_t first = reader->TagName[0];
    Xml_SkipAttrs(reader);
    if (first == u'/') {
      --depth;
    } else if (!IsMarkup(first) && !reader->EmptyElement) {
      ++depth;
    }
    reader->EmptyElement = false;
  }
  ClearFlags(reader);
}

// Moves to the next child of the current element, or consumes the element's closing tag and
// answers false. The parent's attributes must be read or skipped before the first call, since a
// tag still open is taken for an unwanted child and skipped whole. A child whose attributes were
// read must itself be finished before its next sibling is asked for.
bool Xml_NextChild(TextReader* reader, char16_t* out, size_t size) {
  if (out && size) out[0] = 0;
  if (reader->InTag) {
    Xml_SkipElement(reader);
  } else if (reader->EmptyElement) {
    ClearFlags(reader);
    return false;
  }
  for (;;) {
    if (!Xml_ReadTag(reader, out, size)) {
      ClearFlags(reader);
      return false;
    }
    const char16_t first = reader->TagName[0];
    if (first == u'/' || IsMarkup(first)) {
      Xml_SkipAttrs(reader);
      ClearFlags(reader);
      if (first == u'/') return false;
      continue;
    }
    return true;
  }
}

// Reads one run of text: "a<b/>c" gives "a", with the '<' left for the next tag. EmptyElement
// stays set on the false answer, so a following Xml_FinishElement knows there is no closing tag.
bool Xml_ReadText(TextReader* reader, char16_t* out, size_t size) {
  if (out && size) out[0] = 0;
  if (reader->InTag) Xml_SkipAttrs(reader);
  if (reader->EmptyElement) return false;
  if (MatchBytes(reader, "<![CDATA[")) return ReadToken(reader, out, size, u']', nullptr) >= 0;
  return ReadToken(reader, out, size, u'<', nullptr) >= 0;
}

void Xml_FinishElement(TextReader* reader) {
  while (Xml_NextChild(reader, nullptr, 0)) {
  }
}

// out must have room for at least the terminator. Text after the first child or section is dropped
// by the finishing step.
void Xml_ReadElementText(TextReader* reader, char16_t* out, size_t size) {
  if (!Xml_ReadText(reader, out, size)) out[0] = 0;
  Xml_FinishElement(reader);
  Wcs_Trim(out);
}

// Passes over the prolog up to the first real element and answers whether that is rootName,
// ignoring ASCII case. With keepRootAttrs the root's attributes are left for the caller, who must
// consume them before Xml_NextChild.
bool Xml_Open(TextReader* reader, Stream* stream, Context* context, const char16_t* rootName, bool keepRootAttrs) {
  Text_Open(reader, stream, context);
  char16_t name[MAXPATH];
  while (Xml_ReadTag(reader, name, CountOf(name))) {
    if (Wcs_AsciiIEqual(name, u"?xml")) {
      char16_t attr[32];
      while (Xml_ReadAttrName(reader, attr, CountOf(attr))) {
        char16_t value[64];
        // The new charset applies from the next token on; the declaration itself is read through
        // the one set by Text_Open.
        if (Wcs_AsciiIEqual(attr, u"encoding") && Xml_ReadAttrValue(reader, value, CountOf(value)))
          Text_SetCharset(reader, Charset_Open(value, nullptr), true);
        else
          Xml_SkipAttrValue(reader);
      }
      continue;
    }
    if (name[0] == u'?' || Wcs_AsciiIEqual(name, u"!DOCTYPE")) {
      Xml_SkipAttrs(reader);
      continue;
    }
    if (!Wcs_AsciiIEqual(name, rootName)) return false;
    if (!keepRootAttrs) Xml_SkipAttrs(reader);
    return true;
  }
  return false;
}

namespace {

// The name start characters of XML 1.0 without the colon, so prefixed names are refused.
bool IsNameStart(char32_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool Xml_IsName(const char16_t* text) {
  if (!text || !*text) return false;
  for (size_t i = 0; text[i]; ++i) {
    const bool first = i == 0;
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;  // a lone surrogate is no character
    }
    if (!(first ? IsNameStart(c) : IsNameChar(c))) return false;
  }
  return true;
}

// --- writing -------------------------------------------------------------------

void Xml_WriteText(XmlWriter* writer, const char16_t* text) {
  if (!writer->Output || !text || !*text) return;
  // Converted and written piece by piece through fixed buffers, without
  // memory of its own: the crash report writes through here from a signal
  // handler. A piece never splits a surrogate pair; one that does not fit
  // the code page's bytes is halved until it does. Only a code page the
  // host cannot convert takes the byte-per-character fallback.
  constexpr size_t kPieceUnits = 256;
  char16_t piece[kPieceUnits + 1];
  // Four bytes for each unit and a terminator; lines doubles that, for the case where each byte is
  // a line feed.
  char bytes[4 * kPieceUnits + 1];
  char lines[2 * sizeof(bytes)];
  while (*text) {
    size_t units = 0;
    while (units < kPieceUnits && text[units]) ++units;
    for (;;) {
      // Moves a trailing high surrogate to the next piece, also after a halving. units > 1 keeps
      // at least one unit, so the outer loop advances.
      if (text[units] && units > 1 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
      std::memcpy(piece, text, units * sizeof(char16_t));
      piece[units] = 0;
      size_t written = 0;
      const ErrorCode err = Charset_TryFromWide(writer->Encoding, bytes, sizeof(bytes), piece, &written);
      if (err == ERR_BUFFER_FULL && units > 1) {
        units /= 2;
        continue;
      }
      if (err != ERR_NONE) {
        Charset_FromWide(writer->Encoding, bytes, sizeof(bytes), piece);
        written = std::strlen(bytes);
      }
      size_t length = 0;
      for (size_t i = 0; i < written; ++i) {
        // Line feeds become CR LF here, so callers pass a bare '\n'; a CR already in the text
        // would be doubled.
        if (bytes[i] == '\n') lines[length++] = '\r';
        lines[length++] = bytes[i];
      }
      (void)Stream_Write(writer->Output, lines, length, nullptr);
      break;
    }
    text += units;
  }
}

void Xml_VPrintf(XmlWriter* writer, const char16_t* format, FmtArgs args) {
  char16_t text[kPrintfSize];
  Fmt_VPrint(text, CountOf(text), format, args);
  Xml_WriteText(writer, text);
}

// Output must be set beforehand. The root's start tag is left without its '>' so that attributes
// can follow.
void Xml_BeginDocument(Context* context, XmlWriter* writer, const char16_t* rootName) {
  writer->Encoding = Charset_SetOf(context)->ToUtf8;
  Wcs_Copy(writer->Name, CountOf(writer->Name), rootName);
  writer->Indent = 1;
  writer->HasChildren = false;
  Xml_Printf(writer, u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<%s", writer->Name);
}

// The first child closes the parent's start tag, so the parent's attributes must all be written
// before this call, and the child ended before the parent goes on.
void Xml_BeginElement(XmlWriter* child, XmlWriter* parent, const char16_t* name) {
  if (!parent->HasChildren) {
    Xml_WriteText(parent, u">\n");
    parent->HasChildren = true;
  }
  child->Output = parent->Output;
  child->Encoding = parent->Encoding;
  Wcs_Copy(child->Name, CountOf(child->Name), name);
  // Indent is the field width of '<', not a count of spaces: the root's 1 puts it in the first
  // column, a child's 3 puts two spaces before it.
  child->Indent = parent->Indent + 2;
  child->HasChildren = false;
  Xml_Printf(child, u"%*c%s", child->Indent, u'<', child->Name);
}

// Without children the start tag is still open and is closed as "/>"; otherwise the closing tag
// lines up with the start tag.
void Xml_EndElement(XmlWriter* writer) {
  if (!writer->HasChildren)
    Xml_WriteText(writer, u"/>\n");
  else
    Xml_Printf(writer, u"%*c/%s>\n", writer->Indent, u'<', writer->Name);
}
