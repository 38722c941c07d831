// The MPEG audio engine over arbitrary bytes, fed as a codec would: in
// chunks of varying size into a buffer of exactly the bytes received (so
// that any read past them is caught), with the unconsumed rest carried over,
// an occasional reset, and every decoded frame synthesised.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/mpa/mpa_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 64 + size_t(data[0]) * 16;
  const bool resets = data[1] & 1;
  data += 2;
  size -= 2;

  auto st = std::make_unique<MpegAudioState>();
  MpegAudio_Init(st.get(), 0);
  std::vector<int32_t> scratch(MPA_SCRATCH_WORDS);
  std::vector<uint8_t> pending;
  size_t fed = 0;
  int frames = 0;
  while (fed < size || !pending.empty()) {
    const size_t take = fed < size ? std::min(chunk, size - fed) : 0;
    pending.insert(pending.end(), data + fed, data + fed + take);
    fed += take;
    // An exactly sized copy: no spare bytes after the data.
    std::vector<uint8_t> input(pending);
    size_t pos = 0;
    for (;;) {
      const ErrorCode err = MpegAudio_DecodeFrame(st.get(), input.data() + pos, static_cast<int32_t>(input.size() - pos),
                                                  scratch.data());
      pos += static_cast<size_t>(st->Consumed);
      if (err != ERR_NONE) break;
      MpegAudio_Synthesize(st.get(), scratch.data());
      if (resets && ++frames % 7 == 0) MpegAudio_Reset(st.get());
    }
    pending.assign(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end());
    if (take == 0) break;
  }
  return 0;
}
