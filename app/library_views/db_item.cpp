// The library item: one item's fields, read from the library browser when
// asked, and its playing, queued and now-playing states.
#include <cstring>

#include "app/library_views/library_view_common.h"
#include "app/library_views/library_views.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/text/date.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

// The kind decides how GetField answers. Int alone is handed out as a number; Duration and Date
// are read as integers too, but leave as formatted text.
enum class FieldKind { Text, Duration, Path, Int, Date };
// Column names what to read from the library; the path row has 0 because Library_GetItemPath takes
// no column.
struct Field {
  uint32_t Id;
  const char16_t* Name;
  FieldKind Kind;
  FourCC Column;
};
// One table serves the lookup, the notifications and the class entries. The class table picks rows
// by position, DB_ITEM_FIELD(0) to DB_ITEM_FIELD(19), so a row added here also needs its own line
// there, and rows may change places only while the indexes still cover them all.
constexpr Field kFields[] = {
    {DB_ITEM_PARAM_TITLE, u"Title", FieldKind::Text, FOURCC("TIT2")},
    {DB_ITEM_PARAM_DURATION, u"Duration", FieldKind::Duration, FOURCC("DURA")},
    {DB_ITEM_PARAM_ARTIST, u"Artist", FieldKind::Text, FOURCC("TPE1")},
    {0x113, u"Album", FieldKind::Text, FOURCC("TALB")},
    {0x114, u"Author", FieldKind::Text, FOURCC("TCOM")},
    {0x115, u"Comment", FieldKind::Text, FOURCC("COMM")},
    {0x116, u"Genre", FieldKind::Text, FOURCC("TCON")},
    {DB_ITEM_PARAM_URL, u"URL", FieldKind::Path, 0},
    {0x118, u"Size", FieldKind::Int, FOURCC("SIZE")},
    {0x119, u"PlayCount", FieldKind::Int, FOURCC("PLYC")},
    {0x11a, u"Rating", FieldKind::Int, FOURCC("POPM")},
    {0x11b, u"Track", FieldKind::Int, FOURCC("TRCK")},
    {0x11c, u"TotalTracks", FieldKind::Int, FOURCC("TTRK")},
    {DB_ITEM_PARAM_YEAR, u"Year", FieldKind::Int, FOURCC("TYER")},
    {0x11e, u"Disc", FieldKind::Int, FOURCC("TDSK")},
    {0x11f, u"Season", FieldKind::Int, FOURCC("TSEA")},
    {DB_ITEM_PARAM_LAST_PLAYED, u"LastPlayed", FieldKind::Date, FOURCC("PLYD")},
    {DB_ITEM_PARAM_ADDED_DATE, u"AddedDate", FieldKind::Date, FOURCC("DTAD")},
    {DB_ITEM_PARAM_STREAM_DATE, u"StreamDate", FieldKind::Date, FOURCC("DTCR")},
    {DB_ITEM_PARAM_ALBUM_ARTIST, u"AlbumArtist", FieldKind::Text, FOURCC("TPE2")},
};
// Added to the type of each table field, since their values are read from the library on request
// and not kept in DbItem.
constexpr uint32_t kReadOnly = TFLAG_READONLY | TFLAG_VOLATILE | TFLAG_NOTIFIES;

// The result points into the constant table, so it stays valid; an id that is not a table field
// gives null.
const Field* FindField(uint32_t id) {
  for (const Field& f : kFields)
    if (f.Id == id) return &f;
  return nullptr;
}

Node* ItemNode(DbItem* d) { return Gadget_Node(&d->Base); }
// Hub can hold any node, so its class is checked before the cast. Null means that there is no
// library to read from, and the callers answer with empty values.
LibraryBrowser* Browser(DbItem* d) {
  return d->Hub && Node_IsA(d->Hub, LIBRARY_BROWSER_CLASS) ? reinterpret_cast<LibraryBrowser*>(d->Hub) : nullptr;
}

// A missing browser, an unset item and a failed read all give 0, so a caller cannot tell them from
// a stored 0.
int32_t ReadInt(DbItem* d, FourCC column) {
  int32_t value = 0;
  if (!Browser(d) || d->Item < 0 || Library_GetItemInt(Browser(d), d->Item, column, &value) != ERR_NONE) return 0;
  return value;
}

ErrorCode GetField(DbItem* d, uint32_t id, void* out, size_t size) {
  const Field* f = FindField(id);
  if (!f || !out) return ERR_INVALID_PARAM;
  // Numbers need a buffer of exactly one int32_t and are answered even without a browser, as 0
  // from ReadInt.
  if (f->Kind == FieldKind::Int) {
    if (size != sizeof(int32_t)) return ERR_INVALID_PARAM;
    *static_cast<int32_t*>(out) = ReadInt(d, f->Column);
    return ERR_NONE;
  }
  if (size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  auto* text = static_cast<char16_t*>(out);
  // Sizes arrive in bytes while the text calls count characters: a 64-byte buffer holds 32,
  // terminator included.
  const size_t count = size / sizeof(char16_t);
  // Terminated before the early return below, so an item without a hub, or with Item at -1, reads
  // as an empty string and not as an error.
  text[0] = 0;
  LibraryBrowser* b = Browser(d);
  if (!b || d->Item < 0) return ERR_NONE;
  switch (f->Kind) {
    case FieldKind::Text:
      // The buffer is emptied again on failure, so nothing the call may have written is shown.
      if (Library_GetItemText(b, d->Item, f->Column, text, count) != ERR_NONE) text[0] = 0;
      break;
    case FieldKind::Path: {
      // Shown as the person's system writes paths.
      char16_t path[MAXPATH];
      // When the path cannot be read, text keeps the terminator set above and the field reads as
      // empty.
      if (Library_GetItemPath(b, d->Item, path, MAXPATH) == ERR_NONE) LibraryView_ShownPath(path, text, count);
      break;
    }
    case FieldKind::Duration:
      // A failed read reaches this as 0 ticks, so it is formatted like a zero duration.
      Str_FromTicks(text, count, ReadInt(d, f->Column), false, false, false);
      break;
    case FieldKind::Date:
      Library_FormatDate(ReadInt(d, f->Column), text, count);
      break;
    // Answered before the switch; listed so that the switch covers each kind.
    case FieldKind::Int:
      break;
  }
  return ERR_NONE;
}

// The table fields all hang on Item, so a change of item concerns every one of them. Loaded and
// Queued are announced as well, but their stored values are not altered here.
void NotifyFields(DbItem* d) {
  for (const Field& f : kFields) Node_Notify(ItemNode(d), f.Id);
  Node_Notify(ItemNode(d), DB_ITEM_PARAM_LOADED);
  Node_Notify(ItemNode(d), DB_ITEM_PARAM_QUEUED);
}

// 0 counts as a real item, so "no item" has to be negative; the reading code tests for Item < 0.
ErrorCode ItemCreate(DbItem* d) {
  d->Item = -1;
  return ERR_NONE;
}

// Runs after the table has stored the new Item, so a listener that reads a field back gets the new
// item's value.
ErrorCode ItemChanged(DbItem* d) {
  NotifyFields(d);
  return ERR_NONE;
}

// Only the hub is announced. The field notifications come with Item, so setting the hub first lets
// their listeners read from the library at once.
ErrorCode HubChanged(DbItem* d) {
  Node_Notify(ItemNode(d), DB_ITEM_PARAM_HUB);
  return ERR_NONE;
}

// A bool that notifies only when it changes.
template <int32_t DbItem::*Member, uint32_t Id>
ErrorCode SetState(DbItem* d, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // Nonzero values become 1 before the comparison: a 5 written over a stored 1 is no change and
  // notifies nobody.
  const int32_t v = *static_cast<const int32_t*>(data) != 0;
  if (d->*Member == v) return ERR_NONE;
  d->*Member = v;
  Node_Notify(ItemNode(d), Id);
  return ERR_NONE;
}

// Loaded has no member of its own: it is one bit of the gadget's Flags, which is why it needs this
// getter and setter in place of a stored field.
ErrorCode GetLoaded(DbItem* d, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  *static_cast<int32_t*>(out) = (d->Base.Flags & DB_ITEM_LOADED) != 0;
  return ERR_NONE;
}
ErrorCode SetLoaded(DbItem* d, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const bool v = *static_cast<const int32_t*>(data) != 0;
  // An unchanged state returns before the notification, as in SetState.
  if (((d->Base.Flags & DB_ITEM_LOADED) != 0) == v) return ERR_NONE;
  // Only the one bit may change, as the other bits of Flags belong to the gadget.
  d->Base.Flags = v ? (d->Base.Flags | DB_ITEM_LOADED) : (d->Base.Flags & ~DB_ITEM_LOADED);
  Node_Notify(ItemNode(d), DB_ITEM_PARAM_LOADED);
  return ERR_NONE;
}

// The events only notify: the grid listens.
template <uint32_t Id>
ErrorCode Announce(DbItem* d) {
  Node_Notify(ItemNode(d), Id);
  return ERR_NONE;
}

// Turns one row of kFields into its class entries. The type follows the same split as GetField:
// Int rows are TYPE_INT, and the rest, Duration and Date included, are TYPE_STRING.
#define DB_ITEM_FIELD(index)                                                                          \
  MetaName(kFields[index].Id, kFields[index].Name),                                                   \
      MetaType(kFields[index].Id, (kFields[index].Kind == FieldKind::Int ? TYPE_INT : TYPE_STRING) | kReadOnly), \
      MetaGet<GetField>(kFields[index].Id), MetaOptions(kFields[index].Id, POPT_NO_SET)

// The id is also the template argument, so each event gets its own Announce that notifies exactly
// that id.
#define DB_ITEM_EVENT(id, name) MetaName(id, name), MetaType(id, TYPE_EVENT), MetaEvent<Announce<id>>(id)

}  // namespace

void Library_FormatDate(int32_t seconds, char16_t* out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  DateTime dt{};
  // Zero stands for "no date" and leaves the text empty, as does a time that cannot be converted.
  if (!seconds || !Date_ToDateTime(seconds, &dt, true)) return;
  // Day first, with padding: 5 March 2021, 7:08:09 gives "05/03/2021 07:08:09".
  Fmt_Print(out, size, u"%02d/%02d/%04d %02d:%02d:%02d", dt.Day, dt.Month, dt.Year, dt.Hour, dt.Minute, dt.Second);
}

DbItem* DbItem_From(Node* node) {
  return node && Node_IsA(node, CLASS_DB_ITEM) ? reinterpret_cast<DbItem*>(node) : nullptr;
}

// Item and Hub are stored by the table and followed by a hook that notifies. IsNow and Queued go
// through SetState, which stores the value itself and stays quiet when nothing changed.
const MetaEntry g_DbItemClass[] = {
    MetaClass(CLASS_DB_ITEM),
    MetaSize<DbItem>(),
    MetaText(CTEXT_NAME, u"dbitem"),
    MetaCreate<ItemCreate>(),
    MetaName(DB_ITEM_PARAM_ITEM, u"DbItem"),
    MetaType(DB_ITEM_PARAM_ITEM, TYPE_INT | TFLAG_NOTIFIES),
    META_STORE(DB_ITEM_PARAM_ITEM, TYPE_INT, DbItem, Item),
    MetaPostSet<ItemChanged>(DB_ITEM_PARAM_ITEM),
    MetaName(DB_ITEM_PARAM_HUB, u"DbHub"),
    MetaType(DB_ITEM_PARAM_HUB, TYPE_NODE | TFLAG_NOTIFIES),
    META_STORE(DB_ITEM_PARAM_HUB, TYPE_NODE, DbItem, Hub),
    MetaPostSet<HubChanged>(DB_ITEM_PARAM_HUB),
    MetaName(DB_ITEM_PARAM_LOADED, u"Loaded"),
    MetaType(DB_ITEM_PARAM_LOADED, TYPE_BOOL | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<GetLoaded>(DB_ITEM_PARAM_LOADED),
    MetaSet<SetLoaded>(DB_ITEM_PARAM_LOADED),
    MetaName(DB_ITEM_PARAM_IS_NOW, u"IsNow"),
    MetaType(DB_ITEM_PARAM_IS_NOW, TYPE_BOOL | TFLAG_NOTIFIES),
    META_STORE(DB_ITEM_PARAM_IS_NOW, TYPE_BOOL, DbItem, IsNow),
    MetaSet<SetState<&DbItem::IsNow, DB_ITEM_PARAM_IS_NOW>>(DB_ITEM_PARAM_IS_NOW),
    MetaName(DB_ITEM_PARAM_QUEUED, u"Queued"),
    MetaType(DB_ITEM_PARAM_QUEUED, TYPE_BOOL | TFLAG_NOTIFIES),
    META_STORE(DB_ITEM_PARAM_QUEUED, TYPE_BOOL, DbItem, Queued),
    MetaSet<SetState<&DbItem::Queued, DB_ITEM_PARAM_QUEUED>>(DB_ITEM_PARAM_QUEUED),
    DB_ITEM_EVENT(DB_ITEM_PARAM_PLAY_ME, u"PlayMe"),
    DB_ITEM_EVENT(DB_ITEM_PARAM_DEQUEUE, u"Dequeue"),
    DB_ITEM_EVENT(DB_ITEM_PARAM_ENQUEUE, u"Enqueue"),
    DB_ITEM_FIELD(0), DB_ITEM_FIELD(1), DB_ITEM_FIELD(2), DB_ITEM_FIELD(3), DB_ITEM_FIELD(4),
    DB_ITEM_FIELD(5), DB_ITEM_FIELD(6), DB_ITEM_FIELD(7), DB_ITEM_FIELD(8), DB_ITEM_FIELD(9),
    DB_ITEM_FIELD(10), DB_ITEM_FIELD(11), DB_ITEM_FIELD(12), DB_ITEM_FIELD(13), DB_ITEM_FIELD(14),
    DB_ITEM_FIELD(15), DB_ITEM_FIELD(16), DB_ITEM_FIELD(17), DB_ITEM_FIELD(18), DB_ITEM_FIELD(19),
    MetaEnd(FOURCC("UIGD")),
};
#undef DB_ITEM_FIELD
#undef DB_ITEM_EVENT
