/*
 * Tests the readers that take the address of a text pointer and move it past what they read, and
 * the Base64 coder, whose decoder works the same way. Besides the value, the checks compare the
 * text left after the cursor, because the next reader starts there. Several tests pass one cursor
 * through a row of calls, so an added or removed call changes what the later lines see. A failed
 * Text_Scan leaves the cursor where it was, but a few other readers move it even when they fail.
 */
#include "framework/text/text_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/text/base64.h"

namespace {

using S = std::u16string;

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

// %2d wants exactly two digits, so 071 fails while 07101 leaves a 1. A number that ends the
// pattern must not run into a letter. A blank at the end of the pattern asks for more text after
// it: 12 alone fails, but 12 followed by a comma matches and leaves the comma.
TEST(TextScan, Numbers) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool match;
    int32_t a, b, c;
    const char16_t* left;  // the text after the cursor
  } cases[] = {
      {u"2003 04:05", u"%d %d:%d", true, 2003, 4, 5, u""},
      {u"  2003\t 04:05 rest", u"%d %d:%d", true, 2003, 4, 5, u" rest"},
      {u"2003 04:05x", u"%d %d:%d", false, 0, 0, 0, u"2003 04:05x"},  // a letter right after the number
      {u"0710", u"%2d%2d", true, 7, 10, 0, u""},
      {u"071", u"%2d%2d", false, 0, 0, 0, u"071"},
      {u"07101", u"%2d%2d", true, 7, 10, 0, u"1"},
      {u"12", u"%d ", false, 0, 0, 0, u"12"},
      {u"12 x", u"%d ", true, 12, 0, 0, u"x"},
      {u"12,", u"%d ", true, 12, 0, 0, u","},
      {u"-7:+8", u"%d:%d", true, -7, 8, 0, u""},
      {u"12:", u"%d:%d", false, 0, 0, 0, u"12:"},
      {u"( 3 , -4 )", u"( %d , %d )", true, 3, -4, 0, u""},
      {u"", u"%d", false, 0, 0, 0, u""},
      {u"1", u"", false, 0, 0, 0, u"1"},
      {u"1", u"%x", false, 0, 0, 0, u"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text) + " / " + Narrow(c.pattern));
    int32_t a = 0, b = 0, v = 0;
    const char16_t* cursor = c.text;
    EXPECT_EQ(Text_Scan(&cursor, c.pattern, &a, &b, &v), c.match);
    EXPECT_EQ(S(cursor), S(c.left));
    if (c.match) {
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
      EXPECT_EQ(v, c.c);
    }
  }
  // A missing argument fails the match instead of writing anywhere.
  const char16_t* cursor = u"1 2";
  int32_t a = 0;
  EXPECT_FALSE(Text_Scan(&cursor, u"%d %d", &a));
}

TEST(TextScan, LiteralsAndText) {
  const char16_t* cursor = u"January";
  // An alias has to end at a word boundary, so Jan does not match the start of January, and the
  // cursor stays put for the next alias.
  EXPECT_FALSE(Text_ScanAlias(&cursor, u"Jan"));
  EXPECT_TRUE(Text_ScanAlias(&cursor, u"JANUARY"));
  EXPECT_EQ(S(cursor), u"");
  cursor = u" jan 5";
  EXPECT_TRUE(Text_ScanAlias(&cursor, u"Jan"));
  EXPECT_EQ(S(cursor), u" 5");
  cursor = u"Jan2";  // a digit is a word boundary
  EXPECT_TRUE(Text_ScanAlias(&cursor, u"Jan"));
  cursor = u"\u00C4pfel";
  EXPECT_FALSE(Text_ScanAlias(&cursor, u"\u00E4pfel"));  // only ASCII letters fold

  char16_t key[16], value[4];
  cursor = u"name=some value";
  EXPECT_FALSE(Text_Scan(&cursor, u"%s=%s", key, 16, value, 4));  // "som" and a letter after it
  // The blank at the end of the pattern lifts that demand: value holds three units and a
  // terminator, and the cursor stops before the e.
  EXPECT_TRUE(Text_Scan(&cursor, u"%s=%s ", key, 16, value, 4));
  EXPECT_EQ(S(key), u"name");
  EXPECT_EQ(S(value), u"som");
  EXPECT_EQ(S(cursor), u"e value");
  // The last %s stops at a blank.
  cursor = u"token rest";
  EXPECT_TRUE(Text_Scan(&cursor, u"%s", key, 16));
  EXPECT_EQ(S(key), u"token");
  EXPECT_EQ(S(cursor), u" rest");
}

TEST(TextCursor, WordsAndCharacters) {
  const char16_t* cursor = u"  a \"b c\"  d";
  char16_t word[16];
  ASSERT_TRUE(Text_ReadWord(&cursor, word, 16));
  EXPECT_EQ(S(word), u"a");
  ASSERT_TRUE(Text_ReadWord(&cursor, word, 16));
  EXPECT_EQ(S(word), u"b c");
  ASSERT_TRUE(Text_ReadWord(&cursor, word, 2));  // cut to fit, the rest passed over
  EXPECT_EQ(S(word), u"d");
  EXPECT_FALSE(Text_ReadWord(&cursor, word, 16));

  cursor = u"  key: value";
  ASSERT_TRUE(Text_ReadUntil(&cursor, word, 16, u":;"));
  EXPECT_EQ(S(word), u"key");
  // The first call stopped in front of the colon without taking it, so a second one finds nothing
  // to read.
  EXPECT_FALSE(Text_ReadUntil(&cursor, word, 16, u":;"));
  EXPECT_EQ(S(cursor), u": value");

  EXPECT_TRUE(Text_ExpectChar(&cursor, u':'));
  EXPECT_FALSE(Text_ExpectChar(&cursor, u'x'));
  EXPECT_EQ(S(cursor), u" value");
  EXPECT_TRUE(Text_SkipPast(&cursor, u'l'));
  EXPECT_EQ(S(cursor), u"ue");
  // When the character is not found, the cursor still moves, to the end of the text.
  EXPECT_FALSE(Text_SkipPast(&cursor, u'z'));
  EXPECT_EQ(S(cursor), u"");
  EXPECT_FALSE(Text_ExpectChar(&cursor, 0));

  cursor = u"one  two";
  // Given 0 instead of a character, the call passes one word and the blanks after it.
  EXPECT_TRUE(Text_SkipPast(&cursor, 0));
  EXPECT_EQ(S(cursor), u"two");

  cursor = u" ( 1 , 2 ) ==";
  int32_t v;
  EXPECT_TRUE(Text_ExpectChar(&cursor, u'('));
  EXPECT_TRUE(Text_Scan(&cursor, u"%d", &v));
  EXPECT_TRUE(Text_ExpectComma(&cursor));
  EXPECT_TRUE(Text_Scan(&cursor, u"%d", &v));
  EXPECT_FALSE(Text_ExpectComma(&cursor));  // consumes the ')'
  EXPECT_FALSE(Text_ExpectClose(&cursor));
  EXPECT_FALSE(Text_ExpectChars(&cursor, u'=', u'>'));
  EXPECT_TRUE(Text_ExpectChars(&cursor, u'=', u'='));
  EXPECT_EQ(S(cursor), u"");

  EXPECT_TRUE(Text_IsNameChar(u'_'));
  EXPECT_TRUE(Text_IsNameChar(u'z'));
  EXPECT_TRUE(Text_IsNameChar(u'9'));
  EXPECT_FALSE(Text_IsNameChar(u'-'));
  EXPECT_FALSE(Text_IsNameChar(u'\u00E9'));
}

TEST(TextCursor, NumberReaders) {
  const char16_t* cursor = u"+42x";
  int32_t v = 0;
  EXPECT_TRUE(Text_ReadInt(&cursor, &v));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(S(cursor), u"x");
  cursor = u"-";
  EXPECT_FALSE(Text_ReadInt(&cursor, &v));
  EXPECT_EQ(S(cursor), u"-");
  cursor = u"-123";
  // The sign does not count toward the two digits, so -12 is read. The next call finds 3 alone and
  // fails, as it wants both.
  EXPECT_TRUE(Text_ReadDigits(&cursor, 2, &v));
  EXPECT_EQ(v, -12);
  EXPECT_FALSE(Text_ReadDigits(&cursor, 2, &v));
  EXPECT_EQ(S(cursor), u"3");

  cursor = u"-0x1F";
  EXPECT_TRUE(Text_ReadHexNumber(&cursor, &v));
  EXPECT_EQ(v, -31);
  cursor = u"0X1F";
  EXPECT_FALSE(Text_ReadHexNumber(&cursor, &v));

  uint32_t colour = 0;
  cursor = u"#FF8000";
  EXPECT_TRUE(Text_ReadColor(&cursor, &colour));
  // Red lands in the lowest byte, then green 80 and blue 00; a fourth pair, 80 in the next case,
  // goes into the top byte.
  EXPECT_EQ(colour, 0x000080FFu);
  cursor = u"#ff800080";
  EXPECT_TRUE(Text_ReadColor(&cursor, &colour));
  EXPECT_EQ(colour, 0x800080FFu);
  cursor = u"#g";
  EXPECT_FALSE(Text_ReadColor(&cursor, &colour));
  EXPECT_EQ(S(cursor), u"#g");
  cursor = u"ff";
  EXPECT_TRUE(Text_ReadHexDigits(&cursor, &colour, false, true));
  // With these flags the value comes out negated: 2^32 - 0xFF is 0xFFFFFF01.
  EXPECT_EQ(colour, 0xFFFFFF01u);

  // The denominator is 10 to the number of fraction digits and the fraction is not reduced: 1,25
  // gives 125 / 100. The sign must survive a zero integer part, so -0.5 is -5 / 10. A den of 0
  // marks the long number, which is checked by its value further down.
  struct Dec {
    const char16_t* text;
    bool ok;
    int32_t num, den;
    const char16_t* left;
  } decimals[] = {
      {u"1,25", true, 125, 100, u""},
      {u"-1.5", true, -15, 10, u""},
      {u"-0.5", true, -5, 10, u""},
      {u"7", true, 7, 1, u""},
      {u"3, 4", true, 3, 1, u", 4"},  // a separator without digits stays
      {u"0.123456789012345678901", true, 0, 0, u""},
      {u".5", false, 0, 0, u".5"},
  };
  for (const Dec& d : decimals) {
    SCOPED_TRACE(Narrow(d.text));
    Fraction f{};
    cursor = d.text;
    ASSERT_EQ(Text_ReadDecimal(&cursor, &f), d.ok);
    EXPECT_EQ(S(cursor), S(d.left));
    if (d.ok && d.den) {
      EXPECT_EQ(f.Num, d.num);
      EXPECT_EQ(f.Den, d.den);
    }
    if (d.ok && !d.den) {
      // Narrowed to 31 bits, the value kept.
      EXPECT_GT(f.Den, 1 << 29);
      EXPECT_NEAR(static_cast<double>(f.Num) / f.Den, 0.123456789, 1e-8);
    }
  }

  FourCC fourcc = 1;
  cursor = u"'ab' rest";
  // The code is brought to four characters: ab is filled up with underscores and PLAYER is cut to
  // PLAY, but empty quotes give 0. Sixteen characters or a missing closing quote are refused.
  EXPECT_TRUE(Text_ReadQuotedFourCC(&cursor, &fourcc));
  EXPECT_EQ(fourcc, FOURCC("ab__"));
  EXPECT_EQ(S(cursor), u" rest");
  cursor = u"'PLAYER'";
  EXPECT_TRUE(Text_ReadQuotedFourCC(&cursor, &fourcc));
  EXPECT_EQ(fourcc, FOURCC("PLAY"));
  cursor = u"''";
  EXPECT_TRUE(Text_ReadQuotedFourCC(&cursor, &fourcc));
  EXPECT_EQ(fourcc, 0u);
  cursor = u"'0123456789abcdef'";
  EXPECT_FALSE(Text_ReadQuotedFourCC(&cursor, &fourcc));
  cursor = u"'open";
  EXPECT_FALSE(Text_ReadQuotedFourCC(&cursor, &fourcc));
}

// Three bytes make four characters, and = fills an incomplete group. The bytes FB FF 00 need an
// explicit length, as the zero would end a plain string; in groups of six bits they are 62, 63, 60
// and 0, or +/8A.
TEST(Base64, EncodeAndDecode) {
  struct Case {
    std::string bytes;
    S text;
  } cases[] = {
      {"abc", u"YWJj"}, {"ab", u"YWI="}, {"a", u"YQ=="}, {"", u""}, {std::string("\xFB\xFF\x00", 3), u"+/8A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    char16_t out[16];
    EXPECT_TRUE(Base64_Encode(out, 16, c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(S(out), c.text);
    uint8_t back[16];
    const char16_t* cursor = out;
    ASSERT_EQ(Base64_Decode(&cursor, back, sizeof(back)), c.bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), c.bytes.size()), c.bytes);
    EXPECT_EQ(*cursor, 0);
  }
  char16_t out[12];
  // Six bytes need eight characters and a terminator, so a size of 9 is enough and 8 is not.
  EXPECT_FALSE(Base64_Encode(out, 8, "abcdef", 6));  // room for one group only
  EXPECT_EQ(S(out), u"YWJj");
  EXPECT_TRUE(Base64_Encode(out, 9, "abcdef", 6));

  uint8_t bytes[8];
  const char16_t* cursor = u"  YWJjZA==,next";
  EXPECT_EQ(Base64_Decode(&cursor, bytes, 8), 4u);
  EXPECT_EQ(S(cursor), u",next");
  cursor = u"YWJjZGVm";
  EXPECT_EQ(Base64_Decode(&cursor, bytes, 2), 2u);  // at most the room; all consumed
  EXPECT_EQ(bytes[1], 'b');
  EXPECT_EQ(S(cursor), u"");
  cursor = u"YW Jj";
  // Two digits carry 12 bits, enough for one byte, and the blank ends the decoding.
  EXPECT_EQ(Base64_Decode(&cursor, bytes, 8), 1u);
  EXPECT_EQ(S(cursor), u" Jj");
  EXPECT_EQ(Base64_Digit(0), u'A');
  EXPECT_EQ(Base64_Digit(63), u'/');
}

}  // namespace
