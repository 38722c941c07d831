// The MP4 reader over the fuzz bytes as a file in memory, as every reader
// target drives its reader (fuzz/formats/reader_fuzz.h).
#include "formats/mp4/mp4.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext(g_Mp4ReaderClass);
  readerfuzz::Run(context, {MP4_CLASS}, data, size);
  return 0;
}
