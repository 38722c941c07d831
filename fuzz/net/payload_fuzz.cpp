// The RTP payloads over split input. The first byte picks the payload
// (bit 2 set: the MPEG-4 generic one, or with bit 7 too the MPEG video
// one; else bits 0-1) and the LATM subframe
// count or the MPEG-4 AU-header layout (bits 4-7); the rest is a list of
// packets, each a length byte (bit 7: the marker, low 7 bits: length) and
// that many bytes. Every 16th packet is preceded by a Reset when the first
// byte's bit 3 is set.
#include <cstring>

#include "fuzz/net/payload_fuzz.h"

using payloadfuzz::FuzzContext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const FourCC kClasses[] = {MPA_PAYLOAD_CLASS, LATM_PAYLOAD_CLASS, AVC_PAYLOAD_CLASS, PAYLOAD_CLASS};
  Context* context = FuzzContext();
  const bool mpv = (data[0] & 0x84) == 0x84;
  const bool mpeg4 = (data[0] & 4) != 0 && !mpv;
  Node* payload = Node_Create(context, mpv      ? MPEG_VIDEO_PAYLOAD_CLASS
                                       : mpeg4 ? MPEG4_PAYLOAD_CLASS
                                               : kClasses[data[0] & 3]);
  if (!payload) return 0;
  PacketFormat format{};
  int32_t clock = 90000;
  Payload_InitFormat(payload, &format, &clock);
  // AU-header layouts: AAC-hbr, AAC-lbr, constant sizes, with time deltas.
  static const char16_t* const kLayouts[4][4] = {
      {u"sizelength=13", u"indexlength=3", u"indexdeltalength=3", u"mode=AAC-hbr"},
      {u"sizelength=6", u"indexlength=2", u"indexdeltalength=2", u"mode=AAC-lbr"},
      {u"constantsize=7", u"indexlength=4", u"indexdeltalength=4", u"streamtype=5"},
      {u"sizelength=13", u"indexlength=3", u"ctsdeltalength=9", u"dtsdeltalength=11"}};
  if (mpeg4)
    for (const char16_t* item : kLayouts[(data[0] >> 4) & 3]) Payload_SetFmtp(payload, &format, item);
  if (!mpeg4 && (data[0] & 3) == 1 && Packet_FormatSetExtra(&format, 3)) {
    const uint8_t config[3] = {static_cast<uint8_t>(0x40 | (data[0] >> 4)), 0x00, 0x24};
    std::memcpy(format.Extra, config, 3);
    Payload_SetFmtp(payload, &format, u"config=");
  }
  Packet_FormatClear(&format);
  payloadfuzz::Feed(payload, data + 1, size - 1, (data[0] & 8) != 0);
  Node_Release(payload);
  return 0;
}
