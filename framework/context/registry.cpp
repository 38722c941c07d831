/*
 * Keeps the program's few DWORD settings under a registry key built from the Context's ProjName
 * and, for a non-zero class id, a subkey. No key or value is remembered here: each call rebuilds
 * the path, opens the key and turns the id into a value name. Reg_Write checks its input and opens
 * the key, then leaves the value to Reg_WriteKeyValue, which callers holding an open key use
 * directly.
 */
#include "framework/context/registry.h"

#include <cstring>

#include "framework/object/context.h"
#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "platform/os/registry_store.h"

namespace {

constexpr const char16_t* kSoftware = u"SOFTWARE";

// The Context's ProjName; false when it has none.
bool ProjName(const void* anyNode, char16_t* out, size_t count) {
  if (!anyNode) return false;
  Node* context = &Context_Of(anyNode)->Base.Base;
  return Node_GetString(context, CONTEXT_PROJ_NAME, out, count) == ERR_NONE && out[0];
}

bool OpenClassKey(const void* anyNode, FourCC classId, bool create, PlatRegKey* key) {
  char16_t path[MAXPATH];
  return Reg_KeyPath(anyNode, classId, path, MAXPATH) &&
         PlatReg_OpenKey(PlatRegHive::LocalMachine, path, create, key) == ERR_NONE;
}

// The id is printed as a signed number, so 0x2000 gives "8192" and ids from 0x80000000 up give a
// negative name. The longest, "-2147483648", fits in 16 characters.
void ValueName(uint32_t id, char16_t (&name)[16]) { Fmt_Print(name, CountOf(name), u"%d", static_cast<int32_t>(id)); }

bool Stored(uint32_t type) { return type == TYPE_BOOL || type == TYPE_INT; }

}  // namespace

bool Reg_KeyPath(const void* anyNode, FourCC classId, char16_t* out, size_t count) {
  if (!out || count == 0) return false;
  out[0] = 0;
  char16_t name[MAXPATH];
  if (!ProjName(anyNode, name, MAXPATH)) return false;
  char16_t path[MAXPATH * 2];
  Fmt_Print(path, CountOf(path), u"%s\\%s", kSoftware, static_cast<const char16_t*>(name));
  if (classId) {
    char16_t text[8];
    Str_FromFourCC(text, CountOf(text), classId);
    Wcs_Cat(path, CountOf(path), u"\\");
    Wcs_Cat(path, CountOf(path), text);
  }
  // The work buffer is larger than a name, so the whole path is measured before anything is copied
  // and out stays empty when it is too long. "SOFTWARE\Player" has 15 characters and needs a count
  // of at least 16 for the terminator.
  if (Wcs_Len(path) >= count) return false;
  Wcs_Copy(out, count, path);
  return true;
}

bool Reg_Read(const void* anyNode, FourCC classId, uint32_t id, void* out, size_t size, uint32_t type) {
  if (!out || size < sizeof(uint32_t) || !Stored(type)) return false;
  PlatRegKey key;
  if (!OpenClassKey(anyNode, classId, false, &key)) return false;
  char16_t name[16];
  ValueName(id, name);
  uint32_t value;
  // On failure out is left untouched, so a caller can put its default there first.
  if (PlatReg_ReadDword(&key, name, &value) != ERR_NONE) return false;
  std::memcpy(out, &value, sizeof(value));
  return true;
}

ErrorCode Reg_WriteKeyValue(const PlatRegKey* key, uint32_t id, const void* data, size_t size, uint32_t type) {
  char16_t name[16];
  ValueName(id, name);
  if (!data) return PlatReg_DeleteValue(key, name);
  if (!Stored(type) || size != sizeof(uint32_t)) return ERR_NOT_SUPPORTED;
  uint32_t value;
  std::memcpy(&value, data, sizeof(value));
  if (type == TYPE_BOOL) value = value ? 1 : 0;
  return PlatReg_WriteDword(key, name, value);
}

ErrorCode Reg_Write(const void* anyNode, FourCC classId, uint32_t id, const void* data, size_t size, uint32_t type) {
  // Checked before the key is opened, because opening for a write creates the key and a refused
  // value must not leave an empty one behind.
  if (data && (!Stored(type) || size != sizeof(uint32_t))) return ERR_NOT_SUPPORTED;
  char16_t path[MAXPATH];
  if (!Reg_KeyPath(anyNode, classId, path, MAXPATH)) return ERR_NOT_SUPPORTED;
  PlatRegKey key;
  // Deleting needs no key: when there is none, there is no value either.
  if (ErrorCode e = PlatReg_OpenKey(PlatRegHive::LocalMachine, path, data != nullptr, &key))
    return data ? e : ERR_NONE;
  const ErrorCode e = Reg_WriteKeyValue(&key, id, data, size, type);
  // Deleting a value that is not there counts as done; Reg_WriteKeyValue itself passes the store's
  // error on.
  return !data && e == ERR_FILE_NOT_FOUND ? ERR_NONE : e;
}

ErrorCode Reg_DeleteAll(const void* anyNode) {
  char16_t name[MAXPATH];
  PlatRegKey software, program;
  if (!ProjName(anyNode, name, MAXPATH) || !OpenClassKey(anyNode, 0, false, &program)) return ERR_NONE;
  // Always the first subkey, until none is left; a failed delete would
  // leave it first for ever, so it ends the loop.
  char16_t subkey[MAXPATH];
  while (PlatReg_EnumKey(&program, 0, subkey, MAXPATH) == ERR_NONE) {
    if (ErrorCode e = PlatReg_DeleteKey(&program, subkey)) return e;
  }
  if (ErrorCode e = PlatReg_OpenKey(PlatRegHive::LocalMachine, kSoftware, false, &software)) return e;
  return PlatReg_DeleteKey(&software, name);
}
