// The library the library benchmarks measure: 100,000 items by 5,000
// artists on 10,000 albums, with the media library's tables and columns,
// built, saved and loaded in memory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/format.h"
#include "library/column_store.h"
#include "library/media_library.h"
#include "library/table.h"
#include "tests/library/sink_stream.h"

namespace bench_library {

// Ten items per album use each album once (10 x 10,000 = 100,000), and each artist gets two
// albums, so 20 items.
constexpr uint32_t kItems = 100000, kArtists = 5000, kAlbums = 10000;

// The media library's schema: items, keywords, playlists, smart lists,
// sources and the state row.
const SchemaEntry kDict[] = {
    {FOURCC("SCUT"), 1, 0, 0},     {FOURCC("UDIP"), 1, 0, 0},     {FOURCC("UDSC"), 1, 0, 0},
    {FOURCC("NETS"), 20, 0, 0},    {FOURCC("SAUD"), 1, 0, 0},     {FOURCC("SVID"), 1, 0, 0},
    {FOURCC("SIMG"), 1, 0, 0},     {FOURCC("CPIL"), 1, 0, 0},     {FOURCC("PATH"), 4, 0x20, 0},
    {FOURCC("FILE"), 4, 0x20, 0},  {FOURCC("FEXT"), 4, 0x20, 0},  {FOURCC("STRT"), 20, 0x20, 0},
    {FOURCC("TIT2"), 4, 0, 0},     {FOURCC("SIZE"), 20, 0, 0},    {FOURCC("DURA"), 20, 0, 0},
    {FOURCC("PLYC"), 19, 0x02, 0}, {FOURCC("PLYD"), 20, 0, 0},    {FOURCC("BITR"), 20, 0x02, 0},
    {FOURCC("SAMP"), 20, 0x02, 0}, {FOURCC("POPM"), 18, 0, 0},    {FOURCC("TRCK"), 18, 0, 0},
    {FOURCC("TTRK"), 18, 0, 0},    {FOURCC("TYER"), 19, 0x02, 0}, {FOURCC("DTAD"), 20, 0, 0},
    {FOURCC("DTCR"), 20, 0, 0},    {FOURCC("TPE1"), 4, 0x01, 0},  {FOURCC("TPE2"), 4, 0x01, 0},
    {FOURCC("TCOM"), 4, 0x01, 0},  {FOURCC("COMM"), 4, 0x01, 0},  {FOURCC("TDSK"), 18, 0x01, 0},
    {FOURCC("TSEA"), 18, 0x01, 0}, {FOURCC("TALB"), 4, 0x01, 0},  {FOURCC("TCON"), 4, 0x01, 0},
    {FOURCC("MSRC"), 4, 0x01, 0},  {FOURCC("STPT"), 20, 0x01, 0}, {FOURCC("RSUM"), 20, 0x01, 0},
    {FOURCC("RSUN"), 20, 0x01, 0}, {FOURCC("KEYW"), 16, 0x0c, FOURCC("KWDS")},
    {},
};
// The empty entry ends the list. Table_ApplySchema gets a pointer and no count, so every schema
// here needs one.
const SchemaEntry kKwds[] = {{FOURCC("TIT2"), 4, 0x20, 0}, {}};
// The fourth field names another table of the library: ITEM here refers to DICT, as KEYW in the
// items' schema refers to KWDS.
const SchemaEntry kPlst[] = {{FOURCC("RFSH"), 20, 0, 0},    {FOURCC("TIT2"), 4, 0x20, 0},
                             {FOURCC("PATH"), 4, 0x20, 0},  {FOURCC("DTAD"), 20, 0, 0},
                             {FOURCC("MAXD"), 20, 0, 0},    {FOURCC("ITEM"), 16, 0x88, FOURCC("DICT")},
                             {}};
const SchemaEntry kLivl[] = {{FOURCC("TIT2"), 4, 0x20, 0}, {FOURCC("QURY"), 16, 0, 0},
                             {FOURCC("QRST"), 16, 0, 0},   {FOURCC("QRMX"), 20, 0, 0},
                             {}};
const SchemaEntry kSrcs[] = {{FOURCC("SCNP"), 1, 0, 0}, {FOURCC("SCCP"), 1, 0, 0}, {FOURCC("PATH"), 4, 0x20, 0},
                             {FOURCC("SAUD"), 1, 0, 0}, {FOURCC("SVID"), 1, 0, 0}, {FOURCC("SIMG"), 1, 0, 0},
                             {FOURCC("SPLT"), 1, 0, 0}, {}};
const SchemaEntry kDbst[] = {{FOURCC("ITEM"), 16, 0x0c, FOURCC("DICT")},
                             {FOURCC("NPIX"), 2, 0, 0},
                             {FOURCC("NPAU"), 18, 0, 0},
                             {FOURCC("NPVI"), 18, 0, 0},
                             {FOURCC("NPSU"), 18, 0, 0},
                             {FOURCC("NPPN"), 2, 0, 0},
                             {FOURCC("NPPD"), 2, 0, 0},
                             {FOURCC("DBVH"), 18, 0, 0},
                             {FOURCC("DBVL"), 18, 0, 0},
                             {}};

// AddItem picks an entry with artist % 13, so that number has to change with the length of this
// list.
const char16_t* const kGenres[] = {u"Rock", u"Pop", u"Jazz", u"Blues", u"Classical", u"Folk", u"Metal",
                                   u"Soul", u"Reggae", u"Country", u"Electronic", u"Hip-Hop", u"Ambient"};

// The context in which the plain databases and their streams are created. All of them must be
// released before it is done.
struct World {
  Context ctx{};
  World() {
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    Sink_RegisterClasses(&ctx);
  }
  ~World() { Context_Done(&ctx); }
};

// A static database made through NewDb finishes its construction after this world does, so it is
// destroyed first at exit, while the context still exists.
inline World& TheWorld() {
  static World world;
  return world;
}

// A Database is a node, so it is given back by releasing its innermost base, not with delete.
// unique_ptr skips the deleter when the pointer is null.
struct DbDeleter {
  void operator()(Database* db) const { Node_Release(&db->Base.Base.Base); }
};
using DbPtr = std::unique_ptr<Database, DbDeleter>;

inline DbPtr NewDb() { return DbPtr(reinterpret_cast<Database*>(Node_Create(&TheWorld().ctx, DATABASE_CLASS))); }

inline DbPtr NewLibrary() {
  DbPtr db = NewDb();
  const struct { const char* id; const SchemaEntry* schema; } tables[] = {
      {"DICT", kDict}, {"KWDS", kKwds}, {"PLST", kPlst}, {"LIVL", kLivl}, {"SRCS", kSrcs}, {"DBST", kDbst}};
  for (const auto& t : tables) {
    // If a table can't be had or refuses its schema, the early return also releases the half-made
    // database.
    Table* table = Table_GetTable(db.get(), FourCCFromChars(t.id[0], t.id[1], t.id[2], t.id[3]), 0);
    if (!table || !Table_ApplySchema(table, t.schema)) return nullptr;
  }
  return db;
}

inline Column* Col(Table* t, FourCC id) { return Table_FindColumn(t, id); }

// Item i: track i % 10 + 1 of album i / 10, whose artist is album % 5,000.
inline bool AddItem(Table* dict, uint32_t i) {
  // Item 50773 is on album 5077 by artist 77. Items from 100,000 on, which the AddRow benchmark
  // adds, start again at album 0.
  const uint32_t album = (i / 10) % kAlbums, artist = album % kArtists;
  char16_t text[MAXPATH];
  // Row 0 means that no row was made, so valid rows start at 1.
  const uint32_t row = Table_NewRow(dict, 0);
  if (!row) return false;
  // Results of single cells are dropped; making and committing the row decide what AddItem
  // returns.
  auto set = [&](FourCC id, const char16_t* value) { (void)Table_SetText(Col(dict, id), row, value); };
  auto number = [&](FourCC id, uint32_t value) { (void)Table_SetInt(Col(dict, id), row, value); };
  Fmt_Print(text, MAXPATH, u"\\Storage Card\\Music\\Artist %d\\Album %d\\", artist, album);
  set(FOURCC("PATH"), text);
  // Item 50773 becomes "04 - Song number 50773". The item number makes the name differ for each
  // item, also within one album's folder.
  Fmt_Print(text, MAXPATH, u"%02d - Song number %d", i % 10 + 1, i);
  set(FOURCC("FILE"), text);
  set(FOURCC("FEXT"), i % 3 ? u"mp3" : u"m4a");
  Fmt_Print(text, MAXPATH, u"Song number %d", i);
  set(FOURCC("TIT2"), text);
  Fmt_Print(text, MAXPATH, u"Artist %d", artist);
  set(FOURCC("TPE1"), text);
  // text still holds the artist's name here, so this has to come before the album is printed into
  // the same buffer. One item in four gets TPE2.
  if (i % 4 == 0) set(FOURCC("TPE2"), text);
  Fmt_Print(text, MAXPATH, u"Album %d", album);
  set(FOURCC("TALB"), text);
  set(FOURCC("TCON"), kGenres[artist % 13]);
  if (i % 50 == 0) set(FOURCC("COMM"), u"ripped from the original disc");
  number(FOURCC("SAUD"), 1);
  number(FOURCC("DURA"), (150 + i % 200) * 16384u);
  // One item in seven has play data; the others get 0 in both cells.
  number(FOURCC("PLYC"), i % 7 == 0 ? i % 40 : 0);
  number(FOURCC("PLYD"), i % 7 == 0 ? 1700000000u + i : 0);
  // Evaluated from the left as (i % 5) * 51, so the values are 0, 51, 102, 153 and 204.
  number(FOURCC("POPM"), i % 5 * 51);
  number(FOURCC("TRCK"), i % 10 + 1);
  number(FOURCC("TTRK"), 10);
  // Years run from 1960 to 2019. Artist 130 gets 1970 and, as 130 % 13 is 0, Rock. In all 33
  // artists, so 660 items, are Rock and from 1970 to 1974, the selection the browser benchmark
  // makes.
  number(FOURCC("TYER"), 1960 + artist % 60);
  number(FOURCC("DTAD"), 1600000000u + i);
  // Item 99,999 gets 1,500,699,993, still below the lowest DTAD, so each item is created before it
  // is added.
  number(FOURCC("DTCR"), 1500000000u + i * 7);
  return Table_CommitRow(dict, row, true) == ERR_NONE;
}

inline DbPtr BuildLibrary() {
  DbPtr db = NewLibrary();
  Table* dict = db ? Table_FindTable(db.get(), FOURCC("DICT")) : nullptr;
  // With no database the loop is skipped and the null pointer is returned. One failed item gives
  // up the whole library.
  for (uint32_t i = 0; dict && i < kItems; ++i)
    if (!AddItem(dict, i)) return nullptr;
  return db;
}

inline std::string Save(Database* db) {
  std::string out;
  Stream* sink = Sink_Open(&TheWorld().ctx, &out);
  // Compacted before saving, so the file is written from the compacted tables. An empty string
  // tells the caller that saving failed.
  Db_CompactAll(db);
  const ErrorCode e = Db_Save(db, sink);
  Node_Release(&sink->Base);
  return e == ERR_NONE ? out : std::string();
}

inline DbPtr Load(const std::string& bytes) {
  DbPtr db = NewDb();
  Node* stream = Node_Create(&TheWorld().ctx, FOURCC("MEMS"));
  (void)Node_Set(stream, STREAM_BLOCK, bytes.data(), bytes.size());
  const ErrorCode e = Db_Load(db.get(), reinterpret_cast<Stream*>(stream), nullptr);
  // Released before the result is looked at, so both outcomes give the stream back.
  Node_Release(stream);
  // std::move is needed because the conditional would otherwise copy db, which a unique_ptr
  // forbids. On failure db is released on return.
  return e == ERR_NONE ? std::move(db) : nullptr;
}

// Built and saved once per process, at the first call. A failure is kept too, as an empty string.
// The first call is slow, so benchmarks should make it outside their timed part.
inline const std::string& SavedLibrary() {
  static const std::string file = [] {
    DbPtr db = BuildLibrary();
    return db ? Save(db.get()) : std::string();
  }();
  return file;
}

// A run of the program as far as the library goes, its data folder holding
// the saved library.
class LibraryRun {
 public:
  // Uses a context of its own, apart from TheWorld. The classes must be registered before
  // Library_Find looks for the library in it. The library is not opened here; that is left to the
  // caller.
  LibraryRun() {
    Context_Init(&ctx_, nullptr, nullptr, nullptr);
    Sink_RegisterClasses(&ctx_);
    (void)Node_SetString(&ctx_.Base.Base, CONTEXT_PROJ_NAME, u"Velmora");
    Class_Register(&ctx_, g_MediaLibraryClasses, nullptr);
    lib = Library_Find(&ctx_);
  }
  Context* ctx() { return &ctx_; }
  ~LibraryRun() { Context_Done(&ctx_); }
  // lib points to an object found in the context embedded here, so a copy would share it with a
  // context that is not its own.
  LibraryRun(const LibraryRun&) = delete;
  LibraryRun& operator=(const LibraryRun&) = delete;

  // Found, not owned: nothing here releases it.
  MediaLibrary* lib = nullptr;

 private:
  Context ctx_{};
};

// A fresh data folder holding the saved library (VELMORA_DATA_DIR).
inline bool PrepareDataFolder() {
  struct Folder {
    std::string path;
    Folder() {
      // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
      // X's. If it fails, path stays empty.
      char pattern[] = "/tmp/velmora-query-bench-XXXXXX";
      if (mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
      // With an error_code remove_all reports a failure there and does not throw it out of the
      // destructor.
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };
  // One folder serves the whole process and is removed at exit. Later calls just write library.db
  // again, which undoes what a run before changed in it, such as the rows the Close benchmark
  // deletes.
  static const Folder data;
  const std::string& folder = data.path;
  if (folder.empty() || SavedLibrary().empty()) return false;
  setenv("VELMORA_DATA_DIR", folder.c_str(), 1);
  // The file as the program's library writes it: its database word names
  // the library's class (a plain database's file is refused).
  std::string file = SavedLibrary();
  // Changes the first four bytes of the copy. SavedLibrary keeps its own word, as Load still reads
  // those bytes into a plain database.
  StoreUnsigned(reinterpret_cast<uint8_t*>(file.data()), 4, MEDIA_LIBRARY_CLASS);
  std::ofstream out(folder + "/library.db", std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  // False if the file could not be opened or a write has failed by now.
  return static_cast<bool>(out);
}

}  // namespace bench_library
