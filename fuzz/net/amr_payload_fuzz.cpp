// The AMR RTP payloads over arbitrary packets: the first byte chooses
// narrow or wide band, then each packet follows its length byte; every
// byte of every frame handed to the sink is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/speech/amr.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "net/rtp/payload.h"

namespace {

const char16_t* NoText(Context*, FourCC, int32_t) { return u""; }

void ReadFrame(PacketSink*, const uint8_t* part1, int32_t length1, const uint8_t* part2, int32_t length2) {
  volatile uint8_t sum = 0;
  for (int32_t i = 0; i < length1; ++i) sum = sum ^ part1[i];
  for (int32_t i = 0; i < length2; ++i) sum = sum ^ part2[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  Context ctx{};
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  ctx.LangHook = NoText;
  Class_Register(&ctx, g_RtpPayloadClasses, nullptr);
  Class_Register(&ctx, g_AmrPayloadClasses, nullptr);
  Node* payload = Node_Create(&ctx, (data[0] & 1) ? AMR_WB_PAYLOAD_CLASS : AMR_NB_PAYLOAD_CLASS);
  if (payload) {
    PacketFormat format{};
    int32_t clock = 0;
    (void)Payload_InitFormat(payload, &format, &clock);
    PacketSink sink{ReadFrame, 1};
    for (size_t at = 1; at < size;) {
      const size_t length = data[at++];
      const size_t n = length < size - at ? length : size - at;
      // An exactly sized copy: a read past the packet is caught.
      const std::vector<uint8_t> packet(data + at, data + at + n);
      (void)Payload_Depacketize(payload, packet.data(), static_cast<int32_t>(packet.size()), &sink);
      at += n;
    }
    Node_Release(payload);
  }
  Context_Done(&ctx);
  return 0;
}
