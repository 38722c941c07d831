// The H.263 decoders over the software IDCT engine on hostile streams. The
// first byte chooses the decoder: H263 on gathered input (frames found by
// the codec), HFLV on length-prefixed packets (as from an FLV file), or
// I263; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devsupport/m4v_decode.h"
#include "video/mpeg4/h263.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  static const FourCC kClasses[4] = {H263_CLASS, H263_FLV_CLASS, H263_INTEL_CLASS, H263_CLASS};
  m4vdec::Options options;
  options.Class = kClasses[data[0] & 3];
  options.Samples = options.Class == H263_FLV_CLASS;
  (void)m4vdec::Decode(std::string(reinterpret_cast<const char*>(data + 1), size - 1), options);
  return 0;
}
