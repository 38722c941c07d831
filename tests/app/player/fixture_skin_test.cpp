// The toolkit's own gadgets painted on the device screen: the fixture skin
// (tests/data/ui/fixture.cps: fills, a circle, a polygon, a styled label, a
// picture through the bitmap over memory, a counter and a button) shows in
// the application window; probes read chosen pixels, and a pointer press
// on the button sets its target and changes the button's face. The same
// skin through SDL's window is what tools/ui_screen_check.sh compares with
// its committed screenshot.
#include <string>
#include <vector>

#include "app/window/native_controls.h"
#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "engine/graph/flow.h"
#include "engine/readers/raw_format.h"
#include "platform/os/path.h"
#include "tests/app/window/native_ui_fixture.h"
#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"
#include "ui/controls/drawables.h"
#include "video/picture/picture.h"

namespace nativetest {
namespace {

// The native desktop and windows with the toolkit's real gadgets, the
// picture decoders and the bitmap.
void RegisterFixtureClasses(Context* context) {
  for (const MetaEntry* block :
       {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses, g_SkinDataClass,
        g_NativeDesktopClasses, g_NativeWindowClasses, g_ControlClasses, g_DrawableClasses, g_ApplicationClass,
        g_DataHolderClasses, g_ImageClass, g_BitmapClass, g_FlowClasses, g_CodecClasses,
        g_DemuxerClass, g_RawFormatClasses, g_PictureDecoderClasses, g_PictureFileClasses})
    Class_Register(context, block, nullptr);
}

// Screen colours (0x00BBGGRR) of the skin's styles and picture.
constexpr uint32_t kRed = 0x0000E0, kGreen = 0x00B000, kBlue = 0xE00000, kGrey = 0x808080, kYellow = 0x00E0F0,
                   kWhite = 0xFFFFFF, kCyan = 0xFFFF00, kOrange = 0x0080FF;

class FixtureSkinTest : public NativeUiTest {
 protected:
  void SetUp() override { StartOn(true); }
  void StartOn(bool headless) {
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", headless, RegisterFixtureClasses);
  }

  // Loads the fixture skin and shows its application; origin_ is where the
  // window's client area lies on the screen.
  void ShowFixture() {
    ASSERT_NO_FATAL_FAILURE(LoadPackageFile("ui/fixture.cps"));
    main_ = Show(u"main");
    ASSERT_NE(main_, nullptr);
    (void)PlatMsg_Pump();
    int32_t x = 0, y = 0;
    ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main_), &x, &y));
    origin_ = Point{x, y};
  }
  // A pixel of the window's client area, 0x00BBGGRR.
  uint32_t At(int32_t x, int32_t y) { return Pixel(origin_.x + x, origin_.y + y) & 0xFFFFFF; }
  int32_t StatePos() { return Node_GetInt(Gadget_Node(Find(u"state")), COUNTER_PARAM_POS); }
  // A left press and release at a client point, through the platform's
  // input queue.
  void Press(int32_t x, int32_t y) {
    PlatInput_Button(PlatButton::Left, true, origin_.x + x, origin_.y + y);
    PlatInput_Button(PlatButton::Left, false, origin_.x + x, origin_.y + y);
    (void)PlatMsg_Pump();
  }

  NativeWindow* main_ = nullptr;
  Point origin_{};
};

TEST_F(FixtureSkinTest, TheSkinPaintsWhereItsGadgetsLieAndAPressChangesTheButton) {
  ShowFixture();
  const struct {
    const char* What;
    int32_t X, Y;
    uint32_t Colour;
  } probes[] = {
      {"fill, top left", 10, 10, kRed},
      {"fill, bottom right", 69, 49, kRed},
      {"circle, centre", 110, 30, kGreen},
      {"circle, left middle", 91, 30, kGreen},
      {"triangle, near its right angle", 152, 12, kBlue},
      {"triangle, along its long side", 175, 20, kBlue},
      {"label, right of the text", 145, 90, kWhite},
      {"picture, left half", 171, 71, kCyan},
      {"picture, right half", 200, 84, kOrange},
      {"button, released", 60, 130, kGrey},
  };
  for (const auto& p : probes) EXPECT_EQ(At(p.X, p.Y), p.Colour) << p.What;
  // Outside the shapes nothing of their colour is painted.
  const uint32_t outside[][2] = {{90, 10}, {129, 49}, {208, 38}, {71, 30}, {202, 70}};
  const uint32_t background = At(5, 5);
  for (const auto& o : outside) EXPECT_EQ(At(static_cast<int32_t>(o[0]), static_cast<int32_t>(o[1])), background);
  // The label's text is drawn in black on its white face.
  int dark = 0;
  for (int32_t y = 70; y < 94; ++y)
    for (int32_t x = 10; x < 150; ++x) dark += At(x, y) == 0;
  EXPECT_GT(dark, 20);

  EXPECT_EQ(StatePos(), 0);
  Press(60, 130);
  EXPECT_EQ(StatePos(), 1);
  EXPECT_EQ(At(60, 130), kYellow);
  EXPECT_EQ(At(10, 110), kYellow);
  EXPECT_EQ(At(109, 149), kYellow);
  EXPECT_EQ(At(110, 130), background);
  EXPECT_EQ(At(10, 10), kRed);  // the rest stays
  (void)Screen("fixture_skin");
}

#ifndef VELMORA_AUDIO_NO_SDL
// The same through SDL's window (its dummy driver here; under
// tools/ui_screen_check.sh a virtual X display): after the press the window
// shows the screen. With $VELMORA_UI_HOLD the test then writes "pressed"
// and the label's rectangle on the screen (where fonts may differ between
// machines) into that file and waits until the check script removes it.
class FixtureSkinSdlTest : public FixtureSkinTest {
 protected:
  void SetUp() override { StartOn(false); }
};

TEST_F(FixtureSkinSdlTest, APressShowsThroughSdl) {
  if (PlatScreen_Backend() != PlatScreenBackend::Window)
    GTEST_SKIP() << "this process's screen was chosen headless by an earlier test";
  ShowFixture();
  Press(60, 130);
  ASSERT_EQ(StatePos(), 1);
  (void)PlatMsg_Pump();  // presents at idle
  const std::vector<uint32_t> screen = Screen("fixture_skin_sdl");
  std::vector<uint32_t> shown(screen.size());
  ASSERT_TRUE(PlatScreen_ReadWindow(shown.data(), shown.size()));
  EXPECT_EQ(shown, screen);
  EXPECT_EQ(At(60, 130), kYellow);
  HoldForCheck("pressed\nlabel " + std::to_string(origin_.x + 10) + " " + std::to_string(origin_.y + 70) + " " +
               std::to_string(origin_.x + 149) + " " + std::to_string(origin_.y + 93) + "\n");
}
#endif

}  // namespace
}  // namespace nativetest
