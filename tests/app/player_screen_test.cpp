// The player window with the program's classes on the headless device
// screen: the test skin plays a still H.264 picture (screen.mp4) given on
// the command line and is paused; the viewport's middle shows ffmpeg's
// decode of it, and the margin around it is one plain colour. The GDI
// output converts colours its own way (black comes out at 16, chroma edges
// are not interpolated), so the picture is compared by its mean difference,
// which a placement one pixel off more than doubles; and it paints the
// viewport's margins itself, over the viewport's border. The screen is
// written to <build>/artefacts/ui/player_paused.png.
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "app/player_app.h"
#include "engine/player/player.h"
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
  const Fraction natural{1, 1};  // the picture at its own size, centred
  ASSERT_EQ(Node_Set(player, PLAYER_SKIN_ZOOM, &natural, sizeof(natural)), ERR_NONE);
  ASSERT_NO_FATAL_FAILURE(LoadPackageFile("ui/player.cps"));
  NativeWindow* main = Show(u"main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Node_GetInt(player, PLAYER_VOUT_FRAMES) > 0; }))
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
  int64_t sum = 0;
  for (int32_t row = 0; row < kHeight; ++row)
    for (int32_t col = 0; col < kWidth; ++col) {
      const uint32_t got = Pixel(left + col, top + row);  // 0x00BBGGRR
      const auto* want = reinterpret_cast<const uint8_t*>(reference.data()) + (row * kWidth + col) * 3;
      for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>((got >> (8 * c)) & 0xFF) - want[c]);
    }
  EXPECT_LT(static_cast<double>(sum) / (kWidth * kHeight * 3), 6.0);
  const uint32_t margin = Pixel(x + 1, y + 1) & 0xFFFFFF;
  for (const auto& p : {Point{x + 190, y + 4}, Point{x + 3, y + 158}, Point{x + 189, y + 157}, Point{x + 4, y + 80}})
    EXPECT_EQ(Pixel(p.x, p.y) & 0xFFFFFF, margin) << p.x - x << "," << p.y - y;
}

}  // namespace
}  // namespace nativetest
