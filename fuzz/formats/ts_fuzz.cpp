// Transport streams over the fuzz bytes as a file in memory: the filter
// TSST in front of the reader TSFM, as the player chains them, and the
// reader alone on the bytes as a record stream (a file that starts with
// "{TS}" is given to it directly). Driven as every reader target drives its
// reader (fuzz/formats/reader_fuzz.h).
#include "formats/ts/ts.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext({g_TsFilterClass, g_TsReaderClass});
  readerfuzz::Run(context, {TS_READER_CLASS}, data, size, TS_FILTER_CLASS);
  readerfuzz::Run(context, {TS_READER_CLASS}, data, size);
  return 0;
}
