// The buffered text reader over a stream through which every text file and
// text protocol is read: playlists line by line, protocol headers, language
// files and XML documents (xml.h). It works on bytes and converts each
// token to UTF-16 through its Charset.
//
// A reader belongs to one thread at a time. It is started with Text_Open
// (or Xml_Open), used while its stream lives, and ended by Text_Open with a
// NULL stream, which frees its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/types.h"
#include "framework/runtime/buffer.h"
#include "framework/text/charset.h"

struct Context;
struct Stream;

// Longest tag name the reader keeps for itself, terminator included.
inline constexpr size_t TEXT_TAG_NAME_SIZE = 64;

struct TextReader {
  Context* Ctx;        // gives the converters
  Stream* Input;       // not owned; NULL when data is fed by hand
  ByteBuffer Buffer;   // the bytes read ahead
  Charset Encoding;    // bytes are converted from its source code page
  bool OwnsEncoding;   // a Charset is a plain value: nothing to release
  bool InTag;          // the attributes of the current start tag are still unread
  bool EmptyElement;   // the current tag ended with "/>"
  bool EndOfData;      // a read met the end of the data
  bool PercentDecode;  // tokens are also passed through Url_Unescape
  // The name of the last tag read (a closing tag's with its '/'), cut to
  // fit: what a staged element checks its closing tag against.
  char16_t TagName[TEXT_TAG_NAME_SIZE];
};

// Starts the reader on stream: its charset becomes the Context's
// from-system converter, the flags are cleared and the buffer is reserved
// (4,096 bytes) on the first open. Bytes fed while no stream was attached
// stay ahead of the stream's data, as do bytes read ahead when the same
// stream is started again; those of another stream are dropped. A NULL stream frees the buffer. A reader starts zeroed.
void Text_Open(TextReader* reader, Stream* stream, Context* context);
// Appends n bytes to the buffer, ahead of what the stream still holds, so
// that text received elsewhere can be parsed without a stream. False when
// memory runs out.
bool Text_Feed(TextReader* reader, const void* data, size_t n);
// Sets the charset; answers the previous one.
Charset Text_SetCharset(TextReader* reader, Charset charset, bool owned);

// Reads from the stream into the free room until n more bytes arrived or
// the room is full; the unread bytes first move to the block start when
// the read position lies beyond the middle of the block. A read that
// brings nothing ends the fill with that read's error (ERR_NEED_MORE_DATA
// when it answered none); ERR_NEED_MORE_DATA when fewer than n arrived.
ErrorCode Text_Fill(TextReader* reader, size_t n);
// Fills until the unread data holds a line feed (0), else the failing
// fill's error. The buffer does not grow here: a line longer than the
// buffer answers ERR_NEED_MORE_DATA for ever.
ErrorCode Text_FillLine(TextReader* reader);
// The next n unread bytes (the read position stays), after one fill for
// the missing count; NULL when they are still not all buffered.
const uint8_t* Text_Peek(TextReader* reader, size_t n);
// Text_Peek with the fill optional: without filling, a short buffer gives
// NULL and ERR_NEED_MORE_DATA; with it, *error gets the fill's result (0
// when none was needed). error may be NULL.
const uint8_t* Text_PeekEx(TextReader* reader, size_t n, bool mayFill, ErrorCode* error);
// Skips *count bytes, buffered ones first, the rest through the stream's
// Skip; *count keeps what was not skipped.
ErrorCode Text_Skip(TextReader* reader, filepos_t* count);
// Buffered bytes first, the rest straight from the stream (read may be NULL).
ErrorCode Text_ReadBytes(TextReader* reader, void* buffer, size_t n, size_t* read);
// Buffered bytes only, ERR_NEED_MORE_DATA when fewer than n are buffered
// (what there is is still copied); or Text_ReadBytes when alsoStream.
ErrorCode Text_ReadBuffered(TextReader* reader, void* buffer, size_t n, size_t* read, bool alsoStream);
// Skips blanks (space, tab, CR, LF), then consumes literal when it follows
// (compared byte by byte with the low bytes of its characters). On a
// mismatch the blanks stay skipped.
bool Text_SkipSpaceMatch(TextReader* reader, const char16_t* literal);
// The same without skipping blanks.
bool Text_Match(TextReader* reader, const char16_t* literal);

// Reads one token up to terminator:
// - '>' and '=' (names): up to the terminator, a tab, LF, space, '/' or
//   '>', none of them consumed;
// - any other: up to the terminator, which is consumed except '<' (it
//   starts the next tag); for ']' only "]]>" ends the token.
// CR bytes are dropped. The token is converted through the reader's
// charset, entities are decoded (not in lines, terminator LF), and %XX
// escapes too with PercentDecode; at most size - 1 characters of the
// result are kept, the rest of the token is consumed and dropped (size 0:
// only skipped). Answers the token's length in bytes, or -1 when the data
// ended before any byte of it.
int Xml_ReadToken(TextReader* reader, char16_t* out, size_t size, char16_t terminator);
// One line up to LF, without its CR, converted but not entity-decoded.
// False at the end of the data.
bool Text_ReadLine(TextReader* reader, char16_t* out, size_t size);
// Replaces, in place, every entity followed by ';': "&#" and decimal
// digits, "&#x" and hexadecimal digits (a character, not a surrogate), or
// a name of the entity table (case-sensitive). Unknown entities stay as written; replaced text is not
// looked at again ("&amp;eacute;" gives "&eacute;"). size in characters.
// The private escape (XML_PRIVATE_ESCAPE and four hexadecimal digits) gives
// the code unit it names.
void Xml_DecodeEntities(TextReader* reader, char16_t* text, size_t size);

// Code units XML 1.0 cannot hold, not even as a character reference (the
// control characters but tab, LF and CR; lone surrogates; U+FFFE, U+FFFF),
// are written as this private-use character followed by the unit in four
// upper-case hexadecimal digits, and so is the character itself: the file
// stays well-formed and our reader gets the same text back.
inline constexpr char16_t XML_PRIVATE_ESCAPE = 0xE000;

// Reader primitives shared with the XML reader.
namespace text_detail {

// The next byte (not consumed), or -1 when the data has ended (EndOfData
// is then set).
int PeekByte(TextReader* reader);
// Consumes n buffered bytes (at most what is buffered).
void Advance(TextReader* reader, size_t n);
// Skips space, tab, CR and LF.
void SkipBlanks(TextReader* reader);
// Consumes the ASCII literal when the next bytes are it.
bool MatchBytes(TextReader* reader, const char* literal);
// Xml_ReadToken; *terminated (may be NULL) tells whether the token ended at
// its terminator rather than at the end of the data.
int ReadToken(TextReader* reader, char16_t* out, size_t size, char16_t terminator, bool* terminated);
// The same into text, keeping at most keepBytes bytes of the token (SIZE_MAX:
// all of it); text NULL only skips the token.
int ReadTokenText(TextReader* reader, std::u16string* text, size_t keepBytes, char16_t terminator, bool* terminated);

}  // namespace text_detail
