// The player window on the device screen with a recording player: the test
// skin (tests/data/ui/player.cps) shown headless, the clock driven by hand.
// What the window tells the player and when: the busy indication after
// half a second of opening, keeping the device awake while playing, the
// paint that waits after two quick moves of the viewport, taps on the
// viewport, the open actions' dialog requests, and the command line at
// start.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/window/open_dialog.h"
#include "app/player/app.h"
#include "app/player/playlist_view.h"
#include "app/player/viewport.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "engine/readers/playlist_format.h"
#include "platform/os/path.h"
#include "platform/os/threads.h"
#include "platform/sim/power.h"
#include "platform/gui/shell.h"
#include "tests/app/window/native_ui_fixture.h"
#include "ui/controls/batch.h"
#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"
#include "ui/gadget/desktop.h"
#include "ui/controls/drawables.h"
#include "ui/lists/list_view.h"
#include "ui/lists/scroll_area.h"
#include "ui/controls/slider.h"

namespace nativetest {
namespace {

// --- a player that keeps what it is given ---------------------------------------------------

std::map<uint32_t, std::vector<uint8_t>> g_params;
std::vector<uint32_t> g_playerEvents;  // events (sets without data) in order
// Handed out whole by RecVideoArea when the window asks the player for its video area. SetUp
// resets it to zeros with a ColorKey of -1.
PlayerVideoArea g_area{};

// Reads back what RecSet kept. An id that was never set is an error, not a zero value. The output
// is cleared first and at most the kept length is copied, so a caller asking for more bytes than
// were stored gets zeros in the rest, and one asking for fewer gets the leading bytes.
ErrorCode RecGet(Node*, uint32_t id, void* out, size_t size) {
  auto it = g_params.find(id);
  if (it == g_params.end() || !out) return ERR_INVALID_PARAM;
  std::memset(out, 0, size);
  std::memcpy(out, it->second.data(), std::min(size, it->second.size()));
  return ERR_NONE;
}
// Stands in for the player's setter and splits calls by their data. A null pointer or a zero size
// counts as an event and leaves g_params alone, and anything else replaces the bytes kept under
// the id. The bytes are copied, so the caller's buffer may go away after the call.
ErrorCode RecSet(Node* node, uint32_t id, const void* data, size_t size) {
  if (!data || !size)
    g_playerEvents.push_back(id);
  else
    g_params[id].assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // Notifying comes after storing, so a listener that reads the parameter back during its
  // notification finds the new value.
  Node_Notify(node, id);
  return ERR_NONE;
}
void RecVideoArea(Node*, PlayerVideoArea* area) { *area = g_area; }
// Swaps of list items are accepted and leave no trace in the recorder.
void RecSwap(Node*, int32_t, int32_t) {}

// Gives 0 for a parameter nobody has set, so an expected 0 cannot tell "set to 0" from "never
// set". Where that difference matters, look in g_params itself.
int32_t Param(uint32_t id) {
  int32_t v = 0;
  auto it = g_params.find(id);
  if (it != g_params.end()) std::memcpy(&v, it->second.data(), std::min(sizeof(v), it->second.size()));
  return v;
}
// Counts from SetUp on. Showing the window already sends events, so tests that check a single step
// take the count before it and compare the difference.
int Count(uint32_t event) { return static_cast<int>(std::count(g_playerEvents.begin(), g_playerEvents.end(), event)); }

// Takes the class id of the engine's player, so the window finds this recorder as its player and
// each of its gets and sets lands in the maps above. Whatever is not overridden here comes from
// the plain NODE base.
const MetaEntry kRecordingPlayer[] = {
    MetaClass(PLAYER_CLASS),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<Node>(),
    MetaVmtSize<PlayerVmt>(),
    MetaText(CTEXT_NAME, u"Player"),
    MetaName(PLAYER_TIMER, u"Timer"),
    MetaType(PLAYER_TIMER, TYPE_STRING | TFLAG_NOTIFIES),
    MetaName(PLAYER_PERCENT, u"Percent"),
    MetaType(PLAYER_PERCENT, TYPE_FRACTION | TFLAG_NOTIFIES),
    META_METHOD(NodeVmt, Get, RecGet),
    META_METHOD(NodeVmt, Set, RecSet),
    META_METHOD(PlayerVmt, GetVideoArea, RecVideoArea),
    META_METHOD(PlayerVmt, SwapListItems, RecSwap),
    MetaEnd(FOURCC("NODE")),
};

// Passed to Start as the registrar. The window, control, viewport and application classes are the
// program's own, and the player alone is replaced by the recorder.
void RegisterPlayerWindowClasses(Context* context) {
  for (const MetaEntry* block :
       {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses, g_SkinDataClass,
        g_NativeDesktopClasses, g_NativeWindowClasses, g_ControlClasses, g_DrawableClasses, g_BatchClass,
        g_ApplicationClass, g_ScrollAreaClass, g_ListViewClass, g_SliderClasses, kRecordingPlayer,
        g_PlaylistViewClass, g_ViewportClass, g_PlayerAppClass})
    Class_Register(context, block, nullptr);
}

// The dialog requests of the open actions.
struct Request {
  void (*Callback)(void*, const char16_t*, const Array*);
  uint32_t Flags;
  FourCC FilterClass;
  // "(none)" marks a null filter text, which keeps it apart from an empty one.
  std::string FilterText;
};
std::vector<Request> g_requests;
// Takes the place of the file dialog through g_PlayerOpenFile. It records the request and returns
// success without calling back, so no file is ever chosen unless a test calls the handler itself.
ErrorCode StandInDialog(Node*, const FileDialogCallback& callback, const char16_t* start, uint32_t flags,
                        FourCC filter, const char16_t* text) {
  // Checked on each request: the open actions name no start path.
  EXPECT_EQ(start, nullptr);
  g_requests.push_back({callback.Fn, flags, filter, text ? Narrow(text) : "(none)"});
  return ERR_NONE;
}

std::vector<int> g_sleeps;

class PlayerAppTest : public NativeUiTest {
 protected:
  void SetUp() override {
    // The recorders are globals and outlive a test, so they are emptied before Start, when nothing
    // of the new window has written to them yet.
    g_params.clear();
    g_playerEvents.clear();
    g_requests.clear();
    g_sleeps.clear();
    g_area = PlayerVideoArea{};
    g_area.ColorKey = -1;
    // Both hooks are in place before Start, so no step of a test reaches the real dialog or really
    // sleeps.
    g_PlayerOpenFile = StandInDialog;
    g_PlayerAppSleep = [](int ms) { g_sleeps.push_back(ms); };
    Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", true, RegisterPlayerWindowClasses);
  }
  void TearDown() override {
    NativeUiTest::TearDown();
    g_PlayerOpenFile = Dialog_OpenFile;
    g_PlayerAppSleep = PlatThread_Sleep;
  }
  // The test skin with a command line; the window shown.
  void ShowPlayer(const char16_t* commandLine = u"") {
    (void)Node_SetString(&ctx_->Base.Base, PLATFORM_CMDLINE, commandLine);
    ASSERT_NO_FATAL_FAILURE(LoadPackageFile("ui/player.cps"));
    Gadget* g = Find(u"main");
    main_ = Win_Native(g);
    app_ = g ? PlayerApp_From(Gadget_Node(g)) : nullptr;
    ASSERT_NE(app_, nullptr);
    (void)Node_SetNode(Desktop_Node(&Desk()->Base), DESKTOP_PARAM_APP, Gadget_Node(g));
    // A command line that closes the window makes the popup fail.
    closedAtStart_ = Win_Popup(&main_->Base, nullptr) != ERR_NONE;
    (void)PlatMsg_Pump();
    // Without a command line the window has to open. With one, closing at once may be the right
    // result, so the test checks closedAtStart_ itself.
    if (!commandLine[0]) {
      ASSERT_FALSE(closedAtStart_);
    }
  }
  // The clock jumps in one step and the messages are pumped after it, so the window sees the time
  // at the end of the jump and none of the moments between.
  void After(uint32_t ms) {
    clock_.Advance(ms);
    (void)PlatMsg_Pump();
  }
  // Goes through RecSet and so notifies like a change made by the player. Several tests check the
  // window right after it without a pump, which relies on the reaction happening inside the call.
  void SetPlayer(uint32_t id, int32_t value) { (void)Node_SetInt(app_->Player, id, value); }
  Gadget* Video() { return Find(u"video"); }

  NativeWindow* main_ = nullptr;
  PlayerApp* app_ = nullptr;
  bool closedAtStart_ = false;
};

TEST_F(PlayerAppTest, OpeningShowsBusyOnlyAfterHalfASecond) {
  ShowPlayer();
  SetPlayer(PLAYER_STATE, PLAYER_STATE_SYNCING);
  After(400);
  EXPECT_EQ(Node_GetInt(PlayerApp_Node(app_), PLAYER_APP_BUSY), 0);
  SetPlayer(PLAYER_STATE, PLAYER_STATE_RUNNING);  // opened within 0.4 s
  // 800 ms have now passed since the opening began, so a wait that was not cancelled by RUNNING
  // would have shown busy by this point.
  After(400);
  EXPECT_EQ(Node_GetInt(PlayerApp_Node(app_), PLAYER_APP_BUSY), 0);

  SetPlayer(PLAYER_STATE, PLAYER_STATE_SYNCING);
  After(400);
  SetPlayer(PLAYER_STATE, PLAYER_STATE_BUFFERING);  // still opening: the wait goes on
  // 400 + 200 = 600 ms since SYNCING, past the half second. Had BUFFERING restarted the wait, only
  // 200 ms would count and busy would still be 0.
  After(200);
  EXPECT_EQ(Node_GetInt(PlayerApp_Node(app_), PLAYER_APP_BUSY), 1);
  EXPECT_EQ(Param(PLAYER_BUSY), 1);
  SetPlayer(PLAYER_STATE, PLAYER_STATE_RUNNING);
  EXPECT_EQ(Node_GetInt(PlayerApp_Node(app_), PLAYER_APP_BUSY), 0);
  EXPECT_EQ(Param(PLAYER_BUSY), 0);
}

TEST_F(PlayerAppTest, PlayingKeepsTheDeviceAwakeEveryFiveSeconds) {
  ShowPlayer();
  // The counter may already stand above zero, so the test compares against its value here.
  const int before = SimPower_IdleResets();
  SetPlayer(PLAYER_PLAY, 1);
  EXPECT_EQ(SimPower_IdleResets(), before + 1);  // at once
  After(4999);
  EXPECT_EQ(SimPower_IdleResets(), before + 1);
  After(1);
  EXPECT_EQ(SimPower_IdleResets(), before + 2);
  After(5000);
  EXPECT_EQ(SimPower_IdleResets(), before + 3);
  SetPlayer(PLAYER_PLAY, 0);
  SetPlayer(PLAYER_FFWD, 1);  // fast forward keeps it awake too
  After(5000);
  // Two more than the three above: one when fast forward starts, one 5 s into it.
  EXPECT_EQ(SimPower_IdleResets(), before + 5);
  SetPlayer(PLAYER_FFWD, 0);
  // Four whole intervals without a reset show that the timer has stopped.
  After(20000);
  EXPECT_EQ(SimPower_IdleResets(), before + 5);
}

TEST_F(PlayerAppTest, TheViewportsScreenRectangleGoesToThePlayerAndQuickMovesWait) {
  ShowPlayer();
  Rect area{};
  // Reads what the window itself stored in the recorder: the viewport's rectangle in screen
  // coordinates, hence the comparison with the client origin.
  ASSERT_EQ(Node_Get(app_->Player, PLAYER_SKIN_VIEWPORT, &area, sizeof(area)), ERR_NONE);
  const Point origin = PlayerApp_ClientOrigin(&main_->Base.Base.Base);
  EXPECT_EQ(area.x, origin.x);
  EXPECT_EQ(area.y, origin.y);
  EXPECT_EQ(area.Width, 192);
  EXPECT_EQ(area.Height, 160);
  EXPECT_GE(Count(PLAYER_COLOR_CHANGED), 1);  // told at the paint
  EXPECT_TRUE(g_sleeps.empty());

  auto move = [&](int16_t left) {
    const UiRect r{left, 0, static_cast<int16_t>(left + 192), 160};
    (void)Gadget_Vmt(Video())->SetRect(Video(), &r);
    (void)PlatMsg_Pump();
  };
  // Puts the paint of the first showing 100 ms back, so that the first move does not count as a
  // quick one.
  After(100);
  const int told = Count(PLAYER_COLOR_CHANGED);
  move(10);
  ASSERT_EQ(Node_Get(app_->Player, PLAYER_SKIN_VIEWPORT, &area, sizeof(area)), ERR_NONE);
  EXPECT_EQ(area.x, origin.x + 10);
  EXPECT_EQ(Count(PLAYER_COLOR_CHANGED), told + 1);
  EXPECT_TRUE(g_sleeps.empty());
  clock_.Advance(2);
  move(20);  // 2 ms after the last such paint
  // One wait of 5 ms. The list is not cleared afterwards, so the same single entry after the next
  // move, 10 ms on, means no further wait.
  EXPECT_EQ(g_sleeps, std::vector<int>{5});
  clock_.Advance(10);
  move(30);
  EXPECT_EQ(g_sleeps, std::vector<int>{5});
  move(30);  // no move: no news for the player
  // Four moves were asked for, and three of them changed the position: 10, 20 and 30.
  EXPECT_EQ(Count(PLAYER_COLOR_CHANGED), told + 3);
}

// The views of a skin: each tells the player where its video area lies
// when it shows (after a view without one, after full screen), and a view
// without a video area gives the player an empty area (the picture hides).
TEST_F(PlayerAppTest, EveryViewHandsThePlayerItsVideoAreaOrNone) {
  ASSERT_EQ(LoadText(R"(<SKIN><style NAME="b" BackColor="#102040"/>
    <app NAME="main"><mode NAME="meta" DEFAULT="1">
        <viewport NAME="cover" LEFT="20" TOP="10" WIDTH="120" HEIGHT="90" Style="b"/></mode>
      <mode NAME="video"><viewport NAME="wide" LEFT="0" TOP="0" WIDTH="240" HEIGHT="180" Style="b"/></mode>
      <mode NAME="browser"><fill NAME="list" LEFT="0" TOP="0" WIDTH="240" HEIGHT="200" Style="b"/></mode>
      <mode NAME="fullscreen"><viewport NAME="all" LEFT="0" TOP="0" RightE="0" BottomE="0" Style="b"/></mode>
    </app></SKIN>)"),
            ERR_NONE);
  main_ = Show(u"main");
  ASSERT_NE(main_, nullptr);
  app_ = PlayerApp_From(NodeOf(u"main"));
  ASSERT_NE(app_, nullptr);
  const Point origin = PlayerApp_ClientOrigin(&main_->Base.Base.Base);
  auto area = [&] {
    Rect r{};
    EXPECT_EQ(Node_Get(app_->Player, PLAYER_SKIN_VIEWPORT, &r, sizeof(r)), ERR_NONE);
    // The origin is taken off only where there is a size. An empty area is expected as plain
    // zeros, and subtracting the origin would turn it into negative coordinates.
    return std::vector<int32_t>{r.x - (r.Width ? origin.x : 0), r.y - (r.Height ? origin.y : 0), r.Width, r.Height};
  };
  // Switches the window to the named mode and checks that the player hears of it exactly once: a
  // missing event would leave the picture at the old place, a second one would be a needless
  // update.
  auto view = [&](const char16_t* name) {
    const int told = Count(PLAYER_COLOR_CHANGED);
    EXPECT_EQ(Node_SetNode(NodeOf(u"main"), WINDOW_PARAM_MODE, NodeOf(name)), ERR_NONE);
    (void)PlatMsg_Pump();
    EXPECT_EQ(Count(PLAYER_COLOR_CHANGED), told + 1) << "the player is told once, at the paint";
  };
  EXPECT_EQ(area(), (std::vector<int32_t>{20, 10, 120, 90}));
  view(u"video");
  EXPECT_EQ(area(), (std::vector<int32_t>{0, 0, 240, 180}));
  view(u"browser");
  EXPECT_EQ(area(), (std::vector<int32_t>{0, 0, 0, 0}));
  view(u"meta");
  EXPECT_EQ(area(), (std::vector<int32_t>{20, 10, 120, 90}));
  // From one view with a viewport straight to another, where the round before passed through the
  // browser view, which has none.
  view(u"video");
  view(u"meta");
  EXPECT_EQ(area(), (std::vector<int32_t>{20, 10, 120, 90}));

  // Full screen and back: the view left is laid out as before, and its
  // area is the player's again.
  SetPlayer(PLAYER_FULLSCREEN, 1);
  (void)PlatMsg_Pump();
  const std::vector<int32_t> full = area();
  // The exact full-screen size is left open. It has to be larger than the 120x90 of the view it
  // was entered from.
  EXPECT_GT(full[2], 120);
  EXPECT_GT(full[3], 90);
  SetPlayer(PLAYER_FULLSCREEN, 0);
  (void)PlatMsg_Pump();
  EXPECT_EQ(area(), (std::vector<int32_t>{20, 10, 120, 90}));
}

TEST_F(PlayerAppTest, TapsOnTheViewportFollowTheOneClickSettings) {
  // OneClickFull, OneClickPause, playing, double tap -> commands.
  const struct {
    bool Full, Pause, Playing, Double;
    // The expected commands as a mask: two bits together mean both are carried out, 0 means the
    // tap does nothing.
    uint32_t Commands;
  } cases[] = {
      {true, true, false, false, TAP_TOGGLE_FULLSCREEN_PLAY},
      {true, true, true, true, TAP_TOGGLE_FULLSCREEN_PLAY},
      {true, false, false, false, TAP_TOGGLE_FULLSCREEN_PLAY},
      {true, false, true, false, TAP_TOGGLE_FULLSCREEN},
      {true, false, true, true, TAP_TOGGLE_PLAY | TAP_TOGGLE_FULLSCREEN},
      {false, true, true, false, TAP_TOGGLE_PLAY},
      {false, true, false, true, TAP_TOGGLE_PLAY | TAP_TOGGLE_FULLSCREEN},
      {false, false, true, false, 0},
      {false, false, false, true, TAP_TOGGLE_FULLSCREEN_PLAY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Full << c.Pause << c.Playing << c.Double);
    EXPECT_EQ(Viewport_TapCommands(c.Full, c.Pause, c.Playing, c.Double), c.Commands);
  }
  // On the screen: OneClickPause alone, a tap pauses and the next resumes.
  ShowPlayer();
  SetPlayer(PLAYER_ONE_CLICK_PAUSE, 1);
  SetPlayer(PLAYER_PLAY, 1);
  const Point origin = PlayerApp_ClientOrigin(&main_->Base.Base.Base);
  auto tap = [&] {
    PlatInput_Button(PlatButton::Left, true, origin.x + 50, origin.y + 50);
    PlatInput_Button(PlatButton::Left, false, origin.x + 50, origin.y + 50);
    (void)PlatMsg_Pump();
    // Without this second the next tap could be taken as the other half of a double tap, which has
    // commands of its own.
    After(1000);  // no double click
  };
  tap();
  EXPECT_EQ(Param(PLAYER_PLAY), 0);
  tap();
  EXPECT_EQ(Param(PLAYER_PLAY), 1);
  EXPECT_EQ(Param(PLAYER_FULLSCREEN), 0);
}

TEST_F(PlayerAppTest, OpenActionsAskTheFileDialog) {
  ShowPlayer();
  const struct {
    uint32_t Event;
    void (*Callback)(void*, const char16_t*, const Array*);
    uint32_t Flags;
    FourCC FilterClass;
    const char* FilterText;
  } cases[] = {
      {PLAYER_APP_OPEN_MEDIA, PlayerApp_OnFilesChosen, OPEN_FILE_MULTIPLE, FOURCC("FMTM"), "VAI"},
      {PLAYER_APP_OPEN_SINGLE_MEDIA, PlayerApp_OnFilesChosen, 0, FOURCC("FMTM"), "VAI"},
      {PLAYER_APP_OPEN_UPNP, PlayerApp_OnFilesChosen, OPEN_FILE_MULTIPLE | OPEN_FILE_UPNP, FOURCC("FMTM"), "VAI"},
      {PLAYER_APP_ADD_MEDIA, PlayerApp_OnFilesAdded, OPEN_FILE_MULTIPLE, FOURCC("FMTM"), "VAI"},
      {PLAYER_APP_OPEN_PLAYLIST, PlayerApp_OnFilesChosen, 0, PLAYLIST_FORMAT_CLASS, "(none)"},
      {PLAYER_APP_SAVE_PLAYLIST, PlayerApp_OnPlaylistSaveChosen, OPEN_FILE_SAVING, PLAYLIST_FORMAT_CLASS, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Event);
    // Requests pile up across cases, and the checks below need exactly the one from this event.
    g_requests.clear();
    ASSERT_EQ(Node_SendEvent(PlayerApp_Node(app_), c.Event), ERR_NONE);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].Callback, c.Callback);
    EXPECT_EQ(g_requests[0].Flags, c.Flags);
    EXPECT_EQ(g_requests[0].FilterClass, c.FilterClass);
    EXPECT_EQ(g_requests[0].FilterText, c.FilterText);
  }
  // The skin's open button runs the same through its batch.
  g_requests.clear();
  EXPECT_EQ(Desk_RunBatch(ctx_, u"open_file"), ERR_NONE);
  EXPECT_EQ(g_requests.size(), 1u);
  // Without results nothing changes.
  PlayerApp_OnFilesChosen(app_, nullptr, nullptr);
  // Looks for the entry itself, since Param would give 0 for a list count that was set to 0 as
  // well.
  EXPECT_EQ(g_params.count(PLAYER_LIST_COUNT), 0u);
}

TEST_F(PlayerAppTest, ASkinAloneOnTheCommandLineKeepsTheListAndClosesForTheReload) {
  ShowPlayer(u"--skin \"/other skin.cps\"");
  EXPECT_EQ(Param(PLAYER_LIST_NOT_RESTORED), 0);
  // The quotes are gone and the space inside the path is kept.
  EXPECT_EQ(Narrow(Desk()->Base.Skin), "/other skin.cps");
  EXPECT_EQ(Desk()->Base.Reload, 1);
  EXPECT_TRUE(closedAtStart_);
}

TEST_F(PlayerAppTest, InstallBroadcastsAndCloses) {
  ShowPlayer(u"--INSTALL");
  EXPECT_EQ(Param(PLAYER_LIST_NOT_RESTORED), 1);
  EXPECT_EQ(Count(EVENT_INSTALL), 1);  // the broadcast reaches the player too
  EXPECT_TRUE(closedAtStart_);
}

TEST_F(PlayerAppTest, PendingNoticesShowWhenTheWindowTakesTheFocus) {
  ShowPlayer();
  // Static because the hook is a plain function pointer: its lambda cannot capture, so it can
  // reach a local list only if that is static.
  static std::vector<std::string> boxes;
  PlatShellHooks hooks{};
  hooks.MessageBox = [](const char16_t* title, const char16_t* text, uint32_t) {
    boxes.push_back(Narrow(title) + ": " + Narrow(text));
  };
  PlatShell_SetHooks(&hooks);
  const std::string restart = "Preferences: Please restart the program for changes to take effect!";
  const std::string reset = "Preferences: Please reset the device for changes to take effect!";
  // Flags and the boxes they must bring. With both bits set only the reset notice appears, not the
  // two one after the other.
  const std::pair<uint32_t, std::vector<std::string>> cases[] = {
      {0, {}}, {PLATFORM_CHANGED_UI, {restart}}, {4, {reset}}, {4 | PLATFORM_CHANGED_UI, {reset}}};
  for (const auto& [flags, expected] : cases) {
    SCOPED_TRACE(flags);
    boxes.clear();
    Platform_Of(ctx_)->ChangeFlags = flags;
    (void)Gadget_HandleEvent(Window_Gadget(&main_->Base), UIEV_FOCUS, 1, nullptr);
    EXPECT_EQ(boxes, expected);
    // The flags are cleared in the case without a box too, so a later focus does not repeat a
    // notice.
    EXPECT_EQ(Platform_Of(ctx_)->ChangeFlags, 0u);  // shown once
  }
  PlatShell_SetHooks(nullptr);
}

}  // namespace
}  // namespace nativetest
