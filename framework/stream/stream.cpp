// The stream class STRM: its default operations, the choice of a class by
// URL scheme, opening, and the extension lists of classes. Also the bases
// FMTM (everything opened by URL) and STRP (stream filters).
#include "framework/stream/stream.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/stream/stream_internal.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

using stream_detail::SetCount;

namespace {

// Duplicate reads URLs up to this many characters.
constexpr size_t kDuplicateUrlChars = 1024;
// Skip reads and discards in pieces of at most this many bytes.
constexpr size_t kSkipPiece = 1024;
// Scheme buffer of Stream_Create, terminator included.
constexpr size_t kSchemeChars = 16;
// Stream_ProtocolPriority compares this with class priorities, which count from 1000, so a local
// copy of an item wins over any URL whose stream class ranks below 10000.
constexpr int32_t kFileProtocolPriority = 10000;

// An empty letter list matches nothing here, so a caller that takes an empty list to mean "no
// filter" has to test for that first, as Class_ListExtensions does.
bool IsOneOf(char16_t c, const char16_t* letters) {
  for (; *letters; ++letters)
    if (*letters == c) return true;
  return false;
}

// The Length getter of STRM, in force until a subclass such as FILE brings its own. The size must
// be exactly that of filepos_t, and the value is copied bytewise, so out needs no alignment.
ErrorCode GetUnknownLength(Node*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  const filepos_t unknown = -1;
  std::memcpy(out, &unknown, sizeof(unknown));
  return ERR_NONE;
}

// --- stream filter ------------------------------------------------------------

ErrorCode Filter_SetBlocking(Stream* stream, bool blocking) {
  // The filter has no waiting of its own, so the mode belongs to the stream it reads. Without an
  // input it answers as StreamBase_SetBlocking does: blocking is fine, non-blocking is not
  // supported.
  Stream* input = reinterpret_cast<StreamFilter*>(stream)->Input;
  if (input) return Stream_Vmt(input)->SetBlocking(input, blocking);
  return blocking ? ERR_NONE : ERR_NOT_SUPPORTED;
}

ErrorCode Filter_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait) {
  Stream* input = reinterpret_cast<StreamFilter*>(stream)->Input;
  if (input) return Stream_Vmt(input)->PrepareWait(input, forReading, wait);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

// ---------------------------------------------------------------------------
// STRM defaults

ErrorCode StreamBase_Open(Stream*, const char16_t* url, uint32_t) { return url ? ERR_NOT_SUPPORTED : ERR_NONE; }

// Only the URL carries over: the copy is opened afresh with the caller's flags, not those of the
// original, and does not take over its position. The original also serves as the node that leads
// to the Context.
Stream* StreamBase_Duplicate(Stream* stream, uint32_t flags) {
  char16_t url[kDuplicateUrlChars];
  // The URL comes through the parameter, so a class with its own getter (FILE answers its path)
  // works without overriding Duplicate. After a failed get the buffer cannot be relied on, hence
  // the explicit empty text.
  if (Node_GetString(&stream->Base, STREAM_URL, url, kDuplicateUrlChars) != ERR_NONE) url[0] = 0;
  return Stream_Open(stream, url, flags);
}

// The count is cleared even on failure, so a caller that adds it up never uses a stale value.
ErrorCode StreamBase_Read(Stream*, void*, size_t, size_t* read) {
  SetCount(read, 0);
  return ERR_NOT_SUPPORTED;
}

// Goes through the method table, not to StreamBase_Read, so a class that only overrides Read gets
// a working ReadSome. It then waits for the full length, as Read does.
ErrorCode StreamBase_ReadSome(Stream* stream, void* buffer, size_t length, size_t* read) {
  return Stream_Vmt(stream)->Read(stream, buffer, length, read);
}

// The block's size is not consulted: offset + length must lie within the memory that Data points
// to.
ErrorCode StreamBase_ReadBlock(Stream* stream, const MemBlock* block, size_t offset, size_t length, size_t* read) {
  if (!block || !block->Data) {
    SetCount(read, 0);
    return ERR_INVALID_PARAM;
  }
  return Stream_Vmt(stream)->Read(stream, block->Data + offset, length, read);
}

ErrorCode StreamBase_Write(Stream*, const void*, size_t, size_t* written) {
  SetCount(written, 0);
  return ERR_NOT_SUPPORTED;
}

// BUFS does not override this slot, so a stream opened with SFLAG_BUFFERED answers -1 to a seek,
// whatever its inner stream could do.
filepos_t StreamBase_Seek(Stream*, filepos_t, int) { return -1; }

ErrorCode StreamBase_OpenDir(Stream*, const char16_t*) { return ERR_NOT_DIRECTORY; }

// A listing loop over a stream without folders thus ends at once, as for an empty folder.
ErrorCode StreamBase_EnumDir(Stream*, const char16_t*, bool, StreamDirEntry*) { return ERR_END_OF_FILE; }

ErrorCode StreamBase_SetBlocking(Stream*, bool blocking) { return blocking ? ERR_NONE : ERR_NOT_SUPPORTED; }

ErrorCode StreamBase_PrepareWait(Stream*, bool, WaitRecord*) { return ERR_NOT_SUPPORTED; }

// Skips by reading and discarding, so it works for streams that cannot seek. A count of zero or
// less reads nothing and answers ERR_NONE.
ErrorCode StreamBase_Skip(Stream* stream, filepos_t* count) {
  uint8_t piece[kSkipPiece];
  ErrorCode result = ERR_NONE;
  while (*count > 0) {
    // The minimum is taken in filepos_t before the cast, so a count too large for size_t is not
    // cut. A count of 2500 is read as 1024, 1024 and 452 bytes.
    const size_t want = static_cast<size_t>(std::min<filepos_t>(*count, kSkipPiece));
    size_t got = 0;
    result = Stream_Vmt(stream)->Read(stream, piece, want, &got);
    *count -= static_cast<filepos_t>(got);
    // A read that brings nothing without an error would never end.
    if (result != ERR_NONE || got == 0) break;
  }
  // This is the last read's result. After an empty read without an error it is ERR_NONE although
  // bytes remain, so only *count == 0 proves that everything was skipped.
  return result;
}

namespace {
ErrorCode StreamBase_Reserved(Stream*) { return ERR_NOT_SUPPORTED; }
}  // namespace

filepos_t Stream_Length(Stream* stream) {
  filepos_t length = -1;
  if (Node_Get(&stream->Base, STREAM_LENGTH, &length, sizeof(length)) != ERR_NONE) return -1;
  return length;
}

// ---------------------------------------------------------------------------
// Choosing and opening

Stream* Stream_Create(const void* anyNode, const char16_t* url, uint32_t flags) {
  Context* context = Context_Of(anyNode);
  char16_t scheme[kSchemeChars];
  Url_Scheme(url, scheme, kSchemeChars, nullptr);
  const FourCC id = Class_FindByText(context, nullptr, FOURCC("STRM"), CTEXT_SCHEMES, scheme);
  Stream* stream = id ? reinterpret_cast<Stream*>(Node_Create(anyNode, id)) : nullptr;
  if (stream) {
    // Set before Open, so that the opening itself can already run without blocking. A class that
    // refuses stays blocking and is still returned.
    if (flags & SFLAG_NONBLOCKING) (void)Stream_Vmt(stream)->SetBlocking(stream, false);
  } else if (!id && !(flags & SFLAG_SILENT)) {
    // Reached only when no class has the scheme; a class that was found but could not be created
    // is not reported here. The upper-casing is for the message and has to come after the lookup,
    // which uses the same buffer.
    Wcs_Upper(scheme);
    Error_Report(anyNode, nullptr, LANG_GROUP_ERRORS, ERR_PROTOCOL, static_cast<const char16_t*>(scheme));
  }
  return stream;
}

Stream* Stream_Open(const void* anyNode, const char16_t* url, uint32_t flags) {
  Stream* stream = Stream_Create(anyNode, url, flags);
  if (!stream) return nullptr;
  const ErrorCode result = Stream_Vmt(stream)->Open(stream, url, flags);
  // ERR_NEED_MORE_DATA counts as opened. The code itself is not passed on, so the caller cannot
  // tell such a stream from one that answered ERR_NONE.
  if (result != ERR_NONE && result != ERR_NEED_MORE_DATA) {
    Node_Release(&stream->Base);
    return nullptr;
  }
  if (flags & SFLAG_BUFFERED) {
    if (Node* buffered = Node_Create(anyNode, FOURCC("BUFS"))) {
      // On success the wrapper takes over our reference, so the stream must not be released here
      // as well.
      Node* inner = &stream->Base;
      if (Node_Set(buffered, STREAM_INNER, &inner, sizeof(inner)) == ERR_NONE)
        return reinterpret_cast<Stream*>(buffered);
      // The new wrapper did not take the stream, so only the wrapper goes. The caller then gets
      // the plain stream: SFLAG_BUFFERED is a wish, not a guarantee.
      Node_Release(buffered);
    }
  }
  return stream;
}

// Drops one reference and returns no result. A writer that must know whether its last bytes
// arrived calls Open with a NULL url first.
void Stream_Close(Stream* stream) {
  if (stream) Node_Release(&stream->Base);
}

int32_t Stream_ProtocolPriority(const void* anyNode, const char16_t* url) {
  Context* context = Context_Of(anyNode);
  char16_t scheme[kSchemeChars];
  Url_Scheme(url, scheme, kSchemeChars, nullptr);
  // Answered before the registry is asked, so the priority of the FILE class plays no part.
  if (Wcs_AsciiIEqual(scheme, u"file")) return kFileProtocolPriority;
  const FourCC id = Class_FindByText(context, nullptr, FOURCC("STRM"), CTEXT_SCHEMES, scheme);
  // Class priorities count from 1000 (the registry keeps them less 1000).
  return id ? CLASS_DEFAULT_PRIORITY + Class_GetPriority(Class_Find(context, id)) : 1;
}

// ---------------------------------------------------------------------------
// Extension lists

bool Class_ListExtensions(const void* anyNode, Array* out, FourCC baseId, const char16_t* typeLetters) {
  Context* context = Context_Of(anyNode);
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, baseId);
  // The old contents go before anything is listed, so out must be an initialised array.
  Array_Clear(out);
  bool listed = false, ok = true;
  const FourCC* items = Array_Data<FourCC>(&ids);
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n && ok; ++i) {
    const char16_t* list = Class_GetTextById(context, items[i], CTEXT_EXTENSIONS);
    while (*list && ok) {
      const char16_t* end = list;
      while (*end && *end != u';') ++end;
      const char16_t* colon = std::find(list, end, u':');
      // Empty items, as from ";;", are skipped. With the letters "A", the list "mp3:A;jpg:I" gives
      // "mp3:A". An item without a colon has no letter and is listed only when there is no filter.
      const bool wanted =
          end > list && (!typeLetters || !*typeLetters || (colon + 1 < end && IsOneOf(colon[1], typeLetters)));
      if (wanted) {
        // The separator goes before each item but the first, across class borders too, so the text
        // never ends in ';'. Its size is one character, which leaves out the literal's terminator.
        if (listed) ok = Array_Append(out, u";", sizeof(char16_t), 0);
        ok = ok && Array_Append(out, list, static_cast<size_t>(end - list) * sizeof(char16_t), 0);
        listed = true;
      }
      list = *end ? end + 1 : end;
    }
  }
  Array_Free(&ids);
  const char16_t terminator = 0;
  // The terminator is added even when nothing was listed. False therefore has two meanings: out
  // holds an empty text, or memory ran out and out is freed.
  if (!ok || !Array_Append(out, &terminator, sizeof(terminator), 0)) {
    Array_Free(out);
    return false;
  }
  return listed;
}

char16_t Class_GetExtensionType(const void* anyNode, FourCC baseId, const char16_t* extension) {
  Array list;
  Array_InitOn(&list, nullptr);
  char16_t letter = EXT_UNKNOWN;
  const size_t n = Wcs_Len(extension);
  // An empty extension answers EXT_UNKNOWN without building the list. A true result also
  // guarantees the terminator that the loop below relies on.
  if (n && Class_ListExtensions(anyNode, &list, baseId, nullptr)) {
    for (const char16_t* item = Array_Data<char16_t>(&list); *item;) {
      const char16_t* end = item;
      while (*end && *end != u';') ++end;
      // For "mp3" and the item "mp3:A", n is 3 and the item is 5 long: item[3] is the colon and
      // item[4] the letter. The colon test keeps "mp" from matching "mp3:A", and the last test
      // passes over an item that ends at its colon.
      if (static_cast<size_t>(end - item) > n && item[n] == u':' && Wcs_CompareN(item, extension, n) == 0 &&
          item + n + 1 < end) {
        letter = item[n + 1];
        // The list is in class-priority order, so the first match is that of the preferred class.
        break;
      }
      item = *end ? end + 1 : end;
    }
  }
  Array_Free(&list);
  return letter;
}

// ---------------------------------------------------------------------------
// Classes

const MetaEntry g_StreamClasses[] = {
    MetaClass(FOURCC("FMTM")),
    MetaFlags(CFLAG_ABSTRACT),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("STRM")),
    MetaFlags(CFLAG_ABSTRACT),
    MetaVmtSize<StreamVmt>(),
    MetaSize<Stream>(),
    MetaName(STREAM_URL, u"URL"),
    MetaType(STREAM_URL, TYPE_STRING),
    MetaStoreValue(STREAM_URL, TYPE_STRING),
    MetaName(STREAM_LENGTH, u"Length"),
    MetaType(STREAM_LENGTH, TYPE_FILEPOS),
    MetaGet<GetUnknownLength>(STREAM_LENGTH),
    MetaName(STREAM_FLAGS, u"Flags"),
    MetaType(STREAM_FLAGS, TYPE_INT),
    MetaStoreValue(STREAM_FLAGS, TYPE_INT),
    MetaName(STREAM_TIMEOUT, u"TimeOut"),
    MetaType(STREAM_TIMEOUT, TYPE_INT),
    MetaStoreValue(STREAM_TIMEOUT, TYPE_INT),
    MetaName(STREAM_CONTENT_TYPE, u"ContentType"),
    MetaType(STREAM_CONTENT_TYPE, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(STREAM_CONTENT_TYPE, TYPE_STRING),
    MetaName(STREAM_META, u"Meta"),
    MetaType(STREAM_META, TYPE_META),
    MetaStoreValue(STREAM_META, TYPE_META),
    MetaName(STREAM_PRAGMA_SET, u"PragmaSet"),
    MetaType(STREAM_PRAGMA_SET, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(STREAM_PRAGMA_SET, TYPE_STRING),
    MetaName(STREAM_PRAGMA_GET, u"PragmaGet"),
    MetaType(STREAM_PRAGMA_GET, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(STREAM_PRAGMA_GET, TYPE_STRING),
    MetaName(STREAM_FULL_URL, u"FullURL"),
    MetaType(STREAM_FULL_URL, TYPE_STRING),
    MetaStoreValue(STREAM_FULL_URL, TYPE_STRING),
    MetaName(STREAM_SCOUTING, u"Scouting"),
    MetaType(STREAM_SCOUTING, TYPE_BOOL),
    MetaStoreValue(STREAM_SCOUTING, TYPE_BOOL),
    MetaConst(STREAM_KIND, 0),
    // Declared for the network classes, which give them their meaning.
    MetaType(0x89, 33),
    MetaType(0x8a, TYPE_STRING),
    MetaType(0x8b, TYPE_STRING),
    MetaType(0x8c, 33),
    MetaType(0x8d, 33),
    MetaType(0x8e, TYPE_STRING),
    META_METHOD(StreamVmt, Open, StreamBase_Open),
    META_METHOD(StreamVmt, Duplicate, StreamBase_Duplicate),
    META_METHOD(StreamVmt, Read, StreamBase_Read),
    META_METHOD(StreamVmt, ReadSome, StreamBase_ReadSome),
    META_METHOD(StreamVmt, ReadBlock, StreamBase_ReadBlock),
    META_METHOD(StreamVmt, Write, StreamBase_Write),
    META_METHOD(StreamVmt, Seek, StreamBase_Seek),
    META_METHOD(StreamVmt, OpenDir, StreamBase_OpenDir),
    META_METHOD(StreamVmt, EnumDir, StreamBase_EnumDir),
    META_METHOD(StreamVmt, SetBlocking, StreamBase_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, StreamBase_PrepareWait),
    META_METHOD(StreamVmt, Skip, StreamBase_Skip),
    META_METHOD(StreamVmt, Reserved, StreamBase_Reserved),
    MetaEnd(FOURCC("FMTM"), true),

    MetaClass(FOURCC("STRP")),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<StreamFilter>(),
    MetaName(STREAM_INPUT, u"Input"),
    MetaType(STREAM_INPUT, TYPE_NODE),
    MetaClassFilter(STREAM_INPUT, FOURCC("STRM")),
    META_STORE(STREAM_INPUT, TYPE_NODE, StreamFilter, Input),
    MetaOptions(STREAM_INPUT, POPT_CHECK_CLASS),
    META_METHOD(StreamVmt, SetBlocking, Filter_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, Filter_PrepareWait),
    MetaEnd(FOURCC("STRM")),
};
