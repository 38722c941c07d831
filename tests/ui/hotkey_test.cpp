// Key matching and the hot key's command text.
#include <string>

#include "tests/ui/skin_fixture.h"
#include "ui/hotkey.h"

namespace skintest {
namespace {

// Code and IgnoreHold are the inputs to the match; Match, Nav and Reserved are the expected
// answers. Nav and Reserved depend on the event alone, so a key can be a nav key and still not
// match, as KEY_ENTER against KEY_ACTION shows.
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
  // Both codes of the event count in all three checks. KEY_RESERVED_LAST with KEY_CTRL is still
  // reserved, so modifiers do not hide a reserved key.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Event.Code) + "/" + std::to_string(c.Event.AltCode));
    EXPECT_EQ(Hotkey_Match(&c.Event, c.Code, c.IgnoreHold), c.Match);
    EXPECT_EQ(Hotkey_IsNavKey(&c.Event), c.Nav);
    EXPECT_EQ(Hotkey_IsReservedKey(&c.Event), c.Reserved);
  }
}

class HotkeyTest : public SkinTest {
 protected:
  // Loads a one-key skin with the given attributes on hot key "k" and returns that key. Tests call
  // it in a loop, so it first clears away the previous skin.
  Hotkey* Load(const std::string& attributes) {
    Desk_FreeSkinTree(Desk());
    // Hot-key groups can sit directly under the desktop, so any found there are deleted too;
    // otherwise Find could return the "k" of an earlier case.
    for (Gadget* c = Gadget_FirstChild(DeskGadget()); c;) {
      // The next sibling is read before the delete, since c must not be used after it.
      Gadget* next = Gadget_Next(c);
      if (Node_IsA(Gadget_Node(c), CLASS_HOTKEY)) Tree_Delete(&c->Base);
      c = next;
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a pointer.
    EXPECT_EQ(LoadText("<SKIN><window NAME=\"w\"><hotkey NAME=\"keys\"><hotkey NAME=\"k\" KEY=\"#41\" " + attributes +
                       "/></hotkey><mode NAME=\"m\" HOTKEY=\"keys\"/></window></SKIN>"),
              ERR_NONE);
    return Hotkey_From(Gadget_Node(Find(u"k")));
  }
  static int32_t IntOf(Hotkey* h, uint32_t id) { return Node_GetInt(Hotkey_Node(h), id); }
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
    // A path that resolves to nothing leaves both parts of the action empty: null node and id 0.
    EXPECT_EQ(h->Base.Base.Action.Node_, c.Id ? Values() : nullptr);
    EXPECT_EQ(h->Base.Base.Action.Id, c.Id);
    int32_t value = 0, delta = 0;
    // Value and Delta are read as four raw bytes. For "+=10" the number lands in Delta and Value
    // stays 0; for "=7" it is the other way round.
    std::memcpy(&value, h->Base.Value, sizeof(value));
    std::memcpy(&delta, h->Base.Delta, sizeof(delta));
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(delta, c.Delta);
    EXPECT_EQ((Button_Gadget(&h->Base)->Flags & BUTTON_CYCLE) != 0, c.Cycle);
  }
}

TEST_F(HotkeyTest, AnEmptyCommandIsWrittenFromTheAction) {
  // Cmd is the expected end of the text: "" means a path with no value after it, and nullptr means
  // no text at all, because there is no action to write.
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
    // Compares only the tail: for "+=10" that is the last four characters. The size check above
    // keeps the subtraction from wrapping below zero.
    EXPECT_EQ(cmd.substr(cmd.size() - std::string(c.Cmd).size()), c.Cmd);
    // Read back, the text gives the same action.
    const ParamRef action = h->Base.Base.Action;
    // Without this check two null nodes would compare equal below and the round trip would prove
    // nothing.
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
  g_log = {};
  KeyEvent e{0x41, 0, 0};
  // The key down alone runs the command; no release is sent.
  EXPECT_EQ(Win_DispatchKey(w, UIEV_KEY_DOWN, &e), ERR_NONE);
  EXPECT_EQ(g_log.Events, std::vector<std::string>{"hit 5"});
}

}  // namespace
}  // namespace skintest
