// The toolkit's native layer on the headless device screen: a skin window
// that shows, paints fills and text in its Styles' colours and fonts, and
// takes injected keys and pointer presses; the canvas's pixel locks; the
// soft-key bar and the command bar from a mode's menu (with and without
// the shell library); windowed placement, full screen and rotation; hot
// keys; native menus in document order and popup menus; gadget timers and
// the tick list on the hand-driven clock; screens kept as PNG files.
#include <algorithm>
#include <cstring>

#include "tests/app/window/native_ui_fixture.h"

namespace nativetest {
namespace {

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// An application over the work area: a red fill, a text in a green box, a
// recorder of events, and a menu.
constexpr const char* kSkin =
    "<SKIN>"
    "<style NAME=\"red\"/><style NAME=\"text\" TextHeight=\"20\"/><style NAME=\"plain\"/>"
    "<application NAME=\"main\">"
    "<menu NAME=\"bar\"><menu NAME=\"a\" Text=\"&amp;A\"/><menu NAME=\"b\" Text=\"B\"/><menu NAME=\"c\" Text=\"C\"/></menu>"
    "<mode NAME=\"normal\" DEFAULT=\"1\" Menu=\"bar\" SoftMenu=\"bar\">"
    "<testfill NAME=\"fill\" LEFT=\"0\" TOP=\"0\" WIDTH=\"240\" HEIGHT=\"100\" Style=\"red\"/>"
    "<testtext NAME=\"label\" LEFT=\"10\" TOP=\"110\" WIDTH=\"150\" HEIGHT=\"30\" Style=\"text\" Text=\"Velmora\"/>"
    "<recorder NAME=\"rec\" LEFT=\"0\" TOP=\"150\" WIDTH=\"240\" HEIGHT=\"80\"/>"
    "</mode>"
    "<mode NAME=\"fullscreen\">"
    "<testfill NAME=\"full\" LEFT=\"0\" TOP=\"0\" WIDTH=\"240\" HEIGHT=\"320\" Style=\"red\"/>"
    "</mode>"
    "</application>"
    "</SKIN>";

class NativeWindowTest : public NativeUiTest {
 protected:
  void SetUp() override { Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n"); }
  void LoadMain() {
    ASSERT_EQ(LoadText(kSkin), ERR_NONE);
    (void)Node_SetInt(Gadget_Node(Find(u"red")), STYLE_PARAM_BACK_COLOR, static_cast<int32_t>(kRed));
    Node* text = Gadget_Node(Find(u"text"));
    (void)Node_SetInt(text, STYLE_PARAM_BACK_COLOR, static_cast<int32_t>(kGreen));
    (void)Node_SetInt(text, STYLE_PARAM_COLOR, static_cast<int32_t>(kBlue));
    main_ = Show(u"main");
    ASSERT_NE(main_, nullptr);
    (void)Gadget_SetFocus(Find(u"rec"));  // keys go along the focus chain
  }
  NativeWindow* main_ = nullptr;
};

TEST_F(NativeWindowTest, AWindowShowsPaintsAndTakesInput) {
  LoadMain();
  PlatRect frame{};
  ASSERT_TRUE(PlatWin_GetRect(Handle(main_), &frame));
  // Over the work area, above the soft-key bar (the shell library is there).
  EXPECT_EQ(frame.Top, 26);
  EXPECT_EQ(frame.Bottom, 320 - PLATBAR_HEIGHT);
  EXPECT_EQ(Window_Gadget(&main_->Base)->Top, 26);
  const std::vector<uint32_t> shot = Screen("window");
  EXPECT_EQ(Pixel(5, 30), kRed);                 // the fill, below the taskbar
  EXPECT_EQ(Pixel(5, 126 - 1), kRed);            // its last row
  EXPECT_EQ(Pixel(12, 26 + 112), kGreen);        // the text's opaque background
  EXPECT_EQ(Pixel(155, 26 + 135), kGreen);
  int blue = 0, outside = 0;
  for (int32_t y = 26 + 100; y < 26 + 150; ++y)
    for (int32_t x = 0; x < 240; ++x) {
      const bool inBox = x >= 10 && x < 160 && y >= 26 + 110 && y < 26 + 140;
      const uint32_t p = Pixel(x, y);
      if (p == kBlue) ++blue;
      if (!inBox && (p == kBlue || p == kGreen)) ++outside;
    }
  EXPECT_GT(blue, 20);  // the text's ink
  EXPECT_EQ(outside, 0);
  EXPECT_NE(Pixel(5, 10), kRed);  // the taskbar above
  // Keys reach the gadget tree with their codes (Enter with Action as its
  // alternative), pointer presses the gadget under them in its coordinates.
  g_events.clear();
  PlatInput_Key(PLATVK_RETURN, true);
  PlatInput_Key(PLATVK_RETURN, false);
  PlatInput_Button(PlatButton::Left, true, 30, 26 + 150 + 7);
  PlatInput_Button(PlatButton::Left, false, 30, 26 + 150 + 7);
  (void)PlatMsg_Pump();
  const std::vector<std::string> want = {"key 263 9020 9010", "key 262 9020 9010", "pointer 257 30,7",
                                         "pointer 256 30,7"};
  std::vector<std::string> got;
  for (const std::string& e : g_events)
    if (e.rfind("key 263", 0) == 0 || e.rfind("key 262", 0) == 0 || e.rfind("pointer", 0) == 0) got.push_back(e);
  EXPECT_EQ(got, want);
}

TEST_F(NativeWindowTest, SoftKeysAndNativeMenusFollowTheSkinsOrder) {
  LoadMain();
  ASSERT_NE(main_->Bar, nullptr);
  EXPECT_EQ(main_->BarHeight, 0);
  // SoftKey mode (the shell's menu bar exists): two keys, labelled A and B.
  EXPECT_EQ(PlatBar_GetLayout(main_->Bar), PLATBAR_SOFTKEYS);
  PlatBarButton b{};
  ASSERT_TRUE(PlatBar_GetButton(main_->Bar, 0, &b));
  EXPECT_EQ(Narrow(b.Text), "&A");
  EXPECT_EQ(b.Id, 40120u);
  ASSERT_TRUE(PlatBar_GetButton(main_->Bar, 1, &b));
  EXPECT_EQ(Narrow(b.Text), "B");
  // The soft key pushes its entry.
  g_events.clear();
  PlatInput_Key(PLATVK_F2, true);
  PlatInput_Key(PLATVK_F2, false);
  (void)PlatMsg_Pump();
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), "push b"), g_events.end());
  // The menu A, B, C gives the native menu A, B, C.
  PlatMenu* native = nullptr;
  uint32_t last = MENU_POPUP_FIRST_ID - 1;
  Menu_BuildNative(Gadget_Node(Find(u"bar")), true, false, &native, &last, -1, false);
  ASSERT_EQ(PlatMenu_GetCount(native), 3);
  std::string order;
  for (int i = 0; i < 3; ++i) {
    PlatMenuItem item{};
    ASSERT_TRUE(PlatMenu_GetItem(native, static_cast<uint32_t>(i), true, &item));
    order += Narrow(item.Text);
    EXPECT_EQ(item.Data, reinterpret_cast<uintptr_t>(Gadget_Node(Find(i == 0 ? u"a" : i == 1 ? u"b" : u"c"))));
  }
  EXPECT_EQ(order, "&ABC");
  // Hidden entries leave, a disabled one is grayed, a down one checked.
  (void)Gadget_SetVisible(Find(u"b"), false);
  Find(u"c")->Flags |= GADGET_DISABLED | BUTTON_DOWN;
  EXPECT_FALSE(Menu_Update(Gadget_Node(Find(u"bar")), native, native, false));
  ASSERT_EQ(PlatMenu_GetCount(native), 2);
  PlatMenuItem c{};
  ASSERT_TRUE(PlatMenu_GetItem(native, 1, true, &c));
  EXPECT_EQ(c.Flags & (PLATMF_GRAYED | PLATMF_CHECKED), PLATMF_GRAYED | PLATMF_CHECKED);
  (void)Gadget_SetVisible(Find(u"b"), true);
  (void)Menu_Update(Gadget_Node(Find(u"bar")), native, native, false);
  ASSERT_TRUE(PlatMenu_GetItem(native, 1, true, &c));
  EXPECT_EQ(Narrow(c.Text), "B");  // back in its place
  PlatMenu_Destroy(native);
}

TEST_F(NativeWindowTest, APopupMenuPushesTheChosenEntry) {
  LoadMain();
  PlatWindow* handle = Handle(main_);
  std::vector<uint32_t> menuShot;
  // Once the menu is up (a timer of the window's own that the tests use),
  // the screen is kept and Down, Down, Enter choose B.
  static std::function<void()> onTimer;
  onTimer = [&] {
    menuShot = Screen("popup_menu");
    for (uint32_t k : {PLATVK_DOWN, PLATVK_DOWN, PLATVK_RETURN}) {
      PlatInput_Key(k, true);
      PlatInput_Key(k, false);
    }
  };
  GadgetTimer* t = Gadget_GetTimer(Find(u"rec"), [](Gadget*, GadgetTimer*) {
    if (onTimer) onTimer();
    onTimer = nullptr;
  });
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Timer_Start(t, 0), ERR_NONE);
  g_events.clear();
  ASSERT_EQ(Win_TrackPopupMenu(main_, Gadget_Node(Find(u"bar")), Point{20, 100}, 1, 1, nullptr), ERR_NONE);
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), "push b"), g_events.end());
  ASSERT_FALSE(menuShot.empty());
  // The menu lay at (20, 100) of the window, over the red fill: white
  // behind its items.
  int32_t x = 60, y = 105;
  ASSERT_TRUE(PlatWin_ClientToScreen(handle, &x, &y));
  EXPECT_EQ(menuShot[static_cast<size_t>(y) * 240 + x] & 0xFFFFFF, 0xFFFFFFu);
  (void)handle;
}

TEST_F(NativeWindowTest, CanvasLocksShareOneSurfaceAndRefuseWhatLiesOutside) {
  LoadMain();
  PlatWin_Invalidate(Handle(main_), nullptr);
  PlatPaint paint{};
  PlatDc* dc = PlatWin_BeginPaint(Handle(main_), &paint);
  ASSERT_NE(dc, nullptr);
  Canvas c;
  Canvas_InitNative(&c, &Desk()->Base.Screen.Pixel, dc);
  CanvasSurface first{}, inner{}, outside{};
  const UiRect area{10, 10, 50, 40};
  ASSERT_EQ(c.LockPixels(&c, &area, &first), ERR_NONE);
  const UiRect part{20, 15, 30, 25};
  ASSERT_EQ(c.LockPixels(&c, &part, &inner), ERR_NONE);
  EXPECT_EQ(inner.Pixels, first.Pixels + first.Pitch * 5 + first.BytesPerPixel * 10);
  const UiRect beyond{40, 30, 60, 50};  // reaches past the first rectangle
  EXPECT_EQ(c.LockPixels(&c, &beyond, &outside), ERR_INVALID_PARAM);
  EXPECT_EQ(c.LockCount, 3);
  // White pixels written into the surface reach the screen at the last
  // unlock (here: the end of the paint, which never unlocked).
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) std::memset(first.Pixels + y * first.Pitch + x * 4, 0xFF, 4);
  c.LockCount = 1;
  c.UnlockPixels(&c, nullptr);
  EXPECT_EQ(c.LockCount, 0);
  PlatWin_EndPaint(Handle(main_), &paint);
  EXPECT_EQ(Pixel(10, 26 + 10), kWhite);
  EXPECT_EQ(Pixel(49, 26 + 39), kWhite);
  EXPECT_EQ(Pixel(50, 26 + 39), kRed);
  // Without a Style neither fill nor text draws; a Style without a
  // background fills nothing and draws text transparently.
  Style* plain = Style_From(Gadget_Node(Find(u"plain")));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->BackColor, STYLE_NO_COLOR);
  EXPECT_EQ(Style_GetFont(plain, true), PlatFont_Stock());  // no TextHeight: the system font
  dc = PlatWin_GetDC(Handle(main_));
  Canvas_InitNative(&c, &Desk()->Base.Screen.Pixel, dc);
  const UiRect box{100, 40, 200, 70};
  c.FillRect(&c, &box);
  c.Style = Gadget_Node(Find(u"plain"));
  c.FillRect(&c, &box);
  c.DrawText(&c, &box, u"Hi", Point{102, 42});
  PlatGdi_ReleaseDC(dc);
  EXPECT_EQ(Pixel(101, 26 + 41), kRed);
  int ink = 0;
  for (int32_t y = 26 + 40; y < 26 + 70; ++y)
    for (int32_t x = 100; x < 200; ++x) ink += Pixel(x, y) != kRed;
  EXPECT_GT(ink, 0);
}

TEST_F(NativeWindowTest, EllipsesAndPolygonsFillInTheStylesBackgroundWithinTheClip) {
  LoadMain();
  PlatDc* dc = PlatWin_GetDC(Handle(main_));
  ASSERT_NE(dc, nullptr);
  Canvas c;
  Canvas_InitNative(&c, &Desk()->Base.Screen.Pixel, dc);
  // As the gadget painter does for translucent gadgets: one lock around
  // the background and the shapes, put on the screen when it ends.
  const UiRect all{0, 0, 240, 100};
  ASSERT_EQ(c.LockPixels(&c, &all, nullptr), ERR_NONE);
  c.Style = Gadget_Node(Find(u"red"));
  c.FillRect(&c, &all);
  // Without a Style, and with one that has no background, nothing is drawn.
  const int16_t unstyled[4] = {160, 10, 200, 50};
  c.Style = nullptr;
  c.FillEllipse(&c, &all, unstyled);
  c.Style = Gadget_Node(Find(u"plain"));
  c.FillEllipse(&c, &all, unstyled);
  c.Style = Gadget_Node(Find(u"text"));  // green background
  const int16_t oval[4] = {20, 10, 60, 50};
  const UiRect leftHalf{0, 0, 40, 100};
  c.FillEllipse(&c, &leftHalf, oval);
  const int16_t triangle[6] = {100, 10, 140, 10, 100, 50};
  c.FillPolygon(&c, &all, triangle, 3);
  c.UnlockPixels(&c, nullptr);
  PlatGdi_ReleaseDC(dc);
  struct Probe {
    int32_t X, Y;
    uint32_t Colour;
  };
  const Probe probes[] = {
      {30, 30, kGreen},   // inside the ellipse and the clip
      {50, 30, kRed},     // inside the ellipse, outside the clip
      {21, 11, kRed},     // the bounding box's corner
      {105, 15, kGreen},  // inside the triangle
      {135, 45, kRed},    // beyond its slanted side
      {180, 30, kRed},    // the unstyled ellipse
  };
  for (const Probe& p : probes) EXPECT_EQ(Pixel(p.X, 26 + p.Y), p.Colour) << p.X << "," << p.Y;
}

TEST_F(NativeWindowTest, FullScreenCoversTheScreenAndComesBackAfterARotation) {
  LoadMain();
  const std::vector<uint32_t> normal = Screen("normal");
  ASSERT_EQ(Window_Vmt(&main_->Base)->SetFullScreen(&main_->Base, true), ERR_NONE);
  (void)PlatMsg_Pump();
  PlatRect r{};
  ASSERT_TRUE(PlatWin_GetRect(Handle(main_), &r));
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Bottom, 320);
  EXPECT_EQ(main_->Base.CurrentMode, reinterpret_cast<Mode*>(Find(u"fullscreen")));
  const std::vector<uint32_t> full = Screen("full_screen");
  EXPECT_EQ(Pixel(5, 5), kRed);   // the taskbar is hidden
  EXPECT_EQ(Pixel(5, 315), kRed);  // so is the soft-key bar
  EXPECT_NE(normal, full);
  // The screen turns; leaving full screen gives the window the new
  // screen's proportions.
  const std::string path = testsupport::TempPath("turned.device");
  ASSERT_TRUE(testsupport::WriteFile(path, "screen = 320x240x32\nworkarea_top = 26\nlibraries = aygshell\n"));
  setenv("VELMORA_DEVICE", path.c_str(), 1);
  PlatDevice_Load();
  ASSERT_EQ(Window_Vmt(&main_->Base)->SetFullScreen(&main_->Base, false), ERR_NONE);
  (void)PlatMsg_Pump();
  ASSERT_TRUE(PlatWin_GetRect(Handle(main_), &r));
  EXPECT_EQ(r.Right, 320);
  EXPECT_EQ(r.Bottom, 240 - PLATBAR_HEIGHT);
  EXPECT_EQ(main_->Base.CurrentMode, reinterpret_cast<Mode*>(Find(u"normal")));
}

TEST_F(NativeWindowTest, HotKeysRegisterWithTheirModifiers) {
  LoadMain();
  // Ctrl+Play registers MOD_CONTROL | MOD_KEYUP with the key 0xB3: the
  // press is taken, the release raises the hot key.
  Gadget* hk = Gadget_CreateChild(ctx_, Window_Gadget(&main_->Base), u"hk", CLASS_HOTKEY);
  ASSERT_NE(hk, nullptr);
  (void)Node_SetInt(Gadget_Node(hk), HOTKEY_PARAM_KEY, 0x20000 | 0x9001);
  ASSERT_EQ(Window_Vmt(&main_->Base)->RegisterHotkey(&main_->Base, Gadget_Node(hk), 1000), ERR_NONE);
  EXPECT_TRUE(hk->Flags & HOTKEY_SYSTEM);
  EXPECT_FALSE(PlatWin_RegisterHotKey(Handle(main_), 7, PLATMOD_CONTROL, 0xB3));  // taken
  g_events.clear();
  PlatInput_Key(PLATVK_CONTROL, true);
  PlatInput_Key(PLATVK_MEDIA_PLAY, true);
  PlatInput_Key(PLATVK_MEDIA_PLAY, false);
  PlatInput_Key(PLATVK_CONTROL, false);
  (void)PlatMsg_Pump();
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), "key 264 29001 29001"), g_events.end());
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "key 263 29001 29001"), 0);
  Window_Vmt(&main_->Base)->UnregisterHotkey(&main_->Base, Gadget_Node(hk));
  EXPECT_FALSE(hk->Flags & HOTKEY_SYSTEM);
  EXPECT_TRUE(PlatWin_RegisterHotKey(Handle(main_), 7, PLATMOD_CONTROL, 0xB3));
  EXPECT_EQ(Window_Vmt(&main_->Base)->NeedsSystemHotkey(&main_->Base, Gadget_Node(hk)), 0);
}

TEST_F(NativeWindowTest, GadgetTimersAndTheTickListRunOnTheClock) {
  LoadMain();
  // 16384 ticks are 1000 ms, 8192 ticks 500 ms.
  static std::vector<std::string> fired;
  fired.clear();
  Gadget* rec = Find(u"rec");
  GadgetTimer* second = Gadget_GetTimer(rec, [](Gadget*, GadgetTimer*) { fired.push_back("second"); });
  GadgetTimer* half = Gadget_GetTimer(Find(u"label"), [](Gadget*, GadgetTimer* t) {
    fired.push_back("half");
    (void)Timer_Start(t, 8192);  // periodic while it restarts itself
  });
  ASSERT_EQ(Timer_Start(second, 16384), ERR_NONE);
  ASSERT_EQ(Timer_Start(half, 8192), ERR_NONE);
  clock_.Advance(499);
  (void)PlatMsg_Pump();
  EXPECT_TRUE(fired.empty());
  clock_.Advance(1);
  (void)PlatMsg_Pump();
  EXPECT_EQ(fired, (std::vector<std::string>{"half"}));
  clock_.Advance(500);
  (void)PlatMsg_Pump();
  EXPECT_EQ(fired, (std::vector<std::string>{"half", "second", "half"}));
  EXPECT_FALSE(Timer_IsRunning(second));  // once per start
  EXPECT_TRUE(Timer_IsRunning(half));
  EXPECT_FALSE(Timer_Expire(0x7FFFFFF0));  // an id no live timer has
  (void)Timer_Stop(half);

  // Tick entries: one removed after its first run, one that runs again,
  // one that stops another during the walk; suspension stops them all.
  static int once = 0, again = 0, victim = 0;
  static TickEntry* victimEntry = nullptr;
  once = again = victim = 0;
  TickEntry* v = Desk_TickHook(ctx_, [](void*) { return ++victim, 1; }, nullptr, 0);
  victimEntry = v;
  TickEntry* stopper = Desk_TickHook(ctx_, [](void*) {
    (void)Ticker_Stop(victimEntry);
    return 1;
  }, nullptr, 0);
  TickEntry* a = Desk_TickHook(ctx_, [](void*) { return ++again, 1; }, nullptr, 0);
  TickEntry* o = Desk_TickHook(ctx_, [](void*) { return ++once, 0; }, nullptr, 0);
  ASSERT_TRUE(v && stopper && a && o);
  clock_.Advance(200);  // the first round comes 200 ms after the last input
  (void)PlatMsg_Pump();
  EXPECT_EQ(once, 1);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(victim, 0);  // newest first: the stopper ran before it
  EXPECT_FALSE(Ticker_IsActive(o));
  (void)PlatMsg_Pump();  // then at every idle moment
  EXPECT_EQ(once, 1);
  EXPECT_EQ(again, 2);
  (void)Node_SetInt(Desktop_Node(&Desk()->Base), DESKTOP_PARAM_TICK_SUSPENSION, 1);
  (void)PlatMsg_Pump();
  EXPECT_EQ(again, 2);
  (void)Node_SetInt(Desktop_Node(&Desk()->Base), DESKTOP_PARAM_TICK_SUSPENSION, 0);
  (void)PlatMsg_Pump();
  EXPECT_EQ(again, 3);
  for (TickEntry* e : {v, stopper, a, o}) Desk_ReleaseTickHook(e);
}

// Outputs have the windows repaint screen rectangles: on the application
// window, or on every window they cover; a part is left to the video.
TEST_F(NativeWindowTest, RedrawRectRepaintsTheWindowsItCovers) {
  LoadMain();
  Context_SetAppWindow(ctx_, Window_Node(&main_->Base));
  const Rect r{10, 40, 20, 20};
  Platform_RedrawRect(ctx_, &r, true, nullptr);
  PlatRect update{};
  ASSERT_TRUE(PlatWin_GetUpdateRect(Handle(main_), &update));
  EXPECT_EQ(update.Left, 10);
  EXPECT_EQ(update.Top, 40 - 26);  // client coordinates
  EXPECT_EQ(update.Bottom, 60 - 26);
  const Rect video{10, 40, 20, 10};
  Platform_RedrawRect(ctx_, nullptr, true, &video);
  ASSERT_TRUE(PlatWin_GetUpdateRect(Handle(main_), &update));
  EXPECT_EQ(update.Top, 50 - 26);
  Platform_UpdateAppWindow(ctx_);
  EXPECT_FALSE(PlatWin_GetUpdateRect(Handle(main_), &update));
  // Every window: the soft-key bar at the bottom too.
  const Rect bottom{0, 300, 240, 20};
  Platform_RedrawRect(ctx_, &bottom, false, nullptr);
  EXPECT_TRUE(PlatWin_GetUpdateRect(Handle(main_), &update) || PlatWin_GetUpdateRect(main_->Bar, &update));
  EXPECT_TRUE(PlatWin_GetUpdateRect(main_->Bar, &update));
  Context_SetAppWindow(ctx_, nullptr);
}

TEST_F(NativeWindowTest, TheScreenDpiIs96) {
  int32_t x = 0, y = 0;
  Win_GetScreenDpi(&x, &y);
  EXPECT_EQ(x, 0x600000);
  EXPECT_EQ(y, 0x600000);
}

// Devices without the shell library: the command bar holds the menu bar,
// and gadgets paint below it.
class CommandBarTest : public NativeUiTest {
 protected:
  void SetUp() override { Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = none\n"); }
};

TEST_F(CommandBarTest, TheCommandBarHoldsTheMenuAndShiftsTheClientArea) {
  ASSERT_EQ(LoadText(kSkin), ERR_NONE);
  (void)Node_SetInt(Gadget_Node(Find(u"red")), STYLE_PARAM_BACK_COLOR, static_cast<int32_t>(kRed));
  NativeWindow* w = Show(u"main");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->Base.Style & WINDOW_STYLE_SOFT_KEY);
  ASSERT_NE(w->Bar, nullptr);
  EXPECT_EQ(w->BarHeight, PLATBAR_COMMAND_HEIGHT);
  ASSERT_NE(w->NativeMenu, nullptr);
  EXPECT_EQ(PlatMenu_GetCount(w->NativeMenu), 3);
  EXPECT_EQ(Window_Gadget(&w->Base)->Top, 26 + PLATBAR_COMMAND_HEIGHT);
  (void)Screen("command_bar");
  EXPECT_EQ(Pixel(5, 26 + PLATBAR_COMMAND_HEIGHT), kRed);  // the fill starts below the bar
  EXPECT_NE(Pixel(5, 26 + 5), kRed);                       // the bar
  // The menu bar's item pushes its entry.
  g_events.clear();
  PlatInput_Button(PlatButton::Left, true, 40, 26 + 10);  // on "B", right of "A"
  PlatInput_Button(PlatButton::Left, false, 40, 26 + 10);
  (void)PlatMsg_Pump();
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), "push b"), g_events.end());
}

// Bar layouts by the menu's entries: which have sub-entries, and how many.
TEST_F(NativeUiTest, SoftKeyBarLayoutsAndButtonIds) {
  struct Case {
    const char* Menu;  // entries; "+" marks one with a sub-entry
    bool SoftKey;
    int32_t Layout;
    std::vector<uint32_t> Ids;
  };
  const Case cases[] = {
      {"AB", true, PLATBAR_SOFTKEYS, {40120, 40122}},
      {"+AB", true, PLATBAR_SOFTKEYS_LEFT_POPUP, {40120, 40122}},
      {"A+B", true, PLATBAR_SOFTKEYS_RIGHT_POPUP, {40120, 40122}},
      {"+A+B", true, PLATBAR_SOFTKEYS_BOTH_POPUP, {40120, 40122}},
      {"ABCDE", false, PLATBAR_EIGHT_ITEMS, {40120, 40122, 40124, 40126, 40128}},
  };
  for (const Case& c : cases) {
    std::string entries;
    int n = 0;
    for (const char* p = c.Menu; *p; ++p) {
      if (*p == '+') continue;
      const bool sub = p > c.Menu && p[-1] == '+';
      entries += "<menu NAME=\"e" + std::to_string(n) + "\" Text=\"" + std::string(1, *p) + "\">" +
                 (sub ? "<menu NAME=\"s" + std::to_string(n) + "\" Text=\"sub\"/>" : "") + "</menu>";
      ++n;
    }
    Desk_FreeSkinTree(&Desk()->Base);
    ASSERT_EQ(LoadText("<SKIN><application NAME=\"main\" SoftKey=\"" + std::string(c.SoftKey ? "1" : "0") +
                       "\"><menu NAME=\"bar\">" + entries + "</menu><mode NAME=\"m\" DEFAULT=\"1\" Menu=\"bar\" "
                       "SoftMenu=\"bar\"/></application></SKIN>"),
              ERR_NONE);
    NativeWindow* w = Show(u"main");
    ASSERT_NE(w, nullptr);
    if (!c.SoftKey) {
      (void)Node_SetInt(Window_Node(&w->Base), 0x208, 0);  // SoftKey off (the constructor set it)
      Win_UpdateSoftKeys(&w->Base, 0);
    }
    ASSERT_NE(w->Bar, nullptr) << c.Menu;
    EXPECT_EQ(PlatBar_GetLayout(w->Bar), c.Layout) << c.Menu;
    ASSERT_EQ(PlatBar_ButtonCount(w->Bar), static_cast<int32_t>(c.Ids.size())) << c.Menu;
    for (size_t i = 0; i < c.Ids.size(); ++i) {
      PlatBarButton b{};
      ASSERT_TRUE(PlatBar_GetButton(w->Bar, static_cast<int32_t>(i), &b));
      EXPECT_EQ(b.Id, c.Ids[i]) << c.Menu << " button " << i;
      EXPECT_EQ(Node_GetInt(Gadget_Node(Find((u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str())),
                            MENU_PARAM_NATIVE_ID),
                static_cast<int32_t>(c.Ids[i]));
    }
  }
}

// A windowed dialog without a rectangle is half the screen plus its frame,
// centred.
TEST_F(NativeUiTest, AWindowedDialogIsCentredAtHalfTheScreen) {
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"main\"/><window NAME=\"dialog\" Windowed=\"1\"/></SKIN>"), ERR_NONE);
  NativeWindow* main = Show(u"main");
  ASSERT_NE(main, nullptr);
  NativeWindow* dialog = Show(u"dialog", main);
  ASSERT_NE(dialog, nullptr);
  PlatRect client{}, frame{};
  ASSERT_TRUE(PlatWin_GetClientRect(Handle(dialog), &client));
  ASSERT_TRUE(PlatWin_GetRect(Handle(dialog), &frame));
  EXPECT_EQ(client.Right, 120);
  EXPECT_EQ(client.Bottom, 160);
  EXPECT_EQ(frame.Left, (240 - (frame.Right - frame.Left)) / 2);
  EXPECT_EQ(frame.Top, (320 - (frame.Bottom - frame.Top)) / 2);
  EXPECT_GT(frame.Bottom - frame.Top, 160);  // the title bar
  EXPECT_EQ(PlatWin_GetOwner(Handle(dialog)), Handle(main));
  (void)Screen("dialog");
}

#ifndef VELMORA_AUDIO_NO_SDL
// The same window through SDL's window (its dummy driver here; a real
// display under tools/ui_screen_check.sh, which takes its screenshot while
// the test waits on $VELMORA_UI_HOLD): the window shows the screen's pixels.
class NativeUiSdlTest : public NativeUiTest {
 protected:
  void SetUp() override { Start("screen = 240x320x32\nworkarea_top = 26\nlibraries = aygshell\n", false); }
};

TEST_F(NativeUiSdlTest, AWindowShowsThroughSdl) {
  if (PlatScreen_Backend() != PlatScreenBackend::Window)
    GTEST_SKIP() << "this process's screen was chosen headless by an earlier test";
  ASSERT_EQ(LoadText(kSkin), ERR_NONE);
  (void)Node_SetInt(Gadget_Node(Find(u"red")), STYLE_PARAM_BACK_COLOR, static_cast<int32_t>(kRed));
  NativeWindow* w = Show(u"main");
  ASSERT_NE(w, nullptr);
  (void)PlatMsg_Pump();  // presents at idle
  const std::vector<uint32_t> screen = Screen("sdl_window");
  std::vector<uint32_t> shown(screen.size());
  ASSERT_TRUE(PlatScreen_ReadWindow(shown.data(), shown.size()));
  EXPECT_EQ(shown, screen);
  HoldForCheck("shown\n");  // the check script screenshots the display
}
#endif

}  // namespace
}  // namespace nativetest

namespace nativetest {
namespace {

// Pictures with a shape (the bitmaps' colour-key masks) give a windowed
// window without a caption its region: outside it the window is neither
// drawn nor hit. Here a stand-in bitmap answers its mask.
PlatRegion* g_mask = nullptr;
ErrorCode GetMask(Node*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(PlatRegion*)) return ERR_INVALID_PARAM;
  std::memcpy(out, &g_mask, sizeof(g_mask));
  return ERR_NONE;
}
struct TestImage {
  Gadget Base;
  Node* Src;
  int32_t OfsLeft, OfsTop;
};
const MetaEntry kShapeClasses[] = {
    MetaClass(FOURCC("UIBM")),
    MetaSize<Gadget>(),
    MetaText(CTEXT_NAME, u"bitmap"),
    MetaType(0x2f2, TYPE_POINTER | TFLAG_VOLATILE | TFLAG_READONLY),
    MetaGet<GetMask>(0x2f2),
    MetaEnd(FOURCC("UIGD"), true),
    MetaClass(FOURCC("UIIM")),
    MetaSize<TestImage>(),
    MetaText(CTEXT_NAME, u"img"),
    MetaName(0x100, u"Src"),
    MetaType(0x100, TYPE_NODE),
    META_STORE(0x100, TYPE_NODE, TestImage, Src),
    MetaType(0x101, TYPE_INT),
    META_STORE(0x101, TYPE_INT, TestImage, OfsLeft),
    MetaType(0x102, TYPE_INT),
    META_STORE(0x102, TYPE_INT, TestImage, OfsTop),
    MetaEnd(FOURCC("UIGD")),
};

TEST_F(NativeUiTest, WindowsTakeTheirPicturesShapes) {
  Class_Register(ctx_, kShapeClasses, nullptr);
  g_mask = PlatRgn_CreateRect({0, 0, 40, 30});  // the picture's left part
  ASSERT_EQ(LoadText("<SKIN><bitmap NAME=\"pic\"/><application NAME=\"main\"/>"
                     "<window NAME=\"shaped\" Windowed=\"1\" Caption=\"0\" LEFT=\"20\" TOP=\"40\" WIDTH=\"100\" "
                     "HEIGHT=\"80\"><mode NAME=\"m\" DEFAULT=\"1\"><img NAME=\"i\" Src=\"pic\" LEFT=\"10\" TOP=\"5\" "
                     "WIDTH=\"80\" HEIGHT=\"60\"/><winmove NAME=\"move\" LEFT=\"0\" TOP=\"0\" WIDTH=\"100\" HEIGHT=\"20\"/>"
                     "<winsize NAME=\"size\" LEFT=\"90\" TOP=\"70\" WIDTH=\"10\" HEIGHT=\"10\"/></mode></window></SKIN>"),
            ERR_NONE);
  NativeWindow* main = Show(u"main");
  NativeWindow* w = Show(u"shaped", main);
  ASSERT_TRUE(main && w);
  PlatRect frame{};
  ASSERT_TRUE(PlatWin_GetRect(Handle(w), &frame));
  EXPECT_EQ(frame.Left, 20);
  EXPECT_EQ(frame.Top, 40);
  EXPECT_EQ(Win_GetOffsetInWindow(Find(u"i")).x, 10);
  // The mask lies at the picture's place: (30, 45) to (70, 75) on the screen.
  EXPECT_EQ(PlatWin_FromPoint(35, 50), Handle(w));
  EXPECT_EQ(PlatWin_FromPoint(100, 50), Handle(main));  // outside the shape
  PlatRgn_Delete(g_mask);
  g_mask = nullptr;
}

TEST_F(NativeUiTest, WindowMoveAndSizeGadgetsDragTheWindow) {
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"main\"/>"
                     "<window NAME=\"box\" Windowed=\"1\" Caption=\"0\" LEFT=\"20\" TOP=\"40\" WIDTH=\"100\" "
                     "HEIGHT=\"80\"><mode NAME=\"m\" DEFAULT=\"1\">"
                     "<winmove NAME=\"move\" LEFT=\"0\" TOP=\"0\" WIDTH=\"100\" HEIGHT=\"20\"/>"
                     "<winsize NAME=\"size\" LEFT=\"90\" TOP=\"70\" WIDTH=\"10\" HEIGHT=\"10\"/></mode></window></SKIN>"),
            ERR_NONE);
  NativeWindow* main = Show(u"main");
  NativeWindow* w = Show(u"box", main);
  ASSERT_TRUE(main && w);
  PlatInput_Button(PlatButton::Left, true, 30, 45);  // on the move strip
  PlatInput_PointerMove(40, 55);
  PlatInput_Button(PlatButton::Left, false, 40, 55);
  (void)PlatMsg_Pump();
  PlatRect r{};
  ASSERT_TRUE(PlatWin_GetRect(Handle(w), &r));
  EXPECT_EQ(r.Left, 30);
  EXPECT_EQ(r.Top, 50);
  PlatInput_PointerMove(r.Left + 95, r.Top + 75);  // over the size corner
  (void)PlatMsg_Pump();
  EXPECT_EQ(PlatWin_GetCursor(), PLATCURSOR_SIZENWSE);
  PlatInput_Button(PlatButton::Left, true, r.Left + 95, r.Top + 75);
  PlatInput_PointerMove(r.Left + 115, r.Top + 65);
  PlatInput_Button(PlatButton::Left, false, r.Left + 115, r.Top + 65);
  (void)PlatMsg_Pump();
  ASSERT_TRUE(PlatWin_GetRect(Handle(w), &r));
  EXPECT_EQ(r.Right - r.Left, 120);
  EXPECT_EQ(r.Bottom - r.Top, 70);
}

}  // namespace
}  // namespace nativetest

namespace nativetest {
namespace {

// Measuring with a Style: its font's extent, (0, 0) for no text; an
// Italic Style measures upright.
TEST_F(NativeUiTest, StylesMeasureTextInTheirFont) {
  ASSERT_EQ(LoadText("<SKIN><style NAME=\"s\" TextHeight=\"20\"/><style NAME=\"i\" TextHeight=\"20\" Italic=\"1\"/>"
                     "<style NAME=\"big\" TextHeight=\"30\" Bold=\"1\"/></SKIN>"),
            ERR_NONE);
  Style* s = Style_From(Gadget_Node(Find(u"s")));
  Style* italic = Style_From(Gadget_Node(Find(u"i")));
  Style* big = Style_From(Gadget_Node(Find(u"big")));
  ASSERT_TRUE(s && italic && big);
  int32_t w = -1, h = -1;
  Style_MeasureText(s, u"", &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  Style_MeasureText(s, u"Velmora", &w, &h);
  EXPECT_GT(w, 20);
  EXPECT_EQ(h, 20);
  int32_t wi = 0, hi = 0, wb = 0, hb = 0;
  Style_MeasureText(italic, u"Velmora", &wi, &hi);
  EXPECT_EQ(wi, w);  // upright
  EXPECT_NE(Style_GetFont(italic, true), Style_GetFont(italic, false));
  Style_MeasureText(big, u"Velmora", &wb, &hb);
  EXPECT_GT(wb, w);
  EXPECT_EQ(hb, 30);
  // A changed height makes the font anew.
  PlatFont* before = Style_GetFont(s, true);
  ASSERT_EQ(Node_SetInt(Gadget_Node(Find(u"s")), STYLE_PARAM_TEXT_HEIGHT, 24), ERR_NONE);
  EXPECT_EQ(s->DrawFont, nullptr);
  Style_MeasureText(s, u"Velmora", &w, &h);
  EXPECT_EQ(h, 24);
  (void)before;
}

// Entries that enum expansion makes take the first id from 1001 that no
// entry of their menu uses.
Node* g_made = nullptr;
void ExpandOne(Node* menu, MenuIdFn callback, void* data) {
  Gadget* g = Gadget_From(menu);
  Gadget* made = Gadget_CreateChild(Node_Context(menu), g, u"made", CLASS_MENU);
  g_made = Gadget_Node(made);
  callback(g_made, data, 0);
}
const MenuEntryOps kOps{nullptr, ExpandOne};

TEST_F(NativeUiTest, EnumEntriesTakeTheFirstFreeId) {
  ASSERT_EQ(LoadText("<SKIN><menu NAME=\"top\"><menu NAME=\"a\" Text=\"A\"/><menu NAME=\"b\" Text=\"B\"/></menu></SKIN>"),
            ERR_NONE);
  (void)Node_SetInt(Gadget_Node(Find(u"a")), MENU_PARAM_NATIVE_ID, 1001);
  (void)Node_SetInt(Gadget_Node(Find(u"b")), MENU_PARAM_NATIVE_ID, 1003);
  Menu_SetEntryOps(&kOps);
  Menu_ExpandEnums(Gadget_Node(Find(u"top")), Menu_AssignFreeId, nullptr);
  Menu_SetEntryOps(nullptr);
  ASSERT_NE(g_made, nullptr);
  EXPECT_EQ(Node_GetInt(g_made, MENU_PARAM_NATIVE_ID), 1002);
  EXPECT_EQ(Menu_FindById(Gadget_Node(Find(u"top")), 1002), g_made);
}

// Without RedrawWindow the windows are invalidated one by one.
TEST_F(NativeUiTest, RedrawRectWithoutRedrawWindowWalksTheWindows) {
  Stop();
  Start("screen = 240x320x32\nworkarea_top = 26\nmissing = RedrawWindow\n");
  ASSERT_EQ(LoadText("<SKIN><application NAME=\"main\"/></SKIN>"), ERR_NONE);
  NativeWindow* w = Show(u"main");
  ASSERT_NE(w, nullptr);
  const Rect r{0, 100, 50, 50};
  Platform_RedrawRect(ctx_, &r, false, nullptr);
  PlatRect update{};
  ASSERT_TRUE(PlatWin_GetUpdateRect(Handle(w), &update));
  EXPECT_EQ(update.Top, 100 - 26);
  EXPECT_EQ(update.Right, 50);
}

}  // namespace
}  // namespace nativetest
