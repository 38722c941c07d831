// The MPEG-4 Part 2 decoder (DIVX over the software IDCT engine) on hostile
// streams: the first byte chooses gathered input (frames found by the
// codec) or length-prefixed packets (as from a container, packed
// B-pictures included); the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devsupport/m4v_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  m4vdec::Options options;
  options.Samples = (data[0] & 1) != 0;
  (void)m4vdec::Decode(std::string(reinterpret_cast<const char*>(data + 1), size - 1), options);
  return 0;
}
