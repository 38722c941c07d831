// The library browser at a library of 100,000 items (bench_library.h),
// opened from library.db in the data folder, with targets:
//   QueryForPane   the item pane's rows under a genre selection and a
//                  selection of five years, sorted by title (50 ms)
//   ArtistValues   the album artists merged with the artists (100 ms)
//   GetItemInt     one integer cell of an item (1 us)
// The counter rows is the number of ids (or entries) answered.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/library/bench_library.h"
#include "library/library_manager.h"

namespace {

using namespace bench_library;

// The library opened with its manager and the player's browser, panes for
// genre, year and items (the item pane sorts by title).
struct BrowserRun {
  LibraryRun run;
  LibraryBrowser* browser = nullptr;
  int32_t items = 0;
  BrowserRun() {
    if (!PrepareDataFolder()) return;
    Class_Register(run.ctx(), g_LibraryManagerClasses, nullptr);
    browser = Library_GetBrowser(Library_FindManager(run.ctx()), LIBRARY_PLAYER_KEY);
    // The library must hold every item of the file, not open empty.
    if (browser && browser->LibraryNode->Dict->LiveCount != kItems) browser = nullptr;
    int32_t genre = 0, year = 0;
    if (!browser || Library_AddPane(browser, nullptr, nullptr, &genre) != ERR_NONE ||
        Library_AddPane(browser, nullptr, nullptr, &year) != ERR_NONE ||
        Library_AddPane(browser, nullptr, nullptr, &items) != ERR_NONE) {
      browser = nullptr;
      return;
    }
    Array values{};
    const char16_t* rock = u"Rock";
    const char16_t* years[] = {u"1970", u"1971", u"1972", u"1973", u"1974"};
    const SortKey byTitle{FOURCC("TIT2"), 0};
    Array keys{};
    bool ok = Array_Append(&values, &rock, sizeof(rock), 0) &&
              Library_SetPaneSelection(browser, genre, FOURCC("TCON"), false, &values) == ERR_NONE;
    Array_Clear(&values);
    ok = ok && Array_Append(&values, years, sizeof(years), 0) &&
         Library_SetPaneSelection(browser, year, FOURCC("TYER"), true, &values) == ERR_NONE &&
         Array_Append(&keys, &byTitle, sizeof(byTitle), 0) &&
         Library_SetPaneFilter(browser, items, nullptr, &keys, 0) == ERR_NONE;
    Array_Free(&values);
    Array_Free(&keys);
    if (!ok) browser = nullptr;
  }
};

BrowserRun& Run() {
  static BrowserRun run;
  return run;
}

void BM_QueryForPane(benchmark::State& state) {
  BrowserRun& r = Run();
  if (!r.browser) return state.SkipWithError("library not opened");
  size_t rows = 0;
  for (auto _ : state) {
    Array ids{};
    if (Library_QueryForPane(r.browser, LIBRARY_ITEMS, r.items, nullptr, &ids) != ERR_NONE)
      state.SkipWithError("query failed");
    rows = Array_Count<uint32_t>(&ids);
    Array_Free(&ids);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_QueryForPane)->Unit(benchmark::kMillisecond);

void BM_ArtistValues(benchmark::State& state) {
  BrowserRun& r = Run();
  if (!r.browser) return state.SkipWithError("library not opened");
  // A browser of its own whose one pane has no filter: every item counts.
  LibraryBrowser* browser = Library_GetBrowser(Library_FindManager(r.run.ctx()), 1);
  int32_t pane = 0;
  if (!browser || Library_AddPane(browser, nullptr, nullptr, &pane) != ERR_NONE) return state.SkipWithError("no pane");
  size_t rows = 0;
  for (auto _ : state) {
    Array out{};
    int32_t tagged = 0;
    if (Library_GetColumnValues(browser, pane, &out, &tagged, FOURCC("TPE2"), false) != ERR_NONE || !tagged)
      state.SkipWithError("values failed");
    rows = Array_Count<ColumnValueEntry>(&out);
    Array_Free(&out);
  }
  state.counters["rows"] = static_cast<double>(rows);
  (void)Library_RemovePane(browser, pane);
}
BENCHMARK(BM_ArtistValues)->Unit(benchmark::kMillisecond);

void BM_GetItemInt(benchmark::State& state) {
  BrowserRun& r = Run();
  if (!r.browser) return state.SkipWithError("library not opened");
  int32_t item = 1, sum = 0;
  for (auto _ : state) {
    int32_t value = 0;
    (void)Library_GetItemInt(r.browser, item, FOURCC("TRCK"), &value);
    sum += value;
    item = item % static_cast<int32_t>(kItems) + 1;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GetItemInt)->Unit(benchmark::kNanosecond);

}  // namespace
