// The Ogg reader over the fuzz bytes as a file in memory, as every reader
// target drives its reader (fuzz/formats/reader_fuzz.h).
#include "formats/ogg/ogg.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext({g_OggReaderClasses});
  readerfuzz::Run(context, {OGG_CLASS}, data, size);
  return 0;
}
