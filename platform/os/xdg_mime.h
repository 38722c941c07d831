// The desktop's default applications (the XDG MIME applications rules):
// which program opens a MIME type or a URL scheme ("x-scheme-handler/rtsp")
// for the user, and the program's own desktop entry that lists what it can
// open.
//
// Defaults are asked and set through xdg-mime (xdg-utils), started without
// a shell with the type as one argument. Only the user's files are written:
// the desktop entry in $XDG_DATA_HOME/applications (~/.local/share when the
// variable is not an absolute path) and, when a default is taken back or
// many are set at once, $XDG_CONFIG_HOME/mimeapps.list (~/.config). Both are replaced whole
// (platform/os/datadir.h), never edited in place.
//
// Types and desktop ids are ASCII: a type is "major/minor" of letters,
// digits and "+-.", a desktop id letters, digits and "-_." ending in
// ".desktop"; anything else is refused with ERR_INVALID_PARAM before any
// program runs.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/types.h"

// Whether xdg-mime can be started (found on PATH).
bool PlatXdg_Available();

// The desktop id of the user's default application of type ("" when there
// is none) into out (count bytes). ERR_NOT_SUPPORTED when xdg-mime cannot
// be started or fails, ERR_BUFFER_FULL when the answer does not fit.
ErrorCode PlatXdg_QueryDefault(const char* type, char* out, size_t count);
// The default applications of many types at once ("" for a type without
// one), read in this process from the files the desktop keeps them in, as
// xdg-mime's generic lookup reads them: the [Default Applications] of the
// mimeapps.list files (desktop-specific first) in the config folders and
// then the data folders' applications, the first listed entry that is
// installed; else defaults.list and mimeinfo.cache; else the installed
// entry that lists the type with the highest InitialPreference. Types that
// are not valid are left out of the answer.
std::map<std::string, std::string> PlatXdg_QueryDefaults(const std::vector<std::string>& types);
// Makes desktopId the user's default application of type.
ErrorCode PlatXdg_SetDefault(const char* desktopId, const char* type);
// The same for many types at once, written in this process as xdg-mime's
// generic desktop writes a default: the type's line of [Default
// Applications] in the user's mimeapps.list. A start of xdg-mime per type
// took seconds each.
ErrorCode PlatXdg_SetDefaults(const char* desktopId, const std::vector<std::string>& types);
// Takes desktopId out of the user's default of type in mimeapps.list
// (other programs' entries stay); nothing to do is no error.
ErrorCode PlatXdg_RemoveDefault(const char* desktopId, const char* type);

// Writes the desktop entry desktopId for the running program: Name, an
// Exec line that starts this program's file with the URLs or files as its
// arguments ("%U"), and MimeType with the types of the ';'-separated list.
// ERR_FILE_NOT_FOUND when the program's file is unknown, ERR_INVALID_PARAM
// for a name or type that cannot be written, the errors of
// PlatFile_Replace.
ErrorCode PlatXdg_WriteDesktopEntry(const char* desktopId, const char16_t* name, const char* types);
// The host path of the desktop entry desktopId (empty when no folder is
// known).
ErrorCode PlatXdg_DesktopEntryPath(const char* desktopId, char* out, size_t count);
// Removes the desktop entry desktopId (none is no error).
ErrorCode PlatXdg_RemoveDesktopEntry(const char* desktopId);
