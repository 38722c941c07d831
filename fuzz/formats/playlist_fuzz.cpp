// Playlists and feeds from outside: the first byte chooses the class (ASX,
// PLS, M3U or RSS), whether the first bytes are handed over as probe bytes,
// and how many bytes the stream gives a read; the rest is the list. Every
// entry is read (with its tags reported) and written again through the
// class's writer, whose output must read back to as many entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/readers/playlist_format.h"
#include "engine/graph/probe.h"
#include "formats/playlist.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"

namespace {

constexpr size_t kMaxEntries = 5000;
constexpr FourCC kClasses[] = {ASX_PLAYLIST_CLASS, PLS_PLAYLIST_CLASS, M3U_PLAYLIST_CLASS, RSS_FEED_CLASS};

// A stream over the input that hands out at most Piece bytes a read.
struct PieceStream {
  Stream Base;
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
  size_t Piece;
};

ErrorCode Piece_Read(Stream* s, void* buffer, size_t length, size_t* read) {
  auto* p = reinterpret_cast<PieceStream*>(s);
  const size_t n = std::min({length, p->Piece, p->Size - p->Pos});
  if (n) std::memcpy(buffer, p->Data + p->Pos, n);
  p->Pos += n;
  if (read) *read = n;
  return n ? ERR_NONE : ERR_END_OF_FILE;
}

const MetaEntry kPieceStream[] = {
    MetaClass(FOURCC("FZPS")),
    MetaSize<PieceStream>(),
    META_METHOD(StreamVmt, Read, Piece_Read),
    META_METHOD(StreamVmt, ReadSome, Piece_Read),
    MetaEnd(FOURCC("STRM"), true),
    // Enclosures of feeds need a reader of their type.
    MetaClass(FOURCC("FZAU")),
    MetaSize<Demuxer>(),
    MetaText(CTEXT_CONTENT_TYPES, u"audio/mpeg"),
    MetaEnd(FORMAT_CLASS),
};

void OnTag(void* data, FourCC, int32_t, const char16_t* text) {
  if (text) *static_cast<size_t*>(data) += std::char_traits<char16_t>::length(text);
}

struct Entry {
  std::u16string Url, Title;
  Tick Length;
};

Context* Setup() {
  Context* context = Context_Create(nullptr, nullptr);
  for (const MetaEntry* block : {g_MemoryStreamClasses, g_StreamClasses, g_DemuxerClass, kPieceStream,
                                 g_PlaylistFormatClass, g_AsxPlaylistClass, g_PlsPlaylistClass, g_M3uPlaylistClass,
                                 g_RssFeedClass})
    Class_Register(context, block, nullptr);
  Probe_Install(context);
  return context;
}

void Attach(PlaylistFormat* list, Stream* stream) {
  Node* node = stream ? &stream->Base : nullptr;
  (void)Node_Set(&list->Base, PLAYLIST_STREAM, &node, sizeof(node));
}

std::vector<Entry> ReadAll(Context* context, FourCC id, const uint8_t* data, size_t size, size_t fed, size_t piece) {
  std::vector<Entry> entries;
  auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(context, id));
  auto* stream = reinterpret_cast<PieceStream*>(Node_Create(context, FOURCC("FZPS")));
  if (list && stream) {
    fed = std::min(fed, size);
    stream->Data = data + fed;
    stream->Size = size - fed;
    stream->Piece = piece;
    size_t reported = 0;
    const MetaHook hook{OnTag, &reported, 0};
    (void)Node_Set(&list->Base, PLAYLIST_META, &hook, sizeof(hook));
    if (fed) (void)Node_Set(&list->Base, PLAYLIST_PROBE_DATA, data, fed);
    Node* node = &stream->Base.Base;
    if (Node_Set(&list->Base, PLAYLIST_STREAM, &node, sizeof(node)) == ERR_NONE) {
      char16_t url[PLAYLIST_URL_SIZE], title[PLAYLIST_TITLE_SIZE];
      Tick length = TICK_NOT_SET;
      while (entries.size() < kMaxEntries &&
             list->ReadEntry(list, url, PLAYLIST_URL_SIZE, title, PLAYLIST_TITLE_SIZE, &length) == ERR_NONE) {
        if (!url[0]) __builtin_trap();  // an entry always names something
        entries.push_back({url, title, length});
      }
    }
    Attach(list, nullptr);
  }
  if (list) Node_Release(&list->Base);
  if (stream) Node_Release(&stream->Base.Base);
  return entries;
}

std::string WriteAll(Context* context, FourCC id, const std::vector<Entry>& entries) {
  auto* list = reinterpret_cast<PlaylistFormat*>(Node_Create(context, id));
  auto* out = reinterpret_cast<MemoryOutputStream*>(Node_Create(context, MEMORY_OUTPUT_CLASS));
  std::string bytes;
  if (list && out && list->WriteEntry) {
    Attach(list, &out->Base);
    for (const Entry& e : entries) (void)list->WriteEntry(list, e.Url.c_str(), e.Title.c_str(), e.Length);
    (void)list->WriteEntry(list, nullptr, nullptr, 0);
    Attach(list, nullptr);
    bytes.assign(reinterpret_cast<const char*>(out->Bytes.Begin), Array_Size(&out->Bytes));
  }
  if (list) Node_Release(&list->Base);
  if (out) Node_Release(&out->Base.Base);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Context* context = Setup();
  const uint8_t mode = data[0];
  const FourCC id = kClasses[mode & 3];
  const size_t fed = (mode & 4) ? 16 : 0;
  const size_t piece = (mode >> 3) ? (mode >> 3) : SIZE_MAX;
  const std::vector<Entry> entries = ReadAll(context, id, data + 1, size - 1, fed, piece);
  if (entries.empty() || id == RSS_FEED_CLASS) return 0;
  // Written entries read back as entries (URLs that fit, never more).
  const std::string written = WriteAll(context, id, entries);
  const std::vector<Entry> again =
      ReadAll(context, id, reinterpret_cast<const uint8_t*>(written.data()), written.size(), 0, SIZE_MAX);
  if (again.size() > entries.size()) __builtin_trap();
  return 0;
}
