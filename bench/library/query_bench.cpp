// Queries and the media library's file at a library of 100,000 items by
// 5,000 artists on 10,000 albums (bench_library.h), with targets:
//   IsArtist          'IS__' on TPE1, one artist's 20 items (2 ms)
//   ContainsTitle     'CONT' on TIT2 (50 ms)
//   ArtistAndAlbum    'SAND' of two 'IS__', sorted by TALB then TRCK (20 ms)
//   SortByTitle       every item sorted by TIT2 (50 ms)
//   DistinctAlbums    TALB distinct: one row per album (50 ms)
//   Open              Library_Open of library.db in the data folder (0.5 s)
//   Close             the close: compact, save to memory, replace the file (1 s)
// The counter rows is the number of ids a query answered.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/library/bench_library.h"
#include "library/media_library.h"
#include "library/query.h"

namespace {

using namespace bench_library;

Table* Items() {
  static DbPtr db = Load(SavedLibrary());
  return db ? Table_FindTable(db.get(), FOURCC("DICT")) : nullptr;
}

// Words of a query, built with the library's builders.
class Words {
 public:
  Words& Token(FourCC token) { ok_ &= Query_AddToken(&words_, token) != 0; return *this; }
  Words& Text(FourCC column, FourCC test, const char16_t* text) {
    ok_ &= Query_AddField(&words_, column) && Query_AddToken(&words_, test) && Query_AddString(&words_, text);
    return *this;
  }
  ~Words() { Array_Free(&words_); }
  const uint32_t* data() const { return ok_ ? Array_Data<uint32_t>(&words_) : nullptr; }
  size_t size() const { return Array_Count<uint32_t>(&words_); }

 private:
  Array words_{};
  bool ok_ = true;
};

void RunQuery(benchmark::State& state, const Words* words, std::vector<SortKey> keys) {
  Table* items = Items();
  if (!items || (words && !words->data())) {
    state.SkipWithError("library or query not built");
    return;
  }
  size_t rows = 0;
  for (auto _ : state) {
    Array ids{};
    if (Table_Query(items, &ids, words ? words->data() : nullptr, words ? words->size() : 0, keys.data(),
                    keys.size()) != ERR_NONE)
      state.SkipWithError("query failed");
    rows = Array_Count<uint32_t>(&ids);
    Array_Free(&ids);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_IsArtist(benchmark::State& state) {
  Words words;
  words.Text(FOURCC("TPE1"), QUERY_IS, u"Artist 1234");
  RunQuery(state, &words, {});
}
BENCHMARK(BM_IsArtist)->Unit(benchmark::kMillisecond);

void BM_ContainsTitle(benchmark::State& state) {
  Words words;
  words.Text(FOURCC("TIT2"), QUERY_CONTAINS, u"NUMBER 4242");
  RunQuery(state, &words, {});
}
BENCHMARK(BM_ContainsTitle)->Unit(benchmark::kMillisecond);

void BM_ArtistAndAlbum(benchmark::State& state) {
  Words words;
  words.Token(QUERY_SAND)
      .Text(FOURCC("TPE1"), QUERY_IS, u"artist 77")
      .Text(FOURCC("TALB"), QUERY_IS, u"album 5077")
      .Token(QUERY_SEND);
  RunQuery(state, &words, {{FOURCC("TALB"), 0}, {FOURCC("TRCK"), 0}});
}
BENCHMARK(BM_ArtistAndAlbum)->Unit(benchmark::kMillisecond);

void BM_SortByTitle(benchmark::State& state) { RunQuery(state, nullptr, {{FOURCC("TIT2"), 0}}); }
BENCHMARK(BM_SortByTitle)->Unit(benchmark::kMillisecond);

void BM_DistinctAlbums(benchmark::State& state) { RunQuery(state, nullptr, {{FOURCC("TALB"), SORT_DISTINCT}}); }
BENCHMARK(BM_DistinctAlbums)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!PrepareDataFolder()) state.SkipWithError("no data folder");
    auto* run = new LibraryRun;
    state.ResumeTiming();
    if (Library_Open(run->lib) != ERR_NONE) state.SkipWithError("not opened");
    state.PauseTiming();
    if (run->lib->Dict->LiveCount != kItems) state.SkipWithError("opened without its items");
    Library_Close(run->lib);
    delete run;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Close(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!PrepareDataFolder()) state.SkipWithError("no data folder");
    auto* run = new LibraryRun;
    Table* items = Library_Open(run->lib) == ERR_NONE ? run->lib->Dict : nullptr;
    if (items && items->LiveCount != kItems) items = nullptr;
    for (uint32_t row = 7; items && row < kItems; row += kItems / 1000) Table_DeleteRow(items, row, true);
    if (!items) state.SkipWithError("not opened");
    state.ResumeTiming();
    Library_Close(run->lib);
    state.PauseTiming();
    if (std::filesystem::file_size(std::string(getenv("VELMORA_DATA_DIR")) + "/library.db") >= SavedLibrary().size())
      state.SkipWithError("not saved");
    delete run;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Close)->Unit(benchmark::kMillisecond);

}  // namespace
