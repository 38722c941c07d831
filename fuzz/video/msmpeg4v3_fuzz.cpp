// The MS-MPEG4 v3 decoder (MP43 over the software IDCT engine) on hostile
// pictures: the first byte gives the picture size from the input format
// (width 16 x (1 + low nibble), height 16 x (1 + high nibble)); the rest
// is length-prefixed packets (avi_video_samples.py), one picture each.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devsupport/m4v_decode.h"
#include "video/mpeg4/msmpeg4v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  m4vdec::Options options;
  options.Samples = true;
  options.Class = MSMPEG4V3_CLASS;
  options.StreamFourCC = FOURCC("DIV3");
  options.Width = 16 * (1 + (data[0] & 15));
  options.Height = 16 * (1 + (data[0] >> 4));
  (void)m4vdec::Decode(std::string(reinterpret_cast<const char*>(data + 1), size - 1), options);
  return 0;
}
