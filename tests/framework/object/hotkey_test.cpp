#include "framework/object/hotkey.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/object/node.h"
#include "tests/framework/object/node_fixture.h"

namespace {

std::u16string Format(uint32_t code, HotkeyNameFn name = nullptr, void* data = nullptr) {
  char16_t out[64];
  Hotkey_FormatName(out, 64, code, name, data);
  return out;
}

// Names as a language table would give them; application keys get the
// format held in data.
const char16_t* Names(void* data, uint32_t key) {
  switch (key) {
    case KEY_SHIFT: return u"Shift";
    case KEY_CTRL: return u"Ctrl";
    case KEY_ALT: return u"Alt";
    case KEY_HOLD: return u"Hold";
    case 0x9020: return u"Enter";
    case 0x9025: return u"Delete";
    case KEY_APP1: return static_cast<const char16_t*>(data);
    default: return nullptr;
  }
}

TEST(HotkeyTest, StorageFormIsTheWholeCodeInLowerCaseHex) {
  EXPECT_EQ(Format(0x2004F), u"#2004f");
  EXPECT_EQ(Format(0), u"#0");
  EXPECT_EQ(Hotkey_ParseName(u"#2004f"), 0x2004Fu);
}

TEST(HotkeyTest, NamesWithANameFunction) {
  const char16_t* app = u"App %d";
  EXPECT_EQ(Format(KEY_CTRL | KEY_SHIFT | 'O', Names, (void*)app), u"Shift+Ctrl+O");
  EXPECT_EQ(Format(KEY_ALT | 0x9020, Names, (void*)app), u"Alt+Enter");
  EXPECT_EQ(Format(KEY_HOLD | (KEY_F1 + 11), Names, (void*)app), u"Hold+F12");
  EXPECT_EQ(Format(KEY_APP1 + 2, Names, (void*)app), u"App 3");
  EXPECT_EQ(Format('7', Names, (void*)app), u"7");
  EXPECT_EQ(Format(0x9025, Names, (void*)app), u"Delete");  // named by the function, not the table
  EXPECT_EQ(Format('a', Names, (void*)app), u"#61");        // lower case has no name of its own
  EXPECT_EQ(Format(0x9001, Names, (void*)app), u"#9001");   // the function has no name for it
}

TEST(HotkeyTest, ApplicationKeyFormatFromTheLanguageTableIsChecked) {
  // A translated format must take exactly one number; anything else would
  // read arguments that are not there.
  for (const char16_t* bad : {u"App %s", u"%d %d", u"App", static_cast<const char16_t*>(nullptr)})
    EXPECT_EQ(Format(KEY_APP1, Names, (void*)bad), u"App1");
}

TEST(HotkeyTest, ParseName) {
  const struct {
    const char16_t* text;
    uint32_t code;
  } cases[] = {
      {u"", 0},
      {u"   ", 0},
      {u"ctrl+O", KEY_CTRL | 'O'},
      {u"  Shift +Alt+enter", KEY_SHIFT | KEY_ALT | 0x9020},  // parts trimmed at their end
      {u"Ctrl+ Alt+1", KEY_CTRL | '1'},                        // but not at their start
      {u"c+s+x", KEY_CTRL | KEY_SHIFT | 'x'},                // prefixes; lower case kept
      {u"+a", KEY_SHIFT | 'a'},                               // an empty part is Shift
      {u"Control+A", 'A'},                                    // longer than any modifier: ignored
      {u"bogus+Play", 0x9001},
      {u"hold", KEY_HOLD},
      {u"F1", KEY_F1},
      {u"f16", KEY_F1 + 15},
      {u"App3", KEY_APP1 + 2},
      {u"#9085", 0x9085},
      {u"TabPrev", 0x9024},
      {u"Fx", 'F'},
  };
  for (size_t i = 0; i < CountOf(cases); ++i) EXPECT_EQ(Hotkey_ParseName(cases[i].text), cases[i].code) << "case " << i;
}

TEST(HotkeyTest, FormattedNamesReadBack) {
  const char16_t* app = u"App%d";
  for (uint32_t code : {KEY_CTRL | 'O', KEY_SHIFT | KEY_WIN | 0x9081u, KEY_F1 + 4, KEY_APP1 + 15, 0x9099u, KEY_ALT | '0'}) {
    // With the table's own names the shown text parses back to the code.
    auto tableNames = [](void* data, uint32_t key) -> const char16_t* {
      switch (key) {
        case KEY_SHIFT: return u"Shift";
        case KEY_CTRL: return u"Ctrl";
        case KEY_ALT: return u"Alt";
        case KEY_WIN: return u"Win";
        case 0x9081: return u"Start";
        case KEY_APP1: return static_cast<const char16_t*>(data);
        default: return nullptr;
      }
    };
    EXPECT_EQ(Hotkey_ParseName(Format(code, tableNames, (void*)app).c_str()), code);
    EXPECT_EQ(Hotkey_ParseName(Format(code).c_str()), code);
  }
}

// --- expression hooks ----------------------------------------------------------

int g_released = 0;
void Release(void*, Node*, Context*) { ++g_released; }
size_t Size(const void*, uint32_t, uint32_t, Context*) { return 8; }
void Copy(Node*, void*, const Array*, Context*) {}

class ExprHookTest : public ContextTest {
 protected:
  void TearDown() override {
    SkinExpr_SetHooks(nullptr);
    ContextTest::TearDown();
  }
  bool Stores() {
    Node* n = Node_Create(ctx(), FOURCC("NODE"));
    const uint64_t program = 0x1234;
    const bool stored = Node_AddValue(n, 0x300, TYPE_EXPR, &program) != nullptr;
    Node_Release(n);
    return stored;
  }
};

TEST_F(ExprHookTest, ExpressionValuesNeedAllThreeHooks) {
  SkinExpr_RegisterType(ctx());
  EXPECT_FALSE(Stores());

  static const SkinExprHooks partial{Release, Size, nullptr};
  SkinExpr_SetHooks(&partial);
  SkinExpr_RegisterType(ctx());
  EXPECT_EQ(ctx()->ExprSize, nullptr);
  EXPECT_FALSE(Stores());

  static const SkinExprHooks full{Release, Size, Copy};
  SkinExpr_SetHooks(&full);
  SkinExpr_RegisterType(ctx());
  g_released = 0;
  EXPECT_TRUE(Stores());
  EXPECT_EQ(g_released, 1);  // released with its node

  SkinExpr_SetHooks(nullptr);
  SkinExpr_RegisterType(ctx());
  EXPECT_FALSE(Stores());
}

}  // namespace
