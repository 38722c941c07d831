// Playlist files and folders in the list: reading a playlist's entries into
// it, writing it out through a playlist class, adding the media files of a
// folder and of the storage folders.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/player/player_internal.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/datadir.h"
#include "platform/os/file.h"

using namespace player;

namespace {

constexpr int32_t kMaxDepth = 10;
// The depth counts up towards kMaxDepth, so starting at 10 - 5 = 5 lets depths 5 to 9 be listed
// and stops at 10.
constexpr int32_t kStorageDepth = kMaxDepth - 5;  // storage folders and four levels below them
constexpr char16_t kStorageTypes[] = u"AV";

// Returns null both when no node can be created and when the id names a class that is not a
// playlist format; in the second case the node is released here. A non-null result belongs to the
// caller, who releases it through its Base.
PlaylistFormat* CreateList(PlayerCore* c, FourCC id) {
  Node* node = Node_Create(c->Ctx, id);
  if (node && !Node_IsA(node, PLAYLIST_FORMAT_CLASS)) {
    Node_Release(node);
    return nullptr;
  }
  return reinterpret_cast<PlaylistFormat*>(node);
}

// The property value is a node pointer, so the address of the pointer is passed with the size of a
// pointer. A null stream sends a null node, which callers use to detach before releasing the list
// or the stream.
ErrorCode AttachStream(PlaylistFormat* list, Stream* stream) {
  Node* node = stream ? &stream->Base : nullptr;
  return Node_Set(&list->Base, PLAYLIST_STREAM, &node, sizeof(node));
}

// Reads the entries through one class; answers whether the stream was
// accepted.
bool ReadEntries(PlayerCore* c, PlaylistFormat* list, const char16_t* url, int32_t* index, bool replace) {
  char16_t folder[MAXPATH], entry[PLAYLIST_URL_SIZE], title[PLAYLIST_TITLE_SIZE], resolved[MAXPATH];
  Url_SplitPath(url, folder, MAXPATH, nullptr, 0, nullptr, 0);
  const int32_t start = *index;
  Tick length = TICK_NOT_SET;
  PlaylistItem item{};
  while (list->ReadEntry(list, entry, PLAYLIST_URL_SIZE, title, PLAYLIST_TITLE_SIZE, &length) == ERR_NONE) {
    // The buffer is both base and output of the combine, so it must be filled with the playlist's
    // folder again for every entry.
    Wcs_Copy(resolved, MAXPATH, folder);
    Url_Combine(resolved, MAXPATH, entry, resolved);
    Path_RemoveDots(resolved);
    if (!resolved[0] || !Player_KeepListEntry(url, resolved)) continue;
    item = PlaylistItem{};
    item.NotOpened = 1;
    item.LibraryId = -1;
    Player_SetItemUrl(c, &item, resolved);
    Wcs_Copy(item.Title, CountOf(item.Title), title);
    item.Length = length;
    // A failed insert ends the reading, but entries already placed stay and still make the result
    // true.
    if (!Player_PlaceListEntry(c, item, index, start, replace)) break;
  }
  return *index != start;
}

// The items to write: URL relative to the file's folder, title, length.
struct WriteItem {
  std::u16string Url;
  std::u16string Title;
  Tick Length;
};

// Writes items through a playlist class into a local file, replaced whole.
ErrorCode WriteList(PlayerCore* c, const char16_t* url, FourCC id, const std::vector<WriteItem>& items) {
  // The result is collected in memory first, so an error while the list is being written leaves an
  // existing file untouched. Only local URLs with a non-empty path get that far.
  bool remote = false;
  const char16_t* path = Url_Scheme(url, nullptr, 0, &remote);
  if (remote || !path[0]) return ERR_NOT_SUPPORTED;
  PlaylistFormat* list = CreateList(c, id);
  if (!list) return ERR_NOT_SUPPORTED;
  // A playlist class may lack WriteEntry; it is refused before the output stream is created.
  if (!list->WriteEntry) {
    Node_Release(&list->Base);
    return ERR_NOT_SUPPORTED;
  }
  auto* out = reinterpret_cast<MemoryOutputStream*>(Node_Create(c->Ctx, MEMORY_OUTPUT_CLASS));
  if (!out) {
    Node_Release(&list->Base);
    return ERR_OUT_OF_MEMORY;
  }
  ErrorCode e = AttachStream(list, &out->Base);
  if (e == ERR_NONE) {
    char16_t folder[MAXPATH], relative[MAXPATH];
    Url_SplitPath(url, folder, MAXPATH, nullptr, 0, nullptr, 0);
    for (const WriteItem& item : items) {
      Url_Relative(relative, MAXPATH, item.Url.c_str(), folder);
      (void)list->WriteEntry(list, relative, item.Title.c_str(), item.Length);
    }
    (void)list->WriteEntry(list, nullptr, nullptr, 0);
  }
  (void)AttachStream(list, nullptr);
  Node_Release(&list->Base);
  // The results of WriteEntry are ignored, so the stream's own error decides whether the collected
  // bytes may replace the file.
  if (e == ERR_NONE) e = out->Error;
  if (e == ERR_NONE) e = PlatFile_Replace(path, out->Bytes.Begin, Array_Size(&out->Bytes));
  Node_Release(&out->Base.Base);
  return e;
}

// Identifies a folder by what it is, not by its path, so two paths to one folder compare equal.
// Both fields are needed because inode numbers are unique only within one device.
struct FolderId {
  uint64_t Device;
  uint64_t Inode;
  bool operator==(const FolderId&) const = default;
};

// A null or empty type list accepts every type; otherwise each character of the string is one
// accepted type.
bool TypeWanted(const char16_t* types, char16_t type) {
  if (!types || !types[0]) return true;
  for (const char16_t* t = types; *t; ++t)
    if (*t == type) return true;
  return false;
}

// Inserts matching files from index on, descending into subfolders as they are met, and returns
// the index after the last one inserted. A folder that is too deep, already visited or cannot be
// opened returns index unchanged, so the caller carries on from the same place.
int32_t AddFolder(PlayerCore* c, int32_t index, const char16_t* folder, const char16_t* extensions,
                  const char16_t* types, int32_t depth, std::vector<FolderId>* visited) {
  // Tested before the folder is recorded as visited, so one refused for its depth can still be
  // listed when reached by a shorter way. The limit also ends the descent where no identity is
  // available, as with remote folders.
  if (depth >= kMaxDepth) return index;
  // A folder met again (through a link) is not listed twice.
  PlatFileInfo info{};
  bool remote = false;
  const char16_t* path = Url_Scheme(folder, nullptr, 0, &remote);
  if (!remote && PlatFile_Stat(path, &info) == ERR_NONE) {
    const FolderId id{info.Device, info.Inode};
    if (std::find(visited->begin(), visited->end(), id) != visited->end()) return index;
    visited->push_back(id);
  }
  Stream* dir = Stream_Create(c->Ctx, folder, SFLAG_READ | SFLAG_SILENT);
  if (!dir) return index;
  if (Stream_Vmt(dir)->OpenDir(dir, folder) == ERR_NONE) {
    const size_t folderLength = Wcs_Len(folder);
    StreamDirEntry entry{};
    while (Stream_Vmt(dir)->EnumDir(dir, extensions, true, &entry) == ERR_NONE) {
      char16_t resolved[MAXPATH];
      Wcs_Copy(resolved, MAXPATH, folder);
      Url_Combine(resolved, MAXPATH, entry.Name, resolved);
      if (Wcs_ICompareN(resolved, folder, folderLength) != 0) continue;  // a name that leaves the folder
      // Folders are followed whatever types says; the filter applies to files only.
      if (entry.Type == EXT_FOLDER) {
        index = AddFolder(c, index, resolved, extensions, types, depth + 1, visited);
      } else if (TypeWanted(types, entry.Type)) {
        const int32_t next = Player_InsertFile(Player_Node(c), index, resolved, entry.Text, 0);
        // The position moves only when the insert reports a later one, so a file that was not
        // added leaves no gap.
        if (next > index) index = next;
      }
    }
  }
  Stream_Close(dir);
  return index;
}

}  // namespace

bool Player_PlaceListEntry(PlayerCore* c, const PlaylistItem& entry, int32_t* index, int32_t start, bool replace) {
  if (!Player_InsertItem(c, *index)) return false;
  c->List.Items[static_cast<size_t>(*index)] = entry;
  ++*index;
  // With start 3, the list's own item moves from 3 to 4 on the first insert and index becomes 4,
  // which is start + 1. Item 4 is removed and index stays 4, where the second entry goes. Later
  // calls have a larger index, so the removal happens once.
  if (replace && *index == start + 1) {
    // The list's own item (right after its first entry) makes room; the
    // first entry becomes the current item in its place.
    const bool wasCurrent = c->List.Current == *index;
    Player_RemoveItem(c, *index);
    if (wasCurrent) c->List.Current = start;
  }
  Player_ListChanged(c);
  return true;
}

bool Player_LoadPlaylistFile(PlayerCore* c, const Array* classes, Stream* stream, int32_t* index,
                             const char16_t* url, const uint8_t* bytes, size_t length, int32_t refresh,
                             bool replace) {
  // With the library in use, the import takes over the whole job and no class is tried here.
  if (Player_LibraryInUse(c))
    return Player_ImportPlaylist(c, classes, stream, index, url, bytes, length, refresh, replace);
  bool consumed = false;
  for (size_t i = 0, n = Array_Count<FourCC>(classes); i < n; ++i) {
    PlaylistFormat* list = CreateList(c, Array_Data<FourCC>(classes)[i]);
    if (!list) continue;
    // An earlier class may have moved the stream, so the next one starts again just after the
    // length bytes already read, which it receives as probe data. The first class created needs no
    // seek.
    if (consumed) (void)Stream_Seek(stream, static_cast<filepos_t>(length), SEEK_ORIGIN_START);
    consumed = true;
    if (bytes && length) (void)Node_Set(&list->Base, PLAYLIST_PROBE_DATA, bytes, length);
    // A class that places no entry leaves index as it was, so the next class starts at the same
    // position.
    const bool read = AttachStream(list, stream) == ERR_NONE && list->ReadEntry &&
                      ReadEntries(c, list, url, index, replace);
    (void)AttachStream(list, nullptr);
    Node_Release(&list->Base);
    if (read) return true;
  }
  return false;
}

// The lock is held for the whole walk, subfolders included. The visited list lasts for this call
// only, so a second call can add the same folder again.
int32_t Player_AddDirectory(Node* player, int32_t index, const char16_t* folder, const char16_t* extensions,
                            const char16_t* types, int32_t depth) {
  PlayerCore* c = Player_Core(player);
  PlayerLock lock(c, false);
  std::vector<FolderId> visited;
  return AddFolder(c, index, folder, extensions, types, depth, &visited);
}

// Rebuilds the list from the storage folders, emptying it first. One visited list serves all of
// them, so a folder reachable from two storage folders is added once.
void Player_FindFiles(PlayerCore* c) {
  (void)Player_ResizeList(c, 0);
  Array extensions;
  Array_InitOn(&extensions, nullptr);
  if (Class_ListExtensions(c->Ctx, &extensions, MEDIA_CLASS, u"")) {
    const auto* list = Array_Data<char16_t>(&extensions);
    std::vector<FolderId> visited;
    char16_t folder[MAXPATH];
    // The documents folder, then the storage cards.
    for (int n = 0; n == 0 || Platform_GetStorageFolder(c->Ctx, n, folder, MAXPATH, false); ++n) {
      // Folder 0 is tested here and not in the loop condition, so its absence skips it without
      // ending the search. From 1 on, the first missing number ends the loop.
      if (n == 0 && !Platform_GetStorageFolder(c->Ctx, 0, folder, MAXPATH, false)) continue;
      (void)AddFolder(c, static_cast<int32_t>(c->List.Items.size()), folder, list, kStorageTypes, kStorageDepth,
                      &visited);
    }
  }
  Array_Free(&extensions);
  (void)Player_SelectOrder(c, 0);
}

ErrorCode Player_SavePlaylist(Node* player, const char16_t* url, FourCC playlistClass) {
  PlayerCore* c = Player_Core(player);
  std::vector<WriteItem> items;
  {
    // The items are copied under the lock and written after it is released, so the file work does
    // not hold the lock.
    PlayerLock lock(c, false);
    for (const PlaylistItem& item : c->List.Items) items.push_back({item.Url, item.Title, item.Length});
  }
  return WriteList(c, url, playlistClass, items);
}

ErrorCode Player_WritePlaylist(Node* player, const char16_t* url, FourCC playlistClass, const char16_t* const* urls,
                               const Tick* lengths, size_t count) {
  // A null URL becomes an empty string, titles are left empty, and without a lengths array every
  // length is TICK_NOT_SET. When given, both arrays must hold count elements.
  std::vector<WriteItem> items;
  for (size_t i = 0; i < count; ++i)
    items.push_back({urls[i] ? urls[i] : u"", u"", lengths ? lengths[i] : TICK_NOT_SET});
  return WriteList(Player_Core(player), url, playlistClass, items);
}
