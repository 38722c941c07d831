// The registrar: runs a registration script of a shell library against
// the registry store, registering or unregistering what it describes.
//
// The script's syntax is the system registrar's:
//
//   HKCR                                   a root: HKCR, HKLM or HKCU
//   {
//     NoRemove CLSID                        a key; NoRemove: never removed
//     {
//       ForceRemove {50CA...} = s 'Text'    ForceRemove: removed with its
//       {                                   subkeys, replaced on registering
//         InprocServer32 = s '%MODULE%'     "= s" / "= d": the default value
//         {
//           val ThreadingModel = s 'Free'   a named value
//         }
//       }
//     }
//   }
//
// Words are separated by blanks; a word with blanks is quoted with '
// ('' is one quote). %NAME% in a word is replaced by the variable's text
// after the script is split into words, so no variable can change its
// structure ("%%" is one '%'). A dword is decimal or 0x hexadecimal.
//
// Unregistering removes every named and default value the script names,
// a ForceRemove key whole, and a key without a mark when nothing is left
// in it; NoRemove keys stay.
#pragma once

#include <cstddef>

#include "base/types.h"

struct RegistrarVariable {
  const char16_t* Name;  // without the '%'
  const char16_t* Text;
};

// ERR_INVALID_DATA for a script that does not parse or names an unknown
// variable (then nothing is changed); the store's errors otherwise.
ErrorCode Registrar_Run(const char16_t* script, const RegistrarVariable* variables, size_t count, bool install);
