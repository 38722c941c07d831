// Program entry. --help and --version answer without starting anything, so
// they write nothing. Files named on the command line, and the options of
// the player window (--skin, --batch, --install, --uninstall), start the
// player with its window (app/startup/startup.h: the hand-over to a running player,
// the lock, the application main). Files after --play play without a UI
// (app/startup/headless_play.h), as the end-to-end checks use them. Without
// arguments the player window opens with the list it had.
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "app/startup/headless_play.h"
#include "app/startup/startup.h"
#include "framework/context/app_hooks.h"
#include "framework/context/crash.h"
#include "framework/context/platform.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "platform/os/interrupt.h"
#include "platform/os/log.h"
#include "ui/skin/expr.h"

namespace {

constexpr char kUsage[] =
    "Usage: velmora [--play] FILE...\n"
    "       velmora --help | --version\n"
    "\n"
    "Opens the player window with the files, URLs (http, https, mms, rtsp, rtp ...),\n"
    "folders and playlists (M3U, PLS, ASX, RSS) as its list and plays the first; when\n"
    "a player already runs, it receives them instead. With --play the list plays once,\n"
    "in the order given, without a UI, and the program exits: 0 when everything\n"
    "played, 1 when an entry could not be played (each is named on standard error;\n"
    "the others play), 130 or 143 when Ctrl-C or SIGTERM ended the run. Video shows in\n"
    "a window on a desktop; closing it ends the run. Without arguments the player\n"
    "window opens with the list it had.\n"
    "\n"
    "Options:\n"
    "  --play FILE...  play the files without a UI (all arguments after it are files)\n"
    "  -h, --help      show this text\n"
    "  --version       show the version\n"
    "  --skin FILE     start the player with the skin FILE\n"
    "  --batch NAME    run the skin's batch NAME (view_playing, view_library,\n"
    "                  open_file, open_url ...)\n"
    "  --install       set the program up for this user, --uninstall undoes it\n"
    "\n"
    "Keys of the player window:\n"
    "  Space           play or pause\n"
    "  S               stop\n"
    "  N, Page Down    next item\n"
    "  P, Page Up      previous item\n"
    "  Left, Right     back or forward within the item\n"
    "  Ctrl+Up/Down    volume\n"
    "  Ctrl+O          open files\n"
    "  Ctrl+F          full screen; Escape or Ctrl+F leaves it\n"
    "  Ctrl+Q          quit (also q in the video and full-screen views)\n"
    "\n"
    "Environment:\n"
    "  VELMORA_AUDIO_OUT=F.wav     play into the file F.wav instead of the sound card,\n"
    "                              as fast as the files decode, nothing dropped\n"
    "  VELMORA_AUDIO_PACE=realtime ... at the pace of the clock\n"
    "  VELMORA_VIDEO_OUT=F         write the pictures: one framemd5 line each, or\n"
    "                              YUV4MPEG2 when F ends in .y4m\n"
    "  VELMORA_DATA_DIR=DIR        the data folder (config.xml); default\n"
    "                              $XDG_CONFIG_HOME/Velmora, else ~/.config/Velmora\n"
    "  VELMORA_DEVICE=PROFILE      run as the device the profile file describes\n"
    "  VELMORA_SCREEN=headless     no window even on a desktop\n"
    "  VELMORA_EXIT_AT_END=1       the player window plays its list once and closes;\n"
    "                              errors go to stderr, exit status 1 if an item failed\n"
    "  VELMORA_FBDEV=DEVICE        the frame buffer on a console (default /dev/fb0)\n"
    "  VELMORA_FONT=FACE           the font face of the text\n"
    "  VELMORA_SYSTEM_DECODERS=0   leave the system's GStreamer decoders out\n"
    "  SSL_CERT_FILE=FILE          the trusted certificates of https\n";

// What the command line asks for.
struct Request {
  enum Kind { kStart, kPlay, kHelp, kVersion, kWrong } What = kStart;
  std::vector<std::string> Files;
  std::string Problem;  // kWrong: what is wrong
};

// Options come before the files or among them; every argument after
// --play is a file, so a file whose name starts with '-' can be played.
Request ReadCommandLine(int argc, char** argv) {
  Request request;
  bool play = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (play) {
      request.Files.push_back(argument);
    } else if (argument == "--play") {
      play = true;
    } else if (argument == "--help" || argument == "-h") {
      request.What = Request::kHelp;
      return request;
    } else if (argument == "--skin" || argument == "--batch") {
      if (i + 1 < argc) ++i;  // the option's word is no file
    } else if (argument == "--install" || argument == "--uninstall") {
      continue;  // the player window's own words
    } else if (argument == "--version") {
      request.What = Request::kVersion;
      return request;
    } else if (argument.size() > 1 && argument[0] == '-') {
      request.What = Request::kWrong;
      request.Problem = "unknown option " + argument;
      return request;
    } else {
      request.Files.push_back(argument);
    }
  }
  if (play && request.Files.empty()) {
    request.What = Request::kWrong;
    request.Problem = "--play needs at least one FILE";
  } else if (play) {
    request.What = Request::kPlay;
  } else {
    request.What = Request::kStart;  // the player window
  }
  return request;
}

void PrintVersion(Context* context) {
  char16_t build[MAXPATH];
  char line[MAXPATH * 3];
  if (Node_GetString(&context->Base.Base, PLATFORM_BUILD_TEXT, build, MAXPATH) != ERR_NONE) build[0] = 0;
  Charset_ToUtf8(context, line, sizeof(line), build);
  Plat_WriteOutput(("Velmora " + std::string(line) + "\n").c_str());
}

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
  const Request request = ReadCommandLine(argc, argv);
  if (request.What == Request::kHelp) {
    Plat_WriteOutput(kUsage);
    return 0;
  }
  if (request.What == Request::kStart) return App_Start(argc, argv, App_RegisterBuiltInClasses);
  if (request.What == Request::kWrong) {
    Plat_WriteError(("velmora: " + request.Problem + "\nTry 'velmora --help'.\n").c_str());
    return 2;
  }
  // Expression values can be stored on nodes once the hooks are handed over.
  SkinExpr_InstallHooks();
  Context* context = Context_Create(nullptr, App_SetIdentity);
  if (!context) {
    Plat_Log("out of memory");
    return 1;
  }
  if (request.What == Request::kVersion) {
    PrintVersion(context);
    Context_Destroy(context);
    return 0;
  }
  Crash_Install(context);
  Node* platform = &context->Base.Base;
  (void)Node_SetString(platform, PLATFORM_CMDLINE, CommandLine(context, argc, argv).c_str());
  (void)Context_Start(context, App_RegisterPlaybackClasses);

  // Ctrl-C and SIGTERM stop the player, which writes what it has.
  PlatInterrupt_Install();
  const HeadlessRun run = Headless_Play(context, request.Files);
  for (const std::string& message : run.Messages) Plat_WriteError(("velmora: " + message + "\n").c_str());
  const int result = run.ExitCode;
  Crash_Uninstall(context);
  Context_Destroy(context);
  PlatInterrupt_Uninstall();
  return result;
}
