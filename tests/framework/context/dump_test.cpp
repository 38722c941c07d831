#include "tests/framework/context/dump_fixture.h"

namespace dump_test {
namespace {

using testsupport::ReadFile;

TEST_F(DumpTest, RunningContextDumpIsWellFormedAndTheSameTwice) {
  StartWithDumpClasses();
  const std::string first = WriteDump("first.xml"), second = WriteDump("second.xml");
  EXPECT_TRUE(WellFormed(first));
  const std::string text = ReadFile(first);
  EXPECT_EQ(text, ReadFile(second));
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<DUMP>\r\n", 0), 0u);
  EXPECT_NE(text.find("  <PLAT Addr=\"" + Hex(context_) + "\" ProjName=\"Velmora\""), std::string::npos);
  EXPECT_NE(text.find("  <CFGX Addr="), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "</DUMP>\r\n");
}

TEST_F(DumpTest, NodesAreWrittenWithTheirAddressAndParametersLikeConfigXml) {
  StartWithDumpClasses();
  const std::string text = ReadFile(WriteDump("dump.xml"));
  // Hidden (left out of dumps) is missing; URLs lose their credentials; the
  // markup in texts becomes entities.
  EXPECT_NE(text.find("  <TDMP Addr=\"" + Hex(Singleton(FOURCC("TDMP"))) +
                      "\" Volume=\"80\" Url=\"http://media.example:8080/a.mp3?x=1\""
                      " Notes=\"mirror ftp://files.example/x, then rtsp://h/&quot;q&quot;\"/>\r\n"),
            std::string::npos)
      << text;
  // Sub-nodes nest under their owner; the transient one and the owner
  // itself (listed again) are left out. A name a node lists twice is an
  // attribute once (XML allows no more).
  Node* const* subs = Array_Data<Node*>(&owner_->Children);
  EXPECT_NE(text.find("  <TOWN Addr=\"" + Hex(owner_) + "\">\r\n"
                      "    <TSUB Addr=\"" + Hex(subs[0]) + "\" Index=\"0\"/>\r\n"
                      "    <TSUB Addr=\"" + Hex(subs[2]) + "\" Index=\"2\"/>\r\n"
                      "  </TOWN>\r\n"),
            std::string::npos)
      << text;
  // Transient singletons: the language strings and a test class.
  ASSERT_NE(Singleton(FOURCC("LNGS")), nullptr);
  EXPECT_EQ(text.find("LNGS"), std::string::npos);
  EXPECT_EQ(text.find("TTRN"), std::string::npos);
  EXPECT_EQ(text.find("TSTN"), std::string::npos);
}

TEST_F(DumpTest, AFaultWhileDumpingANodeEndsOnlyThatElement) {
  StartWithDumpClasses();
  const std::string path = WriteDump("dump.xml");
  const std::string text = ReadFile(path);
  EXPECT_TRUE(WellFormed(path));
  EXPECT_NE(text.find("  <TFLT Addr=\"" + Hex(Singleton(FOURCC("TFLT"))) + "\" Before=\"1\"/>\r\n  <CFGX Addr="),
            std::string::npos)
      << text;
}

TEST_F(DumpTest, CredentialsAreNeverWritten) {
  StartWithDumpClasses();
  const std::string text = ReadFile(WriteDump("dump.xml"));
  EXPECT_EQ(text.find("alice"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("bob"), std::string::npos);
  EXPECT_NE(text.find("<TNET Addr=\"" + Hex(Singleton(FOURCC("TNET"))) + "\" URL=\"http://media.example:8080/a.mp3?x=1\""),
            std::string::npos)
      << text;
}

TEST(UrlHideCredentialsTest, SecretsGoFromUrlsAndOptions) {
  const struct {
    const char16_t* In;
    const char16_t* Out;
  } kCases[] = {
      {u"http://user:pass@host/p", u"http://host/p"},
      {u"http://user@host", u"http://host"},
      {u"http://p@ss:w@rd@host:80/", u"http://host:80/"},  // up to the last '@' of the host part
      {u"http://host/path@x?u=a@b#c@d", u"http://host/path@x?u=a@b#c@d"},
      {u"see http://u:p@a/ and mms://v:q@b", u"see http://a/ and mms://b"},
      {u"\\\\server\\user:pass@share", u"\\\\server\\user:pass@share"},  // not a URL
      // Slips of the hand: one slash, backslashes, no scheme at all.
      {u"user:pass@host", u"host"},
      {u"http:\\\\alice:pw@host\\share", u"http:\\\\host\\share"},
      {u"http:/alice:pw@host/a and mms:\\bob:q@h", u"http:/host/a and mms:\\h"},
      {u"url=\"alice:pw@radio.example:8000/live\" x", u"url=\"radio.example:8000/live\" x"},
      {u"c:\\x@y and a:b @c", u"c:\\x@y and a:b @c"},  // a drive letter, a blank before the host
      {u"file://", u"file://"},
      {u"", u""},
      // Passwords holding what ends a host part.
      {u"http://u:pa/ss?x#y@radio.example/live", u"http://radio.example/live"},
      {u"rtsp://u:two words@cam.example:554/s", u"rtsp://cam.example:554/s"},
      {u"http://host:8080/a@b and http://[::1]:80/", u"http://host:8080/a@b and http://[::1]:80/"},
      // Secret query items and options, whatever their case.
      {u"http://h/p?token=abc&x=1#t", u"http://h/p?token=&x=1#t"},
      {u"http://h/p?a=1&PASS=s3&Password=x;pwd=y", u"http://h/p?a=1&PASS=&Password=;pwd="},
      {u"velmora --password=hunter2 --passwd='a b' -token=\"c d\" /pass=e f",
       u"velmora --password= --passwd= -token= /pass= f"},
      {u"bypass=1 passport=2 mytoken=3", u"bypass=1 passport=2 mytoken=3"},
  };
  for (const auto& c : kCases) {
    char16_t text[MAXPATH];
    Wcs_Copy(text, MAXPATH, c.In);
    Url_HideCredentials(text);
    EXPECT_EQ(std::u16string(text), std::u16string(c.Out)) << std::string(c.In, c.In + Wcs_Len(c.In));
  }
}

}  // namespace
}  // namespace dump_test
