// Column storage: dictionaries, code widths, sparse cells, comparison and
// filtering.
#include <algorithm>
#include <functional>

#include "library/column.h"
#include "tests/library/column_check.h"
#include "tests/library/db_fixture.h"

namespace {

// A condition from a function of the value it is shown.
struct FnTest {
  // Must stay the first member: CallFn casts the CellTest pointer it receives back to the whole
  // FnTest.
  CellTest Base;
  std::function<bool(const void*, size_t)> Fn;
  int Calls = 0;
};
bool CallFn(const CellTest* test, const void* value, size_t size) {
  auto* t = reinterpret_cast<FnTest*>(const_cast<CellTest*>(test));
  // The count lives in the FnTest and is not reset between filters, so a test has to read Calls
  // before it uses the same condition again.
  ++t->Calls;
  return t->Fn(value, size);
}
FnTest MakeTest(std::function<bool(const void*, size_t)> fn) {
  // Value initialisation clears the remaining CellTest fields, so the function alone decides the
  // match.
  FnTest t{};
  t.Base.Test = CallFn;
  t.Fn = std::move(fn);
  return t;
}

// An empty ids list asks about every row slot of the table, whereas a filled list narrows the
// filter to those ids. Column_Filter leaves its answer in the same Array that carried the ids in.
std::vector<uint32_t> Filter(Column* c, const CellTest* test, std::vector<uint32_t> ids = {}) {
  Array a{};
  for (uint32_t id : ids) EXPECT_TRUE(Array_Append(&a, &id, sizeof(id), 0));
  EXPECT_EQ(Column_Filter(c, &a, test), ERR_NONE);
  std::vector<uint32_t> out(Array_Data<uint32_t>(&a), Array_Data<uint32_t>(&a) + Array_Count<uint32_t>(&a));
  Array_Free(&a);
  return out;
}

class ColumnTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    table = AddTable(NewDb(), FOURCC("TEST"),
                     {{FOURCC("TEXT"), TYPE_STRING, 0, 0},
                      {FOURCC("SPTX"), TYPE_STRING, COL_SPARSE, 0},
                      {FOURCC("NUMB"), TYPE_NUMBER, COL_SPARSE, 0},
                      {FOURCC("PLYC"), TYPE_INT16, COL_DICTIONARY, 0},
                      {FOURCC("LIST"), COLTYPE_ID_LIST, 0, 0},
                      {FOURCC("UNSH"), COLTYPE_ID_LIST, COL_UNSHARED, 0}});
    for (int i = 0; i < 8; ++i) rows.push_back(AddRow(table));
  }
  void TearDown() override {
    // The columns are checked before DbTest::TearDown releases the databases that hold them, so
    // each test also proves that its last writes left every column of the table consistent.
    for (TreeNode* n = table->Base.Base.FirstChild; n; n = n->Next)
      EXPECT_EQ(Column_CheckInvariants(reinterpret_cast<Column*>(n)), "") << reinterpret_cast<TableNode*>(n)->NodeId;
    DbTest::TearDown();
  }
  // ASSERT_EQ in a helper returns from the helper only, so the test carries on after a failed
  // write.
  void Set(const char (&id)[5], uint32_t row, const char16_t* text) {
    ASSERT_EQ(Table_SetText(Col(table, id), row, text), ERR_NONE);
  }
  std::vector<std::string> Entries(Column* c) {
    std::vector<std::string> out;
    const auto* d = reinterpret_cast<const char*>(c->Dictionary.Begin);
    // Offset 4 skips the unit of the empty text. An entry takes its bytes, a NUL and one link
    // byte, rounded up to 4: "Pop" needs 3 + 2 = 5 and takes 8, computed here as (3 + 5) & ~3. A
    // two-byte text takes just 4.
    for (size_t p = 4; p < Array_Size(&c->Dictionary); p += (std::strlen(d + p) + 5) & ~size_t{3}) out.push_back(d + p);
    return out;
  }
  // Reads the cell at row * CodeWidth, which holds for dense columns only; a sparse column keeps
  // no slot for an absent row.
  uint32_t CodeOf(Column* c, uint32_t row) { return CheckLoad(c->Values.Begin + row * c->CodeWidth, c->CodeWidth); }

  Table* table = nullptr;
  std::vector<uint32_t> rows;
};

TEST_F(ColumnTest, RockAndRockAreTwoEntriesThatSortAndMatchAsOne) {
  Column* c = Col(table, "TEXT");
  Set("TEXT", rows[0], u"rock");
  Set("TEXT", rows[1], u"Rock");
  Set("TEXT", rows[2], u"Pop");
  // Entries are ordered by folded text first; between the two that fold alike, "Rock" comes before
  // "rock" because 'R' is the smaller byte.
  EXPECT_EQ(Entries(c), (std::vector<std::string>{"Pop", "Rock", "rock"}));
  // The link that describes an entry sits in the byte just before it. Pop starts at 4, Rock at 12
  // and rock at 20, so their links are bytes 3, 11 and 19.
  const uint8_t* d = c->Dictionary.Begin;
  EXPECT_EQ(d[3], 0);                      // Pop: the first entry, never linked
  EXPECT_EQ(d[4 + 8 - 1], 0);              // Rock follows Pop: not equal
  EXPECT_EQ(d[4 + 8 + 8 - 1], 1);          // rock follows Rock: equal after folding
  EXPECT_EQ(Column_Compare(c, rows[0], rows[1]), 0);
  EXPECT_LT(Column_Compare(c, rows[2], rows[0]), 0);
  EXPECT_GT(Column_Compare(c, rows[1], rows[3]), 0);  // an empty cell sorts first
  const char16_t* rock[] = {u"ROCK"};
  // With no Test function the condition is a list of texts, here one, and it matches both
  // spellings through the fold.
  const CellTest equal{nullptr, nullptr, true, rock, 1};
  EXPECT_EQ(Filter(c, &equal), (std::vector<uint32_t>{rows[0], rows[1]}));
  // A list of no texts matches no row; it does not mean "no condition".
  const CellTest none{nullptr, nullptr, true, nullptr, 0};
  EXPECT_TRUE(Filter(c, &none).empty());
  // Removing Rock links rock to Pop only if both links held: they do not.
  Set("TEXT", rows[1], u"");
  EXPECT_EQ(Entries(c), (std::vector<std::string>{"Pop", "rock"}));
  EXPECT_EQ(c->Dictionary.Begin[4 + 8 - 1], 0);
}

TEST_F(ColumnTest, ClearingTheOnlyHolderRemovesTheEntryAndLowersLaterCodes) {
  // Codes are offsets in 4-byte units. The empty text is unit 0 and each of these words takes two
  // units, so alpha is 1, beta 3 and gamma 5.
  Column* c = Col(table, "TEXT");
  Set("TEXT", rows[0], u"alpha");
  Set("TEXT", rows[1], u"beta");
  Set("TEXT", rows[2], u"gamma");
  Set("TEXT", rows[3], u"beta");
  const uint32_t gamma = CodeOf(c, rows[2]);
  Set("TEXT", rows[1], u"");
  EXPECT_EQ(CodeOf(c, rows[2]), gamma);  // beta is still held by another row
  ASSERT_EQ(Table_ClearCell(c, rows[3]), ERR_NONE);
  EXPECT_EQ(Entries(c), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(CodeOf(c, rows[2]), gamma - 2);  // "beta" took 2 units
  EXPECT_EQ(Text(c, rows[2]), u"gamma");
}

TEST_F(ColumnTest, TheTwoHundredFiftySixthUnitWidensEveryCodeAndItsRemovalNarrowsThem) {
  Column* c = Col(table, "TEXT");
  std::vector<uint32_t> many;
  for (int i = 0; i < 300; ++i) many.push_back(AddRow(table));
  // 255 texts of one or two bytes take one unit each.
  std::vector<std::u16string> texts;
  // Each lead character gives three distinct texts, so the loop stops after 86 leads with 258
  // texts. The last lead is 'v', which keeps every text in ASCII and within the two bytes that fit
  // one unit.
  for (char16_t a = u'!'; texts.size() < 256; ++a)
    for (const char16_t* tail : {u"", u"~", u"!"}) texts.push_back(std::u16string(1, a) + tail);
  texts.resize(256);
  for (int i = 0; i < 255; ++i) Set("TEXT", many[i], texts[i].c_str());
  // 255 texts plus the empty one make 256 units with codes 0 to 255, the most a one-byte code can
  // tell apart.
  EXPECT_EQ(Array_Size(&c->Dictionary), 256u * 4);
  EXPECT_EQ(c->CodeWidth, 1u);
  Set("TEXT", many[255], texts[255].c_str());
  EXPECT_EQ(c->CodeWidth, 2u);
  // Values has a slot for each row up to Capacity, used or not, so widening rewrites the whole
  // array.
  EXPECT_EQ(Array_Size(&c->Values), table->Capacity * 2);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(Text(c, many[i]), texts[i]);
  // Dropping one entry brings the dictionary back to 256 units. The codes above the gap also move
  // down by one, which the last text then confirms.
  Set("TEXT", many[100], u"");
  EXPECT_EQ(c->CodeWidth, 1u);
  EXPECT_EQ(Text(c, many[255]), texts[255]);
}

TEST_F(ColumnTest, SparseCellsStoreOnlyWhatIsNotZeroAndSortAbsentFirst) {
  Column* numb = Col(table, "NUMB");
  Column* text = Col(table, "SPTX");
  ASSERT_EQ(Table_SetInt(numb, rows[5], 9), ERR_NONE);
  // Written after row 5 although its row number is lower, so the lookups don't depend on rows
  // arriving in ascending order.
  ASSERT_EQ(Table_SetInt(numb, rows[2], 4), ERR_NONE);
  ASSERT_EQ(Table_SetInt(numb, rows[3], 0), ERR_NONE);  // clearing an absent row: nothing
  // Two rows are stored, at two bytes per row number.
  EXPECT_EQ(Array_Size(&numb->SparseRows), 2u * 2);
  EXPECT_EQ(Table_GetInt(numb, rows[5]), 9u);
  EXPECT_EQ(Table_GetInt(numb, rows[4]), 0u);
  ASSERT_EQ(Table_SetInt(numb, rows[5], 0), ERR_NONE);  // writing 0 removes the row
  EXPECT_EQ(Array_Size(&numb->SparseRows), 2u);
  EXPECT_EQ(Array_Size(&numb->Values), 4u);

  Set("SPTX", rows[1], u"b");
  Set("SPTX", rows[6], u"a");
  std::vector<uint32_t> order(rows);
  Column_ResetCache(text);
  // Six of the eight rows are absent and compare equal, so a stable sort is needed for them to
  // keep their row order in the expected result.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return Column_Compare(text, x, y) < 0; });
  EXPECT_EQ(order, (std::vector<uint32_t>{rows[0], rows[2], rows[3], rows[4], rows[5], rows[7], rows[6], rows[1]}));
  EXPECT_EQ(Column_Compare(text, rows[0], rows[2]), 0);

  // The zero value is tested once; absent rows follow its answer.
  FnTest isZero = MakeTest([](const void* v, size_t n) { return n == 4 && CheckLoad(static_cast<const uint8_t*>(v), 4) == 0; });
  const std::vector<uint32_t> zeros = Filter(numb, &isZero.Base);
  // Slots that hold no row also read as 0, so only rows[2], which holds 4, is missing from the
  // answer.
  EXPECT_EQ(zeros.size(), table->Capacity - 1);
  EXPECT_EQ(std::count(zeros.begin(), zeros.end(), rows[2]), 0);
  EXPECT_EQ(isZero.Calls, 2);  // the zero value and the one stored cell
  // The ids come back in the order given. Row 9999 has no stored cell, so it follows the answer
  // for zero.
  EXPECT_EQ(Filter(numb, &isZero.Base, {rows[2], rows[7], 9999}), (std::vector<uint32_t>{rows[7], 9999}));
}

TEST_F(ColumnTest, IdListsShareEntriesUnlessTheColumnSaysNot) {
  for (FourCC id : {FOURCC("LIST"), FOURCC("UNSH")}) {
    Column* c = Table_FindColumn(table, id);
    SetIds(c, rows[0], {1, 2});
    SetIds(c, rows[1], {1, 2});
    SetIds(c, rows[2], {3});
    const bool shared = c->Base.NodeFlags & COL_UNSHARED ? false : true;
    EXPECT_EQ(CodeOf(c, rows[0]) == CodeOf(c, rows[1]), shared) << id;
    // The empty entry takes 4 bytes, {1, 2} takes 4 + 8 and {3} takes 4 + 4. Sharing stores {1, 2}
    // once, for 24 bytes, against 36 without it.
    EXPECT_EQ(Array_Size(&c->Dictionary), shared ? 4u + 12 + 8 : 4u + 12 + 12 + 8) << id;
    SetIds(c, rows[0], {});
    // Both kinds end at 24 bytes for different reasons: the shared entry is still held by rows[1],
    // while the unshared copy of rows[0] is gone.
    EXPECT_EQ(Array_Size(&c->Dictionary), shared ? 4u + 12 + 8 : 4u + 12 + 8) << id;
    EXPECT_EQ(Ids(c, rows[1]), (std::vector<uint32_t>{1, 2}));
  }
  // Lists compare by their common bytes, then the shorter first.
  Column* list = Col(table, "LIST");
  SetIds(list, rows[3], {1});
  EXPECT_LT(Column_Compare(list, rows[3], rows[1]), 0);
  // {3} is shorter than {1, 2} but sorts after it, because the first id already decides.
  EXPECT_GT(Column_Compare(list, rows[2], rows[1]), 0);
}

TEST_F(ColumnTest, FixedDictionariesCodeByFirstWriteAndWidenPastTwoHundredFiftySixValues) {
  Column* plyc = Col(table, "PLYC");
  std::vector<uint32_t> many;
  for (int i = 0; i < 300; ++i) many.push_back(AddRow(table));
  // Writes the distinct values 1000 down to 701, so that value order runs against code order.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Table_SetInt(plyc, many[i], 1000 - i), ERR_NONE);
  EXPECT_EQ(Array_Size(&plyc->Dictionary), 301u * 2);
  EXPECT_EQ(plyc->CodeWidth, 2u);
  EXPECT_EQ(CodeOf(plyc, many[0]), 1u);  // in the order first written
  EXPECT_GT(Column_Compare(plyc, many[0], many[1]), 0);  // by value, not by code
  // Conditions run once per entry (the zero entry included).
  FnTest even = MakeTest([](const void* v, size_t n) { return n == 2 && CheckLoad(static_cast<const uint8_t*>(v), 2) % 2 == 0; });
  // 1000 - i is even for every even i, which gives 150 of the 300 rows.
  EXPECT_EQ(Filter(plyc, &even.Base, many).size(), 150u);
  EXPECT_EQ(even.Calls, 301);
  const std::vector<uint32_t> all = Filter(plyc, &even.Base);
  EXPECT_EQ(all.size(), table->Capacity - 150);  // every empty slot reads 0, which is even
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

  // Texts are tested once per entry, folded to upper case.
  Set("TEXT", rows[0], u"Stone");
  Set("TEXT", rows[1], u"rolling stones");
  Set("TEXT", rows[2], u"stone");
  // The size passed for a text counts UTF-16 units, not bytes as it does for numbers.
  FnTest contains = MakeTest([](const void* v, size_t n) {
    return std::u16string(static_cast<const char16_t*>(v), n).find(u"STONE") != std::u16string::npos;
  });
  EXPECT_EQ(Filter(Col(table, "TEXT"), &contains.Base), (std::vector<uint32_t>{rows[0], rows[1], rows[2]}));
  // The empty text and three entries: "Stone" and "stone" are linked as equal but are still tested
  // one by one.
  EXPECT_EQ(contains.Calls, 4);
}

}  // namespace
