// Opening every member of a large archive whose members were written with
// data descriptors (zero sizes in their local headers, the real ones only in
// the central directory, as zip writers that cannot seek make them): the
// directory is read once per archive stream, so the time grows with the
// number of members, not with its square.
//   build/<dir>/bench/bench_zip
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "framework/context/app_hooks.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/stream/zip.h"

namespace {

void Put(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// An archive of count stored members "m<i>.txt" holding "member <i>", each
// with a data descriptor.
std::string DescriptorArchive(int count) {
  std::string zip, directory;
  for (int i = 0; i < count; ++i) {
    // Appended piece by piece: "literal" + std::string makes GCC 12 warn
    // wrongly (-Wrestrict) in optimised builds.
    std::string name = "m", data = "member ";
    name += std::to_string(i);
    name += ".txt";
    data += std::to_string(i);
    const auto offset = static_cast<uint32_t>(zip.size());
    zip += "PK\x03\x04";
    Put(&zip, 20, 2);
    Put(&zip, 0x0008, 2);  // sizes in the data descriptor
    Put(&zip, 0, 2);       // stored
    Put(&zip, 0, 4);
    Put(&zip, 0, 4);  // CRC (not checked when reading)
    Put(&zip, 0, 4);
    Put(&zip, 0, 4);
    Put(&zip, static_cast<uint32_t>(name.size()), 2);
    Put(&zip, 0, 2);
    zip += name + data;
    zip += "PK\x07\x08";
    Put(&zip, 0, 4);
    Put(&zip, static_cast<uint32_t>(data.size()), 4);
    Put(&zip, static_cast<uint32_t>(data.size()), 4);

    directory += "PK\x01\x02";
    Put(&directory, 20, 2);
    Put(&directory, 20, 2);
    Put(&directory, 0x0008, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 4);
    Put(&directory, 0, 4);
    Put(&directory, static_cast<uint32_t>(data.size()), 4);
    Put(&directory, static_cast<uint32_t>(data.size()), 4);
    Put(&directory, static_cast<uint32_t>(name.size()), 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 4);
    Put(&directory, offset, 4);
    directory += name;
  }
  const auto directoryAt = static_cast<uint32_t>(zip.size());
  zip += directory;
  zip += "PK\x05\x06";
  Put(&zip, 0, 4);
  Put(&zip, static_cast<uint32_t>(count), 2);
  Put(&zip, static_cast<uint32_t>(count), 2);
  Put(&zip, static_cast<uint32_t>(directory.size()), 4);
  Put(&zip, directoryAt, 4);
  Put(&zip, 0, 2);
  return zip;
}

void OpenEveryMember(benchmark::State& state) {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    return c;
  }();
  const int count = static_cast<int>(state.range(0));
  const std::string zip = DescriptorArchive(count);
  for (auto _ : state) {
    Stream* archive = reinterpret_cast<Stream*>(Node_Create(context, FOURCC("MEMS")));
    (void)Node_Set(&archive->Base, STREAM_BLOCK, zip.data(), zip.size());
    ZipDir dir;
    int opened = 0;
    if (Zip_OpenArchive(&dir, archive, true)) {
      filepos_t offset;
      while (Zip_NextEntry(&dir, nullptr, 0, &offset, nullptr)) {
        Stream* member = Zip_OpenEntry(archive, offset, false);
        if (member) {
          char text[32];
          size_t got = 0;
          (void)Stream_Read(member, text, sizeof(text), &got);
          opened += got > 0;
          Stream_Close(member);
        }
      }
    }
    Stream_Close(archive);
    if (opened != count) state.SkipWithError("a member did not open");
  }
  state.counters["members"] = count;
}
BENCHMARK(OpenEveryMember)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
