// Program entry. A start without --play runs the player (app/startup.h:
// the hand-over to a running player, the lock, the application main). The
// developer switch --play FILE... creates the Context with the program's
// identity, starts it and plays files without a UI (app/headless_play.h).
#include <string>
#include <vector>

#include "app/builtin_classes.h"
#include "app/headless_play.h"
#include "app/startup.h"
#include "framework/context/app_hooks.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/text/charset.h"
#include "platform/log.h"
#include "platform/path.h"
#include "ui/skin_expr.h"

namespace {

// The arguments as one command line, blanks between them; an argument that
// holds a blank (or is empty) is put in double quotes.
std::u16string CommandLine(Context* context, int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    std::u16string text(argument.size() + 1, u'\0');
    Charset_FromUtf8(context, text.data(), text.size(), argument.c_str());
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    const bool quote = text.empty() || text.find(u' ') != std::u16string::npos;
    if (!line.empty()) line += u' ';
    line += quote ? u"\"" + text + u"\"" : text;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "--play") return App_Start(argc, argv, App_RegisterBuiltInClasses);
  // Expression values can be stored on nodes once the hooks are handed over.
  SkinExpr_InstallHooks();
  Context* context = Context_Create(nullptr, App_SetIdentity);
  if (!context) {
    Plat_Log("out of memory");
    return 1;
  }
  Crash_Install(context);
  Node* platform = &context->Base.Base;
  (void)Node_SetString(platform, PLATFORM_CMDLINE, CommandLine(context, argc, argv).c_str());
  (void)Context_Start(context, App_RegisterBuiltInClasses);

  if (argc >= 2 && std::string(argv[1]) == "--play") {
    std::vector<std::u16string> urls;
    int result = 0;
    for (int i = 2; i < argc; ++i) {
      char16_t url[MAXPATH];
      if (PlatPath_FromArgument(argv[i], url, MAXPATH) != ERR_NONE) {
        Plat_Log("%s: the path is too long", argv[i]);
        result = 1;
        continue;
      }
      urls.emplace_back(url);
    }
    if (urls.empty()) {
      Plat_WriteError("usage: velmora --play FILE...\n");
      result = 2;
    } else if (Headless_Play(context, urls) != 0) {
      result = 1;
    }
    Crash_Uninstall(context);
    Context_Destroy(context);
    return result;
  }

  Crash_Uninstall(context);
  Context_Destroy(context);
  return 2;
}
