// The player window with the program's classes on the headless device
// screen: the test skin plays a still H.264 picture (screen.mp4) given on
// the command line and is paused; the viewport's middle shows ffmpeg's
// decode of it within 2 per colour value, and the viewport's border
// shows in its style's colour around it. The colour profile is "Native"
// (no adjustment); the output keeps its other defaults. The screen is
// written to <build>/artefacts/ui/player_paused.png.
#include <algorithm>
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "app/player_app.h"
#include "engine/player/player.h"
#include "engine/profile.h"
#include "tests/app/native_ui_fixture.h"

namespace nativetest {
namespace {

constexpr int32_t kWidth = 176, kHeight = 144;

class PlayerScreenTest : public NativeUiTest {
 protected:
  void SetUp() override {
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", true, App_RegisterBuiltInClasses);
  }
  // Pumps with the clock running until done() holds (at most 20 s).
  template <typename Done>
  bool PumpUntil(Done done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      clock_.Advance(10);
      (void)PlatMsg_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(PlayerScreenTest, APausedPictureShowsInTheViewportInsideItsBorder) {
  char16_t video[MAXPATH];
  const std::string host = testsupport::DataDir() + "/video_out/screen.mp4";
  ASSERT_EQ(PlatPath_FromHost(host.c_str(), video, CountOf(video)), ERR_NONE);
  (void)Node_SetString(&ctx_->Base.Base, PLATFORM_CMDLINE, (u"\"" + std::u16string(video) + u"\"").c_str());
  Node* player = Node_FindSingleton(ctx_, PLAYER_CLASS);
  ASSERT_NE(player, nullptr);
  Node* colors = Node_FindSingleton(ctx_, COLOR_PROFILE_CLASS);
  ASSERT_NE(colors, nullptr);
  const int8_t native[COLOR_VALUE_SIZE] = {};
  ASSERT_EQ(Node_Set(colors, PROFILE_VALUE, native, sizeof(native)), ERR_NONE);
  const Fraction natural{1, 1};  // the picture at its own size, centred
  ASSERT_EQ(Node_Set(player, PLAYER_SKIN_ZOOM, &natural, sizeof(natural)), ERR_NONE);
  ASSERT_NO_FATAL_FAILURE(LoadPackageFile("ui/player.cps"));
  NativeWindow* main = Show(u"main");
  ASSERT_NE(main, nullptr);
  // Past the first picture: the ones after it are all the same.
  ASSERT_TRUE(PumpUntil([&] { return Node_GetInt(player, PLAYER_VOUT_FRAMES) > 1; }))
      << "state " << Node_GetInt(player, PLAYER_STATE);
  ASSERT_EQ(Node_SetInt(player, PLAYER_PLAY, 0), ERR_NONE);
  ASSERT_TRUE(PumpUntil([&] { return Node_GetInt(player, PLAYER_STATE) == PLAYER_STATE_STOPPED; }));
  for (int i = 0; i < 20; ++i) {  // the last picture painted
    clock_.Advance(10);
    (void)PlatMsg_Pump();
  }
  (void)Screen("player_paused");

  int32_t x = 0, y = 0;
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main), &x, &y));
  // The viewport is 192 x 160 at the client's top left; the picture lies
  // in its middle.
  const int32_t left = x + (192 - kWidth) / 2, top = y + (160 - kHeight) / 2;
  const std::string reference = testsupport::ReadFile(testsupport::DataDir() + "/ui/player_frame.rgb");
  ASSERT_EQ(reference.size(), static_cast<size_t>(kWidth * kHeight * 3));
  int worst = 0, off = 0;
  for (int32_t row = 0; row < kHeight; ++row)
    for (int32_t col = 0; col < kWidth; ++col) {
      const uint32_t got = Pixel(left + col, top + row);  // 0x00BBGGRR
      const auto* want = reinterpret_cast<const uint8_t*>(reference.data()) + (row * kWidth + col) * 3;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(static_cast<int>((got >> (8 * c)) & 0xFF) - want[c]);
        worst = std::max(worst, d);
        off += d > 2;
      }
    }
  EXPECT_LE(worst, 2) << off << " colour values further off";
  // The style "border": #102040. Each strip around the picture, its
  // corners and the pixels next to the picture.
  constexpr uint32_t kBorder = 0x402010;
  for (const auto& p : {Point{0, 0}, Point{191, 0}, Point{0, 159}, Point{191, 159}, Point{96, 7}, Point{96, 152},
                        Point{7, 80}, Point{184, 80}, Point{3, 158}, Point{189, 4}})
    EXPECT_EQ(Pixel(x + p.x, y + p.y) & 0xFFFFFF, kBorder) << p.x << "," << p.y;
}

}  // namespace
}  // namespace nativetest
