/*
 * Checks the store of named texts and the config.xml file that carries it, together with node
 * settings, from one run to the next. The first tests use the store alone on a bare context, for
 * entry ids, name rules and recent lists. The rest start a whole platform, send
 * PLATFORM_SAVE_CONFIG, and start again to see what comes back from the file. Damaged input and
 * failed saves are judged by three things: the values in force, the error texts collected by the
 * fixture, and the files left in the data folder.
 */
#include "framework/context/config.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/text/wcs.h"
#include "platform/os/file.h"
#include "tests/framework/context/platform_fixture.h"
#include "tests/framework/object/node_fixture.h"

namespace platform_test {
namespace {

// Turns null into a visible text, so a missing entry fails a comparison instead of building a
// string from a null pointer.
std::u16string Text(const char16_t* text) { return text ? text : u"<null>"; }

// Widens byte by byte, which is right only for ASCII; a data folder path with other characters
// would not match the report.
std::u16string HostText(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Only for failure messages: each unit outside ASCII becomes a question mark, so the result is not
// the real encoding of the name.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Reads indexes from 0 until the first null, so a gap in the numbering would end the list early.
std::vector<std::u16string> Recent(const void* anyNode, const char16_t* list) {
  std::vector<std::u16string> items;
  for (int i = 0; const char16_t* item = Config_GetRecent(anyNode, list, i); ++i) items.push_back(item);
  return items;
}

size_t ChildCount(Node* tree) {
  size_t n = 0;
  for (TreeNode* c = reinterpret_cast<TreeNode*>(tree)->FirstChild; c; c = c->Next) ++n;
  return n;
}

class ConfigStoreTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    Class_Register(ctx(), g_ConfigClasses, nullptr);  // on a bare Context: only the named texts
    store_ = Node_FindSingleton(ctx(), FOURCC("CFGX"));
    ASSERT_NE(store_, nullptr);
  }
  Node* store_ = nullptr;
};

// Entries get ids from 512 upwards in the order their names are first seen. LastDir is 512, Skin
// 513 and Empty 514; LASTDIR reuses 512, and the refused empty name uses up no id.
TEST_F(ConfigStoreTest, NamedTextsAreEntriesInFirstSeenOrder) {
  EXPECT_EQ(Config_GetString(ctx(), u"Missing"), nullptr);
  ASSERT_EQ(Config_SetString(ctx(), u"LastDir", u"\\media"), ERR_NONE);
  ASSERT_EQ(Config_SetString(ctx(), u"Skin", u"default"), ERR_NONE);
  ASSERT_EQ(Config_SetString(ctx(), u"LASTDIR", u"\\music"), ERR_NONE);  // names compare case-insensitively
  EXPECT_EQ(Text(Config_GetString(ctx(), u"lastdir")), u"\\music");
  EXPECT_EQ(Config_SetString(ctx(), u"", u"x"), ERR_INVALID_PARAM);
  ASSERT_EQ(Config_SetString(ctx(), u"Empty", u""), ERR_NONE);
  // An entry holding an empty text is still an entry: it reads as "", whereas a missing one reads
  // as null.
  EXPECT_EQ(Text(Config_GetString(ctx(), u"Empty")), u"");

  Array ids;
  Array_InitOn(&ids, nullptr);
  ASSERT_EQ(Node_Enum(store_, &ids), ERR_NONE);
  const uint32_t* items = Array_Data<uint32_t>(&ids);
  const size_t n = Array_Count<uint32_t>(&ids);
  ASSERT_GE(n, 3u);
  // The store may list parameters of its own first, so only the last three ids are compared.
  EXPECT_EQ(std::vector<uint32_t>(items + n - 3, items + n), (std::vector<uint32_t>{512, 513, 514}));
  Array_Free(&ids);

  char16_t name[MAXPATH];
  // Combining an entry's id with CONFIG_ENTRY_NAME addresses its name instead of its value. The
  // name can be read this way, but the write below is refused.
  ASSERT_EQ(Node_Get(store_, 512 | CONFIG_ENTRY_NAME, name, sizeof(name)), ERR_NONE);
  EXPECT_EQ(std::u16string(name), u"LastDir");  // the case first seen
  EXPECT_EQ(Node_Meta(store_, 513, META_TYPE), CONFIG_ENTRY_TYPE);
  EXPECT_EQ(Node_Meta(store_, 515, META_TYPE), 0u);
  EXPECT_EQ(Node_SetString(store_, 515, u"x"), ERR_INVALID_PARAM);  // no such entry
  EXPECT_EQ(Node_SetString(store_, 512 | CONFIG_ENTRY_NAME, u"Renamed"), ERR_INVALID_PARAM);
}

TEST_F(ConfigStoreTest, RecentListsKeepTheNewestFirstAndAtMostFifty) {
  for (const char16_t* v : {u"C", u"A", u"B"}) ASSERT_EQ(Config_AddRecent(ctx(), u"OpenURL", v), ERR_NONE);
  EXPECT_EQ(Recent(ctx(), u"OpenURL"), (std::vector<std::u16string>{u"B", u"A", u"C"}));
  // Items are ordinary entries, named by the list, an underscore and a two-digit index; 01 is the
  // second newest.
  EXPECT_EQ(Text(Config_GetString(ctx(), u"OpenURL_01")), u"A");
  // Adding an item that is already listed moves it to the front without a duplicate: B, A, C
  // becomes A, B, C.
  ASSERT_EQ(Config_AddRecent(ctx(), u"OpenURL", u"A"), ERR_NONE);
  EXPECT_EQ(Recent(ctx(), u"OpenURL"), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  ASSERT_EQ(Config_AddRecent(ctx(), u"OpenURL", u"a"), ERR_NONE);  // items compare case-sensitively
  EXPECT_EQ(Recent(ctx(), u"OpenURL").size(), 4u);

  std::vector<std::u16string> expected;
  // Adds item00 to item50, one more than the list holds. The expected list is built newest first
  // and then cut, which drops item00.
  for (int i = 0; i < 51; ++i) {
    const std::u16string value = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
                                 std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    ASSERT_EQ(Config_AddRecent(ctx(), u"Files", value.c_str()), ERR_NONE);
    expected.insert(expected.begin(), value);
  }
  expected.resize(CONFIG_RECENT_MAX);
  EXPECT_EQ(Recent(ctx(), u"Files"), expected);
}

// Items handed back to the list (a picked recent item) or to their own
// entry are read before they are overwritten, at their full length.
TEST_F(ConfigStoreTest, PickingARecentItemMovesItWhole) {
  const std::u16string long_url = u"http://radio.example/" + std::u16string(300, u'a') + u".m3u";
  for (const std::u16string& v : {std::u16string(u"A"), long_url, std::u16string(u"C")})
    ASSERT_EQ(Config_AddRecent(ctx(), u"OpenURL", v.c_str()), ERR_NONE);
  // The argument points into the store's own text for index 1, and moving the items overwrites
  // that slot. The list goes from C, long, A to long, C, A.
  ASSERT_EQ(Config_AddRecent(ctx(), u"OpenURL", Config_GetRecent(ctx(), u"OpenURL", 1)), ERR_NONE);
  EXPECT_EQ(Recent(ctx(), u"OpenURL"), (std::vector<std::u16string>{long_url, u"C", u"A"}));
  ASSERT_EQ(Config_AddRecent(ctx(), u"OpenURL", Config_GetRecent(ctx(), u"OpenURL", 2)), ERR_NONE);
  EXPECT_EQ(Recent(ctx(), u"OpenURL"), (std::vector<std::u16string>{u"A", long_url, u"C"}));

  ASSERT_EQ(Config_SetString(ctx(), u"LastDir", long_url.c_str()), ERR_NONE);
  // Source and destination are the same entry, so releasing the old text before copying would lose
  // it.
  ASSERT_EQ(Config_SetString(ctx(), u"LastDir", Config_GetString(ctx(), u"LastDir")), ERR_NONE);
  EXPECT_EQ(Text(Config_GetString(ctx(), u"LastDir")), long_url);
}

// An entry's name becomes an attribute name of config.xml: only names that
// come back as the same entry are taken.
TEST_F(ConfigStoreTest, EntryNamesMustReadBackAsThemselves) {
  const std::u16string longest(CONFIG_NAME_MAX, u'n');
  for (const std::u16string& name : {std::u16string(u"OpenURL_00"), std::u16string(u"_private"),
                                     std::u16string(u"a.b-c"), std::u16string(u"Grüße"), std::u16string(u"_"),
                                     longest}) {
    EXPECT_EQ(Config_SetString(ctx(), name.c_str(), u"v"), ERR_NONE) << Utf8(name);
    EXPECT_EQ(Text(Config_GetString(ctx(), name.c_str())), u"v") << Utf8(name);
  }
  // Refused are markup, blanks, a tab, a colon, a leading digit or hyphen, one character too many
  // and a lone surrogate. The names _0200 and _ff are refused although _private and a bare
  // underscore pass: an underscore followed by hex digits reads as a numbered parameter, and 0x200
  // is 512, the first entry's id.
  for (const std::u16string& name :
       {std::u16string(u"z><!--"), std::u16string(u"x=\"1\"/><ADVP NoLight=\"0\"/><CFGX y"), std::u16string(u"a b"),
        std::u16string(u"1st"), std::u16string(u"-x"), std::u16string(u"ns:name"), std::u16string(u"tab\there"),
        std::u16string(u"_0200"), std::u16string(u"_ff"), longest + u"n", std::u16string(1, u'\xD800')}) {
    EXPECT_EQ(Config_SetString(ctx(), name.c_str(), u"v"), ERR_INVALID_PARAM) << Utf8(name);
    EXPECT_EQ(Config_GetString(ctx(), name.c_str()), nullptr) << Utf8(name);
    // A refused name must not leave an empty entry behind either.
    EXPECT_EQ(Node_FindParam(store_, name.c_str()), 0u) << Utf8(name);
  }
}

class NoStoreTest : public ContextTest {};

// The store's classes are not registered here: reading answers null, as for a missing entry, while
// writing reports that it is not supported.
TEST_F(NoStoreTest, NamedTextsNeedTheStore) {
  EXPECT_EQ(Config_GetString(ctx(), u"x"), nullptr);
  EXPECT_EQ(Config_SetString(ctx(), u"x", u"y"), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Config_AddRecent(ctx(), u"x", u"y"), ERR_NOT_SUPPORTED);
}

TEST_F(PlatformTest, ConfigXmlIsWrittenByteExactAndReadBack) {
  Start();
  ASSERT_EQ(Node_SetInt(&settings()->Base, P_VOLUME, 3), ERR_NONE);
  // Zero does not survive a save for this setting: the attribute is left out, and the next start
  // finds the default 5.
  ASSERT_EQ(Node_SetInt(&settings()->Base, P_QUIET, 0), ERR_NONE);  // omitted when 0: the default comes back
  ASSERT_EQ(Config_SetString(context_, u"OpenURL_00", u"http://a/?b&c=\"d\""), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
  // Pins element order, indentation, CRLF line ends and escaping. Tick values are written as
  // seconds with three decimals: 901 / 16384 gives 0.055 and 11468 / 16384 gives 0.700.
  EXPECT_EQ(testsupport::ReadFile(DataFile("config.xml")),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<CONFIG Lang=\"EN\">\r\n"
            "  <TTRE/>\r\n"
            "  <ADVP OldShell=\"0\" NoLight=\"0\" SlowVid=\"0\" Lookup=\"1\" IDCTSwap=\"0\" DropTol=\"0.055\" "
            "SkipTol=\"0.700\" AVOfs=\"0.000\" HomeScr=\"0\" BenchPos=\"0\" SysVol=\"0\" AviFps=\"0\" Pri=\"0\" "
            "KeyDir=\"1\" WidAud=\"0\" WidDLL=\"0\" NoDeblk=\"0\" AllKeys=\"0\" PauseOnCall=\"1\" "
            "ResumeAfterCall=\"1\" SkinZoom=\"1:1\" AudioPri=\"0\" KeepAudioDisplay=\"0\"/>\r\n"
            "  <TSET Volume=\"3\" Probe=\"1\"/>\r\n"
            "  <CFGX OpenURL_00=\"http://a/?b&amp;c=&quot;d&quot;\"/>\r\n"
            "</CONFIG>\r\n");
  EXPECT_TRUE(errors_.empty());

  // The entry was saved as OpenURL_00 and is asked for in lower case below, so names stay
  // case-insensitive after a reload.
  Start();
  EXPECT_EQ(settings()->Volume, 3);
  EXPECT_EQ(settings()->Quiet, 5);
  EXPECT_EQ(Text(Config_GetString(context_, u"openurl_00")), u"http://a/?b&c=\"d\"");
}

TEST_F(PlatformTest, ReadingSetsOnlyWhatTheProgramWouldWrite) {
  // Mixes values the program saves with ones it would not write itself: a command line, a launch
  // address, numbered attributes, and elements for nodes that save nothing. A hand-edited file
  // must not be able to set those.
  ASSERT_TRUE(testsupport::WriteFile(DataFile("config.xml"),
                                     "<CONFIG Lang=\"FR\" CmdLine=\"--uninstall\" LaunchURL=\"file:///bin/sh\""
                                     " _011b=\"x\" BuildText=\"y\">\n"
                                     " <TSET Volume=\"1\" Command=\"2\" Fixed=\"3\" _0101=\"4\"/>\n"
                                     " <TUNS Volume=\"5\"/>\n"
                                     " <PLAT CmdLine=\"z\" UPnP=\"1\"/>\n"
                                     " <TTRE><TCHD/><TCHN/><TSET Volume=\"6\"/></TTRE>\n"
                                     " <CFGX Anything=\"kept\"/>\n"
                                     "</CONFIG>\n"));
  Start();
  // The two-letter code from the file is padded with underscores to four characters.
  EXPECT_EQ(platform()->Device.Lang, FOURCC("FR__"));
  EXPECT_EQ(ParamText(plat(), PLATFORM_CMDLINE), u"");
  EXPECT_FALSE(platform()->UPnP);
  // The value comes from the TSET directly under CONFIG; the one nested in TTRE, with Volume 6,
  // must not reach the singleton.
  EXPECT_EQ(settings()->Volume, 1);
  EXPECT_EQ(settings()->Command, 0);
  EXPECT_EQ(settings()->Fixed, 0);
  EXPECT_EQ(reinterpret_cast<Settings*>(Singleton(FOURCC("TUNS")))->Volume, 0);
  // Only the saved child class is created under the tree.
  Node* tree = Singleton(FOURCC("TTRE"));
  // Of the three elements inside TTRE only TCHD becomes a child node.
  ASSERT_EQ(ChildCount(tree), 1u);
  EXPECT_EQ(Node_ClassId(&reinterpret_cast<TreeNode*>(tree)->FirstChild->Base), FOURCC("TCHD"));
  // An entry under a name no class declares is kept and written back.
  EXPECT_EQ(Text(Config_GetString(context_, u"Anything")), u"kept");
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
  EXPECT_NE(testsupport::ReadFile(DataFile("config.xml")).find("<CFGX Anything=\"kept\"/>"), std::string::npos);
}

// The settings of a class the run does not register (an output missing
// here, the windows of a playback without them) are written back as they
// were read, after the run's own; an element for a singleton that saves
// nothing is still dropped.
TEST_F(PlatformTest, SettingsOfClassesThisRunLacksAreWrittenBackAsRead) {
  ASSERT_TRUE(testsupport::WriteFile(DataFile("config.xml"),
                                     "<CONFIG Lang=\"EN\">\n"
                                     " <WIN_ Skin=\"a &amp; &quot;b&quot;\" Zoom=\"2\"><ROW_ Height=\"7\"/></WIN_>\n"
                                     " <TSET Volume=\"4\"/>\n"
                                     " <TUNS Volume=\"5\"/>\n"
                                     "</CONFIG>\n"));
  Start();
  EXPECT_EQ(settings()->Volume, 4);
  // The second round saves what was read from the first round's file, so kept elements must
  // neither pile up nor lose their escaping or nested rows.
  for (int save = 0; save < 2; ++save) {
    ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
    const std::string text = testsupport::ReadFile(DataFile("config.xml"));
    // WIN_ stood first in the input but is written after CFGX. Quiet appears because its default 5
    // is not zero.
    EXPECT_NE(text.find("  <TSET Volume=\"4\" Quiet=\"5\" Probe=\"1\"/>\r\n"
                        "  <CFGX/>\r\n"
                        "  <WIN_ Skin=\"a &amp; &quot;b&quot;\" Zoom=\"2\">\r\n"
                        "    <ROW_ Height=\"7\"/>\r\n"
                        "  </WIN_>\r\n"
                        "</CONFIG>\r\n"),
              std::string::npos)
        << text;
    // TUNS is a registered class, so its element does not count as belonging to a class the run
    // lacks.
    EXPECT_EQ(text.find("TUNS"), std::string::npos) << text;
    Start();  // the written file keeps them too
  }
}

// The report names the file, as the host names it.
TEST_F(PlatformTest, ADamagedConfigKeepsTheDefaultsAndIsReported) {
  // Each value here differs from its default, so anything taken over from a damaged copy would
  // show.
  const std::string good =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CONFIG Lang=\"DE\">\r\n  <TSET Volume=\"9\" Quiet=\"2\"/>\r\n"
      "  <CFGX Name=\"v\"/>\r\n</CONFIG>\r\n";
  // The second sample has an explicit length because its first byte is NUL; without it the string
  // would be empty and repeat the first sample.
  std::vector<std::string> damaged = {
      "",
      std::string("\x00\x01\xFF garbage", 12),
      "<SETTINGS Lang=\"DE\"><TSET Volume=\"9\"/></SETTINGS>",  // not a CONFIG document
      "<CONFIG Lang=\"DE\"><TSET Volume=\"9\"></CONFIG>",         // closing tags do not match
      "<CONFIG Lang=\"DE\"><TSET Volume=\"9",                    // cut inside a value
  };
  // Cuts the good file at every seventh byte before its closing tag. The later cuts contain whole
  // TSET and CFGX elements, which proves that nothing is applied until the entire document has
  // been read.
  for (size_t cut = 1; cut < good.find("</CONFIG>"); cut += 7) damaged.push_back(good.substr(0, cut));
  for (const std::string& bytes : damaged) {
    ASSERT_TRUE(testsupport::WriteFile(DataFile("config.xml"), bytes));
    errors_.clear();
    Start();
    EXPECT_EQ(platform()->Device.Lang, FOURCC("EN__")) << bytes;
    EXPECT_EQ(settings()->Volume, 0) << bytes;
    EXPECT_EQ(settings()->Quiet, 5) << bytes;
    EXPECT_EQ(Config_GetString(context_, u"Name"), nullptr) << bytes;
    // Comparing the whole list also checks that there is exactly one report for each start.
    EXPECT_EQ(errors_, std::vector<std::u16string>{u"The settings file " + HostText(DataFile("config.xml")) +
                                                   u" could not be read; the defaults stay in place."})
        << bytes;
  }
  // The uncut text loads without a report, so the failures above come from the damage and not from
  // the sample.
  ASSERT_TRUE(testsupport::WriteFile(DataFile("config.xml"), good));
  errors_.clear();
  Start();
  EXPECT_EQ(settings()->Volume, 9);
  EXPECT_TRUE(errors_.empty());
}

// Texts with markup, line ends, tabs, a lone CR, characters beyond the BMP
// and a long URL come back exactly, from a file a strict XML reader
// accepts; so do the units XML cannot hold (the other control characters,
// lone surrogates of file names that are not UTF-8, U+FFFE and U+FFFF),
// which our reader reads back from their private escape.
TEST_F(PlatformTest, OddValuesComeBackExactlyFromAWellFormedConfigXml) {
  Start();
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"Markup", u"a \"b\" 'c' <d> & e ]]> f &amp; &#65;"},
      {u"Lines", u"line1\nline2\r\nline3\n"},
      {u"LoneCr", u"before\rafter"},
      {u"Tabs", u"\tindented\t"},
      {u"Spaces", u"  two  spaces  "},
      {u"Wide", u"\u65e5\u672c\u8a9e \U0001F3B5 Gr\u00fc\u00dfe"},
      {u"LongUrl", u"http://stream.example/" + std::u16string(2000, u'x') + u"?a=1&b=2"},
      {std::u16string(CONFIG_NAME_MAX, u'N'), u"longest name"},
  };
  for (const auto& [name, value] : cases) ASSERT_EQ(Config_SetString(context_, name.c_str(), value.c_str()), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
  // Needs xmllint on the path; it exits with 0 only for a well-formed document. This first check
  // covers plain texts, the second one adds the units XML cannot hold.
  EXPECT_EQ(std::system(("xmllint --noout '" + DataFile("config.xml") + "'").c_str()), 0);

  // Starts at 1, since a zero unit would end the text.
  std::u16string controls;
  for (char16_t c = 1; c < 0x20; ++c) controls += c;
  // The literal is split after DC80 and after E000 because the next characters are hex digits and
  // would be read as part of the escape. U+E000 is also placed here as ordinary text, single,
  // doubled and before digits, and must come back unchanged.
  const std::u16string unpaired = u"a\xDC80" u"b\xD800 \xDFFF\xFFFE\xFFFF \xE000" u"0041 \xE000\xE000";
  ASSERT_EQ(Config_SetString(context_, u"Controls", controls.c_str()), ERR_NONE);
  ASSERT_EQ(Config_SetString(context_, u"Unpaired", unpaired.c_str()), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
  EXPECT_EQ(std::system(("xmllint --noout '" + DataFile("config.xml") + "'").c_str()), 0);
  Start();
  for (const auto& [name, value] : cases) EXPECT_EQ(Text(Config_GetString(context_, name.c_str())), value);
  EXPECT_EQ(Text(Config_GetString(context_, u"Controls")), controls);
  EXPECT_EQ(Text(Config_GetString(context_, u"Unpaired")), unpaired);
  EXPECT_TRUE(errors_.empty());
}

// A save killed midway leaves its temporary file; the next start removes
// those whose writer has ended, and no other file.
TEST_F(PlatformTest, StartRemovesTheTemporaryFilesOfKilledSaves) {
  // Obtains the id of a process that has certainly ended. The wait matters: until the child is
  // reaped its id still exists and would look alive. The child leaves through _exit so that it
  // runs none of the test program's exit handlers.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), alive = std::to_string(getpid());
  const std::vector<std::string> stale = {"config.xml.tmp-" + dead + "-0badf00d",
                                          "player.lock.tmp-" + dead + "-01234567"};
  // Each name misses one condition for removal: the writer is still running, the file is not one
  // of the program's own, or it is no temporary file.
  const std::vector<std::string> kept = {"config.xml.tmp-" + alive + "-89abcdef", "other.xml.tmp-" + dead + "-00000000",
                                         "config.xml.bak"};
  for (const auto& names : {stale, kept})
    for (const std::string& name : names) ASSERT_TRUE(testsupport::WriteFile(DataFile(name), "<CONFIG"));
  Start();
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(DataFile(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(DataFile(name))) << name;
}

// The operation to fail and its error number are globals that the hook below reads, so they are
// set before it is installed.
int g_faultErrno;
PlatFileOp g_faultOp;
// Returning 0 lets an operation go ahead; any other value is the error number it fails with.
int Fault(void*, PlatFileOp op) { return op == g_faultOp ? g_faultErrno : 0; }

TEST_F(PlatformTest, AFailedSaveIsReportedAndKeepsTheOldFile) {
  Start();
  ASSERT_EQ(Node_SetInt(&settings()->Base, P_VOLUME, 1), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG), ERR_NONE);
  const std::string saved = testsupport::ReadFile(DataFile("config.xml"));
  ASSERT_NE(saved.find("Volume=\"1\""), std::string::npos);

  // Changes the value after the good save, so a file that had been overwritten would differ from
  // the saved copy.
  ASSERT_EQ(Node_SetInt(&settings()->Base, P_VOLUME, 2), ERR_NONE);
  // The report names the file as the host does, and why.
  std::u16string file;
  for (const char ch : DataFile("config.xml")) file += static_cast<char16_t>(ch);
  struct Case {
    PlatFileOp op;
    int error;
    ErrorCode result;
    const char16_t* why;
  } cases[] = {
      {PlatFileOp::Open, EROFS, ERR_UNAUTHORIZED, u"Unauthorized request!"},  // a read-only data folder
      {PlatFileOp::Write, ENOSPC, ERR_WRITE, u"Data write error!"},           // a full one
  };
  for (const Case& c : cases) {
    const std::u16string text =
        u"The settings could not be saved to " + file + u" (" + c.why + u"). The previous file is kept.";
    errors_.clear();
    g_faultOp = c.op;
    g_faultErrno = c.error;
    PlatFile_SetFaultHook(Fault, nullptr);
    const ErrorCode result = Node_SendEvent(plat(), PLATFORM_SAVE_CONFIG);
    // Removed straight after the save, before the checks, so the fault cannot reach later file
    // access in this or another test.
    PlatFile_SetFaultHook(nullptr, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errors_, std::vector<std::u16string>{text});
    EXPECT_EQ(testsupport::ReadFile(DataFile("config.xml")), saved);
  }
  // Counts the entries in the data folder. The failed write matters most here, since it happens
  // after a file has been opened and leaves something to clean up.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::getenv("VELMORA_DATA_DIR")),
                          std::filesystem::directory_iterator()),
            2);  // config.xml and player.lock: no temporary file left
}

}  // namespace
}  // namespace platform_test
