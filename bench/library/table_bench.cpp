// The content-table engine at a library of 100,000 items by 5,000 artists
// on 10,000 albums, with the media library's tables and columns:
//   AddRow            one more item with all its cells, committed with its
//                     key checked (target: 2 ms)
//   Load              Db_Load of the saved library from memory (0.3 s)
//   CompactAndSave    Db_CompactAll and Db_Save after 1,000 items were
//                     deleted with their references (0.5 s)
//   Build             the library from nothing; counters: memory held by
//                     the database (mallinfo2 difference, 48 MB) and the
//                     size of its file (16 MB)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/library/bench_library.h"

namespace {

using namespace bench_library;

// Bytes allocated: the arenas' blocks in use and the blocks of their own
// mappings (large arrays).
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_Build(benchmark::State& state) {
  size_t memory = 0, file = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    DbPtr db = BuildLibrary();
    if (!db) {
      state.SkipWithError("library not built");
      return;
    }
    memory = HeapInUse() - before;
    file = Save(db.get()).size();
  }
  state.counters["memory_MB"] = static_cast<double>(memory) / (1 << 20);
  state.counters["file_MB"] = static_cast<double>(file) / (1 << 20);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddRow(benchmark::State& state) {
  DbPtr db = Load(SavedLibrary());
  if (!db) {
    state.SkipWithError("library not loaded");
    return;
  }
  Table* dict = Table_FindTable(db.get(), FOURCC("DICT"));
  uint32_t next = kItems;
  for (auto _ : state)
    if (!AddItem(dict, next++)) state.SkipWithError("row not added");
}
BENCHMARK(BM_AddRow)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_Load(benchmark::State& state) {
  const std::string& file = SavedLibrary();
  for (auto _ : state) {
    DbPtr db = Load(file);
    if (!db) state.SkipWithError("library not loaded");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_CompactAndSave(benchmark::State& state) {
  const std::string& file = SavedLibrary();
  for (auto _ : state) {
    state.PauseTiming();
    DbPtr db = Load(file);
    Table* dict = db ? Table_FindTable(db.get(), FOURCC("DICT")) : nullptr;
    for (uint32_t row = 7; dict && row < kItems; row += kItems / 1000) Table_DeleteRow(dict, row, true);
    std::string out;
    Stream* sink = Sink_Open(&TheWorld().ctx, &out);
    state.ResumeTiming();
    Db_CompactAll(db.get());
    if (Db_Save(db.get(), sink) != ERR_NONE) state.SkipWithError("not saved");
    state.PauseTiming();
    Node_Release(&sink->Base);
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CompactAndSave)->Unit(benchmark::kMillisecond);

}  // namespace
