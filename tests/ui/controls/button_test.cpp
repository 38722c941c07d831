// Buttons on the params of a target gadget: radio, cycle, delta and toggle
// pushes, the repeat while held on a stand-in timer, double clicks, and a
// target that refuses to be read.
#include <cstring>
#include <vector>

#include "tests/ui/recording_timer.h"
#include "tests/ui/skin_fixture.h"
#include "ui/controls/control.h"

namespace skintest {
namespace {

// Params a button may act on.
struct Target {
  // Must stay the first member: Build casts the Gadget pointer it finds by name to Target.
  Gadget Base;
  int32_t Number;
  int32_t Choice;  // 10, 20 or 30 ("a", "b", "c")
  int32_t Volume;  // 0..100
  int32_t Flag;
  int32_t Repeat;
};

// The repeat states reported to the target, oldest first: 1 when a repeat starts, 0 when it has
// ended. SetUp clears it, as it outlives a test.
std::vector<int32_t> g_repeatStates;

// Answers which values Choice may take. Values and Texts run in parallel, so entry 1 is 20 in one
// and "b" in the other, and their order is the order in which a cycling button steps.
ErrorCode ChoiceList(Target*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(EnumList)) return ERR_INVALID_PARAM;
  auto* list = static_cast<EnumList*>(out);
  list->ElementSize = sizeof(int32_t);
  Array_InitOn(&list->Texts, nullptr);
  Array_InitOn(&list->Values, nullptr);
  for (const auto& [value, text] : {std::pair{10, u"a"}, {20, u"b"}, {30, u"c"}}) {
    (void)Array_Append(&list->Values, &value, sizeof(value), 0);
    (void)Array_AppendText(&list->Texts, text, false, 0);
  }
  return ERR_NONE;
}

ErrorCode SetRepeatState(Target*, uint32_t, const void* data, size_t size) {
  int32_t v = 0;
  // Data that is missing or of another size is recorded as 0 instead of being refused.
  if (data && size == sizeof(v)) std::memcpy(&v, data, sizeof(v));
  g_repeatStates.push_back(v);
  return ERR_NONE;
}

// A listener that counts its calls in the int it was registered with.
int CountCall(void* count) {
  ++*static_cast<int*>(count);
  return 0;
}

// The getter of Locked, which makes a param that exists but can never be read.
ErrorCode Refuse(Target*, uint32_t, void*, size_t) { return ERR_NOT_SUPPORTED; }

// The four entries of an int param that is stored in Target and tells listeners of changes. Flag
// is written out below because its type is bool.
#define NOTIFYING_INT(id, name, member)                                                               \
  MetaName(id, name), MetaType(id, TYPE_INT | TFLAG_NOTIFIES), META_STORE(id, TYPE_INT, Target, member), \
      MetaOptions(id, POPT_NOTIFY)

// What a button may do follows from these entries: the enum list on 0x201 lets it cycle, the
// limits on 0x202 stop a delta at 0 and 100, and TFLAG_REPEATABLE on 0x204 makes it push while
// held.
const MetaEntry kTargetClasses[] = {
    MetaClass(FOURCC("TTGT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"target"),
    NOTIFYING_INT(0x200, u"Number", Number),
    NOTIFYING_INT(0x201, u"Choice", Choice),
    MetaGet<ChoiceList>(0x201 | PARAM_ENUM_LIST),
    NOTIFYING_INT(0x202, u"Volume", Volume),
    MetaMin(0x202, 0),
    MetaMax(0x202, 100),
    MetaName(0x203, u"Flag"),
    MetaType(0x203, TYPE_BOOL | TFLAG_NOTIFIES),
    META_STORE(0x203, TYPE_BOOL, Target, Flag),
    MetaOptions(0x203, POPT_NOTIFY),
    MetaName(0x204, u"Repeat"),
    MetaType(0x204, TYPE_INT | TFLAG_REPEATABLE),
    META_STORE(0x204, TYPE_INT, Target, Repeat),
    MetaSet<SetRepeatState>(0x204 | PARAM_REPEAT_STATE),
    MetaName(0x205, u"Locked"),
    MetaType(0x205, TYPE_INT),
    MetaGet<Refuse>(0x205),
    MetaEnd(FOURCC("UIGD")),

};

#undef NOTIFYING_INT

class ButtonTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    g_repeatStates.clear();
    // Both classes must be known before Build loads a skin: the text names the target, and the
    // hold test reads its timer through TimerOf.
    Class_Register(ctx_, uitest::kRecordingTimerClass, nullptr);
    Class_Register(ctx_, kTargetClasses, nullptr);
  }
  // An application with the target and the buttons given.
  void Build(const std::string& buttons) {
    // Removing the old tree first lets a test build several times with the same names. Gadget
    // pointers taken before the call are no longer valid; target_ is looked up anew.
    Desk_FreeSkinTree(Desk());
    ASSERT_EQ(LoadText("<SKIN><application NAME=\"app\"><target NAME=\"t\"/>" + buttons + "</application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app"), nullptr);
    target_ = reinterpret_cast<Target*>(Find(u"t"));
    ASSERT_NE(target_, nullptr);
  }
  Node* Node_(const char16_t* name) { return Gadget_Node(Find(name)); }
  // Pushes by event and not by pointer, so the buttons need no size or position.
  void Push(const char16_t* name) { ASSERT_EQ(Node_SendEvent(Node_(name), BUTTON_PARAM_PUSH), ERR_NONE); }
  bool Down(const char16_t* name) { return Button_IsDown(Find(name)); }
  // A pointer event at the middle of the gadget, through its window.
  void Pointer(const char16_t* name, uint32_t code, uint32_t flags = 0) {
    Gadget* g = Find(name);
    // Both rectangles share one origin, and the event wants a point relative to the window. A
    // gadget from 140 to 150 in a window that starts at 100 is hit at 145 - 100 = 45.
    const UiRect r = Gadget_GetWindowRect(g);
    const UiRect w = Gadget_GetWindowRect(Gadget_GetWindow(g));
    PointerEvent e{{(r.Left + r.Right) / 2 - w.Left, (r.Top + r.Bottom) / 2 - w.Top}, flags};
    (void)Win_DispatchPointer(Window_From(Gadget_GetWindow(g)), code, &e);
  }
  Target* target_ = nullptr;
};

TEST_F(ButtonTest, PushesStepSetAndToggleTheirTarget) {
  struct Case {
    const char* Name;
    const char* Attributes;
    size_t Member;  // offset in Target
    int32_t Start;
    bool DownAtStart;
    std::vector<int32_t> AfterEachPush;
  };
  // Cycling wraps at either end, and from 99, which is no choice, it goes to the first, 10. Deltas
  // stop at the limits: 50, 80, then 110 cut to 100; or 50, 20, then -10 raised to 0. Pushing a
  // plain value twice leaves it set.
  const Case cases[] = {
      {"cycle", "Action=\"t.Choice\" Cycle=\"1\"", offsetof(Target, Choice), 10, false, {20, 30, 10}},
      {"cycle reversed", "Action=\"t.Choice\" Cycle=\"1\" Reverse=\"1\"", offsetof(Target, Choice), 10, false,
       {30, 20, 10}},
      {"value not among the choices", "Action=\"t.Choice\" Cycle=\"1\"", offsetof(Target, Choice), 99, false, {10}},
      {"delta up to the maximum", "Action=\"t.Volume\" Delta=\"30\"", offsetof(Target, Volume), 50, false,
       {80, 100, 100}},
      {"delta down to the minimum", "Action=\"t.Volume\" Delta=\"-30\"", offsetof(Target, Volume), 50, false,
       {20, 0, 0}},
      {"bool toggles", "Action=\"t.Flag\"", offsetof(Target, Flag), 0, false, {1, 0}},
      {"bool reversed shows Down at 0", "Action=\"t.Flag\" Reverse=\"1\"", offsetof(Target, Flag), 0, true, {1}},
      {"value", "Action=\"t.Number\" Value=\"2\"", offsetof(Target, Number), 1, false, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Build(std::string("<button NAME=\"b\" ") + c.Attributes + "/>");
    auto* member = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(target_) + c.Member);
    *member = c.Start;
    // The start value was written straight into memory, which notifies nobody, so the button is
    // told to read its target again before its state is checked.
    Control_SyncFromTarget(reinterpret_cast<Control*>(Find(u"b")));
    EXPECT_EQ(Down(u"b"), c.DownAtStart);
    for (int32_t expected : c.AfterEachPush) {
      Push(u"b");
      EXPECT_EQ(*member, expected);
    }
  }
}

TEST_F(ButtonTest, ButtonsWithValuesOnOneIntAreRadioButtons) {
  Build(
      "<button NAME=\"one\" Action=\"t.Number\" Value=\"1\" LEFT=\"0\" TOP=\"0\" WIDTH=\"10\" HEIGHT=\"10\"/>"
      "<button NAME=\"two\" Action=\"t.Number\" Value=\"2\" LEFT=\"20\" TOP=\"0\" WIDTH=\"10\" HEIGHT=\"10\"/>"
      "<button NAME=\"three\" Action=\"t.Number\" Value=\"3\" LEFT=\"40\" TOP=\"0\" WIDTH=\"10\" HEIGHT=\"10\"/>");
  target_->Number = 1;
  // The direct write above is silent, so the notification is sent by hand for the buttons to
  // follow.
  Node_Notify(Gadget_Node(&target_->Base), 0x200);
  EXPECT_TRUE(Down(u"one"));
  Pointer(u"three", UIEV_POINTER_DOWN);
  Pointer(u"three", UIEV_POINTER_UP);
  EXPECT_EQ(target_->Number, 3);
  EXPECT_FALSE(Down(u"one"));
  EXPECT_TRUE(Down(u"three"));
  // Pressing the one that is Down pushes nothing.
  target_->Number = 3;
  int notified = 0;
  // Counting notifications catches even a push that stores the same 3 again, which the value alone
  // would not show.
  Node_AddListener(Gadget_Node(&target_->Base), 0x200, CountCall, &notified);
  Pointer(u"three", UIEV_POINTER_DOWN);
  Pointer(u"three", UIEV_POINTER_UP);
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(Down(u"three"));
  // The listener holds the address of a local variable, so it has to go before the test returns.
  Node_RemoveListener(Gadget_Node(&target_->Base), 0x200, CountCall, &notified);
}

TEST_F(ButtonTest, HoldingRepeatsAfterHalfASecondAndReportsTheEndOfTheRepeat) {
  Build("<button NAME=\"b\" Action=\"t.Repeat\" Value=\"7\" LEFT=\"0\" TOP=\"0\" WIDTH=\"10\" HEIGHT=\"10\"/>");
  Gadget* b = Find(u"b");
  Pointer(u"b", UIEV_POINTER_DOWN);  // a repeatable target pushes on pointer down
  EXPECT_EQ(target_->Repeat, 7);
  GadgetTimer* timer = uitest::TimerOf(b);
  ASSERT_NE(timer, nullptr);
  EXPECT_GE(timer->Period, BUTTON_REPEAT_MIN);
  // Exactly one report of 1: the push on pointer down has started the repeat once.
  EXPECT_EQ(g_repeatStates, (std::vector<int32_t>{1}));
  // Still held: the timer pushes again, now at the plain period.
  target_->Repeat = 0;
  // The test plays the timer by calling its callback, so no real time passes. Repeat was set to 0
  // just before, so a 7 can only come from this second push.
  timer->Callback(b, timer);
  EXPECT_EQ(target_->Repeat, 7);
  EXPECT_GE(timer->Period, BUTTON_REPEAT_MIN);
  Pointer(u"b", UIEV_POINTER_UP);
  // The callback runs once more after the release; by then the end must have been reported as 0
  // and the timer stopped.
  timer->Callback(b, timer);
  EXPECT_EQ(g_repeatStates.back(), 0);
  EXPECT_FALSE(Timer_IsRunning(timer));
}

TEST_F(ButtonTest, DoubleClickButtonsIgnoreSingleClicks) {
  Build("<button NAME=\"b\" Action=\"t.Number\" Value=\"4\" DoubleClick=\"1\" LEFT=\"0\" TOP=\"0\" WIDTH=\"10\" HEIGHT=\"10\"/>");
  Pointer(u"b", UIEV_POINTER_DOWN);
  Pointer(u"b", UIEV_POINTER_UP);
  EXPECT_EQ(target_->Number, 0);
  // The push comes on the pointer down that carries the flag, with no pointer up needed.
  Pointer(u"b", UIEV_POINTER_DOWN, 2);  // the double-click flag
  EXPECT_EQ(target_->Number, 4);
}

TEST_F(ButtonTest, ATargetThatCannotBeReadDisablesTheButtonAndSoDoesNoTarget) {
  Build("<button NAME=\"locked\" Action=\"t.Locked\" Value=\"1\"/><button NAME=\"none\"/>");
  // The two buttons fail differently: one has a target whose getter refuses, the other has no
  // Action at all, yet both end up disabled.
  EXPECT_TRUE(Find(u"locked")->Flags & GADGET_DISABLED);
  EXPECT_TRUE(Find(u"none")->Flags & GADGET_DISABLED);
  // Data is the target's value as text, and sets it from text.
  Build("<button NAME=\"b\" Action=\"t.Volume\"/>");
  // The text "42" reaches Volume as the number 42, and reading Data turns it back into the same
  // text.
  EXPECT_EQ(Node_SetString(Node_(u"b"), CONTROL_PARAM_DATA, u"42"), ERR_NONE);
  EXPECT_EQ(target_->Volume, 42);
  char16_t text[16];
  ASSERT_EQ(Node_GetString(Node_(u"b"), CONTROL_PARAM_DATA, text, 16), ERR_NONE);
  EXPECT_EQ(std::u16string(text), u"42");
}

}  // namespace
}  // namespace skintest
