// The Matroska reader over the fuzz bytes as a file in memory, as every
// reader target drives its reader (fuzz/formats/reader_fuzz.h). Frames of
// zlib-compressed tracks may inflate to 16 MB.
#include "formats/mkv/mkv_reader.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext(g_MatroskaReaderClasses);
  readerfuzz::Run(context, {MATROSKA_CLASS}, data, size, 0, size_t{16} << 20);
  return 0;
}
