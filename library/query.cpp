// The query evaluator, the condition compiler and sorting (query.h).
//
// A set is evaluated into one ascending list of ids, fresh (a new list) or
// narrowing (only ids of the list given survive): the first member of a
// 'SAND' inherits its mode, every later member narrows. A condition is
// compiled into a flat program of entries, each knowing the entries its
// subtree spans, and handed to the column's filter, which runs it once per
// distinct value of a dictionary column, else once per cell.
#include "library/query.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text/date.h"
#include "library/column_store.h"
#include "library/table_internal.h"
#include "library/text_fold.h"

// ReadText walks the query's 32-bit words as a run of UTF-8 bytes, so the first character of a
// text has to sit in the low byte of its word. On a big-endian machine each group of four
// characters would come out reversed.
static_assert(std::endian::native == std::endian::little, "query words are read as little-endian bytes");

namespace {

// --- id lists: Arrays of ascending 32-bit ids ------------------------------------------

uint32_t* IdData(const Array* a) { return Array_Data<uint32_t>(a); }
size_t IdCount(const Array* a) { return Array_Count<uint32_t>(a); }

// An Array freed with its scope.
struct ScopedArray {
  // Starts empty and is released on each early return. Copying is deleted because two scopes would
  // otherwise free the same storage.
  Array A{};
  ScopedArray() = default;
  ScopedArray(const ScopedArray&) = delete;
  ScopedArray& operator=(const ScopedArray&) = delete;
  ~ScopedArray() { Array_Free(&A); }
};

// 0..n-1.
bool FillRange(Array* ids, size_t n) {
  Array_Clear(ids);
  if (!Array_Resize(ids, n * sizeof(uint32_t), 0)) return false;
  uint32_t* out = IdData(ids);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(i);
  return true;
}

// Puts a list into the form the merges below rely on, ascending without repeats: {7, 3, 7} becomes
// {3, 7}. Array_Shrink takes the number of bytes to drop from the end, here 4, not the size to
// keep.
void SortUnique(Array* ids) {
  uint32_t* b = IdData(ids);
  const size_t n = IdCount(ids);
  std::sort(b, b + n);
  const size_t kept = static_cast<size_t>(std::unique(b, b + n) - b);
  Array_Shrink(ids, (n - kept) * sizeof(uint32_t));
}

bool CopyIds(Array* to, const Array* from) { return Array_Copy(to, from); }

// Keeps the ids of a that b holds too.
void Intersect(Array* a, const Array* b) {
  // Both lists must be ascending. The survivors are written over a itself, which works because
  // kept never runs ahead of i: with a = {1, 4, 6} and b = {4, 6, 9}, a becomes {4, 6}.
  uint32_t* x = IdData(a);
  const size_t n = IdCount(a);
  const uint32_t* y = IdData(b);
  const size_t m = IdCount(b);
  size_t kept = 0;
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (x[i] < y[j]) ++i;
    else if (y[j] < x[i]) ++j;
    else x[kept++] = x[i++], ++j;
  }
  Array_Shrink(a, (n - kept) * sizeof(uint32_t));
}

// a becomes the union of a and b.
bool Unite(Array* a, const Array* b) {
  // std::set_union may not write over its inputs, so the result is built aside and copied back.
  // The room is the worst case of two lists without a common id: {1, 3} and {3, 5} reserve four
  // ids, fill three, and the last 4 bytes are dropped.
  ScopedArray merged;
  if (!Array_Resize(&merged.A, Array_Size(a) + Array_Size(b), 0)) return false;
  uint32_t* end = std::set_union(IdData(a), IdData(a) + IdCount(a), IdData(b), IdData(b) + IdCount(b),
                                 IdData(&merged.A));
  Array_Shrink(&merged.A, Array_Size(&merged.A) - static_cast<size_t>(end - IdData(&merged.A)) * sizeof(uint32_t));
  return CopyIds(a, &merged.A);
}

// A member's ids (in any order, repeats allowed) as the result: narrowed
// into ids, or replacing them.
ErrorCode Deliver(Array* ids, Array* found, bool narrowing) {
  // Sorts the caller's found list in place. Intersect needs the order, and a replaced ids must be
  // ascending for whatever narrows it next.
  SortUnique(found);
  if (narrowing) {
    Intersect(ids, found);
    return ERR_NONE;
  }
  return CopyIds(ids, found) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// --- reading words ----------------------------------------------------------------------

bool Next(QueryCursor* q, uint32_t* word) {
  if (q->Pos >= q->Count) return false;
  *word = q->Tokens[q->Pos++];
  return true;
}

bool Peek(const QueryCursor* q, uint32_t* word) {
  // Looks at the coming word without consuming it, for callers that may have to leave it to
  // another reader.
  if (q->Pos >= q->Count) return false;
  *word = q->Tokens[q->Pos];
  return true;
}

// A group opens; false past the depth limit.
bool Open(QueryCursor* q) { return ++q->Depth <= QUERY_MAX_DEPTH; }

// The end word of a group when it comes next (consumed); false at the end
// of the words, which leaves the group unclosed.
ErrorCode AtGroupEnd(QueryCursor* q, FourCC end, bool* closed) {
  // closed is written only together with ERR_NONE, so callers must look at the error before they
  // read it.
  uint32_t word;
  if (!Peek(q, &word)) return ERR_INVALID_PARAM;
  *closed = word == end;
  if (*closed) ++q->Pos;
  return ERR_NONE;
}

// --- condition programs --------------------------------------------------------------

enum class Op : uint8_t { True, False, And, Or, Not, Equal, Less, Greater, Is, Starts, Contains, SelectAny, SelectSet };

// How a column's values reach the program (column.h, CellTest).
enum class Kind : uint8_t { Number, Text, List, Other };

// Entries lie in prefix order: a node, then its members' subtrees. 'AND_' over "= 5" and a NOT of
// "< 3" gives And (Span 4), Equal (1), Not (2), Less (1). The members of the entry at 0 start at
// 1, and adding each member's Span leads to 2 and then to 4, the end.
struct Entry {
  Op Operation;
  uint32_t Span;    // entries of the subtree, this one included
  uint32_t Number;  // Equal, Less, Greater
  uint32_t Index;   // Is, Starts, Contains: the literal; SelectSet: the set
};

// Folded and Texts are filled together and share their indexes. Run compares with Folded, while
// Literals points into the strings of Texts and so may be filled only when Texts no longer grows.
struct Program {
  Kind ValueKind = Kind::Other;
  std::vector<Entry> Entries;
  std::vector<std::u16string> Folded;  // literals folded as the values are
  std::vector<std::u16string> Texts;   // the same, as written (the equality fast path)
  std::vector<const char16_t*> Literals;
  std::vector<std::vector<uint32_t>> Sets;
};

// For a column of kind Other only the constants and AND, OR and NOT over them compile, because the
// number, text and 'SELE' tests check the kind first. Run therefore never reads a value of that
// kind.
Kind KindOf(const Column* c) {
  if (Column_IsBool(c)) return Kind::Number;
  if (Column_IsText(c)) return Kind::Text;
  if (Column_IsList(c)) return Kind::List;
  return c->Width == 1 || c->Width == 2 || c->Width == 4 ? Kind::Number : Kind::Other;
}

// The set must be ascending, which is how Query_EvalSet leaves its ids.
bool Holds(const std::vector<uint32_t>& set, uint32_t id) { return std::binary_search(set.begin(), set.end(), id); }

// Evaluates the subtree at entry at by recursion; the nesting was bounded when it was compiled.
// size counts UTF-16 units for a text value and bytes for the other kinds.
bool Run(const Program& p, size_t at, const void* value, size_t size) {
  const Entry& e = p.Entries[at];
  switch (e.Operation) {
    case Op::True: return true;
    case Op::False: return false;
    // Stops at the first member that fails. Without members the loop does not run and the answer
    // is true; for Or below it is false.
    case Op::And:
      for (size_t c = at + 1; c < at + e.Span; c += p.Entries[c].Span)
        if (!Run(p, c, value, size)) return false;
      return true;
    case Op::Or:
      for (size_t c = at + 1; c < at + e.Span; c += p.Entries[c].Span)
        if (Run(p, c, value, size)) return true;
      return false;
    // Not has exactly one operand, and its subtree begins at the next entry.
    case Op::Not: return !Run(p, at + 1, value, size);
    default: break;
  }
  if (p.ValueKind == Kind::Text) {
    const std::u16string_view text(static_cast<const char16_t*>(value), size);
    const std::u16string& literal = p.Folded[e.Index];
    switch (e.Operation) {
      case Op::Is: return text == literal;
      // substr clamps to the length of the value, so a value shorter than the literal simply
      // compares unequal. An empty literal matches each text, here and in Contains.
      case Op::Starts: return text.substr(0, literal.size()) == literal;
      case Op::Contains: return text.find(literal) != std::u16string_view::npos;
      default: return false;
    }
  }
  if (p.ValueKind == Kind::List) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    // One matching id is enough. An empty list holds none and answers false, so a NOT around
    // 'SELE' 'ALL_' finds the rows with empty lists. Bytes after the last whole id are ignored: 10
    // bytes give two ids.
    for (size_t i = 0; i + 4 <= size; i += 4) {
      const uint32_t id = LoadUnsigned(bytes + i, 4);
      // Only the two select operations can reach a list, since CompileOne refuses number and text
      // tests for this kind; that is why the other branch can use Index as a set.
      if (e.Operation == Op::SelectAny ? id != 0 : Holds(p.Sets[e.Index], id)) return true;
    }
    return false;
  }
  // Numbers are compared as unsigned 32-bit values: a 4-byte cell holding -1 counts as 4294967295
  // and is greater than 5.
  const uint32_t n = LoadUnsigned(static_cast<const uint8_t*>(value), size);
  switch (e.Operation) {
    case Op::Equal: return n == e.Number;
    case Op::Less: return n < e.Number;
    case Op::Greater: return n > e.Number;
    case Op::SelectAny: return n != 0;
    case Op::SelectSet: return Holds(p.Sets[e.Index], n);
    default: return false;
  }
}

bool RunTest(const CellTest* test, const void* value, size_t size) {
  return Run(*static_cast<const Program*>(test->User), 0, value, size);
}

// 'INT_' n or 'NOW_'.
ErrorCode ReadNumber(QueryCursor* q, uint32_t* n) {
  // The current time is taken once, during compilation, so the cells of one run are compared with
  // the same moment.
  uint32_t word;
  if (!Next(q, &word)) return ERR_INVALID_PARAM;
  if (word == QUERY_NOW) {
    *n = static_cast<uint32_t>(Date_Now());
    return ERR_NONE;
  }
  return word == QUERY_INT && Next(q, n) ? ERR_NONE : ERR_INVALID_PARAM;
}

// 'STR_' and a text ending within 512 bytes and within the words; its
// UTF-16 form as written and folded.
ErrorCode ReadText(QueryCursor* q, std::u16string* text, std::u16string* folded) {
  uint32_t word;
  if (!Next(q, &word) || word != QUERY_STR) return ERR_INVALID_PARAM;
  const auto* bytes = reinterpret_cast<const uint8_t*>(q->Tokens + q->Pos);
  // The search for the terminator stays inside both limits: with two words left only 8 bytes are
  // looked at. With no word left the room is 0 and the text is refused.
  const size_t room = std::min((q->Count - q->Pos) * sizeof(uint32_t), QUERY_TEXT_BYTES);
  const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, room));
  if (!end) return ERR_INVALID_PARAM;
  const size_t length = static_cast<size_t>(end - bytes);
  // Steps over the text, its terminator and the padding to the next whole word. Three bytes and
  // the zero fit one word (3 / 4 + 1 = 1); four bytes need a second word for the zero (4 / 4 + 1 =
  // 2).
  q->Pos += length / sizeof(uint32_t) + 1;
  size_t pos = 0;
  char16_t units[2];
  while (const size_t k = TextFold_Next(bytes, length, &pos, units)) {
    for (size_t i = 0; i < k; ++i) {
      // Folding goes unit by unit, so both forms have the same length.
      text->push_back(units[i]);
      folded->push_back(TextFold_Unit(units[i]));
    }
  }
  return ERR_NONE;
}

ErrorCode CompileOne(Column* c, QueryCursor* q, Program* p);

// Members up to the end word.
ErrorCode CompileGroup(Column* c, QueryCursor* q, Program* p) {
  // Appends the members' entries straight after the entry its caller has reserved; the caller then
  // works out the Span from how far Entries has grown. An error return leaves Depth raised, as the
  // whole query is given up with its cursor.
  if (!Open(q)) return ERR_INVALID_PARAM;
  for (;;) {
    bool closed;
    if (const ErrorCode e = AtGroupEnd(q, QUERY_END, &closed)) return e;
    if (closed) break;
    if (const ErrorCode e = CompileOne(c, q, p)) return e;
  }
  --q->Depth;
  return ERR_NONE;
}

// 'SELE': 'ALL_', or a set of the referred table evaluated now.
ErrorCode CompileSelect(Column* c, QueryCursor* q, Program* p, Entry* e) {
  // Selecting works by row id, so the column must be a reference and its cells must reach Run as a
  // number or a list of ids.
  if (!(c->Base.NodeFlags & COL_REFERENCE) || (p->ValueKind != Kind::Number && p->ValueKind != Kind::List))
    return ERR_INVALID_PARAM;
  uint32_t word;
  // The word is only peeked at: unless it is 'ALL_', it is the first word of the set, which
  // Query_EvalSet has to read itself.
  if (!Peek(q, &word)) return ERR_INVALID_PARAM;
  if (word == QUERY_ALL) {
    ++q->Pos;
    // No set is built for 'ALL_'; the test is just whether the reference is not 0.
    e->Operation = Op::SelectAny;
    return ERR_NONE;
  }
  const Table* owner = Column_Table(c);
  Table* target = owner ? Table_FindTable(Table_Database(owner), c->RefTable) : nullptr;
  if (!target || !Open(q)) return ERR_INVALID_PARAM;
  ScopedArray ids;
  // The set belongs to the referred table, so it is evaluated fresh and not against the rows the
  // outer query has so far. Conditions inside it compile into programs of their own.
  if (const ErrorCode err = Query_EvalSet(target, q, &ids.A, false)) return err;
  --q->Depth;
  e->Operation = Op::SelectSet;
  e->Index = static_cast<uint32_t>(p->Sets.size());
  // The ids are copied into the program, which must outlive this array: the filter runs after
  // compilation has ended.
  p->Sets.emplace_back(IdData(&ids.A), IdData(&ids.A) + IdCount(&ids.A));
  return ERR_NONE;
}

ErrorCode CompileOne(Column* c, QueryCursor* q, Program* p) {
  uint32_t token;
  if (!Next(q, &token)) return ERR_INVALID_PARAM;
  const size_t at = p->Entries.size();
  // The slot is reserved before the members are compiled so that they land behind it. The entry is
  // built in a local and stored at the end by index, because the members' push_back calls may move
  // the vector and a reference into it would dangle.
  p->Entries.push_back({Op::True, 1, 0, 0});
  Entry e{Op::True, 0, 0, 0};
  ErrorCode err = ERR_NONE;
  switch (token) {
    case QUERY_TRUE: break;
    case QUERY_FALSE: e.Operation = Op::False; break;
    case QUERY_AND:
    case QUERY_OR:
      e.Operation = token == QUERY_AND ? Op::And : Op::Or;
      err = CompileGroup(c, q, p);
      break;
    case QUERY_NOT:
      e.Operation = Op::Not;
      // A NOT counts as a level too, so a long chain of them meets the depth limit instead of the
      // end of the stack. Open raises Depth even when it refuses, hence the decrement in both
      // cases.
      err = Open(q) ? CompileOne(c, q, p) : ERR_INVALID_PARAM;
      --q->Depth;
      break;
    case QUERY_EQ:
    case QUERY_LS:
    case QUERY_GT:
      if (p->ValueKind != Kind::Number) return ERR_INVALID_PARAM;
      e.Operation = token == QUERY_EQ ? Op::Equal : token == QUERY_LS ? Op::Less : Op::Greater;
      err = ReadNumber(q, &e.Number);
      break;
    case QUERY_IS:
    case QUERY_STARTS:
    case QUERY_CONTAINS: {
      if (p->ValueKind != Kind::Text) return ERR_INVALID_PARAM;
      e.Operation = token == QUERY_IS ? Op::Is : token == QUERY_STARTS ? Op::Starts : Op::Contains;
      // The index both vectors give the literal about to be pushed. They are pushed even after a
      // failed read, which does no harm because the program is then discarded.
      e.Index = static_cast<uint32_t>(p->Folded.size());
      std::u16string text, folded;
      err = ReadText(q, &text, &folded);
      p->Texts.push_back(std::move(text));
      p->Folded.push_back(std::move(folded));
      break;
    }
    case QUERY_SELECT: err = CompileSelect(c, q, p, &e); break;
    default: return ERR_INVALID_PARAM;
  }
  if (err != ERR_NONE) return err;
  // Whatever was appended since the slot was reserved belongs to this subtree: an OR of two 'IS__'
  // tests has Span 3.
  e.Span = static_cast<uint32_t>(p->Entries.size() - at);
  p->Entries[at] = e;
  return ERR_NONE;
}

// A text column matched only by 'IS__' tests, alone or in one 'OR__', goes
// through the dictionary's sorted search instead of a test per entry.
void UseEqualityPath(Program* p, CellTest* test) {
  const Entry& root = p->Entries[0];
  if (p->ValueKind != Kind::Text || (root.Operation != Op::Is && root.Operation != Op::Or)) return;
  // Below an OR each entry must be an 'IS__'. A nested group, a NOT or a constant among them keeps
  // the ordinary test.
  for (size_t i = root.Operation == Op::Or ? 1 : 0; i < p->Entries.size(); ++i)
    if (p->Entries[i].Operation != Op::Is) return;
  // The pointers hold because Texts is complete by now and the program stays at its heap address
  // until Query_FreeCondition. A later push could move the strings, and short ones keep their
  // characters inside the string object.
  for (const std::u16string& text : p->Texts) p->Literals.push_back(text.c_str());
  test->EqualOnly = true;
  test->Literals = p->Literals.data();
  test->LiteralCount = p->Literals.size();
}

// --- sorting --------------------------------------------------------------------------

// A sort key. A sparse column's cells are looked up once per row before
// sorting (Cells, by position in the list); other columns compare rows.
struct SortColumn {
  Column* Col;
  bool Descending;
  const CellStore* Store;        // sparse columns only
  std::vector<int32_t> Cells;
};

// Compares the rows at positions a and b of the list.
int CompareAt(std::vector<SortColumn>& keys, const uint32_t* rows, uint32_t a, uint32_t b) {
  // The first key that tells the rows apart decides; 0 means they are equal in each key, which is
  // also what SORT_DISTINCT tests.
  for (SortColumn& k : keys) {
    int d;
    if (k.Store) {
      const int32_t x = k.Cells[a], y = k.Cells[b];
      // A negative index means the row has no cell. Such rows come before those with one and equal
      // each other: x = -1 and y = 4 give 0 - 1 = -1. A descending key puts them last.
      d = x < 0 || y < 0 ? (x >= 0) - (y >= 0) : k.Store->Compare(k.Col, static_cast<size_t>(x), static_cast<size_t>(y));
    } else {
      d = Column_Compare(k.Col, rows[a], rows[b]);
    }
    if (d) return k.Descending ? -d : d;
  }
  return 0;
}

}  // namespace

// --- the evaluator ------------------------------------------------------------------------

ErrorCode Query_CompileCondition(Column* column, QueryCursor* cursor, QueryCondition* out) {
  // out is reset without freeing what it held, so an earlier condition must be released first.
  // After success the caller owns the program and ends it with Query_FreeCondition.
  if (!out) return ERR_INVALID_PARAM;
  *out = QueryCondition{};
  if (!column || !cursor) return ERR_INVALID_PARAM;
  try {
    auto* p = new Program;
    // Stored in out before compiling, so that the error return and the bad_alloc handler both free
    // the half-built program.
    out->Program = p;
    p->ValueKind = KindOf(column);
    if (const ErrorCode e = CompileOne(column, cursor, p)) {
      Query_FreeCondition(out);
      return e;
    }
    out->Test.Test = RunTest;
    out->Test.User = p;
    UseEqualityPath(p, &out->Test);
  } catch (const std::bad_alloc&) {
    Query_FreeCondition(out);
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

void Query_FreeCondition(QueryCondition* condition) {
  // The condition is left empty, so freeing it a second time does nothing.
  if (!condition) return;
  delete static_cast<Program*>(condition->Program);
  *condition = QueryCondition{};
}

ErrorCode Query_EvalSet(Table* t, QueryCursor* q, Array* ids, bool narrowing) {
  // Reads exactly one set and leaves the cursor behind it. A narrowing call needs ids ascending:
  // {2, 5, 9} narrowed by a list of 5 and 7 leaves {5}. The result can name rows that are not
  // live, which Table_Query drops at the end; after an error the contents of ids mean nothing.
  if (!t || !q || !ids) return ERR_INVALID_PARAM;
  uint32_t token;
  if (!Next(q, &token)) return ERR_INVALID_PARAM;
  switch (token) {
    case QUERY_ALL:
      // When narrowing, the list already is the answer and stays untouched.
      return narrowing || FillRange(ids, t->Capacity) ? ERR_NONE : ERR_OUT_OF_MEMORY;
    case QUERY_NONE:
      Array_Clear(ids);
      return ERR_NONE;
    case QUERY_LIST: {
      uint32_t n;
      // The count comes from the query, so it is checked against the words left before room is
      // reserved or a word is read. Pos never passes Count, so the subtraction cannot wrap.
      if (!Next(q, &n) || n > q->Count - q->Pos) return ERR_INVALID_PARAM;
      ScopedArray list;
      if (!Array_Reserve(&list.A, size_t{n} * sizeof(uint32_t), 0)) return ERR_OUT_OF_MEMORY;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = q->Tokens[q->Pos++];
        // Ids beyond the table are skipped, not treated as an error, so later steps can index rows
        // with what remains.
        if (id < t->Capacity) (void)Array_Append(&list.A, &id, sizeof(id), 0);  // room reserved
      }
      return Deliver(ids, &list.A, narrowing);
    }
    case QUERY_SAND: {
      if (!Open(q)) return ERR_INVALID_PARAM;
      bool first = true;
      for (;;) {
        bool closed;
        if (const ErrorCode e = AtGroupEnd(q, QUERY_SEND, &closed)) return e;
        if (closed) break;
        // Members still run after the list has become empty, because their words have to be
        // consumed to reach the group's end.
        if (const ErrorCode e = Query_EvalSet(t, q, ids, first ? narrowing : true)) return e;
        first = false;
      }
      if (first) Array_Clear(ids);  // no member: no row
      --q->Depth;
      return ERR_NONE;
    }
    case QUERY_SOR: {
      if (!Open(q)) return ERR_INVALID_PARAM;
      ScopedArray result;
      // Tells a group without members, which keeps each row it was given, from one whose members
      // found nothing, which yields no row.
      bool any = false;
      for (;;) {
        bool closed;
        if (const ErrorCode e = AtGroupEnd(q, QUERY_SEND, &closed)) return e;
        if (closed) break;
        ScopedArray member;
        // Each member narrows its own copy, since working on ids would hide rows from the members
        // after it. With ids {1, 2, 3} and members matching 1 and 3, the copies become {1} and {3}
        // and the union {1, 3}.
        if (narrowing && !CopyIds(&member.A, ids)) return ERR_OUT_OF_MEMORY;
        if (const ErrorCode e = Query_EvalSet(t, q, &member.A, narrowing)) return e;
        if (!Unite(&result.A, &member.A)) return ERR_OUT_OF_MEMORY;
        any = true;
      }
      --q->Depth;
      if (!any) return narrowing || FillRange(ids, t->Capacity) ? ERR_NONE : ERR_OUT_OF_MEMORY;  // every row
      return CopyIds(ids, &result.A) ? ERR_NONE : ERR_OUT_OF_MEMORY;
    }
    case QUERY_JOIN: {
      uint32_t tableId, columnId;
      if (!Open(q) || !Next(q, &tableId) || !Next(q, &columnId)) return ERR_INVALID_PARAM;
      Table* u = Table_FindTable(Table_Database(t), tableId);
      Column* c = Table_FindColumn(u, columnId);
      const uint32_t code = c ? Type_Code(c->Type) : 0;
      // The column must refer to this very table; otherwise the ids collected below would be row
      // numbers of another one.
      if (!c || !(c->Base.NodeFlags & COL_REFERENCE) || c->RefTable != t->Base.NodeId ||
          (code != COLTYPE_REF && code != COLTYPE_ID_LIST))
        return ERR_INVALID_PARAM;
      ScopedArray inner, held;
      // Evaluated fresh even when narrowing, because ids holds rows of t while this set selects
      // rows of u.
      if (const ErrorCode e = Query_EvalSet(u, q, &inner.A, false)) return e;
      --q->Depth;
      for (size_t i = 0, n = IdCount(&inner.A); i < n; ++i) {
        size_t size;
        const auto* cell = static_cast<const uint8_t*>(Table_GetData(c, IdData(&inner.A)[i], &size));
        // A reference cell is one id as wide as the cell, while a list cell holds 4-byte ids: a
        // 2-byte reference gives one step, a 12-byte list three. An empty reference cell gives
        // step 0, which the loop condition must catch because at would never advance.
        const size_t step = code == COLTYPE_REF ? size : sizeof(uint32_t);
        for (size_t at = 0; step && at + step <= size; at += step) {
          // Only ids of rows of T: a reference of 0 holds none.
          const uint32_t id = LoadUnsigned(cell + at, step);
          if (id && id < t->Capacity && !Array_Append(&held.A, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
        }
      }
      // Several rows of u may refer to the same row of t, in no particular order; Deliver sorts
      // the ids and removes the repeats.
      return Deliver(ids, &held.A, narrowing);
    }
    case QUERY_FIELD: {
      uint32_t columnId;
      if (!Next(q, &columnId)) return ERR_INVALID_PARAM;
      Column* c = Table_FindColumn(t, columnId);
      if (!c) return ERR_INVALID_PARAM;
      QueryCondition condition;
      // Compiled even when ids is already empty, because compiling is what moves the cursor past
      // the condition's words.
      if (const ErrorCode e = Query_CompileCondition(c, q, &condition)) return e;
      ErrorCode e = ERR_NONE;
      // Column_Filter is told no mode, only the list, and an empty list is also how a fresh run is
      // handed over. Passing on a list narrowed to nothing could bring rows back.
      if (!narrowing || IdCount(ids) != 0) {  // an empty list stays empty without running it
        if (!narrowing) Array_Clear(ids);
        e = Column_Filter(c, ids, &condition.Test);
      }
      Query_FreeCondition(&condition);
      return e;
    }
    default:
      return ERR_INVALID_PARAM;
  }
}

ErrorCode Table_Query(Table* table, Array* ids, const uint32_t* tokens, size_t tokenCount, const SortKey* keys,
                      size_t keyCount) {
  if (!ids) return ERR_INVALID_PARAM;
  // Cleared first, and again after an error, so the caller never sees old or partial ids.
  Array_Clear(ids);
  if (!table) return ERR_INVALID_PARAM;
  static const uint32_t kEverything = QUERY_ALL;
  if (!tokens || tokenCount == 0) {
    tokens = &kEverything;
    tokenCount = 1;
  }
  QueryCursor cursor{tokens, tokenCount, 0, 0};
  ErrorCode e = Query_EvalSet(table, &cursor, ids, false);
  if (e == ERR_NONE) {
    // Free rows are dropped in place before sorting, so that the sort compares only live rows.
    // This happens once, for the outermost result.
    uint32_t* list = IdData(ids);
    size_t kept = 0;
    for (size_t i = 0, n = IdCount(ids); i < n; ++i)
      if (Table_IsLive(table, list[i])) list[kept++] = list[i];
    Array_Shrink(ids, Array_Size(ids) - kept * sizeof(uint32_t));
    e = Table_SortIds(table, ids, keys, keyCount);
  }
  if (e != ERR_NONE) Array_Clear(ids);
  return e;
}

ErrorCode Table_SortIds(Table* table, Array* ids, const SortKey* keys, size_t keyCount) {
  if (!table || !ids) return ERR_INVALID_PARAM;
  uint32_t* list = IdData(ids);
  const size_t n = IdCount(ids);
  try {
    std::vector<SortColumn> columns;
    // The keys end at the first zero column or at one the table does not have; the keys before it
    // still count, the rest are ignored.
    for (size_t i = 0; keys && i < keyCount && keys[i].Column; ++i) {
      Column* c = Table_FindColumn(table, keys[i].Column);
      if (!c) break;
      Column_ResetCache(c);
      SortColumn& k = columns.emplace_back(SortColumn{c, (keys[i].Flags & SORT_DESCENDING) != 0, nullptr, {}});
      if (Column_IsSparse(c)) {
        k.Store = Column_Store(c);
        k.Cells.resize(n);
        Column_SparseCells(c, list, n, k.Cells.data());
      }
    }
    // Without a usable key the list keeps its order, and SORT_DISTINCT has no effect.
    if (columns.empty()) return ERR_NONE;
    // Positions in the list are sorted, then the rows are put in their order.
    std::vector<uint32_t> order(n);
    // Positions are sorted, not ids, because Cells is indexed by position. For rows {3, 8, 9} with
    // keys b, a, b the order becomes {1, 0, 2}, so the rows come out as {8, 3, 9}. The stable sort
    // keeps equal rows in the order they had.
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return CompareAt(columns, list, a, b) < 0; });
    size_t kept = n;
    // Only the first key's flag is looked at, but rows count as repeats only when equal in each
    // key used. Sorting has made them neighbours, and the first of a run stays: in the example
    // above row 9 goes and {8, 3} remains.
    if (keys[0].Flags & SORT_DISTINCT)
      kept = static_cast<size_t>(std::unique(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                                   return CompareAt(columns, list, a, b) == 0;
                                 }) - order.begin());
    // Gathered aside, because writing into list directly would overwrite ids that later positions
    // still have to fetch.
    std::vector<uint32_t> sorted(kept);
    for (size_t i = 0; i < kept; ++i) sorted[i] = list[order[i]];
    std::copy(sorted.begin(), sorted.end(), list);
    Array_Shrink(ids, (n - kept) * sizeof(uint32_t));
  } catch (const std::bad_alloc&) {
    // The allocations all come before the copy back, so a failure leaves the list as it was.
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

// --- builders ---------------------------------------------------------------------------

int Query_AddToken(Array* tokens, FourCC token) {
  // The builders answer 1 when the words were appended and 0 for a missing array or a failed
  // append.
  return tokens && Array_Append(tokens, &token, sizeof(token), 0) ? 1 : 0;
}

int Query_AddList(Array* tokens, uint32_t id) {
  // A list of one id: the 1 is the count that Query_EvalSet reads before the ids.
  const uint32_t words[] = {QUERY_LIST, 1, id};
  return tokens && Array_Append(tokens, words, sizeof(words), 0) ? 1 : 0;
}

int Query_AddField(Array* tokens, FourCC column) {
  // Only the head of a field test; the caller must append its condition next, since the evaluator
  // compiles one right after the column id.
  const uint32_t words[] = {QUERY_FIELD, column};
  return tokens && Array_Append(tokens, words, sizeof(words), 0) ? 1 : 0;
}

int Query_AddInt(Array* tokens, uint32_t n) {
  // Belongs directly after an 'EQ', 'LS' or 'GT' word, where ReadNumber expects it.
  const uint32_t words[] = {QUERY_INT, n};
  return tokens && Array_Append(tokens, words, sizeof(words), 0) ? 1 : 0;
}

int Query_AddString(Array* tokens, const char16_t* text) {
  if (!tokens) return 0;
  // One word for the tag and room for the longest text ReadText accepts.
  uint32_t words[1 + QUERY_TEXT_BYTES / sizeof(uint32_t)] = {QUERY_STR};
  const size_t length = Text_ToUtf8Cell(text ? text : u"", reinterpret_cast<char*>(words + 1), QUERY_TEXT_BYTES);
  // The same rounding as in ReadText, plus the tag: "abc" takes 1 + 0 + 1 = 2 words, "abcd" 1 + 1
  // + 1 = 3. If the two differed, the reader would take up the next word at the wrong place.
  const size_t count = 1 + length / sizeof(uint32_t) + 1;
  // The terminator and the padding after it are the zeros the words started with.
  return Array_Append(tokens, words, count * sizeof(uint32_t), 0) ? 1 : 0;
}
