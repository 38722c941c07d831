// FileStream (FILE, scheme "file"; plain local paths too): a host file
// through the platform layer, with folder listing, shortcut files and
// reopening after the medium went away. Also the File_* helpers.
#include <algorithm>
#include <cstring>

#include "framework/object/error.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "framework/stream/stream_internal.h"
#include "framework/stream/stream_shortcut.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

using stream_detail::SetCount;

namespace {

// A reopen waits this long first: a storage card that came back needs a
// moment before its files open again.
constexpr int kReopenWaitMs = 200;
constexpr int kSeekAttempts = 3;
// Files smaller than this are read whole to see whether they are shortcuts.
constexpr filepos_t kShortcutLimit = 260;
// Shortcuts to shortcuts are followed this deep; a deeper one (a cycle, in
// practice) is read as the file it is.
constexpr int kShortcutDepth = 8;

FileStream* AsFile(Stream* stream) { return reinterpret_cast<FileStream*>(stream); }

bool Writes(uint32_t flags) { return flags & (SFLAG_WRITE | SFLAG_CREATE); }

// The local path of a path or a file:// URL.
const char16_t* LocalPath(const char16_t* url) {
  char16_t scheme[8];
  const char16_t* rest = Url_Scheme(url, scheme, CountOf(scheme), nullptr);
  return Wcs_AsciiIEqual(scheme, u"file") ? rest : (url ? url : u"");
}

ErrorCode CloseFile(FileStream* f) {
  if (f->Handle == PLAT_FILE_NONE) return ERR_NONE;
  const ErrorCode result = PlatFile_Close(f->Handle, Writes(f->Flags));
  f->Handle = PLAT_FILE_NONE;
  f->Size = -1;
  return result;
}

ErrorCode FileOpen(FileStream* f, const char16_t* url, uint32_t flags, int depth);

// After the medium or the handle went away: opens the stored path again,
// silently, at the stored position.
void Reopen(FileStream* f) {
  if (f->Path[0]) (void)FileOpen(f, f->Path, f->Flags | SFLAG_REOPEN, 0);
}

// Follows a shortcut when the file just opened for reading is one. Answers
// true with the result of opening its target.
bool FollowShortcut(FileStream* f, uint32_t flags, int depth, ErrorCode* result) {
  if (Writes(flags) || f->Size < 0 || f->Size >= kShortcutLimit || depth >= kShortcutDepth) return false;
  uint8_t data[kShortcutLimit];
  size_t got = 0;
  char16_t target[MAXPATH];
  const size_t size = static_cast<size_t>(f->Size);
  const bool shortcut = PlatFile_Read(f->Handle, data, size, &got) == ERR_NONE && got == size &&
                        Shortcut_Parse(data, got, target, MAXPATH) && Wcs_Compare(target, f->Path) != 0;
  if (!shortcut) {
    (void)PlatFile_Seek(f->Handle, 0, SEEK_ORIGIN_START, nullptr);
    return false;
  }
  *result = FileOpen(f, target, flags, depth + 1);
  return true;
}

ErrorCode FileOpen(FileStream* f, const char16_t* url, uint32_t flags, int depth) {
  // url may be f->Path itself: work on a copy.
  const char16_t* local = url ? LocalPath(url) : nullptr;
  char16_t path[MAXPATH];
  const bool fits = local && Wcs_Len(local) < MAXPATH;  // a longer path is refused, never cut
  Wcs_Copy(path, MAXPATH, fits ? local : u"");

  const ErrorCode closed = CloseFile(f);
  if (fits && path[0] && Wcs_Compare(path, f->Path) == 0) {
    if (depth == 0) Thread_Sleep(kReopenWaitMs);
  } else {
    f->Path[0] = 0;
  }
  if (!url) return closed;

  PlatFile handle = PLAT_FILE_NONE;
  PlatFileInfo info{};
  uint32_t access = 0;
  if (flags & SFLAG_READ) access |= PLATFILE_READ;
  if (flags & SFLAG_WRITE) access |= PLATFILE_WRITE;
  if (flags & SFLAG_CREATE) access |= PLATFILE_CREATE;
  ErrorCode e = fits ? PlatFile_Open(path, access, &handle) : ERR_FILE_NOT_FOUND;
  if (e == ERR_NONE && PlatFile_Info(handle, &info) != ERR_NONE) info.Size = -1;
  if (e == ERR_NONE && depth > 0 && !info.Regular) {
    // A shortcut leads to plain files only, never to devices or pipes.
    (void)PlatFile_Close(handle, false);
    e = ERR_FILE_NOT_FOUND;
  }
  if (e != ERR_NONE) {
    if (!(flags & (SFLAG_SILENT | SFLAG_REOPEN)))
      Error_Report(f, nullptr, LANG_GROUP_ERRORS, Writes(flags) ? ERR_DEVICE : ERR_FILE_NOT_FOUND,
                   fits ? static_cast<const char16_t*>(path) : local);
    return ERR_FILE_NOT_FOUND;
  }

  Wcs_Copy(f->Path, MAXPATH, path);
  f->Handle = handle;
  f->Flags = flags & ~SFLAG_REOPEN;
  f->Size = info.Size;
  if (flags & SFLAG_REOPEN) {
    if (PlatFile_Seek(handle, f->Position, SEEK_ORIGIN_START, nullptr) == f->Position) return ERR_NONE;
    (void)CloseFile(f);  // a reopened file that cannot go back to its position is no good
    return ERR_FILE_NOT_FOUND;
  }
  f->Position = 0;
  ErrorCode followed;
  if (FollowShortcut(f, flags, depth, &followed)) return followed;
  return ERR_NONE;
}

ErrorCode File_Open(Stream* stream, const char16_t* url, uint32_t flags) { return FileOpen(AsFile(stream), url, flags, 0); }

ErrorCode File_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  FileStream* f = AsFile(stream);
  SetCount(read, 0);
  if (f->Handle == PLAT_FILE_NONE) {
    Reopen(f);  // an earlier reopen failed: the medium may be back
    return ERR_READ;
  }
  size_t got = 0;
  const ErrorCode e = PlatFile_Read(f->Handle, buffer, length, &got);
  if (e == ERR_DEVICE) {
    Reopen(f);
    return ERR_READ;
  }
  f->Position += static_cast<filepos_t>(got);
  SetCount(read, got);
  if (e != ERR_NONE) return ERR_READ;
  return got < length ? ERR_END_OF_FILE : ERR_NONE;
}

ErrorCode File_Write(Stream* stream, const void* buffer, size_t length, size_t* written) {
  FileStream* f = AsFile(stream);
  SetCount(written, 0);
  if (f->Handle == PLAT_FILE_NONE) return ERR_WRITE;
  size_t put = 0;
  const ErrorCode e = PlatFile_Write(f->Handle, buffer, length, &put);
  f->Position += static_cast<filepos_t>(put);
  if (f->Size >= 0) f->Size = std::max(f->Size, f->Position);
  SetCount(written, put);
  return e != ERR_NONE || put < length ? ERR_WRITE : ERR_NONE;
}

filepos_t File_Seek(Stream* stream, filepos_t position, int origin) {
  FileStream* f = AsFile(stream);
  if (origin != SEEK_ORIGIN_CURRENT && origin != SEEK_ORIGIN_END) origin = SEEK_ORIGIN_START;
  for (int attempt = 1;; ++attempt) {
    if (f->Handle == PLAT_FILE_NONE && !f->Path[0]) return -1;
    ErrorCode e;
    const filepos_t at = PlatFile_Seek(f->Handle, position, origin, &e);
    if (at >= 0) {
      f->Position = at;
      return at;
    }
    if (e != ERR_DEVICE || attempt == kSeekAttempts) return -1;
    Reopen(f);
  }
}

ErrorCode File_OpenDir(Stream* stream, const char16_t* path) {
  FileStream* f = AsFile(stream);
  PlatDir_Close(f->Dir);
  f->Dir = nullptr;
  const char16_t* local = LocalPath(path);
  if (!*local) local = u"\\";
  PlatFileInfo info;
  if (PlatFile_Stat(local, &info) != ERR_NONE) return ERR_FILE_NOT_FOUND;
  if (!info.Directory) return ERR_NOT_DIRECTORY;
  (void)PlatDir_Open(local, &f->Dir);  // a folder that cannot be read lists nothing
  return ERR_NONE;
}

ErrorCode File_EnumDir(Stream* stream, const char16_t* extensions, bool onlyMatching, StreamDirEntry* entry) {
  FileStream* f = AsFile(stream);
  if (!f->Dir) return ERR_END_OF_FILE;
  char16_t name[MAXPATH];
  PlatFileInfo info;
  while (PlatDir_Next(f->Dir, name, MAXPATH, &info) == ERR_NONE) {
    if (name[0] == u'.') continue;  // hidden
    const char16_t type = info.Directory ? EXT_FOLDER : Url_ExtType(name, extensions);
    if (!type && onlyMatching) continue;
    Wcs_Copy(entry->Name, MAXPATH, name);
    entry->Text[0] = 0;
    entry->Type = type;
    entry->Size = info.Directory ? 0 : std::max<filepos_t>(info.Size, 0);
    entry->Date = Date_FromFileTime(info.WriteTime);
    return ERR_NONE;
  }
  PlatDir_Close(f->Dir);
  f->Dir = nullptr;
  return ERR_END_OF_FILE;
}

ErrorCode File_GetUrl(FileStream* f, uint32_t, void* out, size_t size) {
  if (!out || size < 2) return ERR_INVALID_DATA;
  Wcs_Copy(static_cast<char16_t*>(out), size / 2, f->Path);
  return ERR_NONE;
}

ErrorCode File_SetUrl(FileStream*, uint32_t, const void*, size_t) { return ERR_NOT_SUPPORTED; }

ErrorCode File_GetLength(FileStream* f, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &f->Size, sizeof(f->Size));
  return ERR_NONE;
}

// Cuts or extends the file; the position stays where it is.
ErrorCode File_SetLength(FileStream* f, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  filepos_t length;
  std::memcpy(&length, data, sizeof(length));
  if (f->Handle == PLAT_FILE_NONE || length < 0) return ERR_NOT_SUPPORTED;
  if (PlatFile_SetLength(f->Handle, length) != ERR_NONE) return ERR_WRITE;
  f->Size = length;
  return ERR_NONE;
}

ErrorCode File_Create(FileStream* f) {
  f->Handle = PLAT_FILE_NONE;
  f->Size = -1;
  return ERR_NONE;
}

void File_Delete(FileStream* f) {
  (void)CloseFile(f);
  PlatDir_Close(f->Dir);
  f->Dir = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// File helpers

bool File_Exists(const void*, const char16_t* path) {
  PlatFileInfo info;
  return PlatFile_Stat(LocalPath(path), &info) == ERR_NONE;
}

bool File_IsDirectory(const void*, const char16_t* path) {
  PlatFileInfo info;
  return PlatFile_Stat(LocalPath(path), &info) == ERR_NONE && info.Directory;
}

bool File_Remove(const void*, const char16_t* path, bool force) {
  return PlatFile_Remove(LocalPath(path), force) == ERR_NONE;
}

DateSeconds File_GetDate(const void*, const char16_t* path) {
  PlatFileInfo info;
  if (PlatFile_Stat(LocalPath(path), &info) != ERR_NONE) return 0;
  return Date_FromFileTime(info.WriteTime);
}

const MetaEntry g_FileStreamClass[] = {
    MetaClass(FOURCC("FILE")),
    MetaSize<FileStream>(),
    MetaText(CTEXT_SCHEMES, u"file"),
    MetaCreate<File_Create>(),
    MetaDelete<File_Delete>(),
    MetaGet<File_GetUrl>(STREAM_URL),
    MetaSet<File_SetUrl>(STREAM_URL),
    MetaGet<File_GetLength>(STREAM_LENGTH),
    MetaSet<File_SetLength>(STREAM_LENGTH),
    META_STORE(STREAM_FLAGS, TYPE_INT, FileStream, Flags),
    META_METHOD(StreamVmt, Open, File_Open),
    META_METHOD(StreamVmt, Read, File_Read),
    META_METHOD(StreamVmt, Write, File_Write),
    META_METHOD(StreamVmt, Seek, File_Seek),
    META_METHOD(StreamVmt, OpenDir, File_OpenDir),
    META_METHOD(StreamVmt, EnumDir, File_EnumDir),
    MetaEnd(FOURCC("STRM")),
};
