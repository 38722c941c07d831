// PAYL and the MPEG audio, LATM and H.264 payloads.
#include "net/rtp/payload.h"

#include <cstring>

#include "framework/text/base64.h"
#include "framework/text/text_cursor.h"

namespace {

constexpr uint8_t kStartCode[3] = {0, 0, 1};
constexpr size_t kGrowBlock = 4096;

// --- PAYL ------------------------------------------------------------------------

ErrorCode NoInitFormat(Node*, PacketFormat*, int32_t*) { return ERR_NOT_SUPPORTED; }
ErrorCode IgnoreFmtp(Node*, PacketFormat*, const char16_t*) { return ERR_NONE; }
ErrorCode NothingToReset(Node*) { return ERR_NONE; }

// --- MP3R ------------------------------------------------------------------------

ErrorCode Mpa_InitFormat(Node*, PacketFormat* format, int32_t*) {
  format->Type = PACKET_AUDIO;
  format->Audio.FormatTag = 0x50;
  return ERR_NONE;
}

// A 4-byte header (reserved word, fragment offset) precedes the MPEG audio
// bytes; fragments go on as they come, the decoder's input buffer joins them.
ErrorCode Mpa_Depacketize(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  if (length < 4) return ERR_INVALID_DATA;
  sink->Write(sink, data + 4, length - 4, nullptr, 0);
  return ERR_NONE;
}

// --- AACR ------------------------------------------------------------------------

ErrorCode Latm_InitFormat(Node*, PacketFormat* format, int32_t*) {
  format->Type = PACKET_AUDIO;
  format->Audio.FormatTag = 0xAAC0;
  format->Audio.Flags |= AF_FRAMED;
  return ERR_NONE;
}

// "config=": the RTP layer has already put the decoded StreamMuxConfig into
// the extra data. Version 0 only; it becomes the byte-aligned
// AudioSpecificConfig that follows the 15 bits of audioMuxVersion,
// allStreamsSameTimeFraming, numSubFrames, numProgram and numLayer (one
// program, one layer).
ErrorCode Latm_SetFmtp(Node* node, PacketFormat* format, const char16_t* item) {
  LatmPayload* p = reinterpret_cast<LatmPayload*>(node);
  const char16_t* cursor = item;
  if (!Text_ScanAlias(&cursor, u"config=")) return ERR_NONE;
  uint8_t* b = static_cast<uint8_t*>(format->Extra);
  const int32_t n = format->ExtraLength;
  if (n < 2 || !b || (b[0] & 0x80)) {
    Packet_FormatClear(format);
    return ERR_NOT_SUPPORTED;
  }
  p->SubFrames = b[0] & 0x3F;
  for (int32_t i = 0; i + 2 < n; ++i) b[i] = static_cast<uint8_t>(b[i + 1] << 7 | b[i + 2] >> 1);
  b[n - 2] = static_cast<uint8_t>(b[n - 1] << 7);
  // Shrinking an owned block keeps its bytes.
  if (!Packet_FormatSetExtra(format, n - 1)) format->ExtraLength = n - 1;
  return ERR_NONE;
}

// SubFrames + 1 units, each after its PayloadLengthInfo (bytes summed up to
// and including the first that is not 255).
void Latm_Parse(const LatmPayload* p, const uint8_t* data, size_t length, PacketSink* sink) {
  for (int32_t i = 0; i <= p->SubFrames; ++i) {
    if (length == 0) {
      sink->Write(sink, data, 0, nullptr, 0);
      continue;
    }
    size_t unit = 0;
    size_t used = 0;
    uint8_t byte = 255;
    while (byte == 255 && used < length) {
      byte = data[used++];
      unit += byte;
    }
    if (byte == 255 || length - used < unit) return;
    sink->Write(sink, data + used, static_cast<int32_t>(unit), nullptr, 0);
    data += used + unit;
    length -= used + unit;
  }
}

// Packets without the marker are gathered; the marked one completes the
// unit. A unit given up while gathering is skipped up to its marked packet.
ErrorCode Latm_Depacketize(Node* node, const uint8_t* data, int32_t length, PacketSink* sink) {
  LatmPayload* p = reinterpret_cast<LatmPayload*>(node);
  ReassemblyPayload* r = &p->Base;
  if (length < 0) return ERR_INVALID_DATA;
  if (!sink->Marker) {
    if (r->Dropping) return ERR_NONE;
    return Reassembly_Append(r, data, static_cast<size_t>(length), LATM_PAYLOAD_MAX_UNIT);
  }
  if (r->Dropping) {
    Reassembly_Clear(r);
    return ERR_NONE;
  }
  if (Reassembly_Length(r) == 0) {
    Latm_Parse(p, data, static_cast<size_t>(length), sink);
    return ERR_NONE;
  }
  const ErrorCode err = Reassembly_Append(r, data, static_cast<size_t>(length), LATM_PAYLOAD_MAX_UNIT);
  if (err == ERR_NONE) Latm_Parse(p, r->Reassembly.Read, Reassembly_Length(r), sink);
  Reassembly_Clear(r);
  return err;
}

// --- AVCP ------------------------------------------------------------------------

ErrorCode Avc_InitFormat(Node*, PacketFormat* format, int32_t*) {
  format->Type = PACKET_VIDEO;
  format->Video.Pixel.Flags = 0x81;
  format->Video.Pixel.FourCC = FOURCC("H264");
  format->Video.Aspect = 0x10000;
  return ERR_NONE;
}

// "packetization-mode=" is kept; "sprop-parameter-sets=" becomes the codec
// private data. A parameter set that does not fit whole into the area is
// left out, with every one after it.
ErrorCode Avc_SetFmtp(Node* node, PacketFormat* format, const char16_t* item) {
  AvcPayload* p = reinterpret_cast<AvcPayload*>(node);
  const char16_t* cursor = item;
  int32_t mode = 0;
  if (Text_Scan(&cursor, u"packetization-mode=%d", &mode)) {
    p->PacketizationMode = mode;
    return ERR_NONE;
  }
  cursor = item;
  if (!Text_ScanAlias(&cursor, u"sprop-parameter-sets=")) return ERR_NONE;
  uint8_t area[AVC_SPROP_MAX];
  uint8_t set[AVC_SPROP_MAX];
  std::memcpy(area, "VSS1", 4);
  size_t used = 4;
  for (;;) {
    // set is as large as the whole area: a set that fills it cannot fit.
    const size_t n = Base64_Decode(&cursor, set, sizeof set);
    if (n > 0) {
      if (used + 3 + n > sizeof area) break;
      std::memcpy(area + used, kStartCode, 3);
      std::memcpy(area + used + 3, set, n);
      used += 3 + n;
    }
    if (*cursor != u',') break;
    ++cursor;
  }
  if (Packet_FormatSetExtra(format, static_cast<int32_t>(used))) std::memcpy(format->Extra, area, used);
  return ERR_NONE;
}

// FU-A: a start fragment opens a unit (giving up one still open), middle
// and end fragments extend the open unit and are dropped while none is
// open; the end fragment hands the unit on.
ErrorCode Avc_Fragment(AvcPayload* p, const uint8_t* data, size_t length, PacketSink* sink) {
  ReassemblyPayload* r = &p->Base;
  const bool start = (data[1] & 0x80) != 0;
  const bool end = (data[1] & 0x40) != 0;
  if (start) {
    Reassembly_Clear(r);
    const uint8_t header[4] = {0, 0, 1, static_cast<uint8_t>((data[0] & 0xE0) | (data[1] & 0x1F))};
    const ErrorCode err = Reassembly_Append(r, header, sizeof header, AVC_PAYLOAD_MAX_UNIT);
    if (err != ERR_NONE) return err;
  } else if (r->Dropping || Reassembly_Length(r) == 0) {
    return ERR_NONE;
  }
  const ErrorCode err = Reassembly_Append(r, data + 2, length - 2, AVC_PAYLOAD_MAX_UNIT);
  if (err != ERR_NONE) return err;
  if (end) {
    sink->Write(sink, r->Reassembly.Read, static_cast<int32_t>(Reassembly_Length(r)), nullptr, 0);
    Reassembly_Clear(r);
  }
  return ERR_NONE;
}

ErrorCode Avc_Depacketize(Node* node, const uint8_t* data, int32_t length, PacketSink* sink) {
  AvcPayload* p = reinterpret_cast<AvcPayload*>(node);
  if (length <= 0) return ERR_INVALID_DATA;
  const int type = data[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    sink->Write(sink, kStartCode, 3, data, length);
    return ERR_NONE;
  }
  switch (type) {
    case 24: {  // STAP-A: 16-bit sizes before the units
      int32_t pos = 1;
      while (length - pos > 2) {
        const int32_t size = data[pos] << 8 | data[pos + 1];
        pos += 2;
        if (size > length - pos) break;
        sink->Write(sink, kStartCode, 3, data + pos, size);
        pos += size;
      }
      return ERR_NONE;
    }
    case 25: case 26: case 27: case 29:  // STAP-B, MTAP16, MTAP24, FU-B
      return ERR_NOT_SUPPORTED;
    case 28:
      if (length < 2) return ERR_INVALID_DATA;
      return Avc_Fragment(p, data, static_cast<size_t>(length), sink);
    default:
      return ERR_INVALID_DATA;
  }
}

}  // namespace

ErrorCode Payload_Passthrough(Node*, const uint8_t* data, int32_t length, PacketSink* sink) {
  sink->Write(sink, data, length, nullptr, 0);
  return ERR_NONE;
}

void Reassembly_Clear(ReassemblyPayload* p) {
  if (p->Reassembly.Block) Buffer_Clear(&p->Reassembly);
  p->Dropping = 0;
}

ErrorCode Reassembly_Append(ReassemblyPayload* p, const void* data, size_t n, size_t limit) {
  if (n > limit - Reassembly_Length(p)) {
    Reassembly_Clear(p);
    p->Dropping = 1;
    return ERR_INVALID_DATA;
  }
  if (n > 0 && !Buffer_Write(&p->Reassembly, data, n, kGrowBlock)) {
    Reassembly_Clear(p);
    p->Dropping = 1;
    return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

void Reassembly_Destroy(ReassemblyPayload* p) { Buffer_Free(&p->Reassembly); }

ErrorCode Reassembly_Reset(Node* payload) {
  Reassembly_Clear(reinterpret_cast<ReassemblyPayload*>(payload));
  return ERR_NONE;
}

const MetaEntry g_RtpPayloadClasses[] = {
    MetaClass(PAYLOAD_CLASS),
    MetaSize<RtpPayload>(),
    MetaVmtSize<RtpPayloadVmt>(),
    META_METHOD(RtpPayloadVmt, InitFormat, NoInitFormat),
    META_METHOD(RtpPayloadVmt, SetFmtp, IgnoreFmtp),
    META_METHOD(RtpPayloadVmt, Depacketize, Payload_Passthrough),
    META_METHOD(RtpPayloadVmt, Reset, NothingToReset),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(MPA_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/mpa"),
    META_METHOD(RtpPayloadVmt, InitFormat, Mpa_InitFormat),
    META_METHOD(RtpPayloadVmt, Depacketize, Mpa_Depacketize),
    MetaEnd(PAYLOAD_CLASS, true),

    MetaClass(LATM_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/mp4a-latm"),
    MetaSize<LatmPayload>(),
    MetaDelete<Reassembly_Destroy>(),
    META_METHOD(RtpPayloadVmt, InitFormat, Latm_InitFormat),
    META_METHOD(RtpPayloadVmt, SetFmtp, Latm_SetFmtp),
    META_METHOD(RtpPayloadVmt, Depacketize,
                Latm_Depacketize),
    META_METHOD(RtpPayloadVmt, Reset, Reassembly_Reset),
    MetaEnd(PAYLOAD_CLASS, true),

    MetaClass(AVC_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/h264"),
    MetaSize<AvcPayload>(),
    MetaDelete<Reassembly_Destroy>(),
    META_METHOD(RtpPayloadVmt, InitFormat, Avc_InitFormat),
    META_METHOD(RtpPayloadVmt, SetFmtp, Avc_SetFmtp),
    META_METHOD(RtpPayloadVmt, Depacketize,
                Avc_Depacketize),
    META_METHOD(RtpPayloadVmt, Reset, Reassembly_Reset),
    MetaEnd(PAYLOAD_CLASS),
};
