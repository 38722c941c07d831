// The skin loader over the packages of tools/fixtures/make_skin.py: element
// and attribute resolution, name reuse, SKIP, DPI, the package members,
// the refused descriptions and the limits on hostile packages.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/ui/skin_fixture.h"

namespace skintest {
namespace {

class SkinLoaderTest : public SkinTest {};

struct LoadCase {
  const char* File;
  int32_t Dpi;
  const char* Dump;
};

TEST_F(SkinLoaderTest, PackagesLoadIntoTheExpectedTree) {
  const LoadCase cases[] = {
      // The later bitmap is defined at the better scale: it takes the name.
      {"reuse_96_192.cps", 192,
       "UIBM \"\" Data=a.bmp _0200=131072,131072 Background=#FFFFFF Mask=#FFFFFFFF\n"
       "UIBM \"logo\" Data=b.bmp _0200=65536,65536 Background=#FFFFFF Mask=#FFFFFFFF\n"},
      // The earlier one is as good: the later element's attributes go to it.
      {"reuse_192_96.cps", 192, "UIBM \"logo\" Data=a.bmp _0200=65536,65536 Background=#FFFFFF Mask=#FFFFFFFF\n"},
      {"merge.cps", 96,
       "UIGD \"box\" edges=1:1,1:2,0:0,0:0\n"
       "  UIGD \"one\"\n"
       "  UIGD \"two\"\n"},
      {"skip.cps", 96,
       "UIGD \"kept\"\n"
       "UIGD \"bound\" expr_163\n"},
      // LEFT at the root's scale (2.0), TOP at the element's DPI 48 (4.0).
      {"dpi_order.cps", 192, "UIGD \"g\" edges=1:20,1:40,0:0,0:0\n"},
      {"editmenu.cps", 96, "UIGD \"shown\"\n"},
      {"plain.cps", 96, "UIGD \"plain\"\n"},
      {"members.cps", 96,
       "UIDT \"a.bmp\"\n"
       "UIDT \"img/b.png\"\n"
       "UIGD \"g\"\n"},
      // The host is a desktop: windows get no title bar of a handheld's shell.
      {"attributes.cps", 96,
       "UIW_ \"w\" Skip=1 Windowed=1 TaskBar=1 Caption=1 Title=by id\n"
       "TVAL \"v\" Plain=7 Other=8\n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.File);
    SetScreen(320, 240, c.Dpi);
    EXPECT_EQ(Load(c.File), ERR_NONE);
    EXPECT_EQ(Dump(), c.Dump);
    EXPECT_TRUE(g_log.Messages.empty());
    Desk_FreeSkinTree(Desk());
  }
}

TEST_F(SkinLoaderTest, MembersBecomeSkinDataHoldingThePackage) {
  ASSERT_EQ(Load("members.cps"), ERR_NONE);
  const struct {
    const char16_t* Name;
    const char* Start;
  } members[] = {{u"a.bmp", "BM"}, {u"img/b.png", "\x89PNG"}};
  for (const auto& m : members) {
    Gadget* data = Find(m.Name);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(Node_IsA(Gadget_Node(data), CLASS_SKIN_DATA));
    // The package stream outlives the load: the member opens from it.
    auto* zip = reinterpret_cast<Stream*>(Node_GetNode(Gadget_Node(data), SKIN_DATA_PARAM_ZIP));
    ASSERT_NE(zip, nullptr);
    filepos_t pos = -1;
    ASSERT_EQ(Node_Get(Gadget_Node(data), SKIN_DATA_PARAM_ZIP_POS, &pos, sizeof(pos)), ERR_NONE);
    Stream* member = Zip_OpenEntry(zip, pos, false);
    ASSERT_NE(member, nullptr);
    char start[4] = {};
    size_t got = 0;
    (void)Stream_Read(member, start, std::strlen(m.Start), &got);
    EXPECT_EQ(std::string(start, got), m.Start);
    Stream_Close(member);
  }
}

// A description the loader refuses shows the message once and frees the
// tree, but for the desktop's hot keys and tick entries.
TEST_F(SkinLoaderTest, RefusedPackagesShowTheMessageAndFreeTheTree) {
  for (const char* file : {"truncated.cps", "trailing.cps", "deep.cps", "bomb_declared.cps", "bomb_lying.cps",
                           "many_members.cps"}) {
    SCOPED_TRACE(file);
    g_log = {};
    Gadget* hotkey = Gadget_CreateChild(ctx(), DeskGadget(), u"keep", CLASS_HOTKEY);
    TickEntry* tick = Desk_TickHook(ctx(), [](void*) { return 1; }, nullptr, 16);
    ASSERT_NE(hotkey, nullptr);
    ASSERT_NE(tick, nullptr);
    ASSERT_NE(Gadget_CreateChild(ctx(), DeskGadget(), u"dropped", FOURCC("UIGD")), nullptr);
    EXPECT_EQ(Load(file), ERR_INVALID_DATA);
    EXPECT_EQ(g_log.Messages, std::vector<std::string>{"Invalid skin xml!"});
    EXPECT_EQ(Dump(), "UIHK \"keep\"\nUIIL \"\"\n");
    EXPECT_EQ(Desk()->Gadgets, 0);
    Desk_ReleaseTickHook(tick);
    Tree_Delete(&hotkey->Base);
  }
}

TEST_F(SkinLoaderTest, AStreamWithoutTheSkinRootLoadsNothing) {
  static const char kText[] = "<CONFIG><group NAME=\"x\"/></CONFIG>";
  Node* memory = Node_Create(ctx(), FOURCC("MEMS"));
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(Node_Set(memory, STREAM_BLOCK, kText, sizeof(kText) - 1), ERR_NONE);
  EXPECT_EQ(Desk_LoadPackage(Desk(), reinterpret_cast<Stream*>(memory)), ERR_NONE);
  Node_Release(memory);
  EXPECT_EQ(Dump(), "");
  EXPECT_TRUE(g_log.Messages.empty());
}

// Pointer, function and handle params are read over, whatever the text.
TEST_F(SkinLoaderTest, HandlesAndCallbacksAreNeverSetFromText) {
  ASSERT_EQ(Load("attributes.cps"), ERR_NONE);
  WindowBase* w = Window_From(Find(u"w"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->CloseCallback.Fn, nullptr);
  EXPECT_EQ(w->CloseCallback.Data, nullptr);
  EXPECT_EQ(w->NativeHandle, nullptr);
  for (const uint32_t type : {TYPE_POINTER, TYPE_FUNCTION, TYPE_META, TYPE_NOTIFY})
    EXPECT_FALSE(Skin_IsSettableType(type | TFLAG_SAVE)) << type;
  EXPECT_TRUE(Skin_IsSettableType(TYPE_NODE));
}

// The whole path: templates, instances with parts and names, modes, hot
// keys, language keys, references to elements written later.
TEST_F(SkinLoaderTest, ALoadedSkinDumpsAsExpected) {
  ASSERT_EQ(Load("full.cps"), ERR_NONE);
  EXPECT_TRUE(g_log.Messages.empty());
  EXPECT_EQ(Dump(),
            "UIDT \"a.bmp\"\n"
            "UIHK \"global\" Key=#9001\n"
            "UITE \"panel\" Skip=1 _0200=65536,65536\n"
            "  UIGD \"frame\" edges=0:0,1:2,0:0,0:0 deferred %x\n"
            "    UIPT \"BODY\" Skip=1\n"
            "  UIGD \"caption\" Align=1 deferred %h\n"
            "UIW_ \"dialog\" Skip=1 TaskBar=1 Caption=1 Title=Internal box\n"
            "UIAP \"main\" Skip=1 TaskBar=1 Caption=1 Title=Main edges=1:0,1:0,1:200,1:100\n"
            "  UIHK \"keys\"\n"
            "    UIHK \"play\" Key=#9001\n"
            "  UIMD \"normal\" Skip=1 Default=1 HotKey=keys Public=1\n"
            "    UIIN \"p1\" Skip=1 _0200=panel kept x:5 kept h:12\n"
            "      UIPT \"BODY\" Skip=1\n"
            "        UIGD \"inside\" edges=1:0,0:0,1:7,0:0\n"
            "  UIMD \"fullscreen\" Skip=1\n"
            "  UIGD \"ref\" Attached=later\n"
            "  UIGD \"later\"\n");
}

}  // namespace
}  // namespace skintest
