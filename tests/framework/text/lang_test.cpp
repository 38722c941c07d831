/*
 * Tests a table of texts keyed by a group and a number, with the ways to fill it (single calls,
 * language files, zip archives) and to read it (lookups, class texts, the LNGS node). The fixture
 * gives each test a fresh table and hooks it into the context, so class and node lookups see what
 * the test stored. The loading tests pin down one policy: the wanted language beats English in
 * either order, English fills the gaps, and a translation that takes other arguments is refused.
 * Between cases they clear the table, because stored texts affect what a later file may replace.
 */
#include "framework/stream/lang_context.h"
#include "framework/text/lang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/zip.h"
#include "platform/os/resource.h"
#include "tests/framework/stream/zip_fixture.h"
#include "tests/support/isolation.h"

namespace {

constexpr FourCC kTest = FOURCC("TEST");
constexpr FourCC kGerman = FOURCC("DE__");

// A Context whose language hooks read a TextTable, as the program's do.
class LangTest : public MemoryStreamTest {
 protected:
  void SetUp() override {
    MemoryStreamTest::SetUp();
    Lang_InitTable(&table_, nullptr, LANG_TABLE_RESERVE);
    ctx_.Texts = &table_;
    ctx_.LangHook = Text_LangHook;
    ctx_.LangNth = Text_LangNth;
  }
  // The base teardown comes first, while the context still points at a live table; freeing the
  // table before it would leave the hooks reading released texts.
  void TearDown() override {
    MemoryStreamTest::TearDown();
    Lang_FreeTable(&table_);
  }

  // A missing entry reads as an empty text here. As storing an empty text removes the entry, the
  // two need no telling apart.
  std::u16string Text(FourCC group, int32_t number) { return Lang_GetText(&table_, group, number); }

  // -1 marks the end of the list, so a group that holds the number -1 would be cut short here.
  std::vector<int32_t> Numbers(FourCC group) {
    std::vector<int32_t> out;
    for (int32_t n = 0, v; (v = Lang_GetNthNumber(&table_, group, n)) != -1; ++n) out.push_back(v);
    return out;
  }

  void Parse(const std::string& file, FourCC wanted) { Lang_ParseFile(Memory(file), wanted); }

  TextTable table_{};
};

TEST_F(LangTest, SetTextKeepsReplacesAndRemoves) {
  EXPECT_TRUE(Lang_SetText(&table_, false, kTest, 1, u"one"));
  const char16_t* first = Lang_GetText(&table_, kTest, 1);
  EXPECT_TRUE(Lang_SetText(&table_, false, kTest, 1, u"one"));  // equal: the same entry stays
  // The pointer itself is compared, not the text: storing an equal text must not move the entry,
  // since a caller may still hold the pointer.
  EXPECT_EQ(Lang_GetText(&table_, kTest, 1), first);
  EXPECT_TRUE(Lang_SetText(&table_, true, kTest, 1, u"uno"));  // kept
  EXPECT_EQ(Text(kTest, 1), u"one");
  EXPECT_TRUE(Lang_SetText(&table_, false, kTest, 1, u"One"));  // case counts: replaced
  EXPECT_EQ(Text(kTest, 1), u"One");
  EXPECT_TRUE(Lang_SetText(&table_, true, kTest, 1, u""));  // empty removes, even when keeping
  EXPECT_EQ(Lang_FindEntry(&table_, kTest, 1), -1);
  EXPECT_TRUE(Lang_SetText(&table_, false, kTest, 2, nullptr));
  EXPECT_EQ(Lang_Count(&table_), 0u);

  // A failed copy must still overwrite xyz with an empty text. A text that is too long is cut to
  // three units plus the terminator and counts as a success.
  char16_t out[4] = u"xyz";
  EXPECT_FALSE(Lang_CopyText(&table_, kTest, 2, out, CountOf(out)));
  EXPECT_EQ(std::u16string(out), u"");
  Lang_SetText(&table_, false, kTest, 2, u"longer");
  EXPECT_TRUE(Lang_CopyText(&table_, kTest, 2, out, CountOf(out)));
  EXPECT_EQ(std::u16string(out), u"lon");
}

TEST_F(LangTest, EntriesSortByUnsignedGroupThenSignedNumber) {
  const FourCC high = FOURCC("ZZZ\xF0");
  // The numbers go in unsorted and must come out in signed order, -32768 first. The group with the
  // byte 0xF0 must follow the rest, at index 6 after one AAAA and five TEST entries.
  for (int32_t n : {5, -3, 0x7FFF, -32768, 1}) Lang_SetText(&table_, false, kTest, n, u"t");
  Lang_SetText(&table_, false, high, 0, u"high");
  Lang_SetText(&table_, false, FOURCC("AAAA"), 9, u"low");
  EXPECT_EQ(Numbers(kTest), (std::vector<int32_t>{-32768, -3, 1, 5, 0x7FFF}));
  EXPECT_EQ(Lang_GetNthNumber(&table_, kTest, -1), -1);
  EXPECT_EQ(Numbers(FOURCC("NONE")), std::vector<int32_t>{});
  EXPECT_EQ(std::u16string(Lang_GetTextAt(&table_, 0)), u"low");
  EXPECT_EQ(std::u16string(Lang_GetTextAt(&table_, 6)), u"high");
  EXPECT_EQ(std::u16string(Lang_GetTextAt(&table_, 7)), u"");

  char16_t key[16];
  // The number is written as its low 16 bits in four hex digits, so -3 becomes FFFD.
  Lang_FormatKey(&table_, Lang_FindEntry(&table_, kTest, -3), key, CountOf(key));
  EXPECT_EQ(std::u16string(key), u"TESTFFFD");
  Lang_FormatKey(&table_, 99, key, CountOf(key));
  EXPECT_EQ(std::u16string(key), u"");
}

// The four hex digits after the group are read as a signed 16-bit number: FFF8 is 65528 - 65536 =
// -8. In the LANG group the rest is a language code instead, so EN becomes EN__ and is not taken
// as hex.
TEST_F(LangTest, KeysReadAsLanguageFilesWriteThem) {
  struct Case {
    const char16_t* key;
    FourCC group;
    int32_t number;
  } cases[] = {
      {u"ERR_FFF8", FOURCC("ERR_"), -8},
      {u"ERR_FFFD", FOURCC("ERR_"), -3},
      {u"PLAT006C", FOURCC("PLAT"), 0x6C},
      {u"plat006c", FOURCC("PLAT"), 0x6C},
      {u"PLAT1006C", FOURCC("PLAT"), 0x6C},  // longer: the low 16 bits
      {u"LANGEN", FOURCC("LANG"), static_cast<int32_t>(FOURCC("EN__"))},
      {u"LANGCHS", FOURCC("LANG"), static_cast<int32_t>(FOURCC("CHS_"))},
      {u"ABC", FOURCC("ABC_"), 0},
      {u"ABCD", FOURCC("ABCD"), 0},
  };
  for (const Case& c : cases) {
    FourCC group = 0;
    // Starting at 1 shows that the parser itself writes the 0 expected for ABC and ABCD.
    int32_t number = 1;
    EXPECT_TRUE(Lang_ParseKey(c.key, &group, &number));
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(number, c.number);
  }
  FourCC group = 0;
  int32_t number = 0;
  EXPECT_FALSE(Lang_ParseKey(u"", &group, &number));
}

// English is wanted beside German, as it supplies the texts that German lacks. The part after the
// last underscore decides, in upper or lower case, and a name without such a part is accepted.
TEST_F(LangTest, WantedFilesAndDefaultLanguage) {
  struct File {
    const char16_t* name;
    bool wanted;
  } files[] = {
      {u"lang_en.txt", true},  {u"lang_std.txt", true},  {u"lang_de.txt", true},  {u"lang_fr.txt", false},
      {u"skin\\lang_DE.txt", true}, {u"a_b/lang_it.txt", false}, {u".txt", true}, {u"", true},
      {u"en.txt", true}, {u"my_lang_chs.txt", false},
  };
  for (const File& f : files) EXPECT_EQ(Lang_IsWantedFile(f.name, kGerman), f.wanted) << std::string(f.name, f.name + 3);
  EXPECT_TRUE(Lang_IsWantedFile(u"my_lang_chs.txt", FOURCC("CHS_")));

  // Cutting to two letters is not enough: JPN gives JA, GER gives DE and SPA gives ES. CHS, CHT
  // and PTB keep three letters, and the names that begin with ZH map to CHS or CHT.
  struct Abbreviation {
    const char16_t* name;
    FourCC lang;
  } names[] = {
      {u"", FOURCC("EN__")},    {u"E", FOURCC("EN__")},   {u"JPN", FOURCC("JA__")}, {u"GER", FOURCC("DE__")},
      {u"DEU", FOURCC("DE__")}, {u"SPA", FOURCC("ES__")}, {u"CHS", FOURCC("CHS_")}, {u"ZHI", FOURCC("CHS_")},
      {u"ZHM", FOURCC("CHS_")}, {u"CHT", FOURCC("CHT_")}, {u"ZHH", FOURCC("CHT_")}, {u"PTB", FOURCC("PTB_")},
      {u"fra", FOURCC("FR__")},
  };
  for (const Abbreviation& a : names) EXPECT_EQ(Lang_FromAbbreviation(a.name), a.lang);
}

TEST_F(LangTest, ClassTextsFallBackToTheTable) {
  Lang_SetText(&table_, false, FOURCC("MEMS"), CTEXT_NAME, u"Memory");
  Lang_SetText(&table_, false, FOURCC("STRM"), CTEXT_NAME, u"Stream");
  Lang_SetText(&table_, false, FOURCC("XXXX"), 7, u"plain");
  // Nothing is stored for RESS or FILE themselves, so the name must come from another class, MEMS
  // and STRM here.
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("RESS"), CTEXT_NAME)), u"Memory");
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("FILE"), CTEXT_NAME)), u"Stream");
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("XXXX"), 7)), u"plain");
  EXPECT_EQ(std::u16string(Class_GetTextById(ctx(), FOURCC("XXXX"), 8)), u"");  // missing: empty, no error
  EXPECT_EQ(Text_LangNth(ctx(), FOURCC("XXXX"), 0), 7);
  ctx_.Texts = nullptr;
  EXPECT_EQ(std::u16string(Text_LangHook(ctx(), FOURCC("XXXX"), 7)), u"");
  EXPECT_EQ(Text_LangNth(ctx(), FOURCC("XXXX"), 0), -1);
}

TEST_F(LangTest, LangStringsShowTheTableAsParameters) {
  Lang_SetText(&table_, false, FOURCC("PLAT"), 0x6C, u"Error");
  Lang_SetText(&table_, false, FOURCC("ERR_"), -8, u"File not found!\n%s");
  Lang_SetText(&table_, false, FOURCC("abcd"), 1, u"lower");
  Node* strings = Node_FindSingleton(ctx(), FOURCC("LNGS"));
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(Node_GetClassFlags(strings), CFLAG_SINGLETON | CFLAG_TRANSIENT);

  Array ids{};
  ASSERT_EQ(Node_Enum(strings, &ids), ERR_NONE);
  // Ids start at 256, one per entry, so three entries end at 258, and 256 + 3 below is the first
  // id past them.
  EXPECT_EQ(std::vector<uint32_t>(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids)),
            (std::vector<uint32_t>{256, 257, 258}));
  Array_Free(&ids);

  // The buffer starts out as junk, so an expected empty result proves that Node_Get wrote the
  // terminator. The call also has to report success for a missing text.
  auto get = [&](uint32_t id) {
    char16_t out[64] = u"junk";
    EXPECT_EQ(Node_Get(strings, id, out, sizeof(out)), ERR_NONE);
    return std::u16string(out);
  };
  const uint32_t error = Node_FindParam(strings, u"PLAT006C");
  EXPECT_EQ(get(error), u"Error");
  EXPECT_EQ(get(error | LANG_PARAM_KEY), u"PLAT006C");
  EXPECT_EQ(get(Node_FindParam(strings, u"ERR_FFF8")), u"File not found!\n%s");
  EXPECT_EQ(get(Node_FindParam(strings, u"abcd0001")), u"lower");  // the group is taken as written
  // A well-formed key without an entry gets an id that reads as empty, while PLAT06C, one hex
  // digit short, is no key at all and gives 0.
  EXPECT_EQ(Node_FindParam(strings, u"ABCD0001"), LANG_PARAM_MISSING);
  EXPECT_EQ(get(LANG_PARAM_MISSING), u"");
  EXPECT_EQ(Node_FindParam(strings, u"PLAT06C"), 0u);
  EXPECT_EQ(get(256 + 3), u"");  // past the last entry
  char16_t small[3];
  // The size is in bytes: 6 bytes hold two characters and the terminator.
  EXPECT_EQ(Node_Get(strings, error, small, sizeof(small)), ERR_NONE);
  EXPECT_EQ(std::u16string(small), u"Er");
  EXPECT_EQ(Node_Get(strings, 0x20000, small, sizeof(small)), ERR_INVALID_PARAM);

  ParamInfo info{};
  EXPECT_TRUE(Node_GetParamInfo(strings, error, &info));
  EXPECT_EQ(info.TypeWord, 0x204u);
  EXPECT_EQ(Node_Meta(strings, error, META_NAME), 0u);
}

TEST_F(LangTest, WantedLanguageWinsWhateverTheMemberOrder) {
  // Both archives: German, French, English and the language list; only the
  // order of the members differs (tools/fixtures/lang_fixtures.py).
  for (const char* archive : {"de_first.zip", "en_first.zip"}) {
    SCOPED_TRACE(archive);
    Lang_ClearTable(&table_);
    Lang_LoadArchive(Memory(testsupport::ReadFile(testsupport::DataDir() + "/lang/" + archive)), kGerman);
    EXPECT_EQ(Text(kTest, 1), u"Eins");
    EXPECT_EQ(Text(kTest, 2), u"Two");  // English where German has none; never the French
    EXPECT_EQ(Text(kTest, 4), u"Nur deutsch");
    // The German text takes other arguments than the English one: a
    // replaced language file must not hand callers a format they do not
    // expect, so the English text stays.
    EXPECT_EQ(Text(kTest, 3), u"File %s of %d");
    EXPECT_EQ(Text(FOURCC("LANG"), static_cast<int32_t>(FOURCC("FR__"))), u"Fran\u00e7ais");
    EXPECT_EQ(Lang_Count(&table_), 7u);
  }
  Lang_ClearTable(&table_);
  Lang_LoadArchive(Memory(testsupport::ReadFile(testsupport::DataDir() + "/lang/de_first.zip")), LANG_ENGLISH);
  EXPECT_EQ(Text(kTest, 1), u"One");
  // Number 4 exists in German alone, and with English wanted the German file is passed over.
  EXPECT_EQ(Lang_FindEntry(&table_, kTest, 4), -1);
}

// A foreign section or a broken line ends the reading: after garbage, or after [DE without its
// bracket, TEST0002 is not stored, while TEST0001 from before stays. The first '=' splits a line
// and later ones belong to the text, as does a blank at the end, but not the carriage return.
TEST_F(LangTest, LanguageFileLines) {
  struct Case {
    const char* what;
    std::string file;
    std::u16string one;  // the text of TEST0001 afterwards
    std::u16string two;  // of TEST0002
  } cases[] = {
      {"a foreign first section", "[FR]\nTEST0001=Un\n[DE]\nTEST0001=Eins\n", u"", u""},
      {"an entry before any section", "TEST0001=x\n[EN]\nTEST0002=y\n", u"", u""},
      {"backslash n", "[EN]\nTEST0001=a\\nb\nTEST0002=\\\\n\\\n", u"a\nb", u"\\\n\\"},
      {"a line without '='", "[EN]\nTEST0001=one\ngarbage\nTEST0002=two\n", u"one", u""},
      {"a section without ']'", "[EN]\nTEST0001=one\n[DE\nTEST0002=two\n", u"one", u""},
      {"comments, blanks, lower case", "  ; note\n\n  [default]\r\n\ttest0001=one \r\nTEST0002==x\n", u"one ",
       u"=x"},
      {"empty key, empty text", "[EN]\n=lost\nTEST0001=\nTEST0002=two", u"", u"two"},
      {"byte-order mark", "\xEF\xBB\xBF[DE]\nTEST0001=Gr\xC3\xBC\xC3\x9F\n", u"Gr\u00fc\u00df", u""},
      {"character set switch", ";CHARSET=ISO-8859-1\n[DE]\nTEST0001=Gr\xFC\xDF\n", u"Gr\u00fc\u00df", u""},
      {"a language of its own after German", "[DE]\nTEST0001=Eins\n[IT]\nTEST0002=Due\n", u"Eins", u""},
  };
  // In the backslash case the second text stands in the file as two backslashes, n and a
  // backslash. The first stays as it is, the next makes a line break with the n, and the last
  // stays too, as a lone backslash is no escape.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lang_ClearTable(&table_);
    Parse(c.file, kGerman);
    EXPECT_EQ(Text(kTest, 1), c.one);
    EXPECT_EQ(Text(kTest, 2), c.two);
  }
}

TEST_F(LangTest, TranslationsAreCheckedAgainstTheEnglishConversions) {
  struct Case {
    const char* english;
    const char* german;
    std::u16string expected;
  } cases[] = {
      {"File not found!\\n%s", "Datei nicht gefunden!\\n%s", u"Datei nicht gefunden!\n%s"},
      {"File not found!\\n%s", "Datei %d nicht gefunden!", u"File not found!\n%s"},
      {"File not found!\\n%s", "Datei nicht gefunden!", u"File not found!\n%s"},
      {"%d x %d", "%x mal %ud", u"%x mal %ud"},  // the same kinds of argument
      {"%d x %d", "%d x %d %s", u"%d x %d"},
      {"100%% done", "100%% fertig", u"100%% fertig"},  // stored as written
      {"No error", "Kein Fehler", u"Kein Fehler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.german);
    // Both orders must end the same way: a mismatched German text is refused when English is
    // there, and gives way when English comes later.
    for (bool germanFirst : {false, true}) {
      Lang_ClearTable(&table_);
      const std::string english = std::string("[EN]\nTEST0001=") + c.english + "\n";
      const std::string german = std::string("[DE]\nTEST0001=") + c.german + "\n";
      Parse(germanFirst ? german : english, kGerman);
      Parse(germanFirst ? english : german, kGerman);
      EXPECT_EQ(Text(kTest, 1), c.expected);
    }
  }
  // A translation that replaced the English text is the reference for the
  // next one (a skin's own language file, say).
  Lang_ClearTable(&table_);
  Parse("[EN]\nTEST0001=%s files\n", kGerman);
  Parse("[DE]\nTEST0001=%s Dateien\n", kGerman);
  Parse("[DE]\nTEST0001=%d Dateien\n", kGerman);
  EXPECT_EQ(Text(kTest, 1), u"%s Dateien");
}

TEST_F(LangTest, ProgramArchiveHoldsTheEnglishTexts) {
  PlatResource_Replace(nullptr);  // the program's own resources
  Stream* archive = Stream_Open(ctx(), u"res://lang.zip", SFLAG_READ | SFLAG_SILENT);
  ASSERT_NE(archive, nullptr);
  // German is asked for, so the English results below show the fallback to English at work on the
  // program's own archive.
  Lang_LoadArchive(archive, kGerman);
  Stream_Close(archive);
  // An error code serves directly as the number in the ERR_ group. A code without a text, such as
  // ERR_NOT_DIRECTORY, reads as empty.
  EXPECT_EQ(Text(FOURCC("ERR_"), ERR_FILE_NOT_FOUND), u"File not found!\n%s");
  EXPECT_EQ(Text(FOURCC("ERR_"), ERR_PROTOCOL), u"%s protocol not supported!");
  EXPECT_EQ(Text(FOURCC("ERR_"), ERR_NONE), u"No error");
  EXPECT_EQ(Text(FOURCC("ERR_"), ERR_CANCELED), u"Operation canceled!");
  EXPECT_EQ(Text(FOURCC("ERR_"), ERR_NOT_DIRECTORY), u"");
  EXPECT_EQ(Text(FOURCC("PLAT"), PLAT_TEXT_ERROR), u"Error");
  EXPECT_EQ(Text(FOURCC("PLAT"), PLAT_TEXT_DISABLED), u"Disabled");
  EXPECT_EQ(Text(FOURCC("LANG"), static_cast<int32_t>(LANG_ENGLISH)), u"English");
}

}  // namespace
