// FileAssociations (ASSO): makes the player the program that opens the
// media types and URL schemes it plays, per media class, as the settings
// page "File Associations" offers them.
//
// Two records are kept in step. The classes root of the registry store
// (platform/os/registry_store.h) holds the system's association keys with
// backups of the values they replaced, exactly as the device keeps them.
// The desktop's own defaults are the XDG ones (platform/os/xdg_mime.h): the
// program's desktop entry lists every type it can open (the capability),
// and a class turned on makes it the user's default for the class's MIME
// types (its content types) or for "x-scheme-handler/<scheme>"; the
// default it replaced is recorded and comes back when the class is turned
// off. A type another program took over meanwhile is left alone, and the
// installation takes no type that has any current default.
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/object/node.h"

inline constexpr FourCC ASSOCIATIONS_CLASS = FOURCC("ASSO");

// Requests of the settings page: every shown class on, or off.
inline constexpr uint32_t ASSO_ALL = 14;
inline constexpr uint32_t ASSO_NONE = 15;

// The URL protocol handler's class, written as a taken scheme's handler.
inline constexpr const char16_t* ASSO_HANDLER_CLSID = u"{50CABFC1-93C2-4749-A1E4-874CC896FE12}";

struct FileAssociations {
  Node Base;
  int32_t Desktop;     // the desktop's default applications can be asked and set
  int32_t Installing;  // EVENT_INSTALL is running
  char16_t ModulePath[MAXPATH];  // the program's file, as open commands name it
};
static_assert(std::is_standard_layout_v<FileAssociations>);

// The program file the open commands name (the running program's by
// default).
void Assoc_SetModulePath(Node* associations, const char16_t* path);

extern const MetaEntry g_FileAssociationsClass[];
