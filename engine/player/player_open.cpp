// Opening the current playlist item: its stream, the probe that chooses a
// reader (a stream filter may come in front), a redirect named by the media,
// how an open ends (the completions), the tags of the open media and
// closing it.
#include <algorithm>
#include <cstring>

#include "engine/player/player_internal.h"
#include "engine/graph/timer.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/error.h"
#include "framework/object/value_text.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/file.h"

using namespace player;

namespace {

constexpr FourCC kFilterClass = FOURCC("STRP");
constexpr FourCC kRedirectTag = FOURCC("TRED");
constexpr FourCC kTitleTag = FOURCC("TIT2");
constexpr FourCC kArtistTag = FOURCC("TPE1");
constexpr FourCC kAlbumTag = FOURCC("TALB");
constexpr uint32_t kFilterProbe = 0xb1;  // STRP: the bytes already read
constexpr uint32_t kOpenFlags = SFLAG_READ | SFLAG_NONBLOCKING;
constexpr int32_t kUnknownFormatText = 0x106;
constexpr int32_t kFolderText = 0x10a;
constexpr int32_t kEmptyFileText = 0x10b;
constexpr size_t kTagTableReserve = 1024;

void ClearOpenSeek(PlayerCore* c) {
  c->Media.PendingPercent = Fraction{-1, 0};
  c->Media.PendingTime = TICK_NOT_SET;
}

// Where an open ends: the gates follow, then the completion has its say.
ErrorCode FinishOpen(PlayerCore* c, ErrorCode result) {
  const OpenCompletion completion = c->Media.PendingOpen;
  c->Media.PendingOpen = nullptr;
  Player_UpdateGates(c);
  Player_UpdateKeepAwake(c);
  Player_SignalBuffer(c);
  return completion ? completion(c, result) : result;
}

void FreeProbe(PlayerCore* c) { Mem_FreeBlock(c->Ctx, &c->Media.Probe); }

// An open refused with a message: the current item is not opened again by
// Play until an item is chosen.
void MarkRefused(PlayerCore* c) {
  const PlaylistItem* item = Player_CurrentItem(c);
  c->Media.RefusedUrl = item ? item->Url : u"";
}

// Puts the stream back where the probe bytes end, when a candidate read on.
void RewindToProbeEnd(PlayerCore* c) {
  if (!c->Media.Input) return;
  const filepos_t at = Stream_Seek(c->Media.Input, 0, SEEK_ORIGIN_CURRENT);
  if (at != c->Media.ProbeLength) (void)Stream_Seek(c->Media.Input, c->Media.ProbeLength, SEEK_ORIGIN_START);
}

// A reader that refused the data: its graph and hooks go, its class is not
// tried again for this media.
void DropCandidate(PlayerCore* c) {
  Demuxer* d = c->Media.Demux;
  if (!d) return;
  Player_ReleaseGraph(c);
  Node* node = &d->Base;
  (void)Node_Set(node, FORMAT_META, nullptr, 0);
  (void)Node_Set(node, FORMAT_STREAMS_CHANGED, nullptr, 0);
  (void)Node_Set(node, FORMAT_RESET_HOOK, nullptr, 0);
  c->Media.FailedClasses.push_back(Node_ClassId(node));
  c->Media.Demux = nullptr;
  Node_Release(node);
  RewindToProbeEnd(c);
}

// Tries one reader class on the stream: 0 taken, ERR_NEED_MORE_DATA it waits
// for its header, another result refused (already dropped).
ErrorCode TryDemuxer(PlayerCore* c, FourCC id) {
  Node* node = Node_Create(c->Ctx, id);
  if (!node) {
    c->Media.FailedClasses.push_back(id);
    return ERR_NOT_SUPPORTED;
  }
  c->Media.Demux = reinterpret_cast<Demuxer*>(node);
  const int32_t blocks = Player_BufferBlocks(c);
  c->Playback.BlockCount = blocks;
  const MetaHook meta{Player_OnTag, c, 0};
  const DemuxHook changed{Player_OnStreamsChanged, c};
  const DemuxHook reset{Player_OnDemuxerReset, c};
  (void)Node_SetInt(node, FORMAT_BLOCK_LIMIT, blocks);
  (void)Node_SetBool(node, FORMAT_AUTO_READ_SIZE, c->Media.RemoteOrUnc != 0);
  (void)Node_SetInt(node, FORMAT_SEEK_ALIGN, c->Media.Remote ? 1 : 4096);
  (void)Node_Set(node, FORMAT_PROBE_DATA, c->Media.Probe.Data, static_cast<size_t>(c->Media.ProbeLength));
  (void)Node_SetBool(node, FORMAT_FIND_SUBTITLES, !c->Media.Remote);
  (void)Node_Set(node, FORMAT_META, &meta, sizeof(meta));
  (void)Node_Set(node, FORMAT_STREAMS_CHANGED, &changed, sizeof(changed));
  (void)Node_Set(node, FORMAT_RESET_HOOK, &reset, sizeof(reset));
  c->Media.Timed = 1;
  c->Media.Timed = Node_GetBool(node, FORMAT_END_AT_ONCE);
  Node* input = &c->Media.Input->Base;
  ErrorCode r = Node_Set(node, FORMAT_INPUT, &input, sizeof(input));
  if (r == ERR_NONE || r == ERR_NEED_MORE_DATA) r = Demuxer_ReadAhead(c->Media.Demux, 1);
  if (r != ERR_NONE && r != ERR_NEED_MORE_DATA) DropCandidate(c);
  return r;
}

// Tries a stream filter in front of the stream; true when it took it.
bool TryFilter(PlayerCore* c, FourCC id) {
  Node* node = Node_Create(c->Ctx, id);
  if (node) {
    const MetaHook meta{Player_OnTag, c, 0};
    (void)Node_Set(node, STREAM_META, &meta, sizeof(meta));
    (void)Node_Set(node, kFilterProbe, c->Media.Probe.Data, static_cast<size_t>(c->Media.ProbeLength));
    Node* input = &c->Media.Input->Base;
    if (Node_Set(node, STREAM_INPUT, &input, sizeof(input)) == ERR_NONE) {
      c->Media.InputBelow = c->Media.Input;
      c->Media.Input = reinterpret_cast<Stream*>(node);
      c->Media.ProbeLength = 0;
      return true;
    }
    Node_Release(node);
  }
  c->Media.FailedClasses.push_back(id);
  RewindToProbeEnd(c);
  return false;
}

// Reads the first bytes into the probe block; ERR_NEED_MORE_DATA when the
// stream has nothing yet.
ErrorCode ReadProbe(PlayerCore* c) {
  while (c->Media.ProbeLength < kProbeWanted) {
    size_t read = 0;
    const size_t room = kProbeSize - static_cast<size_t>(c->Media.ProbeLength);
    const ErrorCode e =
        Stream_Vmt(c->Media.Input)
            ->ReadBlock(c->Media.Input, &c->Media.Probe, static_cast<size_t>(c->Media.ProbeLength), room, &read);
    read = std::min(read, room);
    c->Media.ProbeLength += static_cast<int32_t>(read);
    c->Media.LastRead = e;
    if (read == 0) return e == ERR_NEED_MORE_DATA ? ERR_NEED_MORE_DATA : ERR_NONE;
    if (c->Media.InputBelow) break;  // through a filter: one read
  }
  return ERR_NONE;
}

// Rates the reader classes on the probe bytes and tries them in order.
// ERR_NEED_MORE_DATA: a reader waits for its header; kRestart: a filter
// came in front and the probe starts over.
constexpr ErrorCode kRestart = 1;
ErrorCode WalkCandidates(PlayerCore* c) {
  char16_t type[MAXPATH] = {};
  if (Node_GetString(&c->Media.Input->Base, STREAM_CONTENT_TYPE, type, MAXPATH) != ERR_NONE) type[0] = 0;
  Array ids;
  Array_InitOn(&ids, nullptr);
  (void)Class_FindForMedia(c->Ctx, &ids, MEDIA_CLASS, type, c->Self->Url, c->Media.Probe.Data,
                           static_cast<size_t>(c->Media.ProbeLength));
  ErrorCode answer = ERR_NOT_SUPPORTED;
  for (size_t i = 0, n = Array_Count<FourCC>(&ids); i < n; ++i) {
    const FourCC id = Array_Data<FourCC>(&ids)[i];
    if (Player_IsFailed(c, id)) continue;
    if (Class_IsA(c->Ctx, id, kFilterClass)) {
      if (c->Media.InputBelow) continue;
      if (TryFilter(c, id)) {
        answer = kRestart;
        break;
      }
    } else if (Class_IsA(c->Ctx, id, FORMAT_CLASS)) {
      const ErrorCode r = TryDemuxer(c, id);
      if (r == ERR_NONE || r == ERR_NEED_MORE_DATA) {
        answer = r;
        break;
      }
    }
  }
  Array_Free(&ids);
  return answer;
}

// Whether a URL found in remote data may be followed: a network stream
// (http, https, rtsp or mms), never a local file or another scheme.
bool NetworkUrl(const char16_t* url) {
  char16_t scheme[32];
  Url_Scheme(url, scheme, CountOf(scheme), nullptr);
  for (const char16_t* s : {u"http", u"https", u"rtsp", u"mms"})
    if (Wcs_AsciiIEqual(scheme, s)) return true;
  return false;
}

bool AllowedRedirect(const char16_t* from, const char16_t* to) {
  char16_t scheme[32];
  bool fromRemote = false, toRemote = false;
  Url_Scheme(from, nullptr, 0, &fromRemote);
  Url_Scheme(to, scheme, CountOf(scheme), &toRemote);
  if (!fromRemote) return !toRemote && Wcs_AsciiIEqual(scheme, u"file");
  return NetworkUrl(to);
}

// No reader took the data: a playlist class may (unless the open must not
// read lists). Its entries replace the item and the first of them opens,
// with lists disabled so that a list naming itself does not recurse.
// Answers kRestart when no list was read.
ErrorCode TryPlaylist(PlayerCore* c) {
  if (c->Media.NoPlaylist || c->Media.ProbeLength <= 0 || !c->Media.Probe.Data) return kRestart;
  char16_t type[MAXPATH] = {};
  if (Node_GetString(&c->Media.Input->Base, STREAM_CONTENT_TYPE, type, MAXPATH) != ERR_NONE) type[0] = 0;
  char16_t url[MAXPATH];
  Wcs_Copy(url, MAXPATH, c->Self->Url);
  Array lists;
  Array_InitOn(&lists, nullptr);
  (void)Class_FindForMedia(c->Ctx, &lists, PLAYLIST_FORMAT_CLASS, type, url, c->Media.Probe.Data,
                           static_cast<size_t>(c->Media.ProbeLength));
  bool loaded = false;
  if (Array_Count<FourCC>(&lists) && Player_CurrentItem(c)) {
    (void)Stream_Vmt(c->Media.Input)->SetBlocking(c->Media.Input, true);
    int32_t index = c->List.Current;
    loaded = Player_LoadPlaylistFile(c, &lists, c->Media.Input, &index, url, c->Media.Probe.Data,
                                     static_cast<size_t>(c->Media.ProbeLength), 0, true);
  }
  Array_Free(&lists);
  if (!loaded) return kRestart;
  FreeProbe(c);
  return Player_OpenCurrent(c, c->Media.Silent, c->Media.LocalOnly, true, nullptr);
}

// A reference movie (or a REDIRECT comment) names the media to play
// instead. Followed at most kMaxRedirects times per open, only within the
// same locality (a local file to local files, a remote URL to http(s),
// rtsp or mms URLs); a refused redirect plays the media itself. Answers
// kRestart when it did not redirect.
ErrorCode FollowRedirect(PlayerCore* c) {
  char16_t target[MAXPATH];
  if (!Player_ReadTag(Player_Node(c), kRedirectTag, -1, target, MAXPATH) || !target[0]) return kRestart;
  const char16_t* current = c->Self->Url;
  char16_t folder[MAXPATH], resolved[MAXPATH];
  Url_SplitPath(current, folder, MAXPATH, nullptr, 0, nullptr, 0);
  Url_Combine(resolved, MAXPATH, target, folder);
  if (Wcs_ICompare(resolved, current) == 0) return kRestart;
  PlaylistItem* item = Player_CurrentItem(c);
  if (!item || c->Media.Redirects >= kMaxRedirects || !AllowedRedirect(current, resolved)) return kRestart;
  ++c->Media.Redirects;
  Player_SetItemUrl(c, item, resolved);
  FreeProbe(c);
  return Player_OpenCurrent(c, c->Media.Silent, c->Media.LocalOnly, c->Media.NoPlaylist, nullptr);
}

// A reader that read the file's header and found no stream it can show:
// nothing of the file can play, which is said as of a file no reader took
// (the run that plays it fails instead of ending quietly with nothing).
ErrorCode NoStreamToPlay(PlayerCore* c) {
  char16_t url[MAXPATH];
  Player_DisplayUrl(c->Self->Url, url, MAXPATH);
  Player_CloseMedia(c, true, false, true);
  if (!c->Media.Silent) {
    Error_Report(c->Ctx, nullptr, PLAYER_CLASS, kUnknownFormatText, static_cast<const char16_t*>(url));
    MarkRefused(c);
  }
  return FinishOpen(c, ERR_NOT_SUPPORTED);
}

ErrorCode ProbeSucceeded(PlayerCore* c) {
  FreeProbe(c);
  c->Media.RefusedUrl.clear();
  const ErrorCode redirect = FollowRedirect(c);
  if (redirect != kRestart) return redirect;
  if (c->Media.Demux->HeaderDone && c->Media.Demux->StreamCount == 0) return NoStreamToPlay(c);
  Node* demux = &c->Media.Demux->Base;
  c->Media.Live = c->Media.Remote && Player_StreamLength(c) < 0;
  Player_ApplyLowDelay(c);
  c->Media.Timed = Node_GetBool(demux, FORMAT_END_AT_ONCE);
  c->Playback.FillLimit = c->Playback.BlockCount.load();
  c->Media.NeedsReopen = c->Media.Remote;
  c->Pipeline.IdctRefusedBy = 0;
  c->Playback.InputEnded = 0;
  c->Playback.Position = 0;
  c->Playback.Resync = 1;
  c->Playback.SoftResync = 0;
  c->Playback.NextNotice = TICK_NOT_SET;
  c->Playback.ReadAheadBlocks = 0;
  c->Playback.ByteRate = 0;
  for (uint32_t id : {PLAYER_AUTO_TITLE, PLAYER_TITLE, PLAYER_ARTIST, PLAYER_ALBUM}) Player_Notify(c, id);
  c->Media.Loading = 1;
  Player_Notify(c, PLAYER_LOADING);
  Player_SendToGraph(c, FLOW_FLUSH);
  if (c->Media.SavedPercent.Num > 0 || c->Media.SavedTime > 0) {
    c->Media.PendingPercent = c->Media.SavedPercent;
    c->Media.PendingTime = c->Media.SavedTime;
    c->Media.PendingExact = c->Media.SavedExact;
  } else if (Player_Duration(c) != TICK_NOT_SET) {
    Player_NotifyPosition(c);
  }
  Player_EndLoadMode(c);
  Player_UpdateRunning(c);
  return FinishOpen(c, ERR_NONE);
}

// Why a local path gave no bytes at all when it is there: a folder or an
// empty file; 0 otherwise (then it is not found).
int32_t NothingReadText(const char16_t* url) {
  PlatFileInfo info;
  if (url[0] != u'\\' || url[1] == u'\\' || PlatFile_Stat(url, &info) != ERR_NONE) return 0;
  if (info.Directory) return kFolderText;
  return info.Regular && info.Size == 0 ? kEmptyFileText : 0;
}

ErrorCode ProbeFailed(PlayerCore* c) {
  char16_t url[MAXPATH];
  Player_DisplayUrl(c->Self->Url, url, MAXPATH);
  const int32_t probed = c->Media.ProbeLength;
  const ErrorCode last = c->Media.LastRead;
  // A file that is there and holds nothing is not a missing one.
  const bool empty = probed == 0 && c->Media.Input && Player_StreamLength(c) == 0;
  // The play state stays as it is, as for every other open that fails: the
  // completion decides. A step through the list goes on playing at the
  // next item; a user's own open stops.
  Player_CloseMedia(c, true, false, true);
  if (!c->Media.Silent) {
    const int32_t nothingRead = probed == 0 ? NothingReadText(url) : 0;
    bool said = true;
    if (nothingRead)
      Error_Report(c->Ctx, nullptr, PLAYER_CLASS, nothingRead, static_cast<const char16_t*>(url));
    else if (empty && (last == ERR_NONE || last == ERR_END_OF_FILE))
      Error_Report(c->Ctx, nullptr, PLAYER_CLASS, kEmptyFileText, static_cast<const char16_t*>(url));
    else if (probed == 0 && (last == ERR_NONE || last == ERR_REDIRECTED || last == ERR_END_OF_FILE))
      Error_Report(c->Ctx, nullptr, LANG_GROUP_ERRORS, ERR_FILE_NOT_FOUND, static_cast<const char16_t*>(url));
    else if (probed > 0 && Url_ExtType(c->Self->Url, u"exe:P") != u'P' && last != ERR_UNAUTHORIZED)
      Error_Report(c->Ctx, nullptr, PLAYER_CLASS, kUnknownFormatText, static_cast<const char16_t*>(url));
    else
      said = false;
    if (said) MarkRefused(c);
  }
  return FinishOpen(c, ERR_NOT_SUPPORTED);
}

// The first text of a tag (any stream number), or false.
bool FirstTag(PlayerCore* c, FourCC tag, char16_t* out, size_t size) {
  const int32_t number = Lang_GetNthNumber(&c->Media.Tags, tag, 0);
  if (number < 0) {
    if (size) out[0] = 0;
    return false;
  }
  return Lang_CopyText(&c->Media.Tags, tag, number, out, size);
}

void RebuildAutoTitle(PlayerCore* c) {
  char16_t artist[256], title[256], text[256];
  const bool hasArtist = FirstTag(c, kArtistTag, artist, CountOf(artist)) && artist[0];
  const bool hasTitle = FirstTag(c, kTitleTag, title, CountOf(title)) && title[0];
  if (hasArtist && hasTitle)
    Fmt_Print(text, CountOf(text), u"%s - %s", static_cast<const char16_t*>(artist), static_cast<const char16_t*>(title));
  else if (hasArtist || hasTitle)
    Wcs_Copy(text, CountOf(text), hasArtist ? artist : title);
  else if (Node_GetString(&c->Ctx->Base.Base, CONTEXT_PROJ_NAME, text, CountOf(text)) != ERR_NONE)
    text[0] = 0;
  Player_SetAutoTitle(c, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

ErrorCode Player_OpenCurrent(PlayerCore* c, bool silent, bool localOnly, bool noPlaylist, OpenCompletion completion) {
  if (completion) {
    if (const OpenCompletion pending = c->Media.PendingOpen) {
      c->Media.PendingOpen = nullptr;
      (void)pending(c, ERR_CANCELED);
    }
    c->Media.PendingOpen = completion;
    c->Media.Redirects = 0;
  } else if (!c->Media.PendingOpen) {
    return ERR_INVALID_PARAM;
  }
  c->Media.Silent = silent;
  c->Media.LocalOnly = localOnly;
  c->Media.NoPlaylist = noPlaylist;
  c->Media.SavedPercent = c->Media.PendingPercent;
  c->Media.SavedTime = c->Media.PendingTime;
  c->Media.SavedExact = c->Media.PendingExact;
  ClearOpenSeek(c);
  c->Media.StartRequested =
      c->Media.SavedPercent.Num > 0 || (c->Media.SavedTime != TICK_NOT_SET && c->Media.SavedTime > 0);
  c->Playback.HoldBits = 0;
  c->Playback.ScrubKnown = 0;
  Player_Notify(c, PLAYER_LIST_POS);

  PlaylistItem* item = Player_CurrentItem(c);
  // A local media still open plays again from where it is asked to.
  if (!c->Media.NeedsReopen && item && !item->NotOpened && c->Playback.DeviceErrors.load() == 0 && c->Media.Demux) {
    const int32_t blocks = Player_BufferBlocks(c);
    c->Playback.BlockCount = blocks;
    (void)Node_SetInt(&c->Media.Demux->Base, FORMAT_BLOCK_LIMIT, blocks);
    (void)Player_BuildGraph(c, 0, false);
    Player_ResetOutputCounters(c);
    ErrorCode r;
    if (c->Media.SavedTime != TICK_NOT_SET && c->Media.SavedTime > 0)
      r = Player_Seek(c, c->Media.SavedTime, nullptr, true);
    else if (c->Media.SavedPercent.Num > 0)
      r = Player_Seek(c, TICK_NOT_SET, &c->Media.SavedPercent, true);
    else
      r = Player_Seek(c, 0, nullptr, true);
    return FinishOpen(c, r);
  }

  if (c->Media.Demux) {  // the saved seek belonged to that media
    c->Media.SavedPercent = Fraction{-1, 0};
    c->Media.SavedTime = TICK_NOT_SET;
    c->Media.StartRequested = 0;
  }
  Player_CloseMedia(c, true, localOnly, false);
  const char16_t* url = item ? item->Url : u"";
  (void)Node_SetString(Player_Node(c), FMNG_URL, url);
  {
    std::lock_guard<std::mutex> lock(c->Media.UrlLock);
    c->Media.OpenUrl = url;
  }
  if (!url[0]) return FinishOpen(c, ERR_NONE);
  // A library item starts at its start offset unless a seek was asked for.
  if (c->Media.SavedPercent.Num < 0 && c->Media.SavedTime == TICK_NOT_SET) {
    const Tick start = Player_LibraryStartTime(c, *item);
    if (start != TICK_NOT_SET) {
      c->Media.SavedTime = start;
      c->Media.SavedExact = 1;
      c->Media.StartRequested = 1;
    }
  }

  bool remote = false;
  Url_Scheme(url, nullptr, 0, &remote);
  c->Media.Remote = remote;
  c->Media.RemoteOrUnc = remote || (url[0] == u'\\' && url[1] == u'\\');
  if (localOnly && c->Media.RemoteOrUnc) return FinishOpen(c, ERR_FILE_NOT_FOUND);

  if (!remote && NothingReadText(url) == kFolderText) {  // a folder does not open as a file
    if (!silent) Error_Report(c->Ctx, nullptr, PLAYER_CLASS, kFolderText, url);
    return FinishOpen(c, ERR_FILE_NOT_FOUND);
  }
  const uint32_t flags = kOpenFlags | (silent ? SFLAG_SILENT : 0);
  Stream* stream = Stream_Create(c->Ctx, url, flags);
  if (!stream) return FinishOpen(c, ERR_NOT_SUPPORTED);
  c->Media.Input = stream;
  const MetaHook meta{Player_OnTag, c, 0};
  (void)Node_Set(&stream->Base, STREAM_META, &meta, sizeof(meta));
  const ErrorCode opened = Stream_Vmt(stream)->Open(stream, url, flags);
  if (opened != ERR_NONE && opened != ERR_NEED_MORE_DATA) {
    Player_CloseMedia(c, true, localOnly, false);
    return FinishOpen(c, opened);
  }

  item->NotOpened = 0;
  c->Playback.Resync = 1;  // synchronising from now on: the reader comes first
  Player_UpdateRunning(c);
  char16_t title[256];
  if (item->Title[0])
    Wcs_Copy(title, CountOf(title), item->Title);
  else
    Player_TitleFromUrl(url, title, CountOf(title));
  Player_SetAutoTitle(c, title);
  std::fill(std::begin(c->Pipeline.StreamFailed), std::end(c->Pipeline.StreamFailed), false);
  Player_ApplySpeed(c);
  Player_SetClock(c, Node_FindSingleton(c->Ctx, SYSTEM_TIMER_CLASS));
  if (c->Media.Clock) (void)Node_SetInt(c->Media.Clock, TIMER_TIME, 0);

  if (!Mem_AllocBlock(c->Ctx, kProbeSize, &c->Media.Probe, false)) {
    Player_CloseMedia(c, true, localOnly, false);
    return FinishOpen(c, ERR_OUT_OF_MEMORY);
  }
  c->Media.ProbeLength = 0;
  c->Media.LastRead = ERR_NONE;
  const ErrorCode r = Player_OpenProbe(c);
  if (r == ERR_NEED_MORE_DATA) {
    Player_UpdateGates(c);  // the process thread goes on with the probe
    return ERR_NONE;
  }
  return r;
}

ErrorCode Player_OpenProbe(PlayerCore* c) {
  if (!c->Media.Input) return c->Media.Closing ? ERR_NEED_MORE_DATA : FinishOpen(c, ERR_CANCELED);
  for (;;) {
    if (c->Media.Demux) {
      const ErrorCode r = Demuxer_ReadAhead(c->Media.Demux, 0);
      if (r == ERR_NEED_MORE_DATA) return r;
      if (r == ERR_NONE) return ProbeSucceeded(c);
      DropCandidate(c);
    } else if (ReadProbe(c) == ERR_NEED_MORE_DATA) {
      return ERR_NEED_MORE_DATA;
    }
    if (c->Media.ProbeLength <= 0 || !c->Media.Probe.Data) break;
    const ErrorCode r = WalkCandidates(c);
    if (r == kRestart) continue;  // read again through the filter
    if (r == ERR_NEED_MORE_DATA) return r;
    if (r == ERR_NONE) return ProbeSucceeded(c);
    break;
  }
  if (c->Media.Input) {
    const ErrorCode r = TryPlaylist(c);
    if (r != kRestart) return r;
  }
  FreeProbe(c);
  return ProbeFailed(c);
}

// ---------------------------------------------------------------------------
// Closing

void Player_CloseMedia(PlayerCore* c, bool keepPlayState, bool keepSelection, bool notify) {
  c->Media.Closing = 1;
  c->Playback.Resync = 0;
  c->Playback.Preroll = 0;
  c->Playback.HoldBits = 0;
  ClearOpenSeek(c);
  if (!keepPlayState) Player_ApplyPlayState(c, true);
  if (!(keepSelection && !c->Media.Demux))
    std::fill(std::begin(c->Pipeline.SelectedStream), std::end(c->Pipeline.SelectedStream), -1);
  if (c->Media.Demux) {
    Node* demux = &c->Media.Demux->Base;
    Player_ReleaseGraph(c);
    (void)Node_Set(demux, FORMAT_META, nullptr, 0);
    (void)Node_Set(demux, FORMAT_STREAMS_CHANGED, nullptr, 0);
    (void)Node_Set(demux, FORMAT_RESET_HOOK, nullptr, 0);
    c->Media.Demux = nullptr;
    Node_Release(demux);  // before its input: the reader does not own the stream
  }
  Player_ReleaseGraph(c);
  if (c->Media.Input) {
    Node* input = &c->Media.Input->Base;
    c->Media.Input = nullptr;
    (void)Node_Set(input, STREAM_META, nullptr, 0);
    Node_Release(input);
  }
  if (c->Media.InputBelow) {
    Node* below = &c->Media.InputBelow->Base;
    c->Media.InputBelow = nullptr;
    (void)Node_Set(below, STREAM_META, nullptr, 0);
    Node_Release(below);
  }
  c->Media.FailedClasses.clear();
  FreeProbe(c);
  c->Media.ProbeLength = 0;
  Lang_ClearTable(&c->Media.Tags);
  c->Playback.Position = TICK_NOT_SET;
  c->Playback.InputEnded = 0;
  c->Media.NeedsReopen = 1;
  c->Playback.Warned = 0;
  c->Playback.NetWait = 0;
  c->Media.Closing = 0;
  if (!keepPlayState) Player_UpdateKeepAwake(c);
  Player_UpdateGates(c);
  Player_UpdateRunning(c);
  if (notify) {
    RebuildAutoTitle(c);
    Player_Notify(c, PLAYER_AUTO_TITLE);
    Player_NotifyPosition(c);
  }
  c->Media.Loading = 0;
  Player_Notify(c, PLAYER_LOADING);
}

void Player_CancelAndClose(PlayerCore* c) {
  if (const OpenCompletion pending = c->Media.PendingOpen) {
    c->Media.PendingOpen = nullptr;
    (void)pending(c, ERR_CANCELED);
  }
  Player_CloseMedia(c, false, false, true);
}

// ---------------------------------------------------------------------------
// Completions

ErrorCode Player_OnOpenedDefault(PlayerCore* c, ErrorCode result) {
  if (result == ERR_CANCELED) return result;
  if (result != ERR_NONE) {
    c->Playback.Play = 0;
    c->Playback.FFwd = 0;
    Player_ApplyPlayState(c, false);
  } else if (c->Media.Demux && c->Media.Live.load()) {
    // A live stream plays as it opens (so do others with the play-at-open
    // settings).
    c->Playback.FFwd = 0;
    c->Playback.Play = 1;
    Player_ApplyPlayState(c, false);
  }
  return result;
}

namespace {

ErrorCode OpenedStarting(PlayerCore* c, ErrorCode result, bool ffwd) {
  if (result == ERR_CANCELED) return result;
  if (result != ERR_NONE || !c->Media.Demux) {
    c->Playback.Play = 0;
    c->Playback.FFwd = 0;
    Player_ApplyPlayState(c, false);
    return result != ERR_NONE ? result : ERR_INVALID_DATA;
  }
  if (ffwd) {
    c->Playback.FFwd = 1;
  } else {
    c->Playback.Play = 1;
    c->Playback.FFwd = 0;
  }
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

}  // namespace

ErrorCode Player_OnOpenedPlay(PlayerCore* c, ErrorCode result) { return OpenedStarting(c, result, false); }
ErrorCode Player_OnOpenedFFwd(PlayerCore* c, ErrorCode result) { return OpenedStarting(c, result, true); }

ErrorCode Player_StopOnError(PlayerCore* c, ErrorCode result) {
  if (result == ERR_NONE || result == ERR_CANCELED) return result;
  Player_ApplyPlayState(c, true);
  Player_NotifyPosition(c);
  return result;
}

ErrorCode Player_PassResult(PlayerCore*, ErrorCode result) { return result; }

// ---------------------------------------------------------------------------
// Tags

void Player_InitTags(PlayerCore* c) { Lang_InitTable(&c->Media.Tags, Mem_SystemAllocator(), kTagTableReserve); }
void Player_FreeTags(PlayerCore* c) { Lang_FreeTable(&c->Media.Tags); }

void Player_OnTag(void* data, FourCC tag, int32_t stream, const char16_t* text) {
  auto* c = static_cast<PlayerCore*>(data);
  if (!c) return;
  (void)Lang_SetText(&c->Media.Tags, false, tag, stream, text && text[0] ? text : nullptr);
  if (tag == kTitleTag || tag == kArtistTag) {
    RebuildAutoTitle(c);
    Player_Notify(c, PLAYER_AUTO_TITLE);
    Player_Notify(c, tag == kTitleTag ? PLAYER_TITLE : PLAYER_ARTIST);
  } else if (tag == kAlbumTag) {
    Player_Notify(c, PLAYER_ALBUM);
  }
}

int Player_ReadTag(Node* manager, FourCC tag, int32_t number, char16_t* text, size_t size) {
  PlayerCore* c = Player_Core(manager);
  if (number < 0) return FirstTag(c, tag, text, size);
  return Lang_CopyText(&c->Media.Tags, tag, number, text, size);
}

void Player_SetAutoTitle(PlayerCore* c, const char16_t* title) {
  LockGuard lock(c->Media.TitleLock);
  Wcs_Copy(c->Media.AutoTitle, CountOf(c->Media.AutoTitle), title);
}

void Player_GetAutoTitle(PlayerCore* c, char16_t* out, size_t size) {
  LockGuard lock(c->Media.TitleLock);
  Wcs_Copy(out, size, c->Media.AutoTitle);
}

// ---------------------------------------------------------------------------
// URLs and settings of the open media

bool Player_KeepListEntry(const char16_t* listUrl, const char16_t* entryUrl) {
  bool remote = false;
  Url_Scheme(listUrl, nullptr, 0, &remote);
  return !remote || NetworkUrl(entryUrl);
}

void Player_TitleFromUrl(const char16_t* url, char16_t* out, size_t size) {
  char16_t name[MAXPATH];
  Url_SplitPath(url, nullptr, 0, name, MAXPATH, name, MAXPATH);
  Str_UnderlineToSpace(out, size, name[0] ? name : url);
}

void Player_NameFromUrl(const char16_t* url, char16_t* out, size_t size) {
  Url_SplitPath(url, nullptr, 0, out, size, nullptr, 0);
  if (!out[0]) Player_DisplayUrl(url, out, size);
}

bool Player_TitleIsStandIn(const player::PlaylistItem& item) {
  if (!item.Title[0]) return false;
  char16_t name[MAXPATH];
  Url_SplitPath(item.Url, nullptr, 0, name, MAXPATH, name, MAXPATH);
  if (!name[0]) Wcs_Copy(name, MAXPATH, Url_Scheme(item.Url, nullptr, 0, nullptr));
  return Wcs_Compare(item.Title, name) == 0;
}

void Player_DisplayUrl(const char16_t* url, char16_t* out, size_t size) {
  const char16_t* rest = Url_Scheme(url, nullptr, 0, nullptr);
  size_t hostEnd = 0;
  while (rest[hostEnd] && rest[hostEnd] != u'/' && rest[hostEnd] != u'\\') ++hostEnd;
  size_t at = hostEnd;
  for (size_t i = 0; i < hostEnd; ++i)
    if (rest[i] == u'@') at = i;
  if (rest == url || at == hostEnd) {
    Wcs_Copy(out, size, url);
    return;
  }
  // Everything up to the host part, then what follows the user information.
  Wcs_CopyN(out, size, url, static_cast<size_t>(rest - url));
  Wcs_Cat(out, size, rest + at + 1);
}

void Player_ApplyLowDelay(PlayerCore* c) {
  const bool low = c->Params.LowDelay && c->Media.Live.load();
  Player_SetGraphInt(c, FLOW_LOW_DELAY, low);
  if (c->Media.Demux) (void)Node_SetBool(&c->Media.Demux->Base, FORMAT_LOW_DELAY, low);
}

filepos_t Player_StreamLength(PlayerCore* c) {
  filepos_t length = -1;
  if (!c->Media.Input || Node_Get(&c->Media.Input->Base, STREAM_LENGTH, &length, sizeof(length)) != ERR_NONE) return -1;
  return length;
}
