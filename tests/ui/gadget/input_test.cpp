/*
 * Drives keyboard focus, pointer hit testing, auto-hide and the active state of gadgets in a test
 * window. Buttons of a test class write the events they receive to g_events, and the tests compare
 * that log as text, so the order of events counts as well as their content. Auto-hide runs without
 * waiting: a test timer class stores deadlines read from a replaced clock, a test sets g_now, and
 * FireDue then calls what is due. The log is a global that SetUp empties, and tests clear it again
 * before the step they check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gadget/timer.h"

using namespace uitest;

namespace {

constexpr FourCC kGroup = FOURCC("UIGD");
constexpr FourCC kButton = FOURCC("TBTN");

// Events that reached the test buttons, as "name code arg".
std::vector<std::string> g_events;

// Narrows each UTF-16 unit to one char, which is enough for the plain ASCII names used here.
std::string NameOf(Gadget* g) {
  std::string name;
  for (const char16_t* p = Tree_Name(&g->Base); *p; ++p) name += static_cast<char>(*p);
  return name;
}

// A gadget that handles pointer presses and logs what it is sent.
ErrorCode ButtonEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  // Entries carry the numeric event code: 257 is a pointer press, 269 a change of visibility, 273
  // a push from an attached gadget and 274 a request to show a child.
  std::string entry = NameOf(g) + " " + std::to_string(code);
  if (code == UIEV_POINTER_DOWN) {
    const auto* e = reinterpret_cast<const PointerEvent*>(arg);
    g_events.push_back(entry + " " + std::to_string(e->Pos.x) + "," + std::to_string(e->Pos.y));
    // Answering ERR_NONE without calling the base class claims the press, which makes this gadget
    // the pointer target. The other events are logged and still go on to the base class.
    return ERR_NONE;
  }
  if (code == UIEV_FOCUS || code == UIEV_CHILD_FOCUS || code == UIEV_VISIBLE_CHANGED)
    g_events.push_back(entry + " " + std::to_string(arg));
  if (code == UIEV_SHOW_CHILD) g_events.push_back(entry + " " + RectText(*reinterpret_cast<const UiRect*>(arg)));
  if (code == UIEV_ATTACHED_PUSH) g_events.push_back(entry + " from " + NameOf(reinterpret_cast<Gadget*>(arg)));
  return GadgetBase_HandleEvent(g, code, arg, out);
}

const MetaEntry kButtonClass[] = {
    MetaClass(kButton),
    MetaSize<Gadget>(),
    META_METHOD(GadgetVmt, HandleEvent, ButtonEvent),
    MetaEnd(kGroup),
};

// A timer class standing in for the native one: Start records a deadline on
// the injected clock, FireDue runs the callbacks that are due.
uint32_t g_now = 0;
// Timers that currently exist; TimerCreate adds them and TimerDelete removes them. The list does
// not own them.
std::vector<GadgetTimer*> g_timers;

uint32_t Now(void*) { return g_now; }
const PlatClockSource kClock{Now, nullptr, nullptr};

// Turns the period from ticks into milliseconds and keeps the deadline in User. A period of
// TICKSPERSEC started at 1000 is due at 2000. The 64-bit product keeps a long period from
// overflowing before the division.
ErrorCode TimerStart(GadgetTimer* t, Tick period) {
  t->Running = 1;
  t->Period = period;
  t->User = PlatClock_Ticks() + static_cast<uint32_t>(int64_t{period} * 1000 / TICKSPERSEC);
  return ERR_NONE;
}
ErrorCode TimerStop(GadgetTimer* t) {
  t->Running = 0;
  return ERR_NONE;
}
ErrorCode TimerCreate(GadgetTimer* t) {
  // A timer is a gadget in its owner's child list, so it is made invisible to keep it out of what
  // the window shows.
  t->Base.Flags &= ~GADGET_VISIBLE;
  g_timers.push_back(t);
  return ERR_NONE;
}
void TimerDelete(GadgetTimer* t) { std::erase(g_timers, t); }

void FireDue() {
  // Works on a copy because a callback may create or delete timers, which changes g_timers during
  // the loop.
  const std::vector<GadgetTimer*> timers = g_timers;
  for (GadgetTimer* t : timers) {
    // The signed difference stays right when the 32-bit clock wraps round. With a deadline of
    // 2000, a clock at 1900 gives -100 and the timer is skipped; 2000 gives 0 and it fires.
    if (!t->Running || static_cast<int32_t>(PlatClock_Ticks() - t->User) < 0) continue;
    // Cleared before the call, so that a callback which starts the timer again is not undone
    // afterwards.
    t->Running = 0;
    t->Callback(Gadget_Parent(&t->Base), t);
  }
}

const MetaEntry kTimerClass[] = {
    MetaClass(CLASS_GADGET_TIMER),
    MetaSize<GadgetTimer>(),
    MetaVmtSize<GadgetTimerVmt>(),
    MetaCreate<TimerCreate>(),
    MetaDelete<TimerDelete>(),
    META_METHOD(GadgetTimerVmt, Start, TimerStart),
    META_METHOD(GadgetTimerVmt, Stop, TimerStop),
    MetaEnd(kGroup),
};

class GadgetInputTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Class_Register(ctx(), kButtonClass, nullptr);
    g_events.clear();
  }
  // Custom alignment makes the gadget keep the rectangle given here instead of being placed by the
  // window's layout.
  Gadget* Button(Gadget* parent, const char16_t* name, UiRect r, uint32_t flags = 0) {
    Gadget* g = Make(kButton, parent, name);
    SetInt(g, GADGET_PARAM_ALIGN, ALIGN_CUSTOM);
    (void)Gadget_SetRect(g, r);
    g->Flags |= flags;
    return g;
  }
};

TEST_F(GadgetInputTest, TabOrderFromAStartGadgetBothWays) {
  Gadget* w = MakeWindow(100, 100);
  const UiRect r{0, 0, 10, 10};
  Gadget* a = Button(w, u"a", r, GADGET_TABSTOP);
  Gadget* b = Button(w, u"b", r, GADGET_TABSTOP);
  // d is disabled and e, below, is invisible, so neither turns up in the tab order although both
  // are tab stops.
  Button(w, u"d", r, GADGET_TABSTOP | GADGET_DISABLED);
  Gadget* c = Button(w, u"c", r, GADGET_TABSTOP | GADGET_DEFAULT);
  // k is not a tab stop itself, but the search goes down into it and finds k1.
  Gadget* k = Button(w, u"k", r);
  Gadget* k1 = Button(k, u"k1", r, GADGET_TABSTOP);
  Gadget* e = Button(w, u"e", r, GADGET_TABSTOP);
  e->Flags &= ~GADGET_VISIBLE;

  // A null start enters at the first or last tab stop. A null result means that the search ran off
  // the end; it does not wrap round.
  struct Step {
    bool forward;
    Gadget* start;
    Gadget* want;
  } steps[] = {
      {true, nullptr, a}, {true, a, b}, {true, b, c}, {true, c, k1}, {true, k1, nullptr},
      {false, nullptr, k1}, {false, k1, c}, {false, c, b}, {false, b, a}, {false, a, nullptr},
  };
  for (const Step& s : steps)
    EXPECT_EQ(Gadget_FindTabStop(w, GADGET_TABSTOP, s.forward, s.start), s.want)
        << (s.forward ? "forward from " : "backward from ") << (s.start ? NameOf(s.start) : "none");

  // The default tab stop takes the focus; then moving it to k1 clears c and
  // brings k1 into view inside k.
  ASSERT_TRUE(Gadget_FocusDefault(w));
  EXPECT_TRUE(c->Flags & GADGET_FOCUSED);
  g_events.clear();
  (void)Gadget_SetFocus(k1);
  EXPECT_FALSE(c->Flags & GADGET_FOCUSED);
  // The focus flag is set along the whole path, on the parent k as well as on k1.
  EXPECT_TRUE((k->Flags & GADGET_FOCUSED) && (k1->Flags & GADGET_FOCUSED));
  // The old holder loses the focus first, then the new path gains it from the outside in. After
  // that k hears about its child's focus and is asked to show the child's rectangle.
  EXPECT_EQ(g_events, (std::vector<std::string>{"c 265 0", "k 265 1", "k1 265 1", "k 279 1", "k 274 (0,0,10,10)"}));
}

TEST_F(GadgetInputTest, PointerGoesToTheTopMostGadgetThatTakesIt) {
  Gadget* w = MakeWindow(100, 100);
  Gadget* under = Button(w, u"under", {0, 0, 50, 50});
  // Later children lie on top of earlier ones, so over wins in the area from 20 to 50 that it
  // shares with under.
  Gadget* over = Button(w, u"over", {20, 20, 60, 60});
  Gadget* glass = Make(kGroup, w, u"glass");  // on top of both, takes nothing itself
  SetInt(glass, GADGET_PARAM_ALIGN, ALIGN_CUSTOM);
  (void)Gadget_SetRect(glass, UiRect{0, 0, 100, 100});

  auto press = [&](int32_t x, int32_t y) {
    const PointerEvent e{{x, y}, 0};
    return Gadget_Vmt(w)->FindPointerTarget(w, UIEV_POINTER_DOWN, &e);
  };
  EXPECT_EQ(press(30, 30), over);
  EXPECT_EQ(press(10, 10), under);
  EXPECT_EQ(press(5, 70), nullptr);
  over->Flags &= ~GADGET_VISIBLE;
  EXPECT_EQ(press(30, 30), under);
  // Positions arrive relative to the gadget: 30,30 in the window is 10,10 inside over, whose
  // corner is at 20,20. The press at 5,70 hits neither button and leaves no entry.
  EXPECT_EQ(g_events, (std::vector<std::string>{"over 257 10,10", "under 257 10,10", "under 257 30,30"}));

  // A plain gadget with Attached passes the press on.
  g_events.clear();
  ASSERT_EQ(Node_SetNode(Gadget_Node(glass), GADGET_PARAM_ATTACHED, Gadget_Node(under)), ERR_NONE);
  // With Attached set, glass takes the press itself. The point 90,90 lies outside under, which
  // still gets the focus and the push.
  EXPECT_EQ(press(90, 90), glass);
  EXPECT_TRUE(under->Flags & GADGET_FOCUSED);
  EXPECT_EQ(g_events.back(), "under 273 from glass");
}

TEST_F(GadgetInputTest, AutoHideRunsOnTheInjectedClockAndVisibleUnchangedOnlyKeepsAlive) {
  Gadget* w = MakeWindow(100, 100);
  Gadget* g = Button(w, u"g", {0, 0, 10, 10});
  EXPECT_EQ(Gadget_GetTimer(g, nullptr), nullptr);  // no timer class yet
  Class_Register(ctx(), kTimerClass, nullptr);
  // The destructor puts the real clock back even when an ASSERT leaves the test early; otherwise
  // later tests would run on g_now.
  struct ClockGuard {
    ~ClockGuard() { PlatClock_Replace(nullptr); }
  } clockGuard;
  PlatClock_Replace(&kClock);
  g_now = 1000;

  int visibleHeard = 0, keepAliveHeard = 0;
  // The comma expression adds one to the counter and answers 0.
  auto count = [](void* n) { return ++*static_cast<int*>(n), 0; };
  Node_AddListener(Gadget_Node(g), GADGET_PARAM_VISIBLE, count, &visibleHeard);
  Node_AddListener(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE, count, &keepAliveHeard);
  ASSERT_EQ(Node_SetInt(Gadget_Node(g), GADGET_PARAM_AUTO_HIDE, TICKSPERSEC), ERR_NONE);

  g_events.clear();
  SetInt(g, GADGET_PARAM_VISIBLE, 1);  // already visible: only KeepAlive, which starts the timer
  EXPECT_EQ(visibleHeard, 0);
  EXPECT_EQ(keepAliveHeard, 1);
  EXPECT_TRUE(g_events.empty());

  g_now = 1900;
  FireDue();
  EXPECT_TRUE(g->Flags & GADGET_VISIBLE);
  ASSERT_EQ(Node_SendEvent(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE), ERR_NONE);  // restarts: due at 2900
  // 2500 is past the first deadline of 2000, so staying visible here shows that KeepAlive moved
  // the deadline.
  g_now = 2500;
  FireDue();
  EXPECT_TRUE(g->Flags & GADGET_VISIBLE);
  g_now = 2900;
  FireDue();
  EXPECT_FALSE(g->Flags & GADGET_VISIBLE);
  EXPECT_EQ(visibleHeard, 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"g 269 0"}));

  // The listeners point at counters local to this test, so they are removed before those go out of
  // scope.
  Node_RemoveListener(Gadget_Node(g), GADGET_PARAM_VISIBLE, count, &visibleHeard);
  Node_RemoveListener(Gadget_Node(g), GADGET_PARAM_KEEP_ALIVE, count, &keepAliveHeard);
}

TEST_F(GadgetInputTest, ActivationAttachmentAndSkipFollowTheLiveWindow) {
  Gadget* w = MakeWindow(100, 100);
  Gadget* box = Make(kGroup, w);
  Gadget* inner = Make(kGroup, box);
  EXPECT_TRUE(Gadget_Has(inner, GADGET_ACTIVE | GADGET_ATTACHED));

  SetInt(box, GADGET_PARAM_SKIP, 1);
  EXPECT_TRUE(box->Flags & GADGET_ATTACHED);  // a skipped gadget keeps its own bindings
  EXPECT_FALSE(box->Flags & GADGET_ACTIVE);
  // Skipping a gadget detaches and deactivates what is inside it, while the skipped gadget itself
  // loses just the active state.
  EXPECT_FALSE(inner->Flags & (GADGET_ATTACHED | GADGET_ACTIVE));

  SetInt(box, GADGET_PARAM_SKIP, 0);
  EXPECT_TRUE(Gadget_Has(inner, GADGET_ACTIVE | GADGET_ATTACHED));

  // A capture held by a gadget that is deactivated is cancelled.
  Gadget_CapturePointer(inner);
  EXPECT_TRUE(inner->Flags & GADGET_CAPTURED);
  SetInt(box, GADGET_PARAM_SKIP, 1);
  // The capture is recorded twice, as the window's pointer and as the gadget's flag, and both must
  // be cleared together.
  EXPECT_EQ(reinterpret_cast<WindowBase*>(w)->Capture, nullptr);
  EXPECT_FALSE(inner->Flags & GADGET_CAPTURED);
}

}  // namespace
