// What the RTP payload targets share: a context with the payload classes,
// and the feeding of a list of packets, each a length byte (bit 7: the
// marker, low 7 bits: length) and that many bytes, every packet in a copy
// of its exact size, so that reads past it are caught; the sink touches
// every byte handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "net/rtp/payload.h"

namespace payloadfuzz {

inline Context* FuzzContext() {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    Class_Register(c, g_RtpPayloadClasses, nullptr);
    Class_Register(c, g_Mpeg4PayloadClass, nullptr);
    Class_Register(c, g_MpegVideoPayloadClass, nullptr);
    Class_Register(c, g_H263PayloadClasses, nullptr);
    return c;
  }();
  return context;
}

inline void Check(PacketSink*, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
  volatile uint8_t sum = 0;
  if (na < 0 || nb < 0) __builtin_trap();
  for (int32_t i = 0; i < na; ++i) sum = static_cast<uint8_t>(sum + a[i]);
  for (int32_t i = 0; i < nb; ++i) sum = static_cast<uint8_t>(sum + b[i]);
}

// Feeds the packets of data[0, size); with resets, every 16th packet is
// preceded by a Reset.
inline void Feed(Node* payload, const uint8_t* data, size_t size, bool resets) {
  PacketSink sink{&Check, 0};
  size_t pos = 0;
  for (int n = 0; pos < size; ++n) {
    const size_t length = data[pos] & 0x7F;
    sink.Marker = data[pos] >> 7;
    ++pos;
    const size_t take = length < size - pos ? length : size - pos;
    if (resets && n % 16 == 15) Payload_Reset(payload);
    uint8_t* packet = new uint8_t[take ? take : 1];
    if (take) std::memcpy(packet, data + pos, take);
    Payload_Depacketize(payload, packet, static_cast<int32_t>(take), &sink);
    delete[] packet;
    pos += take;
  }
}

}  // namespace payloadfuzz
