// The program's folders on the host: the data folder that holds the
// settings (config.xml, player.lock, the registry store, library.db), the
// folder of the running program, and the one way every rewritten file is
// replaced on disk.
//
// Paths are in the program's own form (platform/os/path.h).
#pragma once

#include <cstddef>

#include "base/types.h"

// The data folder of a product: $VELMORA_DATA_DIR when it is set and not
// empty; otherwise <base>\<product>, where base is $XDG_CONFIG_HOME when
// that is an absolute path, else $HOME/.config. ERR_NOT_SUPPORTED when
// product is empty or no base can be found (no HOME), ERR_BUFFER_FULL when
// the path does not fit size characters (out then holds the empty text).
// Nothing is created.
ErrorCode PlatDataDir_Folder(const char16_t* product, char16_t* out, size_t size);

// Creates a folder and whichever of its parents are missing; each folder
// created gets mode 0700 (only the user may enter it). An existing folder
// is left as it is. ERR_UNAUTHORIZED when the host refuses,
// ERR_FILE_NOT_FOUND when a part of the path is a file or does not map.
ErrorCode PlatDataDir_Create(const char16_t* folder);

// Replaces the whole contents of a file so that a crash, a full disk or a
// read-only folder never loses what the file held before: the data goes to
// a new temporary file in the same folder (mode 0600), is flushed to the
// medium, and only then renamed over the file. On failure the temporary
// file is removed, the old file is untouched, and the answer says why:
// ERR_UNAUTHORIZED (the folder cannot be written), ERR_FILE_NOT_FOUND (no
// such folder, or the path does not map), ERR_WRITE (a full disk or any
// other failed write), ERR_DEVICE (the medium went away).
ErrorCode PlatFile_Replace(const char16_t* path, const void* data, size_t size);

// PlatFile_Replace, unless the file already holds exactly these bytes (a
// private regular file): then nothing is written and the answer is
// ERR_NONE. Saves of settings that did not change cost a read.
ErrorCode PlatFile_ReplaceIfChanged(const char16_t* path, const void* data, size_t size);

// Gives a file another name in the same file system, replacing a file of
// that name; the folder is flushed so that the new name survives a crash.
// Errors as PlatFile_Replace (ERR_FILE_NOT_FOUND: no such file).
ErrorCode PlatFile_Rename(const char16_t* from, const char16_t* to);

// Removes the temporary files that saves of path by PlatFile_Replace left
// behind when their process was killed midway ("<name>.tmp-<process>-..."
// whose process has ended, or older than an hour); those of a save still
// running are kept. Answers how many went.
int PlatFile_RemoveStaleTemps(const char16_t* path);

// The folder of the running program, without a trailing '\'.
// ERR_FILE_NOT_FOUND when the host cannot tell; ERR_BUFFER_FULL when it
// does not fit (out then holds the empty text).
ErrorCode PlatDataDir_ProgramFolder(char16_t* out, size_t size);
// The path of the running program's file. Errors as PlatDataDir_ProgramFolder.
ErrorCode PlatDataDir_ProgramPath(char16_t* out, size_t size);
// Tests run the program as if its file lay in folder (ProgramFolder answers
// it); NULL gives the real folder back.
void PlatDataDir_SetProgramFolder(const char16_t* folder);
