// What the player pushes to its video output (the layout, in the output's
// order), the settings that depend on the output, the background,
// foreground and suspension rules, the settings pages that forward to the
// player, and the node dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/advanced.h"
#include "framework/context/dump.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "platform/gui/shell.h"
#include "tests/engine/player/player_test_fixture.h"

namespace player_test {
namespace {

using player_fakes::kVideoOut;
using Settings = std::vector<std::pair<uint32_t, int32_t>>;

int CountNotice(void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

class PlayerOutputTest : public PlayerTest {
 protected:
  // Opens a media with a video and an audio track.
  void OpenVideo() {
    Media m;
    m.Tracks = {Track{PACKET_VIDEO, static_cast<int32_t>(player_fakes::kVideoCodec)}, Track{}};
    m.Frames = 40;
    Add(u"memtest://v.pfk", m);
    ASSERT_EQ(Open({u"memtest://v.pfk"}), ERR_NONE);
    ASSERT_TRUE(Rounds(
        [&] { return Get(PLAYER_LOADING) == 1 && core()->Pipeline.VideoOutput && !core()->Media.PendingOpen; }, 100));
  }
  std::vector<uint32_t> Ids(const Settings& settings) {
    std::vector<uint32_t> ids;
    for (const auto& [id, value] : settings) ids.push_back(id);
    return ids;
  }
  ErrorCode SetFraction(uint32_t id, Fraction f) { return Node_Set(player(), id, &f, sizeof(f)); }
  Fraction GetFraction(uint32_t id) {
    Fraction f{-9, -9};
    EXPECT_EQ(Node_Get(player(), id, &f, sizeof(f)), ERR_NONE);
    return f;
  }
  Node* Page(FourCC id) { return Node_FindSingleton(h_->ctx(), id); }
};

// Every change the layout follows gives the video output the whole layout
// in its order; the values come from the settings.
TEST_F(PlayerOutputTest, LayoutReachesTheVideoOutputInItsOrder) {
  const Rect viewport{10, 20, 160, 120};
  ASSERT_EQ(Node_Set(player(), PLAYER_SKIN_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
  OpenVideo();
  (void)Fakes().TakeVideoSettings();

  ASSERT_EQ(Set(PLAYER_SMOOTH, 2), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_DITHER, 1), ERR_NONE);
  (void)Fakes().TakeVideoSettings();
  ASSERT_EQ(Set(PLAYER_CLIPPING2, 1), ERR_NONE);
  const Settings pushed = Fakes().TakeVideoSettings();
  const std::vector<uint32_t> order{VOUT_FULLSCREEN, VOUT_VIEWPORT, VOUT_FX,          VOUT_ASPECT,
                                    VOUT_CLIP,       VOUT_VISIBLE,  VOUT_AUTO_PREROTATE, VOUT_UPDATE};
  EXPECT_EQ(Ids(pushed), order);
  const int32_t advanced = (Context_GetAdvanced(h_->ctx(), ADVP_LOOKUP) ? BLITFX_LOOKUP : 0) |
                           (Context_GetAdvanced(h_->ctx(), ADVP_SLOW_VIDEO) ? BLITFX_SLOW_VIDEO : 0);
  const Settings expected{{VOUT_FULLSCREEN, 0}, {VOUT_VIEWPORT, 160}, {VOUT_FX, BLITFX_SMOOTH_FINE | BLITFX_DITHER | advanced},
                          {VOUT_ASPECT, core()->Params.Aspect.Num}, {VOUT_CLIP, 1}, {VOUT_VISIBLE, 1},
                          {VOUT_AUTO_PREROTATE, core()->Params.AutoPreRot}, {VOUT_UPDATE, 0}};
  EXPECT_EQ(pushed, expected);
  EXPECT_EQ(Fakes().LastViewport.y, 20);

  // A zoom of 3/2 reaches the output as 16.16 scale factors.
  ASSERT_EQ(SetFraction(PLAYER_SKIN_ZOOM, Fraction{3, 2}), ERR_NONE);
  EXPECT_EQ(Fakes().LastFx.ScaleX, 98304);
  EXPECT_EQ(Fakes().LastFx.ScaleY, 98304);
  // The same zoom again is no change.
  (void)Fakes().TakeVideoSettings();
  ASSERT_EQ(SetFraction(PLAYER_SKIN_ZOOM, Fraction{6, 4}), ERR_NONE);
  EXPECT_TRUE(Fakes().TakeVideoSettings().empty());

  // Hidden video: the output is told at once and stays hidden through layouts.
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_HIDE_VIDEO), ERR_INVALID_PARAM);
  EXPECT_EQ(Fakes().TakeVideoSettings(), (Settings{{VOUT_VISIBLE, 0}, {VOUT_UPDATE, 0}}));
  ASSERT_EQ(Set(PLAYER_CLIPPING, 1), ERR_NONE);
  Settings hidden = Fakes().TakeVideoSettings();
  ASSERT_EQ(hidden.size(), order.size());
  EXPECT_EQ(hidden[5], (std::pair<uint32_t, int32_t>{VOUT_VISIBLE, 0}));
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_SHOW_VIDEO), ERR_NONE);
  EXPECT_EQ(Fakes().TakeVideoSettings()[5], (std::pair<uint32_t, int32_t>{VOUT_VISIBLE, 1}));
}

// Stop rewinds without a picture (the window shows its background) until
// play or a seek shows it again; an empty area (a view without a video
// area) hides it too. A hidden picture covers nothing of the area.
TEST_F(PlayerOutputTest, StopAndAnEmptyAreaHideThePicture) {
  const Rect viewport{10, 20, 160, 120};
  ASSERT_EQ(Node_Set(player(), PLAYER_SKIN_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
  OpenVideo();
  auto visible = [&] {
    int32_t v = -1;
    for (const auto& [id, value] : Fakes().TakeVideoSettings())
      if (id == VOUT_VISIBLE) v = value;
    return v;
  };
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  (void)visible();
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_STOP), ERR_INVALID_PARAM);
  EXPECT_EQ(visible(), 0);
  PlayerVideoArea area{};
  reinterpret_cast<const PlayerVmt*>(player()->Vmt)->GetVideoArea(player(), &area);
  EXPECT_EQ(area.Output.Width, 0) << "a hidden picture covers nothing";
  ASSERT_EQ(Set(PLAYER_CLIPPING, 1), ERR_NONE);  // a layout while stopped keeps it hidden
  EXPECT_EQ(visible(), 0);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  EXPECT_EQ(visible(), 1);

  const Rect none{};
  ASSERT_EQ(Node_Set(player(), PLAYER_SKIN_VIEWPORT, &none, sizeof(none)), ERR_NONE);
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_COLOR_CHANGED), ERR_NONE);
  EXPECT_EQ(visible(), 0);
  EXPECT_EQ(Get(PLAYER_PLAY), 1) << "the sound goes on";
  ASSERT_EQ(Node_Set(player(), PLAYER_SKIN_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
  EXPECT_EQ(Node_SendEvent(player(), PLAYER_COLOR_CHANGED), ERR_NONE);
  EXPECT_EQ(visible(), 1);
}

// Zoom is FullZ in full screen and SkinZ in the window; setting it in the
// window changes the full-screen zoom too. Full screen needs a video
// output that draws on the screen.
TEST_F(PlayerOutputTest, ZoomSetsBothZoomsAndFullScreenNeedsAVideoOutput) {
  ASSERT_EQ(Set(PLAYER_FULLSCREEN, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_FULLSCREEN), 0);  // nothing open
  OpenVideo();
  ASSERT_EQ(SetFraction(PLAYER_FULL_ZOOM, Fraction{2, 1}), ERR_NONE);
  ASSERT_EQ(SetFraction(PLAYER_ZOOM, Fraction{-4, 65536}), ERR_NONE);  // Fill Screen, in the window
  EXPECT_EQ(GetFraction(PLAYER_SKIN_ZOOM).Num, -4);
  EXPECT_EQ(GetFraction(PLAYER_FULL_ZOOM).Num, -4);
  ASSERT_EQ(SetFraction(PLAYER_FULL_ZOOM, Fraction{2, 1}), ERR_NONE);
  EXPECT_EQ(GetFraction(PLAYER_ZOOM).Num, -4);
  ASSERT_EQ(Set(PLAYER_FULLSCREEN, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_FULLSCREEN), 1);
  EXPECT_EQ(GetFraction(PLAYER_ZOOM).Num, 2);
  EXPECT_EQ(Fakes().LastFx.ScaleX, 2 * 65536);
}

// A second video output, rated below the fakes' own.
constexpr FourCC kSecondVideoOutId = FOURCC("PFV2");
const MetaEntry kSecondVideoOut[] = {MetaClass(kSecondVideoOutId), MetaPriority(100), MetaEnd(kVideoOut)};

// Settings that depend on the video output or the device.
TEST_F(PlayerOutputTest, OutputDependentSettings) {
  // Dither: not supported by an output whose caps lack bit 0.
  Fakes().VideoCaps = 0;
  OpenVideo();
  int32_t v = 0;
  EXPECT_EQ(Node_Get(player(), PLAYER_DITHER, &v, sizeof(v)), ERR_NOT_SUPPORTED);
  Fakes().VideoCaps = 1;
  ASSERT_EQ(Set(PLAYER_DITHER, 0), ERR_NONE);  // a layout reads the caps again
  EXPECT_EQ(Node_Get(player(), PLAYER_DITHER, &v, sizeof(v)), ERR_NONE);

  // VOutAccel: without a companion IDCT class of the chosen output there
  // is nothing to accelerate, and the video page does not show it.
  EXPECT_EQ(Node_Get(player(), PLAYER_VOUT_ACCEL, &v, sizeof(v)), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Node_Meta(player(), PLAYER_VOUT_ACCEL, META_TYPE), 0x20C01u);
  EXPECT_EQ(Node_Meta(Page(PLAYER_VIDEO_PAGE), PLAYER_VOUT_ACCEL, META_TYPE), 0x20401u);

  // A unregistered output class becomes the best one; a saved best class
  // that differs from today's moves a user's other choice to today's best.
  ASSERT_EQ(Set(PLAYER_AOUT, static_cast<int32_t>(FOURCC("XXAO"))), ERR_NONE);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_AOUT)), static_cast<FourCC>(Get(PLAYER_AOUT_MAX)));
  Class_Register(h_->ctx(), kSecondVideoOut, nullptr);
  ASSERT_EQ(Set(PLAYER_VOUT, static_cast<int32_t>(kSecondVideoOutId)), ERR_NONE);
  ASSERT_EQ(static_cast<FourCC>(Get(PLAYER_VOUT)), kSecondVideoOutId);
  ASSERT_EQ(Set(PLAYER_VOUT_MAX, static_cast<int32_t>(kVideoOut)), ERR_NONE);  // the best class as it was: kept
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_VOUT)), kSecondVideoOutId);
  ASSERT_EQ(Set(PLAYER_VOUT_MAX, static_cast<int32_t>(FOURCC("OLDV"))), ERR_NONE);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_VOUT)), kVideoOut);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_VOUT_MAX)), kVideoOut);  // the given value is not stored
  EXPECT_EQ(StreamNode(0), kVideoOut);
  // The choices: "Disabled" (no output) first, then the classes best first.
  EnumList list{};
  ASSERT_EQ(Node_Get(player(), PLAYER_VOUT | PARAM_ENUM_LIST, &list, sizeof(list)), ERR_NONE);
  ASSERT_GE(Array_Count<FourCC>(&list.Values), 3u);
  EXPECT_EQ(Array_Data<FourCC>(&list.Values)[0], 0u);
  EXPECT_EQ(Array_Data<FourCC>(&list.Values)[1], kVideoOut);  // the best
  EXPECT_EQ(std::u16string(Array_Data<char16_t>(&list.Texts)), u"Disabled");
  EnumList_Free(&list);

  // Without a pointer the one-click settings are plain flags.
  EXPECT_EQ(Node_Meta(player(), PLAYER_ONE_CLICK_PAUSE, META_TYPE), 0x6000C01u);
  Device_Of(h_->ctx())->UiCaps &= ~DEVICE_CAP_MOUSE;
  EXPECT_EQ(Node_Meta(player(), PLAYER_ONE_CLICK_PAUSE, META_TYPE), static_cast<uintptr_t>(TYPE_BOOL));
  EXPECT_EQ(Node_Meta(player(), PLAYER_ONE_CLICK_FULL, META_TYPE), static_cast<uintptr_t>(TYPE_BOOL));
  Device_Of(h_->ctx())->UiCaps |= DEVICE_CAP_MOUSE;
}

// Going to the background stops what may not play on there, coming back
// resumes it with ContPlay; the background state reaches the graph only
// while nothing plays.
TEST_F(PlayerOutputTest, BackgroundAndForegroundRules) {
  OpenVideo();
  ASSERT_EQ(Set(PLAYER_CONT_PLAY, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_KEEP_PLAY_VIDEO, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_FOREGROUND, 0), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_PLAY), 1);  // video may play on
  ASSERT_EQ(Set(PLAYER_FOREGROUND, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_KEEP_PLAY_VIDEO, 0), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_FOREGROUND, 0), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
  // The picture is not shown while the window is behind.
  EXPECT_EQ(Fakes().TakeVideoSettings()[5], (std::pair<uint32_t, int32_t>{VOUT_VISIBLE, 0}));
  ASSERT_EQ(Set(PLAYER_BACKGROUND, 1), ERR_NONE);
  EXPECT_EQ(Fakes().VideoSuspend.load(), 1);
  ASSERT_EQ(Set(PLAYER_BACKGROUND, 0), ERR_NONE);
  EXPECT_EQ(Fakes().VideoSuspend.load(), 0);
  ASSERT_EQ(Set(PLAYER_FOREGROUND, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_PLAY), 1);

  // Without ContPlay it stays paused; ShowInBack keeps the graph awake.
  ASSERT_EQ(Set(PLAYER_CONT_PLAY, 0), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_FOREGROUND, 0), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_SHOW_IN_BACK, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_BACKGROUND, 1), ERR_NONE);
  EXPECT_EQ(Fakes().VideoSuspend.load(), 0);
  ASSERT_EQ(Set(PLAYER_FOREGROUND, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
}

TEST_F(PlayerOutputTest, SuspendedVideoIsDisconnectedAndComesBack) {
  OpenVideo();
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_SUSPEND_VIDEO, 1), ERR_NONE);
  EXPECT_EQ(core()->Pipeline.VideoOutput, nullptr);
  EXPECT_EQ(StreamNode(0), 0u);
  EXPECT_NE(StreamNode(1), 0u);  // the sound stays
  EXPECT_EQ(Get(PLAYER_PLAY), 0);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_VOUT)), kVideoOut);  // the choice is kept
  ASSERT_EQ(Set(PLAYER_SUSPEND_VIDEO, 0), ERR_NONE);
  EXPECT_EQ(StreamNode(0), kVideoOut);
  EXPECT_NE(core()->Pipeline.VideoOutput, nullptr);
  EXPECT_EQ(core()->Playback.Resync.load(), 1);  // resynchronised so that a picture is shown
}

// The pages show the player's params with the same ids and forward to it;
// changes of the audio settings are heard on the audio page.
TEST_F(PlayerOutputTest, SettingsPagesForwardToThePlayer) {
  struct Row {
    FourCC Page;
    const char16_t* Name;
    uint32_t Id;
    int32_t Given;
  };
  const Row rows[] = {
      {PLAYER_BUFFER_PAGE, u"BufSize", PLAYER_BUF_SIZE, 1024}, {PLAYER_BUFFER_PAGE, u"VUnderrun", PLAYER_VUNDERRUN, 500},
      {PLAYER_AUDIO_PAGE, u"PreAmp", PLAYER_PREAMP, 30},       {PLAYER_AUDIO_PAGE, u"Volume", PLAYER_VOLUME, 20},
      {PLAYER_VIDEO_PAGE, u"Smooth", PLAYER_SMOOTH, 0},        {PLAYER_VIDEO_PAGE, u"VQual", PLAYER_VQUAL, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << row.Id);
    Node* page = Page(row.Page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Node_FindParam(page, row.Name), row.Id);
    EXPECT_EQ(Node_Meta(page, row.Id, META_TYPE), Node_Meta(player(), row.Id, META_TYPE));
    EXPECT_EQ(Node_Meta(page, row.Id, META_MAX), Node_Meta(player(), row.Id, META_MAX));
    int notices = 0;
    Node_AddListener(page, row.Id, CountNotice, &notices);
    ASSERT_EQ(Node_SetInt(page, row.Id, row.Given), ERR_NONE);
    h_->Pump();
    Node_RemoveListener(page, row.Id, CountNotice, &notices);
    EXPECT_EQ(Get(row.Id), row.Given);
    EXPECT_EQ(Node_GetInt(page, row.Id), row.Given);
    EXPECT_EQ(notices > 0, row.Page == PLAYER_AUDIO_PAGE);
  }
  // A page keeps to its own params and does not dump the player's graph.
  Node* audio = Page(PLAYER_AUDIO_PAGE);
  EXPECT_EQ(Node_FindParam(audio, u"BufSize"), 0u);
  Array nodes{};
  EXPECT_EQ(Node_Get(audio, PARAM_DUMP_NODES, &nodes, sizeof(nodes)), ERR_INVALID_DATA);
  EXPECT_EQ(std::u16string(Node_GetClassText(Page(PLAYER_BUFFER_PAGE), CTEXT_NAME)), u"Buffering");
  EXPECT_EQ(std::u16string(Node_GetClassText(Page(PLAYER_BUFFER_PAGE), CTEXT_PAGE)), u"Buffer");
}

std::u16string g_boxTitle;
void RecordBox(const char16_t* title, const char16_t*, uint32_t) { g_boxTitle = title; }

// Dump writes every singleton into dump.xml in the documents folder,
// without the user information of the URLs it holds, and tells the user.
TEST_F(PlayerOutputTest, DumpWritesTheNodesWithoutUserInformation) {
  OpenVideo();
  ASSERT_EQ(Node_SetString(player(), PLAYER_ITEM_URL + 1, u"http://user:secret@example.com/a.pfk"), ERR_NONE);
  PlatShellHooks hooks{};
  hooks.MessageBox = RecordBox;
  PlatShell_SetHooks(&hooks);
  ASSERT_EQ(Node_SendEvent(player(), PLAYER_DUMP), ERR_NONE);
  PlatShell_SetHooks(nullptr);
  EXPECT_EQ(g_boxTitle, u"Dump");

  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string path = std::string(home) + "/dump.xml";
  std::ifstream file(path);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string xml = text.str();
  EXPECT_NE(xml.find("<PLAY "), std::string::npos);
  EXPECT_NE(xml.find("<PFVO "), std::string::npos);  // the graph under the player
  EXPECT_NE(xml.find("example.com"), std::string::npos);
  EXPECT_EQ(xml.find("secret"), std::string::npos);
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

}  // namespace
}  // namespace player_test
