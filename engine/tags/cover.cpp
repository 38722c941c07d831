// The cover search: the media's 'APIC' tag, then the picture files beside
// an audio file, each checked before anything is opened.
#include "engine/tags/cover.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/demux/demux_internal.h"
#include "engine/graph/flow.h"
#include "engine/graph/format_manager.h"
#include "engine/readers/raw_format.h"
#include "engine/tags/tag.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/stream/stream_urlpart.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/file.h"

namespace {

// Room for a picture URL: an urlpart window holds a whole inner URL and its
// items. A text that fills it may have been cut and is not used.
constexpr size_t kUrlRoom = URLPART_INNER_CHARS + 128;
constexpr size_t kPeek = 512;
constexpr size_t kSchemeChars = 16;

// Tried in this order in the folder of an audio file.
constexpr const char16_t* kFolderPictures[] = {
    u"cover.jpg", u"folder.jpg", u"front.jpg", u"coverart.jpg", u"albumart.jpg", u"ZuneAlbumArt.jpg",
    u"cover.png", u"folder.png", u"front.png", u"coverart.png", u"albumart.png", u"ZuneAlbumArt.png",
};

bool SchemeIs(const char16_t* url, const char16_t* scheme, const char16_t** rest) {
  char16_t found[kSchemeChars];
  *rest = Url_Scheme(url, found, CountOf(found), nullptr);
  return Wcs_AsciiIEqual(found, scheme);
}

bool Fits(const char16_t* text, size_t room) { return Wcs_Len(text) + 1 < room; }

// An absolute local path (a plain path or a file:// URL): the path with '\'
// separators and its folder. False for anything else and for a path that
// names no file.
bool SplitLocal(const char16_t* url, char16_t (&path)[MAXPATH], char16_t (&folder)[MAXPATH]) {
  const char16_t* rest;
  if (!SchemeIs(url, u"file", &rest) || (rest[0] != u'\\' && rest[0] != u'/') || !Fits(rest, MAXPATH)) return false;
  Wcs_Copy(path, MAXPATH, rest);
  Path_Normalize(path, MAXPATH);
  char16_t name[MAXPATH];
  Url_SplitPath(path, folder, MAXPATH, name, MAXPATH, name, MAXPATH);
  return name[0] != 0;
}

bool RegularFile(const char16_t* path) {
  PlatFileInfo info;
  return PlatFile_Stat(path, &info) == ERR_NONE && info.Regular;
}

// What the search may open for a picture URL taken from a tag (see
// cover.h): the URL itself, or the local path; false when nothing.
bool PictureTarget(const char16_t* url, const char16_t* media, char16_t (&target)[kUrlRoom], bool* local) {
  const char16_t* rest;
  if (SchemeIs(url, u"urlpart", &rest)) {
    const char16_t* dollar = nullptr;
    for (const char16_t* p = rest; *p; ++p)
      if (*p == u'$') dollar = p;
    const size_t inner = dollar ? static_cast<size_t>(dollar - rest) : 0;
    if (!dollar || inner != Wcs_Len(media) || Wcs_CompareN(rest, media, inner) != 0) return false;
    Wcs_Copy(target, kUrlRoom, url);
    *local = false;
    return true;
  }
  char16_t path[MAXPATH], folder[MAXPATH], mediaPath[MAXPATH], mediaFolder[MAXPATH];
  if (!SplitLocal(url, path, folder) || !SplitLocal(media, mediaPath, mediaFolder) ||
      Wcs_Compare(folder, mediaFolder) != 0 || !RegularFile(path))
    return false;
  Wcs_Copy(target, kUrlRoom, path);
  *local = true;
  return true;
}

// A local file is checked again once open: still a regular file, and the
// file asked for (a shortcut is not followed elsewhere).
bool OpenedAsAsked(Stream* s, const char16_t* path) {
  if (!Node_IsA(&s->Base, FOURCC("FILE"))) return false;
  const auto* f = reinterpret_cast<const FileStream*>(s);
  PlatFileInfo info;
  return Wcs_Compare(f->Path, path) == 0 && PlatFile_Info(f->Handle, &info) == ERR_NONE && info.Regular;
}

// Reads the picture of an open stream into a new cover stream.
bool BuildCover(Demuxer* d, Stream* input, const char16_t* url) {
  uint8_t head[kPeek];
  size_t got = 0;
  (void)Stream_Read(input, head, sizeof(head), &got);
  got = std::min(got, sizeof(head));
  char16_t type[MAXPATH];
  if (Node_GetString(&input->Base, STREAM_CONTENT_TYPE, type, CountOf(type)) != ERR_NONE) type[0] = 0;
  Context* ctx = Context_Of(d);
  const FourCC picture = Class_FindForMedia(ctx, nullptr, RAW_IMAGE_CLASS, type, url, head, got);
  if (!picture) return false;

  const filepos_t length = Stream_Length(input);
  if (length > RAW_IMAGE_LIMIT) return false;  // never gathered
  const size_t room = length < 0 ? RAW_IMAGE_UNKNOWN_SIZE : static_cast<size_t>(length);
  DemuxStream* c = demux::NewStreamRecord(d, sizeof(DemuxStream));
  if (!c) return false;
  if (!Format_AllocStreamBuffer(d, c, static_cast<int32_t>(room))) {
    demux::FreeStreamRecord(d, c);
    return false;
  }
  uint8_t* data = c->WorkBuffer.Data;
  size_t have = std::min(got, room);
  std::memcpy(data, head, have);
  while (have < room) {
    size_t n = 0;
    const ErrorCode e = Stream_Read(input, data + have, room - have, &n);
    have += std::min(n, room - have);
    if (e != ERR_NONE || n == 0) break;
  }
  if (have == 0) {
    demux::FreeStreamRecord(d, c);
    return false;
  }

  c->Format.Type = PACKET_VIDEO;
  c->Format.Video.Pixel.Flags = PF_FOURCC | PF_NO_PREROTATE | PF_BLIT_HINT;
  c->Format.Video.Pixel.FourCC = Format_RawImageCodec(Class_Find(ctx, picture));
  c->Packet.Data[0] = data;
  c->Packet.Length = static_cast<int32_t>(have);
  c->Packet.RefTime = 0;
  c->Packet.Key = PACKET_COVER;
  c->Index = d->StreamCount;
  d->Cover = c;
  Format_CommitStream(d, c);
  return true;
}

bool OpenCover(Demuxer* d, const char16_t* target, bool local) {
  Stream* s = Stream_Open(d, target, SFLAG_READ | SFLAG_SILENT);
  if (!s) return false;
  const bool built = (!local || OpenedAsAsked(s, target)) && BuildCover(d, s, target);
  Stream_Close(s);
  return built;
}

bool HasVideo(const Demuxer* d) {
  for (int i = 0; i < d->StreamCount; ++i)
    if (d->Streams[i]->Format.Type == PACKET_VIDEO) return true;
  return false;
}

// A node at or after node (through output pins) that keeps its last
// picture repeats it; false when none does.
bool ResendFrom(Node* node, std::vector<Node*>* seen) {
  if (!node || std::find(seen->begin(), seen->end(), node) != seen->end()) return false;
  seen->push_back(node);
  if (Node_GetBool(node, FLOW_BUFFERED) && Node_SendEvent(node, FLOW_RESEND) == ERR_NONE) return true;
  for (Node* next : demux::NextNodes(node, false))
    if (ResendFrom(next, seen)) return true;
  return false;
}

int IgnoreError(void*, FourCC, const char16_t*) { return 0; }

}  // namespace

ErrorCode Cover_Send(Demuxer* d, DemuxStream* cover) {
  // Errors of the picture are never shown: the error output is muted
  // meanwhile.
  ErrorOutput* errors = Context_Of(d)->Errors;
  ErrorOutput saved{};
  if (errors) {
    saved = *errors;
    errors->Callback = IgnoreError;
    errors->CallbackData = nullptr;
  }
  std::vector<Node*> seen;
  ErrorCode result = ERR_NONE;
  if (!ResendFrom(cover->Pin.Node_, &seen)) {
    cover->FlowState.DropLevel = DROP_NONE;
    cover->FlowState.CurrTime = FLOW_TIME_SYNCING;
    const PacketProcessFn fn = cover->ProcessFn ? cover->ProcessFn : Flow_DefaultProcess;
    result = fn(cover->Pin.Node_, &cover->Packet, &cover->FlowState);
  }
  if (errors) {
    errors->Callback = saved.Callback;
    errors->CallbackData = saved.CallbackData;
  }
  return result;
}

void Format_FindCover(Demuxer* d) {
  Stream* input = Format_Primary(d)->Input;
  if (d->Cover || !input) return;
  char16_t media[kUrlRoom];
  if (Node_GetString(&input->Base, STREAM_URL, media, CountOf(media)) != ERR_NONE || !Fits(media, kUrlRoom)) return;

  // The picture the media's tags name.
  char16_t tag[kUrlRoom], target[kUrlRoom];
  bool local = false;
  if (media[0] && FormatManager_ReadTag(Node_FindSingleton(d, PLAYER_CLASS), TAG_PICTURE, -1, tag, CountOf(tag)) &&
      Fits(tag, kUrlRoom) && PictureTarget(tag, media, target, &local))
    (void)OpenCover(d, target, local);
  if (d->Cover || HasVideo(d)) return;

  // A picture beside an audio file.
  char16_t mediaPath[MAXPATH], folder[MAXPATH];
  if (!SplitLocal(media, mediaPath, folder)) return;
  for (const char16_t* name : kFolderPictures) {
    char16_t path[MAXPATH];
    Wcs_Copy(path, MAXPATH, folder);
    Path_AddSeparator(path, MAXPATH);
    Wcs_Cat(path, MAXPATH, name);
    if (!Fits(path, MAXPATH) || !RegularFile(path) || !OpenCover(d, path, true)) continue;
    if (d->MetaHook.Fn) d->MetaHook.Fn(d->MetaHook.Data, TAG_PICTURE, 0, path);
    return;
  }
}
