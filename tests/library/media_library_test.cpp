// The media library: a first start and its file, opening 1.0, newer and
// partial files, the "Disable" setting, damaged files, saves while the
// program runs, a full disk, kills during saves and after a completed scan.
// Each LibraryRun is one run of the program as far as the library is
// concerned: a Context with the library singleton, ended by its close.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "library/media_library.h"
#include "platform/os/clock.h"
#include "tests/framework/runtime/memory_test_allocator.h"
#include "tests/library/db_fixture.h"
#include "tests/library/query_words.h"

namespace {

class LibraryRun {
 public:
  explicit LibraryRun(Allocator* allocator = nullptr) {
    Context_Init(&ctx_, nullptr, allocator, nullptr);
    Sink_RegisterClasses(&ctx_);
    (void)Node_SetString(&ctx_.Base.Base, CONTEXT_PROJ_NAME, u"Velmora");
    ctx_.ErrorHook = &LibraryRun::OnError;
    runs_[&ctx_] = this;
    Class_Register(&ctx_, g_MediaLibraryClasses, nullptr);
    lib = Library_Find(&ctx_);
    EXPECT_NE(lib, nullptr);
  }
  ~LibraryRun() { Close(); }
  LibraryRun(const LibraryRun&) = delete;
  LibraryRun& operator=(const LibraryRun&) = delete;

  // The end of the run: the library's close.
  void Close() {
    if (closed_) return;
    Context_Done(&ctx_);
    runs_.erase(&ctx_);
    closed_ = true;
  }
  Context* ctx() { return &ctx_; }
  Node* node() { return &lib->Base.Base.Base.Base; }

  MediaLibrary* lib = nullptr;
  std::vector<int32_t> reports;  // numbers of the library's texts reported, in order

 private:
  static void OnError(Context* context, Node*, FourCC group, int32_t number, FmtArgs) {
    if (group == MEDIA_LIBRARY_CLASS && runs_.count(context)) runs_[context]->reports.push_back(number);
  }
  static inline std::map<Context*, LibraryRun*> runs_;
  Context ctx_{};
  bool closed_ = false;
};

// A file of the data folder in use.
std::string DataPath(const std::string& name = "library.db") {
  return std::string(getenv("VELMORA_DATA_DIR")) + "/" + name;
}

std::string FromHexLines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) continue;
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    ++i;
  }
  return out;
}

class MediaLibraryTest : public DbTest {
 protected:
  // Items committed with their key checked: FILE is prefix and a number.
  static void AddItems(MediaLibrary* lib, int n, const std::u16string& prefix) {
    Table* dict = lib->Dict;
    for (int i = 0; i < n; ++i) {
      const uint32_t row = Table_NewRow(dict, 0);
      ASSERT_NE(row, 0u);
      const std::u16string file = prefix + std::u16string(1, u'0' + i / 100) + std::u16string(1, u'0' + i / 10 % 10) +
                                  std::u16string(1, u'0' + i % 10);
      ASSERT_EQ(Table_SetText(Col(dict, "PATH"), row, u"\\Music\\"), ERR_NONE);
      ASSERT_EQ(Table_SetText(Col(dict, "FILE"), row, file.c_str()), ERR_NONE);
      ASSERT_EQ(Table_SetText(Col(dict, "FEXT"), row, u"mp3"), ERR_NONE);
      ASSERT_EQ(Table_SetText(Col(dict, "TIT2"), row, (u"Title " + file).c_str()), ERR_NONE);
      ASSERT_EQ(Table_SetInt(Col(dict, "PLYC"), row, static_cast<uint32_t>(i % 4)), ERR_NONE);
      ASSERT_EQ(Table_SetInt(Col(dict, "PLYD"), row, static_cast<uint32_t>(i % 4 ? 1000 + i : 0)), ERR_NONE);
      ASSERT_EQ(Table_CommitRow(dict, row, true), ERR_NONE);
    }
  }

  // The file of a library opened anew (or from library.db) with n more items.
  std::string MakeLibrary(int n, const std::u16string& prefix) {
    LibraryRun run;
    EXPECT_EQ(Library_Open(run.lib), ERR_NONE);
    AddItems(run.lib, n, prefix);
    run.Close();
    return testsupport::ReadFile(DataPath());
  }

  // The status line of libdb check for bytes.
  std::string Check(const std::string& bytes) { return DbJson_Status(DbJson_DumpBytes(ctx(), bytes)); }

  static std::vector<uint32_t> QueryRows(Table* t, const std::string& words, const std::string& keys) {
    std::vector<uint32_t> w(words.size() / 4);
    std::vector<SortKey> k(keys.size() / sizeof(SortKey));
    if (!w.empty()) std::memcpy(w.data(), words.data(), w.size() * 4);
    if (!k.empty()) std::memcpy(k.data(), keys.data(), k.size() * sizeof(SortKey));
    Array ids{};
    EXPECT_EQ(Table_Query(t, &ids, w.data(), w.size(), k.data(), k.size()), ERR_NONE);
    std::vector<uint32_t> out(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
    Array_Free(&ids);
    return out;
  }

  static const std::string kOk;
};
const std::string MediaLibraryTest::kOk = "{\"status\": \"ok\"}\n";

TEST_F(MediaLibraryTest, FirstStartWritesTheDefaultListsAndTheVersion) {
  LibraryRun run;
  ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
  Table* livl = run.lib->Livl;
  ASSERT_EQ(LiveRows(livl), (std::vector<uint32_t>{1, 2, 3, 4}));
  const struct {
    const char16_t* name;
    std::vector<uint32_t> query, keys;
    uint32_t limit;
  } lists[] = {
      {u"#DBHS0200", Q({"FLD_", "PLYC", "EQ__", "INT_", 0}), Q({"DTAD", 1}), 0},
      {u"#DBHS0201", Q({"FLD_", "PLYC", "NOT_", "EQ__", "INT_", 0}), Q({"PLYC", 1, "PLYD", 0}), 50},
      {u"#DBHS0202", Q({"FLD_", "POPM", "EQ__", "INT_", 0}), Q({"PLYD", 1}), 0},
      {u"#DBHS0203", Q({"FLD_", "PLYD", "NOT_", "EQ__", "INT_", 0}), Q({"PLYD", 1}), 100},
  };
  for (uint32_t row = 1; row <= 4; ++row) {
    const auto& list = lists[row - 1];
    EXPECT_EQ(Text(Col(livl, "TIT2"), row), list.name);
    EXPECT_EQ(Bytes(Col(livl, "QURY"), row), WordBytes(list.query)) << row;
    EXPECT_EQ(Bytes(Col(livl, "QRST"), row), WordBytes(list.keys)) << row;  // without the terminating pair
    EXPECT_EQ(Table_GetInt(Col(livl, "QRMX"), row), list.limit);
  }
  ASSERT_EQ(LiveRows(run.lib->Dbst), (std::vector<uint32_t>{1}));
  EXPECT_EQ(Table_GetInt(Col(run.lib->Dbst, "DBVH"), 1), 1u);
  EXPECT_EQ(Table_GetInt(Col(run.lib->Dbst, "DBVL"), 1), 1u);
  EXPECT_TRUE(Library_HasChanges(run.lib));
  for (size_t i = 0; i < LIBRARY_TABLE_COUNT; ++i) EXPECT_NE(Table_FindTable(&run.lib->Base, g_LibrarySchema[i].Id), nullptr);

  run.Close();
  EXPECT_TRUE(run.reports.empty());
  const std::string file = testsupport::ReadFile(DataPath());
  EXPECT_EQ(file, FromHexLines(ReadData("media/first_start.hex")));
  struct stat st;
  ASSERT_EQ(stat(DataPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The stored lists run as they are stored, over items with plays 0..3
  // and, when played, the date 1000 + their number.
  LibraryRun next;
  ASSERT_EQ(Library_Open(next.lib), ERR_NONE);
  AddItems(next.lib, 8, u"s");
  auto stored = [&](uint32_t row) {
    Table* lists = next.lib->Livl;
    return QueryRows(next.lib->Dict, Bytes(Col(lists, "QURY"), row), Bytes(Col(lists, "QRST"), row));
  };
  EXPECT_EQ(stored(1), (std::vector<uint32_t>{1, 5}));  // never played; the same date added keeps id order
  EXPECT_EQ(stored(2), (std::vector<uint32_t>{4, 8, 3, 7, 2, 6}));
  EXPECT_EQ(stored(3), (std::vector<uint32_t>{8, 7, 6, 4, 3, 2, 1, 5}));
  EXPECT_EQ(stored(4), (std::vector<uint32_t>{8, 7, 6, 4, 3, 2}));
}

TEST_F(MediaLibraryTest, PathsOfVersion1_0AreRewrittenOnce) {
  ASSERT_TRUE(testsupport::WriteFile(DataPath(), ReadData("media/version_1_0.db")));
  {
    LibraryRun run;
    ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
    Table* dict = run.lib->Dict;
    EXPECT_EQ(Text(Col(dict, "PATH"), 1), u"\\Storage Card\\Music\\");
    EXPECT_EQ(Text(Col(dict, "PATH"), 2), u"\\Storage Card\\Podcasts\\");
    EXPECT_EQ(Text(Col(dict, "PATH"), 3), u"\\My Documents\\");
    EXPECT_EQ(Text(Col(dict, "PATH"), 4), u"http://example.com/feeds/");
    EXPECT_EQ(Text(Col(run.lib->Plst, "PATH"), 1), u"\\My Documents\\mix.m3u");
    EXPECT_EQ(Text(Col(run.lib->Srcs, "PATH"), 1), u"\\Storage Card\\");
    EXPECT_EQ(Table_GetInt(Col(run.lib->Dbst, "DBVL"), 1), 1u);
    EXPECT_EQ(Table_GetInt(Col(run.lib->Dbst, "NPIX"), 1), 3u);
    EXPECT_EQ(LiveRows(run.lib->Livl).size(), 1u);  // a library that existed gets no default lists
    // A path written afterwards in another form is not the upgrade's business.
    ASSERT_EQ(Table_SetText(Col(dict, "PATH"), 3, u"/written/later/"), ERR_NONE);
  }
  LibraryRun again;
  ASSERT_EQ(Library_Open(again.lib), ERR_NONE);
  EXPECT_EQ(Text(Col(again.lib->Dict, "PATH"), 3), u"/written/later/");
  EXPECT_TRUE(again.reports.empty());
}

TEST_F(MediaLibraryTest, MissingTablesAreCreatedAndSaved) {
  ASSERT_TRUE(testsupport::WriteFile(DataPath(), ReadData("media/partial.db")));
  {
    LibraryRun run;
    ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
    for (size_t i = 0; i < LIBRARY_TABLE_COUNT; ++i) {
      Table* t = Table_FindTable(&run.lib->Base, g_LibrarySchema[i].Id);
      ASSERT_NE(t, nullptr);
      for (const SchemaEntry* e = g_LibrarySchema[i].Columns; e->Id; ++e) EXPECT_NE(Table_FindColumn(t, e->Id), nullptr);
    }
    EXPECT_EQ(LiveRows(run.lib->Dict).size(), 2u);
    EXPECT_TRUE(LiveRows(run.lib->Livl).empty());
    EXPECT_TRUE(Library_HasChanges(run.lib));
  }
  const std::string saved = testsupport::ReadFile(DataPath());
  EXPECT_EQ(Check(saved), kOk);
  EXPECT_NE(saved.find("CTT_SRCS"), std::string::npos);
  LibraryRun again;
  ASSERT_EQ(Library_Open(again.lib), ERR_NONE);
  EXPECT_FALSE(Library_HasChanges(again.lib));  // nothing left to add
}

TEST_F(MediaLibraryTest, ANewerVersionIsUsedButNeverSavedOver) {
  const std::string file = ReadData("media/version_2_0.db");
  ASSERT_TRUE(testsupport::WriteFile(DataPath(), file));
  LibraryRun run;
  ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
  EXPECT_EQ(Table_GetInt(Col(run.lib->Dbst, "DBVH"), 1), 2u);
  EXPECT_EQ(LiveRows(run.lib->Dict).size(), 1u);
  AddItems(run.lib, 3, u"new");
  EXPECT_EQ(Library_Save(run.lib, false), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Library_SaveIfDue(run.lib), ERR_NONE);
  run.Close();
  EXPECT_EQ(run.reports, (std::vector<int32_t>{LIBRARY_TEXT_NEWER}));
  EXPECT_EQ(testsupport::ReadFile(DataPath()), file);
}

// "Disable" lives on for the next start; the run that sets it keeps its
// library working and saved.
TEST_F(MediaLibraryTest, DisableTakesEffectAtTheNextStart) {
  {
    LibraryRun run;
    ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
    ASSERT_EQ(Node_SetInt(run.node(), LIBRARY_DISABLE, 1), ERR_NONE);
    EXPECT_EQ(Node_GetInt(run.node(), LIBRARY_DISABLE), 1);
    EXPECT_FALSE(Library_IsOff(run.lib));
    AddItems(run.lib, 2, u"kept");
    EXPECT_EQ(QueryRows(run.lib->Dict, WordBytes(Q({"FLD_", "FEXT", "IS__", Str{"MP3"}})), "").size(), 2u);
  }
  const std::string file = testsupport::ReadFile(DataPath());
  EXPECT_NE(file.find("kept001"), std::string::npos);

  LibraryRun next;
  // The configuration applies the saved setting, then announces it.
  ASSERT_EQ(Node_SetInt(next.node(), LIBRARY_DISABLE, 1), ERR_NONE);
  Broadcast_Event(next.ctx(), EVENT_CONFIG_LOADED, nullptr);
  EXPECT_TRUE(Library_IsOff(next.lib));
  EXPECT_EQ(Library_Open(next.lib), ERR_NOT_SUPPORTED);
  EXPECT_EQ(next.lib->Dict, nullptr);
  EXPECT_EQ(Library_Save(next.lib, true), ERR_NOT_SUPPORTED);
  next.Close();
  EXPECT_EQ(testsupport::ReadFile(DataPath()), file);
}

// The close saves only a library that was opened: a run that never used
// the library leaves library.db as it was.
TEST_F(MediaLibraryTest, ARunThatNeverOpensTheLibraryLeavesTheFileAlone) {
  const std::string file = MakeLibrary(5, u"a");
  { LibraryRun run; }
  EXPECT_EQ(testsupport::ReadFile(DataPath()), file);
}

// After a failed open the tables it could not make stay NULL and every
// operation answers an error or nothing; the close writes nothing.
TEST_F(MediaLibraryTest, AFailedOpenLeavesEveryOperationSafe) {
  testsupport::CheckedAllocator allocator;
  {
    LibraryRun run(&allocator.table);
    allocator.refuse = true;
    EXPECT_EQ(Library_Open(run.lib), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(Library_Open(run.lib), ERR_OUT_OF_MEMORY);
    allocator.refuse = false;
    EXPECT_EQ(run.lib->Dict, nullptr);
    EXPECT_EQ(Library_CheckVersion(run.lib), 1);
    Library_CreateDefaultLists(run.lib);
    Library_NormalizePaths(run.lib->Dict, FOURCC("PATH"));
    Array ids{};
    EXPECT_EQ(Table_Query(run.lib->Dict, &ids, nullptr, 0, nullptr, 0), ERR_INVALID_PARAM);
    EXPECT_EQ(Array_Size(&ids), 0u);
    EXPECT_EQ(Table_NewRow(run.lib->Livl, 0), 0u);
    EXPECT_FALSE(Library_HasChanges(run.lib));
    EXPECT_EQ(Library_SaveChanges(run.lib), ERR_NONE);
    EXPECT_EQ(Library_Save(run.lib, true), ERR_NOT_SUPPORTED);
  }
  EXPECT_FALSE(std::filesystem::exists(DataPath()));
}

// A file that does not load to its end, whatever the damage (but a real
// allocation failure), is reported once, the tables read whole before the
// damage are used (or the report says the library starts empty), and the
// file is kept as library.db.bad when the library is next saved. A change
// that leaves the bytes well-formed is found by the table's sum.
TEST_F(MediaLibraryTest, ADamagedFileIsKeptAsBadWithItsGoodPartLoaded) {
  const std::string good = MakeLibrary(30, u"d");
  ASSERT_EQ(Check(good), kOk);
  const size_t livl = good.find("CTT_LIVL");
  const size_t query = good.find("CTF_QURY", livl);
  ASSERT_NE(query, std::string::npos);
  std::string badType = good;
  badType[query + 12] = 10;  // a type no column holds
  std::string dbix = good;
  dbix.replace(0, 4, "DBIX");
  std::string title = good;
  const size_t text = title.find("Title d017");
  ASSERT_NE(text, std::string::npos);
  title[text + 9] = '8';  // the bytes stay well-formed
  std::string header = good;  // 460 bytes of noise after the file's header, over the first table's
  uint32_t noise = 91;
  for (size_t i = 12; i < 12 + 460; ++i) {
    noise = noise * 1664525u + 1013904223u;
    header[i] = static_cast<char>(noise >> 24);
  }
  std::string format = good;
  format[8] = 2;  // a format word no version wrote
  const struct {
    const char* what;
    std::string bytes;
    size_t items;
  } cases[] = {
      {"cut inside the smart lists", good.substr(0, livl + 40), 30},
      {"a column of a type no column holds", badType, 30},
      {"not a media library", dbix, 0},
      {"a title changed", title, 0},
      {"noise over the first table's header", header, 0},
      {"an unknown format", format, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(DataPath("library.db.bad"));
    ASSERT_TRUE(testsupport::WriteFile(DataPath(), c.bytes));
    {
      LibraryRun run;
      ASSERT_EQ(Library_Open(run.lib), ERR_NONE) << c.what;
      EXPECT_EQ(LiveRows(run.lib->Dict).size(), c.items) << c.what;
      EXPECT_TRUE(LiveRows(run.lib->Livl).empty()) << c.what;  // the file existed: no default lists
      EXPECT_EQ(LiveRows(run.lib->Dbst).size(), 1u) << c.what;
      EXPECT_EQ(testsupport::ReadFile(DataPath()), c.bytes) << c.what << ": nothing moved before a save";
      run.Close();
      EXPECT_EQ(run.reports, (std::vector<int32_t>{c.items ? LIBRARY_TEXT_DAMAGED : LIBRARY_TEXT_DAMAGED_EMPTY}))
          << c.what;
    }
    EXPECT_EQ(testsupport::ReadFile(DataPath("library.db.bad")), c.bytes) << c.what;
    EXPECT_EQ(Check(testsupport::ReadFile(DataPath())), kOk) << c.what;
    LibraryRun again;
    ASSERT_EQ(Library_Open(again.lib), ERR_NONE);
    EXPECT_EQ(LiveRows(again.lib->Dict).size(), c.items) << c.what;
    again.Close();
    EXPECT_TRUE(again.reports.empty()) << c.what;
  }
}

// Each damaged file is kept: a second damage takes library.db.bad.1 and
// leaves library.db.bad as it was; past the kept count the oldest goes and
// the others move down one name, the newest last.
TEST_F(MediaLibraryTest, EveryDamagedFileIsKeptUpToTheCount) {
  std::vector<std::string> damaged;
  for (uint32_t i = 0; i < LIBRARY_DAMAGED_KEPT + 2; ++i) {
    std::string bytes = MakeLibrary(3, u"k");  // a working library, 3 more items each time
    bytes[bytes.size() / 2] ^= 0x5a;
    bytes += "#" + std::to_string(i);  // each damaged file differs
    damaged.push_back(bytes);
    ASSERT_TRUE(testsupport::WriteFile(DataPath(), bytes));
    LibraryRun run;
    ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
    run.Close();
    ASSERT_EQ(Check(testsupport::ReadFile(DataPath())), kOk) << i;
    const size_t kept = std::min<size_t>(damaged.size(), LIBRARY_DAMAGED_KEPT);
    for (size_t k = 0; k < LIBRARY_DAMAGED_KEPT + 1; ++k) {
      const std::string name = k ? "library.db.bad." + std::to_string(k) : "library.db.bad";
      if (k < kept)
        EXPECT_EQ(testsupport::ReadFile(DataPath(name)), damaged[damaged.size() - kept + k]) << i << " " << name;
      else
        EXPECT_FALSE(std::filesystem::exists(DataPath(name))) << i << " " << name;
    }
  }
}

// While the program runs, changes are saved without compaction (row ids
// stay): at the end of a batch at once, otherwise at most once a minute.
TEST_F(MediaLibraryTest, SavesWhileRunningKeepRowIds) {
  static uint32_t ticks = 5000;
  struct Clock {
    static uint32_t Ticks(void*) { return ticks; }
    Clock() {
      static const PlatClockSource source{Ticks, nullptr, nullptr};
      PlatClock_Replace(&source);
    }
    ~Clock() { PlatClock_Replace(nullptr); }
  } clock;
  LibraryRun run;
  ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
  ticks += LIBRARY_SAVE_INTERVAL_MS - 1;
  EXPECT_EQ(Library_SaveIfDue(run.lib), ERR_NONE);
  EXPECT_FALSE(std::filesystem::exists(DataPath()));
  ticks += 1;
  EXPECT_EQ(Library_SaveIfDue(run.lib), ERR_NONE);
  ASSERT_TRUE(std::filesystem::exists(DataPath()));
  EXPECT_FALSE(Library_HasChanges(run.lib));

  // 200 items, the first 150 deleted: a compaction would move the rest.
  AddItems(run.lib, 200, u"r");
  for (uint32_t row = 1; row <= 150; ++row) Table_DeleteRow(run.lib->Dict, row, true);
  const std::vector<uint32_t> rows = LiveRows(run.lib->Dict);
  ticks += LIBRARY_SAVE_INTERVAL_MS / 2;
  EXPECT_EQ(Library_SaveIfDue(run.lib), ERR_NONE);
  EXPECT_TRUE(Library_HasChanges(run.lib));
  ticks += LIBRARY_SAVE_INTERVAL_MS / 2;
  EXPECT_EQ(Library_SaveIfDue(run.lib), ERR_NONE);
  EXPECT_FALSE(Library_HasChanges(run.lib));
  EXPECT_EQ(LiveRows(run.lib->Dict), rows);
  Database* saved = NewDb();
  ASSERT_EQ(Load(saved, testsupport::ReadFile(DataPath())), ERR_NONE);
  EXPECT_EQ(LiveRows(Table_FindTable(saved, LIBRARY_ITEMS)), rows);

  // The end of a batch saves at once.
  Table_DeleteRow(run.lib->Dict, rows.back(), true);
  EXPECT_EQ(Library_SaveChanges(run.lib), ERR_NONE);
  Database* batch = NewDb();
  ASSERT_EQ(Load(batch, testsupport::ReadFile(DataPath())), ERR_NONE);
  EXPECT_EQ(LiveRows(Table_FindTable(batch, LIBRARY_ITEMS)).size(), rows.size() - 1);

  // The close compacts.
  run.Close();
  Database* closed = NewDb();
  ASSERT_EQ(Load(closed, testsupport::ReadFile(DataPath())), ERR_NONE);
  EXPECT_EQ(LiveRows(Table_FindTable(closed, LIBRARY_ITEMS)).back(), rows.size() - 1);
  EXPECT_TRUE(run.reports.empty());
}

// Under a file-size limit the save fails, is reported once, and the old
// file stays; no temporary file is left behind.
TEST_F(MediaLibraryTest, AFailingSaveIsReportedAndKeepsTheOldFile) {
  const std::string file = MakeLibrary(10, u"f");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{file.size() + 512, file.size() + 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    LibraryRun run;
    int failed = Library_Open(run.lib) != ERR_NONE ? 1 : 0;
    AddItems(run.lib, 400, u"big");
    failed |= Library_Save(run.lib, false) != ERR_WRITE ? 2 : 0;
    failed |= Library_SaveChanges(run.lib) != ERR_WRITE ? 4 : 0;
    failed |= run.reports != std::vector<int32_t>{LIBRARY_TEXT_SAVE_FAILED} ? 8 : 0;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::ReadFile(DataPath()), file);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::TempPath("velmora"))) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// A run killed after a completed scan keeps that scan's items: the end of
// the batch saved them; what came after is lost, the file is whole.
TEST_F(MediaLibraryTest, ARunKilledAfterACompletedScanKeepsItsItems) {
  MakeLibrary(0, u"");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LibraryRun run;
    if (Library_Open(run.lib) != ERR_NONE) _exit(1);
    AddItems(run.lib, 40, u"scan");
    if (Library_SaveChanges(run.lib) != ERR_NONE) _exit(2);
    AddItems(run.lib, 10, u"later");
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  const std::string stale = DataPath("library.db.tmp-999999999-0");  // a save killed midway, long ago
  ASSERT_TRUE(testsupport::WriteFile(stale, "half"));
  LibraryRun run;
  ASSERT_EQ(Library_Open(run.lib), ERR_NONE);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(LiveRows(run.lib->Dict).size(), 40u);
  EXPECT_EQ(LiveRows(run.lib->Livl).size(), 4u);
  run.Close();
  EXPECT_TRUE(run.reports.empty());
}

// A child saves two libraries in turn, over and over, and is killed at
// random moments: library.db is always one of the two, whole. The child
// tells each save it finished, so that the kills fall on either library's
// save whatever a save costs on this machine.
TEST_F(MediaLibraryTest, KilledSavesLeaveOneOfTwoWholeLibraries) {
  const std::string dirA = testsupport::TempPath("a"), dirB = testsupport::TempPath("b");
  const std::string target = testsupport::TempPath("velmora");
  std::string a, b;
  for (auto [dir, bytes, n] : {std::tuple{dirA, &a, 40}, std::tuple{dirB, &b, 90}}) {
    setenv("VELMORA_DATA_DIR", dir.c_str(), 1);
    *bytes = MakeLibrary(n, u"k");
  }
  setenv("VELMORA_DATA_DIR", target.c_str(), 1);
  ASSERT_NE(a, b);
  ASSERT_TRUE(testsupport::WriteFile(DataPath(), a));
  // Both libraries are opened once, here; each child inherits them open.
  setenv("VELMORA_DATA_DIR", dirA.c_str(), 1);
  LibraryRun runA;
  ASSERT_EQ(Library_Open(runA.lib), ERR_NONE);
  setenv("VELMORA_DATA_DIR", dirB.c_str(), 1);
  LibraryRun runB;
  ASSERT_EQ(Library_Open(runB.lib), ERR_NONE);
  setenv("VELMORA_DATA_DIR", target.c_str(), 1);
  std::mt19937 random(61);
  int seenA = 0, seenB = 0;
  for (int i = 0; i < 200 && !HasFailure(); ++i) {
    int saves[2];
    ASSERT_EQ(pipe(saves), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(saves[0]);
      if (write(saves[1], "r", 1) != 1) _exit(2);
      for (;;) {
        if (Library_Save(runA.lib, false) != ERR_NONE || write(saves[1], "a", 1) != 1) _exit(3);
        if (Library_Save(runB.lib, false) != ERR_NONE || write(saves[1], "b", 1) != 1) _exit(3);
      }
    }
    close(saves[1]);
    char byte;
    for (int k = std::uniform_int_distribution<int>(0, 3)(random); k >= 0; --k)
      ASSERT_EQ(read(saves[0], &byte, 1), 1);  // ready, then k saves done
    usleep(std::uniform_int_distribution<unsigned>(0, 15000)(random));
    kill(pid, SIGKILL);
    close(saves[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    const std::string now = testsupport::ReadFile(DataPath());
    seenA += now == a;
    seenB += now == b;
    ASSERT_TRUE(now == a || now == b) << "kill " << i << ": " << now.size() << " bytes";
    ASSERT_EQ(Check(now), kOk);
    for (const auto& entry : std::filesystem::directory_iterator(target))  // a killed save's temporary file
      if (entry.path().filename() != "library.db") std::filesystem::remove(entry.path());
  }
  EXPECT_GT(seenA, 20);
  EXPECT_GT(seenB, 20);
  setenv("VELMORA_DATA_DIR", testsupport::TempPath("closed").c_str(), 1);  // where the closes save
}

}  // namespace
