/*
 * Writes a table database as text with one JSON object per line, and builds a database back from
 * such text. On the way out, the dump walks the tree of tables and columns, CellValue renders the
 * cells and Render joins them under sorted keys. On the way in, Parser turns a line into a Value
 * tree, which DbJson_Build applies through SetCell. Both directions must agree on how FOURCC ids
 * become characters and on which cell types are numbers, text or hex. The entry points that take
 * raw bytes create a database and a memory stream themselves and release both before returning.
 */
#include "devsupport/db_json.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "library/query.h"
#include "platform/os/charset.h"

namespace {

// --- writing -------------------------------------------------------------------

std::string Hex4(uint32_t unit) {
  // Backslash, u, four digits and the terminator take seven bytes; the caller passes a UTF-16
  // unit, so four digits are enough.
  char buf[8];
  std::snprintf(buf, sizeof(buf), "\\u%04x", unit);
  return buf;
}

// A JSON string from UTF-16 units.
std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\t': out += "\\t"; break;
      case u'\b': out += "\\b"; break;
      case u'\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c >= 0x7F) out += Hex4(c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A FOURCC as its four characters; keys of a line are kept as these bytes,
// so that std::map orders them as the model's sorted keys do.
std::string FourCCBytes(FourCC id) {
  std::string s(4, '\0');
  // The lowest byte comes first, so 0x44434241 gives "ABCD"; FourCCOf reverses this.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(id >> (8 * i) & 0xFF);
  return s;
}
std::string QuoteBytes(const std::string& latin1) {
  std::u16string units;
  for (unsigned char c : latin1) units += static_cast<char16_t>(c);
  return Quote(units);
}

std::string Hex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return "\"" + out + "\"";
}

using Line = std::map<std::string, std::string>;  // key bytes -> rendered value

// Values are inserted as they stand and must already be valid JSON; only the keys are quoted here.
// The result ends in a newline, which a caller nesting it in another object has to remove.
std::string Render(const Line& line) {
  std::string out = "{";
  for (const auto& [key, value] : line) {
    if (out.size() > 1) out += ", ";
    out += QuoteBytes(key) + ": " + value;
  }
  return out + "}\n";
}

// The rendered value of a cell, "" when it is empty.
std::string CellValue(Column* c, uint32_t row) {
  size_t size;
  const auto* data = static_cast<const uint8_t*>(Table_GetData(c, row, &size));
  // An empty result means the cell is left out of its row, so false, an empty text and all-zero
  // fixed-width data leave no trace in the dump.
  switch (Type_Code(c->Type)) {
    case COLTYPE_BOOL:
      return Table_GetInt(c, row) ? "1" : "";
    case COLTYPE_TEXT: {
      const size_t length = std::strlen(reinterpret_cast<const char*>(data));
      if (!length) return "";
      // UTF-8 never needs more UTF-16 units than it has bytes, so length + 1 units always suffice.
      std::u16string wide(length + 1, u'\0');
      size_t written = 0;
      if (PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, reinterpret_cast<const char*>(data), length, wide.data(),
                             wide.size(), &written) != ERR_NONE)
        return "\"?\"";
      wide.resize(written);
      return Quote(wide);
    }
    // A list is dropped only when it has no bytes; unlike the fixed-width types below, one made of
    // zeros is still written.
    case COLTYPE_ID_LIST:
      return size ? Hex(data, size) : "";
    default:
      break;
  }
  bool empty = true;
  for (size_t i = 0; i < size; ++i) empty = empty && !data[i];
  if (empty) return "";
  // Widths that fit an integer become JSON numbers; other widths become a hex string, which
  // SetCell tells apart by the kind of the value.
  if (size == 1 || size == 2 || size == 4) return std::to_string(Table_GetInt(c, row));
  return Hex(data, size);
}

// --- reading -------------------------------------------------------------------

struct Value {
  // Selects which of the fields below holds the value; arrays, booleans and null have no
  // representation.
  enum Kind { kNumber, kString, kObject } kind = kNumber;
  int64_t number = 0;
  std::u16string text;
  std::map<std::string, Value> members;  // keys as Latin-1 bytes (FOURCCs) or ASCII
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive-descent reader over one line. It keeps a reference to the text, which must outlive it.
// After a method returns false, error may still be empty, as when the text ends where a value
// should start.
struct Parser {
  const std::string& s;
  size_t pos = 0;
  std::string error;

  void Blank() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r')) ++pos;
  }
  bool Expect(char c) {
    // Blanks are skipped before the comparison, so callers need not do it ahead of punctuation or
    // an opening quote.
    Blank();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    error = std::string("expected '") + c + "' at " + std::to_string(pos);
    return false;
  }
  // Appends to out rather than replacing it. Plain bytes gather in raw and are converted in runs,
  // because a multi-byte UTF-8 sequence must reach the converter whole.
  bool String(std::u16string* out) {
    if (!Expect('"')) return false;
    std::string raw;
    while (pos < s.size() && s[pos] != '"') {
      if (s[pos] != '\\') {
        raw += s[pos++];
        continue;
      }
      // Escapes are rare: flush what came before as UTF-8.
      if (++pos >= s.size()) break;
      const char e = s[pos++];
      char16_t unit = 0;
      switch (e) {
        case 'n': unit = u'\n'; break;
        case 'r': unit = u'\r'; break;
        case 't': unit = u'\t'; break;
        case 'b': unit = u'\b'; break;
        case 'f': unit = u'\f'; break;
        case 'u':
          for (int i = 0; i < 4; ++i, ++pos) {
            const int digit = pos < s.size() ? HexDigit(s[pos]) : -1;
            if (digit < 0) {
              error = "bad escape at " + std::to_string(pos);
              return false;
            }
            unit = static_cast<char16_t>(unit << 4 | digit);
          }
          break;
        // Covers the quote, the backslash and the slash, which stand for themselves.
        default: unit = static_cast<char16_t>(e); break;
      }
      // The pending run has to go out before the escaped unit, or the characters would change
      // order.
      AppendUtf8(out, raw);
      raw.clear();
      *out += unit;
    }
    AppendUtf8(out, raw);
    // A string cut off by the end of the line also arrives here, and Expect records the error.
    return Expect('"');
  }
  static void AppendUtf8(std::u16string* out, const std::string& raw) {
    if (raw.empty()) return;
    std::u16string wide(raw.size() + 1, u'\0');
    size_t written = 0;
    (void)PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, raw.data(), raw.size(), wide.data(), wide.size(), &written);
    *out += wide.substr(0, written);
  }
  bool Parse(Value* v) {
    Blank();
    if (pos >= s.size()) return false;
    if (s[pos] == '"') {
      v->kind = Value::kString;
      return String(&v->text);
    }
    if (s[pos] == '{') {
      v->kind = Value::kObject;
      ++pos;
      Blank();
      // An empty object needs its own exit because the loop below demands a key first; a live row
      // with only empty cells is dumped this way.
      if (pos < s.size() && s[pos] == '}') return ++pos, true;
      do {
        std::u16string key;
        if (!String(&key) || !Expect(':')) return false;
        std::string bytes;
        // Undoes QuoteBytes by keeping the low byte of each unit, so keys compare equal to
        // FourCCBytes.
        for (char16_t c : key) bytes += static_cast<char>(c & 0xFF);
        if (!Parse(&v->members[bytes])) return false;
        Blank();
      } while (pos < s.size() && s[pos] == ',' && ++pos);
      return Expect('}');
    }
    v->kind = Value::kNumber;
    size_t used = 0;
    try {
      // stoll throws both for text that is not a number and for one beyond 64 bits; used then
      // tells how far to advance.
      v->number = std::stoll(s.substr(pos), &used);
    } catch (...) {
      error = "bad value at " + std::to_string(pos);
      return false;
    }
    pos += used;
    return true;
  }
};

// Text shorter than four characters leaves the high bytes zero ("AB" gives 0x4241); characters
// past the fourth are ignored.
FourCC FourCCOf(const std::u16string& text) {
  FourCC id = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) id |= static_cast<FourCC>(text[i] & 0xFF) << (8 * i);
  return id;
}

// A key that is present but not a number counts as absent.
int64_t NumberOf(const Value& object, const char* key, int64_t otherwise) {
  auto it = object.members.find(key);
  return it == object.members.end() || it->second.kind != Value::kNumber ? otherwise : it->second.number;
}

// Decoding stops at the first pair that is not hex, and a lone last digit is dropped: "0aff1"
// gives 0A FF.
std::vector<uint8_t> Bytes(const std::u16string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(static_cast<char>(hex[i])), lo = HexDigit(static_cast<char>(hex[i + 1]));
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

ErrorCode SetCell(Column* c, uint32_t row, const Value& v) {
  const uint32_t code = Type_Code(c->Type);
  // Taken for any column type, and cut to 32 bits: -1 is stored as 0xFFFFFFFF.
  if (v.kind == Value::kNumber) return Table_SetInt(c, row, static_cast<uint32_t>(v.number));
  if (v.kind != Value::kString) return ERR_INVALID_PARAM;
  if (code == COLTYPE_TEXT) return Table_SetText(c, row, v.text.c_str());
  std::vector<uint8_t> bytes = Bytes(v.text);
  // Fixed-width data is padded with zeros or cut to the column's width; an id list keeps its own
  // length.
  if (code != COLTYPE_ID_LIST) bytes.resize(c->Width, 0);
  return Table_SetData(c, row, bytes.data(), bytes.size());
}

}  // namespace

// Must run on a context before nodes of these classes are created in it, as DbJson_DumpBytes and
// DbJson_QueryBytes do.
void DbJson_RegisterClasses(Context* context) {
  Class_Register(context, g_StreamClasses, nullptr);
  Class_Register(context, g_MemoryStreamClasses, nullptr);
  Class_Register(context, g_TableClasses, nullptr);
}

// Each table line is followed by its columns and then its live rows, the order DbJson_Build relies
// on. After a failed load, the tables present in the database are still written before the error
// status.
std::string DbJson_Dump(Database* db, const std::string& header, ErrorCode result, bool complete) {
  std::string out;
  // The class line quotes the first four bytes of header, so it is left out when fewer than twelve
  // bytes were given or reading failed.
  if (header.size() >= 12 && result != ERR_READ) {
    out += Render({{"class", QuoteBytes(header.substr(0, 4))},
                   {"flags", std::to_string(db->Base.NodeFlags)},
                   {"id", QuoteBytes(FourCCBytes(db->Base.NodeId))}});
  }
  for (TreeNode* t = db->Base.Base.FirstChild; t; t = t->Next) {
    auto* table = reinterpret_cast<Table*>(t);
    out += Render({{"capacity", std::to_string(table->Capacity)},
                   {"flags", std::to_string(table->Base.NodeFlags)},
                   {"live", std::to_string(table->LiveCount)},
                   {"table", QuoteBytes(FourCCBytes(table->Base.NodeId))}});
    for (TreeNode* n = t->FirstChild; n; n = n->Next) {
      auto* c = reinterpret_cast<Column*>(n);
      Line line{{"column", QuoteBytes(FourCCBytes(c->Base.NodeId))},
                {"flags", std::to_string(c->Base.NodeFlags)},
                {"type", std::to_string(c->Type)}};
      if (Type_Code(c->Type) == COLTYPE_BOOL) line["bit"] = std::to_string(c->BitIndex);
      if (c->Base.NodeFlags & COL_REFERENCE) line["ref"] = QuoteBytes(FourCCBytes(c->RefTable));
      out += Render(line);
    }
    // Row numbering starts at 1; 0 is what Table_NewRow's caller below treats as failure.
    for (uint32_t row = 1; row < table->Capacity; ++row) {
      if (!Table_IsLive(table, row)) continue;
      Line cells;
      for (TreeNode* n = t->FirstChild; n; n = n->Next) {
        auto* c = reinterpret_cast<Column*>(n);
        std::string value = CellValue(c, row);
        if (!value.empty()) cells[FourCCBytes(c->Base.NodeId)] = value;
      }
      std::string rendered = Render(cells);
      // Drops Render's newline so that the cells object can sit inside the row's line.
      rendered.pop_back();
      out += Render({{"cells", rendered}, {"row", std::to_string(row)}});
    }
  }
  if (result != ERR_NONE)
    out += Render({{"code", std::to_string(result)}, {"status", "\"error\""}});
  else
    out += Render({{"status", complete ? "\"ok\"" : "\"incomplete\""}});
  return out;
}

std::string DbJson_DumpBytes(Context* context, const std::string& bytes) {
  auto* db = reinterpret_cast<Database*>(Node_Create(context, DATABASE_CLASS));
  Node* stream = Node_Create(context, FOURCC("MEMS"));
  if (!db || !stream) {
    if (db) Node_Release(&db->Base.Base.Base);
    Node_Release(stream);
    return "{\"code\": -2, \"status\": \"error\"}\n";
  }
  (void)Node_Set(stream, STREAM_BLOCK, bytes.data(), bytes.size());
  bool complete = false;
  const ErrorCode result = Db_Load(db, reinterpret_cast<Stream*>(stream), &complete);
  // The input doubles as the header argument, and the dump must be made before the releases below
  // because it walks the loaded tree.
  std::string out = DbJson_Dump(db, bytes, result, complete);
  Node_Release(stream);
  Node_Release(&db->Base.Base.Base);
  return out;
}

std::string DbJson_Query(Database* db, FourCC table, const std::vector<uint8_t>& tokens,
                         const std::vector<uint8_t>& keys) {
  // Tokens are 32-bit words in the machine's byte order; leftover bytes are ignored, so 10 bytes
  // give 2 words. Copying avoids reading the byte vector through a misaligned pointer.
  std::vector<uint32_t> words(tokens.size() / 4);
  std::vector<SortKey> pairs(keys.size() / sizeof(SortKey));
  // The checks keep memcpy from being given the null pointer an empty vector may return.
  if (!words.empty()) std::memcpy(words.data(), tokens.data(), words.size() * 4);
  if (!pairs.empty()) std::memcpy(pairs.data(), keys.data(), pairs.size() * sizeof(SortKey));
  Array ids{};
  const ErrorCode e = Table_Query(Table_FindTable(db, table), &ids, words.data(), words.size(), pairs.data(),
                                  pairs.size());
  std::string out;
  if (e != ERR_NONE) {
    out = "{\"code\": " + std::to_string(e) + "}\n";
  } else {
    out = "{\"ids\": [";
    for (size_t i = 0; i < Array_Count<uint32_t>(&ids); ++i)
      out += (i ? ", " : "") + std::to_string(Array_Data<uint32_t>(&ids)[i]);
    out += "]}\n";
  }
  Array_Free(&ids);
  return out;
}

std::string DbJson_QueryBytes(Context* context, const std::string& bytes, FourCC table,
                              const std::vector<uint8_t>& tokens, const std::vector<uint8_t>& keys) {
  auto* db = reinterpret_cast<Database*>(Node_Create(context, DATABASE_CLASS));
  Node* stream = Node_Create(context, FOURCC("MEMS"));
  // Stays the answer when either node could not be created.
  std::string out = "{\"code\": -2}\n";
  if (db && stream) {
    (void)Node_Set(stream, STREAM_BLOCK, bytes.data(), bytes.size());
    const ErrorCode e = Db_Load(db, reinterpret_cast<Stream*>(stream), nullptr);
    // A load error is reported in place of query results; the completeness flag is not requested
    // from Db_Load.
    out = e != ERR_NONE ? "{\"code\": " + std::to_string(e) + "}\n" : DbJson_Query(db, table, tokens, keys);
  }
  Node_Release(stream);
  if (db) Node_Release(&db->Base.Base.Base);
  return out;
}

std::string DbJson_Status(const std::string& dump) {
  const size_t end = dump.size() && dump.back() == '\n' ? dump.size() - 1 : dump.size();
  // Searching from before the final newline finds the one that precedes the last line: for
  // "a\nbc\n", end is 4, the match is at 1 and the result is "bc\n". The test on end prevents
  // wrap-around at zero.
  const size_t start = dump.rfind('\n', end ? end - 1 : 0);
  return dump.substr(start == std::string::npos ? 0 : start + 1);
}

// Applies the lines in order, with table holding the latest table line's target for the columns
// and rows after it. On failure it returns false with the line number in error, and what earlier
// lines added stays in db. Lines with none of the known keys, such as the status line, are passed
// over.
bool DbJson_Build(Database* db, const std::string& lines, std::string* error) {
  Table* table = nullptr;
  size_t number = 0;
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string text = lines.substr(at, end - at);
    at = end + 1;
    // Counted before blank lines are skipped, so the number in a message matches the text.
    ++number;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Parser parser{text};
    Value v;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (!parser.Parse(&v) || v.kind != Value::kObject) return fail(parser.error.empty() ? "not an object" : parser.error);
    const auto& m = v.members;
    if (m.count("class")) {
      if (m.count("id")) db->Base.NodeId = FourCCOf(m.at("id").text);
    } else if (m.count("table")) {
      table = Table_GetTable(db, FourCCOf(m.at("table").text), static_cast<uint32_t>(NumberOf(v, "flags", 0)));
      if (!table) return fail("table not created");
    } else if (m.count("column")) {
      if (!table) return fail("column before a table");
      const SchemaEntry entry{FourCCOf(m.at("column").text), static_cast<uint32_t>(NumberOf(v, "type", 0)),
                              static_cast<uint32_t>(NumberOf(v, "flags", 0)),
                              m.count("ref") ? FourCCOf(m.at("ref").text) : 0};
      if (!Table_AddColumn(table, &entry)) return fail("column not added");
    } else if (m.count("cells")) {
      if (!table) return fail("row before a table");
      // The row number in the text is not read; the table assigns its own, so gaps between dumped
      // rows are not reproduced from it.
      const uint32_t row = Table_NewRow(table, 0);
      if (!row) return fail("no row");
      const auto& cells = m.at("cells").members;
      // Goes by the table's columns, so a cell that names no column is ignored and a column
      // without a cell is left as Table_NewRow set it up.
      for (TreeNode* n = table->Base.Base.FirstChild; n; n = n->Next) {
        auto* c = reinterpret_cast<Column*>(n);
        auto it = cells.find(FourCCBytes(c->Base.NodeId));
        if (it != cells.end() && SetCell(c, row, it->second) != ERR_NONE) return fail("cell not set");
      }
      // Committed only after the cells are set; an earlier failure returns without committing the
      // row.
      if (Table_CommitRow(table, row, true) != ERR_NONE) return fail("row not committed");
    }
  }
  return true;
}
