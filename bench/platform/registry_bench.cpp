// Reading a large registry store: a file with one key of many values, read
// whole on first use. Keys and values are looked up through indexes, so
// the time grows with the size of the file, not with its square.
//   build/<dir>/bench/bench_registry
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/registry_store.h"

namespace {

std::string WriteStore(const std::string& path, int values) {
  std::ofstream out(path, std::ios::binary);
  out << "; registry store\n[HKLM\\SOFTWARE\\Velmora\\PLAY]\n";
  for (int i = 0; i < values; ++i) out << i << "=dword:0000002A\n";
  return path;
}

void ReadLargeStore(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  char pattern[] = "/tmp/velmora-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
  // Two copies: switching between them makes every read a first read.
  const std::string files[2] = {WriteStore(folder + "/a.txt", values), WriteStore(folder + "/b.txt", values)};
  int which = 0;
  for (auto _ : state) {
    setenv("VELMORA_REGISTRY", files[which ^= 1].c_str(), 1);
    PlatRegKey key;
    uint32_t v = 0;
    if (PlatReg_OpenKey(PlatRegHive::LocalMachine, u"SOFTWARE\\Velmora\\PLAY", false, &key) != ERR_NONE ||
        PlatReg_ReadDword(&key, u"0", &v) != ERR_NONE || v != 42)
      state.SkipWithError("the store was not read");
  }
  state.counters["values"] = values;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(ReadLargeStore)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
