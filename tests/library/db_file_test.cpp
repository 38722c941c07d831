// library.db: saves and loads against the model's files, the layout of a
// library's tables, header checks, cut and damaged files, texts that are
// not UTF-8, failing writes.
#include <zlib.h>

#include <filesystem>

#include "library/column.h"
#include "tests/library/column_check.h"
#include "tests/library/db_fixture.h"

namespace {

std::vector<std::string> DataFiles(const std::string& extension) {
  std::vector<std::string> names;
  const std::string dir = testsupport::DataDir() + "/library";
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t w;
  std::memcpy(&w, bytes.data() + at, 4);
  return w;
}

class DbFileTest : public DbTest {
 protected:
  // Every column of every table keeps its invariants.
  static void ExpectInvariants(Database* db) {
    for (TreeNode* t = db->Base.Base.FirstChild; t; t = t->Next)
      for (TreeNode* c = t->FirstChild; c; c = c->Next)
        EXPECT_EQ(Column_CheckInvariants(reinterpret_cast<Column*>(c)), "") << reinterpret_cast<TableNode*>(c)->NodeId;
  }
};

// The model's dump of every committed file is what the engine loads, and
// the model's file from every row spec is what the engine saves from the
// same inserts.
TEST_F(DbFileTest, LoadsAndSavesAsTheModelDoes) {
  const std::vector<std::string> files = DataFiles(".db");
  ASSERT_GE(files.size(), 20u) << "tests/data/library is missing";
  for (const std::string& name : files) {
    const std::string bytes = ReadData(name + ".db");
    EXPECT_EQ(DbJson_DumpBytes(ctx(), bytes), ReadData(name + ".json")) << name;
    if (DbJson_Status(ReadData(name + ".json")) == "{\"status\": \"ok\"}\n" && name.rfind("damaged_", 0) != 0 &&
        name.rfind("unsummed_", 0) != 0) {
      EXPECT_EQ(Resave(bytes), bytes) << name << ": saving what was loaded";
    }
  }
  const std::vector<std::string> specs = DataFiles(".jsonl");
  ASSERT_GE(specs.size(), 2u);
  for (const std::string& name : specs) {
    Database* db = NewDb();
    std::string error;
    ASSERT_TRUE(DbJson_Build(db, ReadData(name + ".jsonl"), &error)) << name << ": " << error;
    ExpectInvariants(db);
    EXPECT_EQ(Save(db), ReadData(name + ".db")) << name;
  }
  // A dictionary out of order is rebuilt: the same texts per row, saved sorted.
  EXPECT_EQ(Resave(ReadData("damaged_text_order.db")), ReadData("basic.db"));
  // A file of the first form, without sums, is saved with them.
  EXPECT_EQ(Resave(ReadData("unsummed_basic.db")), ReadData("basic.db"));
}

TEST_F(DbFileTest, ALibrarysBoolsReachTheSecondFlagBlock) {
  Database* db = NewDb();
  Table* dict = AddTable(db, FOURCC("DICT"),
                         {{FOURCC("SCUT"), TYPE_BOOL, 0, 0}, {FOURCC("UDIP"), TYPE_BOOL, 0, 0},
                          {FOURCC("UDSC"), TYPE_BOOL, 0, 0}, {FOURCC("NETS"), TYPE_NUMBER, 0, 0},
                          {FOURCC("SAUD"), TYPE_BOOL, 0, 0}, {FOURCC("SVID"), TYPE_BOOL, 0, 0},
                          {FOURCC("SIMG"), TYPE_BOOL, 0, 0}, {FOURCC("CPIL"), TYPE_BOOL, 0, 0}});
  AddTable(db, FOURCC("KWDS"), {{FOURCC("TIT2"), TYPE_STRING, COL_UNIQUE, 0}});
  EXPECT_EQ(Col(dict, "CPIL")->BitIndex, 10u);
  const std::string file = Save(db);
  // Header, DICT's record, n = 2, two empty blocks, then SCUT: type 1, bit 4.
  const uint32_t expected[] = {DATABASE_CLASS, 0, DB_FORMAT_WORD, TABLE_CLASS, FOURCC("DICT"), 0, 2, 0, 0,
                               COLUMN_CLASS, FOURCC("SCUT"), 0, 1, 4};
  for (size_t i = 0; i < CountOf(expected); ++i) EXPECT_EQ(Word(file, 4 * i), expected[i]) << "word " << i;
  // KWDS has no bools: n = 1. The file ends with KWDS's end record, the
  // sum of KWDS's bytes and the database's end record.
  const size_t kwds = file.find("CTT_KWDS");
  ASSERT_NE(kwds, std::string::npos);
  EXPECT_EQ(Word(file, kwds + 12), 1u);
  EXPECT_EQ(file.substr(file.size() - 28, 12), std::string(12, '\0'));
  const std::string kwdsBytes = file.substr(kwds, file.size() - 16 - kwds);
  EXPECT_EQ(Word(file, file.size() - 16),
            crc32_z(0, reinterpret_cast<const Bytef*>(kwdsBytes.data()), kwdsBytes.size()));
  EXPECT_EQ(file.substr(file.size() - 12), std::string(12, '\0'));
}

TEST_F(DbFileTest, HeadersAreChecked) {
  Database* plain = NewDb();
  AddTable(plain, FOURCC("TABL"), {{FOURCC("NUMB"), TYPE_NUMBER, 0, 0}});
  plain->Base.NodeId = FOURCC("NAME");
  const std::string dbix = Save(plain);
  Database* sub = NewDb(kTestDbClass);
  const std::string tsdb = Save(sub);

  const struct {
    const char* what;
    FourCC cls;
    std::string bytes;
    ErrorCode want;
  } cases[] = {
      {"empty file", DATABASE_CLASS, "", ERR_READ},
      {"11 bytes", DATABASE_CLASS, dbix.substr(0, 11), ERR_READ},
      {"'DBIX' into a subclass", kTestDbClass, dbix, ERR_NOT_SUPPORTED},
      {"its own class", kTestDbClass, tsdb, ERR_NONE},
      {"any class into 'DBIX'", DATABASE_CLASS, tsdb, ERR_NONE},
  };
  for (const auto& c : cases) {
    Database* db = NewDb(c.cls);
    bool complete = true;
    EXPECT_EQ(Load(db, c.bytes, &complete), c.want) << c.what;
    EXPECT_EQ(complete, c.want == ERR_NONE) << c.what;
    EXPECT_EQ(db->Base.Base.FirstChild, nullptr) << c.what;
  }
  Database* db = NewDb();
  ASSERT_EQ(Load(db, dbix), ERR_NONE);
  EXPECT_EQ(db->Base.NodeId, FOURCC("NAME"));
  EXPECT_EQ(db->Base.NodeFlags, DB_FORMAT_WORD);
  EXPECT_NE(Table_FindTable(db, FOURCC("TABL")), nullptr);
}

// Cut anywhere and damaged anywhere, a file never crashes the loader; what
// it keeps is a consistent database that saves and loads again unchanged.
TEST_F(DbFileTest, CutAndDamagedFilesLoadSafely) {
  const std::string file = ReadData("basic.db");
  ASSERT_FALSE(file.empty());
  const size_t kwds = file.find("CTT_KWDS");
  // A damaged file may keep dictionary entries that no row holds, so only
  // a cut one is held to every invariant.
  auto check = [&](const std::string& bytes, const std::string& what, bool invariants) {
    auto* db = reinterpret_cast<Database*>(Node_Create(ctx(), DATABASE_CLASS));
    auto* again = reinterpret_cast<Database*>(Node_Create(ctx(), DATABASE_CLASS));
    bool complete = true;
    const ErrorCode e = Load(db, bytes, &complete);
    if (e != ERR_NONE) {
      EXPECT_FALSE(complete) << what;
    }
    if (invariants) ExpectInvariants(db);
    const std::string saved = Save(db);
    EXPECT_EQ(Load(again, saved), ERR_NONE) << what;
    EXPECT_EQ(Save(again), saved) << what;
    Node_Release(&db->Base.Base.Base);
    Node_Release(&again->Base.Base.Base);
    return e;
  };
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const ErrorCode e = check(file.substr(0, cut), "cut at " + std::to_string(cut), true);
    if (cut >= kwds && cut < kwds + 12) {
      EXPECT_EQ(e, ERR_NONE) << "a record cut in the middle ends the list";
    }
  }
  for (size_t at = 0; at < file.size() && !HasFailure(); ++at) {
    for (uint8_t flip : {0x01, 0x80}) {
      std::string bytes = file;
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      check(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(flip), false);
    }
  }
}

TEST_F(DbFileTest, ReadsThroughAStreamOfUnknownLength) {
  const std::string file = ReadData("wide.db");
  auto loadBuffered = [&](const std::string& bytes, Database* db, bool* complete) {
    Node* memory = Node_Create(ctx(), FOURCC("MEMS"));
    Node* buffered = Node_Create(ctx(), FOURCC("BUFS"));
    EXPECT_TRUE(memory && buffered);
    (void)Node_Set(memory, STREAM_BLOCK, bytes.data(), bytes.size());
    EXPECT_EQ(Node_SetNode(buffered, STREAM_INNER, memory), ERR_NONE);  // takes the reference
    const ErrorCode e = Db_Load(db, reinterpret_cast<Stream*>(buffered), complete);
    Node_Release(buffered);
    return e;
  };
  Database* db = NewDb();
  bool complete = false;
  ASSERT_EQ(loadBuffered(file, db, &complete), ERR_NONE);
  EXPECT_TRUE(complete);
  EXPECT_EQ(Save(db), file);
  EXPECT_EQ(Col(Table_FindTable(db, FOURCC("TEXT")), "PLYC")->CodeWidth, 2u);  // 301 two-byte entries

  // A length far beyond the file: the array grows only with what arrives.
  ASSERT_EQ(Word(file, 24), 1u);  // header, TEXT's record, n = 1, then block 0's length
  const uint32_t length = 0x3FFFFFF0;
  const std::string huge = file.substr(0, 28) + std::string(reinterpret_cast<const char*>(&length), 4);
  Database* other = NewDb();
  EXPECT_EQ(loadBuffered(huge + std::string(100, 'x'), other, &complete), ERR_END_OF_FILE);
  EXPECT_FALSE(complete);
  EXPECT_EQ(Load(other, huge), ERR_INVALID_DATA);  // with the length known: refused at once
}

TEST_F(DbFileTest, TextsThatAreNotUtf8RoundTripByteForByte) {
  Database* db = NewDb();
  Table* t = AddTable(db, FOURCC("TEXT"), {{FOURCC("NAME"), TYPE_STRING, 0, 0}});
  const uint32_t row = AddRow(t), copy = AddRow(t);
  const std::string raw = "caf\xe9 \xc3\xa9 \xff\xfe \xe2\x82";  // Latin-1, UTF-8, stray bytes, a cut sequence
  ASSERT_EQ(Table_SetData(Col(t, "NAME"), row, raw.data(), raw.size()), ERR_NONE);
  const std::u16string text = Text(Col(t, "NAME"), row);
  EXPECT_EQ(text, u"caf\xdce9 \u00e9 \xdcff\xdcfe \xdce2\xdc82");
  ASSERT_EQ(Table_SetText(Col(t, "NAME"), copy, text.c_str()), ERR_NONE);
  EXPECT_EQ(Bytes(Col(t, "NAME"), copy), raw + '\0');
  EXPECT_EQ(Array_Size(&Col(t, "NAME")->Dictionary), 4u + 16);  // one entry for both
  Database* loaded = NewDb();
  ASSERT_EQ(Load(loaded, Save(db)), ERR_NONE);
  EXPECT_EQ(Bytes(Col(Table_FindTable(loaded, FOURCC("TEXT")), "NAME"), row), raw + '\0');
}

TEST_F(DbFileTest, AFailingWriteEndsTheSave) {
  const std::string file = ReadData("basic.db");
  Database* db = NewDb();
  ASSERT_EQ(Load(db, file), ERR_NONE);
  for (size_t limit : {size_t{1}, size_t{12}, size_t{100}, file.size() / 2, file.size() - 1}) {
    std::string out;
    Stream* sink = Sink_Open(ctx(), &out, limit);
    EXPECT_EQ(Db_Save(db, sink), ERR_WRITE) << limit;
    Node_Release(&sink->Base);
    EXPECT_EQ(out, file.substr(0, limit));
  }
}

}  // namespace
