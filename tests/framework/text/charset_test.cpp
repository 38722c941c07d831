#include "framework/object/context_charset.h"
#include "framework/text/charset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/object/context.h"
#include "platform/os/charset.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// Code pages the test's device does not have.
std::set<uint32_t> g_hidden;
bool Hidden(void*, uint32_t codePage) { return g_hidden.count(codePage) != 0; }

class CharsetTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    g_hidden.clear();
    PlatCharset_SetMissingHook(&Hidden, nullptr);
  }
  void TearDown() override {
    PlatCharset_SetMissingHook(nullptr, nullptr);
    ContextTest::TearDown();
  }
};

std::u16string ToWide(Charset c, const std::string& bytes, size_t size = 64) {
  std::u16string out(size, u'#');
  Charset_ToWide(c, out.data(), size, bytes.c_str());
  return out.c_str();
}

std::string FromWide(Charset c, const std::u16string& text, size_t size = 64) {
  std::string out(size, '#');
  Charset_FromWide(c, out.data(), size, text.c_str());
  return out.c_str();
}

TEST_F(CharsetTest, CodePagesOfNames) {
  struct Case {
    const char16_t* name;
    uint32_t codePage;
  };
  const Case cases[] = {
      {nullptr, 0},          {u"", 0},          {u"utf-8", 65001},        {u"UTF-7", 65000},
      {u"CP1251", 1251},     {u"cp1251", 0},    {u"windows-1252", 1252},  {u"Windows-1252", 0},
      {u"ISO-8859-1", 28591}, {u"iso-8859-5", 28595}, {u"Shift_JIS", 932}, {u"big5", 950},
      {u"KOI8-R", 0},        {u"CP0", 0},       {u"CP70000", 0},          {u"CP-5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Charset_CodePage(c.name), c.codePage) << (c.name ? "named" : "NULL");
  // A device without the ISO code page falls back to the Windows one, and
  // without both the name means nothing.
  g_hidden = {28591, 28593};
  EXPECT_EQ(Charset_CodePage(u"ISO-8859-1"), 1252u);
  EXPECT_EQ(Charset_CodePage(u"ISO-8859-3"), 1254u);
  g_hidden = {28591, 1252};
  EXPECT_EQ(Charset_CodePage(u"ISO-8859-1"), 0u);
  g_hidden = {932};
  EXPECT_EQ(Charset_CodePage(u"Shift_JIS"), 0u);

  EXPECT_EQ(Charset_Open(u"UTF-8", nullptr), 65001u << 16);
  EXPECT_EQ(Charset_Open(u"CP1251", u"utf-8"), 1251u << 16 | 65001u);
}

TEST_F(CharsetTest, FallbacksWhenTheHostConversionFails) {
  const Charset to1252 = Charset_Make(0, 1252);
  // The host converts what it can and marks the rest.
  EXPECT_EQ(FromWide(to1252, u"caf\u00E9 \u4E2D"), "caf\xE9 ?");
  // Without the code page every character below 256 is one byte, others '*'.
  g_hidden = {1252};
  EXPECT_EQ(FromWide(to1252, u"caf\u00E9 \u4E2D"), "caf\xE9 *");
  EXPECT_EQ(ToWide(Charset_Make(1252, 0), "caf\xE9"), u"caf\u00E9");
  // A result that does not fit: byte per character, cut to the buffer.
  const Charset utf8 = Charset_Make(CODE_PAGE_UTF8, CODE_PAGE_UTF8);
  EXPECT_EQ(ToWide(utf8, "\xC3\xA9t\xC3\xA9", 3), u"\u00C3\u00A9");
  EXPECT_EQ(ToWide(utf8, "\xC3\xA9t\xC3\xA9", 4), u"\u00E9t\u00E9");
  EXPECT_EQ(FromWide(utf8, u"\u00E9t\u4E2D", 4), "\xE9t*");
  // Nothing is written without room, and the copy ignores the charset.
  char16_t none[1] = {u'#'};
  Charset_ToWide(utf8, none, 0, "x");
  EXPECT_EQ(none[0], u'#');
  char16_t copy[4];
  Charset_CopyWide(to1252, copy, 4, u"\u4E2Dabc");
  EXPECT_EQ(std::u16string(copy), u"\u4E2Dab");
}

TEST_F(CharsetTest, ConversionsRoundTripWhereTheCodePageHoldsTheText) {
  struct Case {
    const char16_t* name;
    std::u16string text;
  };
  const Case cases[] = {
      {u"UTF-8", u"K\u00F8benhavn \u65E5\u672C \U0001F3B5"},
      {u"UTF-7", u"A\u2262\u0391. \u00E9t\u00E9"},
      {u"windows-1252", u"\u20AC caf\u00E9 \u0153"},
      {u"ISO-8859-2", u"\u0141\u00F3d\u017A"},
      {u"ISO-8859-7", u"\u0391\u03B8\u03AE\u03BD\u03B1"},
      {u"Shift_JIS", u"\u65E5\u672C\u8A9E\uFF76\uFF85"},
      {u"GB2312", u"\u4E2D\u6587"},
      {u"BIG5", u"\u7E41\u9AD4"},
  };
  for (const Case& c : cases) {
    const Charset both = Charset_Open(c.name, c.name);
    ASSERT_NE(Charset_Source(both), 0u);
    const std::string bytes = FromWide(both, c.text);
    EXPECT_EQ(ToWide(both, bytes), c.text) << bytes;
  }
}

TEST_F(CharsetTest, TheContextsConvertersAreUsed) {
  // By default: UTF-8, and the device's code page (UTF-8 on this host).
  char bytes[16];
  Charset_ToUtf8(ctx(), bytes, sizeof(bytes), u"\u00E9");
  EXPECT_EQ(std::string(bytes), "\xC3\xA9");
  Charset_ToSystem(nullptr, bytes, sizeof(bytes), u"\u00E9");
  EXPECT_EQ(std::string(bytes), "\xC3\xA9");
  char16_t text[16];
  Charset_FromSystem(ctx(), text, 16, "\xC3\xA9");
  EXPECT_EQ(std::u16string(text), u"\u00E9");
  Charset_FromUtf16(ctx(), text, 3, u"abc");
  EXPECT_EQ(std::u16string(text), u"ab");

  // A set of the Context's own (as the Platform installs) is followed.
  CharsetSet own;
  Charset_InitSet(&own);
  EXPECT_EQ(own.ToUtf8, 65001u);
  EXPECT_EQ(own.FromUtf8, 65001u << 16);
  EXPECT_EQ(own.FromSystem, 0u);
  EXPECT_EQ(own.ToUtf16, 0u);
  own.FromSystem = Charset_Make(1252, 0);
  own.ToUtf8 = Charset_Make(0, 1252);  // a deliberately wrong converter shows which set is used
  ctx_.Charsets = &own;
  Charset_ToUtf8(ctx(), bytes, sizeof(bytes), u"\u00E9");
  EXPECT_EQ(std::string(bytes), "\xE9");
  Charset_FromSystem(ctx(), text, 16, "\xE9");
  EXPECT_EQ(std::u16string(text), u"\u00E9");
  Charset_FromUtf8(ctx(), text, 16, "\xC3\xA9");
  EXPECT_EQ(std::u16string(text), u"\u00E9");
  Charset_DoneSet(&own);
  EXPECT_EQ(own.FromUtf8, 0u);
  ctx_.Charsets = nullptr;
}

}  // namespace
