// The media library (class 'CTDB', a saved singleton Database with a
// settings page): its six tables and their columns, its settings, and how
// library.db in the data folder is opened, checked, upgraded and saved.
//
// Tables (columns in file order, media_library.cpp):
//   DICT  media items       KWDS  keywords          PLST  playlists and feeds
//   LIVL  smart lists       SRCS  scan sources      DBST  the state row
//
// Opening (Library_Open, once, by the library manager on first use): the
// file is loaded, the tables are made and their schema applied, the
// version checked (1.0 files have their paths rewritten; 1.1 is current),
// and a library without a file gets the four default smart lists.
//
// Keeping the file:
// - Every save writes the whole library to memory first and replaces
//   library.db in one step (PlatFile_Replace): a kill, a crash or a full
//   disk leaves the previous file. A failed save is reported (once until a
//   save succeeds again) and keeps the old file.
// - The close compacts and saves. While the program runs, changes are also
//   saved without compaction, so that row ids stay what their holders hold:
//   at the end of a scan or import batch (Library_SaveChanges) and at most
//   once a minute while changes are pending (Library_SaveIfDue, called from
//   the scan step and the UI's tick).
// - A file that does not load to its end (damaged, cut, not a library) is
//   reported once, what was read is used, and the file is renamed
//   library.db.bad before the first save (or .bad.1, .bad.2 ... when earlier
//   damaged files are kept: none is overwritten, and past
//   LIBRARY_DAMAGED_KEPT the oldest goes); a file that cannot be opened is
//   treated the same way. A file of a newer major version is used as it
//   is, reported once, and never saved over. A library whose open failed
//   (ERR_OUT_OF_MEMORY) is not saved either, and a library never opened in
//   a run leaves the file alone at the close.
//
// The library lock: one re-entrant lock taken by every Library_* operation
// and by the close. The player's locks come first: code holding this lock
// never waits for a lock of the player. The content-table engine and the
// query evaluator take no lock; their callers hold this one.
//
// After Library_Open answered an error, the tables it could not make stay
// NULL and every operation answers its error or an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "library/query.h"
#include "library/table.h"

struct CritSection;

inline constexpr FourCC MEDIA_LIBRARY_CLASS = FOURCC("CTDB");

// Settings.
inline constexpr uint32_t LIBRARY_DISABLE = 0x100;                    // bool: switched off from the next start
inline constexpr uint32_t LIBRARY_DELETE_OLD_PODCASTS = 0x101;        // bool, 1
inline constexpr uint32_t LIBRARY_ARTIST_WITH_ALBUM_ARTISTS = 0x102;  // bool, 1
inline constexpr uint32_t LIBRARY_SCAN_AT_STARTUP = 0x103;            // bool, 0
inline constexpr uint32_t LIBRARY_SCAN_ON_UPDATE = 0x104;             // int, MEDF choices, 1
inline constexpr FourCC LIBRARY_SCAN_CHOICES = FOURCC("MEDF");
inline constexpr int32_t LIBRARY_SCAN_NEVER = 0;
inline constexpr int32_t LIBRARY_SCAN_PROMPT = 1;
inline constexpr int32_t LIBRARY_SCAN_SILENT = 2;

// Language texts of group 'CTDB' besides the settings (0x100..0x104).
inline constexpr int32_t LIBRARY_TEXT_CARD_INSERTED = 0x200;
inline constexpr int32_t LIBRARY_TEXT_CARD_REMOVED = 0x201;
inline constexpr int32_t LIBRARY_TEXT_UPDATE_PROMPT = 0x202;
inline constexpr int32_t LIBRARY_TEXT_SAVE_FAILED = 0x300;  // %s the file, %s the reason
inline constexpr int32_t LIBRARY_TEXT_DAMAGED = 0x301;      // %s the file
inline constexpr int32_t LIBRARY_TEXT_NEWER = 0x302;        // %s the file
inline constexpr int32_t LIBRARY_TEXT_SOURCE_AWAY = 0x303;  // %s the folder
inline constexpr int32_t LIBRARY_TEXT_DAMAGED_EMPTY = 0x304;  // %s the file: no item could be kept

// Tables.
inline constexpr FourCC LIBRARY_ITEMS = FOURCC("DICT");
inline constexpr FourCC LIBRARY_KEYWORDS = FOURCC("KWDS");
inline constexpr FourCC LIBRARY_PLAYLISTS = FOURCC("PLST");
inline constexpr FourCC LIBRARY_SMART_LISTS = FOURCC("LIVL");
inline constexpr FourCC LIBRARY_SOURCES = FOURCC("SRCS");
inline constexpr FourCC LIBRARY_STATE = FOURCC("DBST");

inline constexpr uint32_t LIBRARY_VERSION_MAJOR = 1;  // DBVH
inline constexpr uint32_t LIBRARY_VERSION_MINOR = 1;  // DBVL
inline constexpr const char16_t* LIBRARY_FILE = u"library.db";
inline constexpr const char16_t* LIBRARY_DAMAGED_SUFFIX = u".bad";
inline constexpr uint32_t LIBRARY_DAMAGED_KEPT = 5;  // library.db.bad and .bad.1 .. .bad.4
inline constexpr uint32_t LIBRARY_SAVE_INTERVAL_MS = 60000;

// One table of the schema: its id and columns (ending with a zero id).
struct LibraryTableSchema {
  FourCC Id;
  const SchemaEntry* Columns;
};
inline constexpr size_t LIBRARY_TABLE_COUNT = 6;
// DICT, KWDS, PLST, LIVL, SRCS, DBST, in this order.
extern const LibraryTableSchema g_LibrarySchema[LIBRARY_TABLE_COUNT];

struct MediaLibrary;

struct MediaLibraryVmt {
  TableNodeVmt Base;
  ErrorCode (*Open)(MediaLibrary* library);
};

struct MediaLibrary {
  Database Base;
  // The tables, in schema order; NULL until made.
  Table* Dict;
  Table* Kwds;
  Table* Plst;
  Table* Livl;
  Table* Srcs;
  Table* Dbst;
  // Settings.
  int32_t DeleteOldPodcasts;
  int32_t ArtistWithAlbumArtists;
  int32_t ScanAtStartup;
  int32_t ScanOnUpdate;
  int32_t Disabled;          // the "Disable" value where no Platform holds it
  bool DisabledAtStart;      // "Disable" as the configuration loaded it: off for this run
  // The file.
  bool Opened;               // Library_Open ran; OpenResult is what it answered
  ErrorCode OpenResult;
  bool Loaded;               // a file was opened and read
  bool Damaged;              // it did not load to its end: renamed before the first save
  bool SaveBlocked;          // never saved this run (a newer version, a failed open)
  bool SaveFailReported;     // a failed save was reported; cleared by a successful save
  uint32_t SavedChanges;     // Base.Changes when the file last matched the tables
  uint32_t LastSaveTicks;    // PlatClock_Ticks of the open or the last save
  CritSection* Lock;
};
static_assert(std::is_standard_layout_v<MediaLibrary> && std::is_standard_layout_v<MediaLibraryVmt>);

// CTDB and the memory stream its saves are written to.
extern const MetaEntry g_MediaLibraryClasses[];

// The library singleton of the Context of any node, or NULL (no new reference).
MediaLibrary* Library_Find(const void* anyNode);

// The lock (NULL allowed).
void Library_Lock(MediaLibrary* library);
void Library_Unlock(MediaLibrary* library);
class LibraryLock {
 public:
  explicit LibraryLock(MediaLibrary* library) : library_(library) { Library_Lock(library_); }
  ~LibraryLock() { Library_Unlock(library_); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  MediaLibrary* library_;
};

// Loads the file and prepares the tables (once; later calls answer as the
// first did when it succeeded). ERR_NOT_SUPPORTED when the library is off
// for this run, ERR_OUT_OF_MEMORY when a table, its columns or the file's
// contents cannot be held (the tables made so far stay).
ErrorCode Library_Open(MediaLibrary* library);
// Whether the library is switched off for this run: the platform reports
// no database, or "Disable" was set when the run started.
bool Library_IsOff(MediaLibrary* library);
// The constructor, and the close: a library that was opened is compacted
// and saved, and not saved again. The close runs when the program shuts
// down (its shutdown broadcast), else from the destructor.
ErrorCode Library_Init(MediaLibrary* library);
void Library_Close(MediaLibrary* library);
// The "Disable" setting: the Platform's DisableDB. Setting it takes effect
// at the next start.
ErrorCode Library_GetDisabled(MediaLibrary* library, uint32_t id, void* out, size_t size);
ErrorCode Library_SetDisabled(MediaLibrary* library, uint32_t id, const void* data, size_t size);

// The version row of DBST: none gets one at 1.1; 1.0 and older have their
// PATH cells rewritten in the normalised form. 0 for a newer major version
// (the data stays as it is), else 1.
int Library_CheckVersion(MediaLibrary* library);
// Rewrites the column's text of every live row in the normalised path form
// (URLs with '/', local paths with '\' and a leading '\').
void Library_NormalizePaths(Table* table, FourCC column);
// Adds the four default smart lists to LIVL.
void Library_CreateDefaultLists(MediaLibrary* library);

// Saves now: to memory, then over library.db in one step; compact first
// renumbers the rows (the close does). ERR_NOT_SUPPORTED when the library
// is not open or may not be saved this run; otherwise the failure's cause.
ErrorCode Library_Save(MediaLibrary* library, bool compact);
// Whether changes wait to be saved.
bool Library_HasChanges(MediaLibrary* library);
// After a scan or import batch: saves without compaction when changes wait.
ErrorCode Library_SaveChanges(MediaLibrary* library);
// The periodic save: as Library_SaveChanges, when a minute has passed
// since the open or the last save.
ErrorCode Library_SaveIfDue(MediaLibrary* library);
