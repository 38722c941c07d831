// The cell accessors through which the library reads and writes values.
#include <cstring>
#include <vector>

#include "framework/object/value_text.h"
#include "framework/text/wcs.h"
#include "library/column_store.h"
#include "library/table_internal.h"
#include "library/text_fold.h"
#include "platform/os/charset.h"

namespace {

// The row's state is not looked at: free and pending rows pass as long as they are below Rows.
bool InRange(const Column* c, uint32_t row) { return c && row < c->Rows; }

uint32_t Code(const Column* c) { return Type_Code(c->Type); }

// Length of the longest prefix of a UTF-8 text that ends at a character
// boundary and fits a text cell.
size_t CutUtf8(const uint8_t* s, size_t n) {
  // pos runs ahead one character at a time, while kept trails at the last end that still leaves
  // one byte of the cell unused. If 2 bytes remain and the next character takes 3, all 3 are
  // dropped rather than split.
  size_t pos = 0, kept = 0;
  char16_t units[2];
  while (TextFold_Next(s, n, &pos, units)) {
    if (pos > TEXT_CELL_BYTES - 1) break;
    kept = pos;
  }
  return kept;
}

}  // namespace

uint32_t Table_GetInt(Column* c, uint32_t row) {
  // Only a fixed width of 1, 2 or 4 bytes reads as a number. Other columns give 0, which a caller
  // cannot tell from a stored 0.
  if (!InRange(c, row) || (c->Width != 1 && c->Width != 2 && c->Width != 4)) return 0;
  size_t size;
  const uint8_t* data = Column_Get(c, row, &size);
  return LoadUnsigned(data, size < c->Width ? size : c->Width);
}

uint32_t Table_GetRef(Column* c, uint32_t row) { return c && Code(c) == COLTYPE_REF ? Table_GetInt(c, row) : 0; }

const void* Table_GetData(Column* c, uint32_t row, size_t* size) {
  static const uint8_t kNothing[16] = {};
  if (!InRange(c, row)) {
    *size = 0;
    // The pointer is non-null even for a bad row; only the size of 0 tells that there is no value.
    return kNothing;
  }
  return Column_Get(c, row, size);
}

void Table_GetText(Column* c, uint32_t row, char16_t* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!InRange(c, row)) return;
  size_t n;
  const uint8_t* data = Column_Get(c, row, &n);
  switch (Code(c)) {
    case COLTYPE_TEXT: {
      // UTF-8 never needs more UTF-16 units than it has bytes, so a text shorter than
      // TEXT_CELL_BYTES fits here with its terminator.
      char16_t wide[TEXT_CELL_BYTES];
      const size_t length = std::strlen(reinterpret_cast<const char*>(data));
      if (PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, reinterpret_cast<const char*>(data), length, wide,
                             TEXT_CELL_BYTES, nullptr) == ERR_NONE)
        Wcs_Copy(out, size, wide);
      return;
    }
    case COLTYPE_ID_LIST:
      if (n) Value_ToText(out, size, data, n, TYPE_BINARY);
      return;
    case COLTYPE_BOOL:
      Value_ToText(out, size, data, 1, TYPE_INT8);
      return;
    case COLTYPE_REF: {
      const uint32_t id = Table_GetInt(c, row);
      Value_ToText(out, size, &id, sizeof(id), TYPE_NUMBER);
      return;
    }
    default:
      Value_ToText(out, size, data, n, c->Type);
      return;
  }
}

ErrorCode Table_GetIdList(Column* c, uint32_t row, Array* out) {
  if (!out) return ERR_INVALID_PARAM;
  // Cleared before the checks, so a bad row or another column type yields an empty list with
  // ERR_NONE, not the previous contents.
  Array_Clear(out);
  if (!InRange(c, row) || Code(c) != COLTYPE_ID_LIST) return ERR_NONE;
  size_t size;
  const uint8_t* data = Column_Get(c, row, &size);
  // An id takes 4 bytes and a trailing partial id is left out: of 10 bytes, 8 are appended, two
  // ids.
  return Array_Append(out, data, size & ~size_t{3}, 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode Table_SetInt(Column* c, uint32_t row, uint32_t value) {
  if (!InRange(c, row)) return ERR_INVALID_PARAM;
  uint8_t bytes[4];
  if (Code(c) == COLTYPE_BOOL) {
    // Any nonzero value becomes 1: 256 is stored as 1, although its low byte is 0.
    bytes[0] = value ? 1 : 0;
  } else if (c->Width == 1 || c->Width == 2 || c->Width == 4) {
    StoreUnsigned(bytes, c->Width, value);
  } else {
    return ERR_INVALID_DATA;
  }
  return Cell_Set(c, row, bytes, Code(c) == COLTYPE_BOOL ? 1 : c->Width) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode Table_SetRef(Column* c, uint32_t row, uint32_t id) {
  if (c && Code(c) != COLTYPE_REF) return ERR_NOT_SUPPORTED;
  return Table_SetInt(c, row, id);
}

ErrorCode Table_SetText(Column* c, uint32_t row, const char16_t* text) {
  if (!InRange(c, row) || !text) return ERR_INVALID_PARAM;
  switch (Code(c)) {
    case COLTYPE_TEXT: {
      char utf8[TEXT_CELL_BYTES];
      const size_t length = Text_ToUtf8Cell(text, utf8, sizeof(utf8));
      return Cell_Set(c, row, utf8, length) ? ERR_NONE : ERR_OUT_OF_MEMORY;
    }
    case COLTYPE_ID_LIST: {
      uint8_t bytes[ID_LIST_TEXT_BYTES];
      size_t n = 0;
      for (; n < ID_LIST_TEXT_BYTES; ++n) {
        // Two hex digits make one byte: "1A2B" gives 0x1A, 0x2B. The terminator is no hex digit
        // and so ends the loop, and the second digit is read only after a valid first one, which
        // keeps the reads inside the text.
        const int hi = Wcs_HexDigitValue(text[2 * n]);
        const int lo = hi < 0 ? -1 : Wcs_HexDigitValue(text[2 * n + 1]);
        if (lo < 0) break;
        bytes[n] = static_cast<uint8_t>(hi << 4 | lo);
      }
      return Cell_Set(c, row, bytes, n) ? ERR_NONE : ERR_OUT_OF_MEMORY;
    }
    case COLTYPE_BOOL: {
      uint8_t value;
      if (!Value_FromText(&value, sizeof(value), TYPE_INT8, nullptr, text)) return ERR_INVALID_DATA;
      return Table_SetInt(c, row, value);
    }
    case COLTYPE_REF: {
      uint32_t id;
      if (!Value_FromText(&id, sizeof(id), TYPE_NUMBER, nullptr, text)) return ERR_INVALID_DATA;
      return Table_SetInt(c, row, id);
    }
    default: {
      uint8_t value[sizeof(c->Zero)] = {};
      if (!Value_FromText(value, c->Width, c->Type, nullptr, text)) return ERR_INVALID_DATA;
      return Cell_Set(c, row, value, c->Width) ? ERR_NONE : ERR_OUT_OF_MEMORY;
    }
  }
}

ErrorCode Table_SetData(Column* c, uint32_t row, const void* data, size_t size) {
  // Size 0 is accepted and empties the cell. Otherwise a fixed-width column takes exactly Width
  // bytes, so 2 bytes for a 4-byte column are refused.
  if (!InRange(c, row) || (!data && size) || (c->Width && size && size != c->Width)) return ERR_INVALID_PARAM;
  if (size && Code(c) == COLTYPE_TEXT) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The text ends at its first zero byte, or at size if there is none, so the input needs no
    // terminator.
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, size));
    size = CutUtf8(bytes, end ? static_cast<size_t>(end - bytes) : size);
  }
  return Cell_Set(c, row, size ? data : nullptr, size) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode Table_ClearCell(Column* c, uint32_t row) {
  if (!InRange(c, row)) return ERR_INVALID_PARAM;
  return Cell_Set(c, row, nullptr, 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

ErrorCode Table_SetIdList(Column* c, uint32_t row, const Array* ids) {
  if (c && Code(c) != COLTYPE_ID_LIST) return ERR_NOT_SUPPORTED;
  if (!InRange(c, row)) return ERR_INVALID_PARAM;
  // A null array and an empty one both clear the cell.
  const size_t size = ids ? Array_Size(ids) : 0;
  return Cell_Set(c, row, size ? ids->Begin : nullptr, size) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}
