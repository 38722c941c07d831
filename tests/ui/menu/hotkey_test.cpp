// Key matching and the hot key's command text.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/text/wcs.h"
#include "tests/ui/skin_fixture.h"
#include "ui/menu/hotkey.h"

namespace skintest {
namespace {

// Each row runs one event through all three predicates, but only Hotkey_Match receives Code and
// IgnoreHold, so Nav and Reserved depend on the event alone. The rows show that Hold blocks an
// ordinary key unless ignored, that an alternative code counts in each predicate, and that
// KEY_ENTER does not match KEY_ACTION although it is a navigation key.
TEST(HotkeyMatchTest, CodesAlternativeCodesAndHold) {
  const struct {
    KeyEvent Event;
    uint32_t Code;
    bool IgnoreHold, Match, Nav, Reserved;
  } cases[] = {
      {{0x41, 0, 0}, 0x41, false, true, false, false},
      {{0x41, 0x61, 0}, 0x61, false, true, false, false},           // the alternative code
      {{0x41 | KEY_HOLD, 0, 0}, 0x41, false, false, false, false},
      {{0x41 | KEY_HOLD, 0, 0}, 0x41, true, true, false, false},
      {{0x41, 0, 0}, 0x41 | KEY_HOLD, true, true, false, false},
      {{KEY_UP | KEY_HOLD, 0, 0}, KEY_UP, true, true, true, false},  // nav keys ignore Hold
      {{0x41, KEY_TAB_PREV, 0}, KEY_TAB_PREV, false, true, true, false},
      {{KEY_ENTER, 0, 0}, KEY_ACTION, false, false, true, false},
      {{KEY_RESERVED_LAST | KEY_CTRL, 0, 0}, 0x42, false, false, false, true},
      {{0x41, KEY_RESERVED_FIRST, 0}, 0x42, false, false, false, true},
      {{0x9054, 0, 0}, 0x42, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Event.Code) + "/" + std::to_string(c.Event.AltCode));
    EXPECT_EQ(Hotkey_Match(&c.Event, c.Code, c.IgnoreHold), c.Match);
    EXPECT_EQ(Hotkey_IsNavKey(&c.Event), c.Nav);
    EXPECT_EQ(Hotkey_IsReservedKey(&c.Event), c.Reserved);
  }
}

class HotkeyTest : public SkinTest {
 protected:
  // Replaces the skin of the previous case with a window whose mode m names the hot key group
  // holding k. The attributes are pasted into the XML as they are, so they must be well-formed,
  // with double quotes around the values. The returned pointer is good only until the next Load,
  // which deletes the hot keys.
  Hotkey* Load(const std::string& attributes) {
    Desk_FreeSkinTree(Desk());
    for (Gadget* c = Gadget_FirstChild(DeskGadget()); c;) {
      // The sibling is fetched first because c may be gone after Tree_Delete.
      Gadget* next = Gadget_Next(c);
      if (Node_IsA(Gadget_Node(c), CLASS_HOTKEY)) Tree_Delete(&c->Base);
      c = next;
    }
    EXPECT_EQ(LoadText("<SKIN><window NAME=\"w\"><hotkey NAME=\"keys\"><hotkey NAME=\"k\" KEY=\"#41\" " + attributes +
                       "/></hotkey><mode NAME=\"m\" HOTKEY=\"keys\"/></window></SKIN>"),
              ERR_NONE);
    return Hotkey_From(Gadget_Node(Find(u"k")));
  }
  static int32_t IntOf(Hotkey* h, uint32_t id) { return Node_GetInt(Hotkey_Node(h), id); }
  // The singleton that commands starting with "tvls." are expected to resolve to.
  Node* Values() { return Node_FindSingleton(ctx(), FOURCC("TVLS")); }
};

TEST_F(HotkeyTest, TheCommandBecomesTheAction) {
  const struct {
    const char* Cmd;
    uint32_t Id;  // of the target on Values, 0 none
    int32_t Value, Delta;
    bool Cycle;
  } cases[] = {
      {"tvls.plain+=10", 0x101, 0, 10, true},  // a button steps by its Delta as a cycle
      {"tvls.plain += -2", 0x101, 0, -2, true},
      {"tvls.plain=7", 0x101, 7, 0, false},
      {"tvls.plain=seven", 0x101, 0, 0, false},  // does not convert: zero
      {"tvls.zoom", 0x104, 0, 0, true},           // a choice param cycles
      {"tvls.zoom=2", 0x104, 0, 0, true},
      {"nothing.here=1", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cmd);
    Hotkey* h = Load(std::string("CMD=\"") + c.Cmd + "\"");
    ASSERT_NE(h, nullptr);
    // Id 0 stands for an unresolved command, which must leave the action without a node.
    EXPECT_EQ(h->Base.Base.Action.Node_, c.Id ? Values() : nullptr);
    EXPECT_EQ(h->Base.Base.Action.Id, c.Id);
    // Value and Delta are raw storage whose type depends on the target: ints here, a node pointer
    // for a mode further down. Copying the bytes out avoids reading the storage through a pointer
    // of the wrong type.
    int32_t value = 0, delta = 0;
    std::memcpy(&value, h->Base.Value, sizeof(value));
    std::memcpy(&delta, h->Base.Delta, sizeof(delta));
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(delta, c.Delta);
    EXPECT_EQ((Button_Gadget(&h->Base)->Flags & BUTTON_CYCLE) != 0, c.Cycle);
  }
}

// Goes the other way round: the skin gives ACTION, and Cmd has to be filled in from it. A null Cmd
// in the table means no action and an empty text. An empty string means an action without a value
// part, where the suffix check passes on any text and the read-back does the real checking.
TEST_F(HotkeyTest, AnEmptyCommandIsWrittenFromTheAction) {
  const struct {
    const char* Attributes;
    const char* Cmd;
  } cases[] = {
      {"ACTION=\"tvls.plain\" DELTA=\"10\"", "+=10"},
      {"ACTION=\"tvls.plain\" VALUE=\"3\"", "=3"},
      {"ACTION=\"tvls.switch\"", ""},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Attributes);
    Hotkey* h = Load(c.Attributes);
    ASSERT_NE(h, nullptr);
    const std::string cmd = Narrow(h->Cmd);
    if (!c.Cmd) {
      EXPECT_EQ(cmd, "");
      continue;
    }
    // The path is the reference's own text; what follows it is the value.
    ASSERT_GE(cmd.size(), std::string(c.Cmd).size());
    // For "+=10" the last four characters are compared. The size check above keeps the unsigned
    // subtraction from wrapping.
    EXPECT_EQ(cmd.substr(cmd.size() - std::string(c.Cmd).size()), c.Cmd);
    // Read back, the text gives the same action.
    const ParamRef action = h->Base.Base.Action;
    // Without this, two null nodes would compare equal and the read-back would prove nothing.
    ASSERT_NE(action.Node_, nullptr);
    Hotkey_RegisterMode(h, Window_From(Find(u"w")));
    EXPECT_EQ(h->Base.Base.Action.Node_, action.Node_);
    EXPECT_EQ(h->Base.Base.Action.Id, action.Id);
  }
}

// A pushed hot key runs its command.
TEST_F(HotkeyTest, APushedHotKeySetsItsTarget) {
  Hotkey* h = Load("CMD=\"tvls.hit=5\"");
  ASSERT_NE(h, nullptr);
  WindowBase* w = Show(u"w");
  ASSERT_NE(w, nullptr);
  // Cleared after Show, so the log holds only what the key press causes.
  g_log = {};
  // The same code as KEY="#41" in Load, without Hold or an alternative code.
  KeyEvent e{0x41, 0, 0};
  EXPECT_EQ(Win_DispatchKey(w, UIEV_KEY_DOWN, &e), ERR_NONE);
  EXPECT_EQ(g_log.Events, std::vector<std::string>{"hit 5"});
}

}  // namespace
}  // namespace skintest

namespace skintest {
namespace {

// The command list a hot key's Cmd offers: the application's public modes,
// the public windows' Popup, and the singletons' params marked for hot keys
// (an int with a range in four steps and itself); each listed command,
// given back as Cmd, names the same param and value.
TEST_F(HotkeyTest, TheCommandListOffersModesWindowsAndMarkedParams) {
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"main\"><mode NAME=\"normal\" PUBLIC=\"1\" DEFAULT=\"1\"/>"
                     "<mode NAME=\"hidden\"/><mode NAME=\"full\" PUBLIC=\"1\"/></application>"
                     "<window NAME=\"tools\" PUBLIC=\"1\"/><window NAME=\"private\"/>"
                     "<hotkey NAME=\"k\" KEY=\"#41\"/></SKIN>"),
            ERR_NONE);
  Gadget* app = Find(u"main");
  ASSERT_NE(app, nullptr);
  // The list is expected to offer the modes of the desktop's application, so main is made that
  // application before the list is asked for.
  ASSERT_EQ(Node_SetNode(Desktop_Node(Desk()), DESKTOP_PARAM_APP, Gadget_Node(app)), ERR_NONE);
  Hotkey* h = Hotkey_From(Gadget_Node(Find(u"k")));
  ASSERT_NE(h, nullptr);

  EnumList list{};
  // The PARAM_ENUM_LIST bit asks for the choices of Cmd instead of its current text.
  ASSERT_EQ(Node_Get(Hotkey_Node(h), HOTKEY_PARAM_CMD | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  ASSERT_EQ(list.ElementSize, HOTKEY_CMD_CHARS * sizeof(char16_t));
  std::vector<std::pair<std::string, std::string>> listed;
  // The two arrays are laid out differently: Values has slots of a fixed HOTKEY_CMD_CHARS
  // characters, while Texts holds strings of varying length, each ending in a zero. So the
  // commands are indexed, and the text pointer is moved past each string and its terminator.
  const auto* text = Array_Data<char16_t>(&list.Texts);
  // Array_Size is divided by the slot size in bytes, so ten commands give n = 10.
  for (size_t i = 0, n = Array_Size(&list.Values) / list.ElementSize; i < n; ++i) {
    listed.emplace_back(Narrow(Array_Data<char16_t>(&list.Values) + i * HOTKEY_CMD_CHARS), Narrow(text));
    text += Wcs_Len(text) + 1;
  }
  // Freed only now because text points into the list; listed holds its own copies.
  EnumList_Free(&list);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"main.Mode=normal", "normal Mode"},
      {"main.Mode=full", "full Mode"},
      {"tools.Popup", "Popup"},
      {"TVLS.Switch", "Switch"},
      {"TVLS.Zoom", "Change Zoom"},
      {"TVLS.Volume+=2", "+2 Volume level"},
      {"TVLS.Volume+=-2", "-2 Volume level"},
      {"TVLS.Volume+=10", "+10 Volume level"},
      {"TVLS.Volume+=-10", "-10 Volume level"},
      {"TVLS.Volume", "Volume level"},
  };
  // Order counts as well as content. The mode "hidden" and the window "private" lack PUBLIC, so an
  // entry for either would fail the comparison.
  EXPECT_EQ(listed, expected);

  const struct {
    const char* Cmd;
    const char16_t* Owner;  // the gadget owning the param, NULL for Values
    uint32_t Id;
    int32_t Delta;
    const char16_t* Mode;  // the value: a mode of main
  } readBack[] = {
      {"main.Mode=full", u"main", WINDOW_PARAM_MODE, 0, u"full"},
      {"tools.Popup", u"tools", WINDOW_PARAM_POPUP, 0, nullptr},
      {"TVLS.Volume+=-10", nullptr, 0x105, -10, nullptr},
  };
  for (const auto& c : readBack) {
    SCOPED_TRACE(c.Cmd);
    // Widens character by character, which is right only because the commands are plain ASCII.
    const std::u16string cmd(c.Cmd, c.Cmd + std::strlen(c.Cmd));
    ASSERT_EQ(Node_SetString(Hotkey_Node(h), HOTKEY_PARAM_CMD, cmd.c_str()), ERR_NONE);
    // The action is read after this call, which is given the application main as the window.
    Hotkey_RegisterMode(h, Window_From(app));
    const ParamRef action = h->Base.Base.Action;
    EXPECT_EQ(action.Node_, c.Owner ? Gadget_Node(Find(c.Owner)) : Values());
    EXPECT_EQ(action.Id, c.Id);
    int32_t delta = 0;
    std::memcpy(&delta, h->Base.Delta, sizeof(delta));
    EXPECT_EQ(delta, c.Delta);
    // For a mode command the value is the node of the mode itself, so the storage holds a pointer
    // here, not an int.
    if (c.Mode) {
      Node* mode = nullptr;
      std::memcpy(&mode, h->Base.Value, sizeof(mode));
      EXPECT_EQ(mode, Gadget_Node(Find(c.Mode)));
    }
  }
}

}  // namespace
}  // namespace skintest
