// The desktop 'DESK': the window class of toolkit windows, the optional
// system and shell entries, the tick list and its timer; the gadget timer
// 'UITM' (a window timer whose id is looked up in the table of live
// timers, never turned back into a pointer), the tick entry 'UIIL' and the
// Style 'UISY'; and the class blocks of the native toolkit.
#include <cstring>
#include <vector>

#include "app/window/native_ui.h"
#include "app/startup/remote_bridge.h"
#include "framework/context/advanced.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/device/device.h"
#include "framework/object/error.h"
#include "framework/runtime/thread.h"

namespace {

// Sets up what toolkit windows need and runs the UI thread's timed work. Construction registers
// the window class, binds system entries and installs the cross-thread hooks; start-up adds the
// shell entries once the settings are loaded, and destruction takes these down. Gadget timers and
// tick entries both run from native window timers: Timer_Expire looks an id up in the live table,
// Desk_RunTicks walks a linked list on the desktop. Both stop an entry that its callback does not
// renew, by a new Start for a timer and by a non-zero answer for a tick entry. The tables have no
// lock, so they belong to one thread.
constexpr uint32_t kTickMs = 200;  // the tick list's first run after input

char16_t g_className[32] = u"wraridi";
// Entries that were not bound stay null. Desk_Construct clears the record and fills the core part,
// Desk_Startup adds the shell part, so the two must run in that order.
ShellEntries g_shell{};
void* g_coreDll = nullptr;
void* g_aygShell = nullptr;

template <typename Fn>
void Bind(void** library, Fn* out, const char* name) {
  // Starts as null, so a lookup that writes nothing leaves a null entry and not a stray address.
  void* fn = nullptr;
  (void)Platform_GetProc(library, &fn, name, true);
  *out = reinterpret_cast<Fn>(fn);
}

// --- gadget timers --------------------------------------------------------------------

struct LiveTimer {
  // Taken from a counter that only goes up, so a timer message still queued for a deleted timer
  // finds no record.
  uintptr_t Id;
  GadgetTimer* Timer;
  PlatWindow* Window;  // the window the native timer runs on, NULL while stopped
};
std::vector<LiveTimer> g_timers;
uintptr_t g_nextTimerId = 0x10000;  // well away from the windows' own timer ids

// The pointer returned points into the vector: creating or deleting a timer can invalidate it, so
// it must not be kept across a callback.
LiveTimer* LiveOf(const GadgetTimer* t) {
  for (LiveTimer& l : g_timers)
    if (l.Timer == t) return &l;
  return nullptr;
}

LiveTimer* LiveOf(uintptr_t id) {
  for (LiveTimer& l : g_timers)
    if (l.Id == id) return &l;
  return nullptr;
}

PlatWindow* HandleOfWindow(Gadget* g) {
  WindowBase* w = Window_From(g);
  return w ? static_cast<PlatWindow*>(w->NativeHandle) : nullptr;
}

// A timer is a gadget with nothing to draw, hence the cleared visible flag. Its record is made
// here with no window, and TimerStart fails for a timer without a record.
ErrorCode TimerCreate(GadgetTimer* t) {
  t->Base.Flags &= ~GADGET_VISIBLE;
  g_timers.push_back({g_nextTimerId++, t, nullptr});
  return ERR_NONE;
}

ErrorCode TimerStop(GadgetTimer* t) {
  if (LiveTimer* l = LiveOf(t)) {
    if (l->Window) (void)PlatWin_KillTimer(l->Window, l->Id);
    l->Window = nullptr;
  }
  t->Running = 0;
  // Stop also counts as a decision made during the callback: Timer_Expire sees Restarted and does
  // not stop the timer a second time.
  t->Restarted = 1;
  return ERR_NONE;
}

// The native timer is killed while the record still has its window and id; erasing the record
// first would leave it running.
void TimerDelete(GadgetTimer* t) {
  (void)TimerStop(t);
  for (auto it = g_timers.begin(); it != g_timers.end(); ++it)
    if (it->Timer == t) {
      g_timers.erase(it);
      break;
    }
}

// Starts or re-arms the timer on the window it belongs to. A failure leaves Running, Restarted and
// Period as they were, so a callback whose restart fails has its timer stopped when it returns.
ErrorCode TimerStart(GadgetTimer* t, Tick period) {
  LiveTimer* l = LiveOf(t);
  if (!l) return ERR_INVALID_PARAM;
  // A callback that starts its own timer again with the same period leaves the native timer alone,
  // as it is still ticking; only Restarted is set, which keeps Timer_Expire from stopping it.
  if (!(t->Running && t->Period == period && t->InCallback)) {
    PlatWindow* window = HandleOfWindow(Gadget_GetWindow(&t->Base));
    if (!window) {
      // A gadget whose window has no native handle borrows the application window, which must then
      // exist.
      NativeDesktop* desk = Desk_Native(Gadget_Node(&t->Base));
      window = desk ? Desk_AppWindow(desk) : nullptr;
    }
    if (!window) return ERR_INVALID_PARAM;
    // The gadget may have moved to another window since the last start; without this the old
    // window would go on firing the same id.
    if (l->Window && l->Window != window) (void)PlatWin_KillTimer(l->Window, l->Id);
    // A period counts 1/16384 second: 8192 gives 8192 * 1000 / 16384 = 500 ms. The product is
    // formed in 64 bits so that long periods do not overflow, and a zero or negative period gives
    // 0 ms.
    const int64_t ms = period > 0 ? int64_t{period} * 1000 / 16384 : 0;
    if (!PlatWin_SetTimer(window, l->Id, static_cast<uint32_t>(ms))) return ERR_INVALID_PARAM;
    l->Window = window;
  }
  t->Running = 1;
  t->Restarted = 1;
  t->Period = period;
  return ERR_NONE;
}

void TimerDeactivate(Gadget* g) {
  (void)TimerStop(reinterpret_cast<GadgetTimer*>(g));
  GadgetBase_Deactivate(g);
}

// --- tick entries ---------------------------------------------------------------------

ErrorCode TickCreate(TickEntry* e) {
  NativeDesktop* desk = Desk_Native(Gadget_Node(&e->Base));
  if (!desk) return ERR_INVALID_PARAM;
  e->Desktop = Desktop_Node(&desk->Base);
  e->Base.Flags &= ~GADGET_VISIBLE;
  return ERR_NONE;
}

ErrorCode TickStop(TickEntry* e) {
  // Active is set exactly while the entry is linked in the desktop's list. Desk_Destruct counts on
  // this: it stops the head until the list is empty.
  if (!e->Active) return ERR_NONE;
  auto* desk = reinterpret_cast<NativeDesktop*>(e->Desktop);
  // Walks the links and not the entries, so the head is unlinked in the same way as an entry
  // further down.
  for (TickEntry** link = &desk->Ticks; *link; link = &(*link)->Next)
    if (*link == e) {
      *link = e->Next;
      break;
    }
  e->Next = nullptr;
  e->Active = 0;
  return ERR_NONE;
}

ErrorCode TickStart(TickEntry* e) {
  if (e->Active) return ERR_NONE;
  auto* desk = reinterpret_cast<NativeDesktop*>(e->Desktop);
  // New entries go to the head, so the latest one started runs first. The ticker is armed after
  // linking because Desk_ArmTicker kills the timer when the list is empty.
  e->Next = desk->Ticks;
  desk->Ticks = e;
  e->Active = 1;
  Desk_ArmTicker(desk);
  return ERR_NONE;
}

void TickSetPeriod(TickEntry* e, Tick period) { e->Period = period; }

void TickDeactivate(Gadget* g) {
  (void)TickStop(reinterpret_cast<TickEntry*>(g));
  GadgetBase_Deactivate(g);
}

void TickDelete(TickEntry* e) { (void)TickStop(e); }

// --- the desktop's method table ---------------------------------------------------------

void DeskGetScreenDpi(DesktopBase*, int32_t* x, int32_t* y) { Win_GetScreenDpi(x, y); }

// Set by Desk_CursorChosenBy and used up by the next DeskSetCursorFor, whichever gadget that call
// is for.
Gadget* g_cursorChosenBy = nullptr;

void DeskSetCursorFor(DesktopBase*, Gadget* g) {
  Gadget* chosen = g_cursorChosenBy;
  g_cursorChosenBy = nullptr;
  // This gadget has already chosen a cursor, and the default below would overwrite it.
  if (g && g == chosen) return;
  (void)PlatWin_SetCursor(!g || (g->Flags & GADGET_CURSOR) ? PLATCURSOR_ARROW : 0);
}

// Runs after the suspension param is stored: a non-zero value kills the tick timer, and going back
// to zero arms it again if entries are waiting.
ErrorCode TickSuspensionChanged(NativeDesktop* d) {
  Desk_ArmTicker(d);
  return ERR_NONE;
}

// --- the Style --------------------------------------------------------------------------

ErrorCode StyleCreate(Style* s) {
  s->BackColor = STYLE_NO_COLOR;
  return ERR_NONE;
}

void StyleDelete(Style* s) { (void)Style_ReleaseCache(s); }

// The post-set step drops the style's cached data, so a changed value is not served from the old
// cache. Color is declared without that step further down, so changing it keeps the cache.
#define STYLE_PARAM(id, name, type, member)                                                              \
  MetaName((id), (name)), MetaType((id), (type)), META_STORE((id), (type), Style, member),              \
      MetaOptions((id), POPT_SKIP_UNCHANGED | POPT_NOTIFY), MetaPostSet<Style_ReleaseCache>(id)
#define STYLE_BIT(id, name, bit)                                                                         \
  MetaName((id), (name)), MetaType((id), TYPE_BIT), META_STORE((id), TYPE_BIT, Gadget, Flags),            \
      MetaOptions((id), POPT_SKIP_UNCHANGED | POPT_NOTIFY), MetaPostSet<Style_ReleaseCache>(id), MetaBit((id), (bit))

}  // namespace

// --- the desktop -----------------------------------------------------------------------------

const ShellEntries& Win_Shell() { return g_shell; }
const char16_t* Win_ClassName() { return g_className; }

NativeDesktop* Desk_Native(const void* anyNode) {
  DesktopBase* d = Desk_Find(anyNode);
  // The desktop found may be of another class on the same base, and the cast is valid only for
  // CLASS_DESKTOP or a class derived from it.
  return d && Node_IsA(Desktop_Node(d), CLASS_DESKTOP) ? reinterpret_cast<NativeDesktop*>(d) : nullptr;
}

void Desk_CursorChosenBy(Gadget* g) { g_cursorChosenBy = g; }

PlatWindow* Desk_AppWindow(NativeDesktop* d) {
  Gadget* app = Gadget_From(d->Base.App);
  return app ? HandleOfWindow(app) : nullptr;
}

// Must run on the UI thread, because the thread that runs it is recorded as the main one. The
// window class has to be registered here before a window can be made under Win_ClassName.
ErrorCode Desk_Construct(NativeDesktop* d) {
  Node* node = Desktop_Node(&d->Base);
  Context* context = Node_Context(node);
  char16_t name[MAXPATH] = {};
  (void)Node_Get(&context->Base.Base, CONTEXT_PROJ_NAME, name, sizeof(name));
  // A project named "abc" gives the class "wabc"; with no name the result is "wraridi", the same
  // as the initial value.
  Fmt_Print(g_className, 32, u"w%s", name[0] ? name : u"raridi");
  const PlatWindowClass cls{g_className, PLATCS_VREDRAW | PLATCS_HREDRAW | PLATCS_DBLCLKS, Win_WindowProc,
                            PLATCURSOR_ARROW};
  (void)PlatWin_RegisterClass(&cls);
  g_shell = ShellEntries{};
  if (!g_coreDll) g_coreDll = Platform_LoadLibrary(PLATSHELL_COREDLL);
  Bind(&g_coreDll, &g_shell.UnregisterFunc1, "UnregisterFunc1");
  Bind(&g_coreDll, &g_shell.SetWindowRgn, "SetWindowRgn");
  Bind(&g_coreDll, &g_shell.AllKeys, "AllKeys");
  Bind(&g_coreDll, &g_shell.SipShowIM, "SipShowIM");
  Bind(&g_coreDll, &g_shell.SipGetInfo, "SipGetInfo");
  Bind(&g_coreDll, &g_shell.GetProp, "GetProp");
  Bind(&g_coreDll, &g_shell.SetProp, "SetProp");
  // The hooks compare against this id to decide whether to act at once or to post.
  context->MainThreadId = Thread_CurrentId();
  // Notifications and error texts of other threads reach the UI thread
  // (hooks a host of the context installed before stay).
  if (!context->PostHook) {
    context->PostHook = Win_PostNotifyHook;
    context->PostData = context;
  }
  if (context->Errors && !context->Errors->Callback) {
    context->Errors->Callback = Win_ReportErrorHook;
    context->Errors->CallbackData = d;
  }
  d->Base.Base.Flags |= DESKTOP_SHAPE;
  return ERR_NONE;
}

// Waits for the loaded configuration because the old-shell setting decides whether the shell
// library is used at all. With that setting on, these entries stay null.
ErrorCode Desk_Startup(NativeDesktop* d) {
  if (!Context_GetAdvanced(Desktop_Node(&d->Base), ADVP_OLD_SHELL)) {
    if (!g_aygShell) g_aygShell = Platform_LoadLibrary(PLATSHELL_AYGSHELL);
    Bind(&g_aygShell, &g_shell.CreateMenuBar, "SHCreateMenuBar");
    Bind(&g_aygShell, &g_shell.InitDialog, "SHInitDialog");
    Bind(&g_aygShell, &g_shell.FullScreen, "SHFullScreen");
    Bind(&g_aygShell, &g_shell.HandleActivate, "SHHandleWMActivate");
    Bind(&g_aygShell, &g_shell.HandleSettingChange, "SHHandleWMSettingChange");
    Bind(&g_aygShell, &g_shell.SendBackToFocusWindow, "SHSendBackToFocusWindow");
    Bind(&g_aygShell, &g_shell.RecognizeGesture, "SHRecognizeGesture");
  }
  Remote_Setup(Node_Context(Desktop_Node(&d->Base)));
  return ERR_NONE;
}

void Desk_Destruct(NativeDesktop* d) {
  Context* context = Node_Context(Desktop_Node(&d->Base));
  // Only this module's own hooks are taken out; a host's hooks stay. They go before the posts are
  // dropped, so later notifications are not queued into the emptied table.
  if (context->PostHook == Win_PostNotifyHook) context->PostHook = nullptr;
  if (context->Errors && context->Errors->Callback == Win_ReportErrorHook) context->Errors->Callback = nullptr;
  // A null handle means the posts of every window, whose node references are given back here.
  Win_DropPosts(nullptr);
  Remote_Teardown();
  while (d->Ticks) (void)TickStop(d->Ticks);
  (void)PlatWin_UnregisterClass(g_className);
  // The bound entries point into these libraries, so the record is cleared together with them.
  Platform_FreeLibrary(&g_aygShell);
  Platform_FreeLibrary(&g_coreDll);
  g_shell = ShellEntries{};
}

// Brings the native timer in line with the list. TickStop does not call it, so a timer left with
// an empty list is killed by the next call, at the latest after the next run.
void Desk_ArmTicker(NativeDesktop* d) {
  PlatWindow* app = Desk_AppWindow(d);
  if (!app) return;
  // After input the first run comes after 200 ms; once a run has set Idle the interval is 0, so
  // the entries run as often as the message queue lets them, until input is seen again.
  if (d->Ticks && !d->TickSuspension) (void)PlatWin_SetTimer(app, TIMER_TICKS, d->Idle ? 0 : kTickMs);
  else (void)PlatWin_KillTimer(app, TIMER_TICKS);
}

void Desk_InputSeen(NativeDesktop* d) {
  d->Idle = 0;
  Desk_ArmTicker(d);
}

// Calls each entry in the list while callbacks may start, stop or release entries. The walk holds
// the address of a link, so a removed entry needs no special step.
void Desk_RunTicks(NativeDesktop* d) {
  Node* deskNode = Desktop_Node(&d->Base);
  NodeHold holdDesk(deskNode);
  TickEntry** link = &d->Ticks;
  // Releasing an entry during the walk could free the memory that link points into, so the
  // references are given back only after the loop.
  std::vector<Node*> held;  // the entries whose links the walk stands on
  // The step limit ends a walk that callbacks keep extending with new entries.
  for (int guard = 0; *link && guard < 100000; ++guard) {
    TickEntry* e = *link;
    // An entry whose callback led to a nested run is passed over there, so its callback is not
    // entered twice.
    if (!e->Running) {
      NodeHold hold(Gadget_Node(&e->Base));
      e->Running = 1;
      const int keep = e->Callback ? e->Callback(e->Data) : 0;
      if (!keep) (void)TickStop(e);
      e->Running = 0;
      if (*link != e) continue;  // it left its place: the same link again
    }
    held.push_back(Node_AddRef(Gadget_Node(&e->Base)));
    link = &e->Next;
  }
  for (Node* n : held) Node_Release(n);
  d->Idle = 1;
  Desk_ArmTicker(d);
}

// False tells the caller that the id is no live timer, or one with no callback or parent, and that
// nothing ran.
bool Timer_Expire(uintptr_t id) {
  LiveTimer* l = LiveOf(id);
  if (!l) return false;
  GadgetTimer* t = l->Timer;
  Gadget* owner = Gadget_Parent(&t->Base);
  if (!t->Callback || !owner) return false;
  // The callback may delete the timer or its owner; the holds keep both valid for the writes that
  // follow it.
  NodeHold hold(Gadget_Node(&t->Base)), holdOwner(Gadget_Node(owner));
  t->Restarted = 0;
  t->InCallback = 1;
  t->Callback(owner, t);
  t->InCallback = 0;
  // Looked up by id again, since the callback may have deleted the timer or moved the table's
  // records. A timer fires once unless its callback starts it again.
  if (LiveOf(id) && !t->Restarted) (void)TimerStop(t);
  return true;
}

// Each block runs from MetaClass to MetaEnd, which names the base class. Start, Stop and
// Deactivate are reached through these method tables, so a function of this file not listed here
// is not called for its class.
const MetaEntry g_NativeDesktopClasses[] = {
    MetaClass(CLASS_DESKTOP),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaSize<NativeDesktop>(),
    MetaVmtSize<DesktopBaseVmt>(),
    MetaText(CTEXT_EXTENSIONS, u"cps:K"),
    MetaText(CTEXT_PAGE, u"Desktop"),
    MetaCreate<Desk_Construct>(),
    MetaDelete<Desk_Destruct>(),
    MetaEvent<Desk_Startup>(EVENT_CONFIG_LOADED),
    MetaType(DESKTOP_PARAM_TICK_SUSPENSION, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(DESKTOP_PARAM_TICK_SUSPENSION, TYPE_INT, NativeDesktop, TickSuspension),
    MetaPostSet<TickSuspensionChanged>(DESKTOP_PARAM_TICK_SUSPENSION),
    META_METHOD(DesktopBaseVmt, GetScreenDpi, DeskGetScreenDpi),
    META_METHOD(DesktopBaseVmt, SetCursorFor, DeskSetCursorFor),
    MetaEnd(CLASS_DESKTOP_BASE, true),

    MetaClass(CLASS_GADGET_TIMER),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<GadgetTimer>(),
    MetaVmtSize<GadgetTimerVmt>(),
    MetaCreate<TimerCreate>(),
    MetaDelete<TimerDelete>(),
    META_METHOD(GadgetVmt, Deactivate, TimerDeactivate),
    META_METHOD(GadgetTimerVmt, Start, TimerStart),
    META_METHOD(GadgetTimerVmt, Stop, TimerStop),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_TICK_ENTRY),
    MetaFlags(CFLAG_TRANSIENT),
    MetaSize<TickEntry>(),
    MetaVmtSize<TickEntryVmt>(),
    MetaCreate<TickCreate>(),
    MetaDelete<TickDelete>(),
    META_METHOD(GadgetVmt, Deactivate, TickDeactivate),
    META_METHOD(TickEntryVmt, Start, TickStart),
    META_METHOD(TickEntryVmt, Stop, TickStop),
    META_METHOD(TickEntryVmt, SetPeriod, TickSetPeriod),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_STYLE),
    MetaSize<Style>(),
    MetaVmtSize<StyleVmt>(),
    MetaText(CTEXT_NAME, u"style"),
    MetaCreate<StyleCreate>(),
    MetaDelete<StyleDelete>(),
    STYLE_PARAM(STYLE_PARAM_BACK_COLOR, u"BackColor", TYPE_RGB, BackColor),
    MetaName(STYLE_PARAM_COLOR, u"Color"),
    MetaType(STYLE_PARAM_COLOR, TYPE_RGB),
    META_STORE(STYLE_PARAM_COLOR, TYPE_RGB, Style, Color),
    MetaOptions(STYLE_PARAM_COLOR, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    STYLE_PARAM(STYLE_PARAM_TEXT_HEIGHT, u"TextHeight", TYPE_INT, TextHeight),
    MetaName(STYLE_PARAM_FONT, u"Font"),
    MetaType(STYLE_PARAM_FONT, TYPE_STRING),
    MetaStringSize(STYLE_PARAM_FONT, sizeof(Style::Font)),
    META_STORE(STYLE_PARAM_FONT, TYPE_STRING, Style, Font),
    MetaOptions(STYLE_PARAM_FONT, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaPostSet<Style_ReleaseCache>(STYLE_PARAM_FONT),
    STYLE_BIT(STYLE_PARAM_BOLD, u"Bold", STYLE_BOLD),
    STYLE_BIT(STYLE_PARAM_ITALIC, u"Italic", STYLE_ITALIC),
    META_METHOD(StyleVmt, MeasureText, Font_MeasureText),
    MetaEnd(FOURCC("UIGD")),
};

#undef STYLE_PARAM
#undef STYLE_BIT
