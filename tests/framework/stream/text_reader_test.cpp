/*
 * Runs the text reader over in-memory sources and checks lines, fed bytes, raw peeks and reads,
 * literal matches, entity decoding and tokens. The calls within a test share the fixture's reader,
 * so an expectation often depends on the position the call before it left. Where a piece size is
 * passed, the source hands out its text in chunks of that size, which makes lines, characters and
 * literals straddle reads.
 */
#include "framework/object/context_charset.h"
#include "framework/stream/text_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/stream/xml.h"
#include "tests/framework/text/xml_fixture.h"

namespace {

class TextReaderTest : public TextTest {
 protected:
  // An empty line answers u"" and the end of the data "<end>", so the two cannot be confused.
  std::u16string Line() {
    char16_t out[256];
    return Text_ReadLine(&reader, out, 256) ? std::u16string(out) : u"<end>";
  }
  // length receives the reader's own count, which can exceed the text returned when the token was
  // cut; a negative count becomes "<end>". Size 0 passes a null buffer. The '#' filling would show
  // up in the result if the reader left out the terminating null.
  std::u16string Token(char16_t terminator, size_t size = 256, int* length = nullptr) {
    std::u16string out(size, u'#');
    const int n = Xml_ReadToken(&reader, size ? out.data() : nullptr, size, terminator);
    if (length) *length = n;
    return n < 0 ? u"<end>" : size ? std::u16string(out.c_str()) : u"";
  }
};

TEST_F(TextReaderTest, LinesLoseTheirCrAndKeepEntitiesWhateverThePieces) {
  const std::string text = "one\r\ntwo &amp; three\n\n\xC3\xA9t\xC3\xA9\r\nlast";
  // One-byte pieces split the CR LF pairs and the two bytes of each accented letter; 4096 delivers
  // the text in one read.
  for (size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(piece);
    Open(text, piece);
    EXPECT_EQ(Line(), u"one");
    EXPECT_EQ(Line(), u"two &amp; three");
    EXPECT_EQ(Line(), u"");
    EXPECT_EQ(Line(), u"\u00E9t\u00E9");
    EXPECT_EQ(Line(), u"last");
    EXPECT_EQ(Line(), u"<end>");
    Text_Open(&reader, nullptr, nullptr);
  }
}

TEST_F(TextReaderTest, FillLineWaitsForALineFeedWithinTheBuffer) {
  // The line feed is byte 101, so at seven bytes a read the buffer must be refilled until the
  // fifteenth piece has arrived.
  Open(std::string(100, 'a') + "\nrest", 7);
  EXPECT_EQ(Text_FillLine(&reader), ERR_NONE);
  EXPECT_EQ(Line(), std::u16string(100, u'a'));
  EXPECT_EQ(Text_FillLine(&reader), ERR_END_OF_FILE);  // "rest" has no line feed
  // A line longer than the buffer is never completed.
  Text_Open(&reader, nullptr, nullptr);
  Open(std::string(5000, 'b') + "\n");
  EXPECT_EQ(Text_FillLine(&reader), ERR_NEED_MORE_DATA);
  // Asking again gives the same answer: a full buffer is not mistaken for the end of the data.
  EXPECT_EQ(Text_FillLine(&reader), ERR_NEED_MORE_DATA);
  // Without a stream the line must be fed.
  Text_Open(&reader, nullptr, nullptr);
  EXPECT_EQ(Text_FillLine(&reader), ERR_NEED_MORE_DATA);
  ASSERT_TRUE(Text_Feed(&reader, "RTSP/1.0 200 OK", 15));
  EXPECT_EQ(Text_FillLine(&reader), ERR_NEED_MORE_DATA);
  // The line feed completes the status line; "CSeq" stays buffered as the start of the next one.
  ASSERT_TRUE(Text_Feed(&reader, "\r\nCSeq", 6));
  EXPECT_EQ(Text_FillLine(&reader), ERR_NONE);
  EXPECT_EQ(Line(), u"RTSP/1.0 200 OK");
}

TEST_F(TextReaderTest, FedBytesComeBeforeTheStreamAttachedAfterThem) {
  // The player hands over the probe bytes it read; the stream goes on after them.
  ASSERT_TRUE(Text_Feed(&reader, "[play", 5));
  Text_Open(&reader, Source("list]\nFile1=a.mp3\n", 4), ctx());
  EXPECT_EQ(Line(), u"[playlist]");
  EXPECT_EQ(Line(), u"File1=a.mp3");
  // Started again on the same stream the read-ahead stays; on another it goes.
  Stream* s = Source("\xEF\xBB\xBF<r>\nx\n", 2);
  Text_Open(&reader, s, ctx());
  // At two bytes a read, the three-byte mark takes two reads, which also bring in "<". If
  // reopening on the same stream dropped the buffer, the next line would begin at "r>".
  Xml_SkipBom(&reader);  // reads ahead
  Text_Open(&reader, s, ctx());
  EXPECT_EQ(Line(), u"<r>");
  Text_Open(&reader, Source("other\n"), ctx());
  EXPECT_EQ(Line(), u"other");
}

TEST_F(TextReaderTest, RawAccessTakesBufferedBytesFirst) {
  Open("0123456789ABCDEF", 3);
  const uint8_t* p = Text_Peek(&reader, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), "012");  // one piece buffered
  ErrorCode e = 99;
  // With false the stream is not read: three bytes are buffered and five are wanted. With true,
  // below, a second piece makes it six.
  EXPECT_EQ(Text_PeekEx(&reader, 5, false, &e), nullptr);
  EXPECT_EQ(e, ERR_NEED_MORE_DATA);
  p = Text_PeekEx(&reader, 5, true, &e);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(e, ERR_NONE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 5), "01234");
  EXPECT_NE(Text_PeekEx(&reader, 2, false, &e), nullptr);
  EXPECT_EQ(e, ERR_NONE);

  // count goes in as the bytes to skip and comes back as those still to skip. Four of the six
  // buffered bytes go, leaving "45".
  filepos_t count = 4;
  EXPECT_EQ(Text_Skip(&reader, &count), ERR_NONE);
  EXPECT_EQ(count, 0);
  char bytes[16] = {};
  size_t n = 99;
  // A short read still hands over and consumes what it found; n tells how much.
  EXPECT_EQ(Text_ReadBuffered(&reader, bytes, 5, &n, false), ERR_NEED_MORE_DATA);
  EXPECT_EQ(std::string(bytes, n), "45");
  count = 3;  // nothing buffered: through the stream
  EXPECT_EQ(Text_Skip(&reader, &count), ERR_NONE);
  EXPECT_EQ(count, 0);
  ASSERT_NE(Text_Peek(&reader, 1), nullptr);  // buffers "9AB"
  // Three bytes come from the buffer and the last two from the stream, in order.
  EXPECT_EQ(Text_ReadBytes(&reader, bytes, 5, &n), ERR_NONE);
  EXPECT_EQ(std::string(bytes, n), "9ABCD");
  EXPECT_EQ(Text_ReadBuffered(&reader, bytes, 5, &n, true), ERR_END_OF_FILE);
  EXPECT_EQ(std::string(bytes, n), "EF");
}

TEST_F(TextReaderTest, LiteralsMatchByteByByte) {
  Open("  \r\n\tHTTP/1.1 200\n");
  EXPECT_FALSE(Text_Match(&reader, u"HTTP"));
  EXPECT_TRUE(Text_SkipSpaceMatch(&reader, u"HTTP/"));
  // "1." agrees before the mismatch, yet a failed match consumes nothing, so "1.1" still matches
  // next.
  EXPECT_FALSE(Text_Match(&reader, u"1.0"));
  EXPECT_TRUE(Text_Match(&reader, u"1.1"));
  EXPECT_FALSE(Text_SkipSpaceMatch(&reader, u"404"));
  EXPECT_EQ(Line(), u"200");  // the blank stayed skipped
  EXPECT_FALSE(Text_SkipSpaceMatch(&reader, u"x"));
}

TEST_F(TextReaderTest, EntitiesDecodeOneLevel) {
  struct Case {
    std::u16string in, out;
  };
  // Names are case-sensitive, and decoding is a single pass, so "&amp;eacute;" stops at
  // "&eacute;". References to zero, to a lone surrogate or beyond U+10FFFF stay as written.
  const Case cases[] = {
      {u"&amp;eacute;", u"&eacute;"},  {u"&eacute;", u"\u00E9"},      {u"&Eacute;", u"\u00C9"},
      {u"&#233;&#xE9;&#XE9;", u"\u00E9\u00E9\u00E9"},                   {u"&unknown;", u"&unknown;"},
      {u"&EACUTE;", u"&EACUTE;"},      {u"&hibar;&macr;", u"\u00AF&macr;"},
      {u"&lt;a b=&quot;c&apos;&gt;", u"<a b=\"c'>"},                   {u"&nbsp;&yuml;", u"\u00A0\u00FF"},
      {u"&#x1F3B5;", u"\U0001F3B5"},   {u"&#;&#x;&#12a;&#0;", u"&#;&#x;&#12a;&#0;"},
      {u"&#99999999999;&#x110000;&#xD83C;", u"&#99999999999;&#x110000;&#xD83C;"},
      {u"a & b; c &amp", u"a & b; c &amp"},
      // The private escape names a code unit; without four digits it stays.
      {u"\xE000" u"0001\xE000" u"dc80\xE000" u"E000&amp;", u"\x0001\xDC80\xE000&"},
      {u"\xE000" u"12g4 \xE000" u"123", u"\xE000" u"12g4 \xE000" u"123"},
  };
  for (const Case& c : cases) {
    std::u16string text = c.in;
    // Decodes in place; the size includes the terminating null. The string object keeps its old
    // size, so the result is read up to the new null.
    Xml_DecodeEntities(&reader, text.data(), text.size() + 1);
    EXPECT_EQ(std::u16string(text.c_str()), c.out);
  }
}

TEST_F(TextReaderTest, TokensEndAtTheirTerminators) {
  Open("name=value /x>text &lt; more<y a='q\"' b=\"x]y\"><![CDATA[a]b]]>tail", 2);
  EXPECT_EQ(Token(u'='), u"name");
  EXPECT_TRUE(Text_Match(&reader, u"="));
  // Before '>' a blank ends the token as well, whereas text read up to '<' keeps its blanks.
  EXPECT_EQ(Token(u'>'), u"value");
  EXPECT_TRUE(Text_SkipSpaceMatch(&reader, u"/x>"));
  EXPECT_EQ(Token(u'<'), u"text < more");
  EXPECT_TRUE(Text_Match(&reader, u"<y a='"));
  // A closing quote is consumed with its token, as is the "]]>" after CDATA text; '=', '>' and '<'
  // are left for the caller to match.
  EXPECT_EQ(Token(u'\''), u"q\"");
  EXPECT_TRUE(Text_SkipSpaceMatch(&reader, u"b=\""));
  EXPECT_EQ(Token(u'"'), u"x]y");
  EXPECT_TRUE(Text_Match(&reader, u"><![CDATA["));
  EXPECT_EQ(Token(u']'), u"a]b");
  int n = 0;
  EXPECT_EQ(Token(u'<', 256, &n), u"tail");  // the data ends the last token
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Token(u'<', 256, &n), u"<end>");
  EXPECT_EQ(n, -1);
}

TEST_F(TextReaderTest, ALongTokenIsCutAndTheRestSkipped) {
  Open("abcdefghij<next");
  int n = 0;
  // Size 5 holds four characters and the null, while the count reports the full ten.
  EXPECT_EQ(Token(u'<', 5, &n), u"abcd");
  EXPECT_EQ(n, 10);
  EXPECT_TRUE(Text_Match(&reader, u"<next"));

  // The limit counts characters of the text, however many bytes or
  // entities they took.
  std::string cjk, quotes;
  for (int i = 0; i < 300; ++i) cjk += "\xE6\x97\xA5";
  for (int i = 0; i < 600; ++i) quotes += "&quot;";
  Open(cjk + "<" + quotes + "<a\xF0\x9F\x98\x80<");
  EXPECT_EQ(Token(u'<', 584), std::u16string(300, u'\u65E5'));
  Text_Match(&reader, u"<");
  EXPECT_EQ(Token(u'<', 584), std::u16string(583, u'"'));
  Text_Match(&reader, u"<");
  // Two units would fit before the null, but "a" and the pair need three, so the pair is dropped
  // whole.
  EXPECT_EQ(Token(u'<', 3), u"a");  // a surrogate pair is not split
  Text_Match(&reader, u"<");
  EXPECT_EQ(Token(u'<', 0, &n), u"<end>");
}

TEST_F(TextReaderTest, CharsetAndPercentDecodingApplyToTokens) {
  Open("caf\xE9\na%20b%00c%2\n");
  EXPECT_EQ(Text_SetCharset(&reader, Charset_Make(1252, 0), true), Charset_SetOf(ctx())->FromSystem);
  EXPECT_EQ(Line(), u"caf\u00E9");
  reader.PercentDecode = true;
  // "%20" becomes a blank; "%00", which would end the string early, and the incomplete "%2" stay
  // as written.
  EXPECT_EQ(Line(), u"a b%00c%2");
}

}  // namespace
