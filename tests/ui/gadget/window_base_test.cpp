// The mode and window base: modes and full screen, the layout pass cap,
// key dispatch with tab keys, key handlers, hot keys with short and long
// presses and arrow keys turned with the display, pointer capture,
// activation, hot-key registration and the close callback.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/context/advanced.h"
#include "tests/ui/skin_fixture.h"

namespace skintest {
namespace {

// A gadget that records the pointer events it gets (points in its own
// coordinates), and one whose layout always asks for another.
struct Recorder {
  // Base has to stay the first member: the handlers below get a Gadget* and cast it straight to
  // Recorder*, which only works while both share one address.
  Gadget Base;
  int32_t Layouts;
  int32_t LayoutsDone;
};

// One log for every recorder in the skin. It is global, so SetUp clears it or events from an
// earlier test would show up in the next one.
std::vector<std::string> g_pointer;

// Handler for both test classes. A pointer down, move or up with an event attached is written to
// g_pointer as "name x,y" and answered here, so the base never sees it. Anything else goes on to
// GadgetBase_HandleEvent, with UIEV_LAYOUT_DONE counted on the way.
ErrorCode RecorderHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* r = reinterpret_cast<Recorder*>(g);
  const char* name = code == UIEV_POINTER_DOWN ? "down" : code == UIEV_POINTER_MOVE ? "move" : code == UIEV_POINTER_UP ? "up" : nullptr;
  if (name && arg) {
    const Point p = reinterpret_cast<const PointerEvent*>(arg)->Pos;
    g_pointer.push_back(std::string(name) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    return ERR_NONE;
  }
  if (code == UIEV_LAYOUT_DONE) ++r->LayoutsDone;
  return GadgetBase_HandleEvent(g, code, arg, out);
}

// Asks for a new layout from inside its own layout, so the window's layout never settles by itself
// and only the pass cap can end it. Layouts counts the passes that reached this gadget.
void RestlessLayout(Gadget* g) {
  ++reinterpret_cast<Recorder*>(g)->Layouts;
  GadgetBase_Layout(g);
  Gadget_RequestLayout(g, AXIS_BOTH);
}

// Stands in for the player singleton whose direction the arrow keys follow. Tests write Direction
// through param 0x7d rather than through the struct.
struct Player {
  Node Base;
  int32_t Direction;
};

// Three classes in one table, each closed by a MetaEnd that names its base class. The two gadget
// classes share the Recorder struct and its handler; restless differs only by its Layout method.
// The CTEXT_NAME texts are the tags used in the skins below.
const MetaEntry kWindowTestClasses[] = {
    MetaClass(FOURCC("TREC")),
    MetaSize<Recorder>(),
    MetaText(CTEXT_NAME, u"recorder"),
    META_METHOD(GadgetVmt, HandleEvent, RecorderHandleEvent),
    MetaEnd(FOURCC("UIGD"), true),
    MetaClass(FOURCC("TRST")),
    MetaSize<Recorder>(),
    MetaText(CTEXT_NAME, u"restless"),
    META_METHOD(GadgetVmt, HandleEvent, RecorderHandleEvent),
    META_METHOD(GadgetVmt, Layout, RestlessLayout),
    MetaEnd(FOURCC("UIGD"), true),
    MetaClass(FOURCC("PLAY")),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<Player>(),
    MetaType(0x7d, TYPE_INT),
    META_STORE(0x7d, TYPE_INT, Player, Direction),
    MetaEnd(FOURCC("NODE")),
};

class WindowBaseTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    // Registered before any test loads its skin, because the recorder and restless tags need these
    // classes.
    Class_Register(ctx(), kWindowTestClasses, nullptr);
    g_pointer.clear();
  }
  // A window without a current mode gives "-", which no mode in these skins is called, so it
  // cannot pass for a real one.
  static std::string Current(WindowBase* w) { return w->CurrentMode ? NameOf(&w->CurrentMode->Base) : "-"; }
  // The names of the child modes that are not skipped.
  static std::string Shown(WindowBase* w) {
    std::string s;
    // Names are joined without a separator and gadgets that are not modes are left out. Comparing
    // the result with a single name therefore also proves that no second mode is showing.
    for (Gadget* c = Gadget_FirstChild(Window_Gadget(w)); c; c = Gadget_Next(c))
      if (Mode_Is(c) && !Gadget_IsSkipped(c)) s += NameOf(c);
    return s;
  }
  // Sends one key with no alternative code and returns the window's answer. The event lives on
  // this stack frame, so it is valid only during the dispatch.
  static ErrorCode Key(WindowBase* w, uint32_t code, uint32_t key) {
    KeyEvent e{key, 0, 0};
    return Win_DispatchKey(w, code, &e);
  }
  // The hot keys pushed (each sets Values.Hit to its own number, the
  // toggle flips Values.Switch) and the key handlers reached.
  std::vector<std::string> Pushes() {
    // Both switch values map to the same push, since the value logged depends on how often the
    // switch was flipped before.
    static const std::map<std::string, std::string> kPushed{
        {"hit 1", "push short"}, {"hit 2", "push long"}, {"hit 3", "push plain"},
        {"switch 1", "push toggle"}, {"switch 0", "push toggle"}};
    std::vector<std::string> out;
    for (const std::string& e : g_log.Events) {
      // rfind with position 0 is a prefix test: "key enter" is kept as it stands. Other entries
      // must equal a map key in full, so "hit 10" would not count as "hit 1", and unrelated log
      // entries are dropped.
      if (e.rfind("key ", 0) == 0) out.push_back(e);
      const auto it = kPushed.find(e);
      if (it != kPushed.end()) out.push_back(it->second);
    }
    return out;
  }
};

TEST_F(WindowBaseTest, ToggleVisitsThePublicModesButNotFullScreen) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\">"
                     "<mode NAME=\"a\" PUBLIC=\"1\"/><mode NAME=\"b\" PUBLIC=\"1\" DEFAULT=\"1\"/>"
                     "<mode NAME=\"c\"/><mode NAME=\"fullscreen\" PUBLIC=\"1\"/></window>"
                     "<window NAME=\"bare\"/></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Current(w), "b");  // the Default one
  EXPECT_EQ(Shown(w), "b");
  std::string seen;
  // Starting from b, four toggles give a, b, a, b. That shows the wrap after the last public mode,
  // and that c (not public) and fullscreen (public, but left out) are passed over.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Node_SendEvent(Window_Node(w), WINDOW_PARAM_TOGGLE_MODE), ERR_NONE);
    seen += Current(w);
    EXPECT_EQ(Shown(w), Current(w));
  }
  EXPECT_EQ(seen, "abab");

  // The mode param accepts only modes: another window's node is refused with ERR_INVALID_DATA.
  Node* notMode = Gadget_Node(Find(u"bare"));
  EXPECT_EQ(Node_SetNode(Window_Node(w), WINDOW_PARAM_MODE, notMode), ERR_INVALID_DATA);
  WindowBase* bare = Show(u"bare");
  // With no mode to go to, a toggle reports ERR_END_OF_FILE instead of doing nothing silently.
  EXPECT_EQ(Win_ToggleMode(bare), ERR_END_OF_FILE);
}

TEST_F(WindowBaseTest, ChoosingAModeLeavesFullScreen) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\"><mode NAME=\"normal\"/><mode NAME=\"other\"/>"
                     "<mode NAME=\"fullscreen\"/></window></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Current(w), "normal");  // the first in document order
  ASSERT_EQ(Window_Vmt(w)->SetFullScreen(w, true), ERR_NONE);
  EXPECT_EQ(Current(w), "fullscreen");
  // Full screen is not left explicitly here; setting another mode has to do it. The window must
  // end in the chosen mode, not in "normal", which was current before full screen.
  ASSERT_EQ(Node_SetNode(Window_Node(w), WINDOW_PARAM_MODE, Gadget_Node(Find(u"other"))), ERR_NONE);
  EXPECT_FALSE(Window_IsFullScreen(Window_Gadget(w)));
  EXPECT_EQ(Current(w), "other");
  EXPECT_EQ(Shown(w), "other");
  // One entry each way: choosing the mode leaves full screen through the logged path, and does so
  // just once.
  EXPECT_EQ(g_log.Events, (std::vector<std::string>{"fullscreen on", "fullscreen off"}));
}

TEST_F(WindowBaseTest, LayoutStopsAfterSixteenPasses) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\"><restless NAME=\"r\" ALIGN=\"top\" HEIGHT=\"10\"/></window></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w", 100, 50);
  ASSERT_NE(w, nullptr);
  auto* r = reinterpret_cast<Recorder*>(Find(u"r"));
  // Showing the window may already have laid it out, so the counters restart here and cover only
  // the resize that follows.
  r->Layouts = r->LayoutsDone = 0;
  (void)Gadget_SetRect(Window_Gadget(w), UiRect{0, 0, 120, 60});
  EXPECT_EQ(r->Layouts, 16);
  // The done event comes once after the whole run of passes, not once per pass, even when the cap
  // cut the run short.
  EXPECT_EQ(r->LayoutsDone, 1);
  // 120 by 60 is wider than high, so the window counts as landscape; the later 40 by 80 turns this
  // to 0.
  EXPECT_EQ(Node_GetInt(Window_Node(w), WINDOW_PARAM_LANDSCAPE), 1);

  // Under the update lock nothing is laid out until the last EndUpdate.
  r->Layouts = 0;
  // The lock nests: after two begins, the first end still leaves one open and the count stays 0.
  // The second end runs the postponed layout, which again takes the full 16 passes.
  Win_BeginUpdate(w);
  Win_BeginUpdate(w);
  (void)Gadget_SetRect(Window_Gadget(w), UiRect{0, 0, 40, 80});
  Win_EndUpdate(w);
  EXPECT_EQ(r->Layouts, 0);
  Win_EndUpdate(w);
  EXPECT_EQ(r->Layouts, 16);
  EXPECT_EQ(Node_GetInt(Window_Node(w), WINDOW_PARAM_LANDSCAPE), 0);
}

TEST_F(WindowBaseTest, CaptureFollowsThePointerAcrossTheWindowEdge) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\"><recorder NAME=\"r\" LEFT=\"10\" TOP=\"10\" WIDTH=\"40\" "
                     "HEIGHT=\"40\"/></window></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  Gadget* r = Find(u"r");
  // The recorder starts at 10,10, so each point arrives less 10 on both axes: 150,20 becomes
  // 140,10 and -5,300 becomes -15,290. Only the first point lies inside its 40 by 40 area; the
  // others reach it through the capture alone.
  const struct {
    uint32_t Code;
    Point At;
  } events[] = {{UIEV_POINTER_DOWN, {20, 20}}, {UIEV_POINTER_MOVE, {150, 20}}, {UIEV_POINTER_MOVE, {-5, 300}},
                {UIEV_POINTER_UP, {160, 30}}};
  for (const auto& e : events) {
    PointerEvent p{e.At, 0};
    EXPECT_TRUE(Win_DispatchPointer(w, e.Code, &p));
    if (e.Code == UIEV_POINTER_DOWN) {
      // The press sets the capture, before any move has been sent.
      EXPECT_EQ(w->Capture, r);
    }
  }
  EXPECT_EQ(g_pointer, (std::vector<std::string>{"down 10,10", "move 140,10", "move -15,290", "up 150,20"}));
  // The release is still delivered to the captured gadget, at 150,20, and only then is the capture
  // dropped, both in the window and in the gadget's flag.
  EXPECT_EQ(w->Capture, nullptr);
  EXPECT_FALSE(r->Flags & GADGET_CAPTURED);
  // Without capture a point outside every gadget reaches nothing.
  PointerEvent outside{{150, 150}, 0};
  EXPECT_FALSE(Win_DispatchPointer(w, UIEV_POINTER_MOVE, &outside));
}

constexpr uint32_t kPlay = 0x9001;

// A key with a Hold hot key and a plain one: a short press runs the plain
// command on release, a long press only the Hold command (the platform
// sends the Hold code while the key is held).
TEST_F(WindowBaseTest, ShortAndLongPressesReachTheirHotKeys) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\"><hotkey NAME=\"keys\">"
                     "<hotkey NAME=\"short\" KEY=\"#9001\" CMD=\"tvls.hit=1\"/>"
                     "<hotkey NAME=\"long\" KEY=\"#109001\" CMD=\"tvls.hit=2\"/>"
                     "<hotkey NAME=\"plain\" KEY=\"#41\" CMD=\"tvls.hit=3\"/>"
                     "<hotkey NAME=\"toggle\" KEY=\"#42\" CMD=\"tvls.switch\"/>"
                     "</hotkey><mode NAME=\"m\" HOTKEY=\"keys\"/><key NAME=\"enter\" KEY=\"#9020\"/></window></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  // The mode names its hot-key group in HOTKEY and the window takes it over when the mode becomes
  // current. Without this node no hot key in the table could fire, so the test stops here.
  ASSERT_NE(w->HotkeyNode, nullptr);
  struct Step {
    uint32_t Code;
    uint32_t Key;
    ErrorCode Result;
  };
  // The cases run in this order on one window, and key state carries over between them. "short
  // after long" relies on that: it fails if a long press leaves something behind that swallows the
  // next release.
  const struct {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<std::string> Pushes;
  } cases[] = {
      {"short press", {{UIEV_KEY_DOWN, kPlay, 0}, {UIEV_KEY_UP, kPlay, 0}}, {"push short"}},
      {"long press", {{UIEV_KEY_DOWN, kPlay, 0}, {UIEV_KEY_DOWN, kPlay | KEY_HOLD, 0}, {UIEV_KEY_UP, kPlay, 0}},
       {"push long"}},
      {"long press, released held",
       {{UIEV_KEY_DOWN, kPlay, 0}, {UIEV_KEY_DOWN, kPlay | KEY_HOLD, 0}, {UIEV_KEY_UP, kPlay | KEY_HOLD, 0}},
       {"push long"}},
      {"short after long", {{UIEV_KEY_DOWN, kPlay, 0}, {UIEV_KEY_UP, kPlay, 0}}, {"push short"}},
      {"system hot key", {{UIEV_HOTKEY, kPlay, 0}}, {"push short"}},
      {"plain key", {{UIEV_KEY_DOWN, 0x41, 0}, {UIEV_KEY_UP, 0x41, 0}}, {"push plain"}},
      {"plain key held repeats", {{UIEV_KEY_DOWN, 0x41 | KEY_HOLD, 0}, {UIEV_KEY_DOWN, 0x41 | KEY_HOLD, 0}},
       {"push plain", "push plain"}},
      {"a switch does not repeat", {{UIEV_KEY_DOWN, 0x42 | KEY_HOLD, ERR_INVALID_PARAM}, {UIEV_KEY_DOWN, 0x42, 0}},
       {"push toggle"}},
      {"a key handler first", {{UIEV_KEY_DOWN, 0x9020, 0}}, {"key enter"}},
      {"unknown key", {{UIEV_KEY_DOWN, 0x43, ERR_INVALID_PARAM}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the log is reset, not the window, so Pushes sees just this case's events.
    g_log = {};
    // Each step's answer is checked as well as the pushes: a held switch and an unknown key must
    // return ERR_INVALID_PARAM, not merely push nothing.
    for (const Step& s : c.Steps) EXPECT_EQ(Key(w, s.Code, s.Key), s.Result) << s.Key;
    EXPECT_EQ(Pushes(), c.Pushes);
  }
}

TEST_F(WindowBaseTest, ArrowKeysTurnWithThePlayersDirection) {
  Node* player = Node_FindSingleton(ctx(), FOURCC("PLAY"));
  ASSERT_NE(player, nullptr);
  const uint32_t up = 0x9013, right = 0x9012, down = 0x9014, left = 0x9011;
  // Direction 1 is a quarter turn (up to left, left to down), 5 the quarter turn the other way (up
  // to right), 4 a half turn, and 0 changes nothing. Modifier bits such as KEY_SHIFT survive the
  // turn, and a key that is no arrow passes through unchanged.
  const struct {
    int32_t Direction;
    uint32_t Key, Turned;
  } cases[] = {
      {0, up, up},         {1, up, left},       {5, up, right},          {4, up, down},
      {1, left, down},     {4, right, left},    {1, up | KEY_SHIFT, left | KEY_SHIFT},
      {1, 0x41, 0x41},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Node_SetInt(player, 0x7d, c.Direction), ERR_NONE);
    EXPECT_EQ(Win_RotateArrowKey(ctx(), c.Key), c.Turned) << c.Direction << " " << c.Key;
  }

  // In the application window, with KeyDir on and FollowDir on its mode.
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"app\"><mode NAME=\"m\" FOLLOWDIR=\"1\"/>"
                     "<key NAME=\"left\" KEY=\"#9011\"/></application></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"app");
  ASSERT_NE(w, nullptr);
  // The turning is tested on the window set as the desktop's application, so it is put there
  // before any key is sent.
  ASSERT_EQ(Node_SetNode(Desktop_Node(Desk()), DESKTOP_PARAM_APP, Window_Node(w)), ERR_NONE);
  ASSERT_EQ(Node_SetInt(player, 0x7d, 1), ERR_NONE);
  Node* advanced = Node_FindSingleton(ctx(), FOURCC("ADVP"));
  ASSERT_NE(advanced, nullptr);
  // The skin handles only the left key, 0x9011. With keyDir 0 the up key stays up and finds no
  // handler; with 1 and Direction 1 it is turned to left and "key left" is logged.
  for (const int32_t keyDir : {0, 1}) {
    ASSERT_EQ(Node_SetInt(advanced, ADVP_KEY_DIR, keyDir), ERR_NONE);
    g_log = {};
    (void)Key(w, UIEV_KEY_DOWN, up);
    EXPECT_EQ(Pushes(), keyDir ? std::vector<std::string>{"key left"} : std::vector<std::string>{}) << keyDir;
  }
}

TEST_F(WindowBaseTest, TabKeysMoveTheFocusAndActivationKeepsIt) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\"><group NAME=\"one\" TABSTOP=\"1\"/><group NAME=\"two\" TABSTOP=\"1\"/>"
                     "</window></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(NameOf(Gadget_GetFocused(w)), "one");
  std::string seen;
  // With two tab stops every step lands on the other one, so the focus goes two, one, two. The
  // last key carries KEY_HOLD, so a held tab key has to move the focus too.
  for (const uint32_t key : {0x9023u, 0x9023u, 0x9024u | KEY_HOLD}) {
    EXPECT_EQ(Key(w, UIEV_KEY_DOWN, key), ERR_NONE);
    EXPECT_EQ(Key(w, UIEV_KEY_UP, key), ERR_NONE);  // answered, the focus stays
    seen += NameOf(Gadget_GetFocused(w)) + " ";
  }
  EXPECT_EQ(seen, "two one two ");

  // Going inactive takes the focus away but the window remembers where it was: activating it again
  // returns it to "two", not to the first tab stop.
  Win_SetActive(w, true);
  Win_SetActive(w, false);
  EXPECT_EQ(Gadget_GetFocused(w), nullptr);
  EXPECT_TRUE(Window_IsInactive(Window_Gadget(w)));
  Win_SetActive(w, true);
  EXPECT_EQ(NameOf(Gadget_GetFocused(w)), "two");
}

// The hot keys in force register through the window's slots with ids from
// 1000 in child-list order while the window is active; in the background
// only the Keep ones stay.
TEST_F(WindowBaseTest, HotKeysRegisterWhileTheWindowIsActive) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"w\"><hotkey NAME=\"keys\"><hotkey NAME=\"a\" KEY=\"#41\"/>"
                     "<hotkey NAME=\"b\" KEY=\"#109042\" KEEP=\"1\"/></hotkey>"
                     "<mode NAME=\"m\" HOTKEY=\"keys\"/></window></SKIN>"),
            ERR_NONE);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  // Drops whatever loading and showing logged, so the next check sees only what activation does.
  g_log = {};
  Win_SetActive(w, true);
  // The skin lists a before b, yet b comes first in the child list and gets 1000. The ids follow
  // the list, not the document.
  EXPECT_EQ(g_log.Events, (std::vector<std::string>{"register b 1000", "register a 1001"}));
  g_log = {};
  Win_SetActive(w, true);  // nothing changed
  EXPECT_EQ(g_log.Events, std::vector<std::string>{});
  g_log = {};
  // The -1 stands for the background state: a goes, while b stays registered because of its KEEP
  // attribute.
  Win_UpdateHotkeys(w, -1);  // in the background
  EXPECT_EQ(g_log.Events, std::vector<std::string>{"unregister a"});
  g_log = {};
  // Changing the key of a registered hot key removes the old registration before making the new
  // one. With a already gone, b is numbered from 1000 again.
  ASSERT_EQ(Node_SetInt(Gadget_Node(Find(u"b")), HOTKEY_PARAM_KEY, 0x42), ERR_NONE);  // registered again
  EXPECT_EQ(g_log.Events, (std::vector<std::string>{"unregister b", "register b 1000"}));
  g_log = {};
  // With 0 nothing stays registered, not even a Keep hot key.
  Win_UpdateHotkeys(w, 0);
  EXPECT_EQ(g_log.Events, std::vector<std::string>{"unregister b"});
  g_log = {};
  Win_SetActive(w, true);
  // The log holds both steps: activation registers the two again, since none was left, and
  // skipping the window then removes both, Keep or not.
  ASSERT_EQ(Gadget_SetSkip(Window_Gadget(w), true), ERR_NONE);
  EXPECT_EQ(g_log.Events, (std::vector<std::string>{"register b 1000", "register a 1001", "unregister b",
                                                    "unregister a"}));
}

TEST_F(WindowBaseTest, TheCloseCallbackRunsOnceWithTheReason) {
  ASSERT_EQ(LoadText("<SKIN><window NAME=\"owner\"/><window NAME=\"w\"/></SKIN>"), ERR_NONE);
  WindowBase* owner = Show(u"owner");
  WindowBase* w = Window_From(Find(u"w"));
  ASSERT_TRUE(owner && w);
  // Running with an owner disables the owner and records it in w->Owner.
  ASSERT_EQ(Window_Vmt(w)->Run(w, owner), ERR_NONE);
  EXPECT_TRUE(Window_Gadget(owner)->Flags & GADGET_DISABLED);
  EXPECT_EQ(w->Owner, owner);
  std::vector<uint32_t> reasons;
  // The lambda captures nothing and reaches the vector through its data pointer, so reasons has to
  // outlive the callback.
  const WindowCloseCallback callback{[](void* data, WindowBase*, uint32_t reason) {
                                       static_cast<std::vector<uint32_t>*>(data)->push_back(reason);
                                     },
                                     &reasons};
  ASSERT_EQ(Node_Set(Window_Node(w), WINDOW_PARAM_CLOSE_CALLBACK, &callback, sizeof(callback)), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(Window_Node(w), WINDOW_PARAM_OK), ERR_NONE);
  EXPECT_EQ(reasons, std::vector<uint32_t>{WINDOW_PARAM_OK});
  // A second run without setting the callback again: closing with Cancel must leave the list at
  // one entry, while CloseReason still takes the new reason.
  ASSERT_EQ(Window_Vmt(w)->Run(w, nullptr), ERR_NONE);
  ASSERT_EQ(Node_SendEvent(Window_Node(w), WINDOW_PARAM_CANCEL), ERR_NONE);
  EXPECT_EQ(reasons, std::vector<uint32_t>{WINDOW_PARAM_OK});  // one-shot
  EXPECT_EQ(w->CloseReason, WINDOW_PARAM_CANCEL);
  // The base cannot minimise or maximise.
  EXPECT_EQ(Node_SetInt(Window_Node(w), WINDOW_PARAM_MAXIMIZED, 1), ERR_NOT_SUPPORTED);
  // Setting 0 asks for no change of state, so it succeeds although minimising itself is not
  // available.
  EXPECT_EQ(Node_SetInt(Window_Node(w), WINDOW_PARAM_MINIMIZED, 0), ERR_NONE);
}

}  // namespace
}  // namespace skintest
