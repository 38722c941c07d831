// Start-up: the command line, the hand-over, the lock and the application
// main.
#include "app/startup/startup.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/startup/headless_window_run.h"
#include "app/startup/player_command_line.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "platform/os/charset.h"
#include "platform/os/instance.h"
#include "platform/os/interrupt.h"
#include "platform/os/log.h"
#include "platform/os/path.h"
#include "platform/os/threads.h"
#include "platform/gui/window.h"
#include "ui/gadget/desktop.h"
#include "ui/skin/expr.h"

namespace {

// A word that is no path, UTF-8 to UTF-16; false when it is no UTF-8.
bool Utf16(const char* text, std::u16string* out) {
  const size_t length = std::strlen(text);
  out->assign(length + 1, u'\0');
  size_t written = 0;
  if (PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, text, length, out->data(), out->size(), &written) != ERR_NONE)
    return false;
  out->resize(written);
  return true;
}

void Refuse(std::string* error, const char* argument, const char* why) {
  error->assign(argument);
  error->append(why);
}

// The class name of the main window: "w" and at most 30 units of the
// product name.
std::u16string MainClass() {
  std::u16string name(u"w");
  name.append(kAppProductName, std::min<size_t>(std::char_traits<char16_t>::length(kAppProductName), 30));
  return name;
}

}  // namespace

bool App_CommandLine(int argc, char** argv, std::u16string* out, std::string* error) {
  out->clear();
  // Options come first; the first other word starts the files, and every
  // word after it is a file.
  enum class Next : uint8_t { Any, BatchName, SkinFile } next = Next::Any;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const Next taking = next;
    next = Next::Any;
    bool text = taking == Next::BatchName;
    if (taking == Next::Any && options) {
      options = text = std::strncmp(argument, "--", 2) == 0;
      // As the player compares them: without regard to case.
      if (strcasecmp(argument, "--batch") == 0) next = Next::BatchName;
      if (strcasecmp(argument, "--skin") == 0) next = Next::SkinFile;
    }
    std::u16string word;
    if (text) {
      if (!Utf16(argument, &word)) {
        Refuse(error, argument, ": not UTF-8");
        return false;
      }
    } else if (argument[0]) {
      char16_t path[MAXPATH];
      if (PlatPath_FromArgument(argument, path, MAXPATH) != ERR_NONE) {
        Refuse(error, argument, ": the path is too long");
        return false;
      }
      word = path;
    }
    if (!out->empty()) *out += u' ';
    *out += PlayerCmd_Quote(word);
  }
  return true;
}

int App_ForwardToRunningInstance(const char16_t* commandLine) {
  const std::u16string name = MainClass();
  PlatCopyData copy{};
  const size_t units = commandLine ? std::char_traits<char16_t>::length(commandLine) : 0;
  copy.Data = 0;
  copy.Size = static_cast<uint32_t>((units + 1) * sizeof(char16_t));
  copy.Bytes = commandLine ? commandLine : u"";
  uint32_t answer = 0;
  const PlatForward result =
      PlatWinDir_Forward(kAppProductName, name.c_str(), commandLine ? &copy : nullptr, &answer, 30000);
  return result == PlatForward::Delivered ? 1 : 0;
}

int WinMain(const char16_t* commandLine, AppRegistrar registrar) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(APP_FORWARD_WAIT_MS);
  for (;;) {
    if (App_ForwardToRunningInstance(commandLine)) return 0;
    int lock = -1;
    const PlatLockState state = PlatInstance_Lock(kAppProductName, APP_INSTANCE_LOCK, &lock);
    if (state != PlatLockState::Busy) {
      // Without a runtime folder there is no lock to hold: the player runs.
      if (state == PlatLockState::Failed) Plat_Log("the one-player lock could not be taken");
      PlatWin_SetCursor(PLATCURSOR_WAIT);
      const int status = App_Main(commandLine, App_SetIdentity, registrar);
      PlatInstance_Unlock(lock);
      PlatWin_SetCursor(PLATCURSOR_ARROW);
      return status;
    }
    // Another player is starting and shows no window yet.
    if (std::chrono::steady_clock::now() >= deadline) break;
    PlatThread_Sleep(100);
  }
  Plat_WriteError("Velmora: the running player could not be reached\n");
  return 1;
}

int App_Main(const char16_t* commandLine, AppIdentityFn identity, AppRegistrar registrar) {
  Context* context = Context_Create(nullptr, identity);
  if (!context) {
    Plat_Log("out of memory");
    return 1;
  }
  Crash_Install(context);
  // Ctrl-C, SIGTERM and SIGHUP close the player window (player_app.cpp),
  // so that its close saves as the user's does.
  PlatInterrupt_Install();
  (void)Node_SetString(&context->Base.Base, PLATFORM_CMDLINE, commandLine ? commandLine : u"");
  int status = 0;
  if (Context_Start(context, registrar) == ERR_NONE) {
    // A skin named on the command line is the first one loaded (the
    // window's own reading of the line then finds it in use).
    const std::u16string skin = PlayerCmd_SkinWord(commandLine);
    DesktopBase* desk = Desk_Find(context);
    if (desk && !skin.empty()) (void)Node_SetString(Desktop_Node(desk), DESKTOP_PARAM_SKIN, skin.c_str());
    if (!Desk_RunSkin(context)) {
      // Neither the chosen skin nor a built-in one has a player window.
      Plat_WriteError("Velmora: no skin with a player window; --skin FILE names one, --play FILE... plays without\n");
      status = 1;
    }
    // A headless run fails when an item did (its text went to stderr).
    if (HeadlessRun_Failed()) status = 1;
    Desk_UnloadSkin(context);
  }
  Crash_Uninstall(context);
  Context_Destroy(context);
  if (const int signal = PlatInterrupt_Requested()) status = 128 + signal;
  PlatInterrupt_Uninstall();
  // The windows the shell made for the program (its taskbar) go with it.
  PlatWindow* left[16];
  while (size_t n = PlatWin_GetTopLevels(left, 16))
    if (!PlatWin_Destroy(left[0]) || n > 64) break;
  return status;
}

int App_Start(int argc, char** argv, AppRegistrar registrar) {
  std::u16string line;
  std::string error;
  if (!App_CommandLine(argc, argv, &line, &error)) {
    error.insert(0, "Velmora: ");
    error.append("\n");
    Plat_WriteError(error.c_str());
    return 2;
  }
  SkinExpr_InstallHooks();
  return WinMain(line.c_str(), registrar);
}
