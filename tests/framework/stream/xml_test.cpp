/*
 * Checks XML reading and writing on in-memory streams. The reading tests open a document on a
 * named root and walk it with Child, Attrs and Text, each going on from where the previous call
 * left the shared reader. The writing tests nest XmlWriter objects that print to one sink, ending
 * inner elements before outer ones, and compare the bytes collected there.
 */
#include "framework/stream/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/framework/text/xml_fixture.h"

namespace {

class XmlTest : public TextTest {
 protected:
  // With keep set, the root's start tag is left unread so that Attrs can list its attributes;
  // otherwise the walk starts at the root's first child. The default piece size delivers the text
  // in one read.
  bool OpenXml(const std::string& text, const char16_t* root, bool keep = false, size_t piece = SIZE_MAX) {
    return Xml_Open(&reader, Source(text, piece), ctx(), root, keep);
  }
  std::u16string Child() {
    char16_t name[64];
    return Xml_NextChild(&reader, name, 64) ? std::u16string(name) : u"<none>";
  }
  std::u16string Text(size_t size = 256) {
    std::u16string out(size, u'#');
    return Xml_ReadText(&reader, out.data(), size) ? std::u16string(out.c_str()) : u"<none>";
  }
  // The remaining attributes of the current tag as name=value pairs
  // ("name" alone when it has no value).
  std::vector<std::u16string> Attrs() {
    std::vector<std::u16string> all;
    char16_t name[64], value[64];
    while (Xml_ReadAttrName(&reader, name, 64)) {
      // A false answer marks an attribute without a value, which keeps "flag" distinct from an
      // attribute with an empty one.
      if (Xml_ReadAttrValue(&reader, value, 64))
        all.push_back(std::u16string(name) + u"=" + value);
      else
        all.push_back(name);
    }
    return all;
  }
  using Strings = std::vector<std::u16string>;
};

TEST_F(XmlTest, TheRootMayFollowDeclarationCommentsAndDoctype) {
  const std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- saved <settings> -->\r\n"
      "<!DOCTYPE config>\r\n<?app hint?>\r\n<config Lang=\"EN\" Zoom='2'><PLAY/></config>";
  for (size_t piece : {1u, 5u, 4096u}) {
    // The root's name matches whatever its case: "CONFIG" finds "config".
    ASSERT_TRUE(OpenXml(doc, u"CONFIG", false, piece));
    EXPECT_EQ(Child(), u"PLAY");
    EXPECT_EQ(Child(), u"<none>");  // its start tag was unread: skipped whole
    EXPECT_EQ(Child(), u"<none>");  // the end of the data
    EXPECT_TRUE(reader.EndOfData);
  }
  ASSERT_TRUE(OpenXml(doc, u"config", true));
  EXPECT_EQ(Attrs(), (Strings{u"Lang=EN", u"Zoom=2"}));
  EXPECT_EQ(Child(), u"PLAY");

  // The whole name must match; "config" is only the beginning of the name asked for.
  EXPECT_FALSE(OpenXml(doc, u"CONFIGURATION"));
  EXPECT_FALSE(OpenXml("", u"CONFIG"));
  EXPECT_FALSE(OpenXml("just text", u"CONFIG"));
  // A closing tag ahead of the root ends the search, even though a matching element follows. In
  // the next case the unclosed comment swallows the element.
  EXPECT_FALSE(OpenXml("</CONFIG><CONFIG/>", u"CONFIG"));
  EXPECT_FALSE(OpenXml("<!-- never closed <CONFIG/>", u"CONFIG"));
}

TEST_F(XmlTest, AttributeValuesReadTheSameHoweverQuoted) {
  ASSERT_TRUE(OpenXml("<r a=\"1 2\" b='1 2' c=12 d = \"v\" flag e=\"&amp;\xC3\xA9\"/><s/>", u"r", true));
  EXPECT_EQ(Attrs(), (Strings{u"a=1 2", u"b=1 2", u"c=12", u"d=v", u"flag", u"e=&\u00E9"}));
  EXPECT_TRUE(reader.EmptyElement);
  // Stray characters inside a tag end neither in a loop nor in a crash.
  ASSERT_TRUE(OpenXml("<r / = a=\"1\" // b=2 ?>text</r>", u"r", true));
  EXPECT_EQ(Attrs(), (Strings{u"a=1", u"b=2"}));
  // The stray slashes did not mark the element as empty, so its text is still read.
  EXPECT_EQ(Text(), u"text");
}

TEST_F(XmlTest, TheDeclaredEncodingConvertsTheText) {
  ASSERT_TRUE(OpenXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xE9\"/>", u"r", true));
  EXPECT_EQ(Attrs(), (Strings{u"a=caf\u00E9"}));
  // Without a declaration the device's code page (UTF-8) applies.
  ASSERT_TRUE(OpenXml("<r a=\"caf\xE9\" b=\"caf\xC3\xA9\"/>", u"r", true));
  // In UTF-8 the byte E9 announces two more bytes, and a quote follows instead. The stray byte is
  // kept as the code unit 0xDC00 + 0xE9 = 0xDCE9, while the valid pair in b decodes normally.
  EXPECT_EQ(Attrs(), (Strings{u"a=caf\xDCE9", u"b=caf\u00E9"}));
  ASSERT_TRUE(OpenXml("<?xml version='1.0' encoding='windows-1251'?><r a='\xCF'/>", u"r", true));
  EXPECT_EQ(Attrs(), (Strings{u"a=\u041F"}));
}

TEST_F(XmlTest, WalkingAFeed) {
  const std::string feed =
      "<rss version=\"2.0\">\n"
      " <channel>\n"
      "  <title>News &amp; more</title>\n"
      "  <!-- an <item> in a comment -->\n"
      "  <item><title><![CDATA[A <b>bold</b> move]]></title>"
      "<enclosure url=\"http://x/a.mp3\" type=\"audio/mpeg\"/><pubDate>today</pubDate></item>\n"
      "  <item/>\n"
      "  <skip><deep><deeper a=\"1\"/>text</deep><x/></skip>\n"
      "  <ttl>60</ttl>\n"
      " </channel>\n"
      "</rss>\n";
  ASSERT_TRUE(OpenXml(feed, u"RSS", false, 3));
  ASSERT_EQ(Child(), u"channel");
  // Reading the attributes, even when there are none, finishes the start tag and so enters the
  // element. Calling Child again without this would step over the whole channel.
  EXPECT_EQ(Attrs(), Strings{});
  ASSERT_EQ(Child(), u"title");
  EXPECT_EQ(Text(), u"News & more");
  Xml_SkipElement(&reader);
  ASSERT_EQ(Child(), u"item");
  EXPECT_EQ(Attrs(), Strings{});
  ASSERT_EQ(Child(), u"title");
  EXPECT_EQ(Text(), u"A <b>bold</b> move");
  EXPECT_EQ(Child(), u"<none>");  // title has no children: its closing tag ends it
  ASSERT_EQ(Child(), u"enclosure");
  EXPECT_EQ(Attrs(), (Strings{u"url=http://x/a.mp3", u"type=audio/mpeg"}));
  EXPECT_EQ(Child(), u"<none>");  // an empty element has no children
  ASSERT_EQ(Child(), u"pubDate");
  EXPECT_EQ(Text(), u"today");
  Xml_SkipElement(&reader);
  EXPECT_EQ(Child(), u"<none>");  // the end of the item
  ASSERT_EQ(Child(), u"item");
  EXPECT_EQ(Attrs(), Strings{});
  EXPECT_EQ(Text(), u"<none>");
  // An empty element needs this step too, or the next Child would report its end instead of the
  // next sibling.
  Xml_SkipElement(&reader);
  EXPECT_EQ(Child(), u"skip");
  EXPECT_EQ(Child(), u"ttl");  // skip was not entered: skipped whole
  EXPECT_EQ(Text(), u"60");
  Xml_SkipElement(&reader);
  EXPECT_EQ(Child(), u"<none>");
  // Only the channel has ended here; the closing tag of rss is still to come.
  EXPECT_FALSE(reader.EndOfData);
  EXPECT_EQ(Child(), u"<none>");  // the end of rss
  EXPECT_EQ(Child(), u"<none>");
  EXPECT_TRUE(reader.EndOfData);
}

TEST_F(XmlTest, ATextLongerThanItsBufferIsCutAndTheNextTagStillReads) {
  ASSERT_TRUE(OpenXml("<r><a>" + std::string(1000, 'x') + "</a><b c=\"d\"/></r>", u"r"));
  ASSERT_EQ(Child(), u"a");
  // Fifteen characters and the null fill the buffer; the other 985 must not be taken for markup or
  // hide the tag after them.
  EXPECT_EQ(Text(16), std::u16string(15, u'x'));
  Xml_SkipElement(&reader);
  ASSERT_EQ(Child(), u"b");
  EXPECT_EQ(Attrs(), (Strings{u"c=d"}));
}

TEST_F(XmlTest, DeepNestingAndTruncationEndTheWalk) {
  std::string deep = "<r><a>";
  // With this many open levels, a skip that called itself for each one could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "<n>";
  ASSERT_TRUE(OpenXml(deep, u"r"));
  ASSERT_EQ(Child(), u"a");
  EXPECT_EQ(Child(), u"<none>");  // skipping a truncated element reaches the end
  EXPECT_TRUE(reader.EndOfData);
  // The cuts fall inside a quoted value, after '=', in a tag name, after '<', in CDATA and in
  // plain text. The root's tag is complete in each, so opening succeeds and the walk has to find
  // the end by itself.
  for (const std::string cut : {"<r><a b=\"open", "<r><a b=", "<r><a", "<r><", "<r><![CDATA[x", "<r><a>text"}) {
    ASSERT_TRUE(OpenXml(cut, u"r"));
    while (Child() != u"<none>") Attrs();
    EXPECT_TRUE(reader.EndOfData) << cut;
  }
}

// --- writing -------------------------------------------------------------------

class XmlWriterTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    // The source has nothing to read; it serves as the output, and what is written gathers in its
    // sink member.
    sink_ = Source("");
    doc.Output = sink_;
  }
  const std::string& Written() { return SourceOf(sink_)->sink; }
  XmlWriter doc{};

 private:
  Stream* sink_ = nullptr;
};

TEST_F(XmlWriterTest, ADocumentWithOneChild) {
  Xml_BeginDocument(ctx(), &doc, u"ROOT");
  XmlWriter child;
  // The start tag stays open after this call, so the attribute printed next lands inside it. The
  // caller supplies the leading blank and the quotes.
  Xml_BeginElement(&child, &doc, u"Item");
  Xml_Printf(&child, u" %s=\"%d\"", u"a", 1);
  Xml_EndElement(&child);
  Xml_EndElement(&doc);
  EXPECT_EQ(Written(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<ROOT>\r\n"
            "  <Item a=\"1\"/>\r\n"
            "</ROOT>\r\n");
}

TEST_F(XmlWriterTest, EachLevelIndentsTwoMoreColumns) {
  Xml_BeginDocument(ctx(), &doc, u"A");
  XmlWriter b, c, d, e;
  Xml_BeginElement(&b, &doc, u"B");
  Xml_BeginElement(&c, &b, u"C");
  Xml_BeginElement(&d, &c, u"D");
  Xml_EndElement(&d);
  Xml_EndElement(&c);
  Xml_EndElement(&b);
  // The indent follows the depth, not the number of elements written: E is a child of the root
  // like B and gets two columns, while D, three levels down, got six.
  Xml_BeginElement(&e, &doc, u"E");
  Xml_EndElement(&e);
  Xml_EndElement(&doc);
  EXPECT_EQ(Written(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<A>\r\n"
            "  <B>\r\n"
            "    <C>\r\n"
            "      <D/>\r\n"
            "    </C>\r\n"
            "  </B>\r\n"
            "  <E/>\r\n"
            "</A>\r\n");
}

TEST_F(XmlWriterTest, TextIsConvertedWholeWithCrLf) {
  Xml_BeginDocument(ctx(), &doc, u"R");
  // With no child begun, the root closes as "<R/>" instead of getting an end tag.
  Xml_EndElement(&doc);
  EXPECT_EQ(Written(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<R/>\r\n");
  SourceOf(doc.Output)->sink.clear();
  // Far beyond the formatting buffer, and three bytes a character.
  const std::u16string text = std::u16string(2000, u'\u65E5') + u"\n" + std::u16string(2000, u'a');
  // The output is 2000 * 3 + 2 + 2000 = 8002 bytes, as the line feed becomes CR LF.
  Xml_WriteText(&doc, text.c_str());
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "\xE6\x97\xA5";
  want += "\r\n" + std::string(2000, 'a');
  EXPECT_EQ(Written(), want);
  SourceOf(doc.Output)->sink.clear();
  // In UTF-7 the accented letter takes five bytes, "+AOk-", against two in UTF-8, so room reckoned
  // for UTF-8 would be too small.
  doc.Encoding = Charset_Make(0, CODE_PAGE_UTF7);  // a code page that needs more room than UTF-8
  const std::u16string mixed = [] {
    std::u16string s;
    for (int i = 0; i < 1000; ++i) s += u"a\u00E9";
    return s;
  }();
  Xml_WriteText(&doc, mixed.c_str());
  char16_t back[3000];
  // For writing, the code page is the second argument of Charset_Make; for reading back it is the
  // first.
  Charset_ToWide(Charset_Make(CODE_PAGE_UTF7, 0), back, 3000, Written().c_str());
  EXPECT_EQ(std::u16string(back), mixed);
  // The writer of a playlist in the device's code page.
  SourceOf(doc.Output)->sink.clear();
  doc.Encoding = Charset_Make(0, 1252);
  Xml_Printf(&doc, u"#EXTINF:%d,%s\n", 61, u"Caf\u00E9 \u4E2D");
  // Code page 1252 has the accented letter as the single byte E9 but lacks U+4E2D, which becomes
  // '?'. Formatted output gets CR LF as well.
  EXPECT_EQ(Written(), "#EXTINF:61,Caf\xE9 ?\r\n");
}

}  // namespace
