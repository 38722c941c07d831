// The channel views: the channel binding, the grid of the current page's
// entries and one entry's gadget.
#include <cassert>
#include <cstring>

#include "app/library_views/channel_views.h"
#include "app/library_views/library_view_common.h"
#include "app/library_views/library_views.h"
#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/object/value_text.h"
#include "framework/text/wcs.h"
#include "net/channels/channel.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"
#include "ui/skin/expr.h"
#include "ui/skin/template.h"
#include "ui/gadget/window_base.h"

using gadget_detail::GadgetHold;

namespace {

// Null and nodes of another class both come out as null, so callers test one pointer. The cast
// needs the Node to sit at the very start of a Channel.
Channel* AsChannel(Node* n) { return n && Node_IsA(n, CHANNEL_CLASS) ? reinterpret_cast<Channel*>(n) : nullptr; }
ChannelEntry* AsEntry(Node* n) {
  return n && Node_IsA(n, CHANNEL_ENTRY_CLASS) ? reinterpret_cast<ChannelEntry*>(n) : nullptr;
}
// The size must be exactly 4 bytes, or nothing is written. Bool answers go through here too,
// widened to 0 or 1, so a reader of an availability passes an int32_t and not a bool.
ErrorCode WriteInt(void* out, size_t size, int32_t v) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = v;
  return ERR_NONE;
}

// --- ChannelView ------------------------------------------------------------------------------

ChannelView* AsView(void* p) { return static_cast<ChannelView*>(p); }
Node* ViewNode(ChannelView* v) { return Gadget_Node(&v->Base); }
Channel* ViewChannel(ChannelView* v) { return AsChannel(v->Channel); }
// Works on the view's copies, not on the channel's flags, so the answers of GetAvailable change in
// step with the notices OnBusy sends.
bool Busy(ChannelView* v) { return v->QueryBusy || v->SectionBusy; }

// The four params whose availability depends on the busy copies. The text query is left out
// because its availability rests on the channel alone; SetChannel announces that one.
void NotifyAvailability(ChannelView* v) {
  for (uint32_t id : {CHANNEL_VIEW_RESULTS, CHANNEL_VIEW_NEXT_PAGE, CHANNEL_VIEW_PREV_PAGE, CHANNEL_VIEW_SORT})
    Node_Notify(ViewNode(v), id | CHANNEL_VIEW_AVAILABLE);
}

// The skin's script runs first, the listeners hear of it second. What the script reads must
// therefore be in place before this call.
void RunOnQuery(ChannelView* v) {
  (void)SkinExpr_Run(ViewNode(v), CHANNEL_VIEW_ON_QUERY);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_ON_QUERY);
}

// After a section change or a query: the section, the results, the
// page and sort availabilities, OnQuery and the sort with its choices.
void AnnounceQuery(ChannelView* v) {
  // The notices carry only an id, and whoever hears one reads the value back through the getters.
  // SetSection and SetTextQuery therefore store Section before they come here.
  Node_Notify(ViewNode(v), CHANNEL_VIEW_SECTION);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_RESULTS);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_NEXT_PAGE | CHANNEL_VIEW_AVAILABLE);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_PREV_PAGE | CHANNEL_VIEW_AVAILABLE);
  RunOnQuery(v);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_SORT | CHANNEL_VIEW_AVAILABLE);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_SORT);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_SORT | PARAM_ENUM_LIST);
}

// Serves both busy params: comparing the copies with the channel's flags tells which one changed.
// With QueryBusy 0 here and 1 in the channel, the copy becomes 1 and two notices go out, while an
// equal SectionBusy stays silent. SetChannel also calls it directly to take over the state of a
// new channel.
int OnBusy(void* data) {
  ChannelView* v = AsView(data);
  Channel* c = ViewChannel(v);
  if (!c) return 0;
  if (v->QueryBusy != c->QueryBusy) {
    // Stored before the notices, because a listener that asks for the results' availability gets
    // an answer computed from this copy.
    v->QueryBusy = c->QueryBusy;
    Node_Notify(ViewNode(v), CHANNEL_VIEW_QUERY_BUSY);
    Node_Notify(ViewNode(v), CHANNEL_VIEW_RESULTS | CHANNEL_VIEW_AVAILABLE);
  }
  if (v->SectionBusy != c->SectionBusy) {
    v->SectionBusy = c->SectionBusy;
    Node_Notify(ViewNode(v), CHANNEL_VIEW_SECTION_BUSY);
  }
  return 0;
}

// A changed set of sections can also change what the current number means, so the value is
// announced along with its choices.
int OnSections(void* data) {
  Node_Notify(ViewNode(AsView(data)), CHANNEL_VIEW_SECTION);
  Node_Notify(ViewNode(AsView(data)), CHANNEL_VIEW_SECTION | PARAM_ENUM_LIST);
  return 0;
}

// Listens to the channel's result count, while the value announced is the total that GetResults
// reads. The availabilities follow because a new result can change whether there is a next or
// previous page.
int OnResults(void* data) {
  Node_Notify(ViewNode(AsView(data)), CHANNEL_VIEW_RESULTS);
  NotifyAvailability(AsView(data));
  return 0;
}

// Adds or removes the same four registrations from one table, so the two directions cannot drift
// apart. It works on v->Channel as it stands, so it has to run before that pointer is replaced and
// again afterwards.
void Listen(ChannelView* v, bool on) {
  Node* c = v->Channel;
  if (!c) return;
  const std::pair<uint32_t, ListenerFn> listeners[] = {{CHANNEL_SECTION_BUSY, OnBusy},
                                                       {CHANNEL_SECTION | PARAM_ENUM_LIST, OnSections},
                                                       {CHANNEL_QUERY_BUSY, OnBusy},
                                                       {CHANNEL_RESULT_COUNT, OnResults}};
  for (const auto& [id, fn] : listeners) {
    if (on) Node_AddListener(c, id, fn, v);
    else Node_RemoveListener(c, id, fn, v);
  }
}

void SetChannel(ChannelView* v, Node* channel) {
  // Setting the same node again must not get further, or the section would be forgotten and all
  // the notices repeated.
  if (channel == v->Channel) return;
  // Has to come while v->Channel is still the old node; otherwise the old channel would keep
  // calling back into this view.
  Listen(v, false);
  // The new reference is taken before the old one is dropped, so a node kept alive only through
  // the old channel survives the change.
  if (channel) Node_AddRef(channel);
  Node_Release(v->Channel);
  v->Channel = channel;
  // With the copies at 0, the OnBusy call below notices a new channel that is already busy: 0
  // against 1 differs and is announced.
  v->QueryBusy = v->SectionBusy = 0;
  v->Section = -1;
  Listen(v, true);
  (void)OnBusy(v);
  // These go out for a null channel too, so the getters have to cope without one: GetIconPath
  // gives an empty string and GetAvailable gives 0.
  Node_Notify(ViewNode(v), CHANNEL_VIEW_CHANNEL);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_TEXT_QUERY | CHANNEL_VIEW_AVAILABLE);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_LOGO);
  Node_Notify(ViewNode(v), CHANNEL_VIEW_ICON);
}

// Only Section needs a start value other than zero, since 0 is a possible section. SetChannel
// reads and releases the old Channel pointer, so the object's memory has to arrive zeroed.
ErrorCode ViewCreate(ChannelView* v) {
  v->Section = -1;
  return ERR_NONE;
}
// Going through SetChannel takes the listeners off as well as dropping the reference. They carry
// the view as their data, so they must be gone before its memory is.
void ViewDelete(ChannelView* v) { SetChannel(v, nullptr); }

// A class other than the current channel's makes a channel of it.
ErrorCode SetClass(ChannelView* v, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(FourCC)) return ERR_INVALID_PARAM;
  const FourCC id = *static_cast<const FourCC*>(data);
  // The same class again keeps the existing channel, with its section and its results.
  if (v->Channel && Node_ClassId(v->Channel) == id) return ERR_NONE;
  Node* channel = id ? Node_Create(ViewNode(v), id) : nullptr;
  // An id that creates nothing, or a node that is no channel, is refused here, and the view keeps
  // the channel it had. An id of 0 skips this test and clears the channel below.
  if (id && !AsChannel(channel)) {
    Node_Release(channel);
    return ERR_NOT_SUPPORTED;
  }
  SetChannel(v, channel);
  Node_Release(channel);  // the view holds its own reference
  return ERR_NONE;
}

// Writes the bare pointer, null without a channel, and adds no reference here.
ErrorCode GetChannel(ChannelView* v, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  *static_cast<Node**>(out) = v->Channel;
  return ERR_NONE;
}

// No channel is an error, while -1 is a valid answer: there is a channel, but no section is chosen
// or a text query took its place.
ErrorCode GetSection(ChannelView* v, uint32_t, void* out, size_t size) {
  if (!v->Channel) return ERR_NOT_SUPPORTED;
  return WriteInt(out, size, v->Section);
}
ErrorCode GetSectionChoices(ChannelView* v, uint32_t, void* out, size_t size) {
  if (!v->Channel) return ERR_NOT_SUPPORTED;
  return Node_Get(v->Channel, CHANNEL_SECTION | PARAM_ENUM_LIST, out, size);
}
// The channel is asked first. If it refuses, Section keeps its old value and nothing is announced.
// The number's range is not checked here; that is left to SelectSection.
ErrorCode SetSection(ChannelView* v, uint32_t, const void* data, size_t size) {
  Channel* c = ViewChannel(v);
  if (!c) return ERR_NOT_SUPPORTED;
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t section = *static_cast<const int32_t*>(data);
  GadgetHold hold(&v->Base);
  if (const ErrorCode err = Channel_Vmt(c)->SelectSection(c, section)) return err;
  v->Section = section;
  AnnounceQuery(v);
  return ERR_NONE;
}

ErrorCode SetTextQuery(ChannelView* v, uint32_t, const void* data, size_t size) {
  Channel* c = ViewChannel(v);
  char16_t text[MAXPATH] = {};
  // The size counts bytes and is halved into UTF-16 units: 10 bytes are 5 units. Null or too short
  // data leaves the zeroed buffer as an empty text, which the next line refuses.
  if (data && size >= sizeof(char16_t)) Wcs_CopyN(text, MAXPATH, static_cast<const char16_t*>(data), size / 2);
  if (!c || !text[0]) return ERR_INVALID_DATA;
  GadgetHold hold(&v->Base);
  if (const ErrorCode err = Channel_Vmt(c)->QueryText(c, text)) return err;
  // The results no longer belong to a section, so none is shown as chosen. This happens only once
  // the channel has accepted the query.
  v->Section = -1;
  AnnounceQuery(v);
  return ERR_NONE;
}

// One body serves both page events, with Next fixed at compile time. The busy test reads the
// channel's own flag, not the view's copy, so a query that has just started already blocks paging.
template <bool Next>
ErrorCode Page(ChannelView* v) {
  Channel* c = ViewChannel(v);
  if (!c || c->QueryBusy) return ERR_INVALID_DATA;
  GadgetHold hold(&v->Base);
  const ErrorCode err = Next ? Channel_Vmt(c)->NextPage(c) : Channel_Vmt(c)->PreviousPage(c);
  if (err) return err;
  // Section and sort stay as they are when only the page changes, so this sends less than
  // AnnounceQuery does.
  NotifyAvailability(v);
  RunOnQuery(v);
  return ERR_NONE;
}

// The view keeps no copy of the sort order. Reading, choosing and listing the choices all go to
// the channel's order param.
ErrorCode GetSort(ChannelView* v, uint32_t, void* out, size_t size) {
  if (!v->Channel) return ERR_NOT_SUPPORTED;
  return Node_Get(v->Channel, CHANNEL_ORDER, out, size);
}
ErrorCode GetSortChoices(ChannelView* v, uint32_t, void* out, size_t size) {
  if (!v->Channel) return ERR_NOT_SUPPORTED;
  return Node_Get(v->Channel, CHANNEL_ORDER | PARAM_ENUM_LIST, out, size);
}
// A channel that cannot be ordered at the moment ignores the value and the answer is ERR_NONE. The
// availabilities and OnQuery follow in each case, and an error from the channel is returned only
// after them.
ErrorCode SetSort(ChannelView* v, uint32_t, const void* data, size_t size) {
  Channel* c = ViewChannel(v);
  if (!c) return ERR_NOT_SUPPORTED;
  GadgetHold hold(&v->Base);
  ErrorCode err = ERR_NONE;
  if (Channel_Vmt(c)->CanOrder(c)) err = Node_Set(v->Channel, CHANNEL_ORDER, data, size);
  NotifyAvailability(v);
  RunOnQuery(v);
  return err;
}

// Id is the channel's param, not the view's: the logo reads CHANNEL_LARGE_ICON and the icon reads
// CHANNEL_ICON.
template <uint32_t Id>
ErrorCode GetIconPath(ChannelView* v, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // Emptied first, so a view without a channel answers a valid empty string together with
  // ERR_NONE.
  static_cast<char16_t*>(out)[0] = 0;
  return v->Channel ? Node_Get(v->Channel, Id, out, size) : ERR_NONE;
}

// This is the channel's total, not the ResultCount of the current page that sizes the grid.
// Without a channel it is 0.
ErrorCode GetResults(ChannelView* v, uint32_t, void* out, size_t size) {
  return WriteInt(out, size, v->Channel ? Node_GetInt(v->Channel, CHANNEL_TOTAL_COUNT) : 0);
}

// Answers for five params. The id arrives with the availability bit set and is masked before the
// switch: 0x4010a becomes 0x10a, the next page. No channel, or an id not listed, gives 0 and not
// an error.
ErrorCode GetAvailable(ChannelView* v, uint32_t id, void* out, size_t size) {
  Channel* c = ViewChannel(v);
  bool on = false;
  if (c) {
    switch (id & ~CHANNEL_VIEW_AVAILABLE) {
      // Not held back by the busy copies, unlike the other four: a text query may be entered while
      // another query runs.
      case CHANNEL_VIEW_TEXT_QUERY: on = c->CanQueryText != 0; break;
      case CHANNEL_VIEW_RESULTS: {
        // A negative total means that there is no count to show. Starting at -1 keeps that meaning
        // if the channel reports success without writing. A total of 0 still counts as available.
        int32_t total = -1;
        on = !Busy(v) && Node_Get(v->Channel, CHANNEL_TOTAL_COUNT, &total, sizeof(total)) == ERR_NONE && total >= 0;
        break;
      }
      case CHANNEL_VIEW_NEXT_PAGE: on = !Busy(v) && Channel_Vmt(c)->HasNextPage(c); break;
      case CHANNEL_VIEW_PREV_PAGE: on = !Busy(v) && Channel_Vmt(c)->HasPreviousPage(c); break;
      case CHANNEL_VIEW_SORT: on = !Busy(v) && Channel_Vmt(c)->CanOrder(c); break;
      default: break;
    }
  }
  return WriteInt(out, size, on);
}

// --- ChannelItem ----------------------------------------------------------------------------

struct EntryField {
  // The item's param id without the availability bit; FindEntryField strips that bit before it
  // compares.
  uint32_t Id;
  const char16_t* Name;
  uint32_t Source;  // the entry's param
  uint32_t Type;    // of the item's param
};
// One row per field drives the lookup, the notices of SrcChanged and the class block. The block
// picks the rows by index with ENTRY_FIELD(0) to ENTRY_FIELD(10), so a new row also needs a new
// ENTRY_FIELD there. Duration and date are strings here although the entry holds numbers, because
// ReadField formats them.
constexpr EntryField kEntryFields[] = {
    {0x210, u"Title", CHANNEL_ENTRY_TITLE, TYPE_STRING},
    {0x211, u"Author", CHANNEL_ENTRY_AUTHOR, TYPE_STRING},
    {0x212, u"Duration", CHANNEL_ENTRY_DURATION, TYPE_STRING},
    {0x213, u"Thumbnail", CHANNEL_ENTRY_THUMBNAIL, TYPE_STRING},
    {0x214, u"Date", CHANNEL_ENTRY_PUBLISHED, TYPE_STRING},
    {0x215, u"Rating", CHANNEL_ENTRY_RATING, TYPE_INT},
    {0x216, u"Views", CHANNEL_ENTRY_VIEWS, TYPE_INT},
    {0x217, u"Category", CHANNEL_ENTRY_CATEGORY, TYPE_STRING},
    {0x218, u"Tags", CHANNEL_ENTRY_KEYWORDS, TYPE_STRING},
    {0x219, u"Description", CHANNEL_ENTRY_DESCRIPTION, TYPE_STRING},
    {0x21a, u"Playable", CHANNEL_ENTRY_PLAYABLE, TYPE_BOOL},
};
// Accepts an id with or without the availability bit: 0x40215 and 0x215 both find the rating.
const EntryField* FindEntryField(uint32_t id) {
  for (const EntryField& f : kEntryFields)
    if (f.Id == (id & ~CHANNEL_VIEW_AVAILABLE)) return &f;
  return nullptr;
}

Node* ItemNode(ChannelItem* i) { return Gadget_Node(&i->Base); }

// The entry's value behind a field: its text, or its number; false when the
// entry does not answer it (a rating of no scale counts as none).
bool ReadField(ChannelItem* item, const EntryField& f, char16_t* text, size_t count, int32_t* number) {
  ChannelEntry* e = AsEntry(item->Src);
  // Text and number are cleared before the first exit, so a false return leaves an empty string
  // and 0. A null text is allowed; GetEntryField passes it when it wants only the number or the
  // availability.
  if (text && count) text[0] = 0;
  *number = 0;
  if (!e) return false;
  Node* n = &e->Base;
  switch (f.Source) {
    case CHANNEL_ENTRY_DURATION: {
      Tick t = 0;
      if (Node_Get(n, f.Source, &t, sizeof(t)) != ERR_NONE) return false;
      if (text) Str_FromTicks(text, count, t, false, false, false);
      return true;
    }
    case CHANNEL_ENTRY_PUBLISHED: {
      int32_t seconds = 0;
      // A time of 0 counts as no date, so the field is reported as not available instead of
      // showing the start of the epoch.
      if (Node_Get(n, f.Source, &seconds, sizeof(seconds)) != ERR_NONE || !seconds) return false;
      if (text) Library_FormatDate(seconds, text, count);
      return true;
    }
    case CHANNEL_ENTRY_RATING: {
      Fraction r{};
      // The fraction becomes a percentage, cut down to a whole number: 4/5 gives 80 and 2/3 gives
      // 66. The product is formed in 64 bits because Num * 100 could overflow an int32_t.
      if (Node_Get(n, f.Source, &r, sizeof(r)) != ERR_NONE || r.Den == 0) return false;
      *number = static_cast<int32_t>(static_cast<int64_t>(r.Num) * 100 / r.Den);
      return true;
    }
    case CHANNEL_ENTRY_VIEWS:
      return Node_Get(n, f.Source, number, sizeof(*number)) == ERR_NONE;
    // Returns true for an entry that cannot be played as well. The availability says that the
    // answer is known; the number says what it is.
    case CHANNEL_ENTRY_PLAYABLE:
      *number = e->Playable != 0;
      return true;
    // The remaining fields are plain texts of the entry. The result is read without a null test,
    // so ChannelEntry_Text has to return a string, if only an empty one; an empty one counts as
    // not available.
    default: {
      const char16_t* t = ChannelEntry_Text(e, f.Source);
      if (text) Wcs_Copy(text, count, t);
      return t[0] != 0;
    }
  }
}

ErrorCode GetEntryField(ChannelItem* item, uint32_t id, void* out, size_t size) {
  const EntryField* f = FindEntryField(id);
  if (!f || !out) return ERR_INVALID_PARAM;
  int32_t number = 0;
  // The same getter is registered under both ids, and the bit tells them apart. ReadField's result
  // becomes 0 or 1 without any text being formatted.
  if (id & CHANNEL_VIEW_AVAILABLE) return WriteInt(out, size, ReadField(item, *f, nullptr, 0, &number));
  if (f->Type == TYPE_STRING) {
    if (size < sizeof(char16_t)) return ERR_INVALID_PARAM;
    (void)ReadField(item, *f, static_cast<char16_t*>(out), size / sizeof(char16_t), &number);
    return ERR_NONE;
  }
  (void)ReadField(item, *f, nullptr, 0, &number);
  return WriteInt(out, size, number);
}

// Runs after a new entry was stored. Each field and its availability comes from that entry, so 11
// fields give 22 notices.
ErrorCode SrcChanged(ChannelItem* item) {
  for (const EntryField& f : kEntryFields) {
    Node_Notify(ItemNode(item), f.Id);
    Node_Notify(ItemNode(item), f.Id | CHANNEL_VIEW_AVAILABLE);
  }
  return ERR_NONE;
}

ErrorCode SelectedChanged(ChannelItem* item) {
  Node_Notify(ItemNode(item), CHANNEL_ITEM_SELECTED);
  return ERR_NONE;
}

// Plays the entry: the player's list becomes its URL alone.
ErrorCode Play(ChannelItem* item) {
  ChannelEntry* e = AsEntry(item->Src);
  if (!e) return ERR_NONE;
  char16_t url[MAXPATH] = {};
  const auto* vmt = reinterpret_cast<const ChannelEntryVmt*>(e->Base.Vmt);
  // The URL is fetched and checked before anything is touched, so an entry without one leaves the
  // player's list as it was.
  if (vmt->GetUrl(e, url, MAXPATH) != ERR_NONE || !url[0]) return ERR_INVALID_DATA;
  const char16_t* title = ChannelEntry_Text(e, CHANNEL_ENTRY_TITLE);
  GadgetHold hold(&item->Base);
  Node_Notify(ItemNode(item), CHANNEL_ITEM_PLAY);
  // Clear, insert at 0, then make 0 the current entry: the index means nothing until the URL is in
  // the list. Playing is requested only if the player accepted that entry. Without a player the
  // mode switch and onOpen still follow.
  if (Node* player = Node_FindSingleton(ItemNode(item), PLAYER_CLASS)) {
    (void)Node_SetInt(player, PLAYER_LIST_COUNT, 0);
    (void)Player_InsertFile(player, 0, url, title, 0);
    if (Node_SetInt(player, PLAYER_LIST_CURR, 0) == ERR_NONE)
      (void)Node_SetInt(player, PLAYER_PLAY_WHEN_OPEN, 1);  // play once the open completes
  }
  LibraryView_SwitchMode(&item->Base, item->OpenMode);
  (void)SkinExpr_Run(ItemNode(item), CHANNEL_ITEM_ON_OPEN);
  Node_Notify(ItemNode(item), CHANNEL_ITEM_ON_OPEN);
  return ERR_NONE;
}

// The param behind ViewAction receives this item's node, passed by address as the value of a node
// param. For a row of a ChannelsList, ListBindCell points it at the list's View param, so control
// continues in SetView.
ErrorCode View(ChannelItem* item) {
  Node_Notify(ItemNode(item), CHANNEL_ITEM_VIEW);
  if (item->ViewAction.Node_) {
    Node* self = ItemNode(item);
    return Node_Set(item->ViewAction.Node_, item->ViewAction.Id, &self, sizeof(self));
  }
  return ERR_NONE;
}

// --- ChannelsList ------------------------------------------------------------------------------

ChannelsList* AsList(Grid* g) { return reinterpret_cast<ChannelsList*>(g); }
Node* ListNode(ChannelsList* l) { return Grid_Node(&l->Base); }

ChannelItem* ItemIn(Gadget* cell) {
  return reinterpret_cast<ChannelItem*>(LibraryView_FindInCell(cell, CLASS_CHANNEL_ITEM));
}

int OnResultCount(void* data) {
  ChannelsList* l = static_cast<ChannelsList*>(data);
  Channel* c = AsChannel(l->Channel);
  GadgetHold hold(Grid_Gadget(&l->Base));
  // Back to the top before the rows change, so a new page does not open at the scroll position of
  // the previous one.
  Grid_ScrollTo(&l->Base, 0, 0);
  const int32_t count = c ? c->ResultCount : 0;
  // Going through 0 rows makes the size change even when the new page has as many rows as the old
  // one: 25, 0, 25. Setting 25 over 25 would give the grid nothing to react to.
  Grid_SetSize(&l->Base, 1, 0, false);
  Grid_SetSize(&l->Base, 1, count, false);
  if (count > 0) Grid_FocusCell(&l->Base, 0, 0);
  return 0;
}

// Uses l->Channel as it stands, so SetListChannel calls it once before the pointer is replaced and
// once after.
void ListenChannel(ChannelsList* l, bool on) {
  if (!l->Channel) return;
  if (on) Node_AddListener(l->Channel, CHANNEL_RESULT_COUNT, OnResultCount, l);
  else Node_RemoveListener(l->Channel, CHANNEL_RESULT_COUNT, OnResultCount, l);
}

ErrorCode ListCreate(ChannelsList* l) {
  // Row 0 and column 0 are real cells, so no current cell has to be -1. The row count is left to
  // OnResultCount.
  l->Base.CurrentRow = -1;
  l->Base.CurrentColumn = -1;
  Grid_Gadget(&l->Base)->Flags |= GRID_HUNIFORM;
  l->Base.Cols = 1;
  return ERR_NONE;
}

// The listener carries the list as its data, so it comes off first, while the channel is still
// referenced.
void ListDelete(ChannelsList* l) {
  ListenChannel(l, false);
  Node_Release(l->Channel);
  l->Channel = nullptr;
}

ErrorCode SetListChannel(ChannelsList* l, uint32_t, const void* data, size_t size) {
  if (data && size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* channel = data ? *static_cast<Node* const*>(data) : nullptr;
  // A node of the wrong class is refused before anything changes. Null is allowed and leaves the
  // list without a channel.
  if (channel && !AsChannel(channel)) return ERR_INVALID_PARAM;
  if (channel == l->Channel) return ERR_NONE;
  ListenChannel(l, false);
  if (channel) Node_AddRef(channel);
  Node_Release(l->Channel);
  l->Channel = channel;
  ListenChannel(l, true);
  return ERR_NONE;
}

ErrorCode GetListChannel(ChannelsList* l, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  *static_cast<Node**>(out) = l->Channel;
  return ERR_NONE;
}

// A ChannelItem to view: its entry goes to ViewDst and ViewAction runs.
ErrorCode SetView(ChannelsList* l, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(Node*)) return ERR_INVALID_PARAM;
  Node* n = *static_cast<Node* const*>(data);
  if (!n || !Node_IsA(n, CLASS_CHANNEL_ITEM)) return ERR_INVALID_PARAM;
  // The entry is handed over before the action is sent, so whatever the action opens already finds
  // it in ViewDst. Both targets are optional.
  if (l->ViewDst) (void)Node_SetNode(l->ViewDst, CHANNEL_ITEM_SRC, reinterpret_cast<ChannelItem*>(n)->Src);
  if (l->ViewAction.Node_) return Node_SendEvent(l->ViewAction.Node_, l->ViewAction.Id);
  return ERR_NONE;
}

// Null means there is no cell: no channel, or a row past the current page. The fresh flag goes
// unused because these items need no listeners; each bind sets up what they report to.
Gadget* ListCreateCell(Grid* g, int32_t, int32_t row, Gadget** recycled) {
  ChannelsList* l = AsList(g);
  Channel* c = AsChannel(l->Channel);
  if (!c || row >= c->ResultCount) return nullptr;
  bool fresh = false;
  return LibraryView_NewRow(l->ItemTemplate, recycled, &fresh);
}

void ListBindCell(Grid* g, Gadget* cell, int32_t, int32_t row) {
  ChannelsList* l = AsList(g);
  ChannelItem* item = ItemIn(cell);
  Channel* c = AsChannel(l->Channel);
  if (!item || !c) return;
  const ParamRef view{ListNode(l), CHANNELS_LIST_VIEW};
  (void)Node_Set(ItemNode(item), CHANNEL_ITEM_VIEW_ACTION, &view, sizeof(view));
  // A row without an entry stores null, so a recycled cell does not go on showing the entry it had
  // before.
  ChannelEntry* e = Channel_Vmt(c)->GetEntry(c, row);
  (void)Node_SetNode(ItemNode(item), CHANNEL_ITEM_SRC, e ? &e->Base : nullptr);
}

void ListMeasureCell(Grid* g, MinSize* size) { LibraryView_MeasureRow(AsList(g)->ItemTemplate, size); }

ErrorCode ListEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  ChannelsList* l = reinterpret_cast<ChannelsList*>(g);
  // The Right key views the current row. Its release is taken too, although it does nothing, so
  // the grid does not receive half of a key stroke. The null test on arg comes first because
  // Hotkey_Match reads the event behind it.
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY) && arg &&
      Hotkey_Match(reinterpret_cast<const KeyEvent*>(arg), KEY_RIGHT, false)) {
    if (code != UIEV_KEY_UP)
      if (ChannelItem* item = ItemIn(Grid_FindCell(&l->Base, 0, l->Base.CurrentRow))) (void)View(item);
    return ERR_NONE;
  }
  return LibraryView_InheritedGadgetVmt(g, CLASS_CHANNELS_LIST)->HandleEvent(g, code, arg, out);
}

// Without a channel there is nothing to list: the grid stays inactive.
void ListActivate(Gadget* g) {
  if (!reinterpret_cast<ChannelsList*>(g)->Channel) return;
  LibraryView_InheritedGadgetVmt(g, CLASS_CHANNELS_LIST)->Activate(g);
}

// Expands to several table entries separated by commas, without a trailing one, so it is used like
// a single entry of the class block.
#define READ_ONLY(id, name, type, fn) \
  MetaName(id, name), MetaType(id, (type) | TFLAG_READONLY | TFLAG_VOLATILE | TFLAG_NOTIFIES), MetaGet<fn>(id), \
      MetaOptions(id, POPT_NO_SET)
// Registers the getter under the id with the availability bit added, which is the id the getter
// then receives.
#define AVAILABLE(id, fn) MetaGet<fn>((id) | CHANNEL_VIEW_AVAILABLE)
#define ENTRY_FIELD(index)                                                                              \
  READ_ONLY(kEntryFields[index].Id, kEntryFields[index].Name, kEntryFields[index].Type, GetEntryField), \
      AVAILABLE(kEntryFields[index].Id, GetEntryField)

}  // namespace

// Three class blocks, each running from its MetaClass to its MetaEnd. The busy params read the
// struct fields directly and cannot be set from outside, because OnBusy is what writes them.
const MetaEntry g_ChannelViewClasses[] = {
    MetaClass(CLASS_CHANNEL_VIEW),
    MetaSize<ChannelView>(),
    MetaText(CTEXT_NAME, u"Channel"),
    MetaCreate<ViewCreate>(),
    MetaDelete<ViewDelete>(),
    MetaName(CHANNEL_VIEW_CLASS, u"Class"),
    MetaType(CHANNEL_VIEW_CLASS, TYPE_FOURCC | TFLAG_VOLATILE),
    MetaSet<SetClass>(CHANNEL_VIEW_CLASS),
    READ_ONLY(CHANNEL_VIEW_CHANNEL, u"Channel", TYPE_NODE, GetChannel),
    MetaClassFilter(CHANNEL_VIEW_CHANNEL, CHANNEL_CLASS),
    MetaName(CHANNEL_VIEW_SECTION, u"Section"),
    MetaType(CHANNEL_VIEW_SECTION, TYPE_INT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<GetSection>(CHANNEL_VIEW_SECTION),
    MetaSet<SetSection>(CHANNEL_VIEW_SECTION),
    MetaGet<GetSectionChoices>(CHANNEL_VIEW_SECTION | PARAM_ENUM_LIST),
    MetaName(CHANNEL_VIEW_QUERY_BUSY, u"QueryBusy"),
    MetaType(CHANNEL_VIEW_QUERY_BUSY, TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES),
    META_STORE(CHANNEL_VIEW_QUERY_BUSY, TYPE_BOOL, ChannelView, QueryBusy),
    MetaOptions(CHANNEL_VIEW_QUERY_BUSY, POPT_NO_SET),
    MetaName(CHANNEL_VIEW_SECTION_BUSY, u"SectionBusy"),
    MetaType(CHANNEL_VIEW_SECTION_BUSY, TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES),
    META_STORE(CHANNEL_VIEW_SECTION_BUSY, TYPE_BOOL, ChannelView, SectionBusy),
    MetaOptions(CHANNEL_VIEW_SECTION_BUSY, POPT_NO_SET),
    MetaName(CHANNEL_VIEW_TEXT_QUERY, u"TextQuery"),
    MetaType(CHANNEL_VIEW_TEXT_QUERY, TYPE_STRING | TFLAG_VOLATILE),
    MetaSet<SetTextQuery>(CHANNEL_VIEW_TEXT_QUERY),
    AVAILABLE(CHANNEL_VIEW_TEXT_QUERY, GetAvailable),
    MetaName(CHANNEL_VIEW_ON_QUERY, u"OnQuery"),
    MetaType(CHANNEL_VIEW_ON_QUERY, TYPE_EXPR | TFLAG_NOTIFIES),
    MetaGet<SkinExpr_GetScriptParam>(CHANNEL_VIEW_ON_QUERY),
    READ_ONLY(CHANNEL_VIEW_LOGO, u"Logo", TYPE_STRING, GetIconPath<CHANNEL_LARGE_ICON>),
    READ_ONLY(CHANNEL_VIEW_ICON, u"Icon", TYPE_STRING, GetIconPath<CHANNEL_ICON>),
    READ_ONLY(CHANNEL_VIEW_RESULTS, u"Results", TYPE_INT, GetResults),
    AVAILABLE(CHANNEL_VIEW_RESULTS, GetAvailable),
    MetaName(CHANNEL_VIEW_NEXT_PAGE, u"NextPage"),
    MetaType(CHANNEL_VIEW_NEXT_PAGE, TYPE_EVENT),
    MetaEvent<Page<true>>(CHANNEL_VIEW_NEXT_PAGE),
    AVAILABLE(CHANNEL_VIEW_NEXT_PAGE, GetAvailable),
    MetaName(CHANNEL_VIEW_PREV_PAGE, u"PrevPage"),
    MetaType(CHANNEL_VIEW_PREV_PAGE, TYPE_EVENT),
    MetaEvent<Page<false>>(CHANNEL_VIEW_PREV_PAGE),
    AVAILABLE(CHANNEL_VIEW_PREV_PAGE, GetAvailable),
    MetaName(CHANNEL_VIEW_SORT, u"SectionSort"),
    MetaType(CHANNEL_VIEW_SORT, TYPE_INT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<GetSort>(CHANNEL_VIEW_SORT),
    MetaSet<SetSort>(CHANNEL_VIEW_SORT),
    MetaGet<GetSortChoices>(CHANNEL_VIEW_SORT | PARAM_ENUM_LIST),
    AVAILABLE(CHANNEL_VIEW_SORT, GetAvailable),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_CHANNEL_ITEM),
    MetaSize<ChannelItem>(),
    MetaText(CTEXT_NAME, u"channel_item"),
    MetaName(CHANNEL_ITEM_SRC, u"Src"),
    MetaType(CHANNEL_ITEM_SRC, TYPE_NODE | TFLAG_NOTIFIES),
    MetaClassFilter(CHANNEL_ITEM_SRC, CHANNEL_ENTRY_CLASS),
    META_STORE(CHANNEL_ITEM_SRC, TYPE_NODE, ChannelItem, Src),
    MetaPostSet<SrcChanged>(CHANNEL_ITEM_SRC),
    MetaName(CHANNEL_ITEM_SELECTED, u"Selected"),
    MetaType(CHANNEL_ITEM_SELECTED, TYPE_BOOL | TFLAG_NOTIFIES),
    META_STORE(CHANNEL_ITEM_SELECTED, TYPE_BOOL, ChannelItem, Selected),
    MetaPostSet<SelectedChanged>(CHANNEL_ITEM_SELECTED),
    MetaName(CHANNEL_ITEM_VIEW, u"View"),
    MetaType(CHANNEL_ITEM_VIEW, TYPE_EVENT),
    MetaEvent<View>(CHANNEL_ITEM_VIEW),
    MetaType(CHANNEL_ITEM_VIEW_ACTION, TYPE_PARAM_REF | TFLAG_VOLATILE),
    META_STORE(CHANNEL_ITEM_VIEW_ACTION, TYPE_PARAM_REF, ChannelItem, ViewAction),
    MetaName(CHANNEL_ITEM_PLAY, u"Play"),
    MetaType(CHANNEL_ITEM_PLAY, TYPE_EVENT),
    MetaEvent<Play>(CHANNEL_ITEM_PLAY),
    MetaName(CHANNEL_ITEM_OPEN_MODE, u"OpenMode"),
    MetaType(CHANNEL_ITEM_OPEN_MODE, TYPE_NODE),
    MetaClassFilter(CHANNEL_ITEM_OPEN_MODE, CLASS_MODE),
    META_STORE(CHANNEL_ITEM_OPEN_MODE, TYPE_NODE, ChannelItem, OpenMode),
    MetaName(CHANNEL_ITEM_ON_OPEN, u"onOpen"),
    MetaType(CHANNEL_ITEM_ON_OPEN, TYPE_EXPR | TFLAG_NOTIFIES),
    MetaGet<SkinExpr_GetScriptParam>(CHANNEL_ITEM_ON_OPEN),
    ENTRY_FIELD(0), ENTRY_FIELD(1), ENTRY_FIELD(2), ENTRY_FIELD(3), ENTRY_FIELD(4), ENTRY_FIELD(5),
    ENTRY_FIELD(6), ENTRY_FIELD(7), ENTRY_FIELD(8), ENTRY_FIELD(9), ENTRY_FIELD(10),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_CHANNELS_LIST),
    MetaSize<ChannelsList>(),
    MetaFlags(CFLAG_TRANSIENT),
    MetaText(CTEXT_NAME, u"ChannelsList"),
    MetaCreate<ListCreate>(),
    MetaDelete<ListDelete>(),
    MetaName(CHANNELS_LIST_CHANNEL, u"Channel"),
    MetaType(CHANNELS_LIST_CHANNEL, TYPE_NODE | TFLAG_VOLATILE),
    MetaClassFilter(CHANNELS_LIST_CHANNEL, CHANNEL_CLASS),
    MetaGet<GetListChannel>(CHANNELS_LIST_CHANNEL),
    MetaSet<SetListChannel>(CHANNELS_LIST_CHANNEL),
    MetaName(CHANNELS_LIST_ITEM_TEMPLATE, u"ItemTemplate"),
    MetaType(CHANNELS_LIST_ITEM_TEMPLATE, TYPE_NODE),
    MetaClassFilter(CHANNELS_LIST_ITEM_TEMPLATE, CLASS_TEMPLATE),
    META_STORE(CHANNELS_LIST_ITEM_TEMPLATE, TYPE_NODE, ChannelsList, ItemTemplate),
    MetaName(CHANNELS_LIST_VIEW_DST, u"ViewDst"),
    MetaType(CHANNELS_LIST_VIEW_DST, TYPE_NODE),
    MetaClassFilter(CHANNELS_LIST_VIEW_DST, CLASS_CHANNEL_ITEM),
    META_STORE(CHANNELS_LIST_VIEW_DST, TYPE_NODE, ChannelsList, ViewDst),
    MetaType(CHANNELS_LIST_VIEW, TYPE_NODE | TFLAG_VOLATILE),
    MetaSet<SetView>(CHANNELS_LIST_VIEW),
    MetaName(CHANNELS_LIST_VIEW_ACTION, u"ViewAction"),
    MetaType(CHANNELS_LIST_VIEW_ACTION, TYPE_PARAM_REF),
    META_STORE(CHANNELS_LIST_VIEW_ACTION, TYPE_PARAM_REF, ChannelsList, ViewAction),
    META_METHOD(GadgetVmt, Activate, ListActivate),
    META_METHOD(GadgetVmt, HandleEvent, ListEvent),
    META_METHOD(GridVmt, CreateCell, ListCreateCell),
    META_METHOD(GridVmt, MeasureCell, ListMeasureCell),
    META_METHOD(GridVmt, BindCell, ListBindCell),
    MetaEnd(CLASS_GRID),
};
#undef READ_ONLY
#undef AVAILABLE
#undef ENTRY_FIELD
