// The media library singleton: schema, settings, opening, version check,
// default smart lists and the saves of library.db (media_library.h).
#include "library/media_library.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/player/player.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context_charset.h"
#include "framework/object/error.h"
#include "framework/object/value_text.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"
#include "framework/text/lang.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "platform/os/clock.h"
#include "platform/os/datadir.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace {

constexpr FourCC kWriterClass = FOURCC("CTDW");

// Type codes of the schema.
constexpr uint32_t kBool = COLTYPE_BOOL, kInt = COLTYPE_INT, kText = COLTYPE_TEXT, kList = COLTYPE_ID_LIST,
                   kInt8 = COLTYPE_INT8, kInt16 = COLTYPE_INT16, kNumber = COLTYPE_NUMBER;

const SchemaEntry kItems[] = {
    {FOURCC("SCUT"), kBool, 0, 0},    {FOURCC("UDIP"), kBool, 0, 0},    {FOURCC("UDSC"), kBool, 0, 0},
    {FOURCC("NETS"), kNumber, 0, 0},  {FOURCC("SAUD"), kBool, 0, 0},    {FOURCC("SVID"), kBool, 0, 0},
    {FOURCC("SIMG"), kBool, 0, 0},    {FOURCC("CPIL"), kBool, 0, 0},    {FOURCC("PATH"), kText, COL_UNIQUE, 0},
    {FOURCC("FILE"), kText, COL_UNIQUE, 0},  {FOURCC("FEXT"), kText, COL_UNIQUE, 0},
    {FOURCC("STRT"), kNumber, COL_UNIQUE, 0}, {FOURCC("TIT2"), kText, 0, 0},
    {FOURCC("SIZE"), kNumber, 0, 0},  {FOURCC("DURA"), kNumber, 0, 0},
    {FOURCC("PLYC"), kInt16, COL_DICTIONARY, 0}, {FOURCC("PLYD"), kNumber, 0, 0},
    {FOURCC("BITR"), kNumber, COL_DICTIONARY, 0}, {FOURCC("SAMP"), kNumber, COL_DICTIONARY, 0},
    {FOURCC("POPM"), kInt8, 0, 0},    {FOURCC("TRCK"), kInt8, 0, 0},    {FOURCC("TTRK"), kInt8, 0, 0},
    {FOURCC("TYER"), kInt16, COL_DICTIONARY, 0}, {FOURCC("DTAD"), kNumber, 0, 0},
    {FOURCC("DTCR"), kNumber, 0, 0},  {FOURCC("TPE1"), kText, COL_SPARSE, 0},
    {FOURCC("TPE2"), kText, COL_SPARSE, 0},   {FOURCC("TCOM"), kText, COL_SPARSE, 0},
    {FOURCC("COMM"), kText, COL_SPARSE, 0},   {FOURCC("TDSK"), kInt8, COL_SPARSE, 0},
    {FOURCC("TSEA"), kInt8, COL_SPARSE, 0},   {FOURCC("TALB"), kText, COL_SPARSE, 0},
    {FOURCC("TCON"), kText, COL_SPARSE, 0},   {FOURCC("MSRC"), kText, COL_SPARSE, 0},
    {FOURCC("STPT"), kNumber, COL_SPARSE, 0}, {FOURCC("RSUM"), kNumber, COL_SPARSE, 0},
    {FOURCC("RSUN"), kNumber, COL_SPARSE, 0},
    {FOURCC("KEYW"), kList, COL_REFERENCE | COL_UNSHARED, LIBRARY_KEYWORDS},
    {},
};
const SchemaEntry kKeywords[] = {{FOURCC("TIT2"), kText, COL_UNIQUE, 0}, {}};
const SchemaEntry kPlaylists[] = {
    {FOURCC("RFSH"), kNumber, 0, 0}, {FOURCC("TIT2"), kText, COL_UNIQUE, 0}, {FOURCC("PATH"), kText, COL_UNIQUE, 0},
    {FOURCC("DTAD"), kNumber, 0, 0}, {FOURCC("MAXD"), kNumber, 0, 0},
    {FOURCC("ITEM"), kList, COL_REFERENCE | COL_DROP_EMPTY, LIBRARY_ITEMS},
    {},
};
const SchemaEntry kSmartLists[] = {
    {FOURCC("TIT2"), kText, COL_UNIQUE, 0}, {FOURCC("QURY"), kList, 0, 0},
    {FOURCC("QRST"), kList, 0, 0},          {FOURCC("QRMX"), kNumber, 0, 0},
    {},
};
const SchemaEntry kSources[] = {
    {FOURCC("SCNP"), kBool, 0, 0}, {FOURCC("SCCP"), kBool, 0, 0}, {FOURCC("PATH"), kText, COL_UNIQUE, 0},
    {FOURCC("SAUD"), kBool, 0, 0}, {FOURCC("SVID"), kBool, 0, 0}, {FOURCC("SIMG"), kBool, 0, 0},
    {FOURCC("SPLT"), kBool, 0, 0}, {},
};
const SchemaEntry kState[] = {
    {FOURCC("ITEM"), kList, COL_REFERENCE | COL_UNSHARED, LIBRARY_ITEMS},
    {FOURCC("NPIX"), kInt, 0, 0},  {FOURCC("NPAU"), kInt8, 0, 0}, {FOURCC("NPVI"), kInt8, 0, 0},
    {FOURCC("NPSU"), kInt8, 0, 0}, {FOURCC("NPPN"), kInt, 0, 0},  {FOURCC("NPPD"), kInt, 0, 0},
    {FOURCC("DBVH"), kInt8, 0, 0}, {FOURCC("DBVL"), kInt8, 0, 0}, {},
};

// The table pointer of each schema entry.
Table** TableSlot(MediaLibrary* lib, size_t index) {
  Table** slots[LIBRARY_TABLE_COUNT] = {&lib->Dict, &lib->Kwds, &lib->Plst, &lib->Livl, &lib->Srcs, &lib->Dbst};
  return slots[index];
}

// --- the memory stream a save is written to ----------------------------------------

struct LibraryWriter {
  Stream Base;
  std::string* Out;
};
static_assert(std::is_standard_layout_v<LibraryWriter>);

ErrorCode Writer_Write(Stream* stream, const void* buffer, size_t length, size_t* written) {
  auto* w = reinterpret_cast<LibraryWriter*>(stream);
  if (written) *written = 0;
  try {
    w->Out->append(static_cast<const char*>(buffer), length);
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  if (written) *written = length;
  return ERR_NONE;
}

// The library's bytes as a save writes them.
ErrorCode Serialize(MediaLibrary* lib, std::string* out) {
  auto* writer = reinterpret_cast<LibraryWriter*>(Node_Create(lib, kWriterClass));
  if (!writer) return ERR_OUT_OF_MEMORY;
  writer->Out = out;
  const ErrorCode e = Db_Save(&lib->Base, &writer->Base);
  Node_Release(&writer->Base.Base);
  return e;
}

// --- the file ------------------------------------------------------------------------

// Path of library.db (folder created with create), or of its damaged copy
// number `damaged` (1: library.db.bad, 2: library.db.bad.1, ...).
ErrorCode FilePath(MediaLibrary* lib, char16_t* out, bool create, uint32_t damaged = 0) {
  const ErrorCode e = Platform_GetDataPath(Context_Of(lib), out, MAXPATH, LIBRARY_FILE, create);
  if (e != ERR_NONE) return e;
  if (damaged) {
    char16_t suffix[24];
    Wcs_Copy(suffix, 24, LIBRARY_DAMAGED_SUFFIX);
    if (damaged > 1) {
      char16_t number[12];
      size_t n = 0;
      for (uint32_t v = damaged - 1; v; v /= 10) number[n++] = static_cast<char16_t>(u'0' + v % 10);
      size_t at = Wcs_Len(suffix);
      suffix[at++] = u'.';
      while (n) suffix[at++] = number[--n];
      suffix[at] = 0;
    }
    if (Wcs_Len(out) + Wcs_Len(suffix) >= MAXPATH) return ERR_BUFFER_FULL;
    Wcs_Cat(out, MAXPATH, suffix);
  }
  return ERR_NONE;
}

bool PathExists(const char16_t* path) {
  PlatFileInfo info{};
  return PlatFile_Stat(path, &info) != ERR_FILE_NOT_FOUND;
}

// Moves the damaged library.db aside without overwriting an earlier damaged
// copy: it takes the first free name of library.db.bad, .bad.1, ...; when
// all LIBRARY_DAMAGED_KEPT names are taken, the oldest (library.db.bad)
// goes and the others move down one name, so the newest always ends last
// and at least LIBRARY_DAMAGED_KEPT - 1 earlier copies stay.
ErrorCode SetAsideDamaged(MediaLibrary* lib, const char16_t* path) {
  char16_t slot[MAXPATH];
  for (uint32_t i = 1; i <= LIBRARY_DAMAGED_KEPT; ++i) {
    if (const ErrorCode e = FilePath(lib, slot, false, i)) return e;
    if (!PathExists(slot)) return PlatFile_Rename(path, slot);
  }
  char16_t older[MAXPATH];
  if (const ErrorCode e = FilePath(lib, older, false, 1)) return e;
  if (const ErrorCode e = PlatFile_Remove(older, true); e != ERR_NONE && e != ERR_FILE_NOT_FOUND) return e;
  for (uint32_t i = 2; i <= LIBRARY_DAMAGED_KEPT; ++i) {
    if (const ErrorCode e = FilePath(lib, slot, false, i)) return e;
    if (const ErrorCode e = PlatFile_Rename(slot, older); e != ERR_NONE && e != ERR_FILE_NOT_FOUND) return e;
    Wcs_Copy(older, MAXPATH, slot);
  }
  return PlatFile_Rename(path, older);  // older is now the last name, free
}

// The whole file. ERR_FILE_NOT_FOUND when there is none.
ErrorCode ReadWhole(const char16_t* path, std::string* out) {
  PlatFile file;
  if (const ErrorCode e = PlatFile_Open(path, PLATFILE_READ, &file)) return e;
  ErrorCode e = ERR_NONE;
  try {
    char block[65536];
    for (;;) {
      size_t got = 0;
      e = PlatFile_Read(file, block, sizeof(block), &got);
      out->append(block, got);
      if (e != ERR_NONE || got < sizeof(block)) break;
    }
  } catch (const std::bad_alloc&) {
    e = ERR_OUT_OF_MEMORY;
  }
  (void)PlatFile_Close(file, false);
  return e;
}

// Reports name the file as the host does.
void Report(MediaLibrary* lib, int32_t text, const char16_t* path, ErrorCode cause = ERR_NONE) {
  Node* self = &lib->Base.Base.Base.Base;
  char host[PLAT_HOST_PATH_MAX];
  char16_t shown[MAXPATH * 2];
  if (PlatPath_ToHost(path, host, sizeof(host)) == ERR_NONE) {
    Charset_FromUtf8(self, shown, MAXPATH * 2, host);
    path = shown;
  }
  if (text == LIBRARY_TEXT_SAVE_FAILED)
    Error_Report(self, self, MEDIA_LIBRARY_CLASS, text, path, Node_GetLangText(self, LANG_GROUP_ERRORS, cause));
  else
    Error_Report(self, self, MEDIA_LIBRARY_CLASS, text, path);
}

// Loads library.db into the library: Loaded when it opened, Damaged when
// it did not load to its end, whatever the cause but a real allocation
// failure (ERR_OUT_OF_MEMORY: it could not be held).
ErrorCode LoadFile(MediaLibrary* lib) {
  char16_t path[MAXPATH];
  if (FilePath(lib, path, false) != ERR_NONE) return ERR_NONE;  // no data folder: a new library
  (void)PlatFile_RemoveStaleTemps(path);  // left by a save that was killed midway
  std::string bytes;
  const ErrorCode read = ReadWhole(path, &bytes);
  if (read == ERR_FILE_NOT_FOUND) return ERR_NONE;
  if (read == ERR_OUT_OF_MEMORY) return read;
  ErrorCode e = read;
  bool complete = false;
  if (read == ERR_NONE) {
    lib->Loaded = true;
    Node* memory = Node_Create(lib, FOURCC("MEMS"));
    if (!memory) return ERR_OUT_OF_MEMORY;
    (void)Node_Set(memory, STREAM_BLOCK, bytes.data(), bytes.size());
    e = Db_Load(&lib->Base, reinterpret_cast<Stream*>(memory), &complete);
    Node_Release(memory);
    if (e == ERR_OUT_OF_MEMORY) return e;
  }
  if (e != ERR_NONE || !complete) {
    // Only the tables read whole (and, in a summed file, whose sums agree)
    // are kept; the report says so, or that the library starts empty.
    lib->Damaged = true;
    const Table* items = Table_FindTable(&lib->Base, LIBRARY_ITEMS);
    Report(lib, items && items->LiveCount ? LIBRARY_TEXT_DAMAGED : LIBRARY_TEXT_DAMAGED_EMPTY, path);
  }
  return ERR_NONE;
}

// --- settings -------------------------------------------------------------------------

int32_t* DisableFlag(MediaLibrary* lib) {
  Platform* p = Platform_Of(lib);
  return p ? &p->DisableDB : &lib->Disabled;
}

// The configuration has been applied: "Disable" as saved decides this run.
ErrorCode Library_ConfigLoaded(MediaLibrary* lib) {
  lib->DisabledAtStart = *DisableFlag(lib) != 0;
  return ERR_NONE;
}

// --- default smart lists ----------------------------------------------------------------

struct DefaultList {
  const char16_t* Name;
  FourCC Column;      // 'FLD_' column EQ__ 0, negated with Not
  bool Not;
  SortKey Keys[2];    // unused keys have a zero column
  uint32_t Limit;
};

const DefaultList kDefaultLists[] = {
    {u"#DBHS0200", FOURCC("PLYC"), false, {{FOURCC("DTAD"), SORT_DESCENDING}, {0, 0}}, 0},
    {u"#DBHS0201", FOURCC("PLYC"), true, {{FOURCC("PLYC"), SORT_DESCENDING}, {FOURCC("PLYD"), 0}}, 50},
    {u"#DBHS0202", FOURCC("POPM"), false, {{FOURCC("PLYD"), SORT_DESCENDING}, {0, 0}}, 0},
    {u"#DBHS0203", FOURCC("PLYD"), true, {{FOURCC("PLYD"), SORT_DESCENDING}, {0, 0}}, 100},
};

bool AddDefaultList(Table* livl, const DefaultList& list) {
  Array tokens{};
  const bool built = Query_AddField(&tokens, list.Column) && (!list.Not || Query_AddToken(&tokens, QUERY_NOT)) &&
                     Query_AddToken(&tokens, QUERY_EQ) && Query_AddInt(&tokens, 0);
  const size_t keyCount = list.Keys[1].Column ? 2 : 1;  // stored without the terminating pair
  const uint32_t row = built ? Table_NewRow(livl, 0) : 0;
  bool ok = row != 0 && Table_SetText(Table_FindColumn(livl, FOURCC("TIT2")), row, list.Name) == ERR_NONE &&
            Table_SetData(Table_FindColumn(livl, FOURCC("QURY")), row, tokens.Begin, Array_Size(&tokens)) == ERR_NONE &&
            Table_SetData(Table_FindColumn(livl, FOURCC("QRST")), row, list.Keys, keyCount * sizeof(SortKey)) ==
                ERR_NONE &&
            Table_SetInt(Table_FindColumn(livl, FOURCC("QRMX")), row, list.Limit) == ERR_NONE &&
            Table_CommitRow(livl, row, true) == ERR_NONE;
  if (!ok) Table_ReleaseRow(livl, row);
  Array_Free(&tokens);
  return ok;
}

// A save; the caller holds the lock (or destroys the library).
ErrorCode SaveLocked(MediaLibrary* lib, bool compact) {
  if (!lib->Opened || lib->SaveBlocked || Library_IsOff(lib)) return ERR_NOT_SUPPORTED;
  char16_t path[MAXPATH] = {};
  std::string bytes;
  ErrorCode e = FilePath(lib, path, true);
  if (e == ERR_NONE) {
    if (compact) Db_CompactAll(&lib->Base);
    e = Serialize(lib, &bytes);
  }
  // A damaged file goes aside before anything is written over it.
  if (e == ERR_NONE && lib->Damaged) {
    e = SetAsideDamaged(lib, path);
    if (e == ERR_FILE_NOT_FOUND) e = ERR_NONE;  // gone already
    if (e == ERR_NONE) lib->Damaged = false;
  }
  if (e == ERR_NONE) e = PlatFile_ReplaceIfChanged(path, bytes.data(), bytes.size());
  lib->LastSaveTicks = PlatClock_Ticks();  // a failing save is tried again a minute later
  if (e != ERR_NONE) {
    if (!lib->SaveFailReported) Report(lib, LIBRARY_TEXT_SAVE_FAILED, path[0] ? path : LIBRARY_FILE, e);
    lib->SaveFailReported = true;
    return e;
  }
  lib->SaveFailReported = false;
  lib->SavedChanges = lib->Base.Changes;
  return ERR_NONE;
}

// The close: a library that was opened is compacted and saved, then never
// saved again.
void CloseLocked(MediaLibrary* lib) {
  if (lib->Opened && !lib->SaveBlocked) (void)SaveLocked(lib, true);
  lib->SaveBlocked = true;
}

// The shutdown broadcast closes the library under its lock, while no lock
// of the framework is held; the destructor, which runs under the
// Context's lock, then finds nothing left to save. The player shuts down
// first, whatever order the broadcast takes: its detach stores its list
// and place in the state row, which the close then saves.
ErrorCode Library_Shutdown(MediaLibrary* lib) {
  if (Node* player = Node_FindSingleton(lib, PLAYER_CLASS)) (void)Node_Set(player, EVENT_SHUTDOWN, nullptr, 0);
  Library_Close(lib);
  return ERR_NONE;
}

void Library_Delete(MediaLibrary* lib) {
  CloseLocked(lib);  // nothing to do after the shutdown; no other thread may use a library being destroyed
  Lock_Destroy(lib->Lock);
  lib->Lock = nullptr;
}

}  // namespace

const LibraryTableSchema g_LibrarySchema[LIBRARY_TABLE_COUNT] = {
    {LIBRARY_ITEMS, kItems},          {LIBRARY_KEYWORDS, kKeywords}, {LIBRARY_PLAYLISTS, kPlaylists},
    {LIBRARY_SMART_LISTS, kSmartLists}, {LIBRARY_SOURCES, kSources}, {LIBRARY_STATE, kState},
};

const MetaEntry g_MediaLibraryClasses[] = {
    MetaClass(MEDIA_LIBRARY_CLASS),
    MetaSize<MediaLibrary>(),
    MetaVmtSize<MediaLibraryVmt>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaCreate<Library_Init>(),
    MetaDelete<Library_Delete>(),
    META_METHOD(MediaLibraryVmt, Open, Library_Open),
    MetaEvent<Library_ConfigLoaded>(EVENT_CONFIG_LOADED),
    MetaEvent<Library_Shutdown>(EVENT_SHUTDOWN),

    MetaName(LIBRARY_DISABLE, u"Disable"),
    MetaType(LIBRARY_DISABLE, TYPE_BOOL_SETTING),
    MetaGet<Library_GetDisabled>(LIBRARY_DISABLE),
    MetaSet<Library_SetDisabled>(LIBRARY_DISABLE),

    META_BOOL_SETTING(LIBRARY_DELETE_OLD_PODCASTS, u"DelOldPocast", MediaLibrary, DeleteOldPodcasts),
    META_DEFAULT(TYPE_BOOL, MediaLibrary, DeleteOldPodcasts, 1),

    META_BOOL_SETTING(LIBRARY_ARTIST_WITH_ALBUM_ARTISTS, u"ArtistWithAlbumArtists", MediaLibrary,
                      ArtistWithAlbumArtists),
    META_DEFAULT(TYPE_BOOL, MediaLibrary, ArtistWithAlbumArtists, 1),

    META_BOOL_SETTING(LIBRARY_SCAN_AT_STARTUP, u"MediaScanStartup", MediaLibrary, ScanAtStartup),

    MetaName(LIBRARY_SCAN_ON_UPDATE, u"MediaScanUpdate"),
    MetaType(LIBRARY_SCAN_ON_UPDATE, TYPE_INT | TFLAG_SAVE | TFLAG_SETTING),
    META_STORE(LIBRARY_SCAN_ON_UPDATE, TYPE_INT, MediaLibrary, ScanOnUpdate),
    MetaOptions(LIBRARY_SCAN_ON_UPDATE, POPT_NOTIFY),
    META_DEFAULT(TYPE_INT, MediaLibrary, ScanOnUpdate, LIBRARY_SCAN_PROMPT),
    MetaMin(LIBRARY_SCAN_ON_UPDATE, LIBRARY_SCAN_NEVER),
    MetaMax(LIBRARY_SCAN_ON_UPDATE, LIBRARY_SCAN_SILENT),
    MetaEnum(LIBRARY_SCAN_ON_UPDATE, LIBRARY_SCAN_CHOICES),
    MetaGet<Param_GetEnumList>(LIBRARY_SCAN_ON_UPDATE | PARAM_ENUM_LIST),
    MetaEnd(DATABASE_CLASS, true),

    MetaClass(kWriterClass),
    MetaSize<LibraryWriter>(),
    META_METHOD(StreamVmt, Write, Writer_Write),
    MetaEnd(FOURCC("STRM")),
};

MediaLibrary* Library_Find(const void* anyNode) {
  return anyNode ? reinterpret_cast<MediaLibrary*>(Node_FindSingleton(anyNode, MEDIA_LIBRARY_CLASS)) : nullptr;
}

void Library_Lock(MediaLibrary* library) {
  if (library) Lock_Enter(library->Lock);
}

void Library_Unlock(MediaLibrary* library) {
  if (library) Lock_Leave(library->Lock);
}

// --- life -----------------------------------------------------------------------------

ErrorCode Library_Init(MediaLibrary* lib) {
  lib->Lock = Lock_Create();
  if (!lib->Lock) return ERR_OUT_OF_MEMORY;
  lib->DisabledAtStart = *DisableFlag(lib) != 0;
  return ERR_NONE;
}

void Library_Close(MediaLibrary* lib) {
  if (!lib || !lib->Lock) return;
  LibraryLock lock(lib);
  CloseLocked(lib);
}

bool Library_IsOff(MediaLibrary* lib) {
  if (!lib) return true;
  Platform* p = Platform_Of(lib);
  return (p && !p->Database) || lib->DisabledAtStart;
}

ErrorCode Library_GetDisabled(MediaLibrary* lib, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  const int32_t value = *DisableFlag(lib) ? 1 : 0;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

// The value is kept for the next start; config.xml is written with it at
// every exit, as the library's saved setting.
ErrorCode Library_SetDisabled(MediaLibrary* lib, uint32_t, const void* data, size_t size) {
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_DATA;
  int32_t value;
  std::memcpy(&value, data, sizeof(value));
  *DisableFlag(lib) = value ? 1 : 0;
  return ERR_NONE;
}

namespace {

ErrorCode LibraryOpen(MediaLibrary* lib) {
  Database* db = &lib->Base;
  lib->SavedChanges = db->Changes;
  lib->LastSaveTicks = PlatClock_Ticks();
  if (const ErrorCode e = LoadFile(lib)) return e;
  // What the file held is saved; what the open adds below waits to be.
  if (lib->Loaded && !lib->Damaged) lib->SavedChanges = db->Changes;
  for (size_t i = 0; i < LIBRARY_TABLE_COUNT; ++i) {
    Table* t = Table_GetTable(db, g_LibrarySchema[i].Id, 0);
    *TableSlot(lib, i) = t;
    if (!t || !Table_ApplySchema(t, g_LibrarySchema[i].Columns)) return ERR_OUT_OF_MEMORY;
  }
  if (!Library_CheckVersion(lib)) {
    lib->SaveBlocked = true;
    char16_t path[MAXPATH];
    if (FilePath(lib, path, false) == ERR_NONE) Report(lib, LIBRARY_TEXT_NEWER, path);
  }
  if (!lib->Loaded) Library_CreateDefaultLists(lib);
  return ERR_NONE;
}

}  // namespace

ErrorCode Library_Open(MediaLibrary* lib) {
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  if (Library_IsOff(lib)) return ERR_NOT_SUPPORTED;
  if (lib->Opened) return lib->OpenResult;
  lib->Opened = true;
  lib->OpenResult = LibraryOpen(lib);
  if (lib->OpenResult != ERR_NONE) lib->SaveBlocked = true;
  return lib->OpenResult;
}

// --- version and paths ---------------------------------------------------------------

int Library_CheckVersion(MediaLibrary* lib) {
  if (!lib) return 1;
  LibraryLock lock(lib);
  Table* state = lib->Dbst;
  Column* major = Table_FindColumn(state, FOURCC("DBVH"));
  Column* minor = Table_FindColumn(state, FOURCC("DBVL"));
  if (!major || !minor) return 1;
  Array rows{};
  (void)Table_Query(state, &rows, nullptr, 0, nullptr, 0);
  uint32_t row = Array_Size(&rows) ? Array_Data<uint32_t>(&rows)[0] : 0;
  Array_Free(&rows);
  if (!row) {
    row = Table_NewRow(state, 0);
    if (row && (Table_SetInt(major, row, LIBRARY_VERSION_MAJOR) != ERR_NONE ||
                Table_SetInt(minor, row, LIBRARY_VERSION_MINOR) != ERR_NONE ||
                Table_CommitRow(state, row, false) != ERR_NONE))
      Table_ReleaseRow(state, row);
    return 1;
  }
  const uint32_t high = Table_GetInt(major, row), low = Table_GetInt(minor, row);
  if (high > LIBRARY_VERSION_MAJOR) return 0;
  if (high * 256 + low <= 256) {
    Library_NormalizePaths(lib->Dict, FOURCC("PATH"));
    Library_NormalizePaths(lib->Plst, FOURCC("PATH"));
    Library_NormalizePaths(lib->Srcs, FOURCC("PATH"));
  }
  if (high != LIBRARY_VERSION_MAJOR) (void)Table_SetInt(major, row, LIBRARY_VERSION_MAJOR);
  if (low != LIBRARY_VERSION_MINOR) (void)Table_SetInt(minor, row, LIBRARY_VERSION_MINOR);
  return 1;
}

void Library_NormalizePaths(Table* table, FourCC column) {
  Column* c = Table_FindColumn(table, column);
  if (!c || !Column_IsText(c)) return;
  char16_t before[MAXPATH * 2], after[MAXPATH * 2];
  for (uint32_t row = 1; row < table->Capacity; ++row) {
    if (!Table_IsLive(table, row)) continue;
    Table_GetText(c, row, before, MAXPATH * 2);
    if (!before[0]) continue;
    Wcs_Copy(after, MAXPATH * 2, before);
    Path_Normalize(after, MAXPATH * 2);
    if (Wcs_Compare(before, after) != 0) (void)Table_SetText(c, row, after);
  }
}

void Library_CreateDefaultLists(MediaLibrary* lib) {
  if (!lib) return;
  LibraryLock lock(lib);
  if (!lib->Livl) return;
  for (const DefaultList& list : kDefaultLists)
    if (!AddDefaultList(lib->Livl, list)) return;
}

// --- saving ------------------------------------------------------------------------------

bool Library_HasChanges(MediaLibrary* lib) {
  if (!lib) return false;
  LibraryLock lock(lib);
  return lib->Opened && !lib->SaveBlocked && !Library_IsOff(lib) && lib->Base.Changes != lib->SavedChanges;
}

ErrorCode Library_Save(MediaLibrary* lib, bool compact) {
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  return SaveLocked(lib, compact);
}

ErrorCode Library_SaveChanges(MediaLibrary* lib) {
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  return Library_HasChanges(lib) ? Library_Save(lib, false) : ERR_NONE;
}

ErrorCode Library_SaveIfDue(MediaLibrary* lib) {
  if (!lib) return ERR_INVALID_PARAM;
  LibraryLock lock(lib);
  if (!Library_HasChanges(lib) || PlatClock_Ticks() - lib->LastSaveTicks < LIBRARY_SAVE_INTERVAL_MS) return ERR_NONE;
  return Library_Save(lib, false);
}
