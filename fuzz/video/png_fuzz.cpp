// The PNG decoder on whole files (see picture_fuzz_main.h).
#include "fuzz/video/picture_fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzPictureDecoder(PNG_DECODER_CLASS, nullptr, data, size, 1);
  return 0;
}
