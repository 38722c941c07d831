/*
 * Routes three desktop services (opening a target, the clipboard, message boxes) to hooks that can
 * be installed, or to built-in fallbacks where a hook is null: a spawned xdg-open, an in-process
 * string and the log. Wide strings to be opened are checked and converted before the opener sees
 * them. One mutex guards both the hook table and the kept clipboard text, and it is released
 * before a hook runs.
 */
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/charset.h"
#include "platform/log.h"
#include "platform/path.h"

extern char** environ;

namespace {

std::mutex g_lock;
PlatShellHooks g_hooks{};
std::u16string g_clipboard;

ErrorCode SpawnOpener(const char* target) {
  char program[] = "xdg-open";
  std::string argument = target;
  // argv wants writable char pointers, hence the local array and the std::string copy.
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return ERR_NOT_SUPPORTED;
  // The opener hands the target over and ends; reap it without waiting here.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return ERR_NONE;
}

ErrorCode KeepClipboard(const char16_t* text) {
  std::lock_guard lock(g_lock);
  g_clipboard = text ? text : u"";
  return ERR_NONE;
}

void LogMessage(const char16_t* title, const char16_t* text, uint32_t) {
  char t[256], m[4096];
  auto utf8 = [](const char16_t* s, char* out, size_t size) {
    size_t n = 0;
    while (s && s[n]) ++n;
    if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, s ? s : u"", n, out, size, nullptr) != ERR_NONE) out[0] = 0;
  };
  utf8(title, t, sizeof(t));
  utf8(text, m, sizeof(m));
  Plat_Log("%s: %s", t, m);
}

// Fills null slots in a copy made under the lock, so the hook itself runs unlocked; KeepClipboard
// takes the same non-recursive mutex and would deadlock otherwise.
PlatShellHooks Current() {
  std::lock_guard lock(g_lock);
  return PlatShellHooks{g_hooks.Open ? g_hooks.Open : SpawnOpener,
                        g_hooks.SetClipboard ? g_hooks.SetClipboard : KeepClipboard,
                        g_hooks.MessageBox ? g_hooks.MessageBox : LogMessage};
}

}  // namespace

void PlatShell_SetHooks(const PlatShellHooks* hooks) {
  std::lock_guard lock(g_lock);
  g_hooks = hooks ? *hooks : PlatShellHooks{};
}

ErrorCode PlatShell_Open(const char16_t* target, bool isPath) {
  // With a leading dash, xdg-open would read the target as an option.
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
  std::lock_guard lock(g_lock);
  // Leaves room for the terminator: count 4 with "hello" kept gives "hel" and a zero.
  const size_t n = g_clipboard.size() < count - 1 ? g_clipboard.size() : count - 1;
  g_clipboard.copy(out, n);
  out[n] = 0;
}

void PlatShell_MessageBox(const char16_t* title, const char16_t* text, uint32_t flags) {
  Current().MessageBox(title, text, flags);
}
