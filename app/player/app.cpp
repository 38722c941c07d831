// The player window: start and end, the command line, the open actions,
// the busy indication, keeping awake, full screen, the video area, the
// benchmark, calls and the library's scan.
#include "app/player/app.h"

#include <vector>

#include "app/startup/headless_window_run.h"
#include "app/window/open_dialog.h"
#include "app/startup/player_command_line.h"
#include "app/player/playlist_view.h"
#include "app/player/viewport.h"
#include "engine/graph/format_manager.h"
#include "engine/graph/library_link.h"
#include "engine/player/player.h"
#include "engine/readers/playlist_format.h"
#include "framework/context/config.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/context/power.h"
#include "framework/object/class.h"
#include "framework/runtime/array.h"
#include "framework/stream/stream.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "library/library_manager.h"
#include "platform/os/clock.h"
#include "platform/os/interrupt.h"
#include "platform/os/log.h"
#include "platform/os/threads.h"
#include "platform/gui/window.h"
#include "ui/controls/batch.h"
#include "ui/gadget/data_holder.h"
#include "ui/gadget/desktop.h"
#include "ui/skin/expr.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"

// Paint waits through this pointer, so a replacement changes the wait without a change to Paint.
void (*g_PlayerAppSleep)(int ms) = PlatThread_Sleep;

namespace {

constexpr FourCC kCommandLineClass = FOURCC("CMDL");
constexpr uint32_t kCommandLineParam = 256;
constexpr FourCC kMediaClass = FOURCC("FMTM");
constexpr FourCC kItemColumn = FOURCC("ITEM");
// Start-up notices: a reset or a restart is needed; positions resynchronise.
constexpr uint32_t kNoticeResync = 1, kNoticeRestart = 2, kNoticeReset = 4;

PlayerApp* AsApp(Gadget* g) { return reinterpret_cast<PlayerApp*>(g); }
WindowBase* AppWindow(PlayerApp* a) { return &a->Base.Base; }

// The method table above CLASS_PLAYER_APP for this node. The overrides below pass their calls up
// through it; a call through the node's own table would land in the same override again.
const GadgetVmt* Inherited(PlayerApp* a) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(PlayerApp_Node(a), CLASS_PLAYER_APP));
}
const WindowBaseVmt* InheritedWindow(PlayerApp* a) {
  return reinterpret_cast<const WindowBaseVmt*>(Node_GetInheritedVmt(PlayerApp_Node(a), CLASS_PLAYER_APP));
}

void Close(PlayerApp* a) { (void)Window_Vmt(AppWindow(a))->Close(AppWindow(a)); }

// --- the command line on the player, the desktop and the window ----------------------------

class AppHost : public PlayerCmdHost {
 public:
  // Copies app->Player once, so the player has to exist before the host is built;
  // PlayerApp_ParseCommandLine checks that first and keeps the host on its stack for one run.
  explicit AppHost(PlayerApp* app) : app_(app), player_(app->Player) {}
  void Broadcast(uint32_t event) override { Broadcast_Event(player_, event, nullptr); }
  // False means that nothing changes: there is no desktop, or the skin in use already has this
  // name, upper and lower case taken as equal.
  bool ChangeSkin(const char16_t* file) override {
    DesktopBase* desk = Desk_Find(player_);
    if (!desk || Wcs_ICompare(desk->Skin, file) == 0) return false;
    (void)Node_SetString(Desktop_Node(desk), DESKTOP_PARAM_SKIN, file);
    // The request holds even while the window is still starting (the
    // desktop drops it for a window not shown yet); the window closes.
    desk->Reload = 1;
    return true;
  }
  void RunBatch(const char16_t* name) override { (void)Desk_RunBatch(player_, name); }
  bool IsFolder(const char16_t* path) override { return File_IsDirectory(player_, path); }
  void ClearList() override { (void)Node_SetInt(player_, PLAYER_LIST_COUNT, 0); }
  // OpenDialog passes no start path, so the folder is stored on the player before the dialog is
  // asked for.
  void OpenFolder(const char16_t* folder) override {
    (void)Node_SetString(player_, PLAYER_CURRENT_DIR, folder);
    (void)PlayerApp_OpenMedia(app_);
  }
  void ShowNow() override {
    if (!Node_GetInt(player_, PLAYER_PLAY_AT_OPEN_FULL)) (void)Window_Vmt(AppWindow(app_))->UpdateNow(AppWindow(app_));
  }
  int32_t Insert(int32_t index, const char16_t* url) override {
    return Player_InsertFile(player_, index, url, nullptr, 0);
  }
  bool SelectFirst() override { return Node_SetInt(player_, PLAYER_LIST_CURR, 0) == ERR_NONE; }
  void PlayWhenOpen() override { (void)Node_SetInt(player_, PLAYER_PLAY_WHEN_OPEN, 1); }
  void Refuse(const std::u16string& word, const char* why) override {
    const std::string line = PlayerCmd_RefusalText(Node_Context(player_), word, why);
    Plat_WriteError(line.c_str());
    // The line goes in as an argument, not as the format, because a refused word may hold a
    // percent sign.
    Plat_Log("%s", line.c_str());
  }

 private:
  PlayerApp* app_;
  Node* player_;
};

// Offers the line to the command-line classes: -1 none took it, else the
// close answer.
int OfferToHandlers(PlayerApp* a, const char16_t* text) {
  Context* context = Node_Context(PlayerApp_Node(a));
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, kCommandLineClass);
  int answer = -1;
  // The ids are copied out first, so the loop does not depend on the array while handlers run code
  // of their own.
  for (FourCC id : std::vector<FourCC>(Array_Data<FourCC>(&ids), Array_Data<FourCC>(&ids) + Array_Count<FourCC>(&ids))) {
    Node* handler = Node_FindSingleton(context, id);
    if (!handler) continue;
    // The size is in bytes and includes the terminator: a text of 3 units is passed as (3 + 1) * 2
    // = 8 bytes.
    const ErrorCode e = Node_Set(handler, kCommandLineParam, text, (Wcs_Len(text) + 1) * sizeof(char16_t));
    // ERR_NONE means taken and the window stays (0); ERR_REDIRECTED means taken and the window
    // closes (1). With another error the next class is asked.
    if (e == ERR_NONE || e == ERR_REDIRECTED) {
      answer = e == ERR_REDIRECTED ? 1 : 0;
      break;
    }
  }
  Array_Free(&ids);
  return answer;
}

// --- listeners --------------------------------------------------------------------------------

void SetBusy(PlayerApp* a, bool on) {
  // The field changes before the notification, so listeners that read it find the new value; the
  // player's own flag follows last.
  a->Busy = on ? 1 : 0;
  Node_Notify(PlayerApp_Node(a), PLAYER_APP_BUSY);
  (void)Node_SetInt(a->Player, PLAYER_BUSY, on ? 1 : 0);
}

// Runs when a busy state has lasted PLAYER_APP_BUSY_DELAY without OnPlayerState stopping the
// timer.
void BusyExpired(Gadget* g, GadgetTimer*) { SetBusy(AsApp(g), true); }

// Turns the player's state into the busy indication, with a delay on the way in and none on the
// way out. Entering a busy state starts a timer whose end sets the flag, so a short wait shows
// nothing; leaving it clears the flag at once.
int OnPlayerState(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  const int32_t state = Node_GetInt(a->Player, PLAYER_STATE);
  const bool busy = Player_IsBusyState(state);
  if (a->Busy && !busy) {
    SetBusy(a, false);
    return 0;
  }
  if (GadgetTimer* t = Gadget_GetTimer(PlayerApp_Gadget(a), BusyExpired)) {
    // A change from one busy state to another leaves a running timer alone, so the delay counts
    // from the first of them.
    if (a->Busy || !busy)
      (void)Timer_Stop(t);
    else if (!Timer_IsRunning(t))
      (void)Timer_Start(t, PLAYER_APP_BUSY_DELAY);
  }
  // The player's flag already stands at 1 from SetBusy. Going through 0 makes the second write a
  // change again.
  if (a->Busy && state == PLAYER_STATE_BUFFERING) {
    (void)Node_SetInt(a->Player, PLAYER_BUSY, 0);
    (void)Node_SetInt(a->Player, PLAYER_BUSY, 1);
  }
  return 0;
}

// At once and then every PLAYER_APP_KEEP_AWAKE (a timer runs once per
// start).
void KeepAwake(Gadget* g, GadgetTimer* timer) {
  Power_KeepAlive(Node_Context(Gadget_Node(g)));
  (void)Timer_Start(timer, PLAYER_APP_KEEP_AWAKE);
}

// Ctrl-C, SIGTERM or SIGHUP (noted by the start-up) close the window as
// the user does: what the close saves (config.xml, the library) is saved.
constexpr Tick kInterruptCheck = 1638;  // a tenth of a second

void WatchInterrupt(Gadget* g, GadgetTimer* timer) {
  // After the close is asked for, the timer is not started again, so one request leads to one
  // close from here.
  if (PlatInterrupt_Requested()) {
    Close(AsApp(g));
    return;
  }
  (void)Timer_Start(timer, kInterruptCheck);
}

// Serves both PLAYER_PLAY and PLAYER_FFWD, so it reads both values instead of relying on which one
// changed.
int OnPlayState(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  GadgetTimer* t = Gadget_GetTimer(PlayerApp_Gadget(a), KeepAwake);
  if (!t) return 0;
  const bool playing = Node_GetInt(a->Player, PLAYER_PLAY) || Node_GetInt(a->Player, PLAYER_FFWD);
  // The direct call keeps the machine awake at once and starts the timer. If play begins during
  // fast forward, the timer already runs and nothing is done twice.
  if (playing && !Timer_IsRunning(t)) {
    KeepAwake(PlayerApp_Gadget(a), t);
  } else if (!playing) {
    (void)Timer_Stop(t);
  }
  return 0;
}

// The window follows the player here, and SetFullScreen below makes the player follow the window.
// That method writes the player's value only when it differs, which keeps the two from calling
// each other without end.
int OnFullscreen(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  (void)Window_Vmt(AppWindow(a))->SetFullScreen(AppWindow(a), Node_GetInt(a->Player, PLAYER_FULLSCREEN) != 0);
  return 0;
}

// Repaints the viewport gadget alone, not the whole window; a view that shows none needs nothing.
int OnInvalidate(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  if (Viewport* v = PlayerApp_FindViewport(PlayerApp_Gadget(a))) Gadget_Invalidate(Viewport_Gadget(v), nullptr);
  return 0;
}

Node* DesktopNode(PlayerApp* a) {
  DesktopBase* desk = Desk_Find(PlayerApp_Node(a));
  return desk ? Desktop_Node(desk) : nullptr;
}

// Undoes what StartBenchmark set up, once PLAYER_BENCHMARK is back at 0: the running mark, full
// screen and the suspended desktop ticks. The dialog, if the skin named one, pops up last, when
// the window is out of full screen.
int OnBenchmark(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  if (Node_GetInt(a->Player, PLAYER_BENCHMARK)) return 0;  // its own start
  a->BenchmarkRunning = 0;
  Node_Notify(PlayerApp_Node(a), PLAYER_APP_BENCHMARK_ENDED);
  (void)Node_SetInt(a->Player, PLAYER_FULLSCREEN, 0);
  if (Node* desk = DesktopNode(a)) (void)Node_SetInt(desk, DESKTOP_PARAM_TICK_SUSPENSION, 0);
  if (a->BenchmarkDialog) (void)Node_SendEvent(a->BenchmarkDialog, WINDOW_PARAM_POPUP);
  return 0;
}

// Remembers whether the window was active, so that OnCallEnded brings it back to the front in that
// case and leaves a background window where it was.
int OnCallStarted(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  a->ActiveAtCall = AppWindow(a)->ActiveState > 0;
  return 0;
}

int OnCallEnded(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  if (a->ActiveAtCall) (void)Window_Vmt(AppWindow(a))->BringToFront(AppWindow(a));
  return 0;
}

// One tick does one step of the library's scan, and the step's answer goes back to the ticker.
// StartLibraryTicker sets the ticker going when the library reports LIBRARY_SCOUT or LIBRARY_SCAN.
int LibraryTick(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  return a->LibraryManager ? Library_ScanStep(reinterpret_cast<LibraryManager*>(a->LibraryManager)) : 0;
}

int StartLibraryTicker(void* data) {
  auto* a = static_cast<PlayerApp*>(data);
  if (a->LibraryTicker) (void)Ticker_Start(a->LibraryTicker);
  return 0;
}

// One row per listener. Activate and Deactivate walk the same tables, so what is added is also
// removed with the same id and function; CallNow asks for a first call while adding.
struct Listen {
  uint32_t Id;
  ListenerFn Fn;
  bool CallNow;
};
// OnPlayState has two rows because it depends on two values. One of them calls at once, which is
// enough, as the function reads both.
constexpr Listen kPlayerListeners[] = {
    {PLAYER_STATE, OnPlayerState, true},    {PLAYER_FULLSCREEN, OnFullscreen, true},
    {PLAYER_INVALIDATE, OnInvalidate, false}, {PLAYER_BENCHMARK, OnBenchmark, false},
    {PLAYER_PLAY, OnPlayState, false},      {PLAYER_FFWD, OnPlayState, true},
};
constexpr Listen kContextListeners[] = {{EVENT_CALL_STARTED, OnCallStarted, false},
                                        {EVENT_CALL_ENDED, OnCallEnded, false}};

// --- start and end ---------------------------------------------------------------------------

ErrorCode Create(PlayerApp* a) {
  // Without the player singleton the creation fails, because later methods such as OnPlayState use
  // a->Player without a check.
  a->Player = Node_FindSingleton(PlayerApp_Node(a), PLAYER_CLASS);
  if (!a->Player) return ERR_NOT_SUPPORTED;
  Gadget* style =
      Gadget_CreateChild(Node_Context(PlayerApp_Node(a)), PlayerApp_Gadget(a), u"viewport_style", CLASS_STYLE);
  // A missing style does not stop the creation; the field is then null and is handed to the
  // viewport as it is.
  a->ViewportStyle = style ? Gadget_Node(style) : nullptr;
  return ERR_NONE;
}

// Brings back the kept list with its item, streams and position. It needs a->LibraryManager, so
// Activate calls it after looking the manager up, and it leaves the list alone when
// PLAYER_KEEP_LIST is off or no browser is found.
void RestoreList(PlayerApp* a) {
  if (!Node_GetInt(a->Player, PLAYER_KEEP_LIST) || !a->LibraryManager) return;
  LibraryBrowser* browser =
      Library_GetBrowser(reinterpret_cast<LibraryManager*>(a->LibraryManager), LIBRARY_PLAYER_KEY);
  if (!browser) return;
  Array ids;
  Array_InitOn(&ids, nullptr);
  if (Library_GetStateList(browser, kItemColumn, &ids) == ERR_NONE) {
    (void)Node_Set(a->Player, PLAYER_LIBRARY_LIST, &ids, sizeof(ids));
    int32_t index = -1, audio = -1, video = -1, subtitle = -1, num = 0, den = 0;
    // The count is read after the list was set, since the saved index may not fit what came back:
    // with 3 items, index 2 is taken and 3 is not.
    if (Library_GetNowPlaying(browser, &index, &audio, &video, &subtitle, &num, &den) == ERR_NONE && index >= 0 &&
        index < Node_GetInt(a->Player, PLAYER_LIST_COUNT)) {
      (void)Node_SetInt(a->Player, PLAYER_ASTREAM, audio);
      (void)Node_SetInt(a->Player, PLAYER_VSTREAM, video);
      (void)Node_SetInt(a->Player, PLAYER_SSTREAM, subtitle);
      // Streams and position are stored before PLAYER_SELECT_AT_START names the item, so they are
      // in place when it is selected.
      const Fraction position{num, den};
      (void)Node_Set(a->Player, PLAYER_START_PERCENT, &position, sizeof(position));
      (void)Node_SetInt(a->Player, PLAYER_SELECT_AT_START, index);
    }
  }
  Array_Free(&ids);
}

// Starts the window in a fixed order: the inherited start, the word to the player on restoring,
// the command line, then listeners, library and the old list. Each later step relies on an earlier
// one, and a command line that asks to close ends the start halfway.
void Activate(Gadget* g) {
  PlayerApp* a = AsApp(g);
  Context* context = Node_Context(Gadget_Node(g));
  // The window's own start (the Application's attaches the player, which
  // must know first whether the list is to be restored).
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_APPLICATION))->Activate(g);
  Platform* platform = Platform_Of(context);
  const char16_t* value = Node_GetStringValue(&context->Base.Base, PLATFORM_CMDLINE);
  const std::u16string text = value ? value : u"";  // a copy: attaching may change the value
  // The old list stays away after an unclean end of the last run, or when the command line brings
  // media of its own, which the restored list would replace.
  const bool notRestored = (platform && platform->LastRunUnclean) || PlayerCmd_HasMedia(text.c_str());
  (void)Node_SetInt(a->Player, PLAYER_LIST_NOT_RESTORED, notRestored ? 1 : 0);
  Context_SetAppWindow(context, Gadget_Node(g));
  if (GadgetTimer* t = Gadget_GetTimer(g, WatchInterrupt)) (void)Timer_Start(t, kInterruptCheck);
  HeadlessRun_Start(a);
  // A nonzero answer means close: the listeners are not added, the library is not looked up and no
  // list is restored.
  if (PlayerApp_ParseCommandLine(a, text.c_str())) {
    Close(a);
    return;
  }
  if (platform) {
    const FourCC lang = static_cast<FourCC>(Node_GetInt(&context->Base.Base, PLATFORM_LANG));
    // A negative result means not found. The message appears when the texts hold neither English
    // nor the language in use; either one is enough to go on.
    if (Lang_FindEntry(&platform->Texts, LANG_GROUP_NAMES, static_cast<int32_t>(LANG_ENGLISH)) < 0 &&
        Lang_FindEntry(&platform->Texts, LANG_GROUP_NAMES, static_cast<int32_t>(lang)) < 0)
      Platform_MessageBox(context, 0, nullptr, u"Language file missing!");
  }
  // The command line has already run and may have changed the player. The rows with CallNow catch
  // up with that, for instance when full screen is already on.
  for (const Listen& l : kPlayerListeners)
    (l.CallNow ? Node_AddListenerAndCall : Node_AddListener)(a->Player, l.Id, l.Fn, a);
  for (const Listen& l : kContextListeners) Node_AddListener(&context->Base.Base, l.Id, l.Fn, a);
  LibraryManager* manager = Library_FindManager(context);
  // The field holds the manager's base node; RestoreList and LibraryTick cast it back to
  // LibraryManager.
  a->LibraryManager = manager ? &manager->Base : nullptr;
  if (platform && platform->Database && a->LibraryManager) {
    // The ticker is made but not started here; the two listeners below start it when there is
    // something to scan. Without a database there is no ticker, and StartLibraryTicker is not
    // registered.
    a->LibraryTicker = Gadget_GetTicker(g, LibraryTick, a, -100);
    Node_AddListener(a->LibraryManager, LIBRARY_SCOUT, StartLibraryTicker, a);
    Node_AddListener(a->LibraryManager, LIBRARY_SCAN, StartLibraryTicker, a);
  }
  // Comes last because it needs the library manager found above.
  if (!notRestored) RestoreList(a);
}

// Takes down what Activate built. The inherited part runs while the listeners are still in place,
// so changes it makes on the player still reach this window.
void Deactivate(Gadget* g) {
  PlayerApp* a = AsApp(g);
  Context* context = Node_Context(Gadget_Node(g));
  HeadlessRun_End(a);
  if (GadgetTimer* t = Gadget_GetTimer(g, WatchInterrupt)) (void)Timer_Stop(t);
  Inherited(a)->Deactivate(g);  // the Application's: config.xml is saved, the player detaches
  for (const Listen& l : kPlayerListeners) Node_RemoveListener(a->Player, l.Id, l.Fn, a);
  for (const Listen& l : kContextListeners) Node_RemoveListener(&context->Base.Base, l.Id, l.Fn, a);
  if (a->LibraryManager) {
    Node_RemoveListener(a->LibraryManager, LIBRARY_SCOUT, StartLibraryTicker, a);
    Node_RemoveListener(a->LibraryManager, LIBRARY_SCAN, StartLibraryTicker, a);
  }
  // The ticker goes after the listeners that start it, so none of them can reach it once it is
  // deleted; the null pointer marks it as gone.
  if (a->LibraryTicker) {
    (void)Ticker_Stop(a->LibraryTicker);
    Tree_Delete(&a->LibraryTicker->Base.Base);
    a->LibraryTicker = nullptr;
  }
}

// Reacts to some events and still passes them up to the inherited handler. UIEV_COMMAND_LINE is
// the exception: it is used up here and answered with ERR_NONE.
ErrorCode HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  PlayerApp* a = AsApp(g);
  if (code == UIEV_SETTING_CHANGED) {
    (void)Node_SendEvent(a->Player, PLAYER_RESET_VIDEO);
  } else if (code == UIEV_FOCUS && arg == 1) {
    Context* context = Node_Context(Gadget_Node(g));
    if (Platform* platform = Platform_Of(context)) {
      // The notices are taken and cleared before a box opens. Closing a box can give the window
      // the focus again, and flags still set would then show the same notice twice.
      const uint32_t notices = platform->ChangeFlags;
      platform->ChangeFlags = 0;
      const char16_t* title = Class_GetTextById(context, FOURCC("MENU"), 0x10e);
      // A reset outranks a restart, so at most one box shows, while the resync is independent of
      // both. Flags 7 (4 + 2 + 1) give the reset text and a resync; flags 3 give the restart text
      // and a resync.
      if (notices & kNoticeReset)
        Platform_MessageBox(context, 0, title, Class_GetTextById(context, FOURCC("SETU"), 0x102));
      else if (notices & kNoticeRestart)
        Platform_MessageBox(context, 0, title, Class_GetTextById(context, FOURCC("SETU"), 0x101));
      if (notices & kNoticeResync) (void)Node_SendEvent(a->Player, PLAYER_RESYNC_AT_POSITION);
    }
  } else if (code == UIEV_COMMAND_LINE) {
    // The event carries the address of the text in arg. The line is treated as at the start,
    // including an answer that closes the window.
    if (PlayerApp_ParseCommandLine(a, reinterpret_cast<const char16_t*>(arg))) Close(a);
    return ERR_NONE;
  }
  return Inherited(a)->HandleEvent(g, code, arg, out);
}

// --- window slots -----------------------------------------------------------------------------

ErrorCode SetFullScreen(WindowBase* w, bool on) {
  PlayerApp* a = reinterpret_cast<PlayerApp*>(w);
  // The player's value is written when it differs from the wish, which ends the round trip with
  // OnFullscreen. A closing window leaves it untouched, so going out of full screen on the way
  // down does not change the player's setting.
  if ((Node_GetInt(a->Player, PLAYER_FULLSCREEN) != 0) != on && !(PlayerApp_Gadget(a)->Flags & WINDOW_CLOSING))
    (void)Node_SetInt(a->Player, PLAYER_FULLSCREEN, on ? 1 : 0);
  const ErrorCode result = InheritedWindow(a)->SetFullScreen(w, on);
  // The view full screen leaves may be laid out as it was: its area is
  // handed over again all the same.
  if (!w->UpdateLock) PlayerApp_UpdateVideoArea(a, nullptr, true);
  (void)PlayerApp_FlushVideoArea(a);
  return result;
}

// The inherited call comes first because the video area is computed from the new layout. The
// update is not forced: under an update lock it is put off, and EndUpdate makes up for it.
ErrorCode SetRect(Gadget* g, const UiRect* rect) {
  const ErrorCode result = Inherited(AsApp(g))->SetRect(g, rect);
  PlayerApp_UpdateVideoArea(AsApp(g), nullptr, false);
  return result;
}

// If the lock is still set after the inherited call, an outer update is going on and the area
// waits for its end. Otherwise the area is computed by force, as updates during the lock were
// passed over.
void EndUpdate(WindowBase* w) {
  PlayerApp* a = reinterpret_cast<PlayerApp*>(w);
  InheritedWindow(a)->EndUpdate(w);
  if (!w->UpdateLock && !Gadget_IsSkipped(PlayerApp_Gadget(a))) PlayerApp_UpdateVideoArea(a, nullptr, true);
}

// Hands a pending video area over before painting, then slows down paints that moved the picture.
// Such a paint coming less than PLAYER_APP_PAINT_GAP_MS after the last one waits for the full gap,
// not just the rest of it; paints without a move return early.
void Paint(Gadget* g, Canvas* c, const UiRect* clip) {
  PlayerApp* a = AsApp(g);
  const bool moved = PlayerApp_FlushVideoArea(a);
  Inherited(a)->Paint(g, c, clip);
  if (!moved) return;
  const uint32_t now = PlatClock_Ticks();
  if (now - a->LastPaint < PLAYER_APP_PAINT_GAP_MS) g_PlayerAppSleep(static_cast<int>(PLAYER_APP_PAINT_GAP_MS));
  // The clock is read again so that the time spent waiting does not count towards the next gap.
  a->LastPaint = PlatClock_Ticks();
}

// --- open actions -----------------------------------------------------------------------------

ErrorCode OpenDialog(PlayerApp* a, void (*chosen)(void*, const char16_t*, const Array*), uint32_t flags,
                     FourCC filterClass, bool typed) {
  // The window travels with the callback and comes back as its owner argument, which the callbacks
  // cast to PlayerApp.
  const FileDialogCallback callback{chosen, a};
  return g_PlayerOpenFile(PlayerApp_Node(a), callback, nullptr, flags, filterClass, typed ? a->TypeFilter : nullptr);
}

// Calls fn(folder, path) for each result record.
template <typename Fn>
void ForEachResult(const Array* results, Fn fn) {
  // Walks the records in place: a flag unit, then the path up to its zero. For the units 0, a, b,
  // 0 the flag is read at 0, the path starts at 1, the terminator is met at 3 and the next record
  // would start at 4. The path points into the array and is valid as long as that is unchanged.
  if (!results) return;
  const char16_t* at = Array_Data<char16_t>(results);
  const char16_t* end = at + Array_Count<char16_t>(results);
  while (at + 1 < end) {
    const bool folder = *at++ != 0;
    const char16_t* path = at;
    while (at < end && *at) ++at;
    if (at >= end) break;  // no terminator: not a record
    // The callback answers false to end the walk early, as HasResults does after the first record.
    if (!fn(folder, path)) break;
    ++at;
  }
}

bool HasResults(const Array* results) {
  bool any = false;
  // The assignment inside the negation sets the mark and yields false in one go, which stops at
  // the first record.
  ForEachResult(results, [&](bool, const char16_t*) { return !(any = true); });
  return any;
}

ErrorCode SetOpenUrl(PlayerApp* a, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_NONE;
  // The size is in bytes and the data may or may not end in a zero. The copy adds its own, so the
  // length below stays within it: 8 bytes holding abc and a zero become 4 units, then are cut to
  // 3.
  std::u16string url(static_cast<const char16_t*>(data), size / sizeof(char16_t));
  url.resize(std::char_traits<char16_t>::length(url.c_str()));
  return PlayerApp_OpenUrl(a, url.c_str());
}

// Lists the recent addresses as the choices of OpenURL, each once as value and once as text. The
// first empty slot ends the list.
ErrorCode GetOpenUrlList(PlayerApp* a, uint32_t, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, MAXPATH * sizeof(char16_t));
  if (!list) return ERR_INVALID_PARAM;
  for (int i = 0; i < PLAYER_APP_RECENT_MAX; ++i) {
    const char16_t* url = Config_GetRecent(PlayerApp_Node(a), PLAYER_APP_RECENT_URLS, i);
    if (!url || !url[0]) break;
    // Zeroed as a whole because the append below takes the full fixed size, including the units
    // behind the text.
    char16_t value[MAXPATH] = {};
    Wcs_Copy(value, MAXPATH, url);
    if (!Array_Append(&list->Values, value, sizeof(value), 0) || !Array_AppendText(&list->Texts, value, false, 0)) {
      // A half-built list is freed before the error is returned, so the caller gets none of it.
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

ErrorCode GetTypeText(PlayerApp*, uint32_t id, void* out, size_t size) {
  const char16_t* text = id == PLAYER_APP_TYPE_VIDEO ? u"V" : id == PLAYER_APP_TYPE_AUDIO ? u"A" : u"I";
  // Room for the letter and its terminator is required, which is 4 bytes.
  if (!out || size < 2 * sizeof(char16_t)) return ERR_INVALID_PARAM;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), text);
  return ERR_NONE;
}

// Prepares the window before the measuring starts: ticks are suspended, full screen is taken if
// there is video, and the window is painted at once. PLAYER_BENCHMARK is set last, so this work
// falls outside the run; OnBenchmark restores things at its end.
ErrorCode StartBenchmark(PlayerApp* a) {
  a->BenchmarkRunning = 1;
  Node_Notify(PlayerApp_Node(a), PLAYER_APP_BENCHMARK_START);
  if (Node* desk = DesktopNode(a)) (void)Node_SetInt(desk, DESKTOP_PARAM_TICK_SUSPENSION, 1);
  (void)Node_SetInt(a->Player, PLAYER_FULLSCREEN, Node_GetInt(a->Player, PLAYER_HAS_VIDEO));
  (void)Window_Vmt(AppWindow(a))->UpdateNow(AppWindow(a));
  return Node_SetInt(a->Player, PLAYER_BENCHMARK, 1);
}

}  // namespace

PlayerApp* PlayerApp_From(Node* node) {
  return node && Node_IsA(node, CLASS_PLAYER_APP) ? reinterpret_cast<PlayerApp*>(node) : nullptr;
}

// Nonzero tells the caller to close the window; an empty text or a missing player gives 0. The
// command-line classes are asked first, and the built-in reading runs when none of them took the
// line.
int PlayerApp_ParseCommandLine(PlayerApp* a, const char16_t* text) {
  if (!a || !a->Player || !text || !text[0]) return 0;
  const int handled = OfferToHandlers(a, text);
  if (handled >= 0) return handled;
  AppHost host(a);
  return PlayerCmd_Run(&host, text);
}

// The open actions differ in flags, filter class and callback. PlayerApp_OnFilesChosen replaces
// the list, PlayerApp_OnFilesAdded extends it; the playlist actions pass no type filter.
ErrorCode PlayerApp_OpenMedia(PlayerApp* a) {
  return OpenDialog(a, PlayerApp_OnFilesChosen, OPEN_FILE_MULTIPLE, kMediaClass, true);
}
ErrorCode PlayerApp_OpenSingleMedia(PlayerApp* a) { return OpenDialog(a, PlayerApp_OnFilesChosen, 0, kMediaClass, true); }
ErrorCode PlayerApp_OpenUPnP(PlayerApp* a) {
  return OpenDialog(a, PlayerApp_OnFilesChosen, OPEN_FILE_MULTIPLE | OPEN_FILE_UPNP, kMediaClass, true);
}
ErrorCode PlayerApp_AddMedia(PlayerApp* a) {
  return OpenDialog(a, PlayerApp_OnFilesAdded, OPEN_FILE_MULTIPLE, kMediaClass, true);
}
ErrorCode PlayerApp_OpenPlaylist(PlayerApp* a) {
  return OpenDialog(a, PlayerApp_OnFilesChosen, 0, PLAYLIST_FORMAT_CLASS, false);
}
ErrorCode PlayerApp_SavePlaylist(PlayerApp* a) {
  return OpenDialog(a, PlayerApp_OnPlaylistSaveChosen, OPEN_FILE_SAVING, PLAYLIST_FORMAT_CLASS, false);
}

// Inserts the records one after another from index on and returns the place behind the last one. A
// negative answer skips that entry and keeps the place: starting at 2, answers of 3, -1 and 8 lead
// to 8.
int32_t PlayerApp_AddChosen(PlayerApp* a, const Array* results, int32_t index) {
  Array extensions;
  Array_InitOn(&extensions, nullptr);
  const bool listed = Class_ListExtensions(PlayerApp_Node(a), &extensions, kMediaClass, a->TypeFilter);
  // The text points into the array, which is therefore freed after the walk. Where no extensions
  // are found, an empty text stands in.
  const char16_t* list = listed && Array_Count<char16_t>(&extensions) ? Array_Data<char16_t>(&extensions) : u"";
  ForEachResult(results, [&](bool folder, const char16_t* path) {
    const int32_t next = folder ? Player_AddDirectory(a->Player, index, path, list, a->TypeFilter, list[0] ? 10 : 0)
                                : Player_InsertFile(a->Player, index, path, nullptr, 0);
    if (next >= 0) index = next;
    return true;
  });
  Array_Free(&extensions);
  return index;
}

void PlayerApp_OnFilesChosen(void* owner, const char16_t*, const Array* results) {
  auto* a = static_cast<PlayerApp*>(owner);
  // Checked before anything is touched, so an empty answer leaves the present list playing.
  if (!HasResults(results)) return;
  (void)Node_SetInt(a->Player, PLAYER_PLAY, 0);
  (void)Node_SetInt(a->Player, PLAYER_LIST_COUNT, 0);
  // Index 0 means that nothing was added. The list is empty by then, and neither the view nor the
  // skin's script is told of an opening.
  if (PlayerApp_AddChosen(a, results, 0) <= 0) return;
  if (Node_SetInt(a->Player, PLAYER_LIST_IDX, 0) == ERR_NONE) (void)Node_SetInt(a->Player, PLAYER_PLAY_WHEN_OPEN, 1);
  // The view changes before the skin's onOpen script runs, so the script finds the new view;
  // listeners hear of it last.
  PlayerUi_SwitchMode(PlayerApp_Gadget(a), a->OpenMode);
  (void)SkinExpr_Run(PlayerApp_Node(a), PLAYER_APP_ON_OPEN);
  Node_Notify(PlayerApp_Node(a), PLAYER_APP_ON_OPEN);
}

void PlayerApp_OnFilesAdded(void* owner, const char16_t*, const Array* results) {
  auto* a = static_cast<PlayerApp*>(owner);
  // The count serves as index, which puts the new items behind the last one; playback and
  // selection are not touched here.
  if (HasResults(results)) (void)PlayerApp_AddChosen(a, results, Node_GetInt(a->Player, PLAYER_LIST_COUNT));
}

void PlayerApp_OnPlaylistSaveChosen(void* owner, const char16_t*, const Array* results) {
  auto* a = static_cast<PlayerApp*>(owner);
  std::u16string name;
  // A playlist is saved under one name, so the walk stops after the first record.
  ForEachResult(results, [&](bool, const char16_t* path) {
    name = path;
    return false;
  });
  if (name.empty()) return;
  Context* context = Node_Context(PlayerApp_Node(a));
  const FourCC format = PlaylistFormat_ClassForName(context, name.c_str());
  // Neither a name without a playlist format nor a failed write is silent.
  const ErrorCode result = format ? Player_SavePlaylist(a->Player, name.c_str(), format) : ERR_NOT_SUPPORTED;
  if (result != ERR_NONE)
    Platform_MessageBox(context, 0, nullptr, u"The playlist could not be saved as %s.", name.c_str());
}

// Wraps the address in a single result record and sends it down the same path as files from the
// dialog, so it replaces the list too. The address then joins the recent ones that GetOpenUrlList
// reads; an empty address does nothing and is no error.
ErrorCode PlayerApp_OpenUrl(PlayerApp* a, const char16_t* url) {
  if (!url || !url[0]) return ERR_NONE;
  Array results;
  Array_InitOn(&results, nullptr);
  if (FileDialog_AppendResult(&results, false, url) != ERR_NONE) {
    Array_Free(&results);
    return ERR_OUT_OF_MEMORY;
  }
  PlayerApp_OnFilesChosen(a, nullptr, &results);
  Array_Free(&results);
  return Config_AddRecent(PlayerApp_Node(a), PLAYER_APP_RECENT_URLS, url);
}

// --- video area -------------------------------------------------------------------------------

Viewport* PlayerApp_FindViewport(Gadget* g) {
  // A skipped gadget hides everything below it, so a viewport inside a hidden view is not found.
  // The search goes depth first and the first match wins.
  if (!g || Gadget_IsSkipped(g)) return nullptr;
  if (Viewport* v = Viewport_From(Gadget_Node(g))) return v;
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c))
    if (Viewport* v = PlayerApp_FindViewport(c)) return v;
  return nullptr;
}

// Where the window's client area starts on the screen. Without a native window, or when the
// conversion fails, the gadget's own Left and Top stand in.
Point PlayerApp_ClientOrigin(Gadget* window) {
  int32_t x = 0, y = 0;
  WindowBase* w = window ? Window_From(window) : nullptr;
  if (w && w->NativeHandle && PlatWin_ClientToScreen(static_cast<PlatWindow*>(w->NativeHandle), &x, &y))
    return Point{x, y};
  return Point{window ? window->Left : 0, window ? window->Top : 0};
}

namespace {

// Hands the area to the player when it changed; the viewport (if any)
// repaints around the new place.
void SetVideoArea(PlayerApp* a, const Rect& area, Gadget* viewport) {
  // An unchanged area is not sent again, unless a rotation is pending: the player was reset then
  // and needs the area even if the numbers are equal.
  Rect now{};
  if (!a->RotationPending && Node_Get(a->Player, PLAYER_SKIN_VIEWPORT, &now, sizeof(now)) == ERR_NONE &&
      now.x == area.x && now.y == area.y && now.Width == area.Width && now.Height == area.Height)
    return;
  (void)Node_Set(a->Player, PLAYER_SKIN_VIEWPORT, &area, sizeof(area));
  // Marks the move for PlayerApp_FlushVideoArea, which tells the player at the next paint or after
  // a full-screen change.
  a->AreaPending = 1;
  if (viewport) Gadget_Invalidate(viewport, nullptr);
}

}  // namespace

// Computes where the picture belongs on the screen and passes it to the player. Either the window
// or the viewport may be null and is then found through the other; force goes past an update lock.
void PlayerApp_UpdateVideoArea(PlayerApp* a, Viewport* v, bool force) {
  if (!v && a) v = PlayerApp_FindViewport(PlayerApp_Gadget(a));
  if (!v) {
    // A view without a video area: the picture hides (the sound goes on)
    // until a view with one shows.
    if (a && a->Player && (force || !AppWindow(a)->UpdateLock)) SetVideoArea(a, Rect{}, nullptr);
    return;
  }
  Gadget* g = Viewport_Gadget(v);
  Gadget* window = Gadget_GetWindow(g);
  if (!a) a = window ? PlayerApp_From(Gadget_Node(window)) : nullptr;
  // A viewport that sits in another window does not move this player's picture.
  if (!a || window != PlayerApp_Gadget(a)) return;
  WindowBase* w = AppWindow(a);
  if (!force && w->UpdateLock) return;
  v->KeyStyle = a->ViewportStyle;
  const Point origin = PlayerApp_ClientOrigin(window);
  // Positions count from the parent, so the parents' offsets are added up to the window, whose own
  // place is already in origin. With origin (100, 50), a gadget from (10, 20) to (330, 200) and
  // one parent at (5, 30), the area is at (115, 100) and measures 320 by 180.
  Rect area{origin.x + g->Left, origin.y + g->Top, g->Right - g->Left, g->Bottom - g->Top};
  for (Gadget* p = Gadget_Parent(g); p && p != window; p = Gadget_Parent(p)) {
    area.x += p->Left;
    area.y += p->Top;
  }
  if (Window_Vmt(w)->RotationChanged(w) != ERR_NONE) {
    (void)Node_SendEvent(a->Player, PLAYER_HIDE_VIDEO);
    (void)Node_SendEvent(a->Player, PLAYER_RESET_VIDEO);
    // Set before SetVideoArea, which would otherwise drop an equal area. The picture stays hidden
    // until PlayerApp_FlushVideoArea sends the show event.
    a->RotationPending = 1;
  }
  SetVideoArea(a, area, g);
}

// Finishes what the area updates left pending and returns whether the area had moved, which Paint
// uses for its pacing. Each mark is cleared before its event goes out, so a new one set meanwhile
// is kept for the next call.
bool PlayerApp_FlushVideoArea(PlayerApp* a) {
  const bool area = a->AreaPending != 0;
  if (area) {
    a->AreaPending = 0;
    (void)Node_SendEvent(a->Player, PLAYER_COLOR_CHANGED);
  }
  if (a->RotationPending) {
    a->RotationPending = 0;
    (void)Node_SendEvent(a->Player, PLAYER_SHOW_VIDEO);
  }
  return area;
}

// Gives one event its name, its type and the function that runs when it is sent.
#define PLAYER_APP_EVENT(id, name, fn) MetaName((id), (name)), MetaType((id), TYPE_EVENT), MetaEvent<fn>(id)
// The three type letters share one getter, which tells them apart by the id it receives.
#define PLAYER_APP_TYPE_TEXT(id, name) \
  MetaName((id), (name)), MetaType((id), TYPE_STRING | TFLAG_READONLY), MetaGet<GetTypeText>(id)

// Describes the class to the object system: what skins can name, where values are stored and which
// inherited methods are replaced. Busy is read-only from outside because SetBusy writes its field;
// OpenURL opens an address when set and offers the recent ones as its list. The last entry names
// the class that Inherited reaches.
const MetaEntry g_PlayerAppClass[] = {
    MetaClass(CLASS_PLAYER_APP),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<PlayerApp>(),
    MetaText(CTEXT_NAME, u"app"),
    MetaCreate<Create>(),
    PLAYER_APP_EVENT(PLAYER_APP_OPEN_MEDIA, u"OpenMedia", PlayerApp_OpenMedia),
    PLAYER_APP_EVENT(PLAYER_APP_ADD_MEDIA, u"AddMedia", PlayerApp_AddMedia),
    PLAYER_APP_EVENT(PLAYER_APP_OPEN_PLAYLIST, u"OpenPlaylist", PlayerApp_OpenPlaylist),
    PLAYER_APP_EVENT(PLAYER_APP_SAVE_PLAYLIST, u"SavePlaylist", PlayerApp_SavePlaylist),
    PLAYER_APP_EVENT(PLAYER_APP_OPEN_UPNP, u"OpenUPnP", PlayerApp_OpenUPnP),
    PLAYER_APP_EVENT(PLAYER_APP_OPEN_SINGLE_MEDIA, u"OpenSingleMedia", PlayerApp_OpenSingleMedia),
    PLAYER_APP_EVENT(PLAYER_APP_BENCHMARK_START, u"BenchmarkStart", StartBenchmark),
    MetaName(PLAYER_APP_OPEN_MODE, u"OpenMode"),
    MetaType(PLAYER_APP_OPEN_MODE, TYPE_NODE),
    META_STORE(PLAYER_APP_OPEN_MODE, TYPE_NODE, PlayerApp, OpenMode),
    MetaName(PLAYER_APP_BENCHMARK_DIALOG, u"BenchmarkDialog"),
    MetaType(PLAYER_APP_BENCHMARK_DIALOG, TYPE_NODE),
    META_STORE(PLAYER_APP_BENCHMARK_DIALOG, TYPE_NODE, PlayerApp, BenchmarkDialog),
    MetaName(PLAYER_APP_ON_OPEN, u"onOpen"),
    MetaType(PLAYER_APP_ON_OPEN, TYPE_EXPR | TFLAG_NOTIFIES),
    MetaGet<SkinExpr_GetScriptParam>(PLAYER_APP_ON_OPEN),
    MetaName(PLAYER_APP_BUSY, u"Busy"),
    MetaType(PLAYER_APP_BUSY, TYPE_BOOL | TFLAG_NOTIFIES | TFLAG_READONLY | TFLAG_VOLATILE),
    META_STORE(PLAYER_APP_BUSY, TYPE_BOOL, PlayerApp, Busy),
    MetaOptions(PLAYER_APP_BUSY, POPT_NO_SET),
    MetaName(PLAYER_APP_TYPE_FILTER, u"TypeFilter"),
    MetaType(PLAYER_APP_TYPE_FILTER, TYPE_STRING),
    META_STORE_STRING(PLAYER_APP_TYPE_FILTER, PlayerApp, TypeFilter),
    PLAYER_APP_TYPE_TEXT(PLAYER_APP_TYPE_VIDEO, u"TypeVideo"),
    PLAYER_APP_TYPE_TEXT(PLAYER_APP_TYPE_AUDIO, u"TypeAudio"),
    PLAYER_APP_TYPE_TEXT(PLAYER_APP_TYPE_IMAGE, u"TypeImage"),
    MetaName(PLAYER_APP_OPEN_URL, u"OpenURL"),
    MetaType(PLAYER_APP_OPEN_URL, TYPE_STRING | TFLAG_VOLATILE),
    MetaSet<SetOpenUrl>(PLAYER_APP_OPEN_URL),
    MetaGet<GetOpenUrlList>(PLAYER_APP_OPEN_URL | PARAM_ENUM_LIST),
    META_METHOD(GadgetVmt, Activate, Activate),
    META_METHOD(GadgetVmt, Deactivate, Deactivate),
    META_METHOD(GadgetVmt, HandleEvent, HandleEvent),
    META_METHOD(GadgetVmt, SetRect, SetRect),
    META_METHOD(GadgetVmt, Paint, Paint),
    META_METHOD(WindowBaseVmt, SetFullScreen, SetFullScreen),
    META_METHOD(WindowBaseVmt, EndUpdate, EndUpdate),
    MetaEnd(CLASS_APPLICATION),
};

