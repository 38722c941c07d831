// The MP4 reader over the fuzz bytes as a file in memory, driven as the
// player drives it (fuzz/formats/reader_fuzz.h).
#include "formats/mp4/mp4.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readerfuzz::ReadAs(readerfuzz::TheContext(g_Mp4ReaderClass), MP4_CLASS, data, size);
  return 0;
}
