// Queries and sort keys: the answers of the query model on random
// databases and queries (tests/data/library/query, made by
// tools/fixtures/libquery_fixtures.py), the edge cases of a small items
// table, stored words that are damaged, empty groups, the builders.
#include <fstream>
#include <map>

#include "framework/text/date.h"
#include "library/media_library.h"
#include "library/query.h"
#include "platform/os/clock.h"
#include "tests/library/db_fixture.h"
#include "tests/library/query_words.h"

namespace {

// A raw JSON value of a line in the form json.dumps writes (sorted keys,
// ", " and ": "): the text after "key": up to the next ", \"" or the end.
std::string Field(const std::string& line, const std::string& key) {
  // The opening quote is part of the tag, so a key matches only as a whole: "ids" is not found
  // inside a longer name that ends in it.
  const std::string tag = "\"" + key + "\": ";
  const size_t at = line.find(tag);
  // A key that is absent gives an empty string. For "code" that differs from "0", so the line is
  // then compared as a failing query.
  if (at == std::string::npos) return "";
  const size_t start = at + tag.size();
  size_t end = start;
  // A list ends at its first ']' and a string at the next quote, so lists have to be flat and
  // strings free of escaped quotes. A bare number ends before the comma or the closing brace.
  if (line[start] == '[') end = line.find(']', start) + 1;
  else if (line[start] == '"') end = line.find('"', start + 1) + 1;
  else end = line.find_first_of(",}", start);
  return line.substr(start, end - start);
}
// Text shorter than two characters has no pair of quotes to drop and comes back as it is, which
// keeps the length from going below zero for a missing field.
std::string Unquote(const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : s; }

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  // Two digits make one byte: "4c49" gives 0x4C, 0x49. The test on i + 1 leaves out an odd last
  // digit and holds for empty text, where size() - 1 would wrap. Digits that are not hex make
  // stoul throw.
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

class QueryTest : public DbTest {
 protected:
  // An items table with the media library's columns and these rows:
  //   row  TPE1     TALB      PLYC  PLYD  SCUT  NETS
  //   1    ABBA     Arrival   0     0     1     0
  //   2    Abba     arrival   5     300   1     2
  //   3    Queen    Jazz      5     100   0     0
  //   4    -        Jazz      2     200   1     0
  //   5    abba     -         0     0     0     0
  //   6    (deleted: a free slot among the rows)
  void SetUp() override {
    DbTest::SetUp();
    db_ = NewDb();
    items_ = Table_GetTable(db_, LIBRARY_ITEMS, 0);
    ASSERT_EQ(Table_ApplySchema(items_, g_LibrarySchema[0].Columns), 1);
    // The expected ids of the tests rest on these values. Rows 1 and 2 differ only by case, in
    // both artist and album, to show folding. Row 5 ends in a space, so it is a different text
    // from "abba". Row 4 has an empty artist and row 5 an empty album, for the cases about texts
    // without a value.
    const struct {
      const char16_t* artist;
      const char16_t* album;
      uint32_t plays, played, scan, kind;
    } rows[] = {{u"ABBA", u"Arrival", 0, 0, 1, 0}, {u"Abba", u"arrival", 5, 300, 1, 2},
                {u"Queen", u"Jazz", 5, 100, 0, 0}, {u"", u"Jazz", 2, 200, 1, 0},
                {u"abba ", u"", 0, 0, 0, 0},      {u"gone", u"gone", 9, 9, 1, 0}};
    for (const auto& r : rows) {
      const uint32_t row = AddRow(items_);
      EXPECT_EQ(Table_SetText(Col(items_, "TPE1"), row, r.artist), ERR_NONE);
      EXPECT_EQ(Table_SetText(Col(items_, "TALB"), row, r.album), ERR_NONE);
      EXPECT_EQ(Table_SetInt(Col(items_, "PLYC"), row, r.plays), ERR_NONE);
      EXPECT_EQ(Table_SetInt(Col(items_, "PLYD"), row, r.played), ERR_NONE);
      EXPECT_EQ(Table_SetInt(Col(items_, "SCUT"), row, r.scan), ERR_NONE);
      EXPECT_EQ(Table_SetInt(Col(items_, "NETS"), row, r.kind), ERR_NONE);
    }
    // Still live, this row would show in the answers: its 9 plays would put it first among the
    // most played, and SCUT 1 with NETS 0 would add it to the rows that are due and local.
    Table_DeleteRow(items_, 6, true);
  }

  // Rows keeps the order in which the query returned the ids, so comparing two answers checks the
  // sorting too.
  struct Answer {
    ErrorCode Code;
    std::vector<uint32_t> Rows;
  };
  // Either vector may be empty, which passes a count of 0 and possibly a null pointer. A failing
  // query is not treated apart: whatever ids it left are copied, so that tests can check there are
  // none.
  Answer Run(const std::vector<uint32_t>& words, std::vector<SortKey> keys = {}) {
    Array ids{};
    Answer a;
    a.Code = Table_Query(items_, &ids, words.data(), words.size(), keys.data(), keys.size());
    // The ids are copied out first because the pointers lead into the array's own storage, which
    // the next call releases.
    a.Rows.assign(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
    Array_Free(&ids);
    return a;
  }

  Database* db_ = nullptr;
  Table* items_ = nullptr;
};

using IdList = std::vector<uint32_t>;

// Every query of the fixtures answers as the model does.
TEST_F(QueryTest, AnswersAsTheModelDoes) {
  const std::string dir = testsupport::DataDir() + "/library/query/";
  std::ifstream cases(dir + "cases.jsonl");
  ASSERT_TRUE(cases) << "tests/data/library/query is missing";
  // Databases stay loaded by file name, so the many cases that share one read it only once.
  std::map<std::string, Database*> loaded;
  size_t count = 0, answered = 0;
  for (std::string line; std::getline(cases, line);) {
    const std::string db = Unquote(Field(line, "db"));
    if (!loaded.count(db)) {
      loaded[db] = NewDb();
      ASSERT_EQ(Load(loaded[db], testsupport::ReadFile(dir + db)), ERR_NONE) << db;
    }
    const std::string table = Unquote(Field(line, "table"));
    const std::string code = Field(line, "code");
    // The answers are compared as text, so spacing and the final newline count. Code 0 with ids
    // [1, 5] expects {"ids": [1, 5]} and a newline; with another code only the code is expected
    // and the ids of the line are not looked at.
    const std::string expected = code != "0" ? "{\"code\": " + code + "}\n" : "{\"ids\": " + Field(line, "ids") + "}\n";
    const std::string got = DbJson_Query(loaded[db], FourCCFromChars(table[0], table[1], table[2], table[3]),
                                         Hex(Unquote(Field(line, "tokens"))), Hex(Unquote(Field(line, "keys"))));
    EXPECT_EQ(got, expected) << db << " " << table << ": " << Field(line, "text") << " keys " << Field(line, "keys");
    ++count;
    // Counts only the cases that succeed with at least one row, as a set of empty answers would
    // prove little.
    answered += code == "0" && Field(line, "ids") != "[]";
  }
  // The lower bounds make a cut-off or nearly empty case file fail, where the loop alone would
  // pass.
  EXPECT_GE(count, 200u);
  EXPECT_GE(answered, 100u);
}

TEST_F(QueryTest, EdgeCasesOfAnItemsTable) {
  const struct {
    const char* what;
    // Without sort keys the ids come back ascending and once each, so LIST 5, 5, 2 gives 2, 5. Ids
    // with no live row (slot 0, the free slot 6, the capacity) drop out without an error. Numbers
    // compare unsigned: as signed, 0xFFFFFFFF would be -1 and every row would be greater. Once an
    // expression is complete, the words behind it are not judged, not even an unknown one.
    std::vector<uint32_t> words;
    // Later keys settle ties of earlier ones, and the row id settles the rest. Rows 2 and 3 both
    // have 5 plays, and 100 before 300 puts 3 first; then come row 4 with 2 plays and rows 1 and
    // 5, equal in both keys. SORT_DISTINCT keeps the lowest id of each folded text: 5 for no
    // album, 1 for Arrival, 3 for Jazz. Descending turns the order of the texts but keeps the same
    // rows.
    std::vector<SortKey> keys;
    // A missing column is an error in a filter but not in a sort key: there it ends the key list,
    // so the PLYC key behind it has no effect and the rows stay in id order.
    Answer want;
  } cases[] = {
      {"never played", Q({"FLD_", "PLYC", "EQ__", "INT_", 0}), {}, {ERR_NONE, {1, 5}}},
      {"artist abba in any case", Q({"FLD_", "TPE1", "IS__", Str{"abba"}}), {}, {ERR_NONE, {1, 2}}},
      {"scan due and local",
       Q({"SAND", "FLD_", "SCUT", "EQ__", "INT_", 1, "FLD_", "NETS", "EQ__", "INT_", 0, "SEND"}), {},
       {ERR_NONE, {1, 4}}},
      {"a list with a repeat", Q({"LIST", 3, 5, 5, 2}), {}, {ERR_NONE, {2, 5}}},
      {"an id at the capacity", Q({"LIST", 2, static_cast<uint32_t>(items_->Capacity), 3}), {}, {ERR_NONE, {3}}},
      {"a free slot and slot 0", Q({"LIST", 3, 6, 0, 4}), {}, {ERR_NONE, {4}}},
      {"a missing column", Q({"FLD_", "MISS", "EQ__", "INT_", 0}), {{FOURCC("PLYC"), 0}}, {ERR_INVALID_PARAM, {}}},
      {"most played, then least recently", {}, {{FOURCC("PLYC"), SORT_DESCENDING}, {FOURCC("PLYD"), 0}},
       {ERR_NONE, {3, 2, 4, 1, 5}}},
      {"distinct albums", {}, {{FOURCC("TALB"), SORT_DISTINCT}}, {ERR_NONE, {5, 1, 3}}},
      {"distinct albums, descending", {}, {{FOURCC("TALB"), SORT_DISTINCT | SORT_DESCENDING}}, {ERR_NONE, {3, 1, 5}}},
      {"keys stop at a missing column", Q({"ALL_"}), {{FOURCC("MISS"), 0}, {FOURCC("PLYC"), 0}},
       {ERR_NONE, {1, 2, 3, 4, 5}}},
      {"sparse texts without a value first", Q({"FLD_", "TPE1", "NOT_", "CONT", Str{"queen"}}),
       {{FOURCC("TPE1"), 0}}, {ERR_NONE, {4, 1, 2, 5}}},
      {"words after the expression", Q({"NONE", "XXXX", 1, 2}), {}, {ERR_NONE, {}}},
      {"no words: every row", {}, {}, {ERR_NONE, {1, 2, 3, 4, 5}}},
      {"numbers are unsigned", Q({"FLD_", "PLYD", "GT__", "INT_", 0xFFFFFFFFu}), {}, {ERR_NONE, {}}},
      {"starts with, folded", Q({"FLD_", "TALB", "STAR", Str{"ARR"}}), {}, {ERR_NONE, {1, 2}}},
  };
  for (const auto& c : cases) {
    const Answer got = Run(c.words, c.keys);
    EXPECT_EQ(got.Code, c.want.Code) << c.what;
    EXPECT_EQ(got.Rows, c.want.Rows) << c.what;
  }
}

// Past 65,536 slots a sparse column keeps 4-byte row ids: filters walk its
// stored cells beside the rows asked for, sorts look each row's cell up
// once, and both answer as they do for a small table.
TEST_F(QueryTest, WideSparseColumnsFilterAndSort) {
  // Becomes the id of the row whose adding took the capacity past the limit.
  uint32_t last = 0;
  while (items_->Capacity <= 65536) last = AddRow(items_);
  // An id from 65536 up does not fit in two bytes, so a row id cut to 16 bits would show in the
  // answers below.
  ASSERT_GE(last, 65536u);
  // Without this check the test could pass on a narrow column and say nothing about the wide form.
  ASSERT_EQ(Col(items_, "TPE1")->SparseWidth, 4u);
  ASSERT_EQ(Table_SetText(Col(items_, "TPE1"), 40000, u"abba"), ERR_NONE);
  ASSERT_EQ(Table_SetText(Col(items_, "TPE1"), last, u"Zappa"), ERR_NONE);
  const uint32_t live = static_cast<uint32_t>(items_->LiveCount);
  // The ids are out of order on purpose, and row 4 has no artist, so the sorts also meet a row
  // without a stored cell.
  const std::vector<uint32_t> some = Q({"LIST", 5, last, 4, 40000, 3, 1});
  // Puts the list first in a 'SAND' group, so the answer is what the given test accepts among
  // those five rows.
  auto within = [&](std::vector<uint32_t> words) {
    std::vector<uint32_t> out = Q({"SAND"});
    out.insert(out.end(), some.begin(), some.end());
    out.insert(out.end(), words.begin(), words.end());
    out.push_back(QUERY_SEND);
    return out;
  };
  EXPECT_EQ(Run(Q({"FLD_", "TPE1", "IS__", Str{"abba"}})).Rows, (IdList{1, 2, 40000}));
  // The four rows left out are 1, 2, 5 and 40000. Rows without an artist pass, since a missing
  // text does not start with "a".
  EXPECT_EQ(Run(Q({"FLD_", "TPE1", "NOT_", "STAR", Str{"a"}})).Rows.size(), live - 4);
  EXPECT_EQ(Run(within(Q({"FLD_", "TPE1", "NOT_", "STAR", Str{"a"}}))).Rows, (IdList{3, 4, last}));
  EXPECT_EQ(Run(within(Q({"FLD_", "TPE1", "STAR", Str{"z"}}))).Rows, (IdList{last}));
  // Rows 1 and 40000 hold the same folded text and stay in id order even when descending. Row 4,
  // without a text, moves from first to last.
  EXPECT_EQ(Run(some, {{FOURCC("TPE1"), SORT_DESCENDING}}).Rows, (IdList{last, 3, 1, 40000, 4}));
  // Rows 1 and 40000 count as one text, so only row 1 remains of them.
  EXPECT_EQ(Run(some, {{FOURCC("TPE1"), SORT_DISTINCT}, {FOURCC("PLYC"), 0}}).Rows, (IdList{4, 1, 3, last}));
}

// Empty groups consume their end word: an empty OR is false, an empty AND
// true, as the text fast path's "matches nothing" is; 'SAND' 'SEND' is no
// row and 'SOR_' 'SEND' every row, as stored lists expect.
TEST_F(QueryTest, EmptyGroups) {
  const IdList all{1, 2, 3, 4, 5};
  const struct {
    const char* what;
    // In "members after an empty group" the inner 'AND_' must take its own 'END_'. If that word
    // closed the outer group instead, the 'NOT_' test would be skipped as words after the
    // expression, and all rows would answer instead of 1, 4 and 5.
    std::vector<uint32_t> words;
    IdList want;
  } cases[] = {
      {"empty AND", Q({"FLD_", "PLYC", "AND_", "END_"}), all},
      {"empty OR", Q({"FLD_", "PLYC", "OR__", "END_"}), {}},
      {"empty OR of a text", Q({"FLD_", "TPE1", "OR__", "END_"}), {}},
      {"an empty AND inside an OR", Q({"FLD_", "PLYC", "OR__", "AND_", "END_", "EQ__", "INT_", 5, "END_"}), all},
      {"an empty OR inside an AND", Q({"FLD_", "PLYC", "AND_", "OR__", "END_", "EQ__", "INT_", 5, "END_"}), {}},
      {"members after an empty group",
       Q({"FLD_", "PLYC", "AND_", "AND_", "END_", "NOT_", "EQ__", "INT_", 5, "END_"}), {1, 4, 5}},
      {"SAND SEND", Q({"SAND", "SEND"}), {}},
      {"SOR_ SEND", Q({"SOR_", "SEND"}), all},
      {"SOR_ SEND narrowing", Q({"SAND", "LIST", 2, 2, 3, "SOR_", "SEND", "SEND"}), {2, 3}},
      {"text OR of tests", Q({"FLD_", "TPE1", "OR__", "IS__", Str{"queen"}, "IS__", Str{"ABBA "}, "END_"}), {3, 5}},
  };
  for (const auto& c : cases) {
    const Answer got = Run(c.words);
    EXPECT_EQ(got.Code, ERR_NONE) << c.what;
    EXPECT_EQ(got.Rows, c.want) << c.what;
  }
}

// Stored words are untrusted: anything that runs past the end, a text that
// does not end, a group left open or groups nested too deep is refused
// with no ids.
TEST_F(QueryTest, DamagedWordsAreRefused) {
  // Writes n opening words, one 'ALL_' and n closing words; a null close leaves all the groups
  // open.
  auto nested = [](const char* open, const char* close, int n) {
    std::vector<uint32_t> words;
    for (int i = 0; i < n; ++i) words.push_back(Q({open})[0]);
    const std::vector<uint32_t> inner = Q({"ALL_"});
    words.insert(words.end(), inner.begin(), inner.end());
    for (int i = 0; close && i < n; ++i) words.push_back(Q({close})[0]);
    return words;
  };
  // A chain of 'NOT_' nests without any group words, so it needs a depth limit of its own to be
  // tested.
  auto nots = [](int n) {
    std::vector<uint32_t> words = Q({"FLD_", "PLYC"});
    for (int i = 0; i < n; ++i) words.push_back(QUERY_NOT);
    words.push_back(QUERY_TRUE);
    return words;
  };
  auto text = [](size_t length, bool ended) {
    std::vector<uint32_t> words = Q({"FLD_", "TPE1", "IS__", "STR_"});
    std::string bytes(length, 'a');
    if (ended) bytes += '\0';
    // Rounds up to whole words. An unended text is filled with 'a', not zeros, because a zero in
    // the padding would end it: 9 bytes become 12 with no terminator. With one, 511 bytes fill
    // exactly 512, while 512 need 513 and are refused.
    bytes.resize((bytes.size() + 3) & ~size_t{3}, ended ? '\0' : 'a');
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, bytes.data() + i, 4);
      words.push_back(w);
    }
    return words;
  };
  const struct {
    const char* what;
    std::vector<uint32_t> words;
    ErrorCode want;
  } cases[] = {
      {"LIST n past the end", Q({"LIST", 3, 1, 2}), ERR_INVALID_PARAM},
      {"LIST without n", Q({"LIST"}), ERR_INVALID_PARAM},
      {"a text without its end", text(9, false), ERR_INVALID_PARAM},
      {"a text of 511 bytes", text(511, true), ERR_NONE},
      {"a text of 512 bytes", text(512, true), ERR_INVALID_PARAM},
      {"STR_ at the end", Q({"FLD_", "TPE1", "IS__", "STR_"}), ERR_INVALID_PARAM},
      {"END_ missing", Q({"FLD_", "PLYC", "AND_", "EQ__", "INT_", 0}), ERR_INVALID_PARAM},
      {"SEND missing", Q({"SAND", "ALL_"}), ERR_INVALID_PARAM},
      {"32 groups", nested("SAND", "SEND", 32), ERR_NONE},
      {"33 groups", nested("SAND", "SEND", 33), ERR_INVALID_PARAM},
      {"33 open groups, never closed", nested("SOR_", nullptr, 33), ERR_INVALID_PARAM},
      {"32 NOT_", nots(32), ERR_NONE},
      {"10000 NOT_", nots(10000), ERR_INVALID_PARAM},
      {"INT_ without its number", Q({"FLD_", "PLYC", "EQ__", "INT_"}), ERR_INVALID_PARAM},
      {"EQ__ without a number", Q({"FLD_", "PLYC", "EQ__", "NONE"}), ERR_INVALID_PARAM},
      {"a number test on a text", Q({"FLD_", "TPE1", "EQ__", "INT_", 0}), ERR_INVALID_PARAM},
      {"a text test on a number", Q({"FLD_", "PLYC", "IS__", Str{"5"}}), ERR_INVALID_PARAM},
      {"SELE on a column without references", Q({"FLD_", "PLYC", "SELE", "ALL_"}), ERR_INVALID_PARAM},
      {"JOIN of a missing table", Q({"JOIN", "KWDS", "TIT2", "ALL_"}), ERR_INVALID_PARAM},
      {"an unknown set word", Q({"SAND", "XXXX", "SEND"}), ERR_INVALID_PARAM},
      {"an unknown condition word", Q({"FLD_", "PLYC", "XXXX"}), ERR_INVALID_PARAM},
      {"FLD_ at the end", Q({"FLD_"}), ERR_INVALID_PARAM},
  };
  for (const auto& c : cases) {
    // The sort key is there so that a refused query is also shown to return no ids when sorting
    // was asked for.
    const Answer got = Run(c.words, {{FOURCC("PLYC"), 0}});
    EXPECT_EQ(got.Code, c.want) << c.what;
    // The accepted cases only probe the limits, so their rows are not compared.
    if (c.want != ERR_NONE) {
      EXPECT_TRUE(got.Rows.empty()) << c.what;
    }
  }
  Array ids{};
  EXPECT_EQ(Table_Query(nullptr, &ids, nullptr, 0, nullptr, 0), ERR_INVALID_PARAM);
  EXPECT_EQ(Array_Size(&ids), 0u);
}

TEST_F(QueryTest, NowIsTheDateWhenTheQueryRuns) {
  struct Fixed {
    static bool Now(void*, int64_t* fileTime) {
      *fileTime = PLAT_FILETIME_UNIX_EPOCH + int64_t{1700000000} * PLAT_FILETIME_PER_SECOND;
      return true;
    }
  };
  const PlatClockSource clock{nullptr, Fixed::Now, nullptr};
  PlatClock_Replace(&clock);
  // Read under the fixed clock, this is the value that 'NOW_' has to give in the queries below.
  const auto now = static_cast<uint32_t>(Date_Now());
  // The replacement ends before the ASSERT lines, because a failing ASSERT leaves the function at
  // once and would keep the fixed clock for later tests. The EXPECT lines further down do not
  // return, so the last call is reached.
  PlatClock_Replace(nullptr);
  ASSERT_NE(now, 0u);
  // Rows 1, 2 and 3 get now - 1, now and now + 1, one on each side of the comparison and one equal
  // to it.
  for (uint32_t row : {1u, 2u, 3u}) ASSERT_EQ(Table_SetInt(Col(items_, "PLYD"), row, now - 2 + row), ERR_NONE);
  PlatClock_Replace(&clock);
  EXPECT_EQ(Run(Q({"FLD_", "PLYD", "EQ__", "NOW_"})).Rows, (IdList{2}));
  EXPECT_EQ(Run(Q({"FLD_", "PLYD", "GT__", "NOW_"})).Rows, (IdList{3}));
  // Row 4 still has its 200 from SetUp and counts as earlier. Row 5 holds 0, which is also below
  // now, and only the second test keeps it out.
  EXPECT_EQ(Run(Q({"SAND", "FLD_", "PLYD", "LS__", "NOW_", "FLD_", "PLYD", "GT__", "INT_", 0, "SEND"})).Rows,
            (IdList{1, 4}));
  PlatClock_Replace(nullptr);
}

// The builders write the words the evaluator reads; texts are cut at a
// character boundary so that they end within 512 bytes.
TEST_F(QueryTest, BuildersWriteWhatTheEvaluatorReads) {
  Array tokens{};
  ASSERT_TRUE(Query_AddToken(&tokens, QUERY_SOR) && Query_AddField(&tokens, FOURCC("TPE1")) &&
              Query_AddToken(&tokens, QUERY_IS) && Query_AddString(&tokens, u"ABBA") && Query_AddList(&tokens, 3) &&
              Query_AddField(&tokens, FOURCC("PLYC")) && Query_AddToken(&tokens, QUERY_GT) &&
              Query_AddInt(&tokens, 4) && Query_AddToken(&tokens, QUERY_SEND));
  const std::vector<uint32_t> words(Array_Data<uint32_t>(&tokens),
                                    Array_Data<uint32_t>(&tokens) + Array_Count<uint32_t>(&tokens));
  // A single id is written as a list of one: 'LIST', the count 1, then the id 3.
  EXPECT_EQ(words, Q({"SOR_", "FLD_", "TPE1", "IS__", Str{"ABBA"}, "LIST", 1, 3, "FLD_", "PLYC", "GT__", "INT_", 4,
                      "SEND"}));
  // Each member adds rows: the artist gives 1 and 2, the list 3, and more than 4 plays 2 and 3.
  EXPECT_EQ(Run(words).Rows, (IdList{1, 2, 3}));

  Array_Clear(&tokens);
  // 300 characters of two bytes make 600 bytes. At most 511 fit before the terminator, and as that
  // is odd the cut falls at 510, not in the middle of a character.
  ASSERT_TRUE(Query_AddField(&tokens, FOURCC("TPE1")) && Query_AddToken(&tokens, QUERY_STARTS) &&
              Query_AddString(&tokens, std::u16string(300, u'\u00e9').c_str()));
  EXPECT_EQ(Array_Size(&tokens), 4u * (2 + 1 + 1 + 128));  // 255 two-byte characters and the terminator, padded
  EXPECT_EQ(Run(std::vector<uint32_t>(Array_Data<uint32_t>(&tokens),
                                      Array_Data<uint32_t>(&tokens) + Array_Count<uint32_t>(&tokens)))
                .Code,
            ERR_NONE);
  Array_Free(&tokens);
}

}  // namespace
