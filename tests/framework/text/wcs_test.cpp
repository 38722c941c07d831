/*
 * Checks the bounded UTF-16 string helpers on short literal texts. Capacities include the
 * terminator, so a buffer of 4 holds 3 characters. The comparisons come in two families: one folds
 * case through the locale and is expected to give -1, 0 or 1, the other folds ASCII letters only
 * and gives a difference.
 */
#include "framework/text/wcs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WcsTest, BoundedCopyAndAppend) {
  char16_t b[4];
  Wcs_Copy(b, 4, u"abcdef");
  EXPECT_EQ(std::u16string(b), u"abc");
  Wcs_CopyN(b, 4, u"abcdef", 2);
  EXPECT_EQ(std::u16string(b), u"ab");
  Wcs_Cat(b, 4, u"xyz");
  EXPECT_EQ(std::u16string(b), u"abx");
  Wcs_Cat(b, 4, u"q");  // full: nothing changes
  EXPECT_EQ(std::u16string(b), u"abx");
  // The marker shows that a capacity of 0 writes nothing, not even a terminator.
  char16_t untouched[2] = {u'#', u'#'};
  Wcs_Copy(untouched, 0, u"a");
  EXPECT_EQ(untouched[0], u'#');
  char16_t c[8] = u"a";
  Wcs_CatN(c, 8, u"bcdef", 2);
  EXPECT_EQ(std::u16string(c), u"abc");
  // Three characters and the terminator at 2 bytes each make 8; null counts as 0.
  EXPECT_EQ(Wcs_ByteSize(u"abc"), 8u);
  EXPECT_EQ(Wcs_ByteSize(nullptr), 0u);
}

TEST(WcsTest, Comparisons) {
  EXPECT_EQ(Wcs_ICompare(u"Hello", u"hELLO"), 0);
  EXPECT_EQ(Wcs_ICompare(u"apple", u"Banana"), -1);
  EXPECT_EQ(Wcs_ICompare(u"\u00C9t\u00E9", u"\u00E9T\u00C9"), 0);  // beyond ASCII through the locale
  EXPECT_EQ(Wcs_ICompareN(u"abcX", u"ABCy", 3), 0);
  // The shorter text ends before the count is reached and sorts first.
  EXPECT_EQ(Wcs_ICompareN(u"ab", u"abc", 3), -1);
  EXPECT_EQ(Wcs_Compare(u"a", u"A"), 1);
  EXPECT_EQ(Wcs_Compare(u"abc", u"abc"), 0);
  EXPECT_EQ(Wcs_CompareN(u"abcd", u"abce", 3), 0);

  EXPECT_EQ(Wcs_AsciiICompare(u"abc", u"ABC"), 0);
  EXPECT_LT(Wcs_AsciiICompare(u"abc", u"abd"), 0);
  EXPECT_EQ(Wcs_AsciiICompare(u"[", u"{"), u'[' - u'{');  // differ in bit 0x20 but are not letters
  // Folding goes to upper case, which decides the order: 'B' (0x42) lies below '_' (0x5F), while
  // 'b' (0x62) would lie above it.
  EXPECT_EQ(Wcs_AsciiICompare(u"b", u"_"), u'B' - u'_');
  EXPECT_FALSE(Wcs_AsciiIEqual(u"\u00E9", u"\u00C9"));  // only ASCII folds
  EXPECT_EQ(Wcs_AsciiICompareN(u"abcX", u"ABCY", 3), 0);
}

TEST(WcsTest, CaseMapping) {
  char16_t t[] = u"Ab\u00E9";
  EXPECT_EQ(std::u16string(Wcs_Upper(t)), u"AB\u00C9");
  EXPECT_EQ(std::u16string(Wcs_Lower(t)), u"ab\u00E9");
  char16_t u[3];
  Wcs_UpperCopy(u, 3, u"xyz");
  EXPECT_EQ(std::u16string(u), u"XY");
}

TEST(WcsTest, CharacterClasses) {
  EXPECT_TRUE(Wcs_IsSpace(u'\r'));
  // Unlike the standard isspace, a vertical tab is no blank, so in the trim test "ab \v" also
  // keeps the space before it.
  EXPECT_FALSE(Wcs_IsSpace(u'\v'));
  EXPECT_TRUE(Wcs_IsAsciiLetter(u'z'));
  EXPECT_FALSE(Wcs_IsAsciiLetter(u'\u00E9'));
  EXPECT_TRUE(Wcs_IsDigit(u'9'));
  EXPECT_EQ(Wcs_HexDigitValue(u'F'), 15);
  EXPECT_EQ(Wcs_HexDigitValue(u'a'), 10);
  EXPECT_EQ(Wcs_HexDigitValue(u'g'), -1);
}

TEST(WcsTest, TrimRemovesBlanksAtBothEnds) {
  const struct {
    const char16_t* In;
    const char16_t* Out;
  } kCases[] = {
      {u"", u""}, {u" \t\r\n", u""}, {u"a", u"a"}, {u"  a b\t", u"a b"}, {u"\nab", u"ab"}, {u"ab \v", u"ab \v"},
  };
  for (const auto& c : kCases) {
    std::u16string text(c.In);
    text.push_back(0);
    Wcs_Trim(text.data());
    // Trimming does not change the length the std::u16string holds, so the result is read through
    // c_str() up to its first zero.
    EXPECT_EQ(std::u16string(text.c_str()), c.Out);
  }
}

// The index counts from 0 and case is ignored. An item matches by its first word, so "mp3" finds
// "mp3 audio", but "mp" passes over "mp3". An empty name, an empty list and a null list all give
// -1.
TEST(WcsTest, ListIndex) {
  EXPECT_EQ(Wcs_ListIndex(u"AAC", u"mp3,aac"), 1);
  EXPECT_EQ(Wcs_ListIndex(u"aac", u"mp3, aac"), -1);  // items start right after the comma
  EXPECT_EQ(Wcs_ListIndex(u"mp", u"mp3,mp"), 1);       // word boundary required
  EXPECT_EQ(Wcs_ListIndex(u"mp3", u"mp3 audio,aac"), 0);
  EXPECT_EQ(Wcs_ListIndex(u"", u"a,b"), -1);
  EXPECT_EQ(Wcs_ListIndex(u"a", u""), -1);
  EXPECT_EQ(Wcs_ListIndex(u"a", nullptr), -1);
  EXPECT_EQ(Wcs_ListIndex(u"c", u"a,b"), -1);
}

}  // namespace
