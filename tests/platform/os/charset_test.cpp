#include "platform/os/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string ToWide(uint32_t codePage, const std::string& bytes, ErrorCode* error = nullptr, size_t size = 256) {
  std::vector<char16_t> out(size, u'#');
  size_t written = 12345;
  const ErrorCode e = PlatCharset_ToWide(codePage, bytes.data(), bytes.size(), out.data(), out.size(), &written);
  if (error) *error = e;
  if (e != ERR_NONE) return u"<failed>";
  EXPECT_EQ(out[written], 0);
  return std::u16string(out.data(), written);
}

std::string FromWide(uint32_t codePage, const std::u16string& text, ErrorCode* error = nullptr, size_t size = 256) {
  std::vector<char> out(size, '#');
  size_t written = 12345;
  const ErrorCode e = PlatCharset_FromWide(codePage, text.data(), text.size(), out.data(), out.size(), &written);
  if (error) *error = e;
  if (e != ERR_NONE) return "<failed>";
  EXPECT_EQ(out[written], 0);
  return std::string(out.data(), written);
}

TEST(PlatCharset, Utf8IsLosslessForAnyBytes) {
  // é, a supplementary character, an undecodable byte, an overlong '/', an
  // encoded surrogate and a sequence cut short.
  const std::string bytes = "\xC3\xA9 \xF0\x9F\x8E\xB5 \xFF \xC0\xAF \xED\xA0\x80 \xE2\x82";
  const std::u16string wide = ToWide(PLAT_CODE_PAGE_UTF8, bytes);
  EXPECT_EQ(wide, u"\u00E9 \U0001F3B5 \xDCFF \xDCC0\xDCAF \xDCED\xDCA0\xDC80 \xDCE2\xDC82");
  EXPECT_EQ(FromWide(PLAT_CODE_PAGE_UTF8, wide), bytes);
  // Code page 0 is the device's: UTF-8 here.
  EXPECT_EQ(ToWide(0, bytes), wide);
  // Lone surrogates that stand for no byte have no UTF-8 form.
  EXPECT_EQ(FromWide(0, u"a\xD800" u"b\xDC10"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // A NUL ends the text.
  EXPECT_EQ(ToWide(0, std::string("ab\0cd", 5)), u"ab");
}

TEST(PlatCharset, OutputMustHoldTheTextAndItsTerminator) {
  ErrorCode e;
  EXPECT_EQ(ToWide(0, "\xC3\xA9t\xC3\xA9", &e, 4), u"\u00E9t\u00E9");
  ToWide(0, "\xC3\xA9t\xC3\xA9", &e, 3);
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  ToWide(0, "\xF0\x9F\x8E\xB5", &e, 2);  // a pair does not split
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  EXPECT_EQ(FromWide(0, u"\u00E9t", &e, 4), "\xC3\xA9t");
  FromWide(0, u"\u00E9t", &e, 3);
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  FromWide(1252, u"abc", &e, 3);
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  ToWide(1252, "abc", &e, 3);
  EXPECT_EQ(e, ERR_BUFFER_FULL);
}

TEST(PlatCharset, HostCodePagesConvertBothWays) {
  struct Case {
    uint32_t codePage;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {1252, "\x80 caf\xE9", u"\u20AC caf\u00E9"},
      {28591, "caf\xE9 \xA4", u"caf\u00E9 \u00A4"},
      {28605, "caf\xE9 \xA4", u"caf\u00E9 \u20AC"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
      // An example of the UTF-7 definition (RFC 2152).
      {PLAT_CODE_PAGE_UTF7, "A+ImIDkQ.", u"A\u2262\u0391."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_TRUE(PlatCharset_IsInstalled(c.codePage));
    EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text);
    EXPECT_EQ(FromWide(c.codePage, c.text), c.bytes);
  }
}

TEST(PlatCharset, WhatACodePageCannotHoldIsReplaced) {
  // As the system does: '?' for a character, U+FFFD for a byte.
  EXPECT_EQ(FromWide(1252, u"a\u4E2Db\U0001F3B5c\xD800"), "a?b?c?");
  EXPECT_EQ(FromWide(PLAT_CODE_PAGE_UTF7, u"\u263A\u00E9"), "+JjoA6Q-");
  EXPECT_EQ(ToWide(1252, "a\x81" "b"), u"a\uFFFDb");
  EXPECT_EQ(ToWide(932, "a\x93"), u"a\uFFFD");  // a lead byte at the end
  // A converter stays usable after a failure and across code pages.
  EXPECT_EQ(FromWide(1252, u"\u20AC"), "\x80");
  EXPECT_EQ(FromWide(1251, u"\u041F"), "\xCF");
}

TEST(PlatCharset, UnknownAndHiddenCodePagesAreRefused) {
  ErrorCode e;
  for (uint32_t cp : {1u, 1200u, 59999u}) {
    EXPECT_FALSE(PlatCharset_IsInstalled(cp));
    ToWide(cp, "a", &e);
    EXPECT_EQ(e, ERR_NOT_SUPPORTED);
    FromWide(cp, u"a", &e);
    EXPECT_EQ(e, ERR_NOT_SUPPORTED);
  }
  static uint32_t hidden;
  hidden = 28591;
  PlatCharset_SetMissingHook([](void* data, uint32_t cp) { return cp == *static_cast<uint32_t*>(data); }, &hidden);
  EXPECT_FALSE(PlatCharset_IsInstalled(28591));
  EXPECT_TRUE(PlatCharset_IsInstalled(1252));
  ToWide(28591, "a", &e);
  EXPECT_EQ(e, ERR_NOT_SUPPORTED);
  hidden = PLAT_CODE_PAGE_UTF8;  // the device's own code page follows
  EXPECT_FALSE(PlatCharset_IsInstalled(0));
  FromWide(0, u"a", &e);
  EXPECT_EQ(e, ERR_NOT_SUPPORTED);
  PlatCharset_SetMissingHook(nullptr, nullptr);
  EXPECT_TRUE(PlatCharset_IsInstalled(28591));
}

}  // namespace
