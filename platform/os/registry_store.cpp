#include "platform/os/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/datadir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/text.h"

// The file, UTF-8, one item per line:
//
//   ; comment
//   [HKLM\SOFTWARE\Velmora\PLAY]      a key (created with its parents)
//   256=dword:00000001                a value of the key above, 8 hex digits
//   DLLPath=string:\lib\x.so          a text value
//
// Every key is written as a section, so keys without values survive. In
// names and texts, '%' followed by four hexadecimal digits stands for one
// UTF-16 unit: the writer uses it for '%', '[', ']', '=', '\', control
// characters and lone surrogates, so any name and text comes back unit for
// unit; everything else is plain UTF-8.

namespace {

struct Value {
  std::u16string Name;
  uint32_t Type = PLATREG_DWORD;
  uint32_t Dword = 0;
  std::u16string Text;
};

struct Key {
  std::u16string Name;
  std::vector<Value> Values;  // in the order created
  std::vector<Key> Subkeys;   // in the order created
  // Positions by folded name, so that reading a large file stays linear.
  std::unordered_map<std::u16string, size_t> ValueIndex;
  std::unordered_map<std::u16string, size_t> SubkeyIndex;
};

constexpr const char* kHiveNames[] = {"HKLM", "HKCU"};
constexpr size_t kHiveCount = 2;

// What identifies one version of the file on disk: every rewrite is a new
// file renamed into place, so a new inode means another writer.
struct FileVersion {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const FileVersion&) const = default;
};

struct Store {
  std::mutex Lock;
  bool Loaded = false;
  std::u16string Path;  // the file the tree was read from
  FileVersion Version;
  Key Hives[kHiveCount];
};

Store& TheStore() {
  static Store store;
  return store;
}

// --- names -------------------------------------------------------------------------

// What the C-string interface can name: no terminator inside, room in a
// name buffer, and for keys not empty and no '\' (the path separator).
bool ValidValueName(const std::u16string& name) {
  return name.size() < PLATREG_NAME_MAX && name.find(u'\0') == std::u16string::npos;
}
bool ValidKeyName(const std::u16string& name) {
  return !name.empty() && ValidValueName(name) && name.find(u'\\') == std::u16string::npos;
}

// The non-empty parts of a '\' separated path.
std::vector<std::u16string> SplitPath(const char16_t* path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (const char16_t* p = path ? path : u""; ; ++p) {
    if (*p == u'\\' || *p == 0) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

std::u16string JoinPath(const std::vector<std::u16string>& parts) {
  std::u16string path;
  for (const std::u16string& part : parts) {
    if (!path.empty()) path += u'\\';
    path += part;
  }
  return path;
}

ErrorCode CopyOut(const std::u16string& text, char16_t* out, size_t count) {
  if (!out || count == 0) return ERR_BUFFER_FULL;
  if (text.size() >= count) {
    out[0] = 0;
    return ERR_BUFFER_FULL;
  }
  text.copy(out, text.size());
  out[text.size()] = 0;
  return ERR_NONE;
}

// --- the file --------------------------------------------------------------------------

bool NeedsEscape(const std::u16string& text, size_t i) {
  const char16_t c = text[i];
  if (c < 0x20 || c == 0x7F || c == u'%' || c == u'[' || c == u']' || c == u'=' || c == u'\\') return true;
  if (c >= 0xD800 && c <= 0xDBFF) return i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF;
  if (c >= 0xDC00 && c <= 0xDFFF) return i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF;
  return false;
}

void AppendEscaped(std::string* out, const std::u16string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (NeedsEscape(text, i)) {
      *out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(c >> shift) & 0xF];
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads escaped UTF-8 text; false for bad UTF-8 or a bad escape.
bool Unescape(const std::string& in, size_t begin, size_t end, std::u16string* out) {
  out->clear();
  for (size_t i = begin; i < end;) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b == '%') {
      if (end - i < 5) return false;
      uint32_t c = 0;
      for (size_t k = 1; k <= 4; ++k) {
        const int v = HexValue(in[i + k]);
        if (v < 0) return false;
        c = c << 4 | static_cast<uint32_t>(v);
      }
      *out += static_cast<char16_t>(c);
      i += 5;
      continue;
    }
    uint32_t c;
    size_t n;
    uint32_t min;
    if (b < 0x80) c = b, n = 1, min = 0;
    else if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 2, min = 0x80;
    else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 3, min = 0x800;
    else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 4, min = 0x10000;
    else return false;
    if (end - i < n) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto cont = static_cast<unsigned char>(in[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = c << 6 | (cont & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      *out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return true;
}

// The index key of a name: names compare case-insensitively.
std::u16string Folded(const char16_t* name) {
  std::u16string key(name);
  for (char16_t& c : key) c = PlatText_ToUpper(c);
  return key;
}

Key* FindChild(Key* key, const char16_t* name) {
  const auto it = key->SubkeyIndex.find(Folded(name));
  return it == key->SubkeyIndex.end() ? nullptr : &key->Subkeys[it->second];
}

Key* FindOrAddChild(Key* key, const std::u16string& name) {
  if (Key* found = FindChild(key, name.c_str())) return found;
  key->Subkeys.push_back(Key{name, {}, {}, {}, {}});
  key->SubkeyIndex.emplace(Folded(name.c_str()), key->Subkeys.size() - 1);
  return &key->Subkeys.back();
}

Value* FindValue(Key* key, const char16_t* name) {
  const auto it = key->ValueIndex.find(Folded(name));
  return it == key->ValueIndex.end() ? nullptr : &key->Values[it->second];
}

// Creates the value or replaces the one of the same name.
void PutValue(Key* key, Value value) {
  if (Value* existing = FindValue(key, value.Name.c_str())) {
    *existing = std::move(value);
    return;
  }
  key->ValueIndex.emplace(Folded(value.Name.c_str()), key->Values.size());
  key->Values.push_back(std::move(value));
}

template <typename T>
void Reindex(const std::vector<T>& items, std::unordered_map<std::u16string, size_t>* index) {
  index->clear();
  for (size_t i = 0; i < items.size(); ++i) index->emplace(Folded(items[i].Name.c_str()), i);
}

// Removes the value or subkey of that name from items; false when there is
// none.
template <typename T>
bool EraseNamed(std::vector<T>* items, std::unordered_map<std::u16string, size_t>* index, const char16_t* name) {
  const auto it = index->find(Folded(name));
  if (it == index->end()) return false;
  items->erase(items->begin() + static_cast<ptrdiff_t>(it->second));
  Reindex(*items, index);
  return true;
}

void SerializeKey(std::string* out, const Key& key, std::string& path) {
  if (!key.Values.empty() || key.Subkeys.empty()) {
    *out += '[';
    *out += path;
    *out += "]\n";
  }
  for (const Value& v : key.Values) {
    AppendEscaped(out, v.Name);
    if (v.Type == PLATREG_DWORD) {
      char digits[9];
      for (int k = 0; k < 8; ++k) digits[k] = "0123456789ABCDEF"[(v.Dword >> (28 - 4 * k)) & 0xF];
      digits[8] = 0;
      *out += "=dword:";
      *out += digits;
    } else {
      *out += "=string:";
      AppendEscaped(out, v.Text);
    }
    *out += '\n';
  }
  for (const Key& child : key.Subkeys) {
    const size_t mark = path.size();
    path += '\\';
    AppendEscaped(&path, child.Name);
    SerializeKey(out, child, path);
    path.resize(mark);
  }
}

std::string Serialize(const Store& store) {
  std::string out = "; registry store\n";
  for (size_t h = 0; h < kHiveCount; ++h) {
    const Key& hive = store.Hives[h];
    if (hive.Values.empty() && hive.Subkeys.empty()) continue;
    std::string path = kHiveNames[h];
    SerializeKey(&out, hive, path);
  }
  return out;
}

// The key a section line names, created with its parents; NULL when the
// line is damaged.
Key* ParseSection(Store* store, const std::string& line) {
  const size_t close = line.rfind(']');
  if (close == std::string::npos) return nullptr;
  size_t at = 1;
  size_t next = line.find('\\', at);
  if (next == std::string::npos || next > close) next = close;
  const std::string hiveName = line.substr(at, next - at);
  Key* key = nullptr;
  for (size_t h = 0; h < kHiveCount; ++h)
    if (hiveName == kHiveNames[h]) key = &store->Hives[h];
  if (!key) return nullptr;
  std::u16string name;
  size_t length = 0;  // of the path below the hive, separators included
  while (next < close) {
    at = next + 1;
    next = line.find('\\', at);
    if (next == std::string::npos || next > close) next = close;
    if (!Unescape(line, at, next, &name) || !ValidKeyName(name)) return nullptr;
    length += (length ? 1 : 0) + name.size();
    if (length >= PLATREG_NAME_MAX) return nullptr;
    key = FindOrAddChild(key, name);
  }
  return key;
}

void ParseValue(Key* key, const std::string& line) {
  const size_t equals = line.find('=');
  if (!key || equals == std::string::npos) return;
  Value value;
  if (!Unescape(line, 0, equals, &value.Name) || !ValidValueName(value.Name)) return;
  const std::string rest = line.substr(equals + 1);
  if (rest.rfind("dword:", 0) == 0) {
    if (rest.size() != 14) return;
    for (size_t k = 6; k < 14; ++k) {
      const int v = HexValue(rest[k]);
      if (v < 0) return;
      value.Dword = value.Dword << 4 | static_cast<uint32_t>(v);
    }
    value.Type = PLATREG_DWORD;
  } else if (rest.rfind("string:", 0) == 0) {
    if (!Unescape(rest, 7, rest.size(), &value.Text) || value.Text.find(u'\0') != std::u16string::npos) return;
    value.Type = PLATREG_STRING;
  } else {
    return;
  }
  PutValue(key, std::move(value));
}

void Parse(Store* store, const std::string& text) {
  Key* current = nullptr;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[')
      current = ParseSection(store, line);
    else
      ParseValue(current, line);
  }
}

// --- keeping the tree in step with the file ----------------------------------------------

ErrorCode StorePath(std::u16string* out) {
  char16_t path[MAXPATH];
  if (const char* env = std::getenv("VELMORA_REGISTRY"); env && *env) {
    if (ErrorCode e = PlatPath_FromArgument(env, path, MAXPATH)) return e;
  } else {
    if (ErrorCode e = PlatDataDir_Folder(u"Velmora", path, MAXPATH)) return e;
    const std::u16string folder = path;
    if (folder.size() + 14 > MAXPATH) return ERR_BUFFER_FULL;
    *out = folder + u"\\registry.txt";
    return ERR_NONE;
  }
  *out = path;
  return ERR_NONE;
}

FileVersion VersionOf(const std::u16string& path) {
  FileVersion v;
  char host[PLAT_HOST_PATH_MAX];
  struct stat st;
  if (PlatPath_ToHost(path.c_str(), host, sizeof(host)) != ERR_NONE || stat(host, &st) != 0) return v;
  v.Exists = true;
  v.Device = st.st_dev;
  v.Inode = st.st_ino;
  v.Size = st.st_size;
  v.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return v;
}

std::string ReadWhole(const std::u16string& path) {
  std::string bytes;
  PlatFile file;
  if (PlatFile_Open(path.c_str(), PLATFILE_READ, &file) != ERR_NONE) return bytes;
  char chunk[4096];
  size_t got = 0;
  while (PlatFile_Read(file, chunk, sizeof(chunk), &got) == ERR_NONE && got) {
    bytes.append(chunk, got);
    if (got < sizeof(chunk)) break;
  }
  (void)PlatFile_Close(file, false);
  return bytes;
}

// Reads the file again when it is another file or another version than the
// tree came from, or always with reread. A file that cannot be found gives
// the empty store. The first read of a file also removes the temporary
// files that writers killed midway left beside it.
ErrorCode Sync(Store* store, bool reread) {
  std::u16string path;
  if (ErrorCode e = StorePath(&path)) return e;
  const FileVersion version = VersionOf(path);
  if (!reread && store->Loaded && path == store->Path && version == store->Version) return ERR_NONE;
  if (!store->Loaded || path != store->Path) (void)PlatFile_RemoveStaleTemps(path.c_str());
  for (Key& hive : store->Hives) hive = Key{};
  if (version.Exists) Parse(store, ReadWhole(path));
  store->Path = path;
  store->Version = version;
  store->Loaded = true;
  return ERR_NONE;
}

ErrorCode Persist(Store* store) {
  const size_t slash = store->Path.rfind(u'\\');
  if (slash != std::u16string::npos && slash > 0) {
    if (ErrorCode e = PlatDataDir_Create(store->Path.substr(0, slash).c_str())) return e;
  }
  const std::string text = Serialize(*store);
  if (ErrorCode e = PlatFile_Replace(store->Path.c_str(), text.data(), text.size())) return e;
  store->Version = VersionOf(store->Path);
  return ERR_NONE;
}

// The advisory lock that writers of the store in every process hold from
// reading the file to replacing it ("<file>.lock" beside it), so that no
// process writes over a change it has not read. Without a lock file (a
// folder that cannot be written) nothing is locked; the write then fails
// by itself.
class StoreFileLock {
 public:
  explicit StoreFileLock(const std::u16string& path) {
    const size_t slash = path.rfind(u'\\');
    if (slash != std::u16string::npos && slash > 0) (void)PlatDataDir_Create(path.substr(0, slash).c_str());
    char host[PLAT_HOST_PATH_MAX];
    if (PlatPath_ToHost((path + u".lock").c_str(), host, sizeof(host)) != ERR_NONE) return;
    fd_ = open(host, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~StoreFileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  StoreFileLock(const StoreFileLock&) = delete;
  StoreFileLock& operator=(const StoreFileLock&) = delete;

 private:
  int fd_ = -1;
};

// The changes of a batch (PlatReg_BeginBatch): the file's lock, held from
// the start, and the tree as it was then, brought back when the batch
// cannot be stored.
struct Batch {
  int Depth = 0;
  std::unique_ptr<StoreFileLock> FileLock;
  Key Saved[kHiveCount];
  bool Changed = false;
};

Batch& TheBatch() {
  static Batch batch;
  return batch;
}

// Runs change on the tree and stores the result; a change that cannot be
// stored is undone. Inside a batch the tree alone changes. change answers ERR_NONE when it changed something and
// should be stored, anything else to leave the store as it is. The file is
// read again under the lock: another process may have replaced it with a
// version that looks like the one read before (same inode, size and time).
template <typename F>
ErrorCode Change(F change) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  if (TheBatch().Depth > 0) {
    const ErrorCode e = change(store);
    if (e == ERR_NONE) TheBatch().Changed = true;
    return e;
  }
  std::u16string path;
  if (ErrorCode e = StorePath(&path)) return e;
  StoreFileLock fileLock(path);
  if (ErrorCode e = Sync(&store, true)) return e;
  Key saved[kHiveCount] = {store.Hives[0], store.Hives[1]};
  if (ErrorCode e = change(store)) return e;
  const ErrorCode e = Persist(&store);
  if (e != ERR_NONE)
    for (size_t h = 0; h < kHiveCount; ++h) store.Hives[h] = std::move(saved[h]);
  return e;
}

// Runs look on the key (or NULL when it does not exist) with the lock held.
template <typename F>
ErrorCode Look(F look) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  if (ErrorCode e = Sync(&store, false)) return e;
  return look(store);
}

Key* Resolve(Store& store, const PlatRegKey* handle) {
  if (!handle || static_cast<size_t>(handle->Hive) >= kHiveCount) return nullptr;
  Key* key = &store.Hives[static_cast<size_t>(handle->Hive)];
  for (const std::u16string& part : SplitPath(handle->Path)) {
    key = FindChild(key, part.c_str());
    if (!key) return nullptr;
  }
  return key;
}

ErrorCode WriteValue(const PlatRegKey* handle, const Value& value) {
  if (!ValidValueName(value.Name)) return ERR_INVALID_PARAM;
  return Change([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    if (!key) return ERR_FILE_NOT_FOUND;
    PutValue(key, value);
    return ERR_NONE;
  });
}

}  // namespace

ErrorCode PlatReg_OpenKey(PlatRegHive hive, const char16_t* path, bool create, PlatRegKey* out) {
  if (!out || static_cast<size_t>(hive) >= kHiveCount) return ERR_INVALID_PARAM;
  const std::vector<std::u16string> parts = SplitPath(path);
  const std::u16string joined = JoinPath(parts);
  if (joined.size() >= PLATREG_NAME_MAX) return ERR_INVALID_PARAM;
  PlatRegKey key{};
  key.Hive = hive;
  joined.copy(key.Path, joined.size());
  key.Path[joined.size()] = 0;

  ErrorCode e = Look([&](Store& store) { return Resolve(store, &key) ? ERR_NONE : ERR_FILE_NOT_FOUND; });
  if (e == ERR_FILE_NOT_FOUND && create) {
    e = Change([&](Store& store) -> ErrorCode {
      Key* at = &store.Hives[static_cast<size_t>(hive)];
      for (const std::u16string& part : parts) at = FindOrAddChild(at, part);
      return ERR_NONE;
    });
  }
  if (e == ERR_NONE) *out = key;
  return e;
}

ErrorCode PlatReg_OpenSubKey(const PlatRegKey* parent, const char16_t* path, bool create, PlatRegKey* out) {
  if (!parent) return ERR_INVALID_PARAM;
  std::u16string full = parent->Path;
  full += u'\\';
  full += path ? path : u"";
  return PlatReg_OpenKey(parent->Hive, full.c_str(), create, out);
}

ErrorCode PlatReg_OpenClassesKey(const char16_t* path, bool create, PlatRegKey* out) {
  std::u16string full = PLATREG_CLASSES_ROOT;
  full += u'\\';
  full += path ? path : u"";
  return PlatReg_OpenKey(PLATREG_CLASSES_HIVE, full.c_str(), create, out);
}

ErrorCode PlatReg_ValueType(const PlatRegKey* handle, const char16_t* name, uint32_t* type) {
  return Look([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    const Value* value = key ? FindValue(key, name ? name : u"") : nullptr;
    if (!value) return ERR_FILE_NOT_FOUND;
    if (type) *type = value->Type;
    return ERR_NONE;
  });
}

ErrorCode PlatReg_ReadDword(const PlatRegKey* handle, const char16_t* name, uint32_t* out) {
  return Look([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    const Value* value = key ? FindValue(key, name ? name : u"") : nullptr;
    if (!value) return ERR_FILE_NOT_FOUND;
    if (value->Type != PLATREG_DWORD) return ERR_INVALID_DATA;
    if (out) *out = value->Dword;
    return ERR_NONE;
  });
}

ErrorCode PlatReg_ReadString(const PlatRegKey* handle, const char16_t* name, char16_t* out, size_t count) {
  return Look([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    const Value* value = key ? FindValue(key, name ? name : u"") : nullptr;
    if (!value) return ERR_FILE_NOT_FOUND;
    if (value->Type != PLATREG_STRING) return ERR_INVALID_DATA;
    return CopyOut(value->Text, out, count);
  });
}

ErrorCode PlatReg_WriteDword(const PlatRegKey* key, const char16_t* name, uint32_t dword) {
  Value value;
  value.Name = name ? name : u"";
  value.Type = PLATREG_DWORD;
  value.Dword = dword;
  return WriteValue(key, value);
}

ErrorCode PlatReg_WriteString(const PlatRegKey* key, const char16_t* name, const char16_t* text) {
  Value value;
  value.Name = name ? name : u"";
  value.Type = PLATREG_STRING;
  value.Text = text ? text : u"";
  return WriteValue(key, value);
}

ErrorCode PlatReg_DeleteValue(const PlatRegKey* handle, const char16_t* name) {
  return Change([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    if (!key) return ERR_FILE_NOT_FOUND;
    return EraseNamed(&key->Values, &key->ValueIndex, name ? name : u"") ? ERR_NONE : ERR_FILE_NOT_FOUND;
  });
}

ErrorCode PlatReg_EnumKey(const PlatRegKey* handle, size_t index, char16_t* name, size_t count) {
  return Look([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    if (!key) return ERR_FILE_NOT_FOUND;
    if (index >= key->Subkeys.size()) return ERR_END_OF_FILE;
    return CopyOut(key->Subkeys[index].Name, name, count);
  });
}

ErrorCode PlatReg_EnumValue(const PlatRegKey* handle, size_t index, char16_t* name, size_t count, uint32_t* type) {
  return Look([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    if (!key) return ERR_FILE_NOT_FOUND;
    if (index >= key->Values.size()) return ERR_END_OF_FILE;
    if (type) *type = key->Values[index].Type;
    return CopyOut(key->Values[index].Name, name, count);
  });
}

ErrorCode PlatReg_DeleteKey(const PlatRegKey* handle, const char16_t* name) {
  return Change([&](Store& store) -> ErrorCode {
    Key* key = Resolve(store, handle);
    if (!key) return ERR_FILE_NOT_FOUND;
    return EraseNamed(&key->Subkeys, &key->SubkeyIndex, name ? name : u"") ? ERR_NONE : ERR_FILE_NOT_FOUND;
  });
}

ErrorCode PlatReg_BeginBatch() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  Batch& batch = TheBatch();
  if (batch.Depth++ > 0) return ERR_NONE;
  std::u16string path;
  ErrorCode e = StorePath(&path);
  if (e == ERR_NONE) {
    batch.FileLock = std::make_unique<StoreFileLock>(path);
    e = Sync(&store, true);
  }
  if (e != ERR_NONE) {
    batch = Batch{};
    return e;
  }
  for (size_t h = 0; h < kHiveCount; ++h) batch.Saved[h] = store.Hives[h];
  batch.Changed = false;
  return ERR_NONE;
}

ErrorCode PlatReg_EndBatch() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.Lock);
  Batch& batch = TheBatch();
  if (batch.Depth == 0 || --batch.Depth > 0) return ERR_NONE;
  ErrorCode e = ERR_NONE;
  if (batch.Changed) {
    e = Persist(&store);
    if (e != ERR_NONE)
      for (size_t h = 0; h < kHiveCount; ++h) store.Hives[h] = std::move(batch.Saved[h]);
  }
  batch = Batch{};  // the file's lock goes with it
  return e;
}
