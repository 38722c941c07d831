// Library tests: a Context with the table classes, the memory stream, a
// sink stream and a database subclass ('TSDB'), with helpers to build
// tables and to save and load databases in memory.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "library/table.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/library/sink_stream.h"
#include "tests/support/isolation.h"
#include "devsupport/db_json.h"

inline constexpr FourCC kTestDbClass = FOURCC("TSDB");

// The subclass has the size of its base and adds no entries of its own, so it differs from a plain
// database by class id only.
inline const MetaEntry kTestDatabaseClass[] = {
    MetaClass(kTestDbClass),
    MetaSize<Database>(),
    MetaEnd(DATABASE_CLASS),
};

class DbTest : public ContextTest {
 protected:
  void SetUp() override {
    // Runs first because the registrations below need the context it sets up.
    ContextTest::SetUp();
    DbJson_RegisterClasses(ctx());
    Class_Register(ctx(), kSinkStreamClass, nullptr);
    Class_Register(ctx(), g_BufferedStreamClass, nullptr);
    Class_Register(ctx(), kTestDatabaseClass, nullptr);
  }
  void TearDown() override {
    // The databases are released while their context still exists, hence before the base class
    // tears down.
    for (Database* db : dbs_) Node_Release(&db->Base.Base.Base);
    ContextTest::TearDown();
  }

  // The fixture keeps the reference and releases it in TearDown, so a test must not release the
  // result itself.
  Database* NewDb(FourCC cls = DATABASE_CLASS) {
    auto* db = reinterpret_cast<Database*>(Node_Create(ctx(), cls));
    EXPECT_NE(db, nullptr);
    if (db) dbs_.push_back(db);
    return db;
  }

  // A table with the schema applied.
  static Table* AddTable(Database* db, FourCC id, std::initializer_list<SchemaEntry> schema, uint32_t flags = 0) {
    Table* t = Table_GetTable(db, id, flags);
    EXPECT_NE(t, nullptr);
    std::vector<SchemaEntry> entries(schema);
    // The empty entry ends the schema; Table_ApplySchema is given no count.
    entries.push_back({});
    EXPECT_EQ(Table_ApplySchema(t, entries.data()), 1);
    return t;
  }

  // A committed row with empty cells (its key not checked).
  static uint32_t AddRow(Table* t) {
    const uint32_t row = Table_NewRow(t, 0);
    EXPECT_NE(row, 0u);
    EXPECT_EQ(Table_CommitRow(t, row, false), ERR_NONE);
    return row;
  }

  // The array reference accepts only literals of four characters and their NUL, so a column id of
  // the wrong length does not compile.
  static Column* Col(Table* t, const char (&id)[5]) {
    Column* c = Table_FindColumn(t, FourCCFromChars(id[0], id[1], id[2], id[3]));
    EXPECT_NE(c, nullptr) << id;
    return c;
  }

  static std::u16string Text(Column* c, uint32_t row) {
    char16_t out[1100];
    Table_GetText(c, row, out, 1100);
    return out;
  }

  // For a text cell the size includes the closing NUL, so comparisons have to append one to the
  // expected bytes.
  static std::string Bytes(Column* c, uint32_t row) {
    size_t size;
    const auto* data = static_cast<const char*>(Table_GetData(c, row, &size));
    return std::string(data, size);
  }

  static std::vector<uint32_t> Ids(Column* c, uint32_t row) {
    Array a{};
    EXPECT_EQ(Table_GetIdList(c, row, &a), ERR_NONE);
    std::vector<uint32_t> ids(Array_Data<uint32_t>(&a), Array_Data<uint32_t>(&a) + Array_Count<uint32_t>(&a));
    Array_Free(&a);
    return ids;
  }
  // An empty list clears the cell and lets go of its dictionary entry.
  static void SetIds(Column* c, uint32_t row, std::initializer_list<uint32_t> ids) {
    Array a{};
    for (uint32_t id : ids) ASSERT_TRUE(Array_Append(&a, &id, sizeof(id), 0));
    EXPECT_EQ(Table_SetIdList(c, row, &a), ERR_NONE);
    Array_Free(&a);
  }

  // Walks every slot up to Capacity, so the rows come out in ascending order.
  static std::vector<uint32_t> LiveRows(const Table* t) {
    std::vector<uint32_t> rows;
    for (uint32_t r = 0; r < t->Capacity; ++r)
      if (Table_IsLive(t, r)) rows.push_back(r);
    return rows;
  }

  // Compacts every table and saves.
  std::string Save(Database* db, ErrorCode* result = nullptr) {
    std::string out;
    Stream* sink = Sink_Open(ctx(), &out);
    // This changes the caller's database as well as the output, so a test that needs the table
    // uncompacted has to look at it before saving.
    Db_CompactAll(db);
    const ErrorCode e = Db_Save(db, sink);
    // A caller that passes result takes over the check; otherwise a failed save fails the test
    // here.
    if (result) *result = e;
    else EXPECT_EQ(e, ERR_NONE);
    Node_Release(&sink->Base);
    return out;
  }

  ErrorCode Load(Database* db, const std::string& bytes, bool* complete = nullptr) {
    Node* stream = Node_Create(ctx(), FOURCC("MEMS"));
    EXPECT_NE(stream, nullptr);
    (void)Node_Set(stream, STREAM_BLOCK, bytes.data(), bytes.size());
    // The code is returned unchecked, since tests also load input that must be refused.
    const ErrorCode e = Db_Load(db, reinterpret_cast<Stream*>(stream), complete);
    Node_Release(stream);
    return e;
  }

  // Loads bytes into a new plain database and saves it again.
  std::string Resave(const std::string& bytes) {
    // Both the load and the save are expected to succeed, so this suits only bytes that the loader
    // accepts.
    Database* db = NewDb();
    EXPECT_EQ(Load(db, bytes), ERR_NONE);
    return Save(db);
  }

  static std::string ReadData(const std::string& name) {
    return testsupport::ReadFile(testsupport::DataDir() + "/library/" + name);
  }

  // One reference for each database that NewDb created.
  std::vector<Database*> dbs_;
};
