// The MPEG-1 video decoder (MPG1 over the software IDCT engine) on hostile
// streams, gathered and cut into pictures by the codec as from an
// elementary stream file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devsupport/m4v_decode.h"
#include "video/mpeg1/mpeg1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  m4vdec::Options options;
  options.Class = MPEG1_DECODER_CLASS;
  options.StreamFourCC = FOURCC("MPEG");
  (void)m4vdec::Decode(std::string(reinterpret_cast<const char*>(data), size), options);
  return 0;
}
