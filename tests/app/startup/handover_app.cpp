// The program as the two-process tests start it: the real start-up (the
// hand-over, the lock, the application main and the run loop) with the
// toolkit's classes and a recording application window instead of the
// player's. It writes to $VELMORA_TEST_RECORD, one line each:
//   "command line <text>"  the text of every hand-over (and the own one)
//   "active <title>"       the active window whenever it changes
// Environment:
//   VELMORA_TEST_SKIN      the skin file (an application "main"; optionally
//                          a window "dlg" opened modally over it and a
//                          window "other" of its own opened after it)
//   VELMORA_TEST_SLOW_START  milliseconds to wait before the window exists
//   VELMORA_TEST_CRASH     fault once the classes are registered
// The hand-over "--exit-test" closes the application; "--close-test" closes
// it while the hand-over is being handled (as a command line that changes
// the skin does).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/window/native_ui.h"
#include "app/startup/startup.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "platform/os/path.h"
#include "tests/platform/os/crash_child.h"
#include "tests/support/leak_suppressions.h"
#include "ui/gadget/desktop.h"
#include "ui/skin/loader.h"
#include "ui/skin/template.h"

namespace {

std::string Narrow(const char16_t* t) {
  std::string s;
  for (; t && *t; ++t) s += *t < 0x80 ? static_cast<char>(*t) : '?';
  return s;
}

void Record(const std::string& line) {
  const char* path = std::getenv("VELMORA_TEST_RECORD");
  if (FILE* f = path ? std::fopen(path, "a") : nullptr) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

Context* g_context = nullptr;
std::string g_active;
int g_step = 0;

Gadget* Find(const char16_t* name) {
  DesktopBase* d = Desk_Find(g_context);
  TreeNode* t = d ? Tree_FindChild(&Desktop_Gadget(d)->Base, name, FOURCC("UIGD"), true) : nullptr;
  return t ? Gadget_From(&t->Base) : nullptr;
}

// Opens the optional windows one tick after another, and records the
// active window.
int Watch(void*) {
  if (g_step == 0 || g_step == 1) {
    Gadget* main = Find(u"main");
    Gadget* next = Find(g_step == 0 ? u"dlg" : u"other");
    if (WindowBase* w = Window_From(next)) (void)Win_Popup(w, g_step == 0 ? Window_From(main) : nullptr);
    ++g_step;
  }
  char16_t title[MAXPATH] = {};
  if (PlatWindow* active = PlatWin_GetActive()) (void)PlatWin_GetText(active, title, MAXPATH);
  if (Narrow(title) != g_active) {
    g_active = Narrow(title);
    Record("active " + g_active);
  }
  return 1;
}

ErrorCode AppEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  if (code == UIEV_COMMAND_LINE) {
    const std::string text = Narrow(reinterpret_cast<const char16_t*>(arg));
    Record("command line " + text);
    if (text == "--exit-test") (void)PlatMsg_Post(Win_Handle(Win_Native(g)), PLATWM_CLOSE, 0, 0);
    if (text == "--close-test") (void)Window_Vmt(Window_From(g))->Close(Window_From(g));
    return ERR_NONE;
  }
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_APPLICATION))
      ->HandleEvent(g, code, arg, out);
}

ErrorCode AppRun(WindowBase* w, WindowBase* owner) {
  char16_t line[MAXPATH * 4] = {};
  (void)Node_GetString(&g_context->Base.Base, PLATFORM_CMDLINE, line, MAXPATH * 4);
  Record("command line " + Narrow(line));
  // The watch ticks on the window's tick timer: the window first.
  const ErrorCode e = Win_Popup(w, owner);
  if (e != ERR_NONE) return e;
  (void)Desk_TickHook(g_context, Watch, nullptr, TICKSPERSEC / 20);
  return Win_RunLoop(w, owner);
}

const MetaEntry kRecordingApp[] = {
    MetaClass(CLASS_APPLICATION),
    MetaSize<NativeWindow>(),
    MetaText(CTEXT_NAME, u"application"),
    META_METHOD(GadgetVmt, HandleEvent, AppEvent),
    META_METHOD(WindowBaseVmt, Run, AppRun),
    MetaEnd(CLASS_WINDOW),
};

void Register(Context* context) {
  g_context = context;
  for (const MetaEntry* block : {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses,
                                 g_SkinDataClass, g_NativeDesktopClasses, g_NativeWindowClasses, kRecordingApp})
    Class_Register(context, block, nullptr);
  if (const char* skin = std::getenv("VELMORA_TEST_SKIN")) {
    char16_t path[MAXPATH];
    if (PlatPath_FromArgument(skin, path, MAXPATH) == ERR_NONE)
      (void)Node_SetString(Desktop_Node(Desk_Find(context)), DESKTOP_PARAM_SKIN, path);
  }
  if (std::getenv("VELMORA_TEST_CRASH")) crash_test::WriteFault();
  if (const char* wait = std::getenv("VELMORA_TEST_SLOW_START"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(wait)));
}

}  // namespace

int main(int argc, char** argv) { return App_Start(argc, argv, Register); }
