// The MPEG video elementary stream reader over the fuzz bytes as a file in
// memory, as every reader target drives its reader (fuzz/formats/reader_fuzz.h).
#include "fuzz/formats/reader_fuzz.h"
#include "video/mpeg1/mpeg1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = readerfuzz::MakeContext(g_MpegVideoStreamClass);
  readerfuzz::Run(context, {MPEG_VIDEO_STREAM_CLASS}, data, size);
  return 0;
}
