// Start-up with a large config.xml: a Context created and started over a
// file whose configuration store holds many named texts (a long history of
// recent items, say), then destroyed. The store looks entries up through
// its index, so the time grows with the number of entries, not faster.
//   build/<dir>/bench/bench_config [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/context/app_hooks.h"
#include "framework/context/config.h"
#include "framework/context/platform.h"

namespace {

// A data folder of its own, holding a config.xml with entries named texts.
std::string MakeDataFolder(int entries) {
  char pattern[] = "/tmp/velmora-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "";
  std::ofstream out(folder + "/config.xml", std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CONFIG Lang=\"EN\">\r\n  <CFGX";
  for (int i = 0; i < entries; ++i)
    out << " Item" << i << "=\"http://media.example/station/" << i << "/stream.mp3?quality=high\"";
  out << "/>\r\n</CONFIG>\r\n";
  return folder;
}

void StartWithEntries(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string folder = MakeDataFolder(entries);
  setenv("VELMORA_DATA_DIR", folder.c_str(), 1);
  setenv("VELMORA_REGISTRY", (folder + "/registry.txt").c_str(), 1);
  for (auto _ : state) {
    Context* context = Context_Create(nullptr, App_SetIdentity);
    if (Context_Start(context, nullptr) != ERR_NONE || !Config_GetString(context, u"Item0"))
      state.SkipWithError("config.xml was not read");
    Context_Destroy(context);
  }
  state.counters["entries"] = entries;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(StartWithEntries)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
