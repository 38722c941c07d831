// The toolkit on the headless device screen: a Context with the skin
// classes, the native classes (desktop, windows, timers, tick entries,
// styles) and stand-ins for the widget classes that come later: an
// application window that pops up without a loop of its own (tests pump),
// menu entries, hot keys, and three drawing gadgets (a fill, a text and a
// recorder of the events that reach it). The device is a profile file
// (screen, work area, shell libraries), the clock is driven by hand, and
// screens are written as PNG files into the build folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/window/native_ui.h"
#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/hotkey.h"
#include "framework/context/platform.h"
#include "framework/stream/stream.h"
#include "platform/os/device_profile.h"
#include "platform/gui/font.h"
#include "platform/os/path.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/sim/compositor.h"
#include "tests/platform/manual_clock.h"
#include "tests/support/isolation.h"
#include "ui/menu/entry.h"
#include "ui/skin/expr.h"
#include "ui/skin/loader.h"
#include "ui/skin/template.h"

namespace nativetest {

inline std::vector<std::string> g_events;

inline std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += *t < 0x80 ? static_cast<char>(*t) : '?';
  return s;
}
inline std::string NameOf(Gadget* g) { return g ? Narrow(Tree_Name(&g->Base)) : "-"; }

// --- stand-ins -----------------------------------------------------------------------

inline ErrorCode AppRun(WindowBase* w, WindowBase* owner) { return Win_Popup(w, owner); }
// Records the command lines handed to the application.
inline ErrorCode AppEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if (code == UIEV_COMMAND_LINE) {
    g_events.push_back("command line " + Narrow(reinterpret_cast<const char16_t*>(arg)));
    return ERR_NONE;
  }
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_APPLICATION))
      ->HandleEvent(g, code, arg, out);
}

struct TestEntry {
  Gadget Base;
  char16_t Text[MAXPATH];
  int32_t NativeId;
  int32_t NativePos;
  ParamRef Action;
};
inline ErrorCode EntryPush(TestEntry* e) {
  g_events.push_back("push " + NameOf(&e->Base));
  return ERR_NONE;
}

struct TestHotkey {
  Gadget Base;
  int32_t Key;
  int32_t NativeId;
};

// Drawing gadgets: a fill of the Style's background and a text in its font.
struct TestDrawable {
  Gadget Base;
  Node* Style;
  char16_t Text[64];
};
inline void FillPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  Node* old = c->Style;
  c->Style = reinterpret_cast<TestDrawable*>(g)->Style;
  const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
  c->FillRect(c, &r);
  c->Style = old;
  GadgetBase_Paint(g, c, clip);
}
inline void TextPaint(Gadget* g, Canvas* c, const UiRect* clip) {
  Node* old = c->Style;
  auto* d = reinterpret_cast<TestDrawable*>(g);
  c->Style = d->Style;
  const UiRect r = UiRect_Intersect(Gadget_Rect(g), *clip);
  c->DrawText(c, &r, d->Text, Point{g->Left + 2, g->Top + 2});
  c->Style = old;
}
// Records the key and pointer events that reach it (pointer in its own
// coordinates) and handles them.
inline ErrorCode RecorderEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY || code == UIEV_KEY_CHAR) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    char line[80];
    std::snprintf(line, sizeof(line), "key %u %x %x", code, e->Code, e->AltCode);
    g_events.push_back(line);
    return ERR_NONE;
  }
  if ((code == UIEV_POINTER_DOWN || code == UIEV_POINTER_UP) && arg) {
    const auto* e = reinterpret_cast<const PointerEvent*>(arg);
    g_events.push_back("pointer " + std::to_string(code) + " " + std::to_string(e->Pos.x) + "," +
                       std::to_string(e->Pos.y));
    return ERR_NONE;
  }
  return GadgetBase_HandleEvent(g, code, arg, out);
}

#define TEST_STYLE_PARAM(Record)                                                              \
  MetaName(GADGET_PARAM_STYLE, u"Style"), MetaType(GADGET_PARAM_STYLE, TYPE_NODE),            \
      MetaClassFilter(GADGET_PARAM_STYLE, CLASS_STYLE), META_STORE(GADGET_PARAM_STYLE, TYPE_NODE, Record, Style)

inline const MetaEntry kStandIns[] = {
    MetaClass(CLASS_APPLICATION),
    MetaSize<NativeWindow>(),
    MetaText(CTEXT_NAME, u"application"),
    META_METHOD(GadgetVmt, HandleEvent, AppEvent),
    META_METHOD(WindowBaseVmt, Run, AppRun),
    MetaEnd(CLASS_WINDOW, true),

    MetaClass(CLASS_MENU),
    MetaSize<TestEntry>(),
    MetaText(CTEXT_NAME, u"menu"),
    MetaName(MENU_PARAM_TEXT, u"Text"),
    MetaType(MENU_PARAM_TEXT, TYPE_STRING),
    META_STORE_STRING(MENU_PARAM_TEXT, TestEntry, Text),
    MetaType(MENU_PARAM_NATIVE_ID, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(MENU_PARAM_NATIVE_ID, TYPE_INT, TestEntry, NativeId),
    MetaType(MENU_PARAM_NATIVE_POS, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(MENU_PARAM_NATIVE_POS, TYPE_INT, TestEntry, NativePos),
    MetaName(CONTROL_PARAM_ACTION, u"Action"),
    MetaType(CONTROL_PARAM_ACTION, TYPE_PARAM_REF),
    META_STORE(CONTROL_PARAM_ACTION, TYPE_PARAM_REF, TestEntry, Action),
    MetaName(0x100, u"Down"),
    MetaType(0x100, TYPE_BIT),
    META_STORE(0x100, TYPE_BIT, Gadget, Flags),
    MetaBit(0x100, BUTTON_DOWN),
    MetaName(BUTTON_PARAM_PUSH, u"Push"),
    MetaType(BUTTON_PARAM_PUSH, TYPE_EVENT),
    MetaEvent<EntryPush>(BUTTON_PARAM_PUSH),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_HOTKEY),
    MetaSize<TestHotkey>(),
    MetaText(CTEXT_NAME, u"hotkey"),
    MetaName(HOTKEY_PARAM_KEY, u"Key"),
    MetaType(HOTKEY_PARAM_KEY, Type_WithFormat(TYPE_INT, DISPLAY_HOTKEY)),
    META_STORE(HOTKEY_PARAM_KEY, TYPE_INT, TestHotkey, Key),
    MetaType(HOTKEY_PARAM_NATIVE_ID, TYPE_INT | TFLAG_VOLATILE),
    META_STORE(HOTKEY_PARAM_NATIVE_ID, TYPE_INT, TestHotkey, NativeId),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TFIL")),
    MetaSize<TestDrawable>(),
    MetaText(CTEXT_NAME, u"testfill"),
    TEST_STYLE_PARAM(TestDrawable),
    META_METHOD(GadgetVmt, Paint, FillPaint),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TTXT")),
    MetaSize<TestDrawable>(),
    MetaText(CTEXT_NAME, u"testtext"),
    TEST_STYLE_PARAM(TestDrawable),
    MetaName(0x200, u"Text"),
    MetaType(0x200, TYPE_STRING),
    META_STORE_STRING(0x200, TestDrawable, Text),
    META_METHOD(GadgetVmt, Paint, TextPaint),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(FOURCC("TREC")),
    MetaSize<Gadget>(),
    MetaText(CTEXT_NAME, u"recorder"),
    META_METHOD(GadgetVmt, HandleEvent, RecorderEvent),
    MetaEnd(FOURCC("UIGD")),
};

#undef TEST_STYLE_PARAM

inline void RegisterClasses(Context* context) {
  for (const MetaEntry* block : {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses,
                                 g_SkinDataClass, g_NativeDesktopClasses, g_NativeWindowClasses, kStandIns})
    Class_Register(context, block, nullptr);
}

// The run loop's routing of what the input queue holds: keys go to the
// gadget tree first, the rest is dispatched.
inline void RouteQueuedMessages() {
  for (int i = 0; i < 100000 && PlatMsg_Pending(); ++i) {
    PlatMsg m{};
    if (!PlatMsg_Peek(&m, true)) break;
    if (Win_KeyMessage(&m)) continue;
    (void)PlatMsg_Translate(&m);
    (void)PlatMsg_Dispatch(&m);
  }
  (void)PlatMsg_Pump();
}

// --- the fixture --------------------------------------------------------------------------

class NativeUiTest : public ::testing::Test {
 protected:
  void SetUp() override { Start("screen = 240x320x16\nworkarea_top = 26\nlibraries = aygshell\n"); }
  void TearDown() override { Stop(); }

  // A device (profile lines) and a started Context on it with the classes
  // of the registrar; the screen is headless unless asked otherwise.
  // A test that starts its own device ends the one SetUp started first:
  // a context left running would keep its process-wide set-ups (the remote
  // bridge's count of users) for the tests after it.
  void Start(const std::string& profile, bool headless = true, void (*registrar)(Context*) = RegisterClasses) {
    Stop();
    g_events.clear();
    if (headless) setenv("VELMORA_SCREEN", "headless", 1);
    else unsetenv("VELMORA_SCREEN");
    const std::string path = testsupport::TempPath("ui.device");
    ASSERT_TRUE(testsupport::WriteFile(path, profile));
    setenv("VELMORA_DEVICE", path.c_str(), 1);
    PlatDevice_Load();
    PlatWin_ResetForTests();
    SkinExpr_InstallHooks();
    ctx_ = Context_Create(nullptr, App_SetIdentity);
    ASSERT_NE(ctx_, nullptr);
    SkinExpr_RegisterType(ctx_);
    ASSERT_EQ(Context_Start(ctx_, registrar), ERR_NONE);
    ASSERT_NE(Desk(), nullptr);
  }
  void Stop() {
    if (ctx_) {
      Desk_UnloadSkin(ctx_);
      (void)PlatMsg_Pump();
      Context_Destroy(ctx_);
    }
    ctx_ = nullptr;
    PlatWin_ResetForTests();
    unsetenv("VELMORA_DEVICE");
    PlatDevice_Load();
  }

  NativeDesktop* Desk() { return Desk_Native(ctx_); }
  Gadget* DeskGadget() { return Desktop_Gadget(&Desk()->Base); }

  ErrorCode LoadText(const std::string& xml) {
    Node* memory = Node_Create(ctx_, FOURCC("MEMS"));
    if (!memory) return ERR_NOT_SUPPORTED;
    (void)Node_Set(memory, STREAM_BLOCK, xml.data(), xml.size());
    const ErrorCode err = Desk_LoadPackage(&Desk()->Base, reinterpret_cast<Stream*>(memory));
    Node_Release(memory);
    Desk_PrepareHotkeys(DeskGadget());
    return err;
  }
  // Loads a skin package of the test data (tests/data/NAME).
  void LoadPackageFile(const std::string& name) {
    char16_t path[MAXPATH];
    const std::string host = testsupport::DataDir() + "/" + name;
    ASSERT_EQ(PlatPath_FromHost(host.c_str(), path, CountOf(path)), ERR_NONE);
    Stream* s = Stream_Open(ctx_, path, SFLAG_READ);
    ASSERT_NE(s, nullptr) << host;
    ASSERT_EQ(Desk_LoadPackage(&Desk()->Base, s), ERR_NONE);
    Stream_Close(s);
  }
  Gadget* Find(const char16_t* name) {
    TreeNode* t = Tree_FindChild(&DeskGadget()->Base, name, FOURCC("UIGD"), true);
    return t ? Gadget_From(&t->Base) : nullptr;
  }
  Node* NodeOf(const char16_t* name) {
    Gadget* g = Find(name);
    return g ? Gadget_Node(g) : nullptr;
  }
  bool Shown(const char16_t* name) {
    Gadget* g = Find(name);
    return g && Gadget_IsShown(g);
  }
  // Pops a window of the loaded skin up (without a loop of its own; the
  // application as the desktop's App) and lets it settle.
  NativeWindow* Show(const char16_t* name, NativeWindow* owner = nullptr) {
    Gadget* g = Find(name);
    NativeWindow* w = Win_Native(g);
    EXPECT_NE(w, nullptr) << Narrow(name);
    if (!w) return nullptr;
    if (Node_IsA(Gadget_Node(g), CLASS_APPLICATION))
      (void)Node_SetNode(Desktop_Node(&Desk()->Base), DESKTOP_PARAM_APP, Gadget_Node(g));
    EXPECT_EQ(Win_Popup(&w->Base, owner ? &owner->Base : nullptr), ERR_NONE);
    (void)PlatMsg_Pump();
    return w;
  }
  PlatWindow* Handle(NativeWindow* w) { return Win_Handle(w); }

  // The screen as 0x00RRGGBB, written to <build>/artefacts/ui/<name>.png.
  std::vector<uint32_t> Screen(const std::string& name) {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(SimComp_Compose(&pixels, &w, &h));
    const std::string folder = std::string(VELMORA_ARTEFACT_DIR) + "/ui";
    (void)std::system(("mkdir -p '" + folder + "'").c_str());
    EXPECT_TRUE(SimComp_WritePng((folder + "/" + name + ".png").c_str(), pixels, w, h));
    return pixels;
  }
  // Under a check script ($VELMORA_UI_HOLD names a file): writes text into
  // that file and keeps the window alive (pumping) until the script, done
  // with its screenshot, removes the file (at most two minutes).
  static void HoldForCheck(const std::string& text) {
    const char* hold = std::getenv("VELMORA_UI_HOLD");
    if (!hold) return;
    ASSERT_TRUE(testsupport::WriteFile(hold, text));
    for (int i = 0; i < 1200 && !testsupport::ReadFile(hold).empty(); ++i) {
      (void)PlatMsg_Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Colour 0x00BBGGRR of a screen pixel.
  static uint32_t Pixel(int32_t x, int32_t y) { return PlatScreen_GetPixel(x, y); }
  // The top-left width x height pixels of a window's client area as
  // 0x00RRGGBB, rows top down.
  std::vector<uint32_t> ClientPixels(NativeWindow* w, int32_t width, int32_t height) {
    int32_t x0 = 0, y0 = 0;
    EXPECT_TRUE(PlatWin_ClientToScreen(Handle(w), &x0, &y0));
    std::vector<uint32_t> shot(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t p = Pixel(x0 + x, y0 + y);
        shot[static_cast<size_t>(y) * width + x] = (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
      }
    return shot;
  }

  Context* ctx_ = nullptr;
  testsupport::ManualClock clock_{10000};
};

}  // namespace nativetest
