/*
 * Checks the conversions between typed values and UTF-16 text, from the plain string helpers up to
 * setting a node's parameters from text. The first tests call the converters directly through
 * small wrappers that return strings, so results can be compared with literals. The fixture at the
 * end registers a sample class, creates one node of it and lets Value_SetFromText write into its
 * fields. Texts handed to the expression callback are recorded in g_handed, and g_answer decides
 * what the callback returns. SetUp resets both globals, so the order of the tests does not matter.
 */
#include "framework/object/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/hotkey.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// Takes the raw memory of v, so T must be trivially copyable. Multi-byte values are laid out in
// the byte order of the machine, as the converters see them.
template <typename T>
std::vector<uint8_t> Bytes(const T& v) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// The result is built from out up to its terminator whatever ok is, so Value_ToText has to
// terminate the buffer even when it answers false. The omit-flag test depends on this when it
// compares such a result with the empty text.
std::u16string ToText(const void* value, size_t size, uint32_t typeWord, bool* has = nullptr) {
  char16_t out[MAXPATH];
  const bool ok = Value_ToText(out, MAXPATH, value, size, typeWord);
  if (has) *has = ok;
  return out;
}

uint32_t Fmt(uint32_t type, uint32_t format) { return Type_WithFormat(type, format); }

// --- every type through text and back ---------------------------------------------

struct TypeCase {
  uint32_t typeWord;
  // Its size counts twice: as the number of bytes given to Value_ToText and as the size of the
  // buffer that Value_FromText fills.
  std::vector<uint8_t> value;
  const char16_t* storage;
  const char16_t* display;  // NULL: the same as storage
  // False means that Value_FromText must refuse the storage text. Rect and point have a text but
  // still cannot be read back from it.
  bool readsBack;
};

TEST(ValueTextTest, EveryTypeThroughTextAndBack) {
  const Guid guid{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  const uint8_t block[3] = {0x01, 0xAB, 0x00};
  const char16_t text[] = u"hello";
  // Some rows imply a unit. A percent integer is in 1/1024, so 512 is 50.0. A bit rate is stored
  // in bytes per second: 16000 x 8 = 128000 shows as 128 kbit/s. A colour holds its first pair of
  // digits in the lowest byte, so 0x80FF8000 reads 00, 80, FF, 80. The string row counts the
  // terminator in its size, which makes 12 bytes for "hello".
  const TypeCase cases[] = {
      {TYPE_BOOL, Bytes(int32_t{1}), u"1", nullptr, true},
      {TYPE_BIT, Bytes(int32_t{1}), u"1", nullptr, true},
      {TYPE_INT, Bytes(int32_t{-42}), u"-42", nullptr, true},
      {Fmt(TYPE_INT, DISPLAY_PERCENT), Bytes(int32_t{512}), u"50.0", u"50.0", true},
      {Fmt(TYPE_INT, DISPLAY_KBYTES), Bytes(int32_t{100}), u"100", u"100 KB", true},
      {Fmt(TYPE_INT, DISPLAY_HOTKEY), Bytes(int32_t(KEY_CTRL | 'O')), u"#2004f", nullptr, true},
      {Fmt(TYPE_INT, DISPLAY_BITRATE), Bytes(int32_t{16000}), u"16000", u"128 kbit/s", true},
      {Fmt(TYPE_INT, DISPLAY_BITRATE), Bytes(int32_t{250000}), u"250000", u"2.00 Mbit/s", true},
      {TYPE_FRACTION, Bytes(Fraction{3, 4}), u"3:4", u"0.750", true},
      {Fmt(TYPE_FRACTION, DISPLAY_PERCENT), Bytes(Fraction{1, 2}), u"50.00", u"50.00%", true},
      {TYPE_STRING, std::vector<uint8_t>((const uint8_t*)text, (const uint8_t*)text + sizeof(text)), u"hello", nullptr,
       true},
      {TYPE_RECT, Bytes(Rect{1, 2, 3, 4}), u"1,2,3,4", nullptr, false},
      {TYPE_POINT, Bytes(Point{5, -6}), u"5,-6", nullptr, false},
      {TYPE_RGB, Bytes(uint32_t{0x80FF8000}), u"#0080FF80", nullptr, true},
      {TYPE_FOURCC, Bytes(FOURCC("ab__")), u"ab", nullptr, true},
      {TYPE_TICK, Bytes(int32_t{75 * TICKSPERSEC + 8192}), u"1:15.500", u"01:15.500", true},
      {TYPE_BINARY, std::vector<uint8_t>(block, block + 3), u"01AB00", nullptr, true},
      {TYPE_INT8, Bytes(uint8_t{255}), u"255", nullptr, true},
      {TYPE_INT16, Bytes(int16_t{-5}), u"-5", nullptr, true},
      {TYPE_NUMBER, Bytes(int32_t{0x1234}), u"4660", nullptr, true},
      {Fmt(TYPE_NUMBER, DISPLAY_HEX), Bytes(int32_t{0x1234}), u"0x00001234", nullptr, true},
      {Fmt(33, DISPLAY_HEX), Bytes(int32_t{-1}), u"0xFFFFFFFF", nullptr, true},
      {34, Bytes(int32_t{7}), u"7", nullptr, true},
      {TYPE_INT64, Bytes(int64_t{0x0123456789ABCDEF}), u"0x0123456789abcdef", nullptr, true},
      {TYPE_GUID, Bytes(guid), u"00112233-4455-6677-8899-aabbccddeeff", nullptr, true},
      {TYPE_FIXED, Bytes(int32_t{0x18000}), u"1.500", nullptr, true},
      // No text form: the empty text, still an answer.
      {TYPE_FILEPOS, Bytes(filepos_t{5}), u"", nullptr, false},
      {TYPE_POINTER, Bytes(uintptr_t{5}), u"", nullptr, false},
      {TYPE_PIN, Bytes(Pin{nullptr, 3}), u"", nullptr, false},
      {TYPE_ARRAY, Bytes(Array{}), u"", nullptr, false},
      {TYPE_POINT16, Bytes(int32_t{0x00020001}), u"", nullptr, false},
  };
  ParamTextInfo info{};
  for (size_t i = 0; i < CountOf(cases); ++i) {
    const TypeCase& c = cases[i];
    // Adds the row number to a failure message, as the expectations below are shared by the whole
    // table.
    SCOPED_TRACE(i);
    bool has = false;
    EXPECT_EQ(ToText(c.value.data(), c.value.size(), c.typeWord, &has), c.storage);
    EXPECT_TRUE(has);
    EXPECT_EQ(ToText(c.value.data(), c.value.size(), c.typeWord | TFLAG_DISPLAY), c.display ? c.display : c.storage);

    // The filler 0xEE makes a byte that the conversion leaves unwritten show up in the comparison
    // with the original value.
    std::vector<uint8_t> back(c.value.size(), 0xEE);
    EXPECT_EQ(Value_FromText(back.data(), back.size(), c.typeWord, &info, c.storage), c.readsBack);
    if (!c.readsBack) continue;
    // A fraction may come back with other terms for the same ratio, as 0.75 does with 75/100, so
    // the two are cross-multiplied instead of compared by bytes. The products are taken in 64 bits
    // because two 32-bit terms can overflow an int32_t.
    if (Type_Code(c.typeWord) == TYPE_FRACTION) {
      Fraction a, b;
      std::memcpy(&a, c.value.data(), sizeof(a));
      std::memcpy(&b, back.data(), sizeof(b));
      EXPECT_EQ(int64_t{a.Num} * b.Den, int64_t{b.Num} * a.Den);
    } else {
      EXPECT_EQ(back, c.value);
    }
  }
}

TEST(ValueTextTest, ReadingEdgeCases) {
  ParamTextInfo info{};
  Fraction f{};
  EXPECT_TRUE(Value_FromText(&f, sizeof(f), TYPE_FRACTION, &info, u"0.75"));
  EXPECT_EQ(f.Num, 75);
  EXPECT_EQ(f.Den, 100);
  EXPECT_TRUE(Value_FromText(&f, sizeof(f), Fmt(TYPE_FRACTION, DISPLAY_PERCENT), &info, u"50"));
  // Tests for one half without fixing the terms, since 50/100 and 1/2 are equally good answers.
  EXPECT_EQ(int64_t{f.Num} * 2, f.Den);
  EXPECT_FALSE(Value_FromText(&f, sizeof(f), TYPE_FRACTION, &info, u"3:"));  // a part missing
  EXPECT_FALSE(Value_FromText(&f, sizeof(f), TYPE_FRACTION, &info, u"abc"));

  int32_t v = 0;
  EXPECT_TRUE(Value_FromText(&v, 4, Fmt(TYPE_INT, DISPLAY_PERCENT), &info, u"50"));
  EXPECT_EQ(v, 512);
  EXPECT_TRUE(Value_FromText(&v, 4, Fmt(TYPE_FOURCC, DISPLAY_FOURCC_UPPER), &info, u"abc"));
  EXPECT_EQ(static_cast<FourCC>(v), FOURCC("ABC_"));
  // 40000 x 65536 is 2,621,440,000, more than the 2,147,483,647 an int32_t can hold.
  EXPECT_TRUE(Value_FromText(&v, 4, TYPE_FIXED, &info, u"40000"));  // past 16.16: saturates
  EXPECT_EQ(v, INT32_MAX);

  // Rect, point and the types without a text form cannot be read; nor can
  // anything into too small a buffer, or a reference without an info.
  Rect r;
  EXPECT_FALSE(Value_FromText(&r, sizeof(r), TYPE_RECT, &info, u"1,2,3,4"));
  EXPECT_FALSE(Value_FromText(&v, 2, TYPE_INT, &info, u"1"));
  Node* n = nullptr;
  EXPECT_FALSE(Value_FromText(&n, sizeof(n), TYPE_NODE, nullptr, u"PLAY"));

  // A block stops at the first pair that is not hexadecimal; the rest is 0.
  uint8_t block[4];
  // The pairs are 0a, FF and x1. The block is not initialised, so the two zero bytes at the end
  // must be written by the call itself.
  EXPECT_TRUE(Value_FromText(block, 4, TYPE_BINARY, &info, u"0aFFx1"));
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0x0A, 0xFF, 0, 0}));
}

// The flag changes the answer, not just the text: zero gives the empty text and false with it, but
// "0" and true without it. A caller can therefore tell an omitted value from a type that has no
// text form, which answers true.
TEST(ValueTextTest, ZeroValuesWithTheOmitFlagHaveNoText) {
  bool has = true;
  const int32_t zero = 0;
  EXPECT_EQ(ToText(&zero, 0, TYPE_INT | TFLAG_OMIT_EMPTY, &has), u"");
  EXPECT_FALSE(has);
  EXPECT_EQ(ToText(&zero, 0, TYPE_INT, &has), u"0");
  EXPECT_TRUE(has);
  EXPECT_EQ(ToText(u"", 0, TYPE_STRING | TFLAG_OMIT_EMPTY, &has), u"");
  EXPECT_FALSE(has);
  const Fraction none{0, 0};
  // Only the answer is checked here: 0/0 counts as an empty fraction.
  ToText(&none, 0, TYPE_FRACTION | TFLAG_OMIT_EMPTY, &has);
  EXPECT_FALSE(has);
  // A value shorter than its type is read no further than it goes.
  const int16_t small = 7;
  EXPECT_EQ(ToText(&small, sizeof(small), TYPE_INT), u"7");
}

// --- basic conversions ---------------------------------------------------------------

TEST(ValueTextTest, FourCC) {
  // Short codes are padded with '_' to four characters and longer ones are cut, but the empty text
  // gives 0 instead of four underscores.
  EXPECT_EQ(Str_ToFourCC(u"ab", false), FOURCC("ab__"));
  EXPECT_EQ(Str_ToFourCC(u"play", true), FOURCC("PLAY"));
  EXPECT_EQ(Str_ToFourCC(u"abcdef", false), FOURCC("abcd"));
  EXPECT_EQ(Str_ToFourCC(u"", false), 0u);
  char16_t out[8];
  Str_FromFourCC(out, 8, FOURCC("ab__"));
  EXPECT_EQ(std::u16string(out), u"ab");
  Str_FromFourCCLower(out, 8, FOURCC("PL_Y"));
  EXPECT_EQ(std::u16string(out), u"pl_y");  // only trailing '_' go
  // The size includes the terminator, so three units leave room for two characters.
  Str_FromFourCC(out, 3, FOURCC("ABCD"));
  EXPECT_EQ(std::u16string(out), u"AB");
}

// The fourth pair of digits is written only when the top byte is not zero. When reading, the '#'
// may be missing, and a text without hexadecimal digits gives 0.
TEST(ValueTextTest, Colours) {
  char16_t out[16];
  Str_FromColor(out, 16, 0x00FF8000);
  EXPECT_EQ(std::u16string(out), u"#0080FF");
  Str_FromColor(out, 16, 0x80FF8000);
  EXPECT_EQ(std::u16string(out), u"#0080FF80");
  EXPECT_EQ(Str_ToColor(u"#0080FF"), 0x00FF8000u);
  EXPECT_EQ(Str_ToColor(u"0080FF80"), 0x80FF8000u);
  EXPECT_EQ(Str_ToColor(u"#zz"), 0u);
}

// percent has three settings: 0 shows the plain ratio, 1 multiplies it by 100 and adds the sign,
// and -1 multiplies but leaves the sign out.
std::u16string FractionText(int32_t num, int32_t den, int percent, int decimals) {
  char16_t out[32];
  const Fraction f{num, den};
  Str_FromFraction(out, 32, &f, percent, decimals);
  return out;
}

TEST(ValueTextTest, FractionsAsDecimals) {
  EXPECT_EQ(FractionText(1, 3, 0, 3), u"0.333");
  EXPECT_EQ(FractionText(2, 3, 0, 3), u"0.666");  // the rounding term is 0 for so small a denominator
  EXPECT_EQ(FractionText(2000, 3000, 0, 3), u"0.667");
  EXPECT_EQ(FractionText(1, 2, 1, 1), u"50.0%");
  EXPECT_EQ(FractionText(1, 2, -1, 1), u"50.0");
  // A zero denominator shows as zero and must not reach a division.
  EXPECT_EQ(FractionText(5, 0, 0, 3), u"0.000");
  EXPECT_EQ(FractionText(7, 2, 0, 0), u"4");
  EXPECT_EQ(FractionText(-1, 2, 0, 3), u"-0.500");
  // The minus sign may sit in either term; 1/-4 is shown like -1/4.
  EXPECT_EQ(FractionText(1, -4, 0, 2), u"-0.25");
  EXPECT_EQ(FractionText(INT32_MAX, 1, 0, 2), u"2147483647.00");
  // 30,000,000 x 100 is 3,000,000,000, which does not fit in 32 bits. Halving both terms keeps the
  // ratio.
  EXPECT_EQ(FractionText(30000000, 30000000, 1, 0), u"100%");  // halved before the percent product

  Fraction f;
  // Leading blanks are skipped and a comma works as the decimal point. The terms are not reduced:
  // two decimals give a denominator of 100.
  EXPECT_TRUE(Str_ToFraction(u"  1,25", &f, false));
  EXPECT_EQ(f.Num, 125);
  EXPECT_EQ(f.Den, 100);
  // The nine decimals need a denominator of 10^9, and reading as a percentage makes it 10^11. Both
  // terms are scaled down to fit, so the value is compared with a tolerance.
  EXPECT_TRUE(Str_ToFraction(u"0.123456789", &f, true));  // den x 100 is narrowed, never wrapped
  EXPECT_NEAR(static_cast<double>(f.Num) / f.Den, 0.00123456789, 1e-9);
  EXPECT_FALSE(Str_ToFraction(u"x", &f, false));
  // A failed read also resets the fraction; the denominator from the read before must not survive.
  EXPECT_EQ(f.Den, 0);
}

std::u16string TicksText(Tick t, bool msMode, bool withMs, bool twoDigit) {
  char16_t out[32];
  Str_FromTicks(out, 32, t, msMode, withMs, twoDigit);
  return out;
}

// With milliseconds and without twoDigit, a time under a minute drops its minutes: 5.000. Without
// milliseconds they stay, as 0:05, so that the text still looks like a time.
TEST(ValueTextTest, MediaTimes) {
  EXPECT_EQ(TicksText(75 * TICKSPERSEC, false, false, false), u"1:15");
  EXPECT_EQ(TicksText(3600 * TICKSPERSEC, false, false, false), u"1:00:00");
  EXPECT_EQ(TicksText(5 * TICKSPERSEC, false, true, true), u"00:05.000");
  EXPECT_EQ(TicksText(5 * TICKSPERSEC, false, true, false), u"5.000");
  EXPECT_EQ(TicksText(5 * TICKSPERSEC, false, false, false), u"0:05");
  EXPECT_EQ(TicksText(-75 * TICKSPERSEC, false, false, false), u"-1:15");
  EXPECT_EQ(TicksText(3661 * TICKSPERSEC + 8192, false, true, false), u"1:01:01.500");
  EXPECT_EQ(TicksText(TICKSPERSEC, true, false, false), u"1000.00 ms");
  // The lowest tick is 131072 seconds below zero, or 36 x 3600 + 24 x 60 + 32. Its positive
  // counterpart does not fit in an int32_t, so a plain negation before formatting would overflow.
  EXPECT_EQ(TicksText(INT32_MIN, false, false, false), u"-36:24:32");

  EXPECT_EQ(Str_ToTicks(u"1:15.5"), 75 * TICKSPERSEC + 8192);
  // The sign belongs to the whole time. It must not get lost when the first number is 0.
  EXPECT_EQ(Str_ToTicks(u"-0:01"), -TICKSPERSEC);
  EXPECT_EQ(Str_ToTicks(u"1:00:00"), 3600 * TICKSPERSEC);
  EXPECT_EQ(Str_ToTicks(u"2.25"), 2 * TICKSPERSEC + 4096);
  // A second has 16384 ticks, so 0.00003 is about 0.49 ticks and 0.00004 about 0.66.
  EXPECT_EQ(Str_ToTicks(u"0.00003"), 0);  // half a tick and less rounds down
  EXPECT_EQ(Str_ToTicks(u"0.00004"), 1);
  // 999 hours are 3,596,400 seconds, while an int32_t of ticks ends just before 131,072 seconds.
  EXPECT_EQ(Str_ToTicks(u"999:00:00"), INT32_MAX);  // saturates instead of wrapping
  EXPECT_EQ(Str_ToTicks(u"-999:00:00"), INT32_MIN);
  EXPECT_EQ(Str_ToTicks(u""), 0);
}

TEST(ValueTextTest, IntegersGuidsAndSmallTexts) {
  // The second argument selects the base: 0 reads decimal, 1 hexadecimal, and -1 decides by a 0x
  // prefix.
  EXPECT_EQ(Str_ToInt(u"42", 0), 42);
  EXPECT_EQ(Str_ToInt(u"ff", 1), 255);
  EXPECT_EQ(Str_ToInt(u"  0x1F", -1), 31);
  EXPECT_EQ(Str_ToInt(u" -7", -1), -7);
  EXPECT_EQ(Str_ToInt(u"abc", 0), 0);
  char16_t out[64];
  Str_FromInt(out, 64, 255, true);
  EXPECT_EQ(std::u16string(out), u"0x000000FF");

  EXPECT_EQ(Str_ToHex64(u"0xfedcba9876543210"), static_cast<int64_t>(0xfedcba9876543210ull));
  EXPECT_EQ(Str_ToHex64(u"0x1F"), 0x1F);  // a short text is the number it shows
  // The 0x prefix is required here, unlike in Str_ToInt with base 1.
  EXPECT_EQ(Str_ToHex64(u"1F"), 0);

  Guid g;
  // Braces and upper case are accepted on input, but the text written back has neither.
  EXPECT_TRUE(Str_ToGuid(u"{00112233-4455-6677-8899-AABBCCDDEEFF}", &g));
  Str_FromGuid(out, 64, &g);
  EXPECT_EQ(std::u16string(out), u"00112233-4455-6677-8899-aabbccddeeff");
  // A text that is too short fails and clears the whole Guid, including the parts that could have
  // been read.
  EXPECT_FALSE(Str_ToGuid(u"00112233-4455-6677-8899-aabbcc", &g));
  EXPECT_EQ(g.Data1, 0u);
  EXPECT_EQ(g.Data4[0], 0);

  // 124999 x 8 is 999,992 bits per second. The value is cut to 999 rather than rounded up to 1000.
  Str_FromBitrate(out, 64, 124999);
  EXPECT_EQ(std::u16string(out), u"999 kbit/s");
  // An underscore and a complete %20 each become a space; the unfinished %2 at the end is copied
  // as it is.
  Str_UnderlineToSpace(out, 64, u"a_b%20c%2");
  EXPECT_EQ(std::u16string(out), u"a b c%2");
}

// size may be smaller than the buffer to test truncation, but must not exceed its 64 units.
std::u16string Encoded(const char16_t* text, size_t size = 64) {
  char16_t out[64];
  Url_Encode(nullptr, out, size, text);
  return out;
}

TEST(ValueTextTest, UrlEncode) {
  EXPECT_EQ(Encoded(u"a b/c"), u"a%20b%2Fc");
  EXPECT_EQ(Encoded(u"$+-._~"), u"$+-._%7E");
  // The second character is a surrogate pair in UTF-16. It has to be joined into one code point
  // first to give the four bytes F0 9F 98 80.
  EXPECT_EQ(Encoded(u"\u00e9\U0001F600"), u"%C3%A9%F0%9F%98%80");
  // The surrogate is replaced by U+FFFD, whose UTF-8 form is EF BF BD, and the text after it is
  // kept.
  EXPECT_EQ(Encoded(u"\xd800x"), u"%EF%BF%BDx");  // a lone surrogate
  // What does not fit ends the text; it is never dropped from the middle.
  EXPECT_EQ(Encoded(u"a b", 4), u"a");
  EXPECT_EQ(Encoded(u"ab", 2), u"a");
}

TEST(ValueTextTest, FractionsFromNumbers) {
  Fraction f;
  // Both terms are far beyond 32 bits, so they must be scaled down together to keep the ratio 3:4.
  Value_NarrowFraction(&f, int64_t{3} << 40, int64_t{4} << 40);
  EXPECT_EQ(int64_t{f.Num} * 4, int64_t{f.Den} * 3);
  EXPECT_LE(f.Den, INT32_MAX);

  const double values[] = {0.5, -0.75, 3.0, 1234.5678, 1e-5};
  for (double d : values) {
    Value_FractionFromDouble(&f, d);
    // Stops the test at a zero denominator, because the next check divides by it.
    ASSERT_NE(f.Den, 0) << d;
    EXPECT_NEAR(static_cast<double>(f.Num) / f.Den, d, 1e-8 + std::fabs(d) * 1e-6) << d;
  }
  Value_FractionFromDouble(&f, 0.0);
  EXPECT_EQ(f.Num, 0);
  EXPECT_EQ(f.Den, 1);
  Value_FractionFromDouble(&f, 1e10);
  EXPECT_EQ(f.Num, INT32_MAX);
  EXPECT_EQ(f.Den, 1);
  Value_FractionFromDouble(&f, -std::numeric_limits<double>::infinity());
  // The negative limit is -INT32_MAX and not INT32_MIN, so the numerator can be negated without
  // overflow.
  EXPECT_EQ(f.Num, -INT32_MAX);
  Value_FractionFromDouble(&f, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(f.Num, 0);
  EXPECT_EQ(f.Den, 1);
}

// --- integers with keywords and scales, points ---------------------------------------

TEST(ValueTextTest, IntegersWithKeywordsAndScales) {
  ParamTextInfo info{};
  info.Keywords = u"off,on,auto";
  info.ScaleX = 0x18000;  // 1.5
  info.ScaleY = 0x8000;   // 0.5
  // A keyword stands for its position in the list, counted from 0 and matched without regard to
  // case. A text that is not in the list, like 0x10 below, is read as a number.
  EXPECT_EQ(Value_ParseInt(u"AUTO", TYPE_INT, &info), 2);
  EXPECT_EQ(Value_ParseInt(u"0x10", TYPE_INT, &info), 16);
  info.Keywords = nullptr;
  EXPECT_EQ(Value_ParseInt(u"10", Fmt(TYPE_INT, DISPLAY_XLENGTH), &info), 15);
  EXPECT_EQ(Value_ParseInt(u"-3", Fmt(TYPE_INT, DISPLAY_YLENGTH), &info), -1);  // (-1.5 + 0.5) rounded down
  // The scale is applied only for the length formats; a plain integer ignores it.
  EXPECT_EQ(Value_ParseInt(u"10", TYPE_INT, &info), 10);

  int16_t point[2];
  size_t size = sizeof(point);
  const char16_t* cursor = u" ( 10 , -4 ),";
  // The x value is scaled by 1.5 and the y value by 0.5: 10 gives 15 and -4 gives -2. On success
  // size holds the bytes written and the cursor stands behind the closing bracket, so a caller can
  // go on with the next point.
  EXPECT_TRUE(Value_ReadPoint(point, &size, TYPE_POINT16, &info, &cursor));
  EXPECT_EQ(point[0], 15);
  EXPECT_EQ(point[1], -2);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(*cursor, u',');
  // One byte less than a pair of int16_t needs, so the read is refused.
  size = 3;
  cursor = u"(1,2)";
  EXPECT_FALSE(Value_ReadPoint(point, &size, TYPE_POINT16, &info, &cursor));
  size = 4;
  EXPECT_FALSE(Value_ReadPoint(point, &size, TYPE_POINT, &info, &cursor));
  EXPECT_FALSE(Value_ReadPoint(point, &size, TYPE_POINT16, nullptr, &cursor));
}

// --- setting parameters from text -------------------------------------------------------

constexpr uint32_t P_LEVEL = 0x100, P_MODE = 0x101, P_KEY = 0x102, P_CODE = 0x103, P_TITLE = 0x104,
                   P_POINTS = 0x105, P_WIDTH = 0x106, P_RATIO = 0x107, P_TARGET = 0x108, P_SCRIPT = 0x109;

// Base has to stay the first member, because the fixture casts the created Node* straight to
// Sample*.
struct Sample {
  Node Base;
  int32_t Level;
  int32_t Mode;
  int32_t Key;
  FourCC Code;
  char16_t Title[16];
  Array Points;
  int32_t Width;
  Fraction Ratio;
  Node* Target;
};

// The display format and keywords belong to the parameter's type entry, while the store entries
// name the plain type and the field. P_SCRIPT has a type and a store entry but no field in Sample.
const MetaEntry kSample[] = {
    MetaClass(FOURCC("VTXT")),
    MetaSize<Sample>(),
    MetaType(P_LEVEL, TYPE_INT),
    META_STORE(P_LEVEL, TYPE_INT, Sample, Level),
    MetaType(P_MODE, Fmt(TYPE_INT, DISPLAY_KEYWORDS)),
    MetaKeywords(P_MODE, u"off,on,auto"),
    META_STORE(P_MODE, TYPE_INT, Sample, Mode),
    MetaType(P_KEY, Fmt(TYPE_INT, DISPLAY_HOTKEY)),
    META_STORE(P_KEY, TYPE_INT, Sample, Key),
    MetaType(P_CODE, TYPE_FOURCC),
    META_STORE(P_CODE, TYPE_FOURCC, Sample, Code),
    MetaType(P_TITLE, TYPE_STRING),
    META_STORE_STRING(P_TITLE, Sample, Title),
    MetaType(P_POINTS, TYPE_ARRAY),
    MetaArrayItem(P_POINTS, TYPE_POINT16),
    META_STORE(P_POINTS, TYPE_ARRAY, Sample, Points),
    MetaType(P_WIDTH, Fmt(TYPE_INT, DISPLAY_XLENGTH)),
    META_STORE(P_WIDTH, TYPE_INT, Sample, Width),
    MetaType(P_RATIO, TYPE_FRACTION),
    META_STORE(P_RATIO, TYPE_FRACTION, Sample, Ratio),
    MetaType(P_TARGET, TYPE_NODE),
    MetaClassFilter(P_TARGET, FOURCC("VTXT")),
    META_STORE(P_TARGET, TYPE_NODE, Sample, Target),
    MetaType(P_SCRIPT, TYPE_EXPR),
    MetaStoreValue(P_SCRIPT, TYPE_EXPR),
    MetaEnd(FOURCC("NODE")),
};

// One call of the callback. The text is copied, so the record does not depend on how long the
// caller's pointer stays valid.
struct Handed {
  std::u16string text;
  uint32_t id;
  bool withInfo;
  uintptr_t user;
};
std::vector<Handed> g_handed;
int g_answer = 0;

// Records the call and sets nothing on the node, so a field keeps its old value even when the set
// succeeds. An answer of 0 counts as success.
int Compiler(Node*, const ParamInfo* param, ParamTextInfo* info, const char16_t* text, uintptr_t user) {
  g_handed.push_back({text, param->Id, info != nullptr, user});
  return g_answer;
}

class SetFromTextTest : public ContextTest {
 protected:
  void SetUp() override {
    // The context must exist before the class is registered, and the class before a node of it can
    // be created.
    ContextTest::SetUp();
    Class_Register(ctx(), kSample, nullptr);
    node_ = Node_Create(ctx(), FOURCC("VTXT"));
    ASSERT_NE(node_, nullptr);
    s_ = reinterpret_cast<Sample*>(node_);
    g_handed.clear();
    g_answer = 0;
  }
  void TearDown() override {
    // The node goes first, while the context it was created in is still there.
    Node_Release(node_);
    ContextTest::TearDown();
  }
  bool Set(uint32_t id, const char16_t* text, ValueExprFn callback = nullptr, uintptr_t user = 0,
           ParamTextInfo* info = nullptr) {
    ParamInfo param;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(Node_GetParamInfo(node_, id, &param));
    return Value_SetFromText(text, node_, &param, info, callback, user);
  }
  Node* node_;
  Sample* s_;
};

TEST_F(SetFromTextTest, ConstantsAreConvertedAndSet) {
  ParamTextInfo info{};
  info.ScaleX = 0x20000;
  EXPECT_TRUE(Set(P_LEVEL, u"12"));
  EXPECT_EQ(s_->Level, 12);
  EXPECT_TRUE(Set(P_MODE, u"On"));
  EXPECT_EQ(s_->Mode, 1);
  EXPECT_TRUE(Set(P_KEY, u"ctrl+O"));
  EXPECT_EQ(s_->Key, int32_t(KEY_CTRL | 'O'));
  EXPECT_TRUE(Set(P_WIDTH, u"10", nullptr, 0, &info));
  EXPECT_EQ(s_->Width, 20);
  EXPECT_EQ(info.Ctx, ctx());  // the info is completed
  EXPECT_TRUE(Set(P_TITLE, u"a title that is too long"));
  // Title holds 16 units, so 15 characters and the terminator remain.
  EXPECT_EQ(std::u16string(s_->Title), u"a title that is");
  EXPECT_TRUE(Set(P_RATIO, u"16:9"));
  EXPECT_EQ(s_->Ratio.Num, 16);
  EXPECT_EQ(s_->Ratio.Den, 9);
  EXPECT_FALSE(Set(P_RATIO, u"::"));
  EXPECT_FALSE(Set(P_SCRIPT, u"x=1"));  // no text form without the compiler
}

TEST_F(SetFromTextTest, ExpressionsGoToTheCompiler) {
  EXPECT_TRUE(Set(P_LEVEL, u"a+1", Compiler, 5));
  EXPECT_TRUE(Set(P_LEVEL, u"-5", Compiler, 5));  // a signed constant
  EXPECT_EQ(s_->Level, -5);
  EXPECT_TRUE(Set(P_LEVEL, u"(3)", Compiler, 5));
  // Brackets make the text an expression. It went to the callback, so the -5 from the constant
  // before is still in place.
  EXPECT_EQ(s_->Level, -5);
  EXPECT_TRUE(Set(P_MODE, u"auto", Compiler));  // a keyword list: never an expression
  EXPECT_EQ(s_->Mode, 2);
  EXPECT_TRUE(Set(P_KEY, u"alt+X", Compiler));  // nor a hot key
  EXPECT_EQ(s_->Key, int32_t(KEY_ALT | 'X'));
  EXPECT_TRUE(Set(P_TITLE, u"plain", Compiler));  // every non-empty text of a string
  EXPECT_TRUE(Set(P_CODE, u"abcd", Compiler));
  EXPECT_TRUE(Set(P_SCRIPT, u"x=1", Compiler));
  Node_SetString(node_, P_TITLE, u"old");
  EXPECT_TRUE(Set(P_TITLE, u"", Compiler));  // the empty text is set as it is
  EXPECT_EQ(std::u16string(s_->Title), u"");

  // The five are a+1, (3), plain, abcd and x=1; the constant, the keyword, the hot key and the
  // empty text were converted directly.
  ASSERT_EQ(g_handed.size(), 5u);
  EXPECT_EQ(g_handed[0].text, u"a+1");
  EXPECT_EQ(g_handed[0].user, 5u);
  // Set passed no info, yet the callback receives one.
  EXPECT_TRUE(g_handed[0].withInfo);
  EXPECT_EQ(g_handed[1].text, u"(3)");
  EXPECT_EQ(g_handed[2].id, P_TITLE);
  EXPECT_EQ(g_handed[3].id, P_CODE);
  EXPECT_EQ(g_handed[4].id, P_SCRIPT);

  // An error from the callback makes the whole set fail.
  g_answer = ERR_INVALID_DATA;
  EXPECT_FALSE(Set(P_LEVEL, u"b*2", Compiler));
}

TEST_F(SetFromTextTest, TextsThatDoNotConvertGoToTheCompilerWhenKept) {
  // With user 0 a text that does not convert is simply refused. With a non-zero user it is handed
  // over without an info, and the callback sees 1 instead of the 7 passed in.
  EXPECT_FALSE(Set(P_RATIO, u"::", Compiler, 0));
  EXPECT_TRUE(g_handed.empty());
  EXPECT_TRUE(Set(P_RATIO, u"::", Compiler, 7));
  ASSERT_EQ(g_handed.size(), 1u);
  EXPECT_FALSE(g_handed[0].withInfo);
  EXPECT_EQ(g_handed[0].user, 1u);

  // A node reference that does not resolve is the compiler's in any case.
  g_handed.clear();
  EXPECT_FALSE(Set(P_TARGET, u"nowhere"));
  EXPECT_TRUE(Set(P_TARGET, u"nowhere", Compiler, 0));
  ASSERT_EQ(g_handed.size(), 1u);
  EXPECT_TRUE(g_handed[0].withInfo);
}

TEST_F(SetFromTextTest, ArraysAreListsOfPoints) {
  ParamTextInfo info{};
  // ScaleX stays 0 and leaves the x values as they are, so 0 means unscaled. The y values are
  // doubled: 2, 4 and 6 become 4, 8 and 12.
  info.ScaleY = 0x20000;
  // Commas and blanks between points are optional. Reading ends at the x, so (7,8) is not added
  // and three points of 4 bytes make 12.
  EXPECT_TRUE(Set(P_POINTS, u"(1,2), (3,4)(5,6) x (7,8)", nullptr, 0, &info));
  ASSERT_EQ(Array_Size(&s_->Points), 12u);
  const int16_t* p = Array_Data<int16_t>(&s_->Points);
  EXPECT_EQ(std::vector<int16_t>(p, p + 6), (std::vector<int16_t>{1, 4, 3, 8, 5, 12}));
  // A text without a point still succeeds and replaces the old list with an empty one.
  EXPECT_TRUE(Set(P_POINTS, u"nothing", nullptr, 0, &info));
  EXPECT_EQ(Array_Size(&s_->Points), 0u);
}

}  // namespace
