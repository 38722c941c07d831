/*
 * Checks the Fmt_ calls for printing and scanning against expected UTF-16 texts and values. Plain
 * print cases go through P, which hands Print a roomy size, while the tests of limits pass a small
 * size or their own buffer. Scan cases compare the number of values stored and then the
 * destinations, including ones that must stay untouched. Many results differ from those of C's
 * printf and scanf, so they are the rules to keep when the formatter changes.
 */
#include "framework/text/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The buffer is four units larger than the size passed on and filled with '#', so a missing
// terminator shows up as '#' in the result. For size 0 the whole buffer is returned, as no
// terminator can be expected.
std::u16string Print(size_t size, const char16_t* format, auto... args) {
  std::u16string buffer(size + 4, u'#');
  Fmt_Print(buffer.data(), size, format, args...);
  return size ? std::u16string(buffer.c_str()) : buffer;
}

std::u16string P(const char16_t* format, auto... args) { return Print(260, format, args...); }

// The width counts the sign: %05d turns -42 into -0042, five positions in all. In %d.%0*d the star
// takes 2 as the width and 5 is the value, giving 05.
TEST(FormatTest, Integers) {
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {P(u"%d", 42), u"42"},
      {P(u"%d", -42), u"-42"},
      {P(u"%05d", -42), u"-0042"},
      {P(u"%5d", -42), u"  -42"},
      {P(u"%3d", 12345), u"12345"},
      {P(u"%ud", -1), u"4294967295"},
      {P(u"%08x", 0x1F), u"0000001f"},
      {P(u"%X", 0), u"0"},
      {P(u"%X", 0xABCDEF12u), u"ABCDEF12"},
      {P(u"%x", -1), u"ffffffff"},
      {P(u"%d.%0*d", 3, 2, 5), u"3.05"},
      {P(u"%12d", 7), u"         7"},  // a width above 10 positions counts as 10
      {P(u"%-5d|", 7), u"    7|"},     // left-justify has no effect on integers
      {P(u"%.3d", 7), u"7"},           // nor has precision
      {P(u"%ld", 7), u"7"},
      {P(u"%d", -2147483647 - 1), u"-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, TextAndCharacters) {
  EXPECT_EQ(P(u"%5s", u"ab"), u"   ab");
  EXPECT_EQ(P(u"%-5s|", u"ab"), u"ab   |");
  EXPECT_EQ(P(u"%*c%s", 4, u' ', u"x"), u"    x");
  EXPECT_EQ(P(u"%3c", u'z'), u"  z");
  // A null text prints as nothing, and the width of 5 adds no blanks either.
  EXPECT_EQ(P(u"[%5s]", static_cast<const char16_t*>(nullptr)), u"[]");
  EXPECT_EQ(P(u"%S!", "ascii"), u"ascii!");
  EXPECT_EQ(P(u"100%%"), u"100%");
  EXPECT_EQ(P(u"end%"), u"end");
}

TEST(FormatTest, UnknownConversionsTakeNoArgument) {
  EXPECT_EQ(P(u"%u %d", 5), u"5");  // %u followed by a space: nothing, and no argument taken
  EXPECT_EQ(P(u"%o%d", 9), u"9");
  EXPECT_EQ(P(u"%F%d", 9), u"9");
}

TEST(FormatTest, MismatchedOrMissingArgumentsWriteNothing) {
  EXPECT_EQ(P(u"[%s]", 5), u"[]");
  EXPECT_EQ(P(u"[%d]", u"text"), u"[]");
  EXPECT_EQ(P(u"[%d][%d]", 1), u"[1][]");
}

// The width covers the integer part alone: %5.1f writes 3.25 as four blanks and 3, then .2.
// Further digits are cut, so %g gives 9 for 9.99, and a whole value such as 2.0 gets no fraction
// even with %.2f.
TEST(FormatTest, FixedPoint) {
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {P(u"%f", 3.75), u"3"},
      {P(u"%.2f", 2.5), u"2.50"},
      {P(u"%.2f", 2.0), u"2"},
      {P(u"%5.1f", 3.25), u"    3.2"},
      {P(u"%5.1f", -3.25), u"   -3.2"},
      {P(u"%05.1f", -3.25), u"-0003.2"},
      {P(u"%.1f", -3.25), u"-3.2"},
      {P(u"%.3f", 0.125), u"0.125"},
      {P(u"%.4f", 1.5), u"1.5000"},
      {P(u"%g", 9.99), u"9"},
      {P(u"%.2G", 0.07), u"0.07"},
      {P(u"%.2f", 7), u"7"},  // integers are taken as their value
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(Fmt_MaxFracDigits(3, 5), 3);
  // These limits match what 64 unsigned bits can hold: 10^19 still fits, and 4294967295 with nine
  // more digits is about 4.3 * 10^18, while a tenth would pass the maximum of about 1.8 * 10^19.
  EXPECT_EQ(Fmt_MaxFracDigits(30, 0), 19);
  EXPECT_EQ(Fmt_MaxFracDigits(30, 4294967295u), 9);
}

// Unlike %f, the mantissa is rounded, to one fraction digit: 9.96 becomes 10.0, which must shift
// to 1.0 and raise the exponent to 001.
TEST(FormatTest, Scientific) {
  EXPECT_EQ(P(u"%e", 0.0123), u"1.2e-002");
  EXPECT_EQ(P(u"%E", 12345.0), u"1.2E004");
  EXPECT_EQ(P(u"%e", -0.5), u"-5.0e-001");
  EXPECT_EQ(P(u"%e", 1.96), u"2.0e000");  // the rounded digit carries
  EXPECT_EQ(P(u"%e", 9.96), u"1.0e001");
  EXPECT_EQ(P(u"%10.3e", 1.25), u"1.3e000");  // width, precision and flags have no effect
}

TEST(FormatTest, Pointer) {
  const std::u16string p = P(u"%p", reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(p.size(), 2 + sizeof(void*) * 2);
  EXPECT_EQ(p.substr(0, 2), u"0x");
  EXPECT_EQ(p.substr(p.size() - 4), u"1234");
  // Without room for all of it, nothing is written, but the argument is used.
  EXPECT_EQ(Print(8, u"%p%d", reinterpret_cast<void*>(1), 5), u"5");
}

TEST(FormatTest, OutputIsBounded) {
  std::u16string buffer(8, u'#');
  Fmt_Print(buffer.data(), 0, u"abc");
  EXPECT_EQ(buffer, std::u16string(8, u'#'));  // size 0 writes nothing at all
  Fmt_Print(buffer.data(), 1, u"abc");
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'#');
  EXPECT_EQ(Print(4, u"abcdef"), u"abc");
  EXPECT_EQ(Print(4, u"%5s", u"ab"), u"   ");
  EXPECT_EQ(Print(4, u"%s", u"abcdef"), u"abc");
  EXPECT_EQ(Print(6, u"%-3s%d", u"a", 12345), u"a  12");
  EXPECT_EQ(Print(3, u"%e", 1.5), u"");  // too little room for the mantissa
}

TEST(FormatTest, PrintAppend) {
  char16_t buffer[8] = u"ab";
  Fmt_PrintAppend(buffer, 8, u"%d", 1234);
  EXPECT_EQ(std::u16string(buffer), u"ab1234");
  // The size is that of the whole buffer: ab1234 takes six units and the terminator one, so a
  // single digit of 5678 still fits.
  Fmt_PrintAppend(buffer, 8, u"%d", 5678);
  EXPECT_EQ(std::u16string(buffer), u"ab12345");
  char16_t full[3] = {u'x', u'y', u'z'};  // no terminator within size
  Fmt_PrintAppend(full, 3, u"q");
  EXPECT_EQ(full[2], u'z');
}

TEST(FormatTest, ArgumentKinds) {
  char kinds[16];
  // A star takes an argument of its own and is listed before its conversion, so %0*d gives *d. %%
  // and the unknown %q take none and leave no letter.
  Fmt_ArgumentKinds(u"File %s at %0*d%% %ud %p %.2f %q %c", kinds, sizeof(kinds));
  EXPECT_STREQ(kinds, "s*ddpfc");
}

TEST(ScanTest, Integers) {
  int32_t a = -99, b = -99, c = -99;
  EXPECT_EQ(Fmt_Scan(u"12:34", u"%d:%d", &a, &b), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(Fmt_Scan(u"12:34", u"%d-%d", &a, &b), 1);
  a = b = c = -99;
  // A width is an upper limit: the second %2d is content with 3, and the third finds no input, so
  // c keeps -99.
  EXPECT_EQ(Fmt_Scan(u"123", u"%2d%2d%2d", &a, &b, &c), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, -99);
  EXPECT_EQ(Fmt_Scan(u"  -7", u"%d", &a), 1);
  EXPECT_EQ(a, -7);
  EXPECT_EQ(Fmt_Scan(u"abc", u"%d", &a), 0);
  EXPECT_EQ(Fmt_Scan(u"-x", u"%d", &a), 1);  // a lone '-' is the value 0
  EXPECT_EQ(a, 0);
  uint32_t h = 0;
  EXPECT_EQ(Fmt_Scan(u"fF10", u"%x", &h), 1);
  EXPECT_EQ(h, 0xFF10u);
  EXPECT_EQ(Fmt_Scan(u"-ff", u"%2x", &h), 1);  // the '-' counts toward the width
  EXPECT_EQ(h, static_cast<uint32_t>(-0xF));
  EXPECT_EQ(Fmt_Scan(u"0778", u"%o", &a), 1);
  EXPECT_EQ(a, 077);
}

TEST(ScanTest, Floats) {
  double d = 0;
  float f = 0;
  EXPECT_EQ(Fmt_Scan(u"1.5", u"%lf", &d), 1);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(Fmt_Scan(u"-1.5", u"%lf", &d), 1);
  EXPECT_EQ(d, -1.5);
  EXPECT_EQ(Fmt_Scan(u" 2.25x", u"%f", &f), 1);
  EXPECT_EQ(f, 2.25f);
  EXPECT_EQ(Fmt_Scan(u".", u"%f", &f), 1);  // a '.' alone is a consumed character
  EXPECT_EQ(f, 0.0f);
}

TEST(ScanTest, BlanksLiteralsAndLimits) {
  int32_t a = 0, b = 0;
  EXPECT_EQ(Fmt_Scan(u"1 \r\n\t 2", u"%d %d", &a, &b), 2);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Fmt_Scan(u"1X2", u"%dx%d", &a, &b), 1);  // literals match case-sensitively
  const FmtOut outs[] = {Fmt_MakeOut(&a), Fmt_MakeOut(&b)};
  // The count passed in caps how much text is read: 4 units show 12:3, so b becomes 3, and 2 units
  // show 12 alone. It does not come back as the remainder, which would be 0 here.
  size_t available = 4;
  EXPECT_EQ(Fmt_VScan(u"12:34", &available, u"%d:%d", FmtOuts{outs, 2}), 2);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(available, 4u);
  available = 2;
  EXPECT_EQ(Fmt_VScan(u"12:34", &available, u"%d:%d", FmtOuts{outs, 2}), 1);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(Fmt_Scan(u"5 6", u"%q%d", &a), 1);  // unknown conversions read nothing
  EXPECT_EQ(a, 5);
  float f;
  EXPECT_EQ(Fmt_Scan(u"7", u"%d", &f), 0);  // wrong destination kind stops the scan
}

}  // namespace

namespace {

TEST(FormatTest, HugeWidthsAndPrecisionsStayBounded) {
  // 99999999999 does not fit in 32 bits, so reading it must not wrap to a small or negative width.
  // As integer widths stop at 10, nine blanks come before the 5 and the size cuts it off.
  EXPECT_EQ(Print(6, u"%99999999999d", 5), u"     ");
  EXPECT_EQ(Print(6, u"%.99999999999f", 0.5), u"0.500");
  EXPECT_EQ(Print(6, u"%*s", 2147483647, u"x"), u"     ");
}

}  // namespace
