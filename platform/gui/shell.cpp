/*
 * Hands targets to the desktop's opener, starts programs, and serves the clipboard and message
 * boxes. Open, clipboard and message calls go through Current(), which picks the installed hook or
 * else the default defined here; starting a program has no hook and goes straight to Spawn. g_lock
 * guards the hooks and the process's own clipboard text, and is released before a hook runs.
 */
#include "platform/gui/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/os/charset.h"
#include "platform/os/log.h"
#include "platform/gui/message_box.h"
#include "platform/os/path.h"
#include "platform/gui/screen.h"
#include "platform/gui/screen_window.h"

extern char** environ;

namespace {

std::mutex g_lock;
PlatShellHooks g_hooks{};
std::u16string g_clipboard;

// Starts program (a name found on PATH, or a host path) with argument as
// its one argument and reaps it when it ends.
ErrorCode Spawn(const char* program, const char* target) {
  // argv needs writable strings, hence the copies. They may go when this function returns, as the
  // child has its own by then.
  std::string name = program;
  std::string argument = target;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t pid;
  // No shell takes part, so spaces and quotes in the argument reach the program unchanged. The
  // result is an error number, not -1 with errno.
  if (posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv, environ) != 0) return ERR_NOT_SUPPORTED;
  // The opener hands the target over and ends; reap it without waiting here.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return ERR_NONE;
}

ErrorCode SpawnOpener(const char* target) { return Spawn("xdg-open", target); }

bool WindowSystemClipboard() { return PlatScreen_Backend() == PlatScreenBackend::Window; }

// The window system's clipboard while the screen shows in a window; the
// process's own copy is kept as well, for when it stops.
ErrorCode KeepClipboard(const char16_t* text) {
  if (!text) text = u"";
  {
    // The lock covers only the assignment, not the conversion or the window system call below. The
    // process's copy is therefore updated even when those fail.
    std::lock_guard lock(g_lock);
    g_clipboard = text;
  }
  if (WindowSystemClipboard()) {
    size_t n = 0;
    while (text[n]) ++n;
    // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units.
    // Two units get 7 bytes of room.
    std::string utf8(n * 3 + 1, '\0');
    size_t written = 0;
    if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, text, n, utf8.data(), utf8.size(), &written) != ERR_NONE)
      return ERR_INVALID_PARAM;
    utf8.resize(written);
    if (!PlatScreenWindow_SetClipboard(utf8.c_str())) return ERR_NOT_SUPPORTED;
  }
  return ERR_NONE;
}

void ReadClipboard(char16_t* out, size_t count) {
  std::u16string text;
  std::string utf8;
  if (WindowSystemClipboard() && PlatScreenWindow_GetClipboard(&utf8)) {
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so this size always suffices.
    text.resize(utf8.size() + 1);
    size_t units = 0;
    if (PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, utf8.data(), utf8.size(), text.data(), text.size(), &units) != ERR_NONE)
      units = 0;
    text.resize(units);
  } else {
    std::lock_guard lock(g_lock);
    text = g_clipboard;
  }
  // count must be at least 1, or count - 1 wraps around; PlatShell_GetClipboard checks that. With
  // count 2, "abc" is cut to "a" and its terminator.
  const size_t n = text.size() < count - 1 ? text.size() : count - 1;
  text.copy(out, n);
  out[n] = 0;
}

void ShowMessage(const char16_t* title, const char16_t* text, uint32_t) {
  char t[256], m[4096];
  auto utf8 = [](const char16_t* s, char* out, size_t size) {
    size_t n = 0;
    while (s && s[n]) ++n;
    // A failed conversion leaves an empty string, so the log line below still gets terminated
    // text.
    if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, s ? s : u"", n, out, size, nullptr) != ERR_NONE) out[0] = 0;
  };
  utf8(title, t, sizeof(t));
  utf8(text, m, sizeof(m));
  Plat_Log("%s: %s", t, m);
  // Standard error keeps its copy; where the program shows windows, the
  // user sees the message there.
  if (PlatMsgBox_CanShow()) (void)PlatMsgBox_Show(title, text);
}

PlatShellHooks Current() {
  // Returns a copy, so the hook is called with the lock free. KeepClipboard and ReadClipboard take
  // g_lock themselves and would deadlock on this non-recursive mutex otherwise.
  std::lock_guard lock(g_lock);
  return PlatShellHooks{g_hooks.Open ? g_hooks.Open : SpawnOpener,
                        g_hooks.SetClipboard ? g_hooks.SetClipboard : KeepClipboard,
                        g_hooks.MessageBox ? g_hooks.MessageBox : ShowMessage,
                        g_hooks.GetClipboard ? g_hooks.GetClipboard : ReadClipboard};
}

}  // namespace

void PlatShell_SetHooks(const PlatShellHooks* hooks) {
  std::lock_guard lock(g_lock);
  g_hooks = hooks ? *hooks : PlatShellHooks{};
}

ErrorCode PlatShell_Open(const char16_t* target, bool isPath) {
  // A leading '-' could be taken by the opener as an option instead of a target.
  if (!target || !*target || *target == u'-') return ERR_INVALID_PARAM;
  size_t length = 0;
  for (; target[length]; ++length)
    if (target[length] < 0x20 || target[length] == 0x7f) return ERR_INVALID_PARAM;
  char host[PLAT_HOST_PATH_MAX];
  if (isPath) {
    if (PlatPath_ToHost(target, host, sizeof(host)) != ERR_NONE) return ERR_FILE_NOT_FOUND;
  } else if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, target, length, host, sizeof(host), nullptr) != ERR_NONE) {
    return ERR_INVALID_PARAM;
  }
  return Current().Open(host);
}

ErrorCode PlatShell_SetClipboard(const char16_t* text) { return Current().SetClipboard(text); }

void PlatShell_GetClipboard(char16_t* out, size_t count) {
  if (!out || !count) return;
  Current().GetClipboard(out, count);
}

bool PlatShell_HasClipboardText() {
  // One unit and the terminator are enough to tell empty from non-empty, whatever the length of
  // the text.
  char16_t first[2] = {};
  PlatShell_GetClipboard(first, 2);
  return first[0] != 0;
}

void PlatShell_MessageBox(const char16_t* title, const char16_t* text, uint32_t flags) {
  Current().MessageBox(title, text, flags);
}

ErrorCode PlatShell_StartProgram(const char16_t* path, const char16_t* text) {
  if (!path || (path[0] != u'\\' && path[0] != u'/') || !text) return ERR_INVALID_PARAM;
  if (text[0] == u'-') return ERR_INVALID_PARAM;  // would read as an option
  size_t n = 0;
  for (; text[n]; ++n)
    if (text[n] < 0x20 || text[n] == 0x7f) return ERR_INVALID_PARAM;
  char program[PLAT_HOST_PATH_MAX];
  if (PlatPath_ToHost(path, program, sizeof(program)) != ERR_NONE) return ERR_FILE_NOT_FOUND;
  std::string argument(n * 3 + 1, '\0');
  size_t written = 0;
  if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, text, n, argument.data(), argument.size(), &written) != ERR_NONE)
    return ERR_INVALID_PARAM;
  argument.resize(written);
  return Spawn(program, argument.c_str());
}
