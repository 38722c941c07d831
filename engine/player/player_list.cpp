// The playlist: item records, resizing, inserting and exchanging items,
// selecting one (which opens it), the play order with shuffle and repeat,
// and stepping to the next item at the end of media.
#include <algorithm>
#include <cstring>

#include "engine/player/player_internal.h"
#include "framework/context/credentials.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

using namespace player;

namespace {

// Keeps the media items, the order they play in and the current item. Items holds the records,
// Order a permutation of their indices, and Current is an index into Items, not into Order, so
// code that changes the number of items has to bring all three back into line. Selecting and
// stepping end in Player_OpenCurrent, which may finish at once or later through a completion. A
// step passes NextInOrder as that completion and so walks on past items that fail to open. Changes
// are announced through Player_Notify and the list hook.
constexpr uint32_t kItemKindMask = 0xf000;
// An item id packs a kind and an index: 0x2003 splits into kind 0x2000 and index 3. The mask keeps
// an index within 0 to 4095, so it is never negative.
constexpr uint32_t kItemIndexMask = 0x0fff;
constexpr uint32_t kSeedMultiplier = 134775813u;
constexpr uint32_t kSeedIncrement = 2428929u;
constexpr int kShuffleRounds = 4;

int32_t Count(const PlayerCore* c) { return static_cast<int32_t>(c->List.Items.size()); }

// Advances the linear congruential generator kept in Seed and reduces it to 0..count-1. The count
// must be above zero, since it is the divisor.
int32_t RandomPosition(PlayerCore* c, int32_t count) {
  c->List.Seed = c->List.Seed * kSeedMultiplier + kSeedIncrement;
  return static_cast<int32_t>(c->List.Seed % static_cast<uint32_t>(count));
}

// NeedsReopen keeps Player_OpenCurrent from taking its short way of seeking in the media still
// open, which belongs to the former item.
void CurrentChanged(PlayerCore* c, int32_t index) {
  c->List.Current = index;
  c->Media.NeedsReopen = 1;
  c->List.DurationSet = 0;
  Player_Notify(c, PLAYER_DURATION_SET);
}

ErrorCode NextInOrder(PlayerCore* c, ErrorCode result);

// Without shuffle the play order is the list's.
void ListOrder(PlayerCore* c) {
  c->List.Order.resize(c->List.Items.size());
  for (size_t i = 0; i < c->List.Order.size(); ++i) c->List.Order[i] = static_cast<int32_t>(i);
}

ErrorCode WriteText(void* out, size_t size, const char16_t* text) {
  // Sizes are in bytes here and in characters for Wcs_Copy; room for at least the terminator is
  // required.
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), text);
  return ERR_NONE;
}

// A text parameter's data: empty without data; never read past size.
void ReadText(const void* data, size_t size, char16_t* out, size_t count) {
  // A trailing odd byte is dropped (7 bytes give 3 characters), and count - 1 leaves room for the
  // terminator.
  const size_t n = data ? std::min(size / sizeof(char16_t), count - 1) : 0;
  Wcs_CopyN(out, count, static_cast<const char16_t*>(data), n);
}

}  // namespace

void Player_SetItemUrl(PlayerCore* c, PlaylistItem* item, const char16_t* url) {
  Url_TakeCredentials(c->Ctx, url, item->Url, CountOf(item->Url));
}

namespace {

// Next in order: the completion of the opens a step starts. A result of 0
// or ERR_CANCELED, or a call while its own open runs, ends it.
ErrorCode NextInOrder(PlayerCore* c, ErrorCode result) {
  // Player_OpenCurrent may call this completion before it returns. InOpen makes that nested call
  // hand the result straight back, so the loop below deals with the failure instead of recursing
  // once per bad item.
  if (result == ERR_NONE || result == ERR_CANCELED || c->List.Step.InOpen) return result;
  const int32_t count = Count(c);
  // Found again from Current at each entry, because an open that completes later resumes the walk
  // here with no local state left.
  int32_t p = Player_OrderPosition(c);
  for (;;) {
    // Attempts bounds the walk: without it a list in which no item opens would be tried for ever.
    if (c->List.Step.Attempts <= 0 || count == 0) return Player_StopOnError(c, ERR_NEED_MORE_DATA);
    --c->List.Step.Attempts;
    p += c->List.Step.Step;
    if (p < 0 || p >= count) {
      if (c->List.Step.Automatic && c->Params.ExitAtEnd) Player_Notify(c, PLAYER_EXIT_AT_END);
      // Only an automatic step stops at the end of the order; one the user asked for wraps round
      // whatever Repeat says.
      if (c->List.Step.Automatic && c->Params.Repeat == 0) return Player_StopOnError(c, ERR_NEED_MORE_DATA);
      Player_BuildOrder(c, false);
      // Wraps into the newly built order: with 5 items, +1 from the last gives 5 - 5 = 0 and -1
      // from the first gives -1 + 5 = 4. The clamp covers longer steps, such as +2 reaching 6,
      // where 6 - 10 = -4 becomes 0.
      p -= c->List.Step.Step * count;
      p = std::clamp(p, 0, count - 1);
    }
    const int32_t index = c->List.Order[static_cast<size_t>(p)];
    // When the same item comes up again, as with a step of 0, its media is not marked for
    // reopening, so a local one still open can simply be rewound.
    if (index != c->List.Current) CurrentChanged(c, index);
    c->List.Step.InOpen = 1;
    const ErrorCode r = Player_OpenCurrent(c, true, false, false, NextInOrder);
    c->List.Step.InOpen = 0;
    // ERR_NONE may also mean that the open still waits for data. If it fails later, NextInOrder is
    // called again and goes on with the attempts left.
    if (r == ERR_NONE || r == ERR_CANCELED) return r;
  }
}

}  // namespace

// Null when Current names no item, as in an empty list where Current is 0; callers have to check.
PlaylistItem* Player_CurrentItem(PlayerCore* c) {
  return c->List.Current >= 0 && c->List.Current < Count(c) ? &c->List.Items[static_cast<size_t>(c->List.Current)]
                                                            : nullptr;
}

// Searches Order for the current index; an index that is not there counts as position 0.
int32_t Player_OrderPosition(PlayerCore* c) {
  auto it = std::find(c->List.Order.begin(), c->List.Order.end(), c->List.Current);
  return it == c->List.Order.end() ? 0 : static_cast<int32_t>(it - c->List.Order.begin());
}

void Player_FormatListPos(PlayerCore* c, char16_t* out, size_t size) {
  const int32_t count = Count(c);
  // Current counts from 0 and the display from 1. The minimum makes an empty list read "0 / 0"
  // rather than "1 / 0".
  Fmt_Print(out, size, u"%d / %d", std::min(count, c->List.Current + 1), count);
}

void Player_ListChanged(PlayerCore* c) {
  Player_Notify(c, PLAYER_LIST_CHANGED);
  if (c->List.ListHook.Fn) c->List.ListHook.Fn(c->List.ListHook.Data, 0, 0);
}

void Player_ListResized(PlayerCore* c) {
  Player_ListChanged(c);
  Player_Notify(c, PLAYER_LIST_POS);
  Player_Notify(c, PLAYER_LIST_COUNT);
}

// Starts from list order and only ever swaps entries, so each index stays in Order exactly once.
// With keepCurrent, Current must already hold the chosen item.
void Player_BuildOrder(PlayerCore* c, bool keepCurrent) {
  const int32_t count = Count(c);
  c->List.Order.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) c->List.Order[static_cast<size_t>(i)] = i;
  // Has to come before the shuffle, as RandomPosition divides by count.
  if (count == 0) return;
  if (c->List.Shuffle)
    for (int round = 0; round < kShuffleRounds; ++round)
      for (int32_t i = 0; i < count; ++i)
        std::swap(c->List.Order[static_cast<size_t>(i)], c->List.Order[static_cast<size_t>(RandomPosition(c, count))]);
  // The item chosen plays first of a shuffled order. An order in list
  // order stays as it is: moving the current item to its front would play
  // the items before it backwards.
  if (keepCurrent && c->List.Shuffle) {
    auto it = std::find(c->List.Order.begin(), c->List.Order.end(), c->List.Current);
    // A swap, not a rotation: 3,0,2,1 with Current 2 becomes 2,0,3,1. With the chosen item in
    // front, a pass through the order still reaches all the others.
    if (it != c->List.Order.end()) std::iter_swap(it, c->List.Order.begin());
  }
}

// Grows with blank items or cuts the tail off. The play order of the items that remain is kept
// apart from the swaps that mix new ones in.
ErrorCode Player_ResizeList(PlayerCore* c, int32_t count) {
  if (count < 0 || count > PLAYER_MAX_ITEMS) return ERR_INVALID_PARAM;
  const int32_t old = Count(c);
  PlaylistItem fresh{};
  fresh.Length = TICK_NOT_SET;
  fresh.NotOpened = 1;
  fresh.LibraryId = -1;
  c->List.Items.resize(static_cast<size_t>(count), fresh);
  // Drops the indices that no longer exist; the rest keep their relative order. When the list
  // grows this removes nothing.
  c->List.Order.erase(
      std::remove_if(c->List.Order.begin(), c->List.Order.end(), [count](int32_t i) { return i >= count; }),
      c->List.Order.end());
  for (int32_t i = old; i < count; ++i) {
    c->List.Order.push_back(i);
    if (c->List.Shuffle) {
      const int32_t j = static_cast<int32_t>(c->List.Order.size()) - 1;
      // The new entry trades places with a random one, possibly itself: 2,0,1 with item 3 added is
      // 2,0,1,3, and a draw of 1 makes it 2,3,1,0.
      std::swap(c->List.Order[static_cast<size_t>(j)], c->List.Order[static_cast<size_t>(RandomPosition(c, j + 1))]);
    }
  }
  // Falls back to the first item, also when the list is now empty, where Player_CurrentItem then
  // gives null.
  if (c->List.Current >= count) CurrentChanged(c, 0);
  Player_ListResized(c);
  return ERR_NONE;
}

// Returns false only when the list is full; an index outside the list is clamped, so a large one
// appends.
bool Player_InsertItem(PlayerCore* c, int32_t index) {
  const int32_t count = Count(c);
  if (count >= PLAYER_MAX_ITEMS) return false;
  index = std::clamp(index, 0, count);
  PlaylistItem fresh{};
  fresh.Length = TICK_NOT_SET;
  fresh.NotOpened = 1;
  fresh.LibraryId = -1;
  c->List.Items.insert(c->List.Items.begin() + index, fresh);
  if (c->List.Shuffle) {
    // The shuffled order keeps naming the same items; the new one joins it
    // at a random place as a resized list's new items do.
    for (int32_t& i : c->List.Order)
      if (i >= index) ++i;
    // Indices from the insertion point up were raised first, which frees this number: 2,0,1 with
    // an insertion at 1 becomes 3,0,2 and then 3,0,2,1 before the swap.
    c->List.Order.push_back(index);
    const int32_t j = static_cast<int32_t>(c->List.Order.size()) - 1;
    std::swap(c->List.Order[static_cast<size_t>(j)], c->List.Order[static_cast<size_t>(RandomPosition(c, j + 1))]);
  } else {
    ListOrder(c);
  }
  // The current item moved up with the others: Current follows it, so the
  // list shows the item that plays and steps start from it.
  if (c->List.Current >= index && c->List.Current < count) ++c->List.Current;
  Player_ListResized(c);
  return true;
}

void Player_RemoveItem(PlayerCore* c, int32_t index) {
  const int32_t count = Count(c);
  if (index < 0 || index >= count) return;
  c->List.Items.erase(c->List.Items.begin() + index);
  if (c->List.Shuffle) {
    // The removed index goes first, then the higher ones close the gap: 3,0,2,1 without item 1 is
    // 3,0,2 and then 2,0,1.
    c->List.Order.erase(std::remove(c->List.Order.begin(), c->List.Order.end(), index), c->List.Order.end());
    for (int32_t& i : c->List.Order)
      if (i > index) --i;
  } else {
    ListOrder(c);
  }
  // Follows the current item down: Current 4 becomes 3 when item 1 is removed.
  if (c->List.Current > index) --c->List.Current;
  Player_ListResized(c);
}

ErrorCode Player_SetItem(PlayerCore* c, uint32_t id, const void* data, size_t size) {
  const uint32_t kind = id & kItemKindMask;
  const int32_t index = static_cast<int32_t>(id & kItemIndexMask);
  // An index equal to the count appends an item, except for the user word, which needs an existing
  // one.
  if (index > Count(c) || (index == Count(c) && kind == PLAYER_ITEM_USER)) return ERR_INVALID_PARAM;
  if (kind != PLAYER_ITEM_URL && kind != PLAYER_ITEM_TITLE && kind != PLAYER_ITEM_LENGTH && kind != PLAYER_ITEM_USER)
    return ERR_INVALID_PARAM;
  // Checked before the list may grow, so a call with bad data does not leave a blank item behind.
  if ((kind == PLAYER_ITEM_LENGTH || kind == PLAYER_ITEM_USER) && (!data || size != sizeof(int32_t)))
    return ERR_INVALID_DATA;
  if (index == Count(c))
    if (const ErrorCode e = Player_ResizeList(c, index + 1)) return e;
  // Taken only after the resize, which may move the items in memory.
  PlaylistItem& item = c->List.Items[static_cast<size_t>(index)];
  switch (kind) {
    case PLAYER_ITEM_URL: {
      // Makes Player_OpenCurrent open the new URL even if the former media of this item is still
      // open.
      item.NotOpened = 1;
      char16_t url[MAXPATH];
      ReadText(data, size, url, MAXPATH);
      Player_SetItemUrl(c, &item, url);
      Player_LinkItem(c, index);
      break;
    }
    case PLAYER_ITEM_TITLE: ReadText(data, size, item.Title, CountOf(item.Title)); break;
    case PLAYER_ITEM_LENGTH: std::memcpy(&item.Length, data, sizeof(item.Length)); break;
    // Returns at once: a changed user word is not announced as a list change.
    case PLAYER_ITEM_USER: std::memcpy(&item.UserWord, data, sizeof(item.UserWord)); return ERR_NONE;
  }
  Player_ListChanged(c);
  return ERR_NONE;
}

ErrorCode Player_GetItem(PlayerCore* c, uint32_t id, void* out, size_t size) {
  const int32_t index = static_cast<int32_t>(id & kItemIndexMask);
  if (index >= Count(c)) return ERR_INVALID_PARAM;
  const PlaylistItem& item = c->List.Items[static_cast<size_t>(index)];
  switch (id & kItemKindMask) {
    case PLAYER_ITEM_URL: return WriteText(out, size, item.Url);
    case PLAYER_ITEM_TITLE: return WriteText(out, size, item.Title);
    case PLAYER_ITEM_DISPLAY: {
      // The library stores the file name as the title of an untagged item
      // (its row keeps it); the list names such an item as an untagged one.
      if (item.Title[0] && !Player_TitleIsStandIn(item)) return WriteText(out, size, item.Title);
      char16_t title[MAXPATH];
      Player_NameFromUrl(item.Url, title, MAXPATH);
      return WriteText(out, size, title);
    }
    case PLAYER_ITEM_LENGTH:
    case PLAYER_ITEM_USER: {
      if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
      const int32_t v = (id & kItemKindMask) == PLAYER_ITEM_LENGTH ? item.Length : item.UserWord;
      std::memcpy(out, &v, sizeof(v));
      return ERR_NONE;
    }
    default: return ERR_INVALID_PARAM;
  }
}

void Player_SwapListItems(Node* player, int32_t a, int32_t b) {
  PlayerCore* c = Player_Core(player);
  const int32_t count = Count(c);
  if (a < 0 || b < 0 || a >= count || b >= count || a == b) return;
  // Order holds indices and is left alone, so the two items also trade places in a shuffled play
  // order.
  std::swap(c->List.Items[static_cast<size_t>(a)], c->List.Items[static_cast<size_t>(b)]);
  if (c->List.Current == a || c->List.Current == b) {
    // Current follows the item rather than the place: with Current 2, exchanging 2 and 5 makes it
    // 5.
    c->List.Current = c->List.Current == a ? b : a;
    c->List.DurationSet = 0;
    Player_Notify(c, PLAYER_DURATION_SET);
  }
  // Each item keeps its own start offset; both are opened anew.
  c->List.Items[static_cast<size_t>(a)].NotOpened = 1;
  c->List.Items[static_cast<size_t>(b)].NotOpened = 1;
  Player_ListChanged(c);
  Player_Notify(c, PLAYER_LIST_POS);
}

// Returns the index after a single inserted file, the clamped index unchanged when the list is
// full, and -1 for an empty URL. For a playlist it returns the index as the loader left it.
int32_t Player_InsertFile(Node* player, int32_t index, const char16_t* url, const char16_t* title, int32_t refresh) {
  PlayerCore* c = Player_Core(player);
  if (!url || !url[0]) return -1;
  PlayerLock lock(c, false);
  index = std::clamp(index, 0, Count(c));
  // A playlist file (by its name alone) gives its entries.
  Array lists;
  Array_InitOn(&lists, nullptr);
  (void)Class_FindForMedia(c->Ctx, &lists, PLAYLIST_FORMAT_CLASS, nullptr, url, nullptr, 0);
  bool inserted = false;
  if (Array_Count<FourCC>(&lists)) {
    // Opened silently, because failing to read it as a list is no error: the URL is then inserted
    // as an ordinary item.
    if (Stream* stream = Stream_Open(c->Ctx, url, SFLAG_READ | SFLAG_SILENT)) {
      inserted = Player_LoadPlaylistFile(c, &lists, stream, &index, url, nullptr, 0, refresh, false);
      Stream_Close(stream);
    }
  }
  Array_Free(&lists);
  if (inserted) return index;
  if (!Player_InsertItem(c, index)) return index;
  PlaylistItem& item = c->List.Items[static_cast<size_t>(index)];
  Player_SetItemUrl(c, &item, url);
  Wcs_Copy(item.Title, CountOf(item.Title), title ? title : u"");
  Player_LinkItem(c, index);
  Player_ListChanged(c);
  return index + 1;
}

// An index outside the list closes the media and counts as success. Choosing the current item
// again leaves NeedsReopen as it is, so open local media may just start over.
ErrorCode Player_SelectItem(PlayerCore* c, int32_t index, bool reshuffle, bool silent, bool localOnly) {
  c->Media.RefusedUrl.clear();  // chosen: it opens again, and says again what is wrong
  if (index < 0 || index >= Count(c)) {
    Player_CancelAndClose(c);
    return ERR_NONE;
  }
  if (index != c->List.Current) {
    c->List.Current = index;
    c->Media.NeedsReopen = 1;
    // Current must be set before this, since the new order puts that item first.
    if (reshuffle) Player_BuildOrder(c, true);
  }
  c->List.DurationSet = 0;
  Player_Notify(c, PLAYER_DURATION_SET);
  // Until the player is attached the choice is only recorded and nothing opens.
  if (!c->Threads.Attached.load()) return ERR_NONE;
  // A silent open leaves the play state alone whatever its result; otherwise the default
  // completion stops play on failure and starts a live stream.
  return Player_OpenCurrent(c, silent, localOnly, false, silent ? Player_PassResult : Player_OnOpenedDefault);
}

ErrorCode Player_SelectOrder(PlayerCore* c, int32_t position) {
  if (position < 0 || position >= static_cast<int32_t>(c->List.Order.size())) {
    Player_CancelAndClose(c);
    return ERR_NONE;
  }
  // No reshuffle, as the position was counted in the present order.
  return Player_SelectItem(c, c->List.Order[static_cast<size_t>(position)], false, false, false);
}

ErrorCode Player_Step(PlayerCore* c, int32_t step, bool automatic, bool failed) {
  if (c->List.Items.empty()) {
    Player_CancelAndClose(c);
    return ERR_NEED_MORE_DATA;
  }
  // Repeat 2 plays the same item again, but not after it failed, which would retry a broken item
  // without end.
  if (c->Params.Repeat == 2 && automatic) {
    if (failed) return Player_StopOnError(c, ERR_NEED_MORE_DATA);
    return Player_OpenCurrent(c, true, false, false, Player_StopOnError);
  }
  // After a failure the current item is not tried again: 5 items leave 4 attempts. A step of 0
  // gets one, to open the current item anew.
  c->List.Step = StepState{step, step != 0 ? Count(c) - (failed ? 1 : 0) : 1, automatic, 0};
  // The error passed in only gets past the check at the top of NextInOrder, which would end the
  // walk on ERR_NONE.
  return NextInOrder(c, ERR_NEED_MORE_DATA);
}

void Player_StoreTitle(PlayerCore* c) {
  PlaylistItem* item = Player_CurrentItem(c);
  if (!item || item->NotOpened || Player_LibraryInUse(c)) return;
  char16_t text[256];
  // Requires a title or artist tag, because without one the automatic title may be just the name
  // taken from the URL. The text read here is only a test and is overwritten below.
  if (!Player_ReadTag(Player_Node(c), FOURCC("TIT2"), -1, text, CountOf(text)) &&
      !Player_ReadTag(Player_Node(c), FOURCC("TPE1"), -1, text, CountOf(text)))
    return;
  Player_GetAutoTitle(c, text, CountOf(text));
  if (Wcs_Compare(item->Title, text) == 0) return;
  Wcs_Copy(item->Title, CountOf(item->Title), text);
  Player_ListChanged(c);
}

// Fills in a length only while none is known; one already stored is kept.
void Player_StoreLength(PlayerCore* c, Tick duration) {
  PlaylistItem* item = Player_CurrentItem(c);
  if (!item || item->NotOpened || item->Length != TICK_NOT_SET || duration == TICK_NOT_SET) return;
  item->Length = duration;
  Player_ListChanged(c);
  c->List.DurationSet = 1;
  Player_Notify(c, PLAYER_DURATION_SET);
}

namespace {

constexpr Tick kRestartAfter = 2 * TICKSPERSEC;  // Prev later than this into an item restarts it
constexpr int32_t kPodRefresh = 10800;           // seconds between refreshes of a feed

// Appends url (or the entries of the list it names) and plays the first
// item appended.
ErrorCode OpenAppended(PlayerCore* c, const void* data, size_t size, int32_t refresh) {
  char16_t url[MAXPATH];
  ReadText(data, size, url, MAXPATH);
  const int32_t count = Count(c);
  // The first new item has index count, so a return of count or less means nothing was added: with
  // 5 items, one file gives 6 and a full list 5.
  if (Player_InsertFile(Player_Node(c), count, url, nullptr, refresh) <= count) return ERR_INVALID_DATA;
  (void)Player_SelectItem(c, count, false, false, false);
  // Play once the pending open completes, without starting another.
  c->Playback.Play = 1;
  c->Playback.FFwd = 0;
  Player_ApplyPlayState(c, false);
  return ERR_NONE;
}

}  // namespace

ErrorCode Player_ListCommand(PlayerCore* c, uint32_t id, const void* data, size_t size) {
  switch (id) {
    case PLAYER_NEXT:
      if (Player_StepChapter(c, +1)) return ERR_NONE;
      [[fallthrough]];
    case PLAYER_NEXT_AUTO:
      Player_ClearResume(c);
      // Steps as if the item had ended, so Repeat applies: 2 replays the item and 0 stops after
      // the last. The file commands below pass false and wrap instead.
      return Player_Step(c, +1, true, false);
    case PLAYER_NEXT_FILE:
    case PLAYER_PREV_FILE:
      Player_ClearResume(c);
      return Player_Step(c, id == PLAYER_NEXT_FILE ? +1 : -1, false, false);
    case PLAYER_PREV:
      if (Player_StepChapter(c, -1)) return ERR_NONE;
      // Restarting instead of going back needs a data argument, timed media and a position past
      // the limit.
      if (data && c->Media.Demux && c->Media.Timed.load() && Player_GetPosition(c, nullptr) > kRestartAfter) {
        Player_ResetOutputCounters(c);
        return Player_Seek(c, 0, nullptr, true);
      }
      Player_ClearResume(c);
      return Player_Step(c, -1, false, false);
    case PLAYER_STOP:
      Player_ClearResume(c);
      Player_ApplyPlayState(c, true);
      // A live stream is closed, while other media goes through a step of 0, which opens the
      // current item again and so returns it to its beginning.
      if (c->Media.Live.load())
        Player_CancelAndClose(c);
      else
        (void)Player_Step(c, 0, false, false);
      Player_SetVideoStopped(c, true);
      return ERR_INVALID_PARAM;
    case PLAYER_CLOSE_MEDIA:
      Player_CancelAndClose(c);
      return ERR_INVALID_PARAM;
    case PLAYER_SELECT_AT_START: {
      int32_t index = 0;
      if (!data || size != sizeof(index)) return ERR_INVALID_DATA;
      std::memcpy(&index, data, sizeof(index));
      // Network items are not reopened at start-up (no setting asks for it).
      return Player_SelectItem(c, index, true, true, true);
    }
    case PLAYER_OPEN: return OpenAppended(c, data, size, 0);
    case PLAYER_OPEN_POD: return OpenAppended(c, data, size, kPodRefresh);
    default: return ERR_INVALID_PARAM;
  }
}

// Overwrites the items from Start on and grows the list only where the range passes its end;
// existing items are not shifted.
ErrorCode Player_BulkInsert(PlayerCore* c, const void* data, size_t size) {
  PlayerBulkInsert bulk{};
  if (!data || size != sizeof(bulk)) return ERR_INVALID_PARAM;
  std::memcpy(&bulk, data, sizeof(bulk));
  if (bulk.Start < 0 || bulk.Number < 0 || (bulk.Number > 0 && !bulk.Urls)) return ERR_INVALID_PARAM;
  // Summed in 64 bits so that large values cannot overflow, then capped at the list limit. Start 2
  // and Number 3 give 5, so items 2 to 4 are written.
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{bulk.Start} + bulk.Number, PLAYER_MAX_ITEMS));
  if (end > Count(c))
    if (const ErrorCode e = Player_ResizeList(c, end)) return e;
  for (int32_t i = bulk.Start; i < end; ++i) {
    PlaylistItem& item = c->List.Items[static_cast<size_t>(i)];
    const char16_t* url = bulk.Urls[i - bulk.Start];
    item.NotOpened = 1;
    Player_SetItemUrl(c, &item, url ? url : u"");
    item.StartOffset = bulk.StartOffsets ? bulk.StartOffsets[i - bulk.Start] : 0;
    Player_LinkItem(c, i);
  }
  // The current item was replaced: it opens anew.
  if (c->List.Current >= bulk.Start && c->List.Current < end) c->Media.NeedsReopen = 1;
  Player_ListChanged(c);
  return ERR_NONE;
}
