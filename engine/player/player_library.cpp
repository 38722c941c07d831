// The player's list in the media library: each item's library row, the
// list as library ids (LibraryList), playlist files imported into the
// library, the resume position of the current item, and the list and
// place stored in the state row when the player detaches. The library is
// reached through its manager's link (engine/graph/library_link.h); without it
// none of this runs and the list lives in the player (and config.xml).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/graph/library_link.h"
#include "engine/player/player_internal.h"
#include "framework/context/platform.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

constexpr FourCC kResumeNum = FOURCC("RSUM");
constexpr FourCC kResumeDen = FOURCC("RSUN");
constexpr FourCC kStartOffset = FOURCC("STRT");
constexpr FourCC kTitle = FOURCC("TIT2");
constexpr size_t kLibraryPath = 1024;  // units read for a library item's path
constexpr Tick kStartOffsetUnit = 16;  // ticks per unit of a start offset

// The library's lock while a worker thread reads what it just imported.
class LinkLock {
 public:
  explicit LinkLock(PlayerCore* c) : c_(c) { c_->Library->Lock(c_->Browser); }
  ~LinkLock() { c_->Library->Unlock(c_->Browser); }
  LinkLock(const LinkLock&) = delete;
  LinkLock& operator=(const LinkLock&) = delete;

 private:
  PlayerCore* c_;
};

// Writes the resume pair of the current item.
void WriteResume(PlayerCore* c, int32_t num, int32_t den) {
  const PlaylistItem* item = Player_CurrentItem(c);
  if (!Player_LibraryInUse(c) || !item || item->LibraryId < 0) return;
  (void)c->Library->SetItemInt(c->Browser, item->LibraryId, kResumeNum, num);
  (void)c->Library->SetItemInt(c->Browser, item->LibraryId, kResumeDen, den);
}

// The percentage as a resume pair: both 0 when it is not known (or does
// not fit 32 bits).
void PercentPair(PlayerCore* c, int32_t* num, int32_t* den) {
  Fraction percent{};
  *num = *den = 0;
  if (Player_GetPercent(c, &percent, false) != ERR_NONE || percent.Num < 0 || percent.Den <= 0) return;
  *num = static_cast<int32_t>(percent.Num);
  *den = static_cast<int32_t>(percent.Den);
}

// The list entry of library item id: its path, start offset and title (the
// library's title, which an imported list's entry title has set). False
// when id names no item.
bool ReadLibraryItem(PlayerCore* c, int32_t id, PlaylistItem* item) {
  *item = PlaylistItem{};
  item->Length = TICK_NOT_SET;
  item->NotOpened = 1;
  item->LibraryId = -1;
  if (id < 0 || !c->Library->IsItem(c->Browser, id)) return false;
  char16_t path[kLibraryPath];
  if (c->Library->GetItemPath(c->Browser, id, path, kLibraryPath) != ERR_NONE) path[0] = 0;
  Wcs_Copy(item->Url, CountOf(item->Url), path);
  if (c->Library->GetItemText(c->Browser, id, kTitle, item->Title, CountOf(item->Title)) != ERR_NONE)
    item->Title[0] = 0;
  int32_t start = 0;
  if (c->Library->GetItemInt(c->Browser, id, kStartOffset, &start) != ERR_NONE) start = 0;
  item->StartOffset = start;
  item->LibraryId = id;
  return true;
}

}  // namespace

bool Player_LibraryInUse(const PlayerCore* c) { return c->Browser != nullptr; }

void Player_ConnectLibrary(PlayerCore* c) {
  if (c->Browser || c->Threads.ShutDown) return;
  const Platform* p = Platform_Of(c->Ctx);
  if (p && !p->Database) return;
  Node* hub = Node_FindSingleton(c->Ctx, LIBRARY_HUB_CLASS);
  const auto* link = hub ? reinterpret_cast<const LibraryLink*>(Node_Meta(hub, LIBRARY_LINK, META_CONST)) : nullptr;
  Node* browser = link ? link->GetBrowser(hub, LIBRARY_PLAYER_BROWSER) : nullptr;
  if (!browser) return;
  int32_t pane = 0;
  if (link->AddPane(browser, &pane) != ERR_NONE) return;
  PlayerLock lock(c, true);
  c->LibraryHub = Node_AddRef(hub);
  c->Library = link;
  c->Browser = Node_AddRef(browser);
  c->PaneId = pane;
  // Items already in the list find their rows.
  for (size_t i = 0; i < c->List.Items.size(); ++i) Player_LinkItem(c, static_cast<int32_t>(i));
}

void Player_DisconnectLibrary(PlayerCore* c) {
  Node *browser, *hub;
  const LibraryLink* link;
  int32_t pane;
  {
    PlayerLock lock(c, true);
    browser = c->Browser;
    hub = c->LibraryHub;
    link = c->Library;
    pane = c->PaneId;
    c->Browser = c->LibraryHub = nullptr;
    c->Library = nullptr;
    for (PlaylistItem& item : c->List.Items) item.LibraryId = -1;
  }
  if (!browser) return;
  (void)link->RemovePane(browser, pane);
  Node_Release(browser);
  Node_Release(hub);
}

void Player_LinkItem(PlayerCore* c, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(c->List.Items.size())) return;
  PlaylistItem& item = c->List.Items[static_cast<size_t>(index)];
  item.LibraryId = -1;
  if (Player_LibraryInUse(c) && item.Url[0]) item.LibraryId = c->Library->FindOrAddItem(c->Browser, item.Url, item.StartOffset);
}

void Player_StoreResume(PlayerCore* c) {
  if (!Player_LibraryInUse(c)) return;
  int32_t num, den;
  PercentPair(c, &num, &den);
  WriteResume(c, num, den);
}

void Player_ClearResume(PlayerCore* c) { WriteResume(c, 0, 0); }

int32_t Player_CurrentLibraryId(PlayerCore* c) {
  const PlaylistItem* item = Player_CurrentItem(c);
  return item && Player_LibraryInUse(c) ? item->LibraryId : -1;
}

ErrorCode Player_GetLibraryList(PlayerCore* c, Array* out) {
  if (!out) return ERR_INVALID_DATA;
  Array_Clear(out);
  if (!Player_LibraryInUse(c)) return ERR_NONE;
  for (const PlaylistItem& item : c->List.Items)
    if (item.LibraryId >= 0 && c->Library->IsItem(c->Browser, item.LibraryId) &&
        !Array_Append(out, &item.LibraryId, sizeof(item.LibraryId), 0))
      return ERR_OUT_OF_MEMORY;
  return ERR_NONE;
}

ErrorCode Player_SetLibraryList(PlayerCore* c, const int32_t* given, size_t count) {
  if (!Player_LibraryInUse(c)) return ERR_INVALID_PARAM;
  const int32_t former = Player_CurrentLibraryId(c);
  count = given ? std::min<size_t>(count, PLAYER_MAX_ITEMS) : 0;
  const std::vector<int32_t> ids(given, given + count);
  if (const ErrorCode e = Player_ResizeList(c, static_cast<int32_t>(count))) return e;
  int32_t current = -1;
  for (size_t i = 0; i < count; ++i) {
    // An id that names no item (any more) leaves an empty entry.
    if (!ReadLibraryItem(c, ids[i], &c->List.Items[i])) continue;
    if (current < 0 && former >= 0 && ids[i] == former) current = static_cast<int32_t>(i);
  }
  // The former item where the list still holds it stays current and goes
  // on playing (a list reordered around it); otherwise the item now at
  // the current place opens anew.
  if (current >= 0) c->List.Current = current;
  else c->Media.NeedsReopen = 1;
  Player_ListChanged(c);
  // The set itself answers as a read-only param would: the list was taken.
  return ERR_INVALID_PARAM;
}

bool Player_ImportPlaylist(PlayerCore* c, const Array* classes, Stream* stream, int32_t* index, const char16_t* url,
                           const uint8_t* bytes, size_t length, int32_t refresh, bool replace) {
  std::vector<PlaylistItem> entries;
  {
    // The import and the read of its items run under the library's lock,
    // taken after the player's: the items cannot change in between.
    LinkLock lock(c);
    const int32_t row = c->Library->ImportPlaylist(c->LibraryHub, classes, stream, url, bytes, length, refresh);
    if (row < 0) return false;
    Array ids{};
    if (c->Library->GetPlaylistItems(c->Browser, row, &ids) == ERR_NONE) {
      PlaylistItem entry;
      for (size_t i = 0, n = Array_Count<int32_t>(&ids); i < n; ++i) {
        // The list file's own item is gone from the library (a list naming
        // itself); a remote list names no local file.
        if (!ReadLibraryItem(c, Array_Data<int32_t>(&ids)[i], &entry) || !entry.Url[0] ||
            !Player_KeepListEntry(url, entry.Url))
          continue;
        entries.push_back(entry);
      }
    }
    Array_Free(&ids);
  }
  // The entries join the list as a list read without the library does; the
  // items already there keep their records (and titles).
  *index = std::clamp<int32_t>(*index, 0, static_cast<int32_t>(c->List.Items.size()));
  const int32_t start = *index;
  for (const PlaylistItem& entry : entries)
    if (!Player_PlaceListEntry(c, entry, index, start, replace)) break;
  return *index != start;
}

ErrorCode Player_StoreLibraryState(PlayerCore* c) {
  if (!Player_LibraryInUse(c)) return ERR_NOT_SUPPORTED;
  Player_StoreResume(c);
  // Entries without a library row (or whose row is gone) are left out; the
  // index counts the rest.
  std::vector<int32_t> ids;
  int32_t index = -1;
  for (size_t i = 0; i < c->List.Items.size(); ++i) {
    if (static_cast<int32_t>(i) == c->List.Current) index = static_cast<int32_t>(ids.size());
    const int32_t id = c->List.Items[i].LibraryId;
    if (id >= 0 && c->Library->IsItem(c->Browser, id)) ids.push_back(id);
  }
  Array list{};
  if (!ids.empty() && !Array_Append(&list, ids.data(), ids.size() * sizeof(int32_t), 0)) return ERR_OUT_OF_MEMORY;
  ErrorCode e = c->Library->SetStateList(c->Browser, &list);
  Array_Free(&list);
  int32_t num, den;
  PercentPair(c, &num, &den);
  if (e == ERR_NONE)
    e = c->Library->SetNowPlaying(c->Browser, index, c->Pipeline.SelectedStream[PACKET_AUDIO],
                                  c->Pipeline.SelectedStream[PACKET_VIDEO], c->Pipeline.SelectedStream[PACKET_SUBTITLE],
                                  num, den);
  return e;
}

Tick Player_LibraryStartTime(const PlayerCore* c, const PlaylistItem& item) {
  if (!Player_LibraryInUse(c) || item.StartOffset <= 0) return TICK_NOT_SET;
  return static_cast<Tick>(std::min<int64_t>(int64_t{item.StartOffset} * kStartOffsetUnit, INT32_MAX));
}
