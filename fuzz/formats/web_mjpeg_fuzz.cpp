// The web motion-JPEG stream reader over the fuzz bytes as a stream in
// memory, as every reader target drives its reader (fuzz/formats/reader_fuzz.h).
#include "formats/web_mjpeg.h"
#include "fuzz/formats/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext(g_WebMjpegClass);
  readerfuzz::Run(context, {WEB_MJPEG_CLASS}, data, size);
  return 0;
}
