// library.db: the database saved as one file by walking its node tree.
//
// All numbers little-endian; an Array is {u32 byte length, the bytes}.
//   file          class FOURCC of the database node, its NodeId, the format
//                 word (257; 256 for files without sums), then the
//                 database's child list
//   child list    records {class FOURCC, NodeId, NodeFlags}, each followed
//                 by the child's payload, ended by a record of class 0; in
//                 the database's list (format 257) each table's record and
//                 payload are followed by their CRC-32
//   table         n (the flag blocks up to the last one with a bit in use),
//                 n Arrays of Capacity bytes, then the columns' child list
//   column        type word; bool: the bit index; else the referred table
//                 (COL_REFERENCE), Values, SparseRows (COL_SPARSE) and
//                 Dictionary (COL_DICTIONARY)
// Widths are not stored; the reader derives them as the writer chose them.
//
// The loader trusts nothing it reads: every length is checked against the
// bytes left before anything is allocated, and every array against the
// layout its column needs (sizes, ascending sparse ids, codes that point at
// entry starts, dictionaries whose entries are terminated inside them,
// bits that are free and in range, unique ids). A check that fails ends
// the load with ERR_INVALID_DATA; the child being read is removed and what
// came before stays. A table whose sum disagrees with its bytes is damaged
// as well, whatever its bytes say. A file that ends between records loads
// what came before it without an error (the database's end record was not
// reached); a table whose sum is cut off is not kept.
//
// A row reference's width follows its referred table's capacity. When that
// table comes later in the file, the width is taken from the sizes (2 bytes
// when they allow it, else 4) and checked once the file is read: a width
// that disagrees with the table's capacity then removes the referring
// column's table (unless the column holds no cells, which just takes the
// right width).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "framework/object/class.h"
#include "library/column_store.h"
#include "library/table_internal.h"
#include "library/text_fold.h"

namespace {

constexpr size_t kChunk = 1 << 16;  // read step of an Array whose stream length is unknown

// The CRC-32 of the table being saved (NULL: no table is summed).
thread_local uLong* t_saveSum = nullptr;

uint32_t SumOf(uLong sum, const void* data, size_t n) {
  return static_cast<uint32_t>(crc32_z(sum, static_cast<const Bytef*>(data), n));
}

// --- writing -------------------------------------------------------------------

ErrorCode Write(Stream* s, const void* data, size_t n) {
  if (n == 0) return ERR_NONE;
  if (t_saveSum) *t_saveSum = SumOf(*t_saveSum, data, n);
  size_t written = 0;
  const ErrorCode e = Stream_Write(s, data, n, &written);
  if (e != ERR_NONE) return e;
  return written == n ? ERR_NONE : ERR_WRITE;
}

ErrorCode WriteWords(Stream* s, std::initializer_list<uint32_t> words) {
  uint8_t bytes[16];
  size_t n = 0;
  for (uint32_t w : words) {
    StoreUnsigned(bytes + n, 4, w);
    n += 4;
  }
  return Write(s, bytes, n);
}

// --- reading -------------------------------------------------------------------

ErrorCode Read(DbReader* r, void* buffer, size_t n) {
  size_t got = 0;
  const ErrorCode e = Stream_Read(r->Input, buffer, n, &got);
  got = std::min(got, n);
  r->Crc = SumOf(r->Crc, buffer, got);
  if (r->Left >= 0) r->Left -= static_cast<filepos_t>(std::min<size_t>(got, static_cast<size_t>(r->Left)));
  if (got == n) return ERR_NONE;
  return e != ERR_NONE ? e : ERR_END_OF_FILE;
}

ErrorCode ReadWord(DbReader* r, uint32_t* word) {
  uint8_t bytes[4];
  if (const ErrorCode e = Read(r, bytes, 4)) return e;
  *word = LoadUnsigned(bytes, 4);
  return ERR_NONE;
}

bool IsA(const TableNode* node, FourCC id) { return Node_IsA(&node->Base.Base, id); }

// --- the checks of a column's arrays -------------------------------------------------

// Entry starts of a text or list dictionary (by unit); false when an entry
// is not terminated, padded or sized inside the dictionary.
bool TextEntries(const Array& dict, std::vector<uint8_t>* starts) {
  static const uint8_t kNull[4] = {0, 4, 0, 0};
  const size_t size = Array_Size(&dict);
  if (size < 4 || size % 4 || std::memcmp(dict.Begin, kNull, 4) != 0) return false;
  starts->assign(size / 4, 0);
  (*starts)[0] = 1;
  for (size_t p = 4; p < size;) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(dict.Begin + p, 0, size - p));
    if (!end) return false;
    const size_t length = static_cast<size_t>(end - (dict.Begin + p));
    const size_t bytes = (length + 5) & ~size_t{3};
    if (length > TEXT_CELL_BYTES - 1 || bytes > size - p) return false;
    for (size_t i = p + length; i < p + bytes - 1; ++i)
      if (dict.Begin[i]) return false;
    (*starts)[p / 4] = 1;
    p += bytes;
  }
  return true;
}

bool ListEntries(const Array& dict, std::vector<uint8_t>* starts) {
  const size_t size = Array_Size(&dict);
  if (size < 4 || size % 4 || LoadUnsigned(dict.Begin, 4) != 0) return false;
  starts->assign(size / 4, 0);
  for (size_t p = 0; p < size;) {
    if (size - p < 4) return false;
    const size_t length = LoadUnsigned(dict.Begin + p, 4);
    if (length > size - p - 4) return false;
    const size_t bytes = 4 + ((length + 3) & ~size_t{3});
    if (bytes > size - p) return false;
    (*starts)[p / 4] = 1;
    p += bytes;
  }
  return true;
}

// Checks the loaded arrays of a non-bool column against width and sets
// the column up on them (Width, CodeWidth, SparseWidth, Rows, operations).
bool Adopt(Column* c, size_t rows, uint32_t width) {
  c->Rows = rows;
  c->Width = width;
  c->SparseWidth = rows > WIDE_ROW_LIMIT ? 4 : 2;
  c->CodeWidth = 1;
  c->CacheValid = false;
  std::memset(c->Zero, 0, sizeof(c->Zero));
  size_t cells = rows;
  if (Column_IsSparse(c)) {
    const size_t size = Array_Size(&c->SparseRows);
    if (size % c->SparseWidth) return false;
    cells = size / c->SparseWidth;
    for (size_t i = 0; i < cells; ++i) {
      const uint32_t id = LoadUnsigned(c->SparseRows.Begin + i * c->SparseWidth, c->SparseWidth);
      if (id >= rows || (i && id <= LoadUnsigned(c->SparseRows.Begin + (i - 1) * c->SparseWidth, c->SparseWidth)))
        return false;
    }
  }
  if (!Column_IsDictionary(c)) {
    if (Array_Size(&c->Values) != cells * width) return false;
    Column_SelectOps(c);
    return true;
  }
  std::vector<uint8_t> starts;
  const size_t unit = Column_UnitSize(c);
  if (Column_IsText(c)) {
    if (!TextEntries(c->Dictionary, &starts)) return false;
  } else if (Column_IsList(c)) {
    if (!ListEntries(c->Dictionary, &starts)) return false;
  } else {
    const size_t size = Array_Size(&c->Dictionary);
    if (unit == 0 || size < unit || size % unit) return false;
    for (size_t i = 0; i < unit; ++i)
      if (c->Dictionary.Begin[i]) return false;
    starts.assign(size / unit, 1);
  }
  const size_t units = Array_Size(&c->Dictionary) / unit;
  c->CodeWidth = Column_CodeWidthFor(units);
  if (Array_Size(&c->Values) != cells * c->CodeWidth) return false;
  for (size_t i = 0; i < cells; ++i) {
    const uint32_t code = LoadUnsigned(c->Values.Begin + i * c->CodeWidth, c->CodeWidth);
    if (code >= units || !starts[code]) return false;
  }
  Column_SelectOps(c);
  return true;
}

// The text entries in order, with their case-fold links recomputed; at the
// first pair out of order (or an empty entry) every row's text is written
// again into an emptied dictionary. false when out of memory.
bool CheckTextOrder(Column* c) {
  uint8_t* dict = c->Dictionary.Begin;
  const size_t size = Array_Size(&c->Dictionary);
  bool ordered = true;
  size_t previous = 0;
  for (size_t p = 4; p < size && ordered;) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(dict + p));
    if (length == 0) ordered = false;
    if (previous) {
      const size_t prevLength = std::strlen(reinterpret_cast<const char*>(dict + previous));
      if (TextFold_Collate(dict + previous, prevLength, dict + p, length) >= 0) ordered = false;
    }
    previous = p;
    p += (length + 5) & ~size_t{3};
  }
  if (ordered) {
    size_t before = 0;  // start of the entry before the current one (0: none)
    for (size_t p = 4; p < size;) {
      const size_t length = std::strlen(reinterpret_cast<const char*>(dict + p));
      bool linked = false;
      if (before) {
        const size_t beforeLength = std::strlen(reinterpret_cast<const char*>(dict + before));
        linked = TextFold_Compare(dict + before, beforeLength, dict + p, length) == 0;
      }
      dict[p - 1] = linked ? 1 : 0;
      before = p;
      p += (length + 5) & ~size_t{3};
    }
    if (before) dict[size - 1] = 0;
    return true;
  }
  // Rebuild: the rows' texts, then an emptied column written again.
  std::vector<std::pair<uint32_t, std::string>> texts;
  for (size_t row = 0; row < c->Rows; ++row) {
    size_t n;
    const uint8_t* text = c->Ops->Get(c, row, &n);
    if (text[0]) texts.emplace_back(static_cast<uint32_t>(row), reinterpret_cast<const char*>(text));
  }
  Array_Clear(&c->Dictionary);
  Array_Clear(&c->SparseRows);
  static const uint8_t kNull[4] = {0, 4, 0, 0};
  if (!Array_Append(&c->Dictionary, kNull, 4, 0)) return false;
  c->CodeWidth = 1;
  const size_t cells = Column_IsSparse(c) ? 0 : c->Rows;
  if (!Array_Resize(&c->Values, cells, 0)) return false;
  if (cells) std::memset(c->Values.Begin, 0, cells);
  Column_SelectOps(c);
  for (const auto& [row, text] : texts)
    if (!Column_Set(c, row, text.data(), text.size())) return false;
  return true;
}

// A unique column joins its table's key.
ErrorCode EnterKey(Table* t, Column* c) {
  if (!(c->Base.NodeFlags & COL_UNIQUE)) return ERR_NONE;
  Index_Drop(t);
  return Array_Append(&t->UniqueColumns, &c, sizeof(c), 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// A row reference whose table is not read yet: the width its sizes allow,
// 2 bytes first.
uint32_t GuessRefWidth(Column* c, size_t rows) {
  for (uint32_t width : {2u, 4u}) {
    if (Adopt(c, rows, width)) return width;
  }
  return 0;
}

// Once the whole file is read: every reference column enters its referred
// table's Referrers; a width guessed while the referred table was unknown
// is checked against that table's capacity.
ErrorCode LinkAll(Database* db) {
  ErrorCode result = ERR_NONE;
  std::vector<Table*> damaged;
  for (Table* t = Table_First(db); t; t = Table_Next(t)) {
    for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c)) {
      if (!(c->Base.NodeFlags & COL_REFERENCE)) continue;
      Table* target = Table_FindTable(db, c->RefTable);
      if (target && !Table_AddReferrer(target, c)) return ERR_OUT_OF_MEMORY;
      if (Type_Code(c->Type) != COLTYPE_REF || c->Width == Table_RefWidth(target)) continue;
      if (Column_CellCount(c) == 0 && Column_SetRefWidth(c, Table_RefWidth(target))) continue;
      if (std::find(damaged.begin(), damaged.end(), t) == damaged.end()) damaged.push_back(t);
    }
  }
  for (Table* t : damaged) {
    Tree_Delete(&t->Base.Base);
    result = ERR_INVALID_DATA;
  }
  return result;
}

}  // namespace

// --- the database node ------------------------------------------------------------

ErrorCode Database_Save(TableNode* node, Stream* stream) {
  const ErrorCode e = WriteWords(stream, {Node_ClassId(&node->Base.Base), node->NodeId, DB_FORMAT_WORD});
  return e != ERR_NONE ? e : Table_SaveChildren(node, stream);
}

ErrorCode Database_Load(TableNode* node, DbReader* r) {
  uint8_t header[12];
  if (Read(r, header, sizeof(header)) != ERR_NONE) return ERR_READ;
  const FourCC cls = LoadUnsigned(header, 4), own = Node_ClassId(&node->Base.Base);
  if (own != DATABASE_CLASS && cls != own) return ERR_NOT_SUPPORTED;
  node->NodeId = LoadUnsigned(header + 4, 4);
  node->NodeFlags = LoadUnsigned(header + 8, 4);
  if (node->NodeFlags != DB_FORMAT_WORD && node->NodeFlags != DB_FORMAT_WORD_UNSUMMED) return ERR_INVALID_DATA;
  r->Summed = node->NodeFlags == DB_FORMAT_WORD;
  const ErrorCode e = Table_LoadChildren(node, r, &r->Complete);
  const ErrorCode linked = LinkAll(reinterpret_cast<Database*>(node));
  if (linked != ERR_NONE) r->Complete = false;
  return e != ERR_NONE ? e : linked;
}

// --- arrays and child lists ------------------------------------------------------------

ErrorCode Table_SaveArray(const Array* array, Stream* stream) {
  const size_t size = Array_Size(array);
  if (size > UINT32_MAX) return ERR_INVALID_DATA;  // never written wrapped
  if (const ErrorCode e = WriteWords(stream, {static_cast<uint32_t>(size)})) return e;
  return Write(stream, array->Begin, size);
}

ErrorCode Table_LoadArray(Array* array, DbReader* r) {
  uint32_t length;
  if (const ErrorCode e = ReadWord(r, &length)) return e;
  Array_Clear(array);
  if (r->Left >= 0 && length > r->Left) return ERR_INVALID_DATA;
  if (length > ARRAY_MAX_CAPACITY) return ERR_OUT_OF_MEMORY;
  // With the bytes left unknown, the array grows only as far as data arrives.
  for (size_t done = 0; done < length;) {
    const size_t step = r->Left >= 0 ? length - done : std::min<size_t>(kChunk, length - done);
    if (!Array_Resize(array, done + step, 0)) return ERR_OUT_OF_MEMORY;
    if (const ErrorCode e = Read(r, array->Begin + done, step)) return e;
    done += step;
  }
  return ERR_NONE;
}

ErrorCode Table_SaveChildren(TableNode* node, Stream* stream) {
  const bool summed = IsA(node, DATABASE_CLASS);
  for (TreeNode* child = node->Base.FirstChild; child; child = child->Next) {
    auto* c = reinterpret_cast<TableNode*>(child);
    if (c->NodeFlags & TNODE_NOT_SAVED) continue;
    uLong sum = crc32_z(0, nullptr, 0);
    if (summed) t_saveSum = &sum;
    ErrorCode e = WriteWords(stream, {Node_ClassId(&child->Base), c->NodeId, c->NodeFlags});
    if (e == ERR_NONE) e = TableNode_Vmt(c)->Save(c, stream);
    if (summed) t_saveSum = nullptr;
    if (e == ERR_NONE && summed) e = WriteWords(stream, {static_cast<uint32_t>(sum)});
    if (e != ERR_NONE) return e;
  }
  return WriteWords(stream, {0, 0, 0});
}

ErrorCode Table_LoadChildren(TableNode* node, DbReader* r, bool* complete) {
  if (complete) *complete = false;
  const FourCC childClass = IsA(node, DATABASE_CLASS) ? TABLE_CLASS : IsA(node, TABLE_CLASS) ? COLUMN_CLASS : 0;
  const bool summed = r->Summed && childClass == TABLE_CLASS;
  for (;;) {
    if (summed) r->Crc = SumOf(0, nullptr, 0);
    uint8_t record[12];
    if (Read(r, record, sizeof(record)) != ERR_NONE) return ERR_NONE;  // a cut file ends the list
    const FourCC cls = LoadUnsigned(record, 4), id = LoadUnsigned(record + 4, 4);
    if (cls == 0) {
      if (complete) *complete = true;
      return ERR_NONE;
    }
    if (cls != childClass) return ERR_INVALID_DATA;  // no such child can be created here
    for (TreeNode* other = node->Base.FirstChild; other; other = other->Next)
      if (reinterpret_cast<TableNode*>(other)->NodeId == id) return ERR_INVALID_DATA;
    Node* created = Node_Create(node, cls);
    if (!created) return ERR_OUT_OF_MEMORY;
    auto* child = reinterpret_cast<TableNode*>(created);
    child->NodeId = id;
    child->NodeFlags = LoadUnsigned(record + 8, 4);
    if (Tree_Vmt(&child->Base)->SetParent(&child->Base, &node->Base, nullptr) != ERR_NONE) {
      Node_Release(created);
      return ERR_OUT_OF_MEMORY;
    }
    if (const ErrorCode e = TableNode_Vmt(child)->Load(child, r)) {
      Tree_Delete(&child->Base);
      return e;
    }
    if (summed) {
      const uint32_t sum = r->Crc;
      uint32_t stored;
      if (ReadWord(r, &stored) != ERR_NONE) {
        Tree_Delete(&child->Base);  // a table whose sum is cut off is not taken on trust
        return ERR_NONE;
      }
      if (stored != sum) {
        Tree_Delete(&child->Base);
        return ERR_INVALID_DATA;
      }
    }
  }
}

// --- tables -----------------------------------------------------------------------------

// The bits a file keeps of each flag block: the row states and reserved
// bits of the first block and the bits of the bool columns that are saved
// (a column marked not saved leaves its values out of the file too).
std::vector<uint8_t> SavedBits(Table* t) {
  std::vector<uint8_t> masks(1, FLAG_BITS_RESERVED);
  for (const FlagBlock* b = t->FlagBlocks.Next; b; b = b->Next) masks.push_back(0);
  for (Column* c = Table_FirstColumn(t); c; c = Column_Next(c))
    if (Column_IsBool(c) && c->BitTaken && !(c->Base.NodeFlags & TNODE_NOT_SAVED))
      masks[c->BitIndex / 8] |= static_cast<uint8_t>(1u << (c->BitIndex % 8));
  while (masks.size() > 1 && !masks.back()) masks.pop_back();
  return masks;
}

ErrorCode Table_Save(TableNode* node, Stream* stream) {
  auto* t = reinterpret_cast<Table*>(node);
  const std::vector<uint8_t> masks = SavedBits(t);
  if (const ErrorCode e = WriteWords(stream, {static_cast<uint32_t>(masks.size())})) return e;
  const FlagBlock* block = &t->FlagBlocks;
  for (uint8_t mask : masks) {
    if (mask == 0xFF || mask == block->InUse) {
      if (const ErrorCode e = Table_SaveArray(&block->Bytes, stream)) return e;
    } else {
      std::vector<uint8_t> bytes(block->Bytes.Begin, block->Bytes.End);
      for (uint8_t& byte : bytes) byte &= mask;
      if (const ErrorCode e = WriteWords(stream, {static_cast<uint32_t>(bytes.size())})) return e;
      if (const ErrorCode e = Write(stream, bytes.data(), bytes.size())) return e;
    }
    block = block->Next;
  }
  return Table_SaveChildren(node, stream);
}

ErrorCode Table_Load(TableNode* node, DbReader* r) {
  auto* t = reinterpret_cast<Table*>(node);
  Table_ResetStorage(t);
  uint32_t n;
  if (const ErrorCode e = ReadWord(r, &n)) return e;
  if (n == 0) return ERR_INVALID_DATA;
  FlagBlock* block = &t->FlagBlocks;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) {
      auto* added = static_cast<FlagBlock*>(std::calloc(1, sizeof(FlagBlock)));
      if (!added) return ERR_OUT_OF_MEMORY;
      block->Next = added;
      block = added;
    }
    if (const ErrorCode e = Table_LoadArray(&block->Bytes, r)) return e;
    const size_t size = Array_Size(&block->Bytes);
    if (i == 0) {
      t->Capacity = size;
      for (size_t row = 0; row < size; ++row)
        if ((block->Bytes.Begin[row] & ROW_STATE_BITS) == ROW_STATE_BITS) return ERR_INVALID_DATA;
      if (size && (block->Bytes.Begin[0] & ROW_STATE_BITS)) return ERR_INVALID_DATA;  // slot 0 is never a row
    } else if (size != t->Capacity) {
      return ERR_INVALID_DATA;
    }
  }
  if (const ErrorCode e = Table_LoadChildren(node, r, nullptr)) return e;
  if (!Array_Reserve(&t->FreeRows, t->Capacity * Table_FreeWidth(t->Capacity), 0)) return ERR_OUT_OF_MEMORY;
  for (size_t row = 1; row < t->Capacity; ++row) {
    const uint8_t state = Table_State(t, row);
    if (state == ROW_LIVE) ++t->LiveCount;
    else if (state == ROW_PENDING) Table_FreeRow(t, static_cast<uint32_t>(row));
    else (void)Table_PushFree(t, static_cast<uint32_t>(row));
  }
  return ERR_NONE;
}

// --- columns ------------------------------------------------------------------------------

ErrorCode Table_SaveColumn(TableNode* node, Stream* stream) {
  auto* c = reinterpret_cast<Column*>(node);
  if (Column_IsBool(c)) return WriteWords(stream, {c->Type, c->BitIndex});
  if (const ErrorCode e = WriteWords(stream, {c->Type})) return e;
  if (node->NodeFlags & COL_REFERENCE)
    if (const ErrorCode e = WriteWords(stream, {c->RefTable})) return e;
  if (const ErrorCode e = Table_SaveArray(&c->Values, stream)) return e;
  if (node->NodeFlags & COL_SPARSE)
    if (const ErrorCode e = Table_SaveArray(&c->SparseRows, stream)) return e;
  if (node->NodeFlags & COL_DICTIONARY) return Table_SaveArray(&c->Dictionary, stream);
  return ERR_NONE;
}

ErrorCode Table_LoadColumn(TableNode* node, DbReader* r) {
  auto* c = reinterpret_cast<Column*>(node);
  Table* t = Column_Table(c);
  if (!t) return ERR_INVALID_PARAM;
  if (const ErrorCode e = ReadWord(r, &c->Type)) return e;
  const uint32_t flags = node->NodeFlags;
  if (!Column_TypeSupported(c->Type) || Column_NormalizeFlags(c->Type, flags) != flags) return ERR_INVALID_DATA;
  if (Column_IsBool(c)) {
    uint32_t bit;
    if (const ErrorCode e = ReadWord(r, &bit)) return e;
    size_t blocks = 0;
    for (const FlagBlock* b = &t->FlagBlocks; b; b = b->Next) ++blocks;
    if (bit < 4 || bit >= 8 * blocks) return ERR_INVALID_DATA;
    const FlagBlock* holder = &t->FlagBlocks;
    for (uint32_t i = bit / 8; i > 0; --i) holder = holder->Next;
    if (holder->InUse & (1u << (bit % 8))) return ERR_INVALID_DATA;
    c->BitIndex = bit;
    if (!Column_Setup(c, t->Capacity) || !Table_TakeBit(t, c)) return ERR_OUT_OF_MEMORY;
    return EnterKey(t, c);
  }
  c->RefTable = 0;
  if (flags & COL_REFERENCE)
    if (const ErrorCode e = ReadWord(r, &c->RefTable)) return e;
  if (const ErrorCode e = Table_LoadArray(&c->Values, r)) return e;
  if (flags & COL_SPARSE)
    if (const ErrorCode e = Table_LoadArray(&c->SparseRows, r)) return e;
  if (flags & COL_DICTIONARY)
    if (const ErrorCode e = Table_LoadArray(&c->Dictionary, r)) return e;

  Table* target = (flags & COL_REFERENCE) ? Table_FindTable(Table_Database(t), c->RefTable) : nullptr;
  uint32_t width = 0;
  Column_ValueWidth(c->Type, &width);
  if (Type_Code(c->Type) == COLTYPE_REF) {
    width = (target || !(flags & COL_REFERENCE)) ? Table_RefWidth(target) : GuessRefWidth(c, t->Capacity);
    if (!width) return ERR_INVALID_DATA;
  }
  if (!Adopt(c, t->Capacity, width)) return ERR_INVALID_DATA;
  if (Column_IsText(c) && !CheckTextOrder(c)) return ERR_OUT_OF_MEMORY;
  if (target && !Table_AddReferrer(target, c)) return ERR_OUT_OF_MEMORY;
  return EnterKey(t, c);
}

// --- the file ----------------------------------------------------------------------------

ErrorCode Db_Save(Database* database, Stream* stream) {
  if (!database || !stream) return ERR_INVALID_PARAM;
  return TableNode_Vmt(&database->Base)->Save(&database->Base, stream);
}

ErrorCode Db_Load(Database* database, Stream* stream, bool* complete) {
  if (complete) *complete = false;
  if (!database || !stream) return ERR_INVALID_PARAM;
  DbReader reader{stream, -1, database, false, false, 0};
  const filepos_t length = Stream_Length(stream);
  const filepos_t at = Stream_Seek(stream, 0, SEEK_ORIGIN_CURRENT);
  if (length >= 0 && at >= 0 && at <= length) reader.Left = length - at;
  const ErrorCode e = TableNode_Vmt(&database->Base)->Load(&database->Base, &reader);
  if (complete) *complete = e == ERR_NONE && reader.Complete;
  return e;
}
