/*
 * Reads lines, markup tokens and raw bytes through one byte buffer, which is filled from a stream
 * or fed by the caller. Peeking leaves bytes in the buffer and may fill it; consuming moves
 * Buffer.Read forward. Token ends are searched for in the raw bytes, and only then is the kept
 * part converted with the current charset, decoded and cut to the caller's size. Text_Open comes
 * first, since it sets the charset and reserves the buffer that filling needs. Pointers from a
 * peek lead into that buffer, so use them before the next fill or feed.
 */
#include "framework/stream/text_reader.h"
#include "framework/object/context_charset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/stream/stream.h"
#include "framework/text/escape.h"
#include "framework/text/wcs.h"

namespace {

constexpr size_t kReserve = 4096;    // bytes reserved on the first open
constexpr size_t kFeedGrowth = 4096; // growth block of fed data

// A kept token may take this many bytes per character of the caller's
// buffer: UTF-8 takes up to 3 bytes and an entity such as "&quot;" 6 for
// one character, and the limit applies to the decoded text.
constexpr size_t kBytesPerKeptChar = 8;

size_t Buffered(const TextReader* reader) { return static_cast<size_t>(reader->Buffer.Write - reader->Buffer.Read); }

// Copies at most size - 1 units of text, never ending inside a surrogate
// pair.
void CopyCut(char16_t* out, size_t size, const char16_t* text, size_t length) {
  if (!out || size == 0) return;
  size_t n = std::min(length, size - 1);
  // A high surrogate in the last place would lose its partner, so it is dropped too. For "a" plus
  // a pair and size 3, n goes from 2 to 1 and only "a" is stored.
  if (n < length && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::memcpy(out, text, n * sizeof(char16_t));
  out[n] = 0;
}

// The entity table: the five of XML, then the Latin-1 names of 160 to 255
// in code order (175 is named "hibar").
struct Entity {
  const char16_t* Name;
  char16_t Char;
};
constexpr Entity kXmlEntities[] = {{u"quot", 34}, {u"amp", 38}, {u"apos", 39}, {u"lt", 60}, {u"gt", 62}};
constexpr const char16_t* kLatin1Entities[96] = {
    u"nbsp",   u"iexcl",  u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",   u"uml",    u"copy",
    u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"hibar",  u"deg",    u"plusmn", u"sup2",   u"sup3",
    u"acute",  u"micro",  u"para",   u"middot", u"cedil",  u"sup1",   u"ordm",   u"raquo",  u"frac14", u"frac12",
    u"frac34", u"iquest", u"Agrave", u"Aacute", u"Acirc",  u"Atilde", u"Auml",   u"Aring",  u"AElig",  u"Ccedil",
    u"Egrave", u"Eacute", u"Ecirc",  u"Euml",   u"Igrave", u"Iacute", u"Icirc",  u"Iuml",   u"ETH",    u"Ntilde",
    u"Ograve", u"Oacute", u"Ocirc",  u"Otilde", u"Ouml",   u"times",  u"Oslash", u"Ugrave", u"Uacute", u"Ucirc",
    u"Uuml",   u"Yacute", u"THORN",  u"szlig",  u"agrave", u"aacute", u"acirc",  u"atilde", u"auml",   u"aring",
    u"aelig",  u"ccedil", u"egrave", u"eacute", u"ecirc",  u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",
    u"eth",    u"ntilde", u"ograve", u"oacute", u"ocirc",  u"otilde", u"ouml",   u"divide", u"oslash", u"ugrave",
    u"uacute", u"ucirc",  u"uuml",   u"yacute", u"thorn",  u"yuml",
};

bool NameIs(const char16_t* name, const char16_t* text, size_t length) {
  return Wcs_Len(name) == length && std::memcmp(name, text, length * sizeof(char16_t)) == 0;
}

// The code point of the entity text between '&' and ';', or 0.
char32_t EntityValue(const char16_t* text, size_t length) {
  if (length >= 2 && text[0] == u'#') {
    const bool hex = text[1] == u'x' || text[1] == u'X';
    size_t i = hex ? 2 : 1;
    if (i == length) return 0;
    char32_t value = 0;
    for (; i < length; ++i) {
      const int digit = hex ? Wcs_HexDigitValue(text[i]) : (Wcs_IsDigit(text[i]) ? text[i] - u'0' : -1);
      if (digit < 0) return 0;
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
      // Checking after each digit keeps value small enough that the next multiplication cannot
      // overflow, however many digits follow.
      if (value > 0x10FFFF) return 0;
    }
    return value >= 0xD800 && value <= 0xDFFF ? 0 : value;  // a surrogate is no character
  }
  for (const Entity& e : kXmlEntities)
    if (NameIs(e.Name, text, length)) return e.Char;
  // The index gives the code, so entries must keep their places: "copy" at index 9 yields 169.
  // Names are case-sensitive, as "Agrave" and "agrave" differ.
  for (size_t i = 0; i < CountOf(kLatin1Entities); ++i)
    if (NameIs(kLatin1Entities[i], text, length)) return static_cast<char32_t>(160 + i);
  return 0;
}

}  // namespace

// --- set-up ------------------------------------------------------------------

void Text_Open(TextReader* reader, Stream* stream, Context* context) {
  reader->Ctx = context;
  reader->Encoding = Charset_SetOf(context)->FromSystem;
  reader->OwnsEncoding = false;
  reader->InTag = reader->EmptyElement = reader->EndOfData = reader->PercentDecode = false;
  reader->TagName[0] = 0;
  if (!stream) {
    reader->Input = nullptr;
    Buffer_Free(&reader->Buffer);
    return;
  }
  // Bytes read ahead from another stream do not belong to this one; bytes
  // fed while none was attached do, and so do those of the same stream
  // started again (after Xml_SkipBom, say).
  if (reader->Input && reader->Input != stream) Buffer_Clear(&reader->Buffer);
  reader->Input = stream;
  if (!reader->Buffer.Block) (void)Buffer_Reserve(&reader->Buffer, kReserve, 1);  // without it every fill fails
}

bool Text_Feed(TextReader* reader, const void* data, size_t n) {
  return n == 0 || Buffer_Write(&reader->Buffer, data, n, kFeedGrowth) != nullptr;
}

// The previous charset is handed back, not released, so the caller can restore it. OwnsEncoding is
// overwritten; read it beforehand if the old value matters.
Charset Text_SetCharset(TextReader* reader, Charset charset, bool owned) {
  const Charset previous = reader->Encoding;
  reader->Encoding = charset;
  reader->OwnsEncoding = owned;
  return previous;
}

// --- filling and raw access -----------------------------------------------------

ErrorCode Text_Fill(TextReader* reader, size_t n) {
  ByteBuffer* b = &reader->Buffer;
  if (!b->Block) return ERR_NEED_MORE_DATA;
  if (b->Read - b->Block > (b->Limit - b->Block) / 2) Buffer_Consume(b, 0);
  if (!reader->Input) return ERR_NEED_MORE_DATA;
  size_t arrived = 0;
  while (arrived < n) {
    const size_t room = static_cast<size_t>(b->Limit - b->Write);
    // The buffer is not grown here. When it is full before n bytes have come, the call fails, but
    // what did arrive stays buffered.
    if (room == 0) return ERR_NEED_MORE_DATA;
    size_t got = 0;
    const ErrorCode err = Stream_Vmt(reader->Input)->ReadSome(reader->Input, b->Write, room, &got);
    // Keeps Write within Limit even if the stream reports more than it was offered.
    got = std::min(got, room);
    b->Write += got;
    arrived += got;
    // An error that comes with bytes is passed over until a read brings none. An empty read
    // without an error also ends the loop, which would otherwise spin.
    if (got == 0) return err != ERR_NONE ? err : ERR_NEED_MORE_DATA;
  }
  return ERR_NONE;
}

// A last line without '\n' ends in the fill's error with its bytes still buffered, and so does a
// line longer than the buffer can hold.
ErrorCode Text_FillLine(TextReader* reader) {
  for (;;) {
    if (Buffered(reader) && std::memchr(reader->Buffer.Read, '\n', Buffered(reader))) return ERR_NONE;
    if (ErrorCode err = Text_Fill(reader, 1)) return err;
  }
}

// Consumes nothing, even on failure. With 1 byte buffered and n = 4, Text_Fill is asked for the
// missing 3.
const uint8_t* Text_PeekEx(TextReader* reader, size_t n, bool mayFill, ErrorCode* error) {
  ErrorCode result = ERR_NONE;
  const size_t have = Buffered(reader);
  if (have < n) result = mayFill ? Text_Fill(reader, n - have) : ERR_NEED_MORE_DATA;
  if (error) *error = result;
  return Buffered(reader) >= n ? reader->Buffer.Read : nullptr;
}

const uint8_t* Text_Peek(TextReader* reader, size_t n) { return Text_PeekEx(reader, n, true, nullptr); }

// Buffered bytes have already left the stream, so they are skipped first and only the rest is
// passed on: 100 with 30 buffered asks the stream for 70. On return count holds what is still to
// be skipped.
ErrorCode Text_Skip(TextReader* reader, filepos_t* count) {
  if (*count <= 0) return ERR_NONE;
  const size_t take = static_cast<size_t>(std::min<filepos_t>(*count, static_cast<filepos_t>(Buffered(reader))));
  text_detail::Advance(reader, take);
  *count -= static_cast<filepos_t>(take);
  if (*count == 0) return ERR_NONE;
  if (!reader->Input) return ERR_NEED_MORE_DATA;
  return Stream_Vmt(reader->Input)->Skip(reader->Input, count);
}

ErrorCode Text_ReadBuffered(TextReader* reader, void* buffer, size_t n, size_t* read, bool alsoStream) {
  const size_t take = std::min(n, Buffered(reader));
  if (take) std::memcpy(buffer, reader->Buffer.Read, take);
  text_detail::Advance(reader, take);
  if (read) *read = take;
  if (take == n) return ERR_NONE;
  if (!alsoStream || !reader->Input) return ERR_NEED_MORE_DATA;
  size_t got = 0;
  // The rest goes straight into the caller's memory, past the reader's buffer. This keeps the
  // order right because the buffer has just been emptied.
  const ErrorCode err = Stream_Read(reader->Input, static_cast<uint8_t*>(buffer) + take, n - take, &got);
  if (read) *read = take + std::min(got, n - take);
  return err;
}

ErrorCode Text_ReadBytes(TextReader* reader, void* buffer, size_t n, size_t* read) {
  return Text_ReadBuffered(reader, buffer, n, read, true);
}

// Each character is compared as a single byte, so literals must be ASCII. A mismatch consumes
// nothing, whereas Text_SkipSpaceMatch has by then consumed the blanks.
bool Text_Match(TextReader* reader, const char16_t* literal) {
  const size_t n = Wcs_Len(literal);
  const uint8_t* p = Text_Peek(reader, n);
  if (!p) return false;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != static_cast<uint8_t>(literal[i])) return false;
  text_detail::Advance(reader, n);
  return true;
}

bool Text_SkipSpaceMatch(TextReader* reader, const char16_t* literal) {
  text_detail::SkipBlanks(reader);
  return Text_Match(reader, literal);
}

// --- tokens ------------------------------------------------------------------------

namespace text_detail {

// The result of the fill is ignored; what counts is whether a byte is there. EndOfData is
// therefore also set when a stream has nothing to give yet, not just at its real end.
int PeekByte(TextReader* reader) {
  if (Buffered(reader) == 0 && (Text_Fill(reader, 1), Buffered(reader) == 0)) {
    reader->EndOfData = true;
    return -1;
  }
  return *reader->Buffer.Read;
}

void Advance(TextReader* reader, size_t n) { reader->Buffer.Read += std::min(n, Buffered(reader)); }

void SkipBlanks(TextReader* reader) {
  for (int c; (c = PeekByte(reader)) == ' ' || c == '\t' || c == '\r' || c == '\n';) Advance(reader, 1);
}

bool MatchBytes(TextReader* reader, const char* literal) {
  const size_t n = std::strlen(literal);
  const uint8_t* p = Text_Peek(reader, n);
  if (!p || std::memcmp(p, literal, n) != 0) return false;
  Advance(reader, n);
  return true;
}

// Consumes the whole token even when keepBytes stops the storing. The result counts raw bytes
// without carriage returns, before decoding: "a&amp;b<" read up to '<' returns 7 and stores "a&b".
// An empty token that has its terminator returns 0; -1 means that neither text nor terminator was
// found.
int ReadTokenText(TextReader* reader, std::u16string* out, size_t keepBytes, char16_t terminator, bool* terminated) {
  const bool name = terminator == u'>' || terminator == u'=';
  std::string kept;
  size_t length = 0;
  bool ended = false;
  // Up to a single-byte terminator the buffered bytes are taken a run at a
  // time; carriage returns are left out as below.
  const bool runs = !name && terminator != u']' && terminator != u'\r' && terminator < 0x80;
  while (runs && !ended && PeekByte(reader) >= 0) {
    const uint8_t* from = reader->Buffer.Read;
    const size_t buffered = Buffered(reader);
    const auto* stop = static_cast<const uint8_t*>(std::memchr(from, terminator, buffered));
    // Without a terminator in sight the whole buffer is taken and the loop fills it again, so a
    // token may be longer than the buffer.
    const size_t run = stop ? static_cast<size_t>(stop - from) : buffered;
    for (const uint8_t *p = from, *end = from + run; p < end;) {
      const uint8_t* cr = static_cast<const uint8_t*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
      const size_t piece = static_cast<size_t>((cr ? cr : end) - p);
      if (out && kept.size() < keepBytes)
        kept.append(reinterpret_cast<const char*>(p), std::min(piece, keepBytes - kept.size()));
      length += piece;
      p += piece + (cr ? 1 : 0);
    }
    Advance(reader, run);
    if (stop) {
      // '<' stays in the buffer because it begins the next tag; other terminators are consumed.
      if (terminator != u'<') Advance(reader, 1);
      ended = true;
    }
  }
  for (int c; !runs && !ended && (c = PeekByte(reader)) >= 0;) {
    if (c == '\r') {
      Advance(reader, 1);
      continue;
    }
    if (name) {
      // The byte that ends a name is left for the caller, who needs it to tell what follows.
      if (c == terminator || c == '\t' || c == '\n' || c == ' ' || c == '/' || c == '>') {
        ended = true;
        break;
      }
    } else if (terminator == u']') {
      // A ']' that does not begin "]]>" is ordinary text: "a]]]>" yields "a]" with length 2.
      if (c == ']' && MatchBytes(reader, "]]>")) {
        ended = true;
        break;
      }
    } else if (c == terminator) {
      if (terminator != u'<') Advance(reader, 1);
      ended = true;
      break;
    }
    if (out && kept.size() < keepBytes) kept.push_back(static_cast<char>(c));
    Advance(reader, 1);
    ++length;
  }
  if (terminated) *terminated = ended;
  if (out) out->clear();
  if (!ended && length == 0) return -1;
  if (out) {
    // One unit per byte is enough for UTF-8, where three bytes make one unit and four make two.
    std::u16string wide(kept.size() + 1, u'\0');
    Charset_ToWide(reader->Encoding, wide.data(), wide.size(), kept.c_str());
    // Lines keep their entities as written. Percent escapes come after entities, so with
    // PercentDecode set "&#37;41" first becomes "%41" and then "A".
    if (terminator != u'\n') Xml_DecodeEntities(reader, wide.data(), wide.size());
    if (reader->PercentDecode) Url_Unescape(wide.data(), wide.size());
    wide.resize(Wcs_Len(wide.data()));
    out->swap(wide);
  }
  // The cap keeps a huge length from turning negative and looking like the -1 for no token.
  return static_cast<int>(std::min<size_t>(length, INT32_MAX));
}

int ReadToken(TextReader* reader, char16_t* out, size_t size, char16_t terminator, bool* terminated) {
  if (out && size) out[0] = 0;
  // Without room for output the token is still consumed and its length returned, which serves to
  // skip it.
  if (!out || !size) return ReadTokenText(reader, nullptr, 0, terminator, terminated);
  std::u16string text;
  const int n = ReadTokenText(reader, &text, (size - 1) * kBytesPerKeptChar, terminator, terminated);
  if (n >= 0) CopyCut(out, size, text.data(), text.size());
  return n;
}

}  // namespace text_detail

int Xml_ReadToken(TextReader* reader, char16_t* out, size_t size, char16_t terminator) {
  return text_detail::ReadToken(reader, out, size, terminator, nullptr);
}

// An empty line is true with empty text, and a last line without '\n' still counts.
bool Text_ReadLine(TextReader* reader, char16_t* out, size_t size) {
  return text_detail::ReadToken(reader, out, size, u'\n', nullptr) >= 0;
}

// Works in place, which is possible because each decoded form is shorter than its source, so w
// never passes r. Decoded text is not looked at again: "&amp;lt;" becomes "&lt;", not "<".
void Xml_DecodeEntities(TextReader*, char16_t* text, size_t size) {
  if (!text || size == 0) return;
  size_t length = 0;
  while (length < size && text[length]) ++length;
  size_t r = 0, w = 0;
  while (r < length) {
    // The mark and its four hex digits become one unit. If a digit is bad, the mark is copied like
    // other text.
    if (text[r] == XML_PRIVATE_ESCAPE && length - r > 4) {
      int value = 0;
      for (size_t i = 1; i <= 4 && value >= 0; ++i) {
        const int digit = Wcs_HexDigitValue(text[r + i]);
        value = digit < 0 ? -1 : value * 16 + digit;
      }
      if (value >= 0) {
        text[w++] = static_cast<char16_t>(value);
        r += 5;
        continue;
      }
    }
    if (text[r] == u'&') {
      size_t semicolon = r + 1;
      while (semicolon < length && text[semicolon] != u';') ++semicolon;
      if (semicolon == length) break;  // no ';' after it: nothing further to decode
      const char32_t value = EntityValue(text + r + 1, semicolon - r - 1);
      // An unknown entity loses nothing: just its '&' is copied and the scan goes on behind it, so
      // "& &lt;" still becomes "& <".
      if (value != 0) {
        if (value >= 0x10000) {
          // Splits the code point into a surrogate pair: 0x1F600 gives 0xD83D and 0xDE00.
          text[w++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
          text[w++] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
          text[w++] = static_cast<char16_t>(value);
        }
        r = semicolon + 1;
        continue;
      }
    }
    text[w++] = text[r++];
  }
  while (r < length) text[w++] = text[r++];
  // If the text filled all of size and nothing got shorter, there is no room for a terminator and
  // none is written.
  if (w < size) text[w] = 0;
}
