// The row model: growth, commits and unique keys, cascading deletes,
// compaction, the cell accessors and schema changes.
#include <algorithm>

#include "framework/object/value_text.h"
#include "library/column.h"
#include "tests/library/db_fixture.h"

namespace {

constexpr FourCC kDict = FOURCC("DICT"), kKwds = FOURCC("KWDS"), kPlst = FOURCC("PLST");

const std::initializer_list<SchemaEntry> kItems = {
    {FOURCC("SCUT"), TYPE_BOOL, 0, 0},
    {FOURCC("PATH"), TYPE_STRING, COL_UNIQUE, 0},
    {FOURCC("FILE"), TYPE_STRING, COL_UNIQUE, 0},
    {FOURCC("TIT2"), TYPE_STRING, 0, 0},
    {FOURCC("PLYC"), TYPE_INT16, COL_DICTIONARY, 0},
    {FOURCC("TPE1"), TYPE_STRING, COL_SPARSE, 0},
    {FOURCC("KEYW"), COLTYPE_ID_LIST, 0x0c, kKwds},
};

class TableRowsTest : public DbTest {
 protected:
  // An item with the key (path, file), committed.
  uint32_t Item(Table* dict, const char16_t* path, const char16_t* file) {
    const uint32_t row = Table_NewRow(dict, 0);
    EXPECT_EQ(Table_SetText(Col(dict, "PATH"), row, path), ERR_NONE);
    EXPECT_EQ(Table_SetText(Col(dict, "FILE"), row, file), ERR_NONE);
    EXPECT_EQ(Table_CommitRow(dict, row, true), ERR_NONE);
    return row;
  }
};

TEST_F(TableRowsTest, GrowthStepsAndFirstIds) {
  Table* t = AddTable(NewDb(), kDict, {{FOURCC("TIT2"), TYPE_STRING, 0, 0}});
  EXPECT_EQ(t->Capacity, 0u);
  EXPECT_EQ(AddRow(t), 1u);
  EXPECT_EQ(t->Capacity, 64u);
  EXPECT_EQ(AddRow(t), 2u);
  // Capacity once rows - 1 slots were not enough: 64 below 512, doubling
  // while 8 x step <= capacity, at most 2048.
  const struct { size_t rows, capacity; } cases[] = {
      {63, 64}, {64, 128}, {511, 512}, {512, 640}, {1023, 1024}, {1024, 1280},
      {4095, 4096}, {4096, 5120}, {8191, 8192}, {8192, 10240}, {20000, 20480},
  };
  size_t rows = 2;
  for (const auto& c : cases) {
    while (rows < c.rows) {
      ASSERT_EQ(AddRow(t), rows + 1);
      ++rows;
    }
    EXPECT_EQ(t->Capacity, c.capacity) << c.rows << " rows";
  }
  EXPECT_EQ(t->LiveCount, rows);
}

TEST_F(TableRowsTest, CommitsAndUniqueKeys) {
  Table* dict = AddTable(NewDb(), kDict, kItems);
  const uint32_t a = Item(dict, u"\\Music\\", u"a");
  const uint32_t b = Item(dict, u"\\Music\\", u"b");

  // A clash answers -26 and leaves the row pending; its release frees it.
  const uint32_t clash = Table_NewRow(dict, 0);
  ASSERT_EQ(Table_SetText(Col(dict, "PATH"), clash, u"\\Music\\"), ERR_NONE);
  ASSERT_EQ(Table_SetText(Col(dict, "FILE"), clash, u"b"), ERR_NONE);
  EXPECT_EQ(Table_FindDuplicate(dict, clash, 0), b);
  EXPECT_EQ(Table_CommitRow(dict, clash, true), ERR_DUPLICATE_KEY);
  EXPECT_EQ(dict->FlagBlocks.Bytes.Begin[clash] & ROW_STATE_BITS, ROW_PENDING);
  EXPECT_EQ(Table_CommitRow(dict, a, false), ERR_INVALID_PARAM);  // not pending
  EXPECT_EQ(Table_CommitRow(dict, 9999, false), ERR_INVALID_PARAM);

  // Replacing b by the pending row: b's own key is no clash; a's is.
  ASSERT_EQ(Table_SetText(Col(dict, "TIT2"), clash, u"new title"), ERR_NONE);
  EXPECT_EQ(Table_CommitReplace(dict, a, clash, true), ERR_DUPLICATE_KEY);
  EXPECT_EQ(Table_CommitReplace(dict, clash, b, true), ERR_INVALID_PARAM);
  EXPECT_EQ(Table_CommitReplace(dict, b, clash, true), ERR_NONE);
  EXPECT_EQ(Text(Col(dict, "TIT2"), b), u"new title");
  EXPECT_FALSE(Table_IsLive(dict, clash));
  EXPECT_EQ(Text(Col(dict, "FILE"), clash), u"");

  // Changing a live row's key moves it in the index: its old key is free.
  ASSERT_EQ(Table_SetText(Col(dict, "FILE"), a, u"c"), ERR_NONE);
  EXPECT_EQ(Item(dict, u"\\Music\\", u"a"), clash);  // the freed slot is reused
  const uint32_t again = Table_NewRow(dict, a);  // a copy of a: same key
  EXPECT_EQ(Text(Col(dict, "FILE"), again), u"c");
  EXPECT_EQ(Table_CommitRow(dict, again, true), ERR_DUPLICATE_KEY);
  Table_ReleaseRow(dict, again);
  EXPECT_EQ(Text(Col(dict, "FILE"), again), u"");

  // A table without unique columns has no key to clash on.
  Table* state = AddTable(Table_Database(dict), FOURCC("DBST"), {{FOURCC("NPIX"), TYPE_INT, 0, 0}});
  AddRow(state);
  AddRow(state);
  EXPECT_EQ(state->LiveCount, 2u);
}

TEST_F(TableRowsTest, CellAccessorsAtTheEdges) {
  Table* t = AddTable(NewDb(), kDict,
                      {{FOURCC("FLAG"), TYPE_BOOL, 0, 0},
                       {FOURCC("NUMB"), TYPE_NUMBER, 0, 0},
                       {FOURCC("BYTE"), TYPE_INT8, 0, 0},
                       {FOURCC("TEXT"), TYPE_STRING, 0, 0},
                       {FOURCC("LIST"), COLTYPE_ID_LIST, 0, 0},
                       {FOURCC("REFS"), COLTYPE_REF, COL_REFERENCE, kDict},
                       {FOURCC("GUID"), TYPE_GUID, 0, 0},
                       {FOURCC("FRAC"), TYPE_FRACTION, 0, 0}});
  const uint32_t row = AddRow(t);
  const uint32_t capacity = static_cast<uint32_t>(t->Capacity);
  Column* flag = Col(t, "FLAG");
  Column* text = Col(t, "TEXT");
  Column* list = Col(t, "LIST");
  Column* refs = Col(t, "REFS");

  EXPECT_EQ(Table_SetInt(flag, row, 7), ERR_NONE);
  EXPECT_EQ(Table_GetInt(flag, row), 1u);
  EXPECT_EQ(Text(flag, row), u"1");
  EXPECT_EQ(Table_SetInt(Col(t, "BYTE"), row, 0x1234), ERR_NONE);
  EXPECT_EQ(Table_GetInt(Col(t, "BYTE"), row), 0x34u);
  EXPECT_EQ(Table_SetRef(refs, row, 5), ERR_NONE);
  EXPECT_EQ(Table_GetRef(refs, row), 5u);
  EXPECT_EQ(Text(refs, row), u"5");
  EXPECT_EQ(Table_SetText(refs, row, u"7"), ERR_NONE);
  EXPECT_EQ(Table_GetRef(Col(t, "NUMB"), row), 0u);  // not a reference column
  EXPECT_EQ(Table_SetText(list, row, u"0a0B0cz"), ERR_NONE);  // pairs of digits up to the first non-digit
  EXPECT_EQ(Bytes(list, row), std::string("\x0a\x0b\x0c"));
  EXPECT_EQ(Text(list, row), u"0A0B0C");
  EXPECT_EQ(Table_SetText(Col(t, "FRAC"), row, u"3:4"), ERR_NONE);
  EXPECT_EQ(Text(Col(t, "FRAC"), row), u"3:4");
  EXPECT_EQ(Table_GetInt(Col(t, "FRAC"), row), 0u);  // 8 bytes: no integer

  const struct {
    const char* what;
    ErrorCode got, want;
  } results[] = {
      {"int into text", Table_SetInt(text, row, 1), ERR_INVALID_DATA},
      {"int into 16 bytes", Table_SetInt(Col(t, "GUID"), row, 1), ERR_INVALID_DATA},
      {"unparsable GUID", Table_SetText(Col(t, "GUID"), row, u"no guid"), ERR_INVALID_DATA},
      {"ref into a number", Table_SetRef(Col(t, "NUMB"), row, 1), ERR_NOT_SUPPORTED},
      {"id list into text", Table_SetIdList(text, row, nullptr), ERR_NOT_SUPPORTED},
      {"data of another width", Table_SetData(Col(t, "NUMB"), row, "ab", 2), ERR_INVALID_PARAM},
      {"null data with a size", Table_SetData(text, row, nullptr, 3), ERR_INVALID_PARAM},
      {"null text", Table_SetText(text, row, nullptr), ERR_INVALID_PARAM},
      {"null column", Table_SetText(nullptr, row, u"x"), ERR_INVALID_PARAM},
      {"row = capacity", Table_SetInt(Col(t, "NUMB"), capacity, 1), ERR_INVALID_PARAM},
      {"clear row = capacity", Table_ClearCell(text, capacity), ERR_INVALID_PARAM},
  };
  for (const auto& r : results) EXPECT_EQ(r.got, r.want) << r.what;

  // Reading at id = capacity: 0, empty text, no bytes.
  size_t size = 99;
  EXPECT_EQ(Table_GetInt(Col(t, "NUMB"), capacity), 0u);
  EXPECT_EQ(Text(text, capacity), u"");
  Table_GetData(text, capacity, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Table_GetInt(nullptr, row), 0u);
  EXPECT_EQ(Table_IsLive(nullptr, 1), 0);
  EXPECT_EQ(Table_IsLive(t, capacity), 0);

  // Texts are cut to 511 bytes at a character boundary: 255 two-byte
  // characters and no half of the 256th.
  std::u16string longText(300, u'\u00e9');
  ASSERT_EQ(Table_SetText(text, row, longText.c_str()), ERR_NONE);
  EXPECT_EQ(Text(text, row), std::u16string(255, u'\u00e9'));
  std::string utf8;
  for (int i = 0; i < 300; ++i) utf8 += "\xc3\xa9";
  ASSERT_EQ(Table_SetData(text, row, utf8.data(), utf8.size()), ERR_NONE);
  EXPECT_EQ(Bytes(text, row).size(), 511u);  // 510 bytes and the terminator
  ASSERT_EQ(Table_SetText(text, row, u""), ERR_NONE);
  EXPECT_EQ(Bytes(text, row), std::string(1, '\0'));
}

TEST_F(TableRowsTest, DeletingAnItemEmptiesAndDeletesItsPlaylist) {
  Database* db = NewDb();
  Table* dict = AddTable(db, kDict, kItems);
  Table* plst = AddTable(db, kPlst, {{FOURCC("TIT2"), TYPE_STRING, COL_UNIQUE, 0},
                                      {FOURCC("ITEM"), COLTYPE_ID_LIST, 0x88, kDict}});
  const uint32_t a = Item(dict, u"\\", u"a"), b = Item(dict, u"\\", u"b");
  const uint32_t both = AddRow(plst), onlyA = AddRow(plst);
  ASSERT_EQ(Table_SetText(Col(plst, "TIT2"), both, u"both"), ERR_NONE);
  ASSERT_EQ(Table_SetText(Col(plst, "TIT2"), onlyA, u"only a"), ERR_NONE);
  SetIds(Col(plst, "ITEM"), both, {a, b, a});
  SetIds(Col(plst, "ITEM"), onlyA, {a});

  Table_DeleteRow(dict, a, true);
  EXPECT_EQ(LiveRows(dict), std::vector<uint32_t>{b});
  EXPECT_EQ(Ids(Col(plst, "ITEM"), both), std::vector<uint32_t>{b});  // every occurrence goes
  EXPECT_EQ(LiveRows(plst), std::vector<uint32_t>{both});
  EXPECT_EQ(Text(Col(plst, "TIT2"), onlyA), u"");  // freed with its cells

  // Without references the list keeps the id.
  Table_DeleteRow(dict, b, false);
  EXPECT_EQ(Ids(Col(plst, "ITEM"), both), std::vector<uint32_t>{b});
  Table_DeleteRow(dict, b, true);  // no longer live: nothing
  EXPECT_EQ(plst->LiveCount, 1u);
}

TEST_F(TableRowsTest, DeletingAKeywordReachesTheListsOfATableMadeBefore) {
  Database* db = NewDb();
  Table* dict = AddTable(db, kDict, kItems);  // KEYW refers to KWDS, which does not exist yet
  Table* kwds = AddTable(db, kKwds, {{FOURCC("TIT2"), TYPE_STRING, COL_UNIQUE, 0}});
  ASSERT_EQ(Array_Count<Column*>(&kwds->Referrers), 1u);
  const uint32_t k1 = AddRow(kwds), k2 = AddRow(kwds);
  const uint32_t item = Item(dict, u"\\", u"x"), other = Item(dict, u"\\", u"y");
  SetIds(Col(dict, "KEYW"), item, {k1, k2});
  SetIds(Col(dict, "KEYW"), other, {k1});
  Table_DeleteRow(kwds, k1, true);
  EXPECT_EQ(Ids(Col(dict, "KEYW"), item), std::vector<uint32_t>{k2});
  EXPECT_TRUE(Ids(Col(dict, "KEYW"), other).empty());  // emptied, but 0x80 is not set: the item stays
  EXPECT_EQ(dict->LiveCount, 2u);
}

TEST_F(TableRowsTest, CascadesEndOnCyclesAndFreeRowsInWalkOrder) {
  Database* db = NewDb();
  // A and B delete each other's rows; C holds references to A and is
  // cleared, not deleted.
  Table* a = AddTable(db, FOURCC("TA__"), {{FOURCC("TOB_"), COLTYPE_REF, COL_REFERENCE | COL_CASCADE, FOURCC("TB__")}});
  Table* b = AddTable(db, FOURCC("TB__"), {{FOURCC("TOA_"), COLTYPE_ID_LIST, COL_REFERENCE | COL_CASCADE, FOURCC("TA__")}});
  Table* c = AddTable(db, FOURCC("TC__"), {{FOURCC("TOA_"), COLTYPE_REF, COL_REFERENCE, FOURCC("TA__")}});
  std::vector<uint32_t> ra, rb;
  for (int i = 0; i < 4; ++i) ra.push_back(AddRow(a)), rb.push_back(AddRow(b));
  const uint32_t rc = AddRow(c);
  // a1 -> b1 -> {a2, a3}; a2 -> b2 -> {a1}; a3 -> b3 -> {}; a4 untouched.
  ASSERT_EQ(Table_SetRef(Col(a, "TOB_"), ra[0], rb[0]), ERR_NONE);
  ASSERT_EQ(Table_SetRef(Col(a, "TOB_"), ra[1], rb[1]), ERR_NONE);
  ASSERT_EQ(Table_SetRef(Col(a, "TOB_"), ra[2], rb[2]), ERR_NONE);
  SetIds(Col(b, "TOA_"), rb[0], {ra[1], ra[2]});
  SetIds(Col(b, "TOA_"), rb[1], {ra[0]});
  ASSERT_EQ(Table_SetRef(Col(c, "TOA_"), rc, ra[1]), ERR_NONE);

  // Deleting b2 visits a1 (refers to... no: a1's TOB_ is b1) - the walk:
  // b2 is referred by a2 (cascade) -> a2 is referred by b1's list (cascade)
  // -> b1 is referred by a1 -> a1 is referred by b2's list (already being
  // deleted: ends) ; then c's cell of a2 is cleared.
  Table_DeleteRow(b, rb[1], true);
  EXPECT_EQ(LiveRows(a), (std::vector<uint32_t>{ra[2], ra[3]}));
  EXPECT_EQ(LiveRows(b), (std::vector<uint32_t>{rb[2], rb[3]}));
  EXPECT_EQ(Table_GetRef(Col(c, "TOA_"), rc), 0u);
  // Rows are freed innermost first: a1, then b1, then a2 (last freed of A
  // is taken first), then b2.
  EXPECT_EQ(Table_NewRow(a, 0), ra[1]);
  EXPECT_EQ(Table_NewRow(a, 0), ra[0]);
  EXPECT_EQ(Table_NewRow(b, 0), rb[1]);
  EXPECT_EQ(Table_NewRow(b, 0), rb[0]);
}

TEST_F(TableRowsTest, CompactionMovesLiveRowsDownAndFollowsReferences) {
  Database* db = NewDb();
  Table* dict = AddTable(db, kDict, kItems);
  Table* plst = AddTable(db, kPlst, {{FOURCC("ITEM"), COLTYPE_ID_LIST, 0x88, kDict},
                                      {FOURCC("LAST"), COLTYPE_REF, COL_REFERENCE, kDict}});
  std::vector<uint32_t> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(Item(dict, u"\\", std::u16string(u"f" + std::u16string(1, u'0' + i % 10) + std::u16string(1, u'a' + i / 10)).c_str()));
  ASSERT_EQ(dict->Capacity, 512u);
  // Keep 100 rows spread over the table; a pending row is freed too.
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i % 5 == 2) kept.push_back(rows[i]);
    else Table_DeleteRow(dict, rows[i], false);
  }
  const uint32_t pending = Table_NewRow(dict, 0);
  ASSERT_NE(pending, 0u);
  const uint32_t list = AddRow(plst);
  SetIds(Col(plst, "ITEM"), list, {kept[99], kept[0], kept[99]});
  ASSERT_EQ(Table_SetRef(Col(plst, "LAST"), list, kept[98]), ERR_NONE);
  std::vector<std::u16string> files;
  for (uint32_t r : kept) files.push_back(Text(Col(dict, "FILE"), r));

  Table_Compact(dict);
  EXPECT_EQ(dict->Capacity, 101u);
  EXPECT_EQ(dict->LiveCount, 100u);
  std::vector<uint32_t> expected(100);
  for (uint32_t i = 0; i < 100; ++i) expected[i] = i + 1;
  EXPECT_EQ(LiveRows(dict), expected);
  EXPECT_EQ(Array_Size(&dict->FreeRows), 0u);
  // Every file is still there once, and the references follow their rows.
  std::vector<std::u16string> now;
  for (uint32_t r = 1; r <= 100; ++r) now.push_back(Text(Col(dict, "FILE"), r));
  auto sorted = [](std::vector<std::u16string> v) { std::sort(v.begin(), v.end()); return v; };
  EXPECT_EQ(sorted(now), sorted(files));
  const std::vector<uint32_t> items = Ids(Col(plst, "ITEM"), list);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Text(Col(dict, "FILE"), items[0]), files[99]);
  EXPECT_EQ(Text(Col(dict, "FILE"), items[1]), files[0]);
  EXPECT_EQ(items[2], items[0]);
  EXPECT_EQ(Text(Col(dict, "FILE"), Table_GetRef(Col(plst, "LAST"), list)), files[98]);
  // The unique index follows the moves.
  const uint32_t clash = Table_NewRow(dict, 0);
  ASSERT_EQ(Table_SetText(Col(dict, "PATH"), clash, u"\\"), ERR_NONE);
  ASSERT_EQ(Table_SetText(Col(dict, "FILE"), clash, files[50].c_str()), ERR_NONE);
  EXPECT_EQ(Table_CommitRow(dict, clash, true), ERR_DUPLICATE_KEY);

  // Moved rows replace whatever a caller wrote into the free slot they take.
  Table* notes = AddTable(db, FOURCC("NOTE"), {{FOURCC("TEXT"), TYPE_STRING, COL_SPARSE, 0},
                                               {FOURCC("NUMB"), TYPE_NUMBER, COL_SPARSE, 0}});
  for (int i = 0; i < 130; ++i) AddRow(notes);
  ASSERT_EQ(Table_SetText(Col(notes, "TEXT"), 102, u"moved"), ERR_NONE);
  ASSERT_EQ(Table_SetInt(Col(notes, "NUMB"), 102, 5), ERR_NONE);
  for (uint32_t r = 1; r <= 100; ++r) Table_DeleteRow(notes, r, true);
  ASSERT_EQ(Table_SetText(Col(notes, "TEXT"), 30, u"written into a free slot"), ERR_NONE);
  ASSERT_EQ(Table_SetInt(Col(notes, "NUMB"), 30, 9), ERR_NONE);
  Table_Compact(notes);  // 101 -> 30, 102 -> 29, ... 130 -> 1
  EXPECT_EQ(notes->Capacity, 31u);
  EXPECT_EQ(Text(Col(notes, "TEXT"), 30), u"");
  EXPECT_EQ(Table_GetInt(Col(notes, "NUMB"), 30), 0u);
  EXPECT_EQ(Text(Col(notes, "TEXT"), 29), u"moved");
  EXPECT_EQ(Table_GetInt(Col(notes, "NUMB"), 29), 5u);
  EXPECT_EQ(Array_Size(&Col(notes, "TEXT")->Dictionary), 4u + 8);

  // A table with no more than 64 spare slots is left as it is.
  Table* small = AddTable(db, FOURCC("SMAL"), {{FOURCC("NUMB"), TYPE_NUMBER, 0, 0}});
  for (int i = 0; i < 10; ++i) AddRow(small);
  Table_DeleteRow(small, 3, true);
  Table_Compact(small);
  EXPECT_EQ(small->Capacity, 64u);
  EXPECT_EQ(Table_NewRow(small, 0), 3u);
}

TEST_F(TableRowsTest, CapacitiesAroundSixtyFiveThousandChangeWidths) {
  Database* db = NewDb();
  Table* big = AddTable(db, FOURCC("BIG_"), {{FOURCC("NUMB"), TYPE_NUMBER, COL_SPARSE, 0}});
  Table* refs = AddTable(db, FOURCC("REFS"), {{FOURCC("LINK"), COLTYPE_REF, COL_REFERENCE, FOURCC("BIG_")},
                                               {FOURCC("LIST"), COLTYPE_ID_LIST, COL_REFERENCE, FOURCC("BIG_")}});
  const uint32_t holder = AddRow(refs);
  Column* number = Col(big, "NUMB");
  Column* link = Col(refs, "LINK");
  uint32_t last = 0;
  while (big->Capacity < WIDE_ROW_LIMIT) last = AddRow(big);
  const uint32_t marked = last;
  ASSERT_EQ(Table_SetInt(number, marked, 42), ERR_NONE);
  ASSERT_EQ(Table_SetRef(link, holder, marked), ERR_NONE);
  EXPECT_EQ(big->Capacity, 65536u);
  EXPECT_EQ(number->SparseWidth, 2u);
  EXPECT_EQ(link->Width, 2u);
  EXPECT_EQ(Array_Size(&big->FreeRows), (big->Capacity - 1 - big->LiveCount) * 2);

  while (big->Capacity == WIDE_ROW_LIMIT) last = AddRow(big);  // row 65,536 needs slot 65,536
  EXPECT_EQ(last, 65536u);
  EXPECT_EQ(big->Capacity, 65536u + 2048u);
  EXPECT_EQ(number->SparseWidth, 4u);
  EXPECT_EQ(link->Width, 4u);
  EXPECT_EQ(Array_Size(&big->FreeRows), (big->Capacity - 1 - big->LiveCount) * 4);
  EXPECT_EQ(Table_GetInt(number, marked), 42u);  // values survive the widening
  EXPECT_EQ(Table_GetRef(link, holder), marked);
  ASSERT_EQ(Table_SetInt(number, last, 7), ERR_NONE);
  SetIds(Col(refs, "LIST"), holder, {last});

  // Saved and loaded at the wide widths, then compacted back below.
  const std::string saved = Save(db);
  EXPECT_EQ(Resave(saved), saved);
  Database* copy = NewDb();
  ASSERT_EQ(Load(copy, saved), ERR_NONE);
  Table* bigCopy = Table_FindTable(copy, FOURCC("BIG_"));
  Table* refsCopy = Table_FindTable(copy, FOURCC("REFS"));
  EXPECT_EQ(bigCopy->Capacity, 65537u);  // compacted to the live rows and slot 0
  EXPECT_EQ(Col(refsCopy, "LINK")->Width, 4u);
  EXPECT_EQ(Table_GetInt(Col(bigCopy, "NUMB"), last), 7u);
  Table_DeleteRow(bigCopy, last, true);
  Table_Compact(bigCopy);
  EXPECT_EQ(bigCopy->Capacity, 65537u);  // one spare slot: left as it is
  for (uint32_t r = 65535; r > 65535 - 70; --r) Table_DeleteRow(bigCopy, r, true);
  Table_Compact(bigCopy);
  EXPECT_EQ(bigCopy->Capacity, 65536u - 70u);
  EXPECT_EQ(Col(refsCopy, "LINK")->Width, 2u);
  EXPECT_EQ(Col(bigCopy, "NUMB")->SparseWidth, 2u);
  EXPECT_EQ(Table_GetRef(Col(refsCopy, "LINK"), holder), marked);
  EXPECT_EQ(Table_GetInt(Col(bigCopy, "NUMB"), marked), 42u);
  EXPECT_TRUE(Ids(Col(refsCopy, "LIST"), holder).empty());
}

TEST_F(TableRowsTest, SchemaChangesCarryValuesAndBits) {
  Database* db = NewDb();
  Table* t = AddTable(db, kDict, {{FOURCC("AAAA"), TYPE_BOOL, 0, 0},
                                  {FOURCC("BBBB"), TYPE_BOOL, 0, 0},
                                  {FOURCC("YEAR"), TYPE_INT16, 0, 0},
                                  {FOURCC("NAME"), TYPE_STRING, 0, 0},
                                  {FOURCC("KEYW"), COLTYPE_ID_LIST, 0, 0}});
  EXPECT_EQ(Col(t, "AAAA")->BitIndex, 4u);
  EXPECT_EQ(Col(t, "BBBB")->BitIndex, 5u);
  const uint32_t r1 = AddRow(t), r2 = AddRow(t);
  ASSERT_EQ(Table_SetInt(Col(t, "AAAA"), r1, 1), ERR_NONE);
  ASSERT_EQ(Table_SetInt(Col(t, "YEAR"), r1, 1999), ERR_NONE);
  ASSERT_EQ(Table_SetText(Col(t, "NAME"), r1, u"42"), ERR_NONE);
  ASSERT_EQ(Table_SetText(Col(t, "NAME"), r2, u"x"), ERR_NONE);
  SetIds(Col(t, "KEYW"), r2, {3, 4});
  Column* before = Col(t, "YEAR");

  // The same entry keeps the column.
  const SchemaEntry same{FOURCC("YEAR"), TYPE_INT16, 0, 0};
  EXPECT_EQ(Table_AddColumn(t, &same), before);

  // Changes: the new column comes last, values carried over, the old one
  // (its bit too) gone.
  const SchemaEntry changes[] = {
      {FOURCC("YEAR"), TYPE_STRING, 0, 0},                      // number to text
      {FOURCC("NAME"), TYPE_NUMBER, 0, 0},                      // text to number ("x" reads 0)
      {FOURCC("AAAA"), TYPE_BOOL, COL_UNIQUE, 0},               // takes bit 6, gives 4 back
      {FOURCC("KEYW"), COLTYPE_ID_LIST, COL_REFERENCE, kKwds},  // bytes as they are
      {FOURCC("BBBB"), TYPE_BOOL, COL_UNIQUE, 0},               // takes the freed bit 4
      {},
  };
  ASSERT_EQ(Table_ApplySchema(t, changes), 1);
  std::vector<FourCC> order;
  for (TreeNode* n = t->Base.Base.FirstChild; n; n = n->Next) order.push_back(reinterpret_cast<TableNode*>(n)->NodeId);
  EXPECT_EQ(order, (std::vector<FourCC>{FOURCC("YEAR"), FOURCC("NAME"), FOURCC("AAAA"), FOURCC("KEYW"), FOURCC("BBBB")}));
  EXPECT_EQ(Text(Col(t, "YEAR"), r1), u"1999");
  EXPECT_EQ(Text(Col(t, "YEAR"), r2), u"0");
  EXPECT_EQ(Table_GetInt(Col(t, "NAME"), r1), 42u);
  EXPECT_EQ(Table_GetInt(Col(t, "NAME"), r2), 0u);
  EXPECT_EQ(Col(t, "AAAA")->BitIndex, 6u);
  EXPECT_EQ(Col(t, "BBBB")->BitIndex, 4u);
  EXPECT_EQ(Table_GetInt(Col(t, "AAAA"), r1), 1u);
  EXPECT_EQ(Table_GetInt(Col(t, "BBBB"), r1), 0u);  // the freed bit was cleared
  EXPECT_EQ(Ids(Col(t, "KEYW"), r2), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(t->FlagBlocks.InUse, 0x5f);
  // Free slots stay empty: a new row's converted cells are empty.
  const uint32_t fresh = AddRow(t);
  EXPECT_EQ(Text(Col(t, "YEAR"), fresh), u"");
  EXPECT_EQ(Table_AddColumn(t, nullptr), nullptr);
  const SchemaEntry pointer{FOURCC("PNTR"), TYPE_NODE, 0, 0};
  EXPECT_EQ(Table_AddColumn(t, &pointer), nullptr);
}

}  // namespace
