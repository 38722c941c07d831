// Stand-ins for the classes a skin needs that the native window layer and
// the later widget classes provide, kept in memory and recording what
// reaches them: the desktop 'DESK' (a screen of configurable size, format
// and dpi), the window 'UIW_' (Close, SetFullScreen, UpdateNow,
// UpdateSoftKeys, hot-key registration and popup menus, which it logs) below which the
// real application 'UIAP' runs (with the program's own bitmap 'UIBM'),
// a key handler 'UIKY', a tick entry 'UIIL', a gadget with plain params
// ("values"), a settings singleton named "Values" with a notifying Flag, a
// logging Hit and Switch, a choice param Zoom and a Volume of 0..100 (the
// last three offered to hot keys, Volume under a label), and a "res" stream that
// serves the built-in skin. Shared by the UI tests and the skin loader's
// fuzz target.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/window/native_controls.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/hotkey.h"
#include "framework/object/tree.h"
#include "framework/object/value_text.h"
#include "framework/stream/stream.h"
#include "framework/stream/zip.h"
#include "platform/gui/shell.h"
#include "ui/controls/batch.h"
#include "ui/controls/control.h"
#include "ui/gadget/data_holder.h"
#include "ui/controls/drawables.h"
#include "ui/lists/edit_list.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/gadget.h"
#include "ui/menu/hotkey.h"
#include "ui/menu/menu.h"
#include "ui/skin/expr.h"
#include "ui/menu/bar.h"
#include "ui/controls/page_browser.h"
#include "ui/skin/loader.h"
#include "ui/controls/split.h"
#include "ui/skin/template.h"
#include "ui/gadget/timer.h"
#include "ui/gadget/window_base.h"

namespace skintest {

struct TestScreen {
  int32_t Width = 320;
  int32_t Height = 240;
  int32_t Bits = 16;
  bool Palette = false;
  int32_t DpiX = 96 << 16;
  int32_t DpiY = 96 << 16;
};
inline TestScreen g_screen;

// What the stand-ins saw, in order.
struct TestLog {
  std::vector<std::string> Events;
  std::vector<std::string> Messages;
  int UpdateNow = 0;
};
inline TestLog g_log;
// Runs inside the application window's Run, after it popped up.
inline std::function<void(WindowBase*)> g_onAppRun;
// The program's folder of the file "res://skin.cps" opens (empty: none).
inline std::u16string g_builtInSkin;

inline std::string Narrow(const char16_t* text) {
  std::string s;
  for (; text && *text; ++text) s += *text < 0x80 ? static_cast<char>(*text) : '?';
  return s;
}
inline std::string NameOf(Node* n) { return n ? Narrow(Tree_Name(reinterpret_cast<TreeNode*>(n))) : "-"; }
inline std::string NameOf(Gadget* g) { return g ? NameOf(Gadget_Node(g)) : "-"; }
inline void Log(const std::string& text) { g_log.Events.push_back(text); }

// --- desktop ----------------------------------------------------------------------

inline void DeskGetScreen(DesktopBase*, VideoFormat* out) {
  *out = VideoFormat{};
  out->Width = g_screen.Width;
  out->Height = g_screen.Height;
  out->Pixel.BitCount = g_screen.Bits;
  if (g_screen.Palette) {
    out->Pixel.Flags = PF_PALETTE;
  } else if (g_screen.Bits == 16) {
    PixFmt_SetRgb(&out->Pixel, 16, 5, 6, 5, 0, 0, 0);
  } else {
    PixFmt_SetRgb(&out->Pixel, g_screen.Bits, 8, 8, 8, 0, 0, 0);
  }
}

inline void DeskGetScreenDpi(DesktopBase*, int32_t* x, int32_t* y) {
  *x = g_screen.DpiX;
  *y = g_screen.DpiY;
}

// The native desktop's own handler of the configuration: the screen is
// set up by then.
inline ErrorCode DeskConfigLoaded(DesktopBase* desk) {
  Log("config loaded at " + std::to_string(desk->DpiY >> 16) + " dpi");
  return ERR_NONE;
}

// --- the built-in skin -------------------------------------------------------------

// "res://skin.cps" opens g_builtInSkin.
inline ErrorCode ResourceOpen(Stream* s, const char16_t* url, uint32_t flags) {
  const NodeVmt* inherited = Node_GetInheritedVmt(&s->Base, FOURCC("TRES"));
  const auto open = reinterpret_cast<const StreamVmt*>(inherited)->Open;
  if (!url) return open(s, nullptr, flags);
  if (std::u16string(url) != u"res://skin.cps" || g_builtInSkin.empty()) return ERR_FILE_NOT_FOUND;
  return open(s, g_builtInSkin.c_str(), flags);
}

// --- windows ------------------------------------------------------------------------

struct TestWindow {
  WindowBase Base;
};

inline ErrorCode WindowClose(WindowBase* w) {
  Log("close " + NameOf(Window_Gadget(w)));
  Window_Gadget(w)->Flags |= WINDOW_CLOSING;
  return Gadget_SetSkip(Window_Gadget(w), true);
}

inline ErrorCode WindowCloseEvent(WindowBase* w) { return WindowClose(w); }

// Full screen switches to the "fullscreen" mode and back to the mode the
// window base remembered.
inline ErrorCode WindowSetFullScreen(WindowBase* w, bool on) {
  Gadget* g = Window_Gadget(w);
  if (!Gadget_ChangeFlags(g, WINDOW_FULL_SCREEN, on)) return ERR_NONE;
  Log(std::string("fullscreen ") + (on ? "on" : "off"));
  if (on) {
    for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
      if (Mode_Is(c) && NameOf(c) == "fullscreen") {
        Mode* before = w->CurrentMode;
        (void)Win_SetMode(w, reinterpret_cast<Mode*>(c));
        w->PreviousMode = before;
        break;
      }
    }
  } else if (w->PreviousMode) {
    (void)Win_SetMode(w, w->PreviousMode);
  }
  return ERR_NONE;
}

inline ErrorCode WindowUpdateNow(WindowBase*) {
  ++g_log.UpdateNow;
  return ERR_NONE;
}

inline void WindowUpdateSoftKeys(WindowBase* w, uint32_t what) {
  Log("softkeys " + NameOf(Window_Gadget(w)) + " " + std::to_string(what));
}

// The application window runs the test's hook after it popped up.
inline ErrorCode WindowRun(WindowBase* w, WindowBase* owner) {
  const ErrorCode err = Win_Popup(w, owner);
  if (g_onAppRun && Node_IsA(Window_Node(w), CLASS_APPLICATION)) g_onAppRun(w);
  return err;
}

// --- hot keys -----------------------------------------------------------------------

// The window registers every hot key the hot-key class hands it.
inline ErrorCode WindowRegisterHotkey(WindowBase*, Node* hotkey, int32_t id) {
  Log("register " + NameOf(hotkey) + " " + std::to_string(id));
  return ERR_NONE;
}
inline void WindowUnregisterHotkey(WindowBase*, Node* hotkey) { Log("unregister " + NameOf(hotkey)); }
inline int WindowNeedsSystemHotkey(WindowBase*, Node*) { return 0; }
inline ErrorCode WindowTrackPopup(WindowBase*, Node* menu, Point at, int32_t hAlign, int32_t vAlign,
                                  const UiRect*) {
  Log("popup " + NameOf(menu) + " at " + std::to_string(at.x) + "," + std::to_string(at.y) + " align " +
      std::to_string(hAlign) + "," + std::to_string(vAlign));
  return ERR_NONE;
}

// --- small gadgets --------------------------------------------------------------------

struct TestKey {
  Gadget Base;
  int32_t Key;
};

inline ErrorCode KeyHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  const auto* k = reinterpret_cast<TestKey*>(g);
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP) && arg &&
      reinterpret_cast<const KeyEvent*>(arg)->Code == static_cast<uint32_t>(k->Key)) {
    Log("key " + NameOf(g));
    return ERR_NONE;
  }
  return GadgetBase_HandleEvent(g, code, arg, out);
}

struct TestValues {
  Gadget Base;
  int32_t Plain;
  int32_t Other;
};

struct TestSettings {
  Node Base;
  int32_t Flag;
  int32_t Plain;
  int32_t Hit;
  int32_t Switch;
  int32_t Zoom;
  int32_t Volume;
};

// Hit and Switch log what they are set to.
inline ErrorCode SettingsSetHit(TestSettings* s, uint32_t id, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  int32_t* field = id == 0x102 ? &s->Hit : &s->Switch;
  std::memcpy(field, data, sizeof(int32_t));
  Log((id == 0x102 ? "hit " : "switch ") + std::to_string(*field));
  return ERR_NONE;
}

inline ErrorCode TickStart(TickEntry* e) {
  e->Active = 1;
  return ERR_NONE;
}
inline ErrorCode TickStop(TickEntry* e) {
  e->Active = 0;
  return ERR_NONE;
}
inline void TickSetPeriod(TickEntry* e, Tick period) { e->Period = period; }

inline void MessageBoxHook(const char16_t*, const char16_t* text, uint32_t) {
  g_log.Messages.push_back(Narrow(text));
}

inline const MetaEntry kTestClasses[] = {
    MetaClass(FOURCC("TRES")),
    MetaSize<FileStream>(),
    MetaPriority(2000),
    MetaText(CTEXT_SCHEMES, u"res"),
    META_METHOD(StreamVmt, Open, ResourceOpen),
    MetaEnd(FOURCC("FILE"), true),

    MetaClass(CLASS_DESKTOP),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<DesktopBase>(),
    MetaVmtSize<DesktopBaseVmt>(),
    MetaText(CTEXT_EXTENSIONS, u"cps:K"),
    MetaEvent<DeskConfigLoaded>(EVENT_CONFIG_LOADED),
    META_METHOD(DesktopBaseVmt, GetScreen, DeskGetScreen),
    META_METHOD(DesktopBaseVmt, GetScreenDpi, DeskGetScreenDpi),
    MetaEnd(CLASS_DESKTOP_BASE, true),

    MetaClass(CLASS_WINDOW),
    MetaSize<TestWindow>(),
    MetaText(CTEXT_NAME, u"window"),
    MetaEvent<WindowCloseEvent>(WINDOW_PARAM_CLOSE),
    META_METHOD(WindowBaseVmt, Close, WindowClose),
    META_METHOD(WindowBaseVmt, SetFullScreen, WindowSetFullScreen),
    META_METHOD(WindowBaseVmt, UpdateNow, WindowUpdateNow),
    META_METHOD(WindowBaseVmt, UpdateSoftKeys, WindowUpdateSoftKeys),
    META_METHOD(WindowBaseVmt, Run, WindowRun),
    META_METHOD(WindowBaseVmt, RegisterHotkey, WindowRegisterHotkey),
    META_METHOD(WindowBaseVmt, UnregisterHotkey, WindowUnregisterHotkey),
    META_METHOD(WindowBaseVmt, NeedsSystemHotkey, WindowNeedsSystemHotkey),
    META_METHOD(WindowBaseVmt, TrackPopup, WindowTrackPopup),
    MetaEnd(CLASS_WINDOW_BASE, true),

    MetaClass(CLASS_KEY),
    MetaSize<TestKey>(),
    MetaText(CTEXT_NAME, u"key"),
    MetaName(0x100, u"Key"),
    MetaType(0x100, Type_WithFormat(TYPE_INT, DISPLAY_HOTKEY)),
    META_STORE(0x100, TYPE_INT, TestKey, Key),
    META_METHOD(GadgetVmt, HandleEvent, KeyHandleEvent),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_TICK_ENTRY),
    MetaSize<TickEntry>(),
    MetaVmtSize<TickEntryVmt>(),
    META_METHOD(TickEntryVmt, Start, TickStart),
    META_METHOD(TickEntryVmt, Stop, TickStop),
    META_METHOD(TickEntryVmt, SetPeriod, TickSetPeriod),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TVAL")),
    MetaSize<TestValues>(),
    MetaText(CTEXT_NAME, u"values"),
    MetaName(0x200, u"Plain"),
    MetaType(0x200, TYPE_INT),
    META_STORE(0x200, TYPE_INT, TestValues, Plain),
    MetaName(0x201, u"Other"),
    MetaType(0x201, TYPE_INT),
    META_STORE(0x201, TYPE_INT, TestValues, Other),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TVLS")),
    MetaFlags(CFLAG_SINGLETON),
    MetaSize<TestSettings>(),
    MetaText(CTEXT_PAGE, u"Values"),
    MetaName(0x100, u"Flag"),
    MetaType(0x100, TYPE_BOOL | TFLAG_NOTIFIES),
    META_STORE(0x100, TYPE_BOOL, TestSettings, Flag),
    MetaOptions(0x100, POPT_NOTIFY),
    MetaName(0x101, u"Plain"),
    MetaType(0x101, TYPE_INT),
    META_STORE(0x101, TYPE_INT, TestSettings, Plain),
    MetaName(0x102, u"Hit"),
    MetaType(0x102, TYPE_INT),
    MetaSet<SettingsSetHit>(0x102),
    META_STORE(0x102, TYPE_INT, TestSettings, Hit),
    MetaName(0x103, u"Switch"),
    MetaType(0x103, TYPE_BOOL | TFLAG_HOTKEY),
    MetaSet<SettingsSetHit>(0x103),
    META_STORE(0x103, TYPE_BOOL, TestSettings, Switch),
    MetaName(0x104, u"Zoom"),
    MetaType(0x104, TYPE_INT | TFLAG_CHOICES | TFLAG_HOTKEY),
    META_STORE(0x104, TYPE_INT, TestSettings, Zoom),
    MetaName(0x105, u"Volume"),
    MetaType(0x105, TYPE_INT | TFLAG_HOTKEY),
    MetaMin(0x105, 0),
    MetaMax(0x105, 100),
    MetaText(0x105, u"Volume level"),
    META_STORE(0x105, TYPE_INT, TestSettings, Volume),
    MetaEnd(FOURCC("NODE")),
};

// Registers every skin class and the stand-ins (the extra registrar of
// Context_Start), and installs the hot-key operations and the message-box
// hook.
inline void RegisterSkinClasses(Context* context) {
  for (const MetaEntry* block :
       {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses, g_SkinDataClass, g_ControlClasses,
        g_DrawableClasses, g_BatchClass, g_DataHolderClasses, g_ImageClass, g_ApplicationClass, g_HotkeyClass,
        g_MenuEntryClass, g_SplitClasses, g_TextClass, g_MenuBarItemClasses, g_PopupMenuClass,
        g_PageBrowserClasses, g_BitmapClass, kTestClasses, g_EditListClasses})
    Class_Register(context, block, nullptr);
  Hotkey_Install();
  Menu_Install();
  static const PlatShellHooks kShell{nullptr, nullptr, MessageBoxHook, nullptr};
  PlatShell_SetHooks(&kShell);
}

// The program's Context with the skin classes, started as the program
// starts it (the desktop sets its screen up when the configuration is
// applied). NULL when it cannot be made.
inline Context* StartSkinContext() {
  SkinExpr_InstallHooks();
  Context* context = Context_Create(nullptr, App_SetIdentity);
  if (!context) return nullptr;
  SkinExpr_RegisterType(context);
  (void)Context_Start(context, RegisterSkinClasses);
  return context;
}

}  // namespace skintest
