// Registry settings of the program: the few values that must live outside
// config.xml (read before the configuration is applied, or kept across a
// crash). They are DWORD values in the registry store (platform/
// registry_store.h), machine hive, under the key "SOFTWARE\<ProjName>" and,
// for a class id other than 0, its subkey named by the class id's text
// (trailing '_' removed). A value's name is the parameter id in decimal;
// only booleans (stored as 0 or 1) and integers are kept. Without a
// ProjName there is no key and every operation does nothing.
//
// anyNode only gives the Context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

struct PlatRegKey;

// The key path below the hive; false (and the empty text) without a
// ProjName or when it does not fit count characters.
bool Reg_KeyPath(const void* anyNode, FourCC classId, char16_t* out, size_t count);

// True only when the value exists as a DWORD, type is TYPE_BOOL or
// TYPE_INT and out has room for 4 bytes; out then receives it.
bool Reg_Read(const void* anyNode, FourCC classId, uint32_t id, void* out, size_t size, uint32_t type);

// NULL data deletes the value. Otherwise a TYPE_BOOL (as 0 or 1) or
// TYPE_INT value of 4 bytes is written, creating the key; other types and
// sizes write nothing (ERR_NOT_SUPPORTED). ERR_NOT_SUPPORTED without a
// ProjName; the store's error when the change cannot be stored.
ErrorCode Reg_Write(const void* anyNode, FourCC classId, uint32_t id, const void* data, size_t size, uint32_t type);
// The same on an open key.
ErrorCode Reg_WriteKeyValue(const PlatRegKey* key, uint32_t id, const void* data, size_t size, uint32_t type);

// Deletes every subkey of the program's key, then the key itself. A delete
// that fails ends the work with its error (the rest stays). ERR_NONE also
// when there was no key.
ErrorCode Reg_DeleteAll(const void* anyNode);
