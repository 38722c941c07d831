// Random sequences of row and cell operations run on the engine and on a
// plain model of what they mean (vectors of values, a free stack, deletes
// as a recursive walk). After each step both must agree on every result,
// state, cell, free-stack entry and capacity, and every column keeps its
// storage invariants.
#include <algorithm>
#include <map>
#include <random>

#include "framework/object/value_text.h"
#include "framework/text/wcs.h"
#include "library/column.h"
#include "library/text_fold.h"
#include "platform/os/charset.h"
#include "tests/library/column_check.h"
#include "tests/library/db_fixture.h"

namespace {

// Drives the engine and an in-memory model with the same random arguments and stops at the first
// difference. RandomStep draws one operation, applies it to the Table and to its MTable and checks
// the returned codes and row ids, then Compare walks both structures in full. Cells have one
// canonical form: zero, false and empty text are the empty Cell, so plain equality is enough. The
// index 0 to 2 selects the same table in kTables, kSchema and model.Tables, so their order must
// stay in step. Free-stack order is compared too, so the model must free rows in the engine's
// order, not just free the same rows.
constexpr FourCC kItem = FOURCC("ITEM"), kWord = FOURCC("WORD"), kList = FOURCC("LSTS");

// --- the model -------------------------------------------------------------------

// A cell as the model keeps it: "" when empty; texts and lists as their
// bytes; numbers of up to 4 bytes as 4 little-endian bytes; bools "\1".
using Cell = std::string;

std::string Word32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Missing bytes read as 0, so an empty cell gives 0 and the one-byte true of a bool gives 1; bytes
// after the fourth are ignored.
uint32_t Number(const Cell& c) {
  uint32_t v = 0;
  std::memcpy(&v, c.data(), std::min<size_t>(c.size(), 4));
  return v;
}

// Flags are stored after Column_NormalizeFlags, and Cells is indexed by row id, with an entry for
// slot 0 as well.
struct MColumn {
  FourCC Id;
  uint32_t Type, Flags;
  FourCC Ref;
  std::vector<Cell> Cells;
  uint32_t Code() const { return Type_Code(Type); }
  uint32_t Width() const {
    // Starts at 0 so that a type without a fixed width reports 0, which the SetInt step takes as
    // not settable from an integer.
    uint32_t w = 0;
    Column_ValueWidth(Type, &w);
    return w;
  }
};

// State and the Cells of each column hold exactly Capacity entries; Resize keeps them together.
// Live counts only ROW_LIVE rows, so pending rows are in neither Live nor Free.
struct MTable {
  FourCC Id;
  size_t Capacity = 0;
  size_t Live = 0;
  std::vector<uint8_t> State;  // ROW_LIVE, ROW_PENDING or 0
  std::vector<uint32_t> Free;  // the stack; back() is the top
  std::vector<MColumn> Columns;
};

// The value as stored by a column of that type from a number.
Cell FromNumber(const MColumn& c, uint32_t v) {
  // Any nonzero number becomes the same true value, without narrowing first: 256 is true here,
  // while it is empty in an 8-bit column.
  if (c.Code() == TYPE_BOOL) return v ? Cell("\1") : Cell();
  const uint32_t w = c.Width();
  // Narrowing comes before the zero test, because a value whose low bits are 0 must become the
  // empty cell: 256 in one byte and 65536 in two bytes both end up empty.
  if (w == 1) v &= 0xFF;
  if (w == 2) v &= 0xFFFF;
  return v ? Word32(v) : Cell();
}

// Steps through whole characters and remembers the last end at or below 511 bytes, so no character
// is split. With 300 two-byte characters, 510 is kept and 512 ends the loop.
Cell CutUtf8(const std::string& bytes) {
  size_t pos = 0, kept = 0;
  char16_t units[2];
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  // Text ends at the first NUL; find gives npos when there is none, and min then picks the full
  // size. "Rock\0tail" has n = 4.
  const size_t n = std::min(bytes.size(), bytes.find('\0'));
  while (TextFold_Next(s, n, &pos, units) && pos <= 511) kept = pos;
  return bytes.substr(0, kept);
}

std::u16string Wide(const std::string& utf8) {
  // A UTF-8 byte yields at most one UTF-16 unit, since even a four-byte character gives only two,
  // so this size is enough before the trim to the written length.
  std::u16string out(utf8.size() + 1, u'\0');
  size_t written = 0;
  EXPECT_EQ(PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, utf8.data(), utf8.size(), out.data(), out.size(), &written), ERR_NONE);
  out.resize(written);
  return out;
}

// The text form of a cell (what Table_GetText writes).
std::u16string TextOf(const MColumn& c, const Cell& v) {
  // Zero-filled because an empty list skips the conversion and must still return empty text.
  char16_t out[1100] = {};
  switch (c.Code()) {
    case TYPE_STRING: return Wide(v);
    case COLTYPE_ID_LIST:
      if (!v.empty()) Value_ToText(out, 1100, v.data(), v.size(), TYPE_BINARY);
      return out;
    case TYPE_BOOL: return v.empty() ? u"0" : u"1";
    case COLTYPE_REF: {
      const uint32_t n = Number(v);
      Value_ToText(out, 1100, &n, 4, TYPE_NUMBER);
      return out;
    }
    default: {
      const uint32_t n = Number(v);
      // Passes only the low Width() bytes of n, which relies on a little-endian host, as Word32
      // and Number do.
      Value_ToText(out, 1100, &n, c.Width(), c.Type);
      return out;
    }
  }
}

// The cell a text sets (what Table_SetText stores).
Cell FromText(const MColumn& c, const std::u16string& text) {
  switch (c.Code()) {
    case TYPE_STRING: {
      char utf8[512];
      return Cell(utf8, Text_ToUtf8Cell(text.c_str(), utf8, sizeof(utf8)));
    }
    case COLTYPE_ID_LIST: {
      Cell out;
      // Takes whole pairs only, so a single trailing digit is dropped, and stops at 512 bytes or
      // at the first pair with a non-digit. "0A0B" gives two bytes, "12" one, "a" and "zz" none.
      for (size_t i = 0; i + 1 < text.size() && out.size() < 512; i += 2) {
        const int hi = Wcs_HexDigitValue(text[i]), lo = Wcs_HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out += static_cast<char>(hi << 4 | lo);
      }
      return out;
    }
    case TYPE_BOOL:  // read as an 8-bit number
      // The mask must come before FromNumber, which treats any nonzero value as true: the text
      // "256" reads as 0 and so as false.
      return FromNumber(c, static_cast<uint32_t>(Str_ToInt(text.c_str(), -1)) & 0xFF);
    default:
      return FromNumber(c, static_cast<uint32_t>(Str_ToInt(text.c_str(), -1)));
  }
}

struct Model {
  std::vector<MTable> Tables;

  MTable* Find(FourCC id) {
    for (MTable& t : Tables)
      if (t.Id == id) return &t;
    return nullptr;
  }

  // Growth is about an eighth of the capacity, between 64 and 2048. At 0 it is 64; at 512, 8 * 64
  // <= 512 doubles it to 128 and 8 * 128 stops it, giving 640; at 8192 it reaches the cap of 2048.
  static size_t Step(size_t capacity) {
    size_t step = 64;
    while (step < 2048 && 8 * step <= capacity) step *= 2;
    return step;
  }
  static void Resize(MTable& t, size_t m) {
    t.Capacity = m;
    t.State.resize(m, 0);
    for (MColumn& c : t.Columns) c.Cells.resize(m);
  }

  // Leaves Live alone: Delete has already lowered it, and the other callers free pending rows,
  // which were never counted. The row goes on top of the stack, so it is the next one handed out.
  void Free(MTable& t, uint32_t row) {
    for (MColumn& c : t.Columns) c.Cells[row].clear();
    t.State[row] = 0;
    t.Free.push_back(row);
  }

  // Without a source the cells are not cleared: Free has emptied them already, and whatever a
  // setter wrote into the slot while it was free stays in the new row.
  uint32_t NewRow(MTable& t, uint32_t source) {
    if (t.Free.empty()) {
      const size_t n = t.Capacity, m = n + Step(n);
      Resize(t, m);
      // Pushed from high to low so the lowest new id is on top, and never slot 0. Growing from 0
      // to 64 pushes 63 down to 1 and hands out 1; growing to 128 then hands out 64.
      for (size_t r = m; r-- > std::max<size_t>(n, 1);) t.Free.push_back(static_cast<uint32_t>(r));
    }
    const uint32_t row = t.Free.back();
    t.Free.pop_back();
    t.State[row] = ROW_PENDING;
    // The range is checked after growth, so an id just past the old capacity can become a valid,
    // empty source. Source 0 means no copy.
    if (source && source < t.Capacity)
      for (MColumn& c : t.Columns) c.Cells[row] = c.Cells[source];
    return row;
  }

  // Compares bytes, so "Rock" and "rock" are different keys. With no unique column it returns true
  // for any two rows, which is why Duplicate asks HasKey first.
  bool KeyEqual(MTable& t, uint32_t a, uint32_t b) {
    for (MColumn& c : t.Columns)
      if ((c.Flags & COL_UNIQUE) && c.Cells[a] != c.Cells[b]) return false;
    return true;
  }
  bool HasKey(MTable& t) {
    return std::any_of(t.Columns.begin(), t.Columns.end(), [](const MColumn& c) { return c.Flags & COL_UNIQUE; });
  }
  // Only live rows can clash; pending ones are ignored until their own commit. An exclude of 0
  // excludes nothing, as the scan starts at row 1. Empty keys clash like any others.
  bool Duplicate(MTable& t, uint32_t row, uint32_t exclude) {
    if (!HasKey(t)) return false;
    for (uint32_t r = 1; r < t.Capacity; ++r)
      if (r != row && r != exclude && t.State[r] == ROW_LIVE && KeyEqual(t, r, row)) return true;
    return false;
  }

  // A duplicate leaves the row pending with its cells intact, so the caller can change the key and
  // retry, or release it.
  ErrorCode Commit(MTable& t, uint32_t row, bool check) {
    if (row >= t.Capacity || t.State[row] != ROW_PENDING) return ERR_INVALID_PARAM;
    if (check && Duplicate(t, row, 0)) return ERR_DUPLICATE_KEY;
    t.State[row] = ROW_LIVE;
    ++t.Live;
    return ERR_NONE;
  }

  ErrorCode Replace(MTable& t, uint32_t live, uint32_t pending, bool check) {
    if (live >= t.Capacity || pending >= t.Capacity || t.State[live] != ROW_LIVE || t.State[pending] != ROW_PENDING)
      return ERR_INVALID_PARAM;
    // The live row is excluded because its key is about to be overwritten; keeping the same key is
    // no clash.
    if (check && Duplicate(t, pending, live)) return ERR_DUPLICATE_KEY;
    // The copy must precede Free, which empties the pending row. The live row keeps its id, so
    // references to it stay valid, and Live does not change.
    for (MColumn& c : t.Columns) c.Cells[live] = c.Cells[pending];
    Free(t, pending);
    return ERR_NONE;
  }

  // Every reference column of any table that refers to t, in database order.
  std::vector<std::pair<MTable*, MColumn*>> Referrers(const MTable& t) {
    // The order decides which rows a cascade frees first, and so the free stack. The pointers stay
    // valid only while no table or column is added or removed; Delete and Compact change neither
    // during their walks.
    std::vector<std::pair<MTable*, MColumn*>> out;
    for (MTable& u : Tables)
      for (MColumn& c : u.Columns)
        if ((c.Flags & COL_REFERENCE) && c.Ref == t.Id) out.push_back({&u, &c});
    return out;
  }

  static bool ListHolds(const Cell& list, uint32_t id) {
    for (size_t i = 0; i + 4 <= list.size(); i += 4)
      if (Number(list.substr(i, 4)) == id) return true;
    return false;
  }
  // With by = 0 every occurrence is dropped: {5, 9, 5} without 5 becomes {9}. Trailing bytes that
  // do not make a whole id are kept at the end.
  static Cell ListReplace(const Cell& list, uint32_t id, uint32_t by) {
    Cell out;
    size_t i = 0;
    for (; i + 4 <= list.size(); i += 4) {
      if (Number(list.substr(i, 4)) != id) out += list.substr(i, 4);
      else if (by) out += Word32(by);
    }
    return out + list.substr(i);
  }

  void Delete(MTable& t, uint32_t row, bool withReferences) {
    if (row >= t.Capacity || t.State[row] != ROW_LIVE) return;
    // Leaves the live state before the walk, so a cycle that comes back to this row returns at the
    // check above instead of recursing forever.
    t.State[row] = ROW_PENDING;
    --t.Live;
    if (withReferences) {
      for (auto [u, c] : Referrers(t)) {
        // Visits slot 0 and rows that are not live as well, since setters can write there. A
        // cascade into such a row does nothing and leaves its cell as it is, while a plain
        // reference is cleared.
        for (uint32_t r = 0; r < u->Capacity; ++r) {
          Cell& cell = c->Cells[r];
          if (c->Code() == COLTYPE_REF) {
            if (Number(cell) != row) continue;
            if (c->Flags & COL_CASCADE) Delete(*u, r, true);
            else cell.clear();
          } else if (c->Code() == COLTYPE_ID_LIST) {
            if (!ListHolds(cell, row)) continue;
            const Cell rest = ListReplace(cell, row, 0);
            // A list that still has stray bytes after the last id is not empty, so COL_DROP_EMPTY
            // alone does not delete its row.
            if ((c->Flags & COL_CASCADE) || ((c->Flags & COL_DROP_EMPTY) && rest.empty())) Delete(*u, r, true);
            else cell = rest;
          }
        }
      }
    }
    // Freed only after the walk, so the innermost rows of a cascade go onto the stack first and
    // the row first asked for goes last.
    Free(t, row);
  }

  void Compact(MTable& t) {
    // Pending rows are freed first, so that afterwards each slot is either live or on the free
    // stack; the move loop depends on that.
    for (uint32_t r = 1; r < t.Capacity; ++r)
      if (t.State[r] == ROW_PENDING) Free(t, r);
    // Capacity counts slot 0, so a table shrinks only with at least 64 free slots: 10 live rows in
    // 64 slots stay put, 100 live rows in 512 become 101 slots.
    if (t.Capacity <= t.Live + 64) return;
    const size_t live = t.Live;
    for (size_t i = live + 1; i < t.Capacity; ++i) {
      if (t.State[i] != ROW_LIVE) continue;
      // Takes the free id nearest the top that lies in 1 to live. If rows 1 to 100 were freed in
      // ascending order and 101 to 130 live, live is 30; the scan passes 100 to 31, so 101 moves
      // to 30 and 102 to 29.
      size_t k = t.Free.size();
      while (k > 0 && t.Free[k - 1] > live) --k;
      // Holds because the live rows above the limit are exactly as many as the free slots at or
      // below it.
      ASSERT_GT(k, 0u);
      const uint32_t to = t.Free[k - 1], from = static_cast<uint32_t>(i);
      // The vacated id is above live, so later scans skip this entry and no slot is given out
      // twice.
      t.Free[k - 1] = from;
      for (MColumn& c : t.Columns) {
        // Overwrites anything a setter left in the free slot.
        c.Cells[to] = c.Cells[from];
        c.Cells[from].clear();
      }
      // Runs after the cells have moved, so a row that refers to itself is corrected in its new
      // place.
      for (auto [u, c] : Referrers(t)) {
        for (uint32_t r = 0; r < u->Capacity; ++r) {
          if (c->Code() == COLTYPE_REF && Number(c->Cells[r]) == from) c->Cells[r] = FromNumber(*c, to);
          if (c->Code() == COLTYPE_ID_LIST && ListHolds(c->Cells[r], from)) c->Cells[r] = ListReplace(c->Cells[r], from, to);
        }
      }
      t.State[to] = ROW_LIVE;
      t.State[from] = 0;
    }
    Resize(t, live + 1);
    // Slots 1 to live are now all in use, so nothing is free until the table grows again.
    t.Free.clear();
  }

  // After a load: pending rows are gone and the free slots are stacked in
  // ascending order.
  void Reload() {
    for (MTable& t : Tables) {
      t.Free.clear();
      // Ascending pushes leave the highest id on top, the reverse of growth: with rows 1 and 2
      // live in 64 slots, the next new row is 63, not 3.
      for (uint32_t r = 1; r < t.Capacity; ++r)
        if (t.State[r] != ROW_LIVE) t.Free.push_back(r);
    }
  }

  // An unchanged definition keeps the column where it is. Any other change builds a replacement
  // that goes to the end of the column order, which Compare checks.
  void AddColumn(MTable& t, const SchemaEntry& e) {
    const uint32_t flags = Column_NormalizeFlags(e.Type, e.Flags);
    const FourCC ref = flags & COL_REFERENCE ? e.RefTable : 0;
    auto old = std::find_if(t.Columns.begin(), t.Columns.end(), [&](const MColumn& c) { return c.Id == e.Id; });
    if (old != t.Columns.end() && old->Type == e.Type && old->Flags == flags && old->Ref == ref) return;
    MColumn added{e.Id, e.Type, flags, ref, std::vector<Cell>(t.Capacity)};
    if (old != t.Columns.end()) {
      for (uint32_t r = 1; r < t.Capacity; ++r) {
        // Free slots are not converted and start empty, even if the old column held something
        // there; pending rows are carried over.
        if (!t.State[r]) continue;
        if (old->Code() == COLTYPE_ID_LIST && added.Code() == COLTYPE_ID_LIST) added.Cells[r] = old->Cells[r];
        else added.Cells[r] = FromText(added, TextOf(*old, old->Cells[r]));
      }
      // Must follow the loop above, which still reads from old; the erase invalidates the
      // iterator.
      t.Columns.erase(old);
    }
    t.Columns.push_back(std::move(added));
  }
};

// --- the comparison -------------------------------------------------------------------

Cell EngineCell(Column* c, uint32_t row) {
  size_t size;
  const auto* data = static_cast<const char*>(Table_GetData(c, row, &size));
  switch (Type_Code(c->Type)) {
    case TYPE_BOOL: return Table_GetInt(c, row) ? Cell("\1") : Cell();
    case TYPE_STRING: return Cell(data);
    case COLTYPE_ID_LIST: return Cell(data, size);
    default: {
      const uint32_t v = Table_GetInt(c, row);
      return v ? Word32(v) : Cell();
    }
  }
}

// References run in circles on purpose of coverage: deleting an item deletes words through BACK,
// deleting a list deletes items through OWNR, and PREV refers to its own table. The last table has
// no unique column, so its commits never clash.
const std::vector<SchemaEntry> kSchema[] = {
    {{FOURCC("KEY_"), TYPE_STRING, COL_UNIQUE, 0},
     {FOURCC("NAME"), TYPE_STRING, 0, 0},
     {FOURCC("SPTX"), TYPE_STRING, COL_SPARSE, 0},
     {FOURCC("NUMB"), TYPE_NUMBER, 0, 0},
     {FOURCC("NSPR"), TYPE_NUMBER, COL_SPARSE, 0},
     {FOURCC("BYT8"), TYPE_INT8, 0, 0},
     {FOURCC("SHRT"), TYPE_INT16, COL_DICTIONARY, 0},
     {FOURCC("FLAG"), TYPE_BOOL, 0, 0},
     {FOURCC("FLG2"), TYPE_BOOL, 0, 0},
     {FOURCC("KEYW"), COLTYPE_ID_LIST, 0x0c, kWord},
     {FOURCC("LIST"), COLTYPE_ID_LIST, COL_UNSHARED | COL_SPARSE, 0},
     {FOURCC("PREV"), COLTYPE_REF, COL_REFERENCE, kItem},
     {FOURCC("OWNR"), COLTYPE_REF, COL_REFERENCE | COL_CASCADE, kList}},
    {{FOURCC("TIT2"), TYPE_STRING, COL_UNIQUE, 0},
     {FOURCC("BACK"), COLTYPE_ID_LIST, COL_REFERENCE | COL_CASCADE, kItem}},
    {{FOURCC("TIT2"), TYPE_STRING, 0, 0},
     {FOURCC("ITEM"), COLTYPE_ID_LIST, 0x88, kItem},
     {FOURCC("MAIN"), COLTYPE_REF, COL_REFERENCE, kWord}},
};
const FourCC kTables[] = {kItem, kWord, kList};

// Schema changes the sequences try on the items table.
const SchemaEntry kChanges[] = {
    {FOURCC("NUMB"), TYPE_STRING, 0, 0},
    {FOURCC("NUMB"), TYPE_NUMBER, COL_SPARSE, 0},
    {FOURCC("NAME"), TYPE_INT16, 0, 0},
    {FOURCC("NAME"), TYPE_STRING, COL_SPARSE, 0},
    {FOURCC("FLAG"), TYPE_INT8, 0, 0},
    {FOURCC("FLAG"), TYPE_BOOL, 0, 0},
    {FOURCC("SHRT"), TYPE_INT16, 0, 0},
    {FOURCC("KEYW"), COLTYPE_ID_LIST, 0x8c, kWord},
    {FOURCC("LIST"), COLTYPE_ID_LIST, 0, 0},
    {FOURCC("BYT8"), TYPE_BOOL, COL_UNIQUE, 0},
    {FOURCC("NEW_"), TYPE_NUMBER, COL_DICTIONARY, 0},
    {FOURCC("PREV"), COLTYPE_REF, COL_REFERENCE | COL_CASCADE, kItem},
};

// Case variants must stay distinct, "x\xdcff" holds an unpaired surrogate, and the digit strings
// mean something different to text, number and id-list columns.
const char16_t* const kTexts[] = {u"", u"a", u"A", u"b", u"Rock", u"rock", u"ROCK", u"\u00e9t\u00e9", u"\u00c9T\u00c9",
                                  u"x\xdcff", u"zz", u"12", u"0A0B"};
// Values on both sides of the one-byte and two-byte limits, so narrowing to zero and to nonzero
// both occur.
const uint32_t kNumbers[] = {0, 1, 2, 3, 255, 256, 65535, 65536, 0xFFFFFFFFu, 7};

class TableModelTest : public DbTest {
 protected:
  void Build() {
    db = NewDb();
    for (size_t i = 0; i < 3; ++i) {
      Table* t = Table_GetTable(db, kTables[i], 0);
      ASSERT_NE(t, nullptr);
      MTable m{kTables[i]};
      for (const SchemaEntry& e : kSchema[i]) {
        ASSERT_NE(Table_AddColumn(t, &e), nullptr);
        m.Columns.push_back({e.Id, e.Type, Column_NormalizeFlags(e.Type, e.Flags), e.Flags & COL_REFERENCE ? e.RefTable : 0});
      }
      model.Tables.push_back(m);
    }
  }

  // Looked up on each use because a save and load step replaces db, which makes earlier Table
  // pointers stale.
  Table* T(size_t i) { return Table_FindTable(db, kTables[i]); }

  void Compare(const std::string& step) {
    for (size_t i = 0; i < 3; ++i) {
      Table* t = T(i);
      MTable& m = model.Tables[i];
      ASSERT_EQ(t->Capacity, m.Capacity) << step;
      ASSERT_EQ(t->LiveCount, m.Live) << step;
      std::vector<uint32_t> free;
      // Free-stack entries are 2 bytes wide up to WIDE_ROW_LIMIT and 4 above it. The limit itself
      // still uses 2, as the highest row id is one less than the capacity.
      const size_t w = t->Capacity > WIDE_ROW_LIMIT ? 4 : 2;
      for (size_t k = 0; k < Array_Size(&t->FreeRows) / w; ++k) free.push_back(CheckLoad(t->FreeRows.Begin + k * w, w));
      ASSERT_EQ(free, m.Free) << step << " table " << i;
      Column* c = reinterpret_cast<Column*>(t->Base.Base.FirstChild);
      for (size_t k = 0; k < m.Columns.size(); ++k, c = reinterpret_cast<Column*>(c->Base.Base.Next)) {
        ASSERT_NE(c, nullptr) << step;
        ASSERT_EQ(c->Base.NodeId, m.Columns[k].Id) << step;
        ASSERT_EQ(Column_CheckInvariants(c), "") << step << " table " << i << " column " << std::string(reinterpret_cast<const char*>(&c->Base.NodeId), 4);
        for (uint32_t r = 0; r < t->Capacity; ++r) {
          ASSERT_EQ(t->FlagBlocks.Bytes.Begin[r] & ROW_STATE_BITS, m.State[r]) << step << " row " << r;
          ASSERT_EQ(EngineCell(c, r), m.Columns[k].Cells[r]) << step << " table " << i << " column " << k << " row " << r;
        }
      }
      // Both sides must run out together; a leftover child would be a column the model does not
      // have.
      ASSERT_EQ(c, nullptr) << step;
    }
  }

  // A row id near the table's rows: live, pending, free, 0 or out of range.
  uint32_t AnyRow(size_t table) {
    const size_t cap = model.Tables[table].Capacity;
    // Yields 0 to cap + 2, so the three highest values are out of range; in a table that has not
    // grown yet every pick is.
    return static_cast<uint32_t>(rng() % (cap + 3));
  }

  std::string AnyList() {
    std::string out;
    const int n = static_cast<int>(rng() % 4);
    // Ids 0 to 69 reach just past the first capacity of 64, so lists can hold zeros, repeats and
    // ids of rows that do not exist.
    for (int i = 0; i < n; ++i) out += Word32(static_cast<uint32_t>(rng() % 70));
    if (rng() % 10 == 0) out += "\x01\x02\x03";  // raw bytes: not whole ids
    return out;
  }

  void RandomStep(int step) {
    const size_t ti = rng() % 3;
    Table* t = T(ti);
    MTable& m = model.Tables[ti];
    const size_t ci = rng() % m.Columns.size();
    // Fetched again for each step, since a schema change may have replaced the column.
    Column* col = Table_FindColumn(t, m.Columns[ci].Id);
    MColumn& mc = m.Columns[ci];
    const uint32_t row = AnyRow(ti);
    const bool inRange = row < m.Capacity;
    const std::string what = "step " + std::to_string(step);
    switch (rng() % 17) {
      case 0: case 1: case 2: {  // new row, committed with or without its key checked
        const uint32_t source = rng() % 4 == 0 ? AnyRow(ti) : 0;
        const uint32_t got = Table_NewRow(t, source);
        ASSERT_EQ(got, model.NewRow(m, source)) << what;
        // One new row in three stays pending, which gives the later commit, replace, release and
        // compact steps something to work on.
        if (rng() % 3) {
          const bool check = rng() % 2;
          ASSERT_EQ(Table_CommitRow(t, got, check), model.Commit(m, got, check)) << what;
        }
        break;
      }
      case 3: {
        const bool check = rng() % 2;
        ASSERT_EQ(Table_CommitRow(t, row, check), model.Commit(m, row, check)) << what;
        break;
      }
      case 4: {
        const uint32_t other = AnyRow(ti);
        const bool check = rng() % 2;
        ASSERT_EQ(Table_CommitReplace(t, row, other, check), model.Replace(m, row, other, check)) << what;
        break;
      }
      case 5: case 6: {
        const bool refs = rng() % 4 != 0;
        Table_DeleteRow(t, row, refs);
        model.Delete(m, row, refs);
        break;
      }
      case 7: {
        const uint32_t v = kNumbers[rng() % CountOf(kNumbers)];
        const ErrorCode e = Table_SetInt(col, row, v);
        const bool fixed = mc.Code() == TYPE_BOOL || (mc.Width() >= 1 && mc.Width() <= 4);
        // A row out of range is reported before an unsuitable column type.
        ASSERT_EQ(e, !inRange ? ERR_INVALID_PARAM : fixed ? ERR_NONE : ERR_INVALID_DATA) << what;
        if (e == ERR_NONE) mc.Cells[row] = FromNumber(mc, v);
        break;
      }
      case 8: case 9: {
        std::u16string text = kTexts[rng() % CountOf(kTexts)];
        // 600 bytes in UTF-8, past the 511-byte limit, so a text column keeps 255 characters.
        if (rng() % 20 == 0) text = std::u16string(300, u'\u00e9');
        const ErrorCode e = Table_SetText(col, row, text.c_str());
        ASSERT_EQ(e, inRange ? ERR_NONE : ERR_INVALID_PARAM) << what;
        if (e == ERR_NONE) mc.Cells[row] = FromText(mc, text);
        break;
      }
      case 10: {
        std::string data;
        // Bytes that are not valid UTF-8, and a NUL in the middle with an explicit length of 9 so
        // that the tail is really passed.
        if (mc.Code() == TYPE_STRING) data = rng() % 2 ? std::string("raw\xff\xfe") : std::string("Rock\0tail", 9);
        else if (mc.Code() == COLTYPE_ID_LIST) data = AnyList();
        else data = std::string(mc.Code() == TYPE_BOOL ? 1 : mc.Width(), static_cast<char>(rng() % 3));
        const ErrorCode e = Table_SetData(col, row, data.data(), data.size());
        ASSERT_EQ(e, inRange ? ERR_NONE : ERR_INVALID_PARAM) << what;
        if (e != ERR_NONE) break;
        if (mc.Code() == TYPE_STRING) mc.Cells[row] = CutUtf8(data);
        else if (mc.Code() == COLTYPE_ID_LIST) mc.Cells[row] = data;
        else mc.Cells[row] = FromNumber(mc, Number(data));
        break;
      }
      case 11: {
        const ErrorCode e = Table_ClearCell(col, row);
        ASSERT_EQ(e, inRange ? ERR_NONE : ERR_INVALID_PARAM) << what;
        if (e == ERR_NONE) mc.Cells[row].clear();
        break;
      }
      case 12: {  // references and id lists through their own setters
        if (mc.Code() == COLTYPE_REF) {
          const uint32_t target = static_cast<uint32_t>(rng() % 70);
          const ErrorCode e = Table_SetRef(col, row, target);
          ASSERT_EQ(e, inRange ? ERR_NONE : ERR_INVALID_PARAM) << what;
          if (e == ERR_NONE) mc.Cells[row] = FromNumber(mc, target);
        } else {
          const std::string list = AnyList();
          Array a{};
          ASSERT_TRUE(Array_Append(&a, list.data(), list.size(), 0));
          const ErrorCode e = Table_SetIdList(col, row, &a);
          Array_Free(&a);
          // Here the column type is checked before the row, the opposite of Table_SetInt above.
          ASSERT_EQ(e, mc.Code() != COLTYPE_ID_LIST ? ERR_NOT_SUPPORTED : inRange ? ERR_NONE : ERR_INVALID_PARAM) << what;
          if (e == ERR_NONE) mc.Cells[row] = list;
        }
        break;
      }
      case 13: {
        Table_ReleaseRow(t, row);
        // Releasing a row that is live, free or out of range must change nothing, so the model
        // acts only on pending ones.
        if (row < m.Capacity && m.State[row] == ROW_PENDING) model.Free(m, row);
        break;
      }
      case 14: {
        if (rng() % 4) {
          Table_Compact(t);
          model.Compact(m);
          break;
        }
        // Saved and loaded: the loaded database carries on.
        Database* loaded = NewDb();
        ASSERT_EQ(Load(loaded, Save(db)), ERR_NONE) << what;
        db = loaded;
        // The round trip compacts every table, not only the chosen one. This must come before
        // Reload, which rebuilds the free stacks but does not empty the cells of pending rows.
        for (MTable& each : model.Tables) model.Compact(each);
        model.Reload();
        break;
      }
      case 16: {  // many rows, some cells each, then many deleted: compaction has rows to move
        if (rng() % 4) break;
        for (int k = 0; k < 80; ++k) {
          const uint32_t added = Table_NewRow(t, 0);
          ASSERT_EQ(added, model.NewRow(m, 0)) << what;
          for (int n = 0; n < 3; ++n) {
            const size_t pick = rng() % m.Columns.size();
            const char16_t* text = kTexts[rng() % CountOf(kTexts)];
            ASSERT_EQ(Table_SetText(Table_FindColumn(t, m.Columns[pick].Id), added, text), ERR_NONE) << what;
            m.Columns[pick].Cells[added] = FromText(m.Columns[pick], text);
          }
          ASSERT_EQ(Table_CommitRow(t, added, false), model.Commit(m, added, false)) << what;
        }
        for (int k = 0; k < 70; ++k) {
          // Picks can repeat or hit slots that are not live, so fewer than 70 may go directly,
          // while cascades can remove more, in other tables too.
          const uint32_t victim = AnyRow(ti);
          Table_DeleteRow(t, victim, true);
          model.Delete(m, victim, true);
        }
        break;
      }
      case 15: {
        if (rng() % 3) break;
        const SchemaEntry& change = kChanges[rng() % CountOf(kChanges)];
        // Applies to the items table whichever table was drawn, so t and col must not be used
        // after it.
        ASSERT_NE(Table_AddColumn(T(0), &change), nullptr) << what;
        model.AddColumn(model.Tables[0], change);
        break;
      }
    }
  }

  Database* db = nullptr;
  Model model;
  std::mt19937 rng;
};

TEST_F(TableModelTest, RandomSequencesAgreeWithTheModel) {
  for (uint32_t seed = 1; seed <= 12 && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Reseeding makes each sequence depend on its seed alone, so the seed and step in a failure
    // message are enough to repeat it.
    rng.seed(seed);
    model = Model{};
    Build();
    for (int step = 0; step < 500 && !HasFailure(); ++step) {
      RandomStep(step);
      // A failed ASSERT only leaves RandomStep, so this check is needed to avoid comparing states
      // that have already diverged.
      if (HasFailure()) break;
      Compare("step " + std::to_string(step));
    }
  }
}

}  // namespace
