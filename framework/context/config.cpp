#include "framework/context/config.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "framework/context/credentials.h"
#include "framework/context/node_xml.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/runtime/thread.h"
#include "framework/stream/lang_context.h"
#include "framework/stream/stream.h"
#include "framework/stream/xml.h"
#include "framework/text/format.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "platform/os/datadir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/text.h"

struct ConfigEntries {
  struct Entry {
    std::u16string Name;   // as first seen
    std::u16string Value;
  };
  // Entries live in chunks that never move and are published before the
  // count that makes them visible: Get, Set and Enum read the table without
  // the Context's lock (the crash report's dump reads it while another
  // thread may hold that lock), and the texts handed out stay where they
  // are while entries are added.
  static constexpr uint32_t kChunkEntries = 256;
  static constexpr uint32_t kMaxEntries = CONFIG_ENTRY_NAME - CONFIG_FIRST_ENTRY;
  static constexpr uint32_t kChunks = (kMaxEntries + kChunkEntries - 1) / kChunkEntries;
  std::atomic<Entry*> Chunks[kChunks] = {};
  std::atomic<uint32_t> Count{0};
  // Folded name -> entry; changed and searched under the Context's lock.
  std::unordered_map<std::u16string, uint32_t> Index;

  ~ConfigEntries() {
    for (std::atomic<Entry*>& chunk : Chunks) delete[] chunk.load(std::memory_order_relaxed);
  }
  Entry* At(uint32_t i) const {
    return &Chunks[i / kChunkEntries].load(std::memory_order_acquire)[i % kChunkEntries];
  }
};

namespace {

constexpr FourCC kConfigClass = FOURCC("CFGX");
constexpr const char16_t* kConfigFile = u"config.xml";
constexpr const char16_t* kLockFile = u"player.lock";
constexpr const char16_t* kRootName = u"CONFIG";

ConfigStore* AsStore(Node* node) { return reinterpret_cast<ConfigStore*>(node); }

const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, kConfigClass); }

uint32_t EntryCount(const ConfigStore* store) {
  return store->Entries ? store->Entries->Count.load(std::memory_order_acquire) : 0;
}

bool IsEntry(const ConfigStore* store, uint32_t id) {
  return id >= CONFIG_FIRST_ENTRY && id - CONFIG_FIRST_ENTRY < EntryCount(store);
}

ConfigEntries::Entry* EntryOf(ConfigStore* store, uint32_t id) {
  return IsEntry(store, id) ? store->Entries->At(id - CONFIG_FIRST_ENTRY) : nullptr;
}

// The index key of a name: every unit folded the way names compare.
std::u16string Folded(const char16_t* name) {
  std::u16string key(name);
  for (char16_t& c : key) c = PlatText_ToLower(c);
  return key;
}

// The entry whose name equals name (case-insensitively), or 0.
uint32_t FindEntry(ConfigStore* store, const char16_t* name) {
  if (!store->Entries) return 0;
  const auto it = store->Entries->Index.find(Folded(name));
  return it == store->Entries->Index.end() ? 0 : CONFIG_FIRST_ENTRY + it->second;
}

Node* StoreOf(const void* anyNode) { return anyNode ? Node_FindSingleton(anyNode, kConfigClass) : nullptr; }

void Report(Context* context, ErrorCode error) { Error_Report(context, nullptr, LANG_GROUP_ERRORS, error); }

// A config.xml that could not be read or is damaged, or could not be
// saved, is named, as the host names it, in its report (a save's with the
// reason).
void ReportFile(Context* context, uint32_t text, ErrorCode error) {
  char16_t path[MAXPATH];
  char host[PLAT_HOST_PATH_MAX];
  if (error == ERR_OUT_OF_MEMORY || Platform_GetDataPath(context, path, MAXPATH, kConfigFile, false) != ERR_NONE ||
      PlatPath_ToHost(path, host, sizeof(host)) != ERR_NONE) {
    Report(context, error);
    return;
  }
  char16_t shown[MAXPATH * 2];
  Charset_FromUtf8(context, shown, CountOf(shown), host);
  const auto number = static_cast<int32_t>(text);
  if (text == CONFIG_TEXT_UNSAVED)
    Error_Report(context, nullptr, kConfigClass, number, static_cast<const char16_t*>(shown),
                 Node_GetLangText(&context->Base.Base, LANG_GROUP_ERRORS, error));
  else
    Error_Report(context, nullptr, kConfigClass, number, static_cast<const char16_t*>(shown));
}

void ReportUnread(Context* context, ErrorCode error) { ReportFile(context, CONFIG_TEXT_UNREAD, error); }

}  // namespace

// ---------------------------------------------------------------------------
// The CFGX operations

ErrorCode Config_Enum(Node* node, Array* outIds) {
  if (ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  const uint32_t count = EntryCount(AsStore(node));
  if (count && !Array_Reserve(outIds, Array_Size(outIds) + count * sizeof(uint32_t), 0)) return ERR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = CONFIG_FIRST_ENTRY + i;
    if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

ErrorCode Config_Get(Node* node, uint32_t id, void* out, size_t size) {
  ConfigStore* store = AsStore(node);
  const ConfigEntries::Entry* entry = EntryOf(store, id & ~CONFIG_ENTRY_NAME);
  if (!entry) return Inherited(node)->Get(node, id, out, size);
  if (!out || size < 2) return ERR_INVALID_DATA;
  const std::u16string& text = (id & CONFIG_ENTRY_NAME) ? entry->Name : entry->Value;
  Wcs_CopyN(static_cast<char16_t*>(out), size / 2, text.c_str(), text.size());
  return ERR_NONE;
}

// Names are given only by FindParam: Set reaches the texts alone.
ErrorCode Config_Set(Node* node, uint32_t id, const void* data, size_t size) {
  ConfigStore* store = AsStore(node);
  ConfigEntries::Entry* entry = EntryOf(store, id);
  if (!entry) return Inherited(node)->Set(node, id, data, size);
  const auto* text = static_cast<const char16_t*>(data);
  size_t length = 0;
  const size_t limit = text && size >= 2 ? size / 2 : static_cast<size_t>(-1);
  if (text)
    while (length < limit && text[length]) ++length;
  try {
    // Made whole before it replaces the old text, which text may point into.
    std::u16string value(text ? text : u"", length);
    entry->Value.swap(value);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

uintptr_t Config_Meta(Node* node, uint32_t id, uint32_t kind) {
  if (kind == META_TYPE && IsEntry(AsStore(node), id)) return CONFIG_ENTRY_TYPE;
  return Inherited(node)->Meta(node, id, kind);
}

bool Config_IsEntryName(const char16_t* name) {
  const size_t length = Wcs_Len(name);
  if (length == 0 || length > CONFIG_NAME_MAX || !Xml_IsName(name)) return false;
  // "_" and hexadecimal digits read back as that parameter id.
  if (name[0] != u'_' || length == 1) return true;
  for (size_t i = 1; i < length; ++i)
    if (Wcs_HexDigitValue(name[i]) < 0) return true;
  return false;
}

uint32_t Config_FindParam(Node* node, const char16_t* name) {
  if (!name || !*name) return 0;
  if (uint32_t id = Inherited(node)->FindParam(node, name)) return id;
  if (!Config_IsEntryName(name)) return 0;
  ConfigStore* store = AsStore(node);
  LockGuard lock(Node_Context(node)->Lock);
  if (uint32_t id = FindEntry(store, name)) return id;
  ConfigEntries* entries = store->Entries;
  const uint32_t index = EntryCount(store);
  if (!entries || index >= ConfigEntries::kMaxEntries) return 0;  // no table, or the ids are used up
  std::atomic<ConfigEntries::Entry*>& chunk = entries->Chunks[index / ConfigEntries::kChunkEntries];
  if (!chunk.load(std::memory_order_relaxed)) {
    auto* made = new (std::nothrow) ConfigEntries::Entry[ConfigEntries::kChunkEntries];
    if (!made) return 0;
    chunk.store(made, std::memory_order_release);
  }
  try {
    entries->At(index)->Name = name;
    entries->Index.emplace(Folded(name), index);
  } catch (const std::bad_alloc&) {
    entries->At(index)->Name.clear();
    return 0;
  }
  entries->Count.store(index + 1, std::memory_order_release);
  return CONFIG_FIRST_ENTRY + index;
}

// ---------------------------------------------------------------------------
// Named texts and recent lists

const char16_t* Config_GetString(const void* anyNode, const char16_t* name) {
  Node* node = StoreOf(anyNode);
  if (!node || !name || !*name) return nullptr;
  LockGuard lock(Node_Context(node)->Lock);
  const uint32_t id = FindEntry(AsStore(node), name);
  return id ? EntryOf(AsStore(node), id)->Value.c_str() : nullptr;
}

ErrorCode Config_SetString(const void* anyNode, const char16_t* name, const char16_t* value) {
  Node* node = StoreOf(anyNode);
  if (!node) return ERR_NOT_SUPPORTED;
  if (!name || !*name) return ERR_INVALID_PARAM;
  if (!Config_IsEntryName(name) && !Inherited(node)->FindParam(node, name)) return ERR_INVALID_PARAM;
  const uint32_t id = Node_FindParam(node, name);
  if (!id) return ERR_OUT_OF_MEMORY;
  return Node_SetString(node, id, value ? value : u"");
}

namespace {

void RecentName(char16_t* out, size_t size, const char16_t* list, int n) { Fmt_Print(out, size, u"%s_%02d", list, n); }

}  // namespace

const char16_t* Config_GetRecent(const void* anyNode, const char16_t* list, int n) {
  char16_t name[MAXPATH];
  RecentName(name, MAXPATH, list, n);
  return Config_GetString(anyNode, name);
}

ErrorCode Config_AddRecent(const void* anyNode, const char16_t* list, const char16_t* value) {
  if (!StoreOf(anyNode)) return ERR_NOT_SUPPORTED;
  try {
    // Copied first: value may be one of the items moved below. A URL goes
    // in without its password.
    std::u16string picked(Wcs_Len(value ? value : u"") + 1, u'\0');
    Url_TakeCredentials(anyNode, value ? value : u"", picked.data(), picked.size());
    picked.resize(Wcs_Len(picked.c_str()));
    int i = 0;
    for (; i < CONFIG_RECENT_MAX - 1; ++i) {
      const char16_t* item = Config_GetRecent(anyNode, list, i);
      if (!item || Wcs_Compare(item, picked.c_str()) == 0) break;
    }
    char16_t name[MAXPATH];
    for (int k = i - 1; k >= 0; --k) {
      const char16_t* item = Config_GetRecent(anyNode, list, k);
      const std::u16string text = item ? item : u"";
      RecentName(name, MAXPATH, list, k + 1);
      if (ErrorCode e = Config_SetString(anyNode, name, text.c_str())) return e;
    }
    RecentName(name, MAXPATH, list, 0);
    return Config_SetString(anyNode, name, picked.c_str());
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
}

// ---------------------------------------------------------------------------
// config.xml

ErrorCode Config_Open(Context* context, ConfigReader* reader) {
  XmlElement_Free(reader->Root);
  reader->Root = nullptr;
  char16_t path[MAXPATH];
  if (Platform_GetDataPath(context, path, MAXPATH, kConfigFile, false) != ERR_NONE || !File_Exists(context, path))
    return ERR_NONE;
  Stream* stream = Stream_Open(context, path, SFLAG_READ | SFLAG_SILENT | SFLAG_BUFFERED);
  if (!stream) return ERR_READ;
  TextReader text{};
  XmlElement* root = nullptr;
  // The whole document is staged first: a truncated or damaged file
  // changes nothing at all.
  const ErrorCode e =
      Xml_Open(&text, stream, context, kRootName, true) ? XmlElement_Read(&text, &root) : ERR_INVALID_DATA;
  Text_Open(&text, nullptr, context);
  Stream_Close(stream);
  if (e != ERR_NONE) return e;
  XmlElement_ApplySelectedAttrs(root, &context->Base.Base, XML_SAVED_MASK, XML_SAVED_VALUE);
  reader->Root = root;
  return ERR_NONE;
}

void Config_Apply(Context* context, ConfigReader* reader) {
  XmlElement* root = reader->Root;
  if (!root) return;
  reader->Root = nullptr;
  for (size_t i = 0; const XmlElement* child = XmlElement_Child(root, i);) {
    const FourCC id = Str_ToFourCC(XmlElement_Name(child), false);
    Node* node = id ? Node_FindSingleton(context, id) : nullptr;
    // The settings of a class this run leaves out (a playback without
    // windows, an output missing here) stay for the runs that have it.
    if (id && !node) {
      ++i;
      continue;
    }
    if (node && (Node_GetClassFlags(node) & CFLAG_SAVE))
      XmlElement_ApplySelected(child, node, XML_SAVED_MASK, XML_SAVED_VALUE, CFLAG_SAVE);
    XmlElement_Free(XmlElement_TakeChild(root, i));
  }
  XmlElement_Free(reader->Unclaimed);
  reader->Unclaimed = root;
}

void Config_WriteNode(XmlWriter* writer, Node* node) {
  Xml_WriteNodeTree(writer, node, XML_SAVED_MASK, XML_SAVED_VALUE, CFLAG_SAVE);
}

ErrorCode Config_Save(Context* context) {
  char16_t path[MAXPATH];
  ErrorCode e = Platform_GetDataPath(context, path, MAXPATH, kConfigFile, true);
  if (e == ERR_NOT_SUPPORTED) return ERR_NONE;  // no data folder: nothing is kept
  auto* output = e == ERR_NONE ? reinterpret_cast<MemoryOutputStream*>(Node_Create(context, MEMORY_OUTPUT_CLASS)) : nullptr;
  if (e == ERR_NONE && !output) e = ERR_OUT_OF_MEMORY;
  if (e == ERR_NONE) {
    XmlWriter writer{};
    writer.Output = &output->Base;
    Xml_BeginDocument(context, &writer, kRootName);
    Xml_WriteNodeParams(&writer, &context->Base.Base, XML_SAVED_MASK, XML_SAVED_VALUE);
    Array singletons;
    Array_InitOn(&singletons, nullptr);
    Context_ListSingletons(context, &singletons);
    Node* const* nodes = Array_Data<Node*>(&singletons);
    for (size_t i = 0, n = Array_Count<Node*>(&singletons); i < n; ++i)
      if (Node_GetClassFlags(nodes[i]) & CFLAG_SAVE) Config_WriteNode(&writer, nodes[i]);
    Array_Free(&singletons);
    const Platform* platform = Platform_Of(context);
    if (const XmlElement* kept = platform ? platform->Config.Unclaimed : nullptr) {
      for (size_t i = 0; const XmlElement* child = XmlElement_Child(kept, i); ++i)
        if (!Node_FindSingleton(context, Str_ToFourCC(XmlElement_Name(child), false))) XmlElement_Write(&writer, child);
    }
    Xml_EndElement(&writer);
    e = output->Error;
    if (e == ERR_NONE) e = PlatFile_ReplaceIfChanged(path, output->Bytes.Begin, Array_Size(&output->Bytes));
  }
  if (output) Node_Release(&output->Base.Base);
  // The user is told the settings were not written, where and why.
  if (e != ERR_NONE) ReportFile(context, CONFIG_TEXT_UNSAVED, e);
  return e;
}

// ---------------------------------------------------------------------------
// The constructor

void Config_Delete(ConfigStore* store) {
  delete store->Entries;
  store->Entries = nullptr;
}

ErrorCode Config_Create(ConfigStore* store) {
  store->Entries = new (std::nothrow) ConfigEntries;
  Context* context = Node_Context(&store->Base);
  Platform* platform = Platform_Of(context);
  if (!platform) return ERR_NONE;  // a bare Context: only the named texts

  // player.lock stays from now until Context_Destroy: when it is already
  // there, the last run ended without it.
  char16_t lock[MAXPATH];
  // Saves killed midway leave their temporary files: gone at the next start.
  for (const char16_t* name : {kConfigFile, kLockFile}) {
    char16_t path[MAXPATH];
    if (Platform_GetDataPath(context, path, MAXPATH, name, false) == ERR_NONE) (void)PlatFile_RemoveStaleTemps(path);
  }
  if (Platform_GetDataPath(context, lock, MAXPATH, kLockFile, true) == ERR_NONE) {
    platform->LastRunUnclean = File_Exists(context, lock);
    // An empty marker: made by a plain create, without the flushes of a
    // save (they cost every start milliseconds before the first sound). A
    // crashed process leaves it all the same; only a crash of the system
    // itself may lose it, and then the run was not clean anyway.
    PlatFile marker;
    if (!platform->LastRunUnclean &&
        PlatFile_Open(lock, PLATFILE_WRITE | PLATFILE_CREATE | PLATFILE_PRIVATE, &marker) == ERR_NONE)
      (void)PlatFile_Close(marker, false);
  }
  const ErrorCode opened = Config_Open(context, &platform->Config);
  platform->Database = !platform->DisableDB;
  if (Stream* archive = Context_OpenResource(context, 0, u"lang.zip")) {
    Lang_LoadArchive(archive, platform->Device.Lang);
    Stream_Close(archive);
  }
  if (opened != ERR_NONE) ReportUnread(context, opened);  // now that its text is there
  return ERR_NONE;
}

const MetaEntry g_ConfigClasses[] = {
    MetaClass(kConfigClass),
    MetaSize<ConfigStore>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SAVE),
    MetaText(CTEXT_PAGE, u"Config"),
    MetaText(CONFIG_TEXT_UNREAD, u"The settings file %s could not be read; the defaults stay in place."),
    MetaCreate<Config_Create>(),
    MetaDelete<Config_Delete>(),
    META_METHOD(NodeVmt, Enum, Config_Enum),
    META_METHOD(NodeVmt, Get, Config_Get),
    META_METHOD(NodeVmt, Set, Config_Set),
    META_METHOD(NodeVmt, Meta, Config_Meta),
    META_METHOD(NodeVmt, FindParam, Config_FindParam),
    MetaEnd(FOURCC("NODE")),
};
