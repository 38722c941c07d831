// The file dialog as the player window asks for it: the skin's dialog named
// "FileDialog" is configured and popped up; its callback later receives the
// chosen path and the results.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Array;
struct Gadget;

// Flags of Dialog_OpenFile.
inline constexpr uint32_t FILE_DIALOG_MULTIPLE = 0x1;
inline constexpr uint32_t FILE_DIALOG_SAVING = 0x2;
inline constexpr uint32_t FILE_DIALOG_UPNP = 0x4;
inline constexpr uint32_t FILE_DIALOG_FOLDER = 0x8;

// results: records of a 16-bit folder flag followed by a UTF-16 path with
// its terminator.
using FileDialogCallback = void (*)(void* owner, const char16_t* path, const Array* results);

// ERR_NOT_SUPPORTED when the skin has no "FileDialog".
ErrorCode Dialog_OpenFile(Gadget* owner, FileDialogCallback callback, const char16_t* startPath, uint32_t flags,
                          FourCC filterClass, const char16_t* filterText);

// How the player window opens the dialog: Dialog_OpenFile, or a stand-in
// that a test puts in its place.
using OpenFileFn = ErrorCode (*)(Gadget* owner, FileDialogCallback callback, const char16_t* startPath,
                                 uint32_t flags, FourCC filterClass, const char16_t* filterText);
extern OpenFileFn g_PlayerOpenFile;

// One result record for a callback: the folder flag and the path; false
// without memory.
[[nodiscard]] bool FileResults_Append(Array* results, bool folder, const char16_t* path);
