// The WAV and AIFF readers over the fuzz bytes as a file in memory, each
// class driven as the player drives it (fuzz/formats/reader_fuzz.h).
#include "formats/wav.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Context* c = readerfuzz::TheContext(g_WavReaderClasses);
  readerfuzz::ReadAs(c, WAV_CLASS, data, size);
  readerfuzz::ReadAs(c, AIFF_CLASS, data, size);
  return 0;
}
