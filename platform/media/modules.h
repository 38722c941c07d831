// Built-in modules: code linked into the program that stands in for the
// system libraries the program loads by name (the system's decoder objects
// behind the decoder bridge, the driver libraries of video outputs). A
// provider registers a module under its library name with a table of named
// entries; the program loads it by that name, looks entries up and frees it,
// as it would a library of the system.
//
// - Library names compare ASCII case-insensitively, by their last path
//   component ('\' or '/'): "\Windows\WMADMOD.DLL" loads "wmadmod.dll". A
//   name without an extension means the same name with ".dll".
// - A module registered with a folder ("\Windows\gx.dll") is a copy that
//   lies only there: only a load naming that folder (compared the same way,
//   '\' and '/' alike) finds it, before any copy registered without one.
//   That is how a library missing from the search path but present in a
//   folder is simulated.
// - Entry names compare exactly, as the system's do.
// - A loaded module is counted: it stays until every load is freed, also
//   when its provider unregisters it meanwhile (no new load finds it then).
//   The provider's table must stay valid while the module is registered or
//   loaded (a static table does).
//
// Thread-safe.
#pragma once

#include <cstddef>

#include "base/types.h"

// One entry of a module: its name and its address.
struct PlatModuleEntry {
  const char* Name;
  void* Fn;
};

// A loaded module (an opaque handle).
struct PlatModule;

// Registers a module under dllName with count entries, replacing one of
// the same name. False for an empty name.
bool PlatModule_Register(const char16_t* dllName, const PlatModuleEntry* entries, size_t count);
// Removes the module of that name; loads already made keep it.
void PlatModule_Unregister(const char16_t* dllName);
// Loads the module registered under dllName; NULL when there is none.
PlatModule* PlatModule_Load(const char16_t* dllName);
// The address of the entry named name, or NULL.
void* PlatModule_GetProc(PlatModule* module, const char* name);
// Gives a load back (NULL allowed).
void PlatModule_Free(PlatModule* module);

// Outside libraries: a shared library file loaded by its absolute host
// path, never by a bare name that a search path would resolve. Only a
// regular file owned by the user or by root and writable by nobody else
// (neither group nor others) is loaded, as a library of another owner, or
// one anybody may replace, would run someone else's code in the program.
struct PlatLibrary;

// Loads the library at path (the program's form, absolute). ERR_INVALID_PARAM
// for a path that is not absolute, ERR_FILE_NOT_FOUND when there is no such
// file, ERR_UNAUTHORIZED when it is not a regular file or its owner or mode
// is refused, ERR_INVALID_DATA when the loader refuses it. *out is NULL on
// failure.
ErrorCode PlatLibrary_Open(const char16_t* path, PlatLibrary** out);
// The address of the exported symbol name, or NULL.
void* PlatLibrary_GetProc(PlatLibrary* library, const char* name);
// Unloads (NULL allowed).
void PlatLibrary_Close(PlatLibrary* library);
