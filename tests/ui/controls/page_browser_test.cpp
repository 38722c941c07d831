// The page browser: the first page shown, switching by CurrentPage, keys
// and events, the navigation page and the sources browser's choice.
#include <string>
#include <vector>

#include "tests/ui/skin_fixture.h"
#include "ui/menu/hotkey.h"
#include "ui/controls/page_browser.h"

namespace skintest {
namespace {

// A sources browser with the selected page type as its only param.
struct Sources {
  // Base comes first so that the object can be used as a Gadget in the tree.
  Gadget Base;
  int32_t Page;
};

// The class is registered under the id CLASS_SOURCES_BROWSER, and its one param, written Selected
// in the skin, is stored straight in Page.
const MetaEntry kSourcesClass[] = {
    MetaClass(CLASS_SOURCES_BROWSER),
    MetaSize<Sources>(),
    MetaText(CTEXT_NAME, u"sourcesbrowser"),
    MetaName(SOURCES_BROWSER_PARAM_PAGE, u"Selected"),
    MetaType(SOURCES_BROWSER_PARAM_PAGE, TYPE_INT),
    META_STORE(SOURCES_BROWSER_PARAM_PAGE, TYPE_INT, Sources, Page),
    MetaEnd(FOURCC("UIGD")),
};

// The listener's data is the address of the test's own counter, so it must be removed before that
// counter goes out of scope.
int CountCalls(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

class PageBrowserTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    Class_Register(ctx_, kSourcesClass, nullptr);
  }
  // Unlike a rebuild, this does not free an earlier tree; a test that builds more than once frees
  // it first. browser_ points into the tree and is looked up anew each time.
  void Build(const std::string& pages) {
    ASSERT_EQ(LoadText("<SKIN><application NAME=\"app\"><PageBrowser NAME=\"pb\">" + pages +
                       "</PageBrowser></application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app"), nullptr);
    browser_ = Find(u"pb");
    ASSERT_NE(browser_, nullptr);
  }
  int32_t Current() { return Node_GetInt(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT); }
  // The names of the pages shown, in document order.
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    // Only these names are looked up, and the result follows the order of this list wherever the
    // pages stand in the skin. A page with a new name must be added here to be seen. The check
    // reads the page's own visible flag, not those of its parents.
    for (const char16_t* name : {u"p0", u"p1", u"p2", u"p5", u"inner"})
      if (Gadget* g = Find(name, browser_); g && (g->Flags & GADGET_VISIBLE)) out.push_back(Narrow(name));
    return out;
  }
  // The key goes through the window rather than straight to the browser, so the window's own
  // routing is tested too.
  ErrorCode Key(uint32_t code, uint32_t key) {
    KeyEvent e{key, 0, 0};
    return Win_DispatchKey(Window_From(Find(u"app")), code, &e);
  }
  // PARAM_ENABLED combined with the event's id asks whether Finish can be used now, without firing
  // it.
  int FinishEnabled() { return Node_GetInt(Gadget_Node(browser_), PAGE_BROWSER_PARAM_FINISH | PARAM_ENABLED); }
  Gadget* browser_ = nullptr;
};

TEST_F(PageBrowserTest, TheFirstPageIsType0ElseTheNavigationPage) {
  struct Case {
    const char* Pages;
    int32_t Current;
    std::vector<std::string> Shown;
  };
  // Type 0 wins even when written after another page. Without it type 5 is taken, also from inside
  // a group, and Current is -1 when neither is there.
  const Case cases[] = {
      {"<Page NAME=\"p1\" PageType=\"1\"/><Page NAME=\"p0\" PageType=\"0\"/><Page NAME=\"p5\" PageType=\"5\"/>", 0,
       {"p0"}},
      {"<Page NAME=\"p1\" PageType=\"1\"/><group><Page NAME=\"p5\" PageType=\"5\"/></group>", 5, {"p5"}},
      // Neither: nothing shows.
      {"<Page NAME=\"p1\" PageType=\"1\"/><Page NAME=\"p2\" PageType=\"2\"/>", -1, {}},
      // A nested browser's pages are its own: it shows its first.
      {"<Page NAME=\"p1\" PageType=\"1\"/><PageBrowser><Page NAME=\"inner\" PageType=\"0\"/></PageBrowser>", -1,
       {"inner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pages);
    // The cases reuse the same names, so the previous tree has to go before the next is loaded.
    Desk_FreeSkinTree(Desk());
    Build(c.Pages);
    EXPECT_EQ(Current(), c.Current);
    EXPECT_EQ(Shown(), c.Shown);
  }
}

TEST_F(PageBrowserTest, CurrentPageSwitchesOnlyToAnotherPageThatExists) {
  Build("<Page NAME=\"p0\" PageType=\"0\"><group NAME=\"b0\" TabStop=\"1\"/></Page>"
        "<Page NAME=\"p1\" PageType=\"1\"><group NAME=\"b1\" TabStop=\"1\"/></Page>");
  int notified = 0;
  Node_AddListener(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT, CountCalls, &notified);
  // Setting the page already shown, or type 7, which no page has, returns ERR_NONE but switches
  // nothing and calls no listener. The count therefore stays 0 until the change to 1.
  ASSERT_EQ(Node_SetInt(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT, 0), ERR_NONE);
  ASSERT_EQ(Node_SetInt(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT, 7), ERR_NONE);
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(Current(), 0);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"p0"}));
  ASSERT_EQ(Node_SetInt(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT, 1), ERR_NONE);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"p1"}));
  // The page's default gadget has the focus.
  EXPECT_EQ(Gadget_GetFocused(Window_From(Find(u"app"))), Find(u"b1"));
  // The listener holds the address of the local counter and the browser outlives this function, so
  // it is taken off here.
  Node_RemoveListener(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT, CountCalls, &notified);
}

TEST_F(PageBrowserTest, KeysWalkPrevAndNextAndOtherwiseFireTheEvents) {
  Build("<Page NAME=\"p0\" PageType=\"0\" Next=\"app.pb.p1\"/>"
        "<Page NAME=\"p1\" PageType=\"1\" Prev=\"app.pb.p0\"/>");
  EXPECT_EQ(FinishEnabled(), 0);
  EXPECT_EQ(Key(UIEV_KEY_DOWN, KEY_LEFT), ERR_NONE);  // no Prev: Finish, which goes nowhere
  EXPECT_EQ(Current(), 0);
  EXPECT_EQ(Key(UIEV_KEY_DOWN, KEY_RIGHT), ERR_NONE);
  EXPECT_EQ(Key(UIEV_KEY_UP, KEY_RIGHT), ERR_NONE);  // swallowed
  EXPECT_EQ(Current(), 1);
  // On p1 Finish has somewhere to go, the page of type 0; on p0 it was disabled.
  EXPECT_EQ(FinishEnabled(), 1);
  // No Next and no Navigation: Continue fires and does nothing.
  EXPECT_EQ(Key(UIEV_KEY_DOWN, KEY_RIGHT), ERR_NONE);
  EXPECT_EQ(Current(), 1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(Key(UIEV_KEY_DOWN, KEY_LEFT), ERR_NONE);
  EXPECT_EQ(Current(), 0);
  // The event takes the same way as the right key: p0 has a Next, so Continue follows it to p1.
  ASSERT_EQ(Node_SendEvent(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CONTINUE), ERR_NONE);
  EXPECT_EQ(Current(), 1);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(browser_), PAGE_BROWSER_PARAM_FINISH), ERR_NONE);
  EXPECT_EQ(Current(), 0);
}

TEST_F(PageBrowserTest, TheNavigationPageContinuesToTheSelectedSource) {
  // Neither p0 nor p5 has a Next, so Continue has to go by Navigation. On p0 it names a plain
  // group and leads to the page of type 5; on p5 it names the sources browser, whose selected
  // type, 2, decides.
  Build("<Page NAME=\"p0\" PageType=\"0\" Navigation=\"app.pb.p0.nav\"><group NAME=\"nav\"/></Page>"
        "<Page NAME=\"p5\" PageType=\"5\" Navigation=\"app.pb.p5.src\"><sourcesbrowser NAME=\"src\" Selected=\"2\"/>"
        "</Page><Page NAME=\"p2\" PageType=\"2\"/>");
  ASSERT_EQ(Node_SendEvent(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CONTINUE), ERR_NONE);
  EXPECT_EQ(Current(), 5);
  EXPECT_EQ(FinishEnabled(), 1);  // the selected page exists
  ASSERT_EQ(Node_SendEvent(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CONTINUE), ERR_NONE);
  EXPECT_EQ(Current(), 2);
  // A selection without its page goes nowhere.
  ASSERT_EQ(Node_SetInt(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CURRENT, 5), ERR_NONE);
  // The browser has to be back on page 5 first, because the selection counts only while that page
  // is current. No page has type 3, so Finish is disabled and Continue returns ERR_NONE yet stays
  // on 5.
  ASSERT_EQ(Node_SetInt(Gadget_Node(Find(u"src")), SOURCES_BROWSER_PARAM_PAGE, 3), ERR_NONE);
  EXPECT_EQ(FinishEnabled(), 0);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(browser_), PAGE_BROWSER_PARAM_CONTINUE), ERR_NONE);
  EXPECT_EQ(Current(), 5);
}

}  // namespace
}  // namespace skintest
