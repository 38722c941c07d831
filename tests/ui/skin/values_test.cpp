// The var, the config control and the language data: a var of each type
// keeps its value (a pin holds a param reference), a config control
// round-trips its value through the configuration and without a target
// neither reads nor writes, and a language file of the skin fills the
// language table only when it is a wanted one.
#include <cstring>
#include <string>

#include "framework/context/config.h"
#include "framework/text/lang.h"
#include "tests/ui/skin_fixture.h"
#include "ui/skin/values.h"

namespace skintest {
namespace {

// Base comes first so that a Gadget pointer to this class can be cast to Target, as the config
// test does to read Level directly.
struct Target {
  Gadget Base;
  int32_t Level;
};

// Derives from UIGD and maps param 0x200 to Target::Level. The skins below write the class as the
// element cfgtarget and the param as Level, so "t.Level" names this field on the gadget t.
const MetaEntry kTargetClass[] = {
    MetaClass(FOURCC("TCGT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"cfgtarget"),
    MetaName(0x200, u"Level"),
    MetaType(0x200, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(0x200, TYPE_INT, Target, Level),
    MetaOptions(0x200, POPT_NOTIFY),
    MetaEnd(FOURCC("UIGD")),
};

class SkinValuesTest : public SkinTest {
 protected:
  // The base SetUp creates ctx_, so the classes can be registered only after it, and they must be
  // there before a test loads a skin that uses their elements.
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, g_SkinValueClasses, nullptr);
    Class_Register(ctx_, kTargetClass, nullptr);
  }
  // "(none)" stands for a missing entry, which keeps it apart from one stored as empty text.
  std::string Stored(const char16_t* name) {
    const char16_t* text = Config_GetString(ctx_, name);
    return text ? Narrow(text) : "(none)";
  }
};

TEST_F(SkinValuesTest, VarTakesTheTypeOfItsKeyword) {
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"app\"><cfgtarget NAME=\"t\"/>"
                     "<var NAME=\"pin\" Type=\"pin\"/><var NAME=\"text\" Type=\"string\" Value=\"hello\"/>"
                     "<var NAME=\"number\" Type=\"integer\" Value=\"12\"/></application></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"app"), nullptr);
  Node* pin = Gadget_Node(Find(u"pin"));
  // The value param's type is set per node: Type="pin" makes it a param reference, while the same
  // param holds text or an integer in the other two vars.
  EXPECT_EQ(Node_Meta(pin, VAR_PARAM_VALUE, META_TYPE), TYPE_PARAM_REF | TFLAG_SAVE | TFLAG_NOTIFIES);
  const ParamRef ref{Gadget_Node(Find(u"t")), 0x200};
  ASSERT_EQ(Node_Set(pin, VAR_PARAM_VALUE, &ref, sizeof(ref)), ERR_NONE);
  ParamRef back{};
  ASSERT_EQ(Node_Get(pin, VAR_PARAM_VALUE, &back, sizeof(back)), ERR_NONE);
  EXPECT_EQ(back.Node_, ref.Node_);
  EXPECT_EQ(back.Id, ref.Id);
  char16_t text[16] = {};
  ASSERT_EQ(Node_GetString(Gadget_Node(Find(u"text")), VAR_PARAM_VALUE, text, 16), ERR_NONE);
  EXPECT_EQ(Narrow(text), "hello");
  EXPECT_EQ(Node_GetInt(Gadget_Node(Find(u"number")), VAR_PARAM_VALUE), 12);
}

TEST_F(SkinValuesTest, ConfigControlRoundTripsItsTargetsValue) {
  // Both entries are stored before the skin loads, so the control finds "42" and Level holds the
  // integer 42 once the window is shown.
  ASSERT_EQ(Config_SetString(ctx_, u"SkinLevel", u"42"), ERR_NONE);
  ASSERT_EQ(Config_SetString(ctx_, u"Loose", u"7"), ERR_NONE);
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"app\"><cfgtarget NAME=\"t\"/>"
                     "<config NAME=\"SkinLevel\" Action=\"t.Level\"/><config NAME=\"Loose\"/>"
                     "<config NAME=\"Unset\"/></application></SKIN>"),
            ERR_NONE);
  ASSERT_NE(Show(u"app"), nullptr);
  auto* target = reinterpret_cast<Target*>(Find(u"t"));
  EXPECT_EQ(target->Level, 42);
  EXPECT_FALSE(Gadget_Has(Find(u"SkinLevel"), GADGET_VISIBLE));
  // Set through the param, not the struct field, so that the change is notified and the control
  // stores it as "17".
  ASSERT_EQ(Node_SetInt(Gadget_Node(&target->Base), 0x200, 17), ERR_NONE);
  EXPECT_EQ(Stored(u"SkinLevel"), "17");
  // Without a target nothing is read or written.
  EXPECT_EQ(Stored(u"Loose"), "7");
  // This name had no entry beforehand, so showing a control without a target must not create one.
  EXPECT_EQ(Stored(u"Unset"), "(none)");
}

TEST_F(SkinValuesTest, LanguageDataReadsWantedFilesOnly) {
  ASSERT_EQ(LoadText("<SKIN><lang NAME=\"en\"/><lang NAME=\"xx\"/></SKIN>"), ERR_NONE);
  struct Case {
    const char16_t* Holder;
    const char16_t* File;
    const char* Entry;
    const char* Text;
  };
  const Case cases[] = {
      {u"en", u"lang_en.txt", "[DEFAULT]\nSKTX0001=Skin text\n", "Skin text"},
      {u"xx", u"lang_xx.txt", "[XX]\nSKTX0002=Other\n", ""},  // not the current language
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto* holder = Data_From(Gadget_Node(Find(c.Holder)));
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(Data_KeepsLoaded(&holder->Base));
    ASSERT_EQ(Node_SetString(Gadget_Node(&holder->Base), DATA_PARAM_DATA, c.File), ERR_NONE);
    Node* memory = Node_Create(ctx_, FOURCC("MEMS"));
    ASSERT_NE(memory, nullptr);
    (void)Node_Set(memory, STREAM_BLOCK, c.Entry, std::strlen(c.Entry));
    // The cast to the holder's wider method table reaches LoadStream, which is called directly
    // with the text in memory.
    const auto* vmt = reinterpret_cast<const DataHolderVmt*>(Gadget_Vmt(&holder->Base));
    EXPECT_EQ(vmt->LoadStream(holder, reinterpret_cast<Stream*>(memory)), ERR_NONE);
    Node_Release(memory);
    // Holds for the unwanted file too: skipping it is a successful load, so only the language
    // table tells the two cases apart.
    EXPECT_TRUE(Data_IsLoaded(&holder->Base));
  }
  // The key SKTX0001 is looked up as the code SKTX and the number 1; number 2 gives empty text
  // because the xx file was passed over.
  EXPECT_EQ(Narrow(Node_GetLangText(ctx_, FOURCC("SKTX"), 1)), "Skin text");
  EXPECT_EQ(Narrow(Node_GetLangText(ctx_, FOURCC("SKTX"), 2)), "");
}

}  // namespace
}  // namespace skintest
