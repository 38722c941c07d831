// Queries as outside data (a smart list's stored words): the input becomes
// sort keys and query words, run over a small fixed library holding every
// kind of column (bools, plain, coded and sparse numbers, plain and sparse
// texts, keyword lists, playlists referring to items, a deleted row).
//
// Input: byte 0 picks the table (bits 0-1) and the number of sort keys
// (bits 2-3); each key is then two bytes (a column of the table or any
// word, and its flags). The rest are words: a byte below 0xF0 picks a word
// of a vocabulary (tokens, column and table names, small numbers, short
// texts), 0xF0-0xFF is followed by a raw little-endian word.
//
// What must hold: an error leaves no ids; an answer holds live rows only,
// each once; without keys they ascend, and keys without the distinct flag
// only reorder the answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "library/media_library.h"
#include "library/query.h"
#include "tests/library/sink_stream.h"

namespace {

struct Library {
  Context ctx{};
  Database* db = nullptr;
  Table* tables[LIBRARY_TABLE_COUNT] = {};

  Library() {
    Context_Init(&ctx, nullptr, nullptr, nullptr);
    Sink_RegisterClasses(&ctx);
    db = reinterpret_cast<Database*>(Node_Create(&ctx, DATABASE_CLASS));
    if (!db) abort();
    for (size_t i = 0; i < LIBRARY_TABLE_COUNT; ++i) {
      tables[i] = Table_GetTable(db, g_LibrarySchema[i].Id, 0);
      if (!tables[i] || !Table_ApplySchema(tables[i], g_LibrarySchema[i].Columns)) abort();
    }
    Fill();
  }

  static void Check(ErrorCode e) {
    if (e != ERR_NONE) abort();
  }
  static Column* Col(Table* t, const char* id) { return Table_FindColumn(t, FourCCFromChars(id[0], id[1], id[2], id[3])); }

  void Fill() {
    Table *items = tables[0], *words = tables[1], *lists = tables[2];
    const char16_t* keywords[] = {u"live", u"LIVE ", u"demo"};
    for (const char16_t* k : keywords) {
      const uint32_t row = Table_NewRow(words, 0);
      Check(Table_SetText(Col(words, "TIT2"), row, k));
      Check(Table_CommitRow(words, row, false));
    }
    const char16_t* artists[] = {u"ABBA", u"Abba", u"", u"Queen", u"\u00c9dith", u"abba ", u"Zappa"};
    const char16_t* albums[] = {u"Arrival", u"arrival", u"Jazz", u"", u"Jazz"};
    for (uint32_t i = 0; i < 12; ++i) {
      const uint32_t row = Table_NewRow(items, 0);
      Check(Table_SetText(Col(items, "PATH"), row, u"\\Music\\"));
      const char16_t name[] = {u'f', static_cast<char16_t>(u'a' + i), 0};
      Check(Table_SetText(Col(items, "FILE"), row, name));
      Check(Table_SetText(Col(items, "TIT2"), row, i % 3 ? u"Song" : u"song of songs"));
      Check(Table_SetText(Col(items, "TPE1"), row, artists[i % 7]));
      Check(Table_SetText(Col(items, "TALB"), row, albums[i % 5]));
      Check(Table_SetInt(Col(items, "SCUT"), row, i % 2));
      Check(Table_SetInt(Col(items, "NETS"), row, i % 4 == 3 ? 2 : 0));
      Check(Table_SetInt(Col(items, "PLYC"), row, i % 3 ? i * 7 : 0));
      Check(Table_SetInt(Col(items, "PLYD"), row, i % 3 ? 0xFFFFFF00u + i : 0));
      Check(Table_SetInt(Col(items, "TRCK"), row, 12 - i));
      Check(Table_SetInt(Col(items, "TDSK"), row, i % 5 == 0 ? 2 : 0));
      const uint32_t keys[] = {1 + i % 3, 3};
      Check(Table_SetData(Col(items, "KEYW"), row, keys, (i % 3) * sizeof(uint32_t)));
      Check(Table_CommitRow(items, row, true));
    }
    Table_DeleteRow(items, 5, true);
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t row = Table_NewRow(lists, 0);
      Check(Table_SetText(Col(lists, "TIT2"), row, i ? u"Two" : u"One"));
      const uint32_t entries[] = {2, 7, 2, 11};
      Check(Table_SetData(Col(lists, "ITEM"), row, entries + i, (3 - i) * sizeof(uint32_t)));
      Check(Table_CommitRow(lists, row, false));
    }
  }
};

// Words a byte below 0xF0 stands for.
const uint32_t kVocabulary[] = {
    QUERY_ALL, QUERY_NONE, QUERY_LIST, QUERY_SAND, QUERY_SOR, QUERY_SEND, QUERY_JOIN, QUERY_FIELD,
    QUERY_TRUE, QUERY_FALSE, QUERY_AND, QUERY_OR, QUERY_END, QUERY_NOT, QUERY_EQ, QUERY_LS,
    QUERY_GT, QUERY_IS, QUERY_STARTS, QUERY_CONTAINS, QUERY_SELECT, QUERY_INT, QUERY_NOW, QUERY_STR,
    FOURCC("DICT"), FOURCC("KWDS"), FOURCC("PLST"), FOURCC("ITEM"), FOURCC("KEYW"), FOURCC("TPE1"), FOURCC("TALB"),
    FOURCC("TIT2"), FOURCC("SCUT"), FOURCC("NETS"), FOURCC("PLYC"), FOURCC("PLYD"), FOURCC("TRCK"), FOURCC("TDSK"),
    FOURCC("PATH"), FOURCC("MISS"), 0, 1, 2, 3, 5, 7, 11, 12, 13, 0xFFFFFFFFu,
    FOURCC("abba"), FOURCC("Jazz"), FOURCC("s\0\0\0"), FOURCC("live"), FOURCC("\xc3\x89" "d\0"),
};
constexpr size_t kVocabularySize = sizeof(kVocabulary) / sizeof(kVocabulary[0]);

uint32_t Word(const uint8_t* data, size_t size, size_t* at) {
  const uint8_t b = data[(*at)++];
  if (b < 0xF0) return kVocabulary[b % kVocabularySize];
  uint32_t w = 0;
  const size_t n = std::min<size_t>(4, size - *at);
  std::memcpy(&w, data + *at, n);
  *at += n;
  return w;
}

std::vector<uint32_t> Run(Table* t, const std::vector<uint32_t>& words, const std::vector<SortKey>& keys) {
  Array ids{};
  const ErrorCode e = Table_Query(t, &ids, words.data(), words.size(), keys.data(), keys.size());
  std::vector<uint32_t> out(Array_Data<uint32_t>(&ids), Array_Data<uint32_t>(&ids) + Array_Count<uint32_t>(&ids));
  Array_Free(&ids);
  if (e != ERR_NONE && !out.empty()) abort();
  for (uint32_t id : out)
    if (!Table_IsLive(t, id)) abort();
  std::vector<uint32_t> sorted = out;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Library library;
  if (size == 0 || size > 4096) return 0;
  const size_t which = data[0] & 3;  // items, keywords, playlists, smart lists
  Table* t = library.tables[which];
  size_t at = 1;
  std::vector<SortKey> keys;
  bool distinct = false;
  for (size_t k = (data[0] >> 2) & 3; k > 0 && at + 2 <= size; --k, at += 2) {
    const uint32_t column = data[at] < 0xF0 ? kVocabulary[data[at] % kVocabularySize] : data[at];
    keys.push_back({column, data[at + 1]});
  }
  if (!keys.empty()) distinct = (keys[0].Flags & SORT_DISTINCT) != 0;
  std::vector<uint32_t> words;
  while (at < size) words.push_back(Word(data, size, &at));
  const std::vector<uint32_t> plain = Run(t, words, {});
  if (!std::is_sorted(plain.begin(), plain.end())) abort();
  std::vector<uint32_t> ordered = Run(t, words, keys);
  if (!distinct) {
    std::sort(ordered.begin(), ordered.end());
    if (ordered != plain) abort();
  } else {
    for (uint32_t id : ordered)
      if (!std::binary_search(plain.begin(), plain.end(), id)) abort();
  }
  return 0;
}
