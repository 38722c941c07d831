// Fuzzes the WMA engine through its interface: a 12-byte header chooses the
// stream (tag and channels, rate, byte rate, packet size, decode flags) and
// how packets are cut into pieces; the rest is the packet data, handed over
// with Wma_EngineInput in random pieces and drained with Wma_EngineDecode
// and Wma_EngineGetPcm, the end of the input signalled at the end.
//   header: [0] bit 0 version 2, bit 1 stereo, bit 2 packet times
//           [1..3] sample rate  [4..6] bytes per second  [7..8] packet size
//           [9..10] decode flags  [11] seed of the piece sizes
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/wma/wma.h"

namespace {

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 || size > 16384) return 0;
  const WmaStreamFormat format = {static_cast<uint16_t>(data[0] & 1 ? 0x0161 : 0x0160),
                                  static_cast<uint16_t>(data[0] & 2 ? 2 : 1),
                                  Le(data + 1, 3),
                                  Le(data + 4, 3),
                                  static_cast<uint16_t>(Le(data + 7, 2)),
                                  16,
                                  0,
                                  static_cast<uint16_t>(Le(data + 9, 2))};
  const WmaPcmFormat pcm = {format.SampleRate, format.Channels, 0, 16, 2, 0};
  WmaEngine* engine = Wma_EngineNew(0, 0);
  if (!engine) return 0;
  int32_t status = 0;
  if (Wma_EngineInit(engine, &format, &pcm, nullptr, &status, nullptr) != WMARES_OK) {
    Wma_EngineDelete(engine);
    return 0;
  }
  std::vector<uint8_t> out(32767 * 4);
  uint32_t seed = data[11] * 2654435761u + 1;
  const bool times = data[0] & 4;
  auto drain = [&]() {
    for (int guard = 0; guard < 4096; ++guard) {
      uint32_t samples = 0, bytes = 0;
      int64_t time = 0;
      if (status == WMA_STATUS_DECODE) {
        Wma_EngineDecode(engine, &samples, &status, nullptr);
      } else if (status == WMA_STATUS_PCM_READY) {
        const uint32_t max = seed % 7 == 0 ? 100 : 32767;
        if (Wma_EngineGetPcm(engine, max, &samples, out.data(), static_cast<uint32_t>(out.size()), &bytes, &time,
                             &status) < 0)
          return;
        // Every delivered byte must be readable.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < bytes; ++i) sink = sink ^ out[i];
      } else if (status == WMA_STATUS_NONE) {
        Wma_EngineReset(engine);
        status = WMA_STATUS_NEED_INPUT;
        return;
      } else {
        return;
      }
    }
  };
  const uint8_t* p = data + 12;
  const size_t length = size - 12;
  const size_t packet = format.BlockAlign ? format.BlockAlign : 1;
  int64_t time = 0;
  for (size_t at = 0; at < length; at += packet) {
    const size_t n = length - at < packet ? length - at : packet;
    // The packet in random pieces; a copy each, so that the engine cannot
    // keep a pointer into data it was only lent.
    for (size_t done = 0; done < n;) {
      seed = seed * 1103515245u + 12345u;
      size_t piece = (seed >> 16) % 4 == 0 ? 1 + (seed >> 8) % 16 : n - done;
      if (piece > n - done) piece = n - done;
      std::vector<uint8_t> copy(p + at + done, p + at + done + piece);
      Wma_EngineInput(engine, copy.data(), static_cast<uint32_t>(piece), done == 0, 0, times && done == 0, time,
                      &status, nullptr);
      done += piece;
      drain();
    }
    time += 200000;
  }
  Wma_EngineInput(engine, nullptr, 0, 1, 1, 0, 0, &status, nullptr);
  drain();
  Wma_EngineDelete(engine);
  return 0;
}
