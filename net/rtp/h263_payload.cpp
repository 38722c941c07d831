// P263 and Q263: the H.263 RTP payloads. P263 ("payload/h263", RFC 2190)
// strips the 4-, 8- or 12-byte header of modes A, B and C; Q263
// ("payload/h263-1998", "payload/h263-2000", RFC 2429) strips its 2- or
// 3-byte header and the extra picture header, and puts back the two zero
// bytes a packet starting with a picture or group start code leaves out.
// Every header length is checked against the packet before use. The
// decoder finds the frames in the bytes itself; bit offsets at packet
// edges (SBIT, EBIT) are not applied.
#include "net/rtp/payload.h"

namespace {

ErrorCode H263_PayloadFormat(Node*, PacketFormat* format, int32_t*) {
  format->Type = PACKET_VIDEO;
  format->Video.Pixel.Flags = 0x81;  // a FOURCC, and frames the decoder must find
  format->Video.Pixel.FourCC = FOURCC("H263");
  format->Video.Aspect = 0x10000;
  return ERR_NONE;
}

ErrorCode H263_PayloadPacket(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  if (!data || length <= 3) return ERR_INVALID_DATA;
  // F bit clear: mode A; F set: mode B, or mode C with the P bit.
  const int32_t header = !(data[0] & 0x80) ? 4 : !(data[0] & 0x40) ? 8 : 12;
  if (length < header) return ERR_INVALID_DATA;
  sink->Write(sink, data + header, length - header, nullptr, 0);
  return ERR_NONE;
}

ErrorCode H263_PayloadPacketPlus(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  if (!data || length <= 1) return ERR_INVALID_DATA;
  const bool picture = (data[0] & 0x04) != 0;
  const int32_t vrc = (data[0] & 0x02) ? 1 : 0;
  const int32_t plen = (data[0] & 1) << 5 | data[1] >> 3;
  const int32_t header = 2 + vrc + plen;
  if (length < header) return ERR_INVALID_DATA;
  static const uint8_t kStartZeros[2] = {0, 0};
  if (picture)
    sink->Write(sink, kStartZeros, 2, data + header, length - header);
  else
    sink->Write(sink, data + header, length - header, nullptr, 0);
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_H263PayloadClasses[] = {
    MetaClass(H263_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/h263"),
    MetaSize<RtpPayload>(),
    META_METHOD(RtpPayloadVmt, InitFormat, H263_PayloadFormat),
    META_METHOD(RtpPayloadVmt, Depacketize, H263_PayloadPacket),
    MetaEnd(PAYLOAD_CLASS, true),

    MetaClass(H263_PLUS_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/h263-1998,payload/h263-2000"),
    MetaSize<RtpPayload>(),
    META_METHOD(RtpPayloadVmt, Depacketize, H263_PayloadPacketPlus),
    MetaEnd(H263_PAYLOAD_CLASS),
};
