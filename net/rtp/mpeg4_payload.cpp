// M4PL: the "mpeg4-generic" RTP payload (AAC in the hbr and lbr modes and
// other MPEG-4 elementary streams). A packet is a 16-bit AU-headers length
// in bits, the AU headers (size, index or index delta, optional CTS and DTS
// deltas), then the access units one after the other. A unit longer than a
// packet comes in fragments: packets with one AU header (the size of the
// whole unit) and a part of the unit, the last one marked.
#include <cstring>
#include <initializer_list>

#include "engine/bits/bitreader.h"
#include "engine/readers/format_helpers.h"
#include "framework/text/text_cursor.h"
#include "net/rtp/payload.h"

namespace {

constexpr int32_t kStreamTypeVisual = 4;
constexpr int32_t kStreamTypeAudio = 5;
constexpr int32_t kAacTag = 0xAAC0;
constexpr uint32_t kObjectPixelFlag = 0x1;
constexpr size_t kMaxHeaderBytes = 65535 / 8 + 1;

Mpeg4Payload* AsMpeg4(Node* n) { return reinterpret_cast<Mpeg4Payload*>(n); }

// The format becomes kind, cleared first when its kind changes.
void Payload_SetStreamType(PacketFormat* format, int32_t kind) {
  if (format->Type == kind) return;
  Packet_FormatClear(format);
  format->Type = kind;
}

ErrorCode Mpeg4_InitFormat(Node*, PacketFormat*, int32_t*) { return ERR_NONE; }

ErrorCode Payload_Mpeg4SetFmtp(Node* node, PacketFormat* format, const char16_t* item) {
  Mpeg4Payload* p = AsMpeg4(node);
  const char16_t* cursor = item;
  int32_t value = 0;
  if (Text_Scan(&cursor, u"streamtype=%d", &value)) {
    Payload_SetStreamType(format, value == kStreamTypeVisual ? PACKET_VIDEO
                                  : value == kStreamTypeAudio ? PACKET_AUDIO
                                                              : PACKET_NONE);
    return ERR_NONE;
  }
  if (Text_ScanAlias(&cursor, u"mode=")) {
    const char16_t* mode = cursor;
    if (Text_ScanAlias(&mode, u"aac-lbr") || Text_ScanAlias(&mode, u"aac-hbr")) {
      Payload_SetStreamType(format, PACKET_AUDIO);
      format->Audio.Flags |= AF_FRAMED;
      format->Audio.FormatTag = kAacTag;
    }
    return ERR_NONE;
  }
  if (Text_Scan(&cursor, u"objectType=%d", &value)) {
    const Mp4ObjectType* type = value >= 0 ? Format_FindMp4ObjectType(static_cast<uint32_t>(value)) : nullptr;
    if (!type) return ERR_NONE;
    if (type->Type == PACKET_VIDEO) {
      Payload_SetStreamType(format, PACKET_VIDEO);
      format->Video.Pixel.Flags |= kObjectPixelFlag;
      format->Video.Pixel.FourCC = type->CodecId;
    } else {
      Payload_SetStreamType(format, PACKET_AUDIO);
      format->Audio.Flags |= AF_FRAMED;
      format->Audio.FormatTag = static_cast<int32_t>(type->CodecId);
    }
    return ERR_NONE;
  }
  const struct {
    const char16_t* pattern;
    int32_t* field;
  } numbers[] = {{u"sizelength=%d", &p->SizeLength},         {u"indexlength=%d", &p->IndexLength},
                 {u"indexdeltalength=%d", &p->IndexDeltaLength}, {u"dtsdeltalength=%d", &p->DtsDeltaLength},
                 {u"ctsdeltalength=%d", &p->CtsDeltaLength},   {u"constantsize=%d", &p->ConstantSize}};
  for (const auto& n : numbers) {
    cursor = item;
    if (Text_Scan(&cursor, n.pattern, &value)) {
      *n.field = value;
      break;
    }
  }
  return ERR_NONE;
}

// Reads the AU-header fields, never past the header bits left (Left).
struct HeaderReader {
  BitReader Bits;
  int32_t Left;
  bool Field(int32_t bits, uint32_t* value) {
    if (bits > Left) return false;
    *value = Bits_Read(&Bits, bits);
    Left -= bits;
    return true;
  }
  // An optional delta: a flag bit, then the delta when the flag is set.
  bool Delta(int32_t bits) {
    if (bits == 0) return true;
    uint32_t flag = 0, ignored = 0;
    return Field(1, &flag) && (!flag || Field(bits, &ignored));
  }
};

bool FieldLengthsValid(const Mpeg4Payload* p) {
  for (int32_t bits : {p->SizeLength, p->IndexLength, p->IndexDeltaLength, p->CtsDeltaLength, p->DtsDeltaLength})
    if (bits < 0 || bits > MPEG4_PAYLOAD_MAX_FIELD_BITS) return false;
  return p->ConstantSize >= 0;
}

// Appends a fragment of a unit; a unit grown beyond its cap is given up
// up to its marked packet.
ErrorCode AddFragment(Mpeg4Payload* p, const uint8_t* data, uint32_t size) {
  ReassemblyPayload* r = &p->Base;
  if (r->Dropping) return ERR_NONE;
  return Reassembly_Append(r, data, size, MPEG4_PAYLOAD_MAX_UNIT);
}

// The last part of a unit: alone, or after the gathered fragments.
void CompleteUnit(Mpeg4Payload* p, const uint8_t* data, uint32_t size, PacketSink* sink) {
  ReassemblyPayload* r = &p->Base;
  if (r->Dropping) {
    Reassembly_Clear(r);
    return;
  }
  if (Reassembly_Length(r) == 0) {
    sink->Write(sink, data, static_cast<int32_t>(size), nullptr, 0);
    return;
  }
  if (Reassembly_Length(r) + size > MPEG4_PAYLOAD_MAX_UNIT) {
    Reassembly_Clear(r);
    return;
  }
  sink->Write(sink, r->Reassembly.Read, static_cast<int32_t>(Reassembly_Length(r)), data, static_cast<int32_t>(size));
  Reassembly_Clear(r);
}

ErrorCode Payload_Mpeg4Depacketize(Node* node, const uint8_t* data, int32_t length, PacketSink* sink) {
  Mpeg4Payload* p = AsMpeg4(node);
  if (length <= 1) return ERR_INVALID_DATA;
  if (!FieldLengthsValid(p)) return ERR_NOT_SUPPORTED;
  const int32_t n = data[0] << 8 | data[1];
  const int32_t headerBytes = (n + 7) / 8;
  if (length < 2 + headerBytes) return ERR_INVALID_DATA;
  // The bit reader has no end check: it reads a zero-padded copy.
  uint8_t header[kMaxHeaderBytes + 8] = {};
  std::memcpy(header, data + 2, static_cast<size_t>(headerBytes));
  HeaderReader h{};
  Bits_Init(&h.Bits, header, static_cast<size_t>(headerBytes));
  h.Left = n;
  const uint8_t* unit = data + 2 + headerBytes;
  uint32_t left = static_cast<uint32_t>(length - 2 - headerBytes);
  if (n < p->SizeLength + p->IndexLength) return ERR_INVALID_DATA;

  uint32_t size = static_cast<uint32_t>(p->ConstantSize), ignored = 0;
  if (p->SizeLength) (void)h.Field(p->SizeLength, &size);
  if (size == 0) size = left;
  (void)h.Field(p->IndexLength, &ignored);
  if (!h.Delta(p->CtsDeltaLength) || !h.Delta(p->DtsDeltaLength)) return ERR_INVALID_DATA;
  // A fragment's header gives the size of the whole unit; its packet holds
  // that one header and a part of the unit.
  if (left < size && h.Left == 0) size = left;
  if (left < size) return ERR_INVALID_DATA;
  if (h.Left == 0 && !sink->Marker) return AddFragment(p, unit, size);
  CompleteUnit(p, unit, size, sink);
  unit += size;
  left -= size;

  // Further units; a header section used up ends them.
  while (h.Left > 0 && h.Left >= p->IndexDeltaLength + p->SizeLength) {
    size = static_cast<uint32_t>(p->ConstantSize);
    if (p->SizeLength) (void)h.Field(p->SizeLength, &size);
    if (size == 0) break;
    if (left < size) return ERR_INVALID_DATA;
    (void)h.Field(p->IndexDeltaLength, &ignored);
    if (!h.Delta(p->CtsDeltaLength) || !h.Delta(p->DtsDeltaLength)) return ERR_INVALID_DATA;
    sink->Write(sink, unit, static_cast<int32_t>(size), nullptr, 0);
    unit += size;
    left -= size;
  }
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_Mpeg4PayloadClass[] = {
    MetaClass(MPEG4_PAYLOAD_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"payload/mpeg4-generic"),
    MetaSize<Mpeg4Payload>(),
    MetaDelete<Reassembly_Destroy>(),
    META_METHOD(RtpPayloadVmt, InitFormat, Mpeg4_InitFormat),
    META_METHOD(RtpPayloadVmt, SetFmtp, Payload_Mpeg4SetFmtp),
    META_METHOD(RtpPayloadVmt, Depacketize, Payload_Mpeg4Depacketize),
    META_METHOD(RtpPayloadVmt, Reset, Reassembly_Reset),
    MetaEnd(PAYLOAD_CLASS),
};
