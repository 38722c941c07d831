/*
 * Finds the data folder and the program's folder, and replaces files by writing a temporary
 * neighbour that is then renamed over the target. Paths come in as UTF-16 in the program's form;
 * ToHost turns them into host paths for the system calls, and HostError turns errno back into the
 * program's codes. TempSuffix and IsStaleTemp share one name format, by which a later run tells
 * abandoned temporary files from those of a running save. The program folder set for tests is the
 * one piece of shared state and has its own mutex.
 */
#include "platform/os/datadir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/os/file.h"
#include "platform/os/path.h"

namespace {

void Clear(char16_t* out, size_t size) {
  if (out && size) out[0] = 0;
}

// A variable set to the empty text counts as unset, so callers can go on to their next choice
// after a single null test.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A read-only file system counts as a refusal; whatever is not listed, a full disk included,
// becomes ERR_WRITE.
ErrorCode HostError(int error) {
  switch (error) {
    case EACCES: case EPERM: case EROFS:
      return ERR_UNAUTHORIZED;
    case ENOENT: case ENOTDIR: case ENAMETOOLONG: case ELOOP:
      return ERR_FILE_NOT_FOUND;
    default:
      return ERR_WRITE;
  }
}

// On failure out keeps its old text. An empty result counts as a failure too, so callers never
// pass an empty path to the system.
bool ToHost(const char16_t* path, std::string* out) {
  char host[PLAT_HOST_PATH_MAX];
  if (!path || PlatPath_ToHost(path, host, sizeof(host)) != ERR_NONE || !host[0]) return false;
  *out = host;
  return true;
}

// The suffix of a temporary name: the writing process's id, '-' and eight
// random hexadecimal digits. The id tells a later run whether the writer
// still lives (PlatFile_RemoveStaleTemps).
constexpr char kTempMark[] = ".tmp-";

// Process 4321 with the value 0x00c0ffee gives ".tmp-4321-00c0ffee": the shift starts at 28, so
// leading zeros are kept and the number has eight digits.
std::u16string TempSuffix() {
  uint32_t value = 0;
  // Early after boot the call may fail instead of waiting for randomness; the process id mixed
  // with a stack address then stands in.
  if (getrandom(&value, sizeof(value), GRND_NONBLOCK) != sizeof(value))
    value = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value));
  std::u16string text = u".tmp-";
  for (char c : std::to_string(getpid())) text += static_cast<char16_t>(c);
  text += u'-';
  for (int shift = 28; shift >= 0; shift -= 4) text += u"0123456789abcdef"[(value >> shift) & 0xF];
  return text;
}

// Whether a temporary file (its name's suffix after kTempMark, its age)
// belongs to no running save: its writer has ended, it names no writer, or
// it is older than any save takes.
bool IsStaleTemp(const std::string& suffix, time_t modified) {
  constexpr time_t kOldest = 3600;  // seconds; also covers a writer id used again
  // Age is tested first, so an old file goes even when its writer's id now belongs to another
  // living process.
  if (time(nullptr) - modified > kOldest) return true;
  const size_t dash = suffix.find('-');
  if (dash == std::string::npos || dash == 0) return time(nullptr) - modified > 60;
  long pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    // A suffix that is not digits up to the dash was not made by TempSuffix; such a file is kept
    // until the age test above takes it.
    if (suffix[i] < '0' || suffix[i] > '9' || pid > 1000000000) return false;
    pid = pid * 10 + (suffix[i] - '0');
  }
  // Id 0 would make kill ask about the caller's own process group.
  if (pid <= 0) return false;
  // Signal 0 is not delivered, it just tests for the process. EPERM means that it lives under
  // another user, so ESRCH alone proves that the writer has ended.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Makes the rename itself durable (best effort: some file systems refuse).
void SyncFolderOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

ErrorCode PlatDataDir_Folder(const char16_t* product, char16_t* out, size_t size) {
  Clear(out, size);
  if (!product || !*product) return ERR_NOT_SUPPORTED;
  std::string host;
  // The override is the complete folder: the product's name is not added to it.
  if (const char* data = Env("VELMORA_DATA_DIR")) {
    host = data;
  } else {
    std::string name;
    if (!ToHost(product, &name)) return ERR_NOT_SUPPORTED;
    const char* config = Env("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {  // a relative value is ignored, as the XDG rules ask
      host = config;
    } else if (const char* home = Env("HOME")) {
      host = std::string(home) + "/.config";
    } else {
      return ERR_NOT_SUPPORTED;
    }
    host += '/';
    host += name;
  }
  return PlatPath_FromArgument(host.c_str(), out, size);
}

ErrorCode PlatDataDir_Create(const char16_t* folder) {
  std::string host;
  if (!ToHost(folder, &host)) return ERR_FILE_NOT_FOUND;
  // Each prefix that ends before a '/' (and the whole path) in turn.
  for (size_t end = 1; end <= host.size(); ++end) {
    // For "/home/u/x" the prefixes are "/home", "/home/u" and "/home/u/x". Starting at 1 skips the
    // empty prefix before the root's slash.
    if (end < host.size() && host[end] != '/') continue;
    const std::string prefix = host.substr(0, end);
    // Creating first and looking afterwards means that a folder another process makes in the
    // meantime is simply accepted as existing.
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return HostError(errno);
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERR_FILE_NOT_FOUND;
  }
  return ERR_NONE;
}

ErrorCode PlatFile_Replace(const char16_t* path, const void* data, size_t size) {
  std::string host;
  if (!ToHost(path, &host)) return ERR_FILE_NOT_FOUND;
  // The temporary file lies beside its target because rename cannot cross file systems.
  const std::u16string temp = std::u16string(path) + TempSuffix();
  std::string tempHost;
  if (!ToHost(temp.c_str(), &tempHost)) return ERR_FILE_NOT_FOUND;

  PlatFile file;
  if (ErrorCode e = PlatFile_Open(temp.c_str(), PLATFILE_CREATE | PLATFILE_WRITE, &file)) return e;
  // The mode is set before any data goes out, whatever the umask was; Holds later expects exactly
  // 0600. From here on result keeps the first failure and the later steps are skipped.
  ErrorCode result = fchmod(file, 0600) == 0 ? ERR_NONE : HostError(errno);
  if (result == ERR_NONE && size) result = PlatFile_Write(file, data, size, nullptr);
  // The handle goes in every case; it is flushed when the data went out.
  const ErrorCode closed = PlatFile_Close(file, result == ERR_NONE);
  // A full disk may show up as late as the flush, so a failed close must also prevent the rename.
  if (result == ERR_NONE) result = closed;
  if (result == ERR_NONE && rename(tempHost.c_str(), host.c_str()) != 0) result = HostError(errno);
  if (result != ERR_NONE) {
    unlink(tempHost.c_str());
    return result;
  }
  SyncFolderOf(host);
  return ERR_NONE;
}

namespace {

// Whether the file at host is a private regular file (0600) holding
// exactly size bytes of data.
bool Holds(const std::string& host, const void* data, size_t size) {
  // A symbolic link is not followed and counts as different, so the replacement takes the place of
  // the link itself.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // The mode is part of the comparison: the same bytes under mode 0644 are written again, which
  // makes the file private.
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600 &&
              static_cast<uint64_t>(st.st_size) == size;
  std::string held(same ? size : 0, '\0');
  for (size_t at = 0; same && at < size;) {
    const ssize_t n = read(fd, held.data() + at, size - at);
    // A read error, or a file that shrank meanwhile, counts as different and leads to a rewrite.
    if (n <= 0) same = false;
    else at += static_cast<size_t>(n);
  }
  close(fd);
  return same && (size == 0 || std::memcmp(held.data(), data, size) == 0);
}

}  // namespace

ErrorCode PlatFile_ReplaceIfChanged(const char16_t* path, const void* data, size_t size) {
  std::string host;
  if (!ToHost(path, &host)) return ERR_FILE_NOT_FOUND;
  if (Holds(host, data, size)) return ERR_NONE;
  return PlatFile_Replace(path, data, size);
}

ErrorCode PlatFile_Rename(const char16_t* from, const char16_t* to) {
  std::string source, target;
  if (!ToHost(from, &source) || !ToHost(to, &target)) return ERR_FILE_NOT_FOUND;
  if (rename(source.c_str(), target.c_str()) != 0) return HostError(errno);
  SyncFolderOf(target);
  return ERR_NONE;
}

namespace {
std::mutex g_programFolderLock;
std::u16string g_programFolder;  // set by tests; empty: the real one
}  // namespace

void PlatDataDir_SetProgramFolder(const char16_t* folder) {
  std::lock_guard lock(g_programFolderLock);
  g_programFolder = folder ? folder : u"";
}

ErrorCode PlatDataDir_ProgramFolder(char16_t* out, size_t size) {
  {
    std::lock_guard lock(g_programFolderLock);
    if (!g_programFolder.empty()) {
      Clear(out, size);
      // The terminator needs room too: a folder of 10 characters needs a size of 11.
      if (g_programFolder.size() >= size) return ERR_BUFFER_FULL;
      std::copy(g_programFolder.begin(), g_programFolder.end(), out);
      out[g_programFolder.size()] = 0;
      return ERR_NONE;
    }
  }
  if (ErrorCode e = PlatDataDir_ProgramPath(out, size)) return e;
  size_t slash = 0;
  for (size_t i = 0; out[i]; ++i)
    if (out[i] == u'\\') slash = i;
  // "\app\player" is cut at index 4 to "\app"; "\player" has its slash at 0 and becomes "\".
  out[slash == 0 ? 1 : slash] = 0;  // the root folder keeps its '\'
  return ERR_NONE;
}

ErrorCode PlatDataDir_ProgramPath(char16_t* out, size_t size) {
  Clear(out, size);
  char host[PLAT_HOST_PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", host, sizeof(host) - 1);
  if (n <= 0) return ERR_FILE_NOT_FOUND;
  host[n] = 0;
  return PlatPath_FromHost(host, out, size);
}

int PlatFile_RemoveStaleTemps(const char16_t* path) {
  std::string host;
  if (!ToHost(path, &host)) return 0;
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  const std::string prefix = host.substr(slash == std::string::npos ? 0 : slash + 1) + kTempMark;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The name must go on after the mark: for config.xml, "config.xml.tmp-" alone does not match.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = folder + "/" + name;
    struct stat st;
    // lstat looks at a link itself, so links with a matching name stay.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (IsStaleTemp(name.substr(prefix.size()), st.st_mtime) && unlink(full.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}
