/*
 * Turns a URL into a program start. Handler_LaunchUrl extracts the scheme, escapes the URL, looks
 * up the scheme's open command, and hands the program and the URL to spawn; a step that fails
 * gives E_FAIL.
 */
#include "shell/qiro_handler/launch_url.h"

#include "platform/os/registry_store.h"

bool Handler_Scheme(const char16_t* url, std::u16string* scheme) {
  scheme->clear();
  for (const char16_t* p = url; p && ((*p >= u'a' && *p <= u'z') || (*p >= u'A' && *p <= u'Z')); ++p) {
    if (scheme->size() == HANDLER_SCHEME_MAX) return false;
    *scheme += *p;
  }
  return !scheme->empty();
}

std::u16string Handler_Program(const std::u16string& command) {
  std::u16string program;
  bool quoted = false;
  for (char16_t c : command) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n')) break;
    program += c;
  }
  return program;
}

bool Handler_Parameter(const char16_t* url, std::u16string* out) {
  out->clear();
  for (const char16_t* p = url; *p; ++p) {
    if (*p == u'"') *out += u"%22";
    else *out += *p;
    // The limit applies after escaping: 340 quotes grow to 1020 characters and pass, 341 grow to
    // 1023 and fail.
    if (out->size() > HANDLER_URL_MAX) return false;
  }
  return true;
}

HResult Handler_LaunchUrl(const char16_t* url, ShellSpawnFn spawn) {
  std::u16string scheme, parameter;
  if (!url || !Handler_Scheme(url, &scheme) || !Handler_Parameter(url, &parameter)) return E_FAIL;
  scheme += u"\\shell\\open\\command";
  PlatRegKey key;
  char16_t command[HANDLER_COMMAND_MAX];
  if (PlatReg_OpenClassesKey(scheme.c_str(), false, &key) != ERR_NONE ||
      PlatReg_ReadString(&key, u"", command, HANDLER_COMMAND_MAX) != ERR_NONE)
    return E_FAIL;
  std::string program;
  // Only the program part of the command is used; arguments registered after it are dropped.
  if (!ShellHost_PathToHost(Handler_Program(command), &program)) return E_FAIL;
  const std::string argument = ShellHost_Utf8(parameter);
  // The URL has at least one letter by now, so empty text means the conversion failed.
  if (argument.empty()) return E_FAIL;
  return spawn(program, {argument}) == ERR_NONE ? S_OK : E_FAIL;
}
