// AMPN and AMPW: the AMR and AMR-WB RTP payloads "amr" and "amr-wb"
// (RFC 3267, octet-aligned mode). Each frame of a packet goes to the track
// as a storage-format frame (its table-of-contents byte, then its data),
// which the AMR codecs (audio/speech/amr.h) decode.
#include "audio/speech/amr.h"
#include "framework/object/class.h"
#include "net/rtp/payload.h"

namespace {

constexpr int kNbNoData = 15;  // a table-of-contents entry without a frame

ErrorCode PayloadFormat(PacketFormat* format, int32_t* clock, int32_t tag, int32_t rate) {
  format->Type = PACKET_AUDIO;
  format->Audio.FormatTag = tag;
  format->Audio.Channels = 1;
  format->Audio.SampleRate = rate;
  format->Audio.Flags = AF_FRAMED;
  *clock = rate;
  return ERR_NONE;
}

ErrorCode PayloadPacket(bool wide, const uint8_t* data, int32_t length, PacketSink* sink) {
  // The mode request, then table-of-contents bytes while their F bit is set.
  int32_t toc = 1, tocEnd = 1;
  do {
    if (tocEnd >= length) return ERR_INVALID_DATA;
  } while (data[tocEnd++] & 0x80);
  int32_t at = tocEnd;
  for (; toc < tocEnd; ++toc) {
    const int ft = Amr_FrameType(data[toc]);
    int32_t size;
    if (wide) {
      if (AMR_WB_FRAME_BYTES[ft] == 0) return ERR_INVALID_DATA;
      size = AMR_WB_FRAME_BYTES[ft] - 1;
    } else {
      // A frame the sender had no data for takes no bytes.
      if (ft == kNbNoData) continue;
      size = AMR_NB_FRAME_DATA[ft];
      if (size == 0) return ERR_INVALID_DATA;
    }
    if (size > length - at) return ERR_INVALID_DATA;
    sink->Write(sink, data + toc, 1, size > 0 ? data + at : nullptr, size);
    at += size;
  }
  return ERR_NONE;
}

ErrorCode Amr_NbPayloadFormat(Node*, PacketFormat* format, int32_t* clock) {
  return PayloadFormat(format, clock, AMR_NB_FORMAT_TAG, 8000);
}
ErrorCode Amr_WbPayloadFormat(Node*, PacketFormat* format, int32_t* clock) {
  return PayloadFormat(format, clock, AMR_WB_FORMAT_TAG, 16000);
}
ErrorCode Amr_NbPayloadPacket(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  return PayloadPacket(false, data, length, sink);
}
ErrorCode Amr_WbPayloadPacket(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  return PayloadPacket(true, data, length, sink);
}

}  // namespace

const MetaEntry g_AmrPayloadClasses[] = {
    MetaClass(AMR_NB_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/amr"),
    META_METHOD(RtpPayloadVmt, InitFormat, Amr_NbPayloadFormat),
    META_METHOD(RtpPayloadVmt, Depacketize, Amr_NbPayloadPacket),
    MetaEnd(PAYLOAD_CLASS, true),

    MetaClass(AMR_WB_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/amr-wb"),
    META_METHOD(RtpPayloadVmt, InitFormat, Amr_WbPayloadFormat),
    META_METHOD(RtpPayloadVmt, Depacketize, Amr_WbPayloadPacket),
    MetaEnd(PAYLOAD_CLASS),
};
