// Host files and folders, named by the program's own paths (rooted at '\',
// mapped to host paths by PlatPath_ToHost). Errors come back as ErrorCodes
// chosen from the host's errno:
//
//   ERR_FILE_NOT_FOUND  no such file or folder, a path that does not map to
//                       a host path (too long, a stray surrogate), a folder
//                       where a file was asked for
//   ERR_UNAUTHORIZED    the host refuses access (permissions, read-only
//                       file system)
//   ERR_DEVICE          the medium or the handle went away (I/O error,
//                       device removed, stale handle): the file may open
//                       again once the medium is back
//   ERR_READ/ERR_WRITE  any other failure of a read or a write; a full disk
//                       or an exceeded quota is ERR_WRITE
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

// An open host file; PLAT_FILE_NONE when none.
using PlatFile = int;
inline constexpr PlatFile PLAT_FILE_NONE = -1;

// Access bits of PlatFile_Open. Create truncates an existing file or makes
// a new one (and implies write access); without it the file must exist.
inline constexpr uint32_t PLATFILE_READ = 0x01;
inline constexpr uint32_t PLATFILE_WRITE = 0x02;
inline constexpr uint32_t PLATFILE_CREATE = 0x04;
// With PLATFILE_CREATE: only the user may read or write the file (mode
// 0600), also when it existed before.
inline constexpr uint32_t PLATFILE_PRIVATE = 0x08;

struct PlatFileInfo {
  bool Directory;
  bool Regular;   // a plain file (not a device, pipe or socket)
  bool ReadOnly;  // no write permission bit is set at all
  filepos_t Size;     // bytes; -1 for anything but a plain file
  int64_t WriteTime;  // last write as a file time (100 ns units since 1601, UTC)
  // Which file it is: equal pairs name the same file or folder (a folder
  // reached again through a link, for one).
  uint64_t Device;
  uint64_t Inode;
};

// Opens a file (never a folder); others may read and write it meanwhile.
// Opening does not block on pipes.
[[nodiscard]] ErrorCode PlatFile_Open(const char16_t* path, uint32_t access, PlatFile* out);
// The same for a file named by a host path as the user gave it (in an
// environment variable, say): UTF-8 bytes, relative to the current folder
// unless absolute, no length limit of the program's paths.
[[nodiscard]] ErrorCode PlatFile_OpenHost(const char* hostPath, uint32_t access, PlatFile* out);
// Closes the file. With flush (a file opened for writing) its data is first
// forced to the medium, so that a full disk which the host only notices
// late is still reported (ERR_WRITE). The handle is gone in every case.
ErrorCode PlatFile_Close(PlatFile file, bool flush);
// Reads until length bytes, the end of the file or an error; *got receives
// what was read (also on failure). ERR_NONE at the end of the file too.
ErrorCode PlatFile_Read(PlatFile file, void* buffer, size_t length, size_t* got);
// Writes all length bytes or fails; *put receives what was written.
ErrorCode PlatFile_Write(PlatFile file, const void* buffer, size_t length, size_t* put);
// Moves the file position (origin 0 start, 1 current, 2 end) and answers
// the new position, or -1 with *error set (ERR_INVALID_PARAM for a
// position before the start).
filepos_t PlatFile_Seek(PlatFile file, filepos_t offset, int origin, ErrorCode* error);
// Cuts or extends the file to length bytes; the position stays.
ErrorCode PlatFile_SetLength(PlatFile file, filepos_t length);
ErrorCode PlatFile_Info(PlatFile file, PlatFileInfo* out);

// Facts about a path (symbolic links followed).
ErrorCode PlatFile_Stat(const char16_t* path, PlatFileInfo* out);
// Deletes a file (not a folder). A read-only file is only deleted with
// force, which gives it write permission first.
ErrorCode PlatFile_Remove(const char16_t* path, bool force);

// Folder listing: every entry but "." and "..", in the host's order.
struct PlatDir;
ErrorCode PlatDir_Open(const char16_t* path, PlatDir** out);
// The next entry: its name in the program's form and its facts. Entries
// whose names do not fit nameSize, or that vanish or cannot be examined
// while listed, are passed over. ERR_END_OF_FILE after the last.
ErrorCode PlatDir_Next(PlatDir* dir, char16_t* name, size_t nameSize, PlatFileInfo* info);
void PlatDir_Close(PlatDir* dir);  // NULL allowed

// Fault injection for tests: before each operation the hook may answer a
// host errno that the operation then fails with, as if the host had (0:
// carry on). NULL removes the hook.
enum class PlatFileOp { Open, Read, Write, Seek, Close };
using PlatFileFaultFn = int (*)(void* data, PlatFileOp op);
void PlatFile_SetFaultHook(PlatFileFaultFn fn, void* data);
