#include "shell/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/charset.h"
#include "platform/os/path.h"

extern char** environ;

ErrorCode ShellHost_ModulePath(const void* address, char16_t* out, size_t size) {
  if (size) out[0] = 0;
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return ERR_FILE_NOT_FOUND;
  // The file itself, however the host named it when it loaded it.
  char* real = realpath(info.dli_fname, nullptr);
  if (!real) return ERR_FILE_NOT_FOUND;
  const ErrorCode e = PlatPath_FromHost(real, out, size);
  std::free(real);
  return e;
}

// The program is started by a child that ends at once, so that the host
// (a browser, the launcher shell) is left no process to reap; a pipe closed
// on exec tells whether the start succeeded. Between fork and exec only
// calls that are safe there.
ErrorCode ShellHost_Spawn(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return ERR_NOT_SUPPORTED;
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const pid_t started = fork();
    if (started == 0) {
      execve(program.c_str(), argv.data(), environ);
      const int error = errno;
      (void)!write(report[1], &error, sizeof(error));
      _exit(127);
    }
    _exit(started < 0 ? 1 : 0);
  }
  close(report[1]);
  int status = -1;
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  const bool started = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
  return started ? ERR_NONE : ERR_NOT_SUPPORTED;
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
