// Sliders on the params of a target: positions of int, tick and fraction
// targets, arrow steps, the Page share, a target without a position,
// Inverse, the drag reported to a seek target after its last position, a
// full-range int, and the thumb painted at 0, 50 and 100 %.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/memory_canvas.h"
#include "tests/ui/skin_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/menu/hotkey.h"
#include "ui/controls/slider.h"

namespace skintest {
namespace {

// Drives sliders with keys, pointer events and direct position calls, then checks the value stored
// in a target and the rectangle or pixels of the thumb. SetUp registers the classes, and Build
// loads a small skin in which the slider's Action names one param of the target. Tests often write
// the target's fields directly, which tells the slider nothing, so they call
// Control_SyncFromTarget before looking at the thumb. The seek param has its own setters, which
// log into g_events so that the order of a drag's calls can be compared.
struct Target {
  Gadget Base;
  int32_t Volume;  // 0..100
  Tick Seek;       // 0..3 600 000, repeatable: reports its drag
  Fraction Ratio;
  char16_t Name[16];
  int32_t Wide;    // INT_MIN..INT_MAX
};

// Shared by both setters below, so one list shows how their calls interleave. It outlives a single
// test, which is why SetUp clears it.
std::vector<std::string> g_events;

// The size check comes before the copy, so a null or wrongly sized value leaves Seek as it was and
// logs nothing.
ErrorCode SetSeek(Target* t, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Tick)) return ERR_INVALID_PARAM;
  std::memcpy(&t->Seek, data, sizeof(Tick));
  g_events.push_back("seek " + std::to_string(t->Seek));
  return ERR_NONE;
}
// Registered for Seek together with PARAM_REPEAT_STATE, so drag state arrives apart from the
// positions. Null or wrongly sized data is logged as "drag 0" and still succeeds.
ErrorCode SetDrag(Target*, uint32_t, const void* data, size_t size) {
  int32_t v = 0;
  if (data && size == sizeof(v)) std::memcpy(&v, data, sizeof(v));
  g_events.push_back("drag " + std::to_string(v));
  return ERR_NONE;
}

// The thumb paints its rectangle in its Style's colour (0x200).
struct TestThumb {
  Gadget Base;
  Node* Style;
};
// The canvas goes on to other painters, so its Style is put back on leaving. A thumb without a
// Style, or one wholly outside the clip, draws nothing. The cast works because Base is the first
// member.
void ThumbPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  Node* old = c->Style;
  c->Style = reinterpret_cast<TestThumb*>(g)->Style;
  const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
  if (c->Style && !UiRect_IsEmpty(r)) c->FillRect(c, &r);
  c->Style = old;
}

// Stands in as a style: its Value answers uitest::kStyleColour, and the skin's 255 is the pixel
// value the paint test looks for.
struct Colour {
  Gadget Base;
  int32_t Value;
};

// The params differ on purpose. Volume has a small range, Seek also reports its drag, Ratio has no
// minimum or maximum, Name is a string and so has no position, and the span of Wide does not fit
// an int32_t.
const MetaEntry kClasses[] = {
    MetaClass(FOURCC("TSLT")),
    MetaSize<Target>(),
    MetaText(CTEXT_NAME, u"target"),
    MetaName(0x200, u"Volume"),
    MetaType(0x200, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(0x200, TYPE_INT, Target, Volume),
    MetaOptions(0x200, POPT_NOTIFY),
    MetaMin(0x200, 0),
    MetaMax(0x200, 100),
    MetaName(0x201, u"Seek"),
    MetaType(0x201, TYPE_TICK | TFLAG_REPEATABLE),
    MetaSet<SetSeek>(0x201),
    META_STORE(0x201, TYPE_TICK, Target, Seek),
    MetaMin(0x201, 0),
    MetaMax(0x201, 3600000),
    MetaSet<SetDrag>(0x201 | PARAM_REPEAT_STATE),
    MetaName(0x202, u"Ratio"),
    MetaType(0x202, TYPE_FRACTION),
    META_STORE(0x202, TYPE_FRACTION, Target, Ratio),
    MetaName(0x203, u"Name"),
    MetaType(0x203, TYPE_STRING),
    META_STORE_STRING(0x203, Target, Name),
    MetaName(0x204, u"Wide"),
    MetaType(0x204, TYPE_INT),
    META_STORE(0x204, TYPE_INT, Target, Wide),
    MetaMin(0x204, INT_MIN),
    MetaMax(0x204, INT_MAX),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TCOL")),
    MetaSize<Colour>(),
    MetaText(CTEXT_NAME, u"colour"),
    MetaName(uitest::kStyleColour, u"Value"),
    MetaType(uitest::kStyleColour, TYPE_INT),
    META_STORE(uitest::kStyleColour, TYPE_INT, Colour, Value),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TTHB")),
    MetaSize<TestThumb>(),
    MetaText(CTEXT_NAME, u"testthumb"),
    MetaName(0x300, u"Colour"),
    MetaType(0x300, TYPE_NODE),
    META_STORE(0x300, TYPE_NODE, TestThumb, Style),
    META_METHOD(GadgetVmt, Paint, ThumbPaint),
    MetaEnd(CLASS_THUMB),
};

class SliderTest : public SkinTest {
 protected:
  // The classes have to be registered before Build loads a skin that names them.
  void SetUp() override {
    SkinTest::SetUp();
    g_events.clear();
    Class_Register(ctx_, g_SliderClasses, nullptr);
    Class_Register(ctx_, kClasses, nullptr);
  }
  // A 100 x 10 slider (10 x 100 when vertical) on the param, with a thumb.
  Slider* Build(const std::string& param, const std::string& attributes = "", bool vertical = false) {
    // Drops the tree of an earlier Build, so a test can build several times. Slider and target
    // pointers from before this call must not be used afterwards.
    Desk_FreeSkinTree(Desk());
    const std::string size =
        vertical ? "WIDTH=\"10\" HEIGHT=\"100\" Vertical=\"1\"" : "WIDTH=\"100\" HEIGHT=\"10\"";
    EXPECT_EQ(LoadText("<SKIN><application NAME=\"app\"><target NAME=\"t\"/><colour NAME=\"c\" Value=\"255\"/>"
                       "<slider NAME=\"s\" LEFT=\"0\" TOP=\"0\" " + size + " Action=\"t." + param + "\" " +
                       attributes + "><testthumb NAME=\"th\" Colour=\"c\"/></slider></application></SKIN>"),
              ERR_NONE);
    EXPECT_NE(Show(u"app", 120, 120), nullptr);
    // Looked up again on each Build, because the previous target went with its tree.
    target_ = reinterpret_cast<Target*>(Find(u"t"));
    return Slider_From(Gadget_Node(Find(u"s")));
  }
  // True when the slider took the key.
  static bool Key(Slider* s, uint32_t key) {
    KeyEvent e{key, 0, 0};
    return Gadget_HandleEvent(Slider_Gadget(s), UIEV_KEY_DOWN, reinterpret_cast<intptr_t>(&e), nullptr) == ERR_NONE;
  }
  // Expects the slider to take the event. The slider sits at 0,0, so x is also the distance along
  // a horizontal track.
  static void Pointer(Slider* s, uint32_t code, int32_t x, int32_t y) {
    PointerEvent e{{x, y}, 0};
    EXPECT_EQ(Gadget_HandleEvent(Slider_Gadget(s), code, reinterpret_cast<intptr_t>(&e), nullptr), ERR_NONE);
  }
  static UiRect ThumbRect(Slider* s) { return Gadget_Rect(s->Thumb); }
  Target* target_ = nullptr;
};

// Volume's range of 100 gives a step of 2, so 50 becomes 52. The keys work from the value now in
// the target, without a sync in between.
TEST_F(SliderTest, ArrowsStepByTheRange) {
  Slider* s = Build("Volume");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->Thumb, nullptr);
  target_->Volume = 50;
  EXPECT_TRUE(Key(s, KEY_RIGHT));
  EXPECT_EQ(target_->Volume, 52);
  // A held key steps like a fresh press: 52 to 50 here, then 48 with the next one.
  EXPECT_TRUE(Key(s, KEY_LEFT | KEY_HOLD));
  EXPECT_TRUE(Key(s, KEY_LEFT));
  EXPECT_EQ(target_->Volume, 48);
  EXPECT_FALSE(Key(s, KEY_UP));  // not this slider's axis
  EXPECT_EQ(target_->Volume, 48);
  // 99 + 2 would pass the maximum, so the step stops at 100.
  target_->Volume = 99;
  EXPECT_TRUE(Key(s, KEY_RIGHT));
  EXPECT_EQ(target_->Volume, 100);

  s = Build("Seek");
  target_->Seek = 1800000;
  EXPECT_TRUE(Key(s, KEY_RIGHT));
  EXPECT_EQ(target_->Seek, 1800000 + 3600000 / 32);
  // The pairs 128/129 and 256/257 pin the ranges at which the step doubles. The largest range
  // steps by a 32nd, 3600000 / 32 = 112500.
  struct Case {
    int32_t Range, Step;
  } cases[] = {{100, 2}, {128, 2}, {129, 4}, {256, 4}, {257, 8}, {3600000, 112500}};
  for (const Case& c : cases) EXPECT_EQ(Slider_Step(c.Range), c.Step) << c.Range;
}

// A thumb 10 long leaves 90 of the 100 pixels to travel, so half way starts at 45.
TEST_F(SliderTest, ThePositionPlacesTheThumb) {
  // The test thumb reports no size: it is as wide as the slider is high.
  Slider* s = Build("Volume");
  target_->Volume = 50;
  Control_SyncFromTarget(&s->Base);
  EXPECT_EQ(uitest::RectText(ThumbRect(s)), "(45,0,55,10)");
  // Page 1:4: at least a quarter of the track.
  const Fraction quarter{1, 4};
  // A quarter page makes the thumb 25 long and leaves 75 to travel; half of that is 37.5, expected
  // as 38. Setting the page must move the thumb without a sync.
  ASSERT_EQ(Node_Set(Slider_Node(s), SLIDER_PARAM_PAGE, &quarter, sizeof(quarter)), ERR_NONE);
  EXPECT_EQ(uitest::RectText(ThumbRect(s)), "(38,0,63,10)");
  // Inverse on a vertical slider: 0 sits at the bottom.
  s = Build("Volume", "Inverse=\"1\"", true);
  target_->Volume = 0;
  Control_SyncFromTarget(&s->Base);
  EXPECT_EQ(uitest::RectText(ThumbRect(s)), "(0,90,10,100)");
  EXPECT_TRUE(Key(s, KEY_UP));  // up the track is up the volume
  EXPECT_EQ(target_->Volume, 2);
  // A fraction shows itself.
  s = Build("Ratio");
  // 3/9 of the 90 pixels of travel is 30. The fraction need not be reduced.
  target_->Ratio = Fraction{3, 9};
  Control_SyncFromTarget(&s->Base);
  EXPECT_EQ(uitest::RectText(ThumbRect(s)), "(30,0,40,10)");
}

TEST_F(SliderTest, ATargetWithoutAPositionDisablesTheSlider) {
  Slider* s = Build("Name");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(Slider_Gadget(s)->Flags & GADGET_DISABLED);
  EXPECT_FALSE(s->Thumb->Flags & GADGET_VISIBLE);
  // The same checks on a param with a position show that the flags above come from the target's
  // type.
  s = Build("Volume");
  EXPECT_FALSE(Slider_Gadget(s)->Flags & GADGET_DISABLED);
  EXPECT_TRUE(s->Thumb->Flags & GADGET_VISIBLE);
}

// The thumb's centre travels from x 5 to 95, so 50 is (50 - 5) / 90, half of 3600000. The press
// already writes a position, after "drag 1", and the release writes its own before "drag 0".
TEST_F(SliderTest, ADragFollowsThePointerAndEndsAfterTheLastPosition) {
  Slider* s = Build("Seek");
  Pointer(s, UIEV_POINTER_DOWN, 5, 5);  // the thumb's centre at the start
  EXPECT_TRUE(Control_IsPushed(Slider_Gadget(s)));
  Pointer(s, UIEV_POINTER_MOVE, 50, 5);
  Pointer(s, UIEV_POINTER_UP, 95, 5);
  EXPECT_FALSE(Control_IsPushed(Slider_Gadget(s)));
  EXPECT_EQ(g_events, (std::vector<std::string>{"drag 1", "seek 0", "seek 1800000", "seek 3600000", "drag 0"}));
}

// The span from INT_MIN to INT_MAX is 2^32 - 1, too large for the int32_t range, so the test
// compares proportions, not raw positions. Three quarters of the span from INT_MIN is about
// 1073741823, or INT_MAX / 2, with 2 allowed for rounding. Both ends must be hit exactly.
TEST_F(SliderTest, AFullRangeIntKeepsItsProportions) {
  Slider* s = Build("Wide");
  target_->Wide = 0;
  SliderPosition p{};
  ASSERT_TRUE(Slider_GetPosition(s, &p));
  EXPECT_GT(p.Range, 0);
  EXPECT_NEAR(static_cast<double>(p.Pos) / p.Range, 0.5, 1e-6);
  ASSERT_EQ(Slider_SetPosition(s, SliderPosition{3, 4}), ERR_NONE);
  EXPECT_NEAR(target_->Wide, INT_MAX / 2, 2);
  ASSERT_EQ(Slider_SetPosition(s, SliderPosition{1, 1}), ERR_NONE);
  EXPECT_EQ(target_->Wide, INT_MAX);
  ASSERT_EQ(Slider_SetPosition(s, SliderPosition{0, 1}), ERR_NONE);
  EXPECT_EQ(target_->Wide, INT_MIN);
}

// The thumb's pixels at 0, 50 and 100 %: (100 - 10) * pos / range from
// the left edge, drawn from the rule.
TEST_F(SliderTest, PaintsTheThumbAtItsPosition) {
  for (const int32_t volume : {0, 50, 100}) {
    Slider* s = Build("Volume");
    target_->Volume = volume;
    Control_SyncFromTarget(&s->Base);
    // A fresh canvas for each volume, so pixels of the previous thumb cannot remain. Everything
    // outside the thumb is expected to be 0.
    uitest::MemoryCanvas canvas(100, 10);
    Gadget_Paint(Slider_Gadget(s), &canvas.Base, UiRect{0, 0, 100, 10});
    const int32_t left = 90 * volume / 100;
    int wrong = 0;
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        const uint32_t want = x >= left && x < left + 10 ? 255 : 0;
        // wrong counts each bad pixel but only the first three are printed; the check after the
        // loops reports the total.
        if (canvas.Pixels[y * 100 + x] != want && ++wrong <= 3)
          ADD_FAILURE() << volume << "%: pixel " << x << "," << y << " is " << canvas.Pixels[y * 100 + x];
      }
    EXPECT_EQ(wrong, 0) << volume;
  }
}

}  // namespace
}  // namespace skintest
