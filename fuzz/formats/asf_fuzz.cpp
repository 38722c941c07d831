// The ASF readers over the fuzz bytes as a file in memory, as every reader
// target drives its reader (fuzz/formats/reader_fuzz.h): the file form, the
// HTTP framed form and the packet stream of MMS.
#include "formats/asf/asf.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext(g_AsfReaderClasses);
  readerfuzz::Run(context, {ASF_CLASS, ASF_HTTP_CLASS, ASF_MMS_CLASS}, data, size);
  return 0;
}
