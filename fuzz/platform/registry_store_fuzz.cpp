// The registry store's file is a text file a user can edit. The input is
// such a file: every key and value is read, then the store writes it again,
// and reading the rewritten file must give the same tree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/registry_store.h"

namespace {

// The tree below key as text: key names, value names, types and contents.
void Dump(const PlatRegKey& key, std::u16string* out) {
  char16_t name[PLATREG_NAME_MAX];
  uint32_t type = 0;
  for (size_t i = 0; PlatReg_EnumValue(&key, i, name, PLATREG_NAME_MAX, &type) == ERR_NONE; ++i) {
    *out += u"v:";
    *out += name;
    uint32_t number = 0;
    char16_t text[4096];
    if (type == PLATREG_DWORD && PlatReg_ReadDword(&key, name, &number) == ERR_NONE) {
      *out += u"=" + std::u16string(1, static_cast<char16_t>(number >> 16)) + static_cast<char16_t>(number);
    } else if (type == PLATREG_STRING && PlatReg_ReadString(&key, name, text, 4096) == ERR_NONE) {
      *out += u"=\"";
      *out += text;
    } else if (type == PLATREG_STRING && PlatReg_ReadString(&key, name, text, 4096) == ERR_BUFFER_FULL) {
      *out += u"=<long>";
    } else {
      abort();  // listed, but not readable as what it is listed as
    }
    *out += u'\n';
  }
  for (size_t i = 0; PlatReg_EnumKey(&key, i, name, PLATREG_NAME_MAX) == ERR_NONE; ++i) {
    PlatRegKey child;
    if (PlatReg_OpenSubKey(&key, name, false, &child) != ERR_NONE) abort();
    *out += u"k:" + std::u16string(name) + u"{\n";
    Dump(child, out);
    *out += u"}\n";
  }
}

std::u16string DumpAll() {
  std::u16string out;
  for (PlatRegHive hive : {PlatRegHive::LocalMachine, PlatRegHive::CurrentUser}) {
    PlatRegKey root;
    if (PlatReg_OpenKey(hive, u"", false, &root) != ERR_NONE) abort();
    Dump(root, &out);
    out += u"--\n";
  }
  return out;
}

const std::string& StoreFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/velmora-registry-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) abort();
    close(fd);
    setenv("VELMORA_REGISTRY", pattern, 1);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = StoreFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) abort();
  const std::u16string before = DumpAll();

  // A change and its undoing make the store write the whole tree.
  PlatRegKey root;
  if (PlatReg_OpenKey(PlatRegHive::CurrentUser, u"", false, &root) != ERR_NONE) abort();
  uint32_t type;
  if (PlatReg_ValueType(&root, u"fuzz probe", &type) == ERR_NONE) return 0;
  if (PlatReg_WriteDword(&root, u"fuzz probe", 1) != ERR_NONE) abort();
  if (PlatReg_DeleteValue(&root, u"fuzz probe") != ERR_NONE) abort();
  // Another file in between: the store reads the rewritten one afresh.
  setenv("VELMORA_REGISTRY", (path + ".other").c_str(), 1);
  DumpAll();
  setenv("VELMORA_REGISTRY", path.c_str(), 1);
  if (DumpAll() != before) abort();
  return 0;
}
