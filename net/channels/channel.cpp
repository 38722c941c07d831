/*
 * Presents the installed channel sets as parameters of one settings node and gives channel streams
 * a common base that passes their work to an inner stream. At startup the Channels node collects
 * the set singletons and channel classes; after that, an id in the forwarded range is split into a
 * set index and that set's own id, and reading, writing and metadata calls share this split. The
 * stream half calls the class's OpenEntry until an inner stream exists, then hands reads, seeks
 * and parameters to it. The table at the end registers the classes with their methods, parameters
 * and defaults.
 */
#include "net/channels/channel.h"

#include <cstring>
#include <span>

#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

// Bits that ask for a list instead of the value. Forwarded strips them before its arithmetic and
// puts them back into the set's id, so a list query reaches the set as a list query.
constexpr uint32_t kSubQueries = PARAM_ENUM_LIST | CHANNELS_TEXT_LIST;
// How many ids from 0x100 up one set can have forwarded. Forwarded rebuilds an id as 0x100 plus a
// remainder of the stride, so it could never give back a higher one.
constexpr uint32_t kSetParamCount = CHANNELS_FORWARD_STRIDE;
// Element size of the icon list, in bytes. It must stay the size of the icon buffer that
// Channel_ListSetNames appends.
constexpr size_t kTextBytes = MAXPATH * sizeof(char16_t);

// --- Channels ------------------------------------------------------------------------

Channels* AsChannels(Node* node) { return reinterpret_cast<Channels*>(node); }
const NodeVmt* ChannelsInherited(Node* node) { return Node_GetInheritedVmt(node, CHANNELS_CLASS); }

size_t SetCount(const Channels* c) { return Array_Count<Node*>(&c->Sets); }
// No bounds check: callers keep i below SetCount. Entries are never null, because Channel_Start
// stores only sets it has found.
Node* SetAt(const Channels* c, size_t i) { return Array_Data<Node*>(&c->Sets)[i]; }
size_t ClassCount(const Channels* c) { return Array_Count<FourCC>(&c->Classes); }

// Whether the i-th channel class is shown: its set is enabled, or it has no
// set that answers Enabled.
bool ClassEnabled(const Channels* c, size_t i) {
  // Classes and sets are paired by position alone. With 3 sets (0 to 2), class 3 has no set to
  // turn it off and is shown.
  if (i >= SetCount(c)) return true;
  int32_t enabled = 1;
  if (Node_Get(SetAt(c, i), CHANNEL_SET_ENABLED, &enabled, sizeof(enabled)) != ERR_NONE) return true;
  return enabled != 0;
}

// Listener on the Enabled value of each set, also called directly by Channel_Start. The four ids
// are the lists built in Channels_Get; they leave out disabled sets, so any change of Enabled can
// change their contents. data is the Channels node passed at registration.
int Channel_OnSetChanged(void* data) {
  Node* node = static_cast<Node*>(data);
  for (uint32_t id : {CHANNELS_SELECTED | PARAM_ENUM_LIST, CHANNELS_SELECTED | CHANNELS_TEXT_LIST,
                      CHANNELS_LICENSE | PARAM_ENUM_LIST, CHANNELS_LICENSE | CHANNELS_TEXT_LIST})
    Node_Notify(node, id);
  return 0;
}

// The listeners go before the pointers, since the cleared array no longer tells which sets have
// one. Id, function and data must match those given in Channel_Start. An empty list is fine, so
// this can run before the first start and again at shutdown.
void ForgetSets(Channels* c) {
  for (size_t i = 0; i < SetCount(c); ++i)
    Node_RemoveListener(SetAt(c, i), CHANNEL_SET_ENABLED, &Channel_OnSetChanged, &c->Base);
  Array_Clear(&c->Sets);
}

// The arrays stay empty until Channel_Start. Until then SetCount is 0, so no id is forwarded and
// the lists come out empty.
ErrorCode Channels_Create(Channels* c) {
  Array_InitOn(&c->Classes, nullptr);
  Array_InitOn(&c->Sets, nullptr);
  Array_InitOn(&c->Names, nullptr);
  return ERR_NONE;
}

// The sets are singletons that may go before Channels at the end: their
// listeners are removed at the shutdown event, and only there.
ErrorCode Channel_Shutdown(Channels* c) {
  // With the list empty, a late call with a forwarded id goes to the inherited method and no
  // longer reaches a set.
  ForgetSets(c);
  return ERR_NONE;
}

// Frees only the arrays. Calling ForgetSets here would touch sets that may already be gone.
void Channels_Delete(Channels* c) {
  Array_Free(&c->Classes);
  Array_Free(&c->Sets);
  Array_Free(&c->Names);
}

// Rebuilds the sets, classes and names from the class registry. Each list is emptied first, so a
// second start does not double the entries. If a name cannot be stored, it returns before Started
// is set and before anyone is notified.
ErrorCode Channel_Start(Channels* c) {
  Context* context = Node_Context(&c->Base);
  ForgetSets(c);
  Array setIds;
  Array_InitOn(&setIds, nullptr);
  (void)Class_Enumerate(context, &setIds, CHANNEL_SET_CLASS, nullptr, nullptr);
  for (FourCC id : std::span(Array_Data<FourCC>(&setIds), Array_Count<FourCC>(&setIds))) {
    Node* set = Node_FindSingleton(&c->Base, id);
    // A set that is not found or cannot be stored gets no listener either: ForgetSets could not
    // remove it later.
    if (!set || !Array_Append(&c->Sets, &set, sizeof(set), 0)) continue;
    Node_AddListener(set, CHANNEL_SET_ENABLED, &Channel_OnSetChanged, &c->Base);
  }
  Array_Free(&setIds);
  Array_Clear(&c->Classes);
  (void)Class_Enumerate(context, &c->Classes, CHANNEL_CLASS, nullptr, nullptr);
  Array_Clear(&c->Names);
  const char16_t* format = Node_GetLangText(c, CHANNEL_SET_CLASS, 0x100);
  // Used when the language has no text or an empty one. The class name fills %s, so a class named
  // Radio gives "Enable Radio".
  if (!format || !*format) format = u"Enable %s";
  // One name per class, in the same order as Classes. Channels_Meta looks them up by set index,
  // relying on the same pairing by position as ClassEnabled.
  for (FourCC id : std::span(Array_Data<FourCC>(&c->Classes), ClassCount(c))) {
    ChannelName name{};
    Fmt_Print(name.Text, MAXPATH, format, Class_GetTextById(context, id, CTEXT_NAME));
    if (!Array_Append(&c->Names, &name, sizeof(name), 0)) return ERR_OUT_OF_MEMORY;
  }
  c->Started = 1;
  // No set has changed, but the lists were just rebuilt, so whoever showed them earlier must read
  // them again.
  Channel_OnSetChanged(&c->Base);
  return ERR_NONE;
}

// Set index and the set's own id of a forwarded id (sub-query bits kept in
// the set id); false for an id that is not forwarded.
bool Forwarded(const Channels* c, uint32_t id, size_t* setIndex, uint32_t* setId) {
  // Example with a stride S above 3: base + S + 3 gives index 1 and remainder 3, which is id 0x103
  // of the second set.
  const uint32_t bare = id & ~kSubQueries;
  // Must come before the subtraction, which is unsigned and would wrap for a smaller id.
  if (bare < CHANNELS_FORWARD_BASE) return false;
  const uint32_t index = (bare - CHANNELS_FORWARD_BASE) / CHANNELS_FORWARD_STRIDE;
  // Callers pass the index straight to SetAt, so this is their bounds check. The outputs are
  // written only on success.
  if (index >= SetCount(c)) return false;
  *setIndex = index;
  *setId = (0x100 + (bare - CHANNELS_FORWARD_BASE) % CHANNELS_FORWARD_STRIDE) | (id & kSubQueries);
  return true;
}

// Fills the list with the ids and names of the shown classes. Values and Texts grow in step, so
// entry k of one belongs to entry k of the other.
ErrorCode Channel_ListSetClasses(Channels* c, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(FourCC));
  if (!list) return ERR_INVALID_PARAM;
  Context* context = Node_Context(&c->Base);
  for (size_t i = 0; i < ClassCount(c); ++i) {
    if (!ClassEnabled(c, i)) continue;
    const FourCC id = Array_Data<FourCC>(&c->Classes)[i];
    if (!Array_Append(&list->Values, &id, sizeof(id), 0) ||
        !Array_AppendText(&list->Texts, Class_GetTextById(context, id, CTEXT_NAME), false, 0)) {
      // One of the two arrays may already be an entry ahead, so the whole list is dropped instead
      // of handing back a partial one.
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

// Uses the filter and order of Channel_ListSetClasses, so both lists have the same class at the
// same place. Here the value is the icon path, appended as a whole MAXPATH buffer because list
// values have a fixed size.
ErrorCode Channel_ListSetNames(Channels* c, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, static_cast<uint32_t>(kTextBytes));
  if (!list) return ERR_INVALID_PARAM;
  Context* context = Node_Context(&c->Base);
  for (size_t i = 0; i < ClassCount(c); ++i) {
    if (!ClassEnabled(c, i)) continue;
    char16_t icon[MAXPATH] = {};
    // A class past the last set keeps the zeroed buffer, an empty path. Its entry is still added,
    // or the later ones would no longer line up with the class list.
    if (i < SetCount(c)) (void)Node_GetString(SetAt(c, i), CHANNEL_SET_ICON, icon, MAXPATH);
    if (!Array_Append(&list->Values, icon, sizeof(icon), 0) ||
        !Array_AppendText(&list->Texts, Class_GetTextById(context, Array_Data<FourCC>(&c->Classes)[i], CTEXT_NAME),
                          false, 0)) {
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

// Walks the sets, not the classes. The value is 0 in every entry; only the notice text differs.
ErrorCode Channel_ListLicenses(Channels* c, void* out, size_t size) {
  EnumList* list = EnumList_Start(out, size, sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  for (size_t i = 0; i < SetCount(c); ++i) {
    Node* set = SetAt(c, i);
    int32_t enabled = 1;
    // Only a set that answers and says 0 is left out; one that cannot answer counts as enabled, as
    // in ClassEnabled.
    if (Node_Get(set, CHANNEL_SET_ENABLED, &enabled, sizeof(enabled)) == ERR_NONE && !enabled) continue;
    const int32_t value = 0;
    const char16_t* notice = Node_GetClassText(set, CHANNEL_SET_NOTICE);
    // A set without a notice still gets its entry, with an empty text.
    if (!Array_Append(&list->Values, &value, sizeof(value), 0) ||
        !Array_AppendText(&list->Texts, notice ? notice : u"", false, 0)) {
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

// Appends the sets' parameters, translated to forwarded ids, after the inherited ones. Running out
// of memory ends the walk with an error, and outIds then keeps what was added so far.
ErrorCode Channels_Enum(Node* node, Array* outIds) {
  if (const ErrorCode e = ChannelsInherited(node)->Enum(node, outIds)) return e;
  Channels* c = AsChannels(node);
  Array own;
  Array_InitOn(&own, nullptr);
  ErrorCode result = ERR_NONE;
  for (size_t i = 0; i < SetCount(c) && result == ERR_NONE; ++i) {
    const uint32_t separator = CHANNELS_SEPARATOR;
    // Separators stand between sets: two sets give the ids of set 0, a separator, then the ids of
    // set 1. It is added before the set is asked, so a set without usable ids still has one.
    if (i > 0 && !Array_Append(outIds, &separator, sizeof(separator), 0)) result = ERR_OUT_OF_MEMORY;
    Array_Clear(&own);
    Node* set = SetAt(c, i);
    // A set that cannot list its ids is passed over without failing the whole enumeration.
    if (result == ERR_NONE && Node_Enum(set, &own) == ERR_NONE) {
      for (uint32_t id : std::span(Array_Data<uint32_t>(&own), Array_Count<uint32_t>(&own))) {
        // Keeps only ids that Forwarded can translate back, 0x100 up to 0x100 + stride - 1, and of
        // those only the ones for which the set reports a type.
        if (id < 0x100 || id >= 0x100 + kSetParamCount || !Node_Meta(set, id, META_TYPE)) continue;
        const uint32_t forwarded = Channels_ForwardedId(static_cast<uint32_t>(i), id);
        if (!Array_Append(outIds, &forwarded, sizeof(forwarded), 0)) result = ERR_OUT_OF_MEMORY;
      }
    }
  }
  Array_Free(&own);
  return result;
}

// Forwarded ids are tried first and go to their set unchanged in size and buffer. The lists are
// built anew at each call, so they show the Enabled values of that moment.
ErrorCode Channels_Get(Node* node, uint32_t id, void* out, size_t size) {
  Channels* c = AsChannels(node);
  size_t index = 0;
  uint32_t setId = 0;
  if (Forwarded(c, id, &index, &setId)) return Node_Get(SetAt(c, index), setId, out, size);
  switch (id) {
    case CHANNELS_SELECTED | PARAM_ENUM_LIST: return Channel_ListSetClasses(c, out, size);
    case CHANNELS_SELECTED | CHANNELS_TEXT_LIST:
    case CHANNELS_LICENSE | CHANNELS_TEXT_LIST: return Channel_ListSetNames(c, out, size);
    case CHANNELS_LICENSE | PARAM_ENUM_LIST: return Channel_ListLicenses(c, out, size);
    default: return ChannelsInherited(node)->Get(node, id, out, size);
  }
}

ErrorCode Channels_Set(Node* node, uint32_t id, const void* data, size_t size) {
  Channels* c = AsChannels(node);
  size_t index = 0;
  uint32_t setId = 0;
  if (!Forwarded(c, id, &index, &setId)) return ChannelsInherited(node)->Set(node, id, data, size);
  Node* set = SetAt(c, index);
  const ErrorCode e = Node_Set(set, setId, data, size);
  // A listener on Channels knows the parameter by its forwarded id, so the change is announced
  // under that id. The type bits of the parameter decide whether this happens, and a failed set
  // announces nothing.
  if (e == ERR_NONE && (Node_Meta(set, setId, META_TYPE) & CHANNELS_NOTIFY_FORWARDED)) Node_Notify(node, id);
  return e;
}

uintptr_t Channels_Meta(Node* node, uint32_t id, uint32_t kind) {
  Channels* c = AsChannels(node);
  size_t index = 0;
  uint32_t setId = 0;
  // The separator belongs to no set, so its type is answered before the id is decoded.
  if (id == CHANNELS_SEPARATOR && kind == META_TYPE) return TYPE_NONE | TFLAG_SETTING;
  if (!Forwarded(c, id, &index, &setId)) return ChannelsInherited(node)->Meta(node, id, kind);
  // Gives each set's switch the text made in Channel_Start. The index check covers having fewer
  // names than sets; the set's own text is used then. The pointer leads into Names, so it holds
  // only until that array is rebuilt or freed.
  if (kind == META_TEXT && setId == CHANNEL_SET_ENABLED && index < Array_Count<ChannelName>(&c->Names))
    return reinterpret_cast<uintptr_t>(Array_Data<ChannelName>(&c->Names)[index].Text);
  const uintptr_t value = Node_Meta(SetAt(c, index), setId, kind);
  // The set saves its own settings.
  return kind == META_TYPE ? value & ~uintptr_t{TFLAG_SAVE} : value;
}

// --- Channel -----------------------------------------------------------------------

ErrorCode NoQuery(Channel*, const char16_t*) { return ERR_NOT_SUPPORTED; }
// Default for three methods: a class that does not override them reports no next page, no previous
// page and no ordering.
int NoPage(Channel*) { return 0; }
ErrorCode NoPaging(Channel*) { return ERR_NOT_SUPPORTED; }

// Serves both icons of a channel and the icon of a set; id selects which constant is read. size is
// in bytes while Channel_IconPath counts units, so 520 bytes become 260 units.
ErrorCode Channel_GetIcon(Node* node, uint32_t id, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  return Channel_IconPath(node, id, static_cast<char16_t*>(out), size / sizeof(char16_t));
}

// --- ChannelEntry ----------------------------------------------------------------------

ErrorCode Entry_GetUrl(ChannelEntry* entry, char16_t* out, size_t count) {
  if (!out || !count) return ERR_INVALID_PARAM;
  Wcs_Copy(out, count, ChannelEntry_Text(entry, CHANNEL_ENTRY_MEDIA_URL));
  // An entry without a media URL gives an error, so success means a non-empty address.
  return out[0] ? ERR_NONE : ERR_INVALID_DATA;
}

// --- ChannelStream -------------------------------------------------------------------

ChannelStream* AsChannelStream(Node* node) { return reinterpret_cast<ChannelStream*>(node); }
// Both casts rely on the node and stream parts lying at the very start of ChannelStream.
ChannelStream* AsChannelStream(Stream* s) { return reinterpret_cast<ChannelStream*>(s); }
const NodeVmt* StreamInherited(Node* node) { return Node_GetInheritedVmt(node, CHANNEL_STREAM_CLASS); }

// The stream owns Inner, Side and one reference to Entry. Each pointer is cleared after its
// release, so opening again and then deleting does not release anything twice.
void ReleaseAll(ChannelStream* s) {
  Stream_Close(s->Inner);
  s->Inner = nullptr;
  Stream_Close(s->Side);
  s->Side = nullptr;
  Node_Release(s->Entry ? &s->Entry->Base : nullptr);
  s->Entry = nullptr;
}

ErrorCode ChStream_Create(ChannelStream* s) {
  // Streams start out blocking. Opening with SFLAG_NONBLOCKING clears this, while opening without
  // the flag leaves the mode as it is.
  s->Blocking = 1;
  return ERR_NONE;
}

void ChStream_Delete(ChannelStream* s) { ReleaseAll(s); }

// Goes through the class's method table. Nothing in the base sets Inner, so an override has to;
// the base method, Channel_SendEntryTags, fails while there is none.
ErrorCode OpenEntry(ChannelStream* s) { return ChannelStream_Vmt(s)->OpenEntry(s); }

// Drops whatever was open, stores the entry id taken from the url and starts resolving it. A null
// url only closes.
ErrorCode Channel_StreamOpen(Stream* stream, const char16_t* url, uint32_t flags) {
  ChannelStream* s = AsChannelStream(stream);
  ReleaseAll(s);
  s->State = 0;
  // Done before the null test, so a closed stream does not keep the id of its last entry.
  Node_RemoveValue(&stream->Base, CHANNEL_STREAM_ENTRY_ID, TYPE_STRING);
  if (!url) return ERR_NONE;
  const char16_t* id = url;
  for (const char16_t* p = url; *p; ++p)
    if (p[0] == u':' && p[1] == u'/' && p[2] == u'/') {
      id = p + 3;
      break;
    }
  char16_t text[MAXPATH];
  Wcs_Copy(text, MAXPATH, id);
  const size_t n = Wcs_Len(text);
  // Drops a single trailing slash, so "xyz/" becomes "xyz". The length test keeps an empty id from
  // reading before the buffer.
  if (n && text[n - 1] == u'/') text[n - 1] = 0;
  Node_SetValue(&stream->Base, CHANNEL_STREAM_ENTRY_ID, TYPE_STRING, text);
  // Flags and mode are stored before OpenEntry runs, so the resolver finds them already set.
  s->OpenFlags = flags;
  if (flags & SFLAG_NONBLOCKING) s->Blocking = 0;
  const ErrorCode e = OpenEntry(s);
  // Needing more data means the entry is still being resolved. The open counts as successful, and
  // the reads carry on through Resolve.
  return e == ERR_NEED_MORE_DATA ? ERR_NONE : e;
}

// Runs the resolver until there is an inner stream: ERR_NONE with one.
ErrorCode Resolve(ChannelStream* s) {
  // Once Inner exists the resolver is not called again, so later reads cost only this test.
  if (s->Inner) return ERR_NONE;
  const ErrorCode e = OpenEntry(s);
  if (e != ERR_NONE) return e;
  // A resolver that reports success without an inner stream becomes an error; the read methods can
  // therefore use Inner without testing it.
  return s->Inner ? ERR_NONE : ERR_FILE_NOT_FOUND;
}

ErrorCode ChStream_Read(Stream* stream, void* buffer, size_t length, size_t* read) {
  ChannelStream* s = AsChannelStream(stream);
  // Cleared before resolving, so a read that ends early with an error or still waits for data
  // reports 0 bytes.
  if (read) *read = 0;
  if (const ErrorCode e = Resolve(s)) return e;
  return Stream_Read(s->Inner, buffer, length, read);
}

ErrorCode ChStream_ReadSome(Stream* stream, void* buffer, size_t length, size_t* read) {
  ChannelStream* s = AsChannelStream(stream);
  if (read) *read = 0;
  if (const ErrorCode e = Resolve(s)) return e;
  return Stream_Vmt(s->Inner)->ReadSome(s->Inner, buffer, length, read);
}

ErrorCode ChStream_ReadBlock(Stream* stream, const MemBlock* block, size_t offset, size_t length, size_t* read) {
  ChannelStream* s = AsChannelStream(stream);
  if (read) *read = 0;
  if (const ErrorCode e = Resolve(s)) return e;
  return Stream_Vmt(s->Inner)->ReadBlock(s->Inner, block, offset, length, read);
}

// Unlike the reads, this does not start the resolver: it gives -1 until there is an inner stream.
filepos_t ChStream_Seek(Stream* stream, filepos_t position, int origin) {
  ChannelStream* s = AsChannelStream(stream);
  return s->Inner ? Stream_Seek(s->Inner, position, origin) : -1;
}

// With an inner stream the duplicate is one of that stream, not another channel stream, so it
// carries no entry or tags of its own.
Stream* ChStream_Duplicate(Stream* stream, uint32_t flags) {
  ChannelStream* s = AsChannelStream(stream);
  if (s->Inner) return Stream_Vmt(s->Inner)->Duplicate(s->Inner, flags);
  return StreamBase_Duplicate(stream, flags);
}

ErrorCode ChStream_SetBlocking(Stream* stream, bool blocking) {
  ChannelStream* s = AsChannelStream(stream);
  // The mode is kept even when there is no inner stream yet, and Side follows it too. The result
  // speaks for Inner: without one, only blocking mode is reported as supported.
  s->Blocking = blocking ? 1 : 0;
  if (s->Side) (void)Stream_Vmt(s->Side)->SetBlocking(s->Side, blocking);
  if (s->Inner) return Stream_Vmt(s->Inner)->SetBlocking(s->Inner, blocking);
  return blocking ? ERR_NONE : ERR_NOT_SUPPORTED;
}

// While the entry resolves without blocking, its side request is what
// there is to wait for.
ErrorCode ChStream_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait) {
  ChannelStream* s = AsChannelStream(stream);
  Stream* target = s->Inner ? s->Inner : s->Side;
  return target ? Stream_Vmt(target)->PrepareWait(target, forReading, wait) : ERR_NOT_SUPPORTED;
}

ErrorCode ChStream_Skip(Stream* stream, filepos_t* count) {
  ChannelStream* s = AsChannelStream(stream);
  return s->Inner ? Stream_Vmt(s->Inner)->Skip(s->Inner, count) : ERR_NOT_SUPPORTED;
}

ErrorCode ChStream_Get(Node* node, uint32_t id, void* out, size_t size) {
  ChannelStream* s = AsChannelStream(node);
  // The tag hook and the entry id belong to the channel stream itself. Passed on, they would ask
  // for the inner stream's own values.
  if (id == STREAM_META || id == CHANNEL_STREAM_ENTRY_ID) return StreamInherited(node)->Get(node, id, out, size);
  if (s->Inner) return Node_Get(&s->Inner->Base, id, out, size);
  return StreamInherited(node)->Get(node, id, out, size);
}

ErrorCode ChStream_Set(Node* node, uint32_t id, const void* data, size_t size) {
  ChannelStream* s = AsChannelStream(node);
  // The hook is kept in Tags, where Channel_SendEntryTags looks for it, and is not handed to
  // Inner.
  if (id == STREAM_META && size == sizeof(MetaHook)) return StreamInherited(node)->Set(node, id, data, size);
  if (s->Inner) return Node_Set(&s->Inner->Base, id, data, size);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

// Never returns null: a missing entry or value gives an empty text, so callers can copy it or test
// its first character directly.
const char16_t* ChannelEntry_Text(ChannelEntry* entry, uint32_t id) {
  const char16_t* text = entry ? Node_GetStringValue(&entry->Base, id) : nullptr;
  return text ? text : u"";
}

// constant is a parameter id whose constant metadata holds a resource name, resolved for the
// node's class. out is emptied before the lookup, so a node without an icon leaves an empty path
// along with the error.
ErrorCode Channel_IconPath(Node* node, uint32_t constant, char16_t* out, size_t count) {
  if (!out || !count) return ERR_INVALID_PARAM;
  out[0] = 0;
  const auto* name = reinterpret_cast<const char16_t*>(Node_Meta(node, constant, META_CONST));
  if (!name || !*name) return ERR_NOT_SUPPORTED;
  return Context_ResolveResourcePath(Node_Context(node), Node_ClassId(node), name, out, count);
}

// Reports the entry's details to the tag hook, then gives the entry up, so they are sent once per
// entry. Without an inner stream it fails early and keeps the entry for a later call.
ErrorCode Channel_SendEntryTags(ChannelStream* s) {
  if (!s->Inner) return ERR_FILE_NOT_FOUND;
  ChannelEntry* entry = s->Entry;
  if (entry && s->Tags.Fn) {
    const auto report = [&](FourCC key, const char16_t* text) {
      // Empty texts are left out, so the hook is not told of tags the entry does not have.
      if (text && *text) s->Tags.Fn(s->Tags.Data, key, -1, text);
    };
    // TIT2, TPE1, COMM and APIC are ID3v2 frame names for title, performer, comment and picture.
    // APIC carries the thumbnail's text here, not image data.
    report(FOURCC("TIT2"), ChannelEntry_Text(entry, CHANNEL_ENTRY_TITLE));
    report(FOURCC("TPE1"), ChannelEntry_Text(entry, CHANNEL_ENTRY_AUTHOR));
    report(FOURCC("COMM"), ChannelEntry_Text(entry, CHANNEL_ENTRY_DESCRIPTION));
    char16_t text[MAXPATH];
    DateSeconds published = 0;
    // A stored date of 0 counts as no date.
    if (Node_GetValue(&entry->Base, CHANNEL_ENTRY_PUBLISHED, TYPE_DATE, &published, sizeof(published)) == ERR_NONE &&
        published) {
      Fmt_Print(text, MAXPATH, u"%d", published);
      report(FOURCC("DTCR"), text);
    }
    Tick duration = 0;
    if (Node_GetValue(&entry->Base, CHANNEL_ENTRY_DURATION, TYPE_TICK, &duration, sizeof(duration)) == ERR_NONE &&
        duration > 0) {
      Str_FromTicks(text, MAXPATH, duration, false, false, false);
      report(FOURCC("DURA"), text);
    }
    report(FOURCC("APIC"), ChannelEntry_Text(entry, CHANNEL_ENTRY_THUMBNAIL));
  }
  // Also done when no hook is set: the entry is not needed after this point. With Entry cleared,
  // another call sends nothing and still succeeds.
  Node_Release(entry ? &entry->Base : nullptr);
  s->Entry = nullptr;
  return ERR_NONE;
}

// A read-only text kept as a value on the node, for entry details that may be absent. The entry's
// id and media URL are written out separately because they go without POPT_NEED_VALUE.
#define ENTRY_TEXT(id, name)                                                                   \
  MetaName((id), name), MetaType((id), TYPE_STRING | TFLAG_READONLY), MetaStoreValue((id), TYPE_STRING), \
      MetaOptions((id), POPT_NEED_VALUE)

// Everything from a MetaClass to its MetaEnd describes that one class, so an entry moved across a
// MetaEnd changes owner. MetaEnd names the parent: NODE, or STRM for the stream. Method entries
// fill the tables that derived classes build on, which is where the paging defaults and the base
// OpenEntry come in. Enabled of a set starts at 1 and carries POPT_NOTIFY, which
// Channel_OnSetChanged depends on. STREAM_META is stored in Tags, so setting the hook through the
// inherited method reaches Channel_SendEntryTags.
const MetaEntry g_ChannelClasses[] = {
    MetaClass(CHANNELS_CLASS),
    MetaSize<Channels>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(CHANNELS_PRIORITY),
    MetaText(CTEXT_NAME, u"Channels"),
    MetaText(CTEXT_PAGE, u"Channels"),
    MetaCreate<Channels_Create>(),
    MetaDelete<Channels_Delete>(),
    MetaEvent<Channel_Start>(EVENT_STARTUP),
    MetaEvent<Channel_Shutdown>(EVENT_SHUTDOWN),
    META_METHOD(NodeVmt, Enum, Channels_Enum),
    META_METHOD(NodeVmt, Get, Channels_Get),
    META_METHOD(NodeVmt, Set, Channels_Set),
    META_METHOD(NodeVmt, Meta, Channels_Meta),
    META_DEFAULT(TYPE_BOOL, Channels, Enabled, 1),
    META_DEFAULT(TYPE_INT, Channels, ResultsPerPage, CHANNELS_DEFAULT_PAGE_SIZE),
    META_BOOL_SETTING(CHANNELS_ENABLED, u"Enabled", Channels, Enabled),
    MetaOptions(CHANNELS_ENABLED, POPT_SKIP_UNCHANGED),
    MetaText(CHANNELS_ENABLED, u"Enable Channels"),
    MetaName(CHANNELS_SELECTED, u"Class"),
    MetaType(CHANNELS_SELECTED, TYPE_FOURCC),
    META_STORE(CHANNELS_SELECTED, TYPE_FOURCC, Channels, Selected),
    MetaOptions(CHANNELS_SELECTED, POPT_NOTIFY),
    MetaName(CHANNELS_RESULTS_PER_PAGE, u"ResultsPerPage"),
    MetaType(CHANNELS_RESULTS_PER_PAGE, TYPE_INT | TFLAG_SAVE),
    MetaMin(CHANNELS_RESULTS_PER_PAGE, 1),
    MetaMax(CHANNELS_RESULTS_PER_PAGE, 50),
    META_STORE(CHANNELS_RESULTS_PER_PAGE, TYPE_INT, Channels, ResultsPerPage),
    MetaText(CHANNELS_RESULTS_PER_PAGE, u"Results Per Page"),
    MetaName(CHANNELS_LICENSE, u"License"),
    MetaType(CHANNELS_LICENSE, TYPE_INT | TFLAG_READONLY),
    MetaStoreValue(CHANNELS_LICENSE, TYPE_INT),
    MetaOptions(CHANNELS_LICENSE, POPT_NO_SET),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(CHANNEL_CLASS),
    MetaSize<Channel>(),
    MetaFlags(CFLAG_ABSTRACT),
    MetaVmtSize<ChannelVmt>(),
    META_METHOD(ChannelVmt, QueryText, NoQuery),
    META_METHOD(ChannelVmt, HasNextPage, NoPage),
    META_METHOD(ChannelVmt, HasPreviousPage, NoPage),
    META_METHOD(ChannelVmt, CanOrder, NoPage),
    META_METHOD(ChannelVmt, NextPage, NoPaging),
    META_METHOD(ChannelVmt, PreviousPage, NoPaging),
    MetaType(CHANNEL_CAN_QUERY_TEXT, TYPE_BOOL | TFLAG_READONLY),
    META_STORE(CHANNEL_CAN_QUERY_TEXT, TYPE_BOOL, Channel, CanQueryText),
    MetaOptions(CHANNEL_CAN_QUERY_TEXT, POPT_NO_SET),
    MetaType(CHANNEL_QUERY_BUSY, TYPE_BOOL | TFLAG_READONLY),
    META_STORE(CHANNEL_QUERY_BUSY, TYPE_BOOL, Channel, QueryBusy),
    MetaOptions(CHANNEL_QUERY_BUSY, POPT_NO_SET),
    MetaType(CHANNEL_SECTION_BUSY, TYPE_BOOL | TFLAG_READONLY),
    META_STORE(CHANNEL_SECTION_BUSY, TYPE_BOOL, Channel, SectionBusy),
    MetaOptions(CHANNEL_SECTION_BUSY, POPT_NO_SET),
    MetaType(CHANNEL_RESULT_COUNT, TYPE_INT | TFLAG_READONLY),
    META_STORE(CHANNEL_RESULT_COUNT, TYPE_INT, Channel, ResultCount),
    MetaOptions(CHANNEL_RESULT_COUNT, POPT_NO_SET),
    MetaType(CHANNEL_ICON, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Channel_GetIcon>(CHANNEL_ICON),
    MetaType(CHANNEL_LARGE_ICON, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Channel_GetIcon>(CHANNEL_LARGE_ICON),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(CHANNEL_SET_CLASS),
    MetaSize<ChannelSet>(),
    MetaFlags(CFLAG_ABSTRACT),
    META_DEFAULT(TYPE_BOOL, ChannelSet, Enabled, 1),
    META_BOOL_SETTING(CHANNEL_SET_ENABLED, u"Enabled", ChannelSet, Enabled),
    MetaOptions(CHANNEL_SET_ENABLED, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaType(CHANNEL_SET_ICON, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Channel_GetIcon>(CHANNEL_SET_ICON),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(CHANNEL_ENTRY_CLASS),
    MetaSize<ChannelEntry>(),
    MetaFlags(CFLAG_TRANSIENT),
    MetaVmtSize<ChannelEntryVmt>(),
    MetaText(CTEXT_NAME, u"ChannelEntry"),
    META_METHOD(ChannelEntryVmt, GetUrl, Entry_GetUrl),
    META_DEFAULT(TYPE_BOOL, ChannelEntry, Playable, 1),
    MetaName(CHANNEL_ENTRY_ID, u"Id"),
    MetaType(CHANNEL_ENTRY_ID, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_ENTRY_ID, TYPE_STRING),
    MetaName(CHANNEL_ENTRY_MEDIA_URL, u"MediaUrl"),
    MetaType(CHANNEL_ENTRY_MEDIA_URL, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_ENTRY_MEDIA_URL, TYPE_STRING),
    ENTRY_TEXT(CHANNEL_ENTRY_THUMBNAIL, u"Thumbnail"),
    ENTRY_TEXT(CHANNEL_ENTRY_TITLE, u"Title"),
    ENTRY_TEXT(CHANNEL_ENTRY_AUTHOR, u"Author"),
    MetaName(CHANNEL_ENTRY_DURATION, u"Duration"),
    MetaType(CHANNEL_ENTRY_DURATION, TYPE_TICK | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_ENTRY_DURATION, TYPE_TICK),
    MetaOptions(CHANNEL_ENTRY_DURATION, POPT_NEED_VALUE),
    MetaName(CHANNEL_ENTRY_PUBLISHED, u"Published"),
    MetaType(CHANNEL_ENTRY_PUBLISHED, TYPE_DATE | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_ENTRY_PUBLISHED, TYPE_DATE),
    MetaOptions(CHANNEL_ENTRY_PUBLISHED, POPT_NEED_VALUE),
    MetaName(CHANNEL_ENTRY_RATING, u"Rating"),
    MetaType(CHANNEL_ENTRY_RATING, TYPE_FRACTION | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_ENTRY_RATING, TYPE_FRACTION),
    MetaOptions(CHANNEL_ENTRY_RATING, POPT_NEED_VALUE),
    MetaName(CHANNEL_ENTRY_VIEWS, u"Views"),
    MetaType(CHANNEL_ENTRY_VIEWS, TYPE_INT | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_ENTRY_VIEWS, TYPE_INT),
    MetaOptions(CHANNEL_ENTRY_VIEWS, POPT_NEED_VALUE),
    ENTRY_TEXT(CHANNEL_ENTRY_CATEGORY, u"Category"),
    ENTRY_TEXT(CHANNEL_ENTRY_KEYWORDS, u"Keywords"),
    ENTRY_TEXT(CHANNEL_ENTRY_DESCRIPTION, u"Description"),
    MetaName(CHANNEL_ENTRY_PLAYABLE, u"Playable"),
    MetaType(CHANNEL_ENTRY_PLAYABLE, TYPE_BOOL | TFLAG_READONLY),
    META_STORE(CHANNEL_ENTRY_PLAYABLE, TYPE_BOOL, ChannelEntry, Playable),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(CHANNEL_STREAM_CLASS),
    MetaSize<ChannelStream>(),
    MetaFlags(CFLAG_ABSTRACT),
    MetaVmtSize<ChannelStreamVmt>(),
    MetaCreate<ChStream_Create>(),
    MetaDelete<ChStream_Delete>(),
    MetaConst(STREAM_KIND, CHANNEL_STREAM_KIND),
    META_METHOD(NodeVmt, Get, ChStream_Get),
    META_METHOD(NodeVmt, Set, ChStream_Set),
    META_METHOD(StreamVmt, Open, Channel_StreamOpen),
    META_METHOD(StreamVmt, Duplicate, ChStream_Duplicate),
    META_METHOD(StreamVmt, Read, ChStream_Read),
    META_METHOD(StreamVmt, ReadSome, ChStream_ReadSome),
    META_METHOD(StreamVmt, ReadBlock, ChStream_ReadBlock),
    META_METHOD(StreamVmt, Seek, ChStream_Seek),
    META_METHOD(StreamVmt, SetBlocking, ChStream_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, ChStream_PrepareWait),
    META_METHOD(StreamVmt, Skip, ChStream_Skip),
    META_METHOD(ChannelStreamVmt, OpenEntry, Channel_SendEntryTags),
    META_STORE(STREAM_META, TYPE_META, ChannelStream, Tags),
    MetaName(CHANNEL_STREAM_ENTRY_ID, u"EntryId"),
    MetaType(CHANNEL_STREAM_ENTRY_ID, TYPE_STRING | TFLAG_READONLY),
    MetaStoreValue(CHANNEL_STREAM_ENTRY_ID, TYPE_STRING),
    MetaEnd(FOURCC("STRM")),
};
