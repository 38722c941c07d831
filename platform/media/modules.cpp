#include "platform/media/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/log.h"
#include "platform/os/path.h"

struct PlatModule {
  std::u16string Name;    // the key: last component, lower case, with its extension
  std::u16string Folder;  // lower case, '/' separators, no trailing one; empty: found from any folder
  const PlatModuleEntry* Entries;
  size_t Count;
  int Loads;
  bool Registered;
};

namespace {

std::mutex g_lock;
std::vector<PlatModule*>* g_modules;  // made on first use, never destroyed

std::vector<PlatModule*>& Modules() {
  if (!g_modules) g_modules = new std::vector<PlatModule*>;
  return *g_modules;
}

// The key of a library name: its last path component, ASCII lower case,
// ".dll" added when it has no extension.
std::u16string Key(const char16_t* dllName) {
  std::u16string name = dllName ? dllName : u"";
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (!name.empty() && name.find(u'.') == std::u16string::npos) name += u".dll";
  return name;
}

// The folder part of a library name, in the form PlatModule::Folder keeps.
std::u16string Folder(const char16_t* dllName) {
  std::u16string name = dllName ? dllName : u"";
  const size_t slash = name.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return {};
  name.erase(slash);
  for (char16_t& c : name) {
    if (c == u'\\') c = u'/';
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

// The registered module of that key and folder (exactly), or NULL (lock held).
PlatModule* FindRegistered(const std::u16string& key, const std::u16string& folder) {
  for (PlatModule* m : Modules())
    if (m->Registered && m->Name == key && m->Folder == folder) return m;
  return nullptr;
}

// Forgets a module that is neither registered nor loaded (lock held).
void Drop(PlatModule* module) {
  if (module->Registered || module->Loads > 0) return;
  auto& all = Modules();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (*it == module) {
      all.erase(it);
      break;
    }
  }
  delete module;
}

}  // namespace

bool PlatModule_Register(const char16_t* dllName, const PlatModuleEntry* entries, size_t count) {
  const std::u16string key = Key(dllName);
  if (key.empty()) return false;
  const std::u16string folder = Folder(dllName);
  std::lock_guard<std::mutex> lock(g_lock);
  if (PlatModule* old = FindRegistered(key, folder)) {
    old->Registered = false;
    Drop(old);
  }
  Modules().push_back(new PlatModule{key, folder, entries, entries ? count : 0, 0, true});
  return true;
}

void PlatModule_Unregister(const char16_t* dllName) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (PlatModule* m = FindRegistered(Key(dllName), Folder(dllName))) {
    m->Registered = false;
    Drop(m);
  }
}

PlatModule* PlatModule_Load(const char16_t* dllName) {
  const std::u16string key = Key(dllName);
  std::lock_guard<std::mutex> lock(g_lock);
  // A copy registered in the named folder comes before one found anywhere.
  PlatModule* m = nullptr;
  if (!key.empty()) {
    const std::u16string folder = Folder(dllName);
    if (!folder.empty()) m = FindRegistered(key, folder);
    if (!m) m = FindRegistered(key, std::u16string());
  }
  if (m) ++m->Loads;
  return m;
}

void* PlatModule_GetProc(PlatModule* module, const char* name) {
  if (!module || !name) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  for (size_t i = 0; i < module->Count; ++i)
    if (module->Entries[i].Name && std::strcmp(module->Entries[i].Name, name) == 0) return module->Entries[i].Fn;
  return nullptr;
}

void PlatModule_Free(PlatModule* module) {
  if (!module) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (module->Loads > 0) --module->Loads;
  Drop(module);
}

// --- outside libraries ----------------------------------------------------------------------

struct PlatLibrary {
  void* Handle;
};

namespace {

// Owned by the user or root and writable by nobody else.
bool IsPrivate(const struct stat& st) {
  return (st.st_uid == getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder above the file, from the root down, is private as the file
// must be: whoever may write in one could put another file in its place.
// A folder that everybody may write but only an entry's owner may rename
// in (root's sticky folder, as /tmp) passes.
bool FoldersArePrivate(const std::string& file) {
  if (file.empty() || file[0] != '/') return false;
  for (size_t slash = file.rfind('/'); slash != std::string::npos; slash = file.rfind('/', slash - 1)) {
    const std::string folder = slash ? file.substr(0, slash) : "/";
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const bool sticky = (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if (!IsPrivate(st) && !sticky) {
      Plat_Log("%s: a folder others may write; its libraries are not loaded", folder.c_str());
      return false;
    }
    if (!slash) break;
  }
  return true;
}

// Where an open file lies, links resolved ("" when unknown).
std::string RealPath(int fd) {
  char path[PLAT_HOST_PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ErrorCode PlatLibrary_Open(const char16_t* path, PlatLibrary** out) {
  if (!out) return ERR_INVALID_PARAM;
  *out = nullptr;
  if (!path || (path[0] != u'\\' && path[0] != u'/')) return ERR_INVALID_PARAM;
  char host[PLAT_HOST_PATH_MAX];
  if (PlatPath_ToHost(path, host, sizeof(host)) != ERR_NONE) return ERR_FILE_NOT_FOUND;
  // The file is opened once and checked and loaded through that opening,
  // so that a name changed in between cannot swap another file in.
  const int fd = open(host, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ELOOP ? ERR_UNAUTHORIZED : ERR_FILE_NOT_FOUND;
  struct stat st;
  const bool accepted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsPrivate(st) &&
                        FoldersArePrivate(host) && FoldersArePrivate(RealPath(fd));
  if (!accepted) {
    close(fd);
    return ERR_UNAUTHORIZED;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (!handle) return ERR_INVALID_DATA;
  *out = new PlatLibrary{handle};
  return ERR_NONE;
}

void* PlatLibrary_GetProc(PlatLibrary* library, const char* name) {
  return library && name ? dlsym(library->Handle, name) : nullptr;
}

void PlatLibrary_Close(PlatLibrary* library) {
  if (!library) return;
  dlclose(library->Handle);
  delete library;
}
