// Zip archives come from outside: skin packages and language archives
// beside the program. The input is an archive read through a memory
// stream: every entry is listed, every member opened and read whole, then
// read again after seeking back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/app_hooks.h"
#include "framework/context.h"
#include "framework/stream.h"
#include "framework/zip.h"

namespace {

// Members claiming more than this many bytes are read only this far: the
// sizes are outside data too.
constexpr filepos_t kReadLimit = 1 << 20;

void ReadMember(Stream* member) {
  static uint8_t buffer[8192];
  filepos_t total = 0;
  for (;;) {
    size_t got = 0;
    const ErrorCode e = Stream_Read(member, buffer, sizeof(buffer), &got);
    if (got > sizeof(buffer)) abort();
    total += static_cast<filepos_t>(got);
    if (e != ERR_NONE || total >= kReadLimit) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    return c;
  }();
  Stream* archive = reinterpret_cast<Stream*>(Node_Create(context, FOURCC("MEMS")));
  if (!archive) abort();
  (void)Node_Set(&archive->Base, STREAM_BLOCK, data, size);
  ZipDir dir;
  if (Zip_OpenArchive(&dir, archive, false)) {
    char16_t name[MAXPATH];
    filepos_t offset = 0;
    filepos_t length = 0;
    for (int entries = 0; entries < 64 && Zip_NextEntry(&dir, name, MAXPATH, &offset, &length); ++entries) {
      Stream* member = Zip_OpenEntry(archive, offset, false);
      if (!member) continue;
      ReadMember(member);
      if (Stream_Seek(member, 1, SEEK_ORIGIN_START) == 1) ReadMember(member);
      Stream_Close(member);
    }
  }
  Stream_Close(archive);
  return 0;
}
