/*
 * Keeps a playlist node tied to one stream and handles its parameters. Setting the stream points
 * both the text reader and the writer at it and ends with the subclass's own check, whose answer
 * becomes the answer of the call. Probe bytes go into the reader. Deleting the node closes the
 * reader the same way as detaching. The stream is borrowed: nothing here adds or drops a reference
 * to it.
 */
#include "engine/readers/playlist_format.h"

#include "engine/demux/demux.h"
#include "engine/graph/param_value.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/stream/stream.h"

namespace {

constexpr FourCC kStreamClass = FOURCC("STRM");

ErrorCode GetInput(PlaylistFormat* list, uint32_t, void* out, size_t size) {
  Node* input = list->Input ? &list->Input->Base : nullptr;
  return Param_WriteValue(out, size, input);
}

// Attaching: the subclass word is reset, the writer writes to the stream in
// the device code page, the reader starts on it (a NULL stream frees its
// buffer), then the subclass checks the stream.
ErrorCode SetInput(PlaylistFormat* list, uint32_t, const void* data, size_t size) {
  Node* input = nullptr;
  if (data && !Param_ReadValue(data, size, &input)) return ERR_INVALID_PARAM;
  // Both checks come before any member changes, so a refused value leaves the earlier attachment
  // intact.
  if (input && !Node_IsA(input, kStreamClass)) return ERR_INVALID_PARAM;
  Context* context = Context_Of(list);
  list->Input = reinterpret_cast<Stream*>(input);
  list->Word = -1;
  list->Writer.Output = list->Input;
  list->Writer.Encoding = Charset_SetOf(list)->ToSystem;
  Text_Open(&list->Reader, list->Input, context);
  // Detaching, or a class without a check of its own, succeeds here; Open runs last because it may
  // read through the Reader started above.
  if (!list->Input || !list->Open) return ERR_NONE;
  return list->Open(list);
}

ErrorCode SetProbeData(PlaylistFormat* list, uint32_t, const void* data, size_t size) {
  // Empty probe data is accepted and does nothing; a failed feed is reported as lack of memory.
  if (data && size && !Text_Feed(&list->Reader, data, size)) return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

void DeletePlaylist(PlaylistFormat* list) { Text_Open(&list->Reader, nullptr, Context_Of(list)); }

}  // namespace

FourCC PlaylistFormat_ClassForName(Context* context, const char16_t* name) {
  // Without an id list the search answers the best-rated class itself.
  if (!context || !name || !name[0]) return 0;
  return Class_FindForMedia(context, nullptr, PLAYLIST_FORMAT_CLASS, nullptr, name, nullptr, 0);
}

void Playlist_ReportTag(PlaylistFormat* list, FourCC tag, int32_t entry, const char16_t* text) {
  if (list->Meta.Fn) list->Meta.Fn(list->Meta.Data, tag, entry, text);
}

// PLAYLIST_STREAM goes through functions because attaching has to restart the reader and run the
// check; the hook and the two flags are plain stored members.
const MetaEntry g_PlaylistFormatClass[] = {
    MetaClass(PLAYLIST_FORMAT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<PlaylistFormat>(),
    MetaText(CTEXT_NAME, u"Playlist files (all types)"),
    MetaDelete<DeletePlaylist>(),
    META_DEFAULT(TYPE_INT, PlaylistFormat, Word, -1),

    MetaName(PLAYLIST_STREAM, u"Stream"),
    MetaType(PLAYLIST_STREAM, TYPE_NODE | TFLAG_VOLATILE),
    MetaClassFilter(PLAYLIST_STREAM, kStreamClass),
    MetaGet<GetInput>(PLAYLIST_STREAM),
    MetaSet<SetInput>(PLAYLIST_STREAM),

    MetaType(PLAYLIST_PROBE_DATA, TYPE_BINARY | TFLAG_VOLATILE | TFLAG_NODUMP),
    MetaSet<SetProbeData>(PLAYLIST_PROBE_DATA),

    MetaType(PLAYLIST_META, TYPE_META | TFLAG_VOLATILE),
    META_STORE(PLAYLIST_META, TYPE_META, PlaylistFormat, Meta),

    MetaType(PLAYLIST_IS_FEED, TYPE_BOOL | TFLAG_READONLY),
    META_STORE(PLAYLIST_IS_FEED, TYPE_BOOL, PlaylistFormat, IsFeed),

    MetaType(PLAYLIST_NO_LIST_ROW, TYPE_BOOL),
    META_STORE(PLAYLIST_NO_LIST_ROW, TYPE_BOOL, PlaylistFormat, NoListRow),
    MetaEnd(MEDIA_CLASS),
};
