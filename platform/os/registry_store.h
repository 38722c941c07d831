// The registry: a small hierarchical store of named values that stands in
// for the system registry of the devices the program was made for. Two
// hives (the machine's and the user's), each a tree of keys; a key holds
// subkeys and values; a value is a 32-bit number (DWORD) or a text. Key and
// value names compare case-insensitively and keep the case they were
// created with.
//
// The store lives in one text file, $VELMORA_REGISTRY when set, else
// registry.txt in the program's data folder (platform/os/datadir.h). Every
// change rewrites the file whole through PlatFile_Replace, so a crash or a
// full disk never loses what was stored before; a change that cannot be
// written is undone and reported. The file is read again whenever another
// process has replaced it. A damaged line of the file is skipped.
//
// Thread-safe: every operation holds the store's lock. Processes too: a
// change holds an advisory lock (flock on "<file>.lock" beside the file)
// from reading the file to replacing it, so that writers in several
// processes at once lose nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

enum class PlatRegHive : uint8_t {
  LocalMachine,  // the machine's settings ("HKLM")
  CurrentUser,   // the user's settings ("HKCU")
};

// Value types.
inline constexpr uint32_t PLATREG_STRING = 1;
inline constexpr uint32_t PLATREG_DWORD = 4;

// Longest key path or name, terminator included.
inline constexpr size_t PLATREG_NAME_MAX = MAXPATH;

// An open key: its hive and its path below the hive, names separated by
// '\' (empty for the hive itself). A plain value: nothing to close. When the
// key is deleted, operations on it answer ERR_FILE_NOT_FOUND.
struct PlatRegKey {
  PlatRegHive Hive;
  char16_t Path[PLATREG_NAME_MAX];
};

// Opens (with create: creates, with its missing parents) the key at path,
// below the hive; empty parts of the path ("\a\\b\") are ignored.
// ERR_FILE_NOT_FOUND when it does not exist and create is off,
// ERR_INVALID_PARAM for a path that does not fit, the errors of
// PlatFile_Replace when a created key cannot be stored.
ErrorCode PlatReg_OpenKey(PlatRegHive hive, const char16_t* path, bool create, PlatRegKey* out);
// The same below an open key.
ErrorCode PlatReg_OpenSubKey(const PlatRegKey* parent, const char16_t* path, bool create, PlatRegKey* out);

// The classes root of the system ("HKCR": schemes, file types, class ids)
// is the user's "Software\Classes": the player and the shell libraries
// reach it only through this.
inline constexpr PlatRegHive PLATREG_CLASSES_HIVE = PlatRegHive::CurrentUser;
inline constexpr const char16_t* PLATREG_CLASSES_ROOT = u"Software\\Classes";
// Opens (with create: creates) the key at path below the classes root.
ErrorCode PlatReg_OpenClassesKey(const char16_t* path, bool create, PlatRegKey* out);

// A value's type (PLATREG_DWORD or PLATREG_STRING); ERR_FILE_NOT_FOUND when
// the key or the value does not exist.
ErrorCode PlatReg_ValueType(const PlatRegKey* key, const char16_t* name, uint32_t* type);
// ERR_INVALID_DATA when the value is not a DWORD.
ErrorCode PlatReg_ReadDword(const PlatRegKey* key, const char16_t* name, uint32_t* out);
// ERR_INVALID_DATA when the value is not a text, ERR_BUFFER_FULL (and the
// empty text) when it does not fit count characters.
ErrorCode PlatReg_ReadString(const PlatRegKey* key, const char16_t* name, char16_t* out, size_t count);

// Creates or replaces a value (whatever its type was).
ErrorCode PlatReg_WriteDword(const PlatRegKey* key, const char16_t* name, uint32_t value);
ErrorCode PlatReg_WriteString(const PlatRegKey* key, const char16_t* name, const char16_t* text);
// ERR_FILE_NOT_FOUND when there is no such value.
ErrorCode PlatReg_DeleteValue(const PlatRegKey* key, const char16_t* name);

// The name of the index-th subkey or value (in the order they were
// created); ERR_END_OF_FILE after the last, ERR_BUFFER_FULL when the name
// does not fit.
ErrorCode PlatReg_EnumKey(const PlatRegKey* key, size_t index, char16_t* name, size_t count);
ErrorCode PlatReg_EnumValue(const PlatRegKey* key, size_t index, char16_t* name, size_t count, uint32_t* type);

// Deletes the subkey name of key with everything below it.
// ERR_FILE_NOT_FOUND when there is none.
ErrorCode PlatReg_DeleteKey(const PlatRegKey* key, const char16_t* name);

// Many changes stored as one: between PlatReg_BeginBatch and the matching
// PlatReg_EndBatch (they nest) the changes of every thread go to the tree
// alone, other processes wait for the file, and the end writes it once
// (hundreds of changes, each a rewrite of the file, took minutes). When
// that write fails, every change of the batch is undone and the error
// answered. Reads see the changes at once.
ErrorCode PlatReg_BeginBatch();
ErrorCode PlatReg_EndBatch();

