// Menu bar items bound to sub-menus and leaves, popup menus opening beside
// themselves, and Notify following the param it names.
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "ui/menu/menu.h"
#include "ui/menu/bar.h"

namespace skintest {
namespace {

// Stands in for the menu bar an item opens its sub-level in (its Menu),
// and is a target with two notifying ints.
struct Owner {
  // Must stay the first member: Build takes the Gadget that Find returns and casts it to Owner.
  Gadget Base;
  Node* Menu;
  int32_t A;
  int32_t B;
  int32_t Pushes;
};

// Adds the value it is sent instead of storing it, so with a VALUE of 1 the total counts the
// pushes and a second, unwanted push shows up. Missing data or a size other than an int's is
// refused before the read.
ErrorCode CountPush(Owner* o, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  o->Pushes += *static_cast<const int32_t*>(data);
  return ERR_NONE;
}

// Pushes is written through CountPush but read back as the plain field. A and B are stored
// directly and carry the notify options, which lets a Notify element follow them.
const MetaEntry kOwnerClass[] = {
    MetaClass(FOURCC("TOWN")),
    MetaSize<Owner>(),
    MetaText(CTEXT_NAME, u"owner"),
    MetaName(MENU_BAR_PARAM_MENU, u"Menu"),
    MetaType(MENU_BAR_PARAM_MENU, TYPE_NODE),
    META_STORE(MENU_BAR_PARAM_MENU, TYPE_NODE, Owner, Menu),
    MetaName(0x310, u"A"),
    MetaType(0x310, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(0x310, TYPE_INT, Owner, A),
    MetaOptions(0x310, POPT_NOTIFY),
    MetaName(0x311, u"B"),
    MetaType(0x311, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(0x311, TYPE_INT, Owner, B),
    MetaOptions(0x311, POPT_NOTIFY),
    MetaName(0x312, u"Pushes"),
    MetaType(0x312, TYPE_INT),
    MetaSet<CountPush>(0x312),
    META_STORE(0x312, TYPE_INT, Owner, Pushes),
    MetaEnd(FOURCC("UIGD")),
};

class MenuBarItemTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    // The class has to be registered before Build loads a skin, because that skin contains an
    // owner element.
    Class_Register(ctx_, kOwnerClass, nullptr);
  }
  // The body goes after the owner inside the application, so its attributes can refer to app.o and
  // to the entries of m. The menu offers one entry of each kind: file has a child, open is a leaf
  // with an action, and sep is a separator by its text "-".
  void Build(const std::string& body) {
    ASSERT_EQ(LoadText("<SKIN><menu NAME=\"m\"><menu NAME=\"file\" TEXT=\"&amp;File\"><menu NAME=\"open\" "
                       "TEXT=\"Open\" ACTION=\"app.o.Pushes\" VALUE=\"1\"/></menu><menu NAME=\"sep\" TEXT=\"-\"/>"
                       "</menu><application NAME=\"app\"><owner NAME=\"o\"/>" +
                           body + "</application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app", 200, 100), nullptr);
    // Points into the tree just loaded, so it holds only until that tree is freed or the owner
    // deleted; each Build sets it anew.
    owner_ = reinterpret_cast<Owner*>(Find(u"o"));
  }
  Node* N(const char16_t* name) { return Gadget_Node(Find(name)); }
  std::string Title(const char16_t* name) {
    char16_t text[64];
    EXPECT_EQ(Node_GetString(N(name), MENU_ITEM_PARAM_TITLE, text, CountOf(text)), ERR_NONE);
    return Narrow(text);
  }
  uint32_t State(const char16_t* name) { return reinterpret_cast<MenuBarItem*>(Find(name))->State; }
  Owner* owner_ = nullptr;
};

TEST_F(MenuBarItemTest, ASubMenuOpensInTheOwnerAndALeafPushesItsAction) {
  Build("<menubaritem NAME=\"sub\" Owner=\"app.o\" Menu=\"m.file\"/><menubaritem NAME=\"leaf\" Menu=\"m.file.open\"/>"
        "<menubaritem NAME=\"sep\" Menu=\"m.sep\"/>");
  // The skin text is "&File" once the XML entity is read; the title comes without the ampersand.
  EXPECT_EQ(Title(u"sub"), "File");
  EXPECT_EQ(State(u"sub"), MENU_ITEM_SUB_MENU | MENU_ITEM_EXPANDABLE);
  ASSERT_EQ(Node_SendEvent(N(u"sub"), BUTTON_PARAM_PUSH), ERR_NONE);
  // The owner receives the original menu node, not a copy as a leaf would give.
  EXPECT_EQ(owner_->Menu, N(u"file"));

  EXPECT_EQ(Title(u"leaf"), "Open");
  EXPECT_EQ(State(u"leaf"), 0u);
  // The leaf is copied below the item, hidden; the original stays in its menu.
  Node* copy = Node_GetNode(N(u"leaf"), MENU_ITEM_PARAM_MENU);
  ASSERT_NE(copy, nullptr);
  // The search is confined to m because the leaf's copy of the entry is in the same tree.
  EXPECT_NE(copy, Gadget_Node(Find(u"open", Find(u"m"))));
  EXPECT_EQ(Gadget_Parent(reinterpret_cast<Gadget*>(copy)), Find(u"leaf"));
  EXPECT_FALSE(reinterpret_cast<Gadget*>(copy)->Flags & GADGET_VISIBLE);
  ASSERT_EQ(Node_SendEvent(N(u"leaf"), BUTTON_PARAM_PUSH), ERR_NONE);
  EXPECT_EQ(owner_->Pushes, 1);
  // Another entry replaces the copy; the same one again changes nothing.
  ASSERT_EQ(Node_SetNode(N(u"leaf"), MENU_ITEM_PARAM_MENU, copy), ERR_NONE);
  // Setting the item's own copy must not delete and recreate it, or this pointer would dangle.
  EXPECT_EQ(Node_GetNode(N(u"leaf"), MENU_ITEM_PARAM_MENU), copy);
  ASSERT_EQ(Node_SetNode(N(u"leaf"), MENU_ITEM_PARAM_MENU, N(u"file")), ERR_NONE);
  // An entry with a sub-menu is referred to in place, so the old copy goes and no new child takes
  // its place.
  EXPECT_EQ(Gadget_FirstChild(Find(u"leaf")), nullptr);

  EXPECT_EQ(State(u"sep"), MENU_ITEM_SEPARATOR);
}

// The popup covers x 10 to 50 and y 20 to 40. PosX 1, 0 and -1 give its left edge, middle and
// right edge (10, 30, 50); PosY 1, 0 and -1 give bottom, middle and top (40, 30, 20). Both default
// to 1, and the pair is passed on as the alignment.
TEST_F(MenuBarItemTest, APopupOpensAtTheCornerItsPositionNames) {
  struct Case {
    const char* Attributes;
    const char* Logged;
  };
  const Case cases[] = {
      {"", "popup file at 10,40 align 1,1"},  // the bottom-left corner
      {"PosX=\"-1\" PosY=\"0\"", "popup file at 50,30 align -1,0"},
      {"PosX=\"0\" PosY=\"-1\"", "popup file at 30,20 align 0,-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Attributes);
    // Each case reuses the same names, so the previous skin must go first for Find to reach the
    // new popup.
    Desk_FreeSkinTree(Desk());
    Build(std::string("<popupmenu NAME=\"p\" Menu=\"m.file\" LEFT=\"10\" TOP=\"20\" WIDTH=\"40\" HEIGHT=\"20\" ") +
          c.Attributes + "/>");
    // Cleared after Build, so the comparison sees only what the push logs, and exactly one event.
    g_log.Events.clear();
    ASSERT_EQ(Node_SendEvent(N(u"p"), BUTTON_PARAM_PUSH), ERR_NONE);
    EXPECT_EQ(g_log.Events, std::vector<std::string>{c.Logged});
  }
  // Without a menu there is nothing to show.
  Desk_FreeSkinTree(Desk());
  Build("<popupmenu NAME=\"p\"/>");
  EXPECT_EQ(Button_CallPush(Button_From(N(u"p"))), ERR_INVALID_DATA);
}

TEST_F(MenuBarItemTest, APopupOverAnEnumListsItsChoices) {
  Build("<popupmenu NAME=\"p\"/>");
  const ParamRef ref{N(u"o"), 0x310};
  ASSERT_EQ(Node_Set(N(u"p"), POPUP_PARAM_ENUM, &ref, sizeof(ref)), ERR_NONE);
  Node* menu = Node_GetNode(N(u"p"), MENU_ITEM_PARAM_MENU);
  ASSERT_NE(menu, nullptr);
  Node* entry = Menu_FindItem(menu);
  ASSERT_NE(entry, nullptr);
  // The menu made for the parameter holds an enum entry whose action is the very parameter given,
  // here A of the owner.
  EXPECT_TRUE(Menu_IsEnum(reinterpret_cast<Gadget*>(entry)));
  ParamRef action{};
  ASSERT_EQ(Node_Get(entry, CONTROL_PARAM_ACTION, &action, sizeof(action)), ERR_NONE);
  EXPECT_EQ(action.Node_, ref.Node_);
  EXPECT_EQ(action.Id, ref.Id);
  EXPECT_EQ(State(u"p"), MENU_ITEM_SUB_MENU | MENU_ITEM_EXPANDABLE);
}

// The Notify sends 1 to Pushes whenever its event fires, so the total tells how often it reacted.
TEST_F(MenuBarItemTest, ANotifyFollowsOnlyItsCurrentEvent) {
  Build("<Notify NAME=\"n\" Event=\"app.o.A\" Action=\"app.o.Pushes\" Value=\"1\"/>");
  EXPECT_FALSE(Find(u"n")->Flags & GADGET_VISIBLE);
  Node* o = N(u"o");
  ASSERT_EQ(Node_SetInt(o, 0x310, 5), ERR_NONE);
  EXPECT_EQ(owner_->Pushes, 1);
  const ParamRef b{o, 0x311};
  ASSERT_EQ(Node_Set(N(u"n"), NOTIFY_PARAM_EVENT, &b, sizeof(b)), ERR_NONE);
  // A moves from 5 to 6, a real change, so the steady total shows that the Notify has let go of A.
  ASSERT_EQ(Node_SetInt(o, 0x310, 6), ERR_NONE);
  EXPECT_EQ(owner_->Pushes, 1);
  ASSERT_EQ(Node_SetInt(o, 0x311, 1), ERR_NONE);
  EXPECT_EQ(owner_->Pushes, 2);
  // The watched node going first leaves the Notify with nothing to follow.
  Tree_Delete(&Find(u"o")->Base);
  ParamRef left{};
  ASSERT_EQ(Node_Get(N(u"n"), NOTIFY_PARAM_EVENT, &left, sizeof(left)), ERR_NONE);
  // The reference is cleared, not left dangling, and reading it still succeeds. owner_ must not be
  // used after the delete.
  EXPECT_EQ(left.Node_, nullptr);
}

}  // namespace
}  // namespace skintest
