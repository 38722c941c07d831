// Transforms over painted gadgets: the pixels at 50 % opacity and nested,
// a scale about the top left, and the fades (AnimHide 0 or less at once,
// a fade stepping on the timer).
#include <cstdlib>
#include <string>

#include "tests/ui/memory_canvas.h"
#include "tests/ui/recording_timer.h"
#include "tests/ui/ui_fixture.h"
#include "ui/controls/transform.h"

namespace uitest {
namespace {

// Paints solid rectangles through transforms onto a small memory canvas and checks the pixels,
// then checks hiding and showing with and without a fade. The fixture registers the classes and
// makes a 10 x 10 window; Fill and MakeTransform put gadgets into it, and Paint returns the
// result. No test waits for time to pass: the fade test calls the timer's callback itself, one
// call for each step.
constexpr FourCC kOpaque = FOURCC("TOPQ");

// Fills its rectangle with its colour (0x00BBGGRR).
struct Opaque {
  Gadget Base;
  uint32_t Colour;
};

// Writes the colour straight into the pixels without blending, so a mixed colour in a result
// cannot come from here. Clipping is done in gadget coordinates, and Device then maps the
// rectangle to pixels, which is where a scale shows.
void OpaquePaint(Gadget* g, Canvas* canvas, const UiRect* clip) {
  const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
  MemoryCanvas* m = MemoryCanvas::Of(canvas);
  const UiRect d = m->Device(r);
  for (int32_t y = d.Top; y < d.Bottom; ++y)
    for (int32_t x = d.Left; x < d.Right; ++x) m->Pixels[y * m->Width + x] = reinterpret_cast<Opaque*>(g)->Colour;
  GadgetBase_Paint(g, canvas, clip);
}

const MetaEntry kOpaqueClass[] = {
    MetaClass(kOpaque),
    MetaSize<Opaque>(),
    META_METHOD(GadgetVmt, Paint, OpaquePaint),
    MetaEnd(FOURCC("UIGD")),
};

constexpr uint32_t kRed = 0x0000ff, kBlue = 0xff0000;
constexpr int32_t kHalf = TRANSFORM_ONE / 2;

class TransformTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The recording timer is registered with the others so that TimerOf has a timer whose state
    // and callback the tests can reach.
    for (const MetaEntry* block : {g_DrawableClasses, g_TransformClass, kOpaqueClass, kRecordingTimerClass})
      Class_Register(ctx(), block, nullptr);
    window_ = MakeWindow(10, 10);
  }
  Gadget* Place(Gadget* g, UiRect r) {
    SetInt(g, GADGET_PARAM_ALIGN, ALIGN_CUSTOM);
    (void)Gadget_SetRect(g, r);
    return g;
  }
  Gadget* Fill(Gadget* parent, UiRect r, uint32_t colour) {
    Gadget* g = Place(Make(kOpaque, parent), r);
    // The flag agrees with OpaquePaint, which covers the whole rectangle.
    g->Flags |= GADGET_OPAQUE;
    reinterpret_cast<Opaque*>(g)->Colour = colour;
    return g;
  }
  // Covers the whole window. Opacity and scale go through Node_Set, as params, not into the
  // struct.
  Transform* MakeTransform(Gadget* parent, int32_t opacity, int32_t scale = TRANSFORM_ONE) {
    Gadget* g = Place(Make(CLASS_TRANSFORM, parent), {0, 0, 10, 10});
    EXPECT_EQ(Node_Set(Gadget_Node(g), TRANSFORM_PARAM_OPACITY, &opacity, sizeof(opacity)), ERR_NONE);
    EXPECT_EQ(Node_Set(Gadget_Node(g), TRANSFORM_PARAM_SCALE, &scale, sizeof(scale)), ERR_NONE);
    return Transform_From(Gadget_Node(g));
  }
  // The window painted on a 10 x 10 canvas.
  std::vector<uint32_t> Paint() {
    MemoryCanvas canvas(10, 10);
    Gadget_Paint(window_, &canvas.Base, UiRect{0, 0, 10, 10});
    // Every painting test passes through here, so each also checks that the canvas gets back its
    // lock count and full opacity after the transforms.
    EXPECT_EQ(canvas.Base.LockCount, 0);
    EXPECT_EQ(canvas.Base.Opacity, TRANSFORM_ONE);
    return canvas.Pixels;
  }
  // Compares the three colour bytes one by one, since blending may round each differently. The top
  // byte is ignored.
  static bool Near(uint32_t pixel, uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > tolerance)
        return false;
    return true;
  }
  Gadget* window_ = nullptr;
};

// Half of 255 is 127.5, so red and blue may each come out as 127 or 128; hence the tolerance of 1.
TEST_F(TransformTest, HalfOpacityBlendsWithWhatLiesBeneath) {
  Fill(window_, {0, 0, 10, 10}, kRed);
  Transform* t = MakeTransform(window_, kHalf);
  Fill(Transform_Gadget(t), {0, 0, 10, 10}, kBlue);
  EXPECT_TRUE(Gadget_Has(Transform_Gadget(t), GADGET_TRANSLUCENT));
  for (uint32_t p : Paint()) ASSERT_TRUE(Near(p, 0x800080, 1)) << std::hex << p;
}

// Half of a half leaves a quarter of blue, 255 / 4 or about 0x40, and three quarters of red, about
// 0xc0. Two blends can round twice, so 2 is allowed.
TEST_F(TransformTest, NestedTransformsMultiplyTheirOpacity) {
  Fill(window_, {0, 0, 10, 10}, kRed);
  Transform* outer = MakeTransform(window_, kHalf);
  Transform* inner = MakeTransform(Transform_Gadget(outer), kHalf);
  Fill(Transform_Gadget(inner), {0, 0, 10, 10}, kBlue);
  for (uint32_t p : Paint()) ASSERT_TRUE(Near(p, 0x4000c0, 2)) << std::hex << p;  // a quarter blue
}

// The 2 x 3 rectangle doubles to 4 x 6 with its corner still at 0,0. At full opacity nothing is
// mixed, so the pixels must match exactly.
TEST_F(TransformTest, ScaleStretchesAboutTheTopLeft) {
  Fill(window_, {0, 0, 10, 10}, kRed);
  Transform* t = MakeTransform(window_, TRANSFORM_ONE, 2 * TRANSFORM_ONE);
  Fill(Transform_Gadget(t), {0, 0, 2, 3}, kBlue);
  const std::vector<uint32_t> pixels = Paint();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      ASSERT_EQ(pixels[y * 10 + x], x < 4 && y < 6 ? kBlue : kRed) << x << "," << y;
}

TEST_F(TransformTest, HidingWithoutAPositiveDurationIsImmediate) {
  for (Tick duration : {0, -655}) {
    Transform* t = MakeTransform(window_, TRANSFORM_ONE);
    ASSERT_EQ(Node_Set(Gadget_Node(Transform_Gadget(t)), TRANSFORM_PARAM_ANIM_HIDE, &duration, sizeof(duration)),
              ERR_NONE);
    ASSERT_EQ(Gadget_SetVisible(Transform_Gadget(t), false), ERR_NONE);
    EXPECT_FALSE(Gadget_Has(Transform_Gadget(t), GADGET_VISIBLE)) << duration;
    EXPECT_EQ(t->Current, 0);
    // Either outcome is accepted: no timer was made, or there is one that is not running.
    GadgetTimer* timer = TimerOf(Transform_Gadget(t));
    EXPECT_TRUE(!timer || !Timer_IsRunning(timer));
  }
}

TEST_F(TransformTest, FadesStepOnTheTimer) {
  Transform* t = MakeTransform(window_, TRANSFORM_ONE);
  Gadget* g = Transform_Gadget(t);
  ASSERT_TRUE(Gadget_Has(g, GADGET_ACTIVE));
  // Two periods make each callback worth half of the opacity, so one step lands on kHalf and the
  // second ends the fade.
  const Tick twoPeriods = 2 * TRANSFORM_FADE_PERIOD;
  ASSERT_EQ(Node_Set(Gadget_Node(g), TRANSFORM_PARAM_ANIM_SHOW, &twoPeriods, sizeof(twoPeriods)), ERR_NONE);
  ASSERT_EQ(Node_Set(Gadget_Node(g), TRANSFORM_PARAM_ANIM_HIDE, &twoPeriods, sizeof(twoPeriods)), ERR_NONE);
  ASSERT_EQ(Gadget_SetVisible(g, false), ERR_NONE);
  GadgetTimer* timer = TimerOf(g);
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(Timer_IsRunning(timer));
  EXPECT_EQ(timer->Period, TRANSFORM_FADE_PERIOD);
  EXPECT_TRUE(Gadget_Has(g, GADGET_VISIBLE));  // visible while it fades
  timer->Callback(g, timer);
  EXPECT_EQ(t->Current, kHalf);
  EXPECT_TRUE(Gadget_Has(g, GADGET_TRANSLUCENT));
  // The gadget loses GADGET_VISIBLE in this last step, not when hiding was asked for; otherwise
  // the fade could not be seen.
  timer->Callback(g, timer);
  EXPECT_EQ(t->Current, 0);
  EXPECT_FALSE(Timer_IsRunning(timer));
  EXPECT_FALSE(Gadget_Has(g, GADGET_VISIBLE));
  // Showing from hidden fades in from nothing to Opacity.
  ASSERT_EQ(Gadget_SetVisible(g, true), ERR_NONE);
  EXPECT_TRUE(Gadget_Has(g, GADGET_VISIBLE));
  EXPECT_TRUE(Timer_IsRunning(timer));
  // The timer found while hiding is used again for showing. Two steps lead from 0 back to
  // TRANSFORM_ONE, and the second stops it.
  timer->Callback(g, timer);
  timer->Callback(g, timer);
  EXPECT_EQ(t->Current, TRANSFORM_ONE);
  EXPECT_FALSE(Timer_IsRunning(timer));
}

}  // namespace
}  // namespace uitest
