// Streams: every byte source and sink is a node of class STRM. A caller
// hands a URL to Stream_Open, which creates the stream class whose URL
// scheme (class text 4) matches and opens the URL. This header holds the
// stream interface (its method table and open flags), the functions that
// choose and open streams, the file helpers and the local stream classes:
// buffered (BUFS), memory (MEMS), resource (RESS, "res://type"), file (FILE,
// "file" and plain local paths) and the stream-filter base (STRP).
//
// A stream belongs to one thread at a time; streams take no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"
#include "framework/runtime/memory.h"
#include "framework/text/date.h"
#include "platform/os/file.h"

struct WaitRecord;  // filled by the network streams' PrepareWait
struct PlatDir;

// StreamOpenFlags.
inline constexpr uint32_t SFLAG_READ = 0x01;
inline constexpr uint32_t SFLAG_WRITE = 0x02;
inline constexpr uint32_t SFLAG_CREATE = 0x04;      // truncate or create the file
inline constexpr uint32_t SFLAG_SILENT = 0x08;      // no error report when the open fails
inline constexpr uint32_t SFLAG_BUFFERED = 0x10;    // Stream_Open wraps the stream in a BufferedStream
inline constexpr uint32_t SFLAG_REOPEN = 0x20;      // silent reopen that keeps the position
inline constexpr uint32_t SFLAG_NONBLOCKING = 0x1000;

// SeekOrigin.
inline constexpr int SEEK_ORIGIN_START = 0;
inline constexpr int SEEK_ORIGIN_CURRENT = 1;
inline constexpr int SEEK_ORIGIN_END = 2;

// Parameters of STRM.
inline constexpr uint32_t STREAM_URL = 0x91;          // string: what the stream was opened on
inline constexpr uint32_t STREAM_LENGTH = 0x92;       // filepos_t: bytes in all, -1 unknown
inline constexpr uint32_t STREAM_FLAGS = 0x93;        // int: the StreamOpenFlags of the open
inline constexpr uint32_t STREAM_TIMEOUT = 0x94;      // int: network time-out
inline constexpr uint32_t STREAM_CONTENT_TYPE = 0x95; // string reported by the source
inline constexpr uint32_t STREAM_META = 0x96;         // MetaHook: tag callback
inline constexpr uint32_t STREAM_PRAGMA_SET = 0x97;
inline constexpr uint32_t STREAM_PRAGMA_GET = 0x98;
inline constexpr uint32_t STREAM_FULL_URL = 0x99;     // the URL after redirections
inline constexpr uint32_t STREAM_SCOUTING = 0xaa;     // bool: only probed, not played
// tick, set only: restart a network stream at a media time (ERR_NOT_SUPPORTED
// when the stream has no way to)
inline constexpr uint32_t STREAM_SEEK_TIME = 0xa0;
inline constexpr uint32_t STREAM_KIND = 0xad;         // constant (Meta): 0 for the local classes

// Parameter of BUFS (the inner stream; the setter takes over the caller's
// reference) and of MEMS (Set(STREAM_BLOCK, pointer, size): the memory the
// stream reads, not copied).
inline constexpr uint32_t STREAM_INNER = 0x100;
inline constexpr uint32_t STREAM_BLOCK = 0x100;
// Parameter of STRP: the stream a filter reads (a node of class STRM).
inline constexpr uint32_t STREAM_INPUT = 0xb0;

// Size of the buffered stream's one buffer.
inline constexpr size_t STREAM_BUFFER_SIZE = 4096;

// A folder entry of EnumDir.
struct StreamDirEntry {
  char16_t Name[MAXPATH];
  char16_t Text[MAXPATH];  // a second text; the file stream leaves it empty
  char16_t Type;           // type letter of the name's extension, 'D' for a folder, 0 when unlisted
  filepos_t Size;          // bytes; 0 for a folder
  DateSeconds Date;        // last write
};

struct Stream {
  Node Base;
};

// Method table of STRM: the node operations, then these in slot order.
struct StreamVmt {
  NodeVmt Base;
  // Opens url (a NULL url closes).
  ErrorCode (*Open)(Stream* stream, const char16_t* url, uint32_t flags);
  // A new stream on the same URL, or NULL.
  Stream* (*Duplicate)(Stream* stream, uint32_t flags);
  // Fewer bytes than asked answer ERR_END_OF_FILE; read may be NULL.
  ErrorCode (*Read)(Stream* stream, void* buffer, size_t length, size_t* read);
  // Like Read, but may return after the first piece that arrives.
  ErrorCode (*ReadSome)(Stream* stream, void* buffer, size_t length, size_t* read);
  // Reads into the memory that *block points to (the first word of a
  // block record), at offset.
  ErrorCode (*ReadBlock)(Stream* stream, const MemBlock* block, size_t offset, size_t length, size_t* read);
  // Fewer bytes written than asked answer ERR_WRITE.
  ErrorCode (*Write)(Stream* stream, const void* buffer, size_t length, size_t* written);
  // The new position, or -1.
  filepos_t (*Seek)(Stream* stream, filepos_t position, int origin);
  ErrorCode (*OpenDir)(Stream* stream, const char16_t* path);
  // The next entry of the folder opened by OpenDir; extensions is a list
  // of "ext:L" items separated by ';'. ERR_END_OF_FILE after the last.
  ErrorCode (*EnumDir)(Stream* stream, const char16_t* extensions, bool onlyMatching, StreamDirEntry* entry);
  ErrorCode (*SetBlocking)(Stream* stream, bool blocking);
  // Adds what the stream waits on to a wait record.
  ErrorCode (*PrepareWait)(Stream* stream, bool forReading, WaitRecord* wait);
  // Skips *count bytes; *count keeps what was not skipped.
  ErrorCode (*Skip)(Stream* stream, filepos_t* count);
  ErrorCode (*Reserved)(Stream* stream);
};

inline const StreamVmt* Stream_Vmt(const Stream* stream) { return reinterpret_cast<const StreamVmt*>(stream->Base.Vmt); }

// Calls through the method table.
inline ErrorCode Stream_Read(Stream* s, void* buffer, size_t length, size_t* read) {
  return Stream_Vmt(s)->Read(s, buffer, length, read);
}
inline ErrorCode Stream_Write(Stream* s, const void* buffer, size_t length, size_t* written) {
  return Stream_Vmt(s)->Write(s, buffer, length, written);
}
inline filepos_t Stream_Seek(Stream* s, filepos_t position, int origin) {
  return Stream_Vmt(s)->Seek(s, position, origin);
}
// The stream's Length parameter (-1 when unknown).
filepos_t Stream_Length(Stream* stream);

// The STRM defaults (subclasses reach them through their inherited table).
ErrorCode StreamBase_Open(Stream* stream, const char16_t* url, uint32_t flags);
Stream* StreamBase_Duplicate(Stream* stream, uint32_t flags);
ErrorCode StreamBase_Read(Stream* stream, void* buffer, size_t length, size_t* read);
ErrorCode StreamBase_ReadSome(Stream* stream, void* buffer, size_t length, size_t* read);
ErrorCode StreamBase_ReadBlock(Stream* stream, const MemBlock* block, size_t offset, size_t length, size_t* read);
ErrorCode StreamBase_Write(Stream* stream, const void* buffer, size_t length, size_t* written);
filepos_t StreamBase_Seek(Stream* stream, filepos_t position, int origin);
ErrorCode StreamBase_OpenDir(Stream* stream, const char16_t* path);
ErrorCode StreamBase_EnumDir(Stream* stream, const char16_t* extensions, bool onlyMatching, StreamDirEntry* entry);
ErrorCode StreamBase_SetBlocking(Stream* stream, bool blocking);
ErrorCode StreamBase_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait);
ErrorCode StreamBase_Skip(Stream* stream, filepos_t* count);

// --- choosing and opening --------------------------------------------------
// anyNode only gives access to the Context.

// Creates, without opening, the stream class of the URL's scheme ("file"
// for a plain path); NULL, reported unless SFLAG_SILENT, when none exists.
Stream* Stream_Create(const void* anyNode, const char16_t* url, uint32_t flags);
// Creates and opens; NULL when either fails. With SFLAG_BUFFERED the
// stream comes wrapped in a BufferedStream.
Stream* Stream_Open(const void* anyNode, const char16_t* url, uint32_t flags);
// Releases a stream (NULL allowed).
void Stream_Close(Stream* stream);
// 10000 for the file scheme, else the priority of the scheme's stream class
// (1 when there is none): the better of two URLs for the same item.
int32_t Stream_ProtocolPriority(const void* anyNode, const char16_t* url);

// --- local files (paths in the program's form, or file:// URLs) ------------

bool File_Exists(const void* anyNode, const char16_t* path);
bool File_IsDirectory(const void* anyNode, const char16_t* path);
// Deletes a file; a read-only one only with force. True on success.
bool File_Remove(const void* anyNode, const char16_t* path, bool force);
// Last write, 0 when the file cannot be found.
DateSeconds File_GetDate(const void* anyNode, const char16_t* path);

// --- extension lists of classes ---------------------------------------------

// The extension lists (class text 2: "ext:L" items separated by ';') of the
// usable classes derived from baseId, in class-priority order, joined with
// ';' into one terminated text that replaces the contents of out. With
// typeLetters non-empty only the items whose letter is one of them. True
// when anything was listed; out is freed when memory runs out.
bool Class_ListExtensions(const void* anyNode, Array* out, FourCC baseId, const char16_t* typeLetters);
// The type letter of the first item whose extension equals extension
// exactly (code unit by code unit); 'u' when none does.
char16_t Class_GetExtensionType(const void* anyNode, FourCC baseId, const char16_t* extension);

// Type letters of the class texts.
inline constexpr char16_t EXT_AUDIO = u'A';
inline constexpr char16_t EXT_VIDEO = u'V';
inline constexpr char16_t EXT_IMAGE = u'I';
inline constexpr char16_t EXT_PLAYLIST = u'P';
inline constexpr char16_t EXT_FOLDER = u'D';
inline constexpr char16_t EXT_UNKNOWN = u'u';

// --- the local classes ---------------------------------------------------------

struct BufferedStream {
  Stream Base;
  Stream* Inner;  // owned reference
  uint32_t ReadPos;
  uint32_t ReadFill;
  uint32_t WriteFill;
  uint8_t Buffer[STREAM_BUFFER_SIZE];  // for reading or for writing, never both
};

struct MemoryStream {
  Stream Base;
  const uint8_t* Block;  // not owned
  size_t Size;
  size_t Position;
};

// What is written collects in memory (class MEMW): files that must be
// replaced whole (PlatFile_Replace) are written here first.
inline constexpr FourCC MEMORY_OUTPUT_CLASS = FOURCC("MEMW");
struct MemoryOutputStream {
  Stream Base;
  Array Bytes;      // what was written (C library memory)
  ErrorCode Error;  // the first failure, kept
};

struct ResourceStream {
  MemoryStream Base;
};

struct FileStream {
  Stream Base;
  char16_t Path[MAXPATH];  // the URL parameter; kept while open for reopening
  PlatFile Handle;
  filepos_t Size;  // the Length parameter; -1 unknown
  filepos_t Position;
  uint32_t Flags;  // of the open, without SFLAG_REOPEN
  PlatDir* Dir;    // running folder listing, or NULL
};

struct StreamFilter {
  Stream Base;
  Stream* Input;  // not owned
};

static_assert(std::is_standard_layout_v<BufferedStream> && std::is_standard_layout_v<MemoryStream> &&
              std::is_standard_layout_v<MemoryOutputStream> &&
              std::is_standard_layout_v<ResourceStream> && std::is_standard_layout_v<FileStream> &&
              std::is_standard_layout_v<StreamFilter>);

// Class blocks: FMTM (abstract base of everything opened by URL), STRM and
// STRP; BUFS; MEMS, RESS and MEMW; FILE. The built-in class list registers them
// (App_RegisterClasses, app_hooks.h).
extern const MetaEntry g_StreamClasses[];
extern const MetaEntry g_BufferedStreamClass[];
extern const MetaEntry g_MemoryStreamClasses[];
extern const MetaEntry g_FileStreamClass[];
