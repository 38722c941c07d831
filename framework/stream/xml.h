// The program's small XML dialect: config.xml, node dumps, skin files, RSS
// feeds, ASX playlists and web-service answers. The reader is not a
// validating parser: it works on the bytes of a TextReader, converts each
// token through the reader's Charset, decodes entities, skips comments,
// CDATA sections between tags, processing instructions and the document
// type, and lets the caller walk tags and attributes in document order.
// Reading never reports: functions answer false and the caller decides.
//
// Walking an element: after the name of a child comes back (Xml_NextChild
// or Xml_ReadTag), the reader is in the child's start tag. Either read its
// attributes (Xml_ReadAttrName/Value until false), then its content
// (Xml_NextChild for its children, Xml_ReadText) and finish it with
// Xml_NextChild answering false or Xml_SkipElement; or call Xml_NextChild
// again at once, which skips the child whole.
//
// The writer writes UTF-8 with two spaces of indent per level and CR LF
// line ends; it ignores the stream's errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/stream/text_reader.h"
#include "framework/text/charset.h"
#include "framework/text/format.h"

struct Context;
struct Stream;

// --- reading -------------------------------------------------------------------

// Starts reader on stream (as Text_Open) and reads up to the root element:
// an "?xml" declaration's encoding selects the charset, other processing
// instructions and "!DOCTYPE" are skipped, and the first other tag must be
// rootName (ASCII case-insensitive). Unless keepRootAttrs, the root's
// attributes are skipped. A byte-order mark is not removed here (see
// Xml_SkipBom). False when no such root comes first.
bool Xml_Open(TextReader* reader, Stream* stream, Context* context, const char16_t* rootName, bool keepRootAttrs);
// Skips the UTF-8 byte-order mark when the next bytes are one; the charset
// then becomes the Context's from-UTF-8 converter.
void Xml_SkipBom(TextReader* reader);
// Moves past the next '<' that starts a tag, skipping comments and CDATA
// sections; false at the end of the data.
bool Xml_NextTag(TextReader* reader);
// Skips the rest of the current start tag, moves to the next tag and reads
// its name (a closing tag's keeps its leading '/'); the reader is then in
// that tag. False at the end of the data.
bool Xml_ReadTag(TextReader* reader, char16_t* out, size_t size);
// The name of the next child element of the current element (whose start
// tag has been read): a child whose start tag is still unread is first
// skipped whole. False, with the flags cleared, when the current element
// was empty, at its closing tag (consumed) or at the end of the data
// (EndOfData set).
bool Xml_NextChild(TextReader* reader, char16_t* out, size_t size);
// The next attribute name of the current start tag; false at "/>" (sets
// EmptyElement), '>' or "?>", which end the tag, and at the end of data.
bool Xml_ReadAttrName(TextReader* reader, char16_t* out, size_t size);
// '=' and a value in double quotes, single quotes or unquoted (ending at a
// blank, '/' or '>'). False when no '=' follows.
bool Xml_ReadAttrValue(TextReader* reader, char16_t* out, size_t size);
void Xml_SkipAttrValue(TextReader* reader);
// Skips the rest of the current start tag.
void Xml_SkipAttrs(TextReader* reader);
// Skips the rest of the current element, its children included.
void Xml_SkipElement(TextReader* reader);
// Skips the rest of the start tag, then reads the character data up to
// the next '<' (not consumed), or the content of a CDATA section when one
// starts here. False (and the empty text) for an empty element or at the
// end of the data.
bool Xml_ReadText(TextReader* reader, char16_t* out, size_t size);
// Ends the current element, whose start tag (or text) has been read: what
// it still holds and its closing tag are consumed.
void Xml_FinishElement(TextReader* reader);
// The text of the current element with the blanks around it removed (they
// are layout; the empty text when it has none), then Xml_FinishElement.
void Xml_ReadElementText(TextReader* reader, char16_t* out, size_t size);

// Whether text is an XML name that a strict reader accepts: a letter, '_'
// or another name-start character of XML 1.0, then name characters
// (letters, digits, '-', '.', '_' and the others XML allows). ':' is left
// out (it would make the name a namespace prefix). False for NULL or "".
bool Xml_IsName(const char16_t* text);

// --- writing -------------------------------------------------------------------

// Longest element name a writer keeps, terminator included.
inline constexpr size_t XML_NAME_SIZE = 64;

// One open element. A child's writer is a copy of its parent's with the
// indent increased by 2. No resources of its own.
struct XmlWriter {
  Stream* Output;        // set by the caller; not owned
  Charset Encoding;      // the Context's to-UTF-8 converter
  char16_t Name[XML_NAME_SIZE];
  int32_t Indent;        // column of '<' plus one
  bool HasChildren;      // its start tag has been closed with '>'
};

// Writes the declaration and "<" + rootName; the writer (whose Output the
// caller has set) gets the to-UTF-8 charset, indent 1 and an open tag.
void Xml_BeginDocument(Context* context, XmlWriter* writer, const char16_t* rootName);
// Closes the parent's start tag (">" and a line end) when still open, and
// starts a child element on the next line, two columns further in.
void Xml_BeginElement(XmlWriter* child, XmlWriter* parent, const char16_t* name);
// "/>" for an element without children, else the indented closing tag.
void Xml_EndElement(XmlWriter* writer);
// Converts text through the writer's charset, every LF becoming CR LF, and
// writes it to the stream. The whole text is written, whatever its length.
void Xml_WriteText(XmlWriter* writer, const char16_t* text);

// Writes at most limit units of text (SIZE_MAX: all of it; NULL writes
// nothing) with '"', '&', '<' and '>' as entities, tab, LF and CR as
// character references and what XML cannot hold in the private escape
// (XML_PRIVATE_ESCAPE), so that a reader gets the same text back.
void Xml_WriteEscaped(XmlWriter* writer, const char16_t* text, size_t limit);

// Formats into 1,024 characters and writes them with Xml_WriteText.
void Xml_VPrintf(XmlWriter* writer, const char16_t* format, FmtArgs args);
template <typename... A>
void Xml_Printf(XmlWriter* writer, const char16_t* format, A... args) {
  if constexpr (sizeof...(A) == 0) {
    Xml_VPrintf(writer, format, FmtArgs{nullptr, 0});
  } else {
    const FmtArg items[] = {Fmt_MakeArg(args)...};
    Xml_VPrintf(writer, format, FmtArgs{items, sizeof...(A)});
  }
}

// Shared with the node-tree reader.
namespace xml_detail {

// Xml_ReadAttrValue; *complete (may be NULL) tells whether a quoted value
// met its closing quote, or an unquoted one its end, before the data ended.
bool ReadAttrValue(TextReader* reader, char16_t* out, size_t size, bool* complete);
// The same with the whole value, however long.
bool ReadAttrValueWhole(TextReader* reader, std::u16string* out, bool* complete);

}  // namespace xml_detail
