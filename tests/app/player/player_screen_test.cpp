// The player window with the program's classes on the headless device
// screen: the test skin plays a still H.264 picture (screen.mp4) given on
// the command line and is paused; the viewport's middle shows ffmpeg's
// decode of it within 2 per colour value, and the viewport's border
// shows in its style's colour around it. The colour profile is "Native"
// (no adjustment); the output keeps its other defaults. Through the GDI
// output (the desktop's) and through the DirectDraw overlay of the desktop
// profile with the simulated library, whose overlay shows where the
// viewport paints its colour key (with dithering off there). The screens
// are written to <build>/artefacts/ui/player_paused*.png.
#include <algorithm>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/player/app.h"
#include "engine/player/player.h"
#include "engine/graph/profile.h"
#include "platform/sim/compositor.h"
#include "platform/sim/ddraw.h"
#include "tests/app/window/native_ui_fixture.h"
#include "video_out/ddraw/ddraw_output.h"
#include "video_out/gdi/gdi_output.h"

namespace nativetest {
namespace {

constexpr int32_t kWidth = 176, kHeight = 144;
constexpr char kScreen[] = "screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n";

class PlayerScreenTest : public NativeUiTest {
 protected:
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
  // Starts the device of this profile, plays screen.mp4 in the test skin's
  // window and pauses it past its first picture (the ones after it are all
  // the same); answers the client's origin on the screen.
  // Starts the device of this profile with the program's classes and the
  // file (under tests/data) on the command line, colours unadjusted.
  void StartWith(const std::string& profile, const std::string& file) {
    ASSERT_NO_FATAL_FAILURE(Start(profile, true, App_RegisterBuiltInClasses));
    char16_t path[MAXPATH];
    const std::string host = testsupport::DataDir() + "/" + file;
    ASSERT_EQ(PlatPath_FromHost(host.c_str(), path, CountOf(path)), ERR_NONE);
    (void)Node_SetString(&ctx_->Base.Base, PLATFORM_CMDLINE, (u"\"" + std::u16string(path) + u"\"").c_str());
    player_ = Node_FindSingleton(ctx_, PLAYER_CLASS);
    ASSERT_NE(player_, nullptr);
    Node* colors = Node_FindSingleton(ctx_, COLOR_PROFILE_CLASS);
    ASSERT_NE(colors, nullptr);
    const int8_t native[COLOR_VALUE_SIZE] = {};
    ASSERT_EQ(Node_Set(colors, PROFILE_VALUE, native, sizeof(native)), ERR_NONE);
  }
  void PlayAndPause(const std::string& profile, Point* client, bool dither = true) {
    ASSERT_NO_FATAL_FAILURE(StartWith(profile, "video_out/screen.mp4"));
    if (!dither) {
      ASSERT_EQ(Node_SetInt(player_, PLAYER_DITHER, 0), ERR_NONE);
    }
    const Fraction natural{1, 1};  // the picture at its own size, centred
    ASSERT_EQ(Node_Set(player_, PLAYER_SKIN_ZOOM, &natural, sizeof(natural)), ERR_NONE);
    ASSERT_NO_FATAL_FAILURE(LoadPackageFile("ui/player.cps"));
    NativeWindow* main = Show(u"main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Node_GetInt(player_, PLAYER_VOUT_FRAMES) > 1; }))
        << "state " << Node_GetInt(player_, PLAYER_STATE);
    ASSERT_EQ(Node_SetInt(player_, PLAYER_PLAY, 0), ERR_NONE);
    ASSERT_TRUE(PumpUntil([&] { return Node_GetInt(player_, PLAYER_STATE) == PLAYER_STATE_STOPPED; }));
    for (int i = 0; i < 20; ++i) {  // the last picture painted
      clock_.Advance(10);
      (void)PlatMsg_Pump();
    }
    client->x = client->y = 0;
    ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main), &client->x, &client->y));
  }
  // The viewport (192 x 160 at the client's top left) on a composed
  // screen of 240 pixels a row (0x00RRGGBB): the picture in its middle
  // within 2 of ffmpeg's, the border's colour around it (each strip, its
  // corners and the pixels next to the picture).
  static void ExpectViewport(const std::vector<uint32_t>& screen, Point client) {
    auto at = [&](int32_t x, int32_t y) { return screen[static_cast<size_t>(client.y + y) * 240 + client.x + x]; };
    const std::string reference = testsupport::ReadFile(testsupport::DataDir() + "/ui/player_frame.rgb");
    ASSERT_EQ(reference.size(), static_cast<size_t>(kWidth * kHeight * 3));
    int worst = 0, off = 0;
    for (int32_t row = 0; row < kHeight; ++row)
      for (int32_t col = 0; col < kWidth; ++col) {
        const uint32_t got = at((192 - kWidth) / 2 + col, (160 - kHeight) / 2 + row);
        const uint8_t channels[3] = {static_cast<uint8_t>(got >> 16), static_cast<uint8_t>(got >> 8),
                                     static_cast<uint8_t>(got)};
        const auto* want = reinterpret_cast<const uint8_t*>(reference.data()) + (row * kWidth + col) * 3;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(channels[c] - want[c]);
          worst = std::max(worst, d);
          off += d > 2;
        }
      }
    EXPECT_LE(worst, 2) << off << " colour values further off";
    constexpr uint32_t kBorder = 0x102040;  // the style "border"
    for (const auto& p : {Point{0, 0}, Point{191, 0}, Point{0, 159}, Point{191, 159}, Point{96, 7}, Point{96, 152},
                          Point{7, 80}, Point{184, 80}, Point{3, 158}, Point{189, 4}})
      EXPECT_EQ(at(p.x, p.y), kBorder) << p.x << "," << p.y;
  }
  Node* player_ = nullptr;
};

TEST_F(PlayerScreenTest, APausedPictureShowsInTheViewportInsideItsBorder) {
  Point client{};
  ASSERT_NO_FATAL_FAILURE(PlayAndPause(kScreen, &client));
  EXPECT_EQ(static_cast<FourCC>(Node_GetInt(player_, PLAYER_VOUT)), GDI_OUTPUT_CLASS);
  ExpectViewport(Screen("player_paused"), client);
}

// The desktop profile with the DirectDraw library: its overlay shows the
// picture where the viewport painted the colour key.
TEST_F(PlayerScreenTest, TheDirectDrawOverlayShowsWhereTheViewportPaintsTheKey) {
  const std::string profile = testsupport::ReadFile(testsupport::DataDir() + "/devices/desktop-ddraw.device");
  ASSERT_FALSE(profile.empty());
  Point client{};
  // Dithering a YUV copy lays an ordered pattern of -2 to +1 on the luma:
  // off, to compare the picture itself.
  ASSERT_NO_FATAL_FAILURE(PlayAndPause(profile + kScreen, &client, false));
  EXPECT_EQ(static_cast<FourCC>(Node_GetInt(player_, PLAYER_VOUT)), DDRAW_OUTPUT_CLASS);
  ASSERT_TRUE(SimDDraw_OverlayShown());
  PlayerVideoArea area{};
  reinterpret_cast<const PlayerVmt*>(player_->Vmt)->GetVideoArea(player_, &area);
  EXPECT_NE(area.ColorKey, -1);
  (void)Screen("player_paused_ddraw_primary");  // the key under the video
  std::vector<uint32_t> screen;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(SimDDraw_Compose(&screen, &w, &h));
  ASSERT_EQ(w, 240);
  const std::string folder = std::string(VELMORA_ARTEFACT_DIR) + "/ui";
  EXPECT_TRUE(SimComp_WritePng((folder + "/player_paused_ddraw.png").c_str(), screen, w, h));
  ExpectViewport(screen, client);
}

// An MP3's embedded cover in a viewport without a style of its own over a
// frame (as the built-in skin's cover frame lies): the window paints the
// frame under the picture whenever it paints there, and the output draws
// the still picture again into that paint. tools/fixtures/cover_song.sh
// makes the file (its cover one colour) and ffmpeg's decode of the cover.
TEST_F(PlayerScreenTest, AnEmbeddedCoverStaysInAViewportOverAFrame) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kScreen, "ui/cover_song.mp3"));
  ASSERT_EQ(LoadText(R"(<SKIN><style NAME="frame" BackColor="#102040"/>
    <app NAME="main" TypeFilter="VAI"><mode NAME="normal" DEFAULT="1">
      <fill NAME="frame" LEFT="0" TOP="0" WIDTH="192" HEIGHT="160" Style="frame"/>
      <viewport NAME="cover" LEFT="8" TOP="8" WIDTH="176" HEIGHT="144"/>
    </mode></app></SKIN>)"),
            ERR_NONE);
  NativeWindow* main = Show(u"main");
  ASSERT_NE(main, nullptr);
  Point client{};
  ASSERT_TRUE(PlatWin_ClientToScreen(Handle(main), &client.x, &client.y));
  const std::string cover = testsupport::ReadFile(testsupport::DataDir() + "/ui/cover_song.rgb");
  ASSERT_EQ(cover.size(), 32u * 24 * 3);
  const auto* want = reinterpret_cast<const uint8_t*>(cover.data()) + (12 * 32 + 16) * 3;
  // The frame's middle (the cover's, scaled to fit) within 4 of ffmpeg's
  // decode of the cover.
  auto shown = [&](const char* name) {
    const std::vector<uint32_t> screen = Screen(name);
    const uint32_t got = screen[static_cast<size_t>(client.y + 80) * 240 + client.x + 96];
    const int r = static_cast<int>(got >> 16 & 0xFF), g = static_cast<int>(got >> 8 & 0xFF),
              b = static_cast<int>(got & 0xFF);
    return std::abs(r - want[0]) <= 4 && std::abs(g - want[1]) <= 4 && std::abs(b - want[2]) <= 4;
  };
  ASSERT_TRUE(PumpUntil([&] { return shown("cover_shown"); })) << "state " << Node_GetInt(player_, PLAYER_STATE);
  ASSERT_EQ(Node_SetInt(player_, PLAYER_PLAY, 0), ERR_NONE);
  // The whole window painted again, frame and all: the cover stays.
  ASSERT_TRUE(PlatWin_Redraw(Handle(main), nullptr, nullptr, PLATRDW_INVALIDATE | PLATRDW_ALLCHILDREN));
  for (int i = 0; i < 20; ++i) {
    clock_.Advance(10);
    (void)PlatMsg_Pump();
  }
  EXPECT_TRUE(shown("cover_repainted"));
}

}  // namespace
}  // namespace nativetest
