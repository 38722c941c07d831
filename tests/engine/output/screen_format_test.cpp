#include "engine/output/screen_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "tests/framework/device/device_fixture.h"

namespace {

using device_test::UseProfile;
using device_test::UseProfileWith;

// A Platform created as the device of the profile set before.
class ScreenFormatTest : public ::testing::Test {
 protected:
  void TearDown() override { Context_Destroy(context_); }
  Context* Create() {
    Context_Destroy(context_);
    context_ = Context_Create(nullptr, App_SetIdentity);
    return context_;
  }
  Context* context_ = nullptr;
};

TEST_F(ScreenFormatTest, TheScreenAsAPictureFormat) {
  UseProfile("pocketpc-2003");  // 240 x 320, 5:6:5
  VideoFormat f;
  Platform_GetScreenFormat(Create(), &f);
  EXPECT_EQ(f.Width, 240);
  EXPECT_EQ(f.Height, 320);
  EXPECT_EQ(f.Aspect, ASPECT_ONE);
  EXPECT_EQ(f.Direction, 0);
  EXPECT_EQ(f.Pitch, 480);
  EXPECT_EQ(f.Pixel.Flags, PF_RGB | PF_SCREEN);
  EXPECT_EQ(f.Pixel.BitCount, 16);
  EXPECT_EQ(f.Pixel.RMask, 0xF800u);
  EXPECT_EQ(f.Pixel.GMask, 0x07E0u);
  EXPECT_EQ(f.Pixel.BMask, 0x001Fu);
  EXPECT_EQ(f.Palette, nullptr);

  UseProfile("pocketpc-cards");  // an 8-bit palette screen
  Platform_GetScreenFormat(Create(), &f);
  EXPECT_EQ(f.Pixel.Flags, PF_PALETTE | PF_SCREEN);
  EXPECT_EQ(f.Pixel.BitCount, 8);
  EXPECT_EQ(f.Pitch, 240);
  ASSERT_NE(f.Palette, nullptr);
  EXPECT_EQ(f.Palette[255 * PALETTE_ENTRY_SIZE], 255);  // the system palette's last entry is white
}

// Pictures fitted to a 480 x 640 screen turned by 90 degrees (rotation 5),
// by 270 degrees (3), unturned, and to a square screen.
TEST_F(ScreenFormatTest, PicturesAreDoubledAndTurnedToFitTheScreen) {
  const struct {
    const char* Lines;  // over pocketpc-phone (480 x 640, turned by 90 degrees)
    int32_t Width, Height;
    int32_t Direction;
    bool Rotate;
    bool Doubled;
    int32_t Expected;  // direction
  } kCases[] = {
      {"", 240, 320, 0, true, true, 5},          // doubled, turned with the screen
      {"", 640, 480, 0, true, false, 5},         // turned, it fills the screen
      {"", 480, 640, 0, true, false, 0},         // turned, it would fit only the other way: turned back
      {"", 480, 640, 0, false, false, 0},        // fits as it is
      {"", 640, 480, 0, false, false, 5},        // fits only the other way round
      // Its own direction, then the screen's: bottom-up rows turned by a
      // quarter are stored exchanged and mirrored both ways.
      {"", 320, 240, DIR_MIRRORY, true, true, 7},
      {"orientation = 270", 480, 640, 0, true, false, 0},  // 3, exclusive-ored with 3
      {"orientation = 270", 640, 480, 0, false, false, 3},
      {"orientation = 0", 640, 480, 0, true, false, 5},
      {"screen = 480x480x16", 640, 480, 0, false, false, 0},  // a square screen turns nothing
      {"screen = 480x480x16", 240, 240, 0, false, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.Lines) + " " + std::to_string(c.Width) + "x" + std::to_string(c.Height) +
                 (c.Rotate ? " with rotation" : ""));
    UseProfileWith("pocketpc-phone", c.Lines);
    VideoFormat f{};
    f.Width = c.Width;
    f.Height = c.Height;
    f.Direction = c.Direction;
    f.Pixel.Flags = PF_RGB;
    Platform_AdjustForScreen(Create(), &f, c.Rotate);
    EXPECT_EQ((f.Pixel.Flags & PF_HALF_SIZE) != 0, c.Doubled);
    EXPECT_EQ(f.Direction, c.Expected);
    EXPECT_EQ(f.Width, c.Width);  // the size stays
  }
}

// On a turned screen a picture stored in any direction of its own places
// each pixel where its own direction, then the screen's turn, places it:
// rectangles read both with the mirrors after the exchange of x and y.
TEST_F(ScreenFormatTest, ATurnedAndMirroredPictureLandsWhereBothTurnsPutIt) {
  for (const char* lines : {"orientation = 90", "orientation = 180", "orientation = 270"}) {
    UseProfileWith("pocketpc-phone", lines);  // 480 x 640
    Context* context = Create();
    const int32_t rotation = Platform_GetRotation(context);
    ASSERT_GT(rotation, 0) << lines;
    for (int32_t own = 0; own < 8; ++own) {
      SCOPED_TRACE(std::string(lines) + ", own direction " + std::to_string(own));
      // 100 x 60 stored: the screen's size neither way, so nothing is
      // doubled or turned back.
      VideoFormat f{};
      f.Width = 100, f.Height = 60, f.Direction = own, f.Pixel.Flags = PF_RGB;
      Platform_AdjustForScreen(context, &f, true);
      VideoFormat turn = f;
      turn.Direction = rotation;
      VideoFormat mid = f;  // the picture after its own direction
      mid.Direction = own;
      if (rotation & DIR_SWAPXY) std::swap(mid.Width, mid.Height);
      const int32_t w = (own & DIR_SWAPXY) ? mid.Height : mid.Width, h = (own & DIR_SWAPXY) ? mid.Width : mid.Height;
      for (const Rect& p : {Rect{0, 0, 1, 1}, Rect{w - 1, 0, 1, 1}, Rect{0, h - 1, 1, 1}, Rect{3, 7, 1, 1},
                            Rect{w - 4, h - 9, 1, 1}}) {
        Rect between{}, want{}, got{};
        PixFmt_TransformRect(&p, &between, &mid);
        PixFmt_TransformRect(&between, &want, &turn);
        PixFmt_TransformRect(&p, &got, &f);
        EXPECT_EQ(got.x, want.x) << p.x << "," << p.y;
        EXPECT_EQ(got.y, want.y) << p.x << "," << p.y;
      }
    }
  }
}

}  // namespace
