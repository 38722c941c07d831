// Zip archives: language files and skin packages come as zip archives,
// built into the program as resources or lying beside it. This reads such
// an archive through any seekable Stream: it finds the central directory,
// walks its entries and opens a member as a stream of its own (class UZIP),
// which inflates deflate members or passes stored members through. Writing
// archives is not supported; multi-disk archives are refused.
//
// A member stream reads the archive stream from wherever that stream
// stands: it positions it once when opened and again when seeking
// backwards. So only one member of an archive stream is read at a time, and
// the entry walk and a member share the archive stream's position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"
#include "framework/stream/stream.h"

// The state of an entry walk, filled by Zip_OpenArchive. Offsets are byte
// positions in the archive stream.
struct ZipDir {
  Stream* Archive;  // not owned
  filepos_t Next;   // the next central-directory entry
  filepos_t End;    // end of the central directory, never beyond the end record
};

// Finds the end-of-central-directory record within the last 64 KB of the
// stream and prepares the walk. With checkLocalHeader the stream must also
// begin with a local-file-header signature. True when the archive is a
// single-disk archive whose central directory starts before the end record.
bool Zip_OpenArchive(ZipDir* dir, Stream* stream, bool checkLocalHeader);

// Reads the next central-directory entry and advances: its name (UTF-8 when
// the entry says so, else the system code page; cut to 259 bytes, then to
// nameSize characters), the offset of its local header and, when asked, its
// uncompressed size; a field marked as 64-bit (zip64) comes from the
// entry's zip64 extra field. False at the end and on any read or signature
// failure, and for a zip64 entry without its extra field.
bool Zip_NextEntry(ZipDir* dir, char16_t* name, size_t nameSize, filepos_t* localHeaderOffset,
                   filepos_t* uncompressedSize);

// Opens the member whose local header lies at localHeaderOffset (stored or
// deflate); its URL parameter holds the member's name and its length is
// its uncompressed size: from the local header, from the local zip64 extra
// field for a zip64 member, or from the central directory for a member
// written with a data descriptor (the directory is read once per archive
// stream and kept with it). With ownsArchive the member stream releases
// the archive stream when it is closed. NULL when the header is unreadable
// or damaged (ERR_INVALID_DATA in *error), the member is encrypted or uses
// another method (ERR_NOT_SUPPORTED), or memory runs out
// (ERR_OUT_OF_MEMORY); the archive then stays the caller's, whatever
// ownsArchive says. error may be NULL.
Stream* Zip_OpenEntry(Stream* archive, filepos_t localHeaderOffset, bool ownsArchive, ErrorCode* error = nullptr);

// Class block of UZIP (parent STRM, priority 1, no URL scheme: members are
// only opened by Zip_OpenEntry).
extern const MetaEntry g_UnzipStreamClass[];
