#include "shell/host.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/charset.h"
#include "platform/path.h"

extern char** environ;

ErrorCode ShellHost_ModulePath(const void* address, char16_t* out, size_t size) {
  if (size) out[0] = 0;
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || info.dli_fname[0] != '/') return ERR_FILE_NOT_FOUND;
  return PlatPath_FromHost(info.dli_fname, out, size);
}

ErrorCode ShellHost_Spawn(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return ERR_NOT_SUPPORTED;
  return ERR_NONE;
}

std::string ShellHost_Utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  size_t written = 0;
  if (PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, text.data(), text.size(), out.data(), out.size(), &written) != ERR_NONE)
    return std::string();
  out.resize(written);
  return out;
}

bool ShellHost_PathToHost(const std::u16string& path, std::string* out) {
  std::vector<char> host(path.size() * 3 + 2);
  if (PlatPath_ToHost(path.c_str(), host.data(), host.size()) != ERR_NONE) return false;
  out->assign(host.data());
  return !out->empty();
}
