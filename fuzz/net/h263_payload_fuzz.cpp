// The H.263 RTP payloads (RFC 2190 and RFC 2429) on random packets. The
// first byte picks the payload (bit 0); the rest is a list of packets as
// fuzz/net/payload_fuzz.h reads them.
#include <cstddef>
#include <cstdint>

#include "fuzz/net/payload_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Node* payload =
      Node_Create(payloadfuzz::FuzzContext(), (data[0] & 1) ? H263_PLUS_PAYLOAD_CLASS : H263_PAYLOAD_CLASS);
  if (!payload) return 0;
  PacketFormat format{};
  int32_t clock = 90000;
  Payload_InitFormat(payload, &format, &clock);
  Packet_FormatClear(&format);
  payloadfuzz::Feed(payload, data + 1, size - 1, false);
  Node_Release(payload);
  return 0;
}
