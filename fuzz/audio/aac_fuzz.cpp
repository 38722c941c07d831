// Fuzzes the AAC-LC engine through its two entry paths: the first byte
// picks an AudioSpecificConfig (its next two bytes) followed by one raw
// block per 256-byte slice, or a byte stream with ADTS or ADIF headers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/aac/aac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 16384) return 0;
  static AacState state;
  Aac_Init(&state, 0, Mem_SystemAllocator(), (data[0] & 2) != 0);
  const bool framed = data[0] & 1;
  std::vector<uint8_t> buffer(data + 1, data + size);
  const int length = static_cast<int>(buffer.size());
  buffer.resize(buffer.size() + 8, 0);  // the bit reader's look-ahead
  int32_t* planes[AAC_MAX_CHANNELS];
  int bytes = 0;
  if (framed) {
    if (Aac_ParseConfig(&state, buffer.data(), 2)) {
      for (int pos = 2; pos < length; pos += 256) {
        const int n = length - pos < 256 ? length - pos : 256;
        std::vector<uint8_t> unit(buffer.begin() + pos, buffer.begin() + pos + n);
        unit.resize(unit.size() + 8, 0);
        Aac_DecodeFrame(&state, unit.data(), n, planes, &bytes);
        AudioFormat format = {};
        Aac_OutputFormat(&state, &format);
      }
    }
  } else {
    const int header = Aac_ParseHeader(&state, buffer.data(), length);
    int pos = header < 0 ? 0 : header;
    for (int frames = 0; pos < length && frames < 256; ++frames) {
      const int used = Aac_DecodeFrame(&state, buffer.data() + pos, length - pos, planes, &bytes);
      if (bytes) {
        // Touch every returned sample: planes must be valid memory.
        AudioFormat format = {};
        Aac_OutputFormat(&state, &format);
        volatile uint32_t sink = 0;
        for (int c = 0; c < format.Channels; ++c)
          for (int i = 0; i < bytes / 4; ++i) sink = sink ^ static_cast<uint32_t>(planes[c][i]);
      }
      pos += used ? used : 1;
    }
  }
  Aac_Close(&state);
  return 0;
}
