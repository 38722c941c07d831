// MVPA: the "mpv" RTP payload (MPEG-1 and MPEG-2 video, RFC 2250). Each
// payload starts with the 4-byte MPEG video-specific header, followed by a
// 4-byte MPEG-2 extension when its T bit is set; the rest is the video
// bytes, handed on as they come. The decoder's frame finder rebuilds the
// pictures from the start codes, so the other header fields go unread.
#include "net/rtp/payload.h"

namespace {

constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kExtensionBytes = 4;
constexpr uint8_t kExtensionBit = 0x04;  // T, in the first header byte

ErrorCode Mpeg1_PayloadFormat(Node*, PacketFormat* format, int32_t*) {
  Packet_FormatClear(format);
  format->Type = PACKET_VIDEO;
  format->Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED;
  format->Video.Pixel.FourCC = FOURCC("MPEG");
  format->Video.Aspect = 0x10000;
  return ERR_NONE;
}

ErrorCode Mpeg1_PayloadPacket(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  if (!data || length < kHeaderBytes) return ERR_INVALID_DATA;
  const int32_t header = (data[0] & kExtensionBit) ? kHeaderBytes + kExtensionBytes : kHeaderBytes;
  if (length < header) return ERR_INVALID_DATA;
  if (length > header) sink->Write(sink, data + header, length - header, nullptr, 0);
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_MpegVideoPayloadClass[] = {
    MetaClass(MPEG_VIDEO_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/mpv"),
    MetaSize<RtpPayload>(),
    META_METHOD(RtpPayloadVmt, InitFormat, Mpeg1_PayloadFormat),
    META_METHOD(RtpPayloadVmt, Depacketize, Mpeg1_PayloadPacket),
    MetaEnd(PAYLOAD_CLASS),
};
