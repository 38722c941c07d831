// G.711 expansion: one table lookup per byte.
#include "audio/speech/law.h"

#include "framework/object/class.h"

namespace {

// Expands 8-bit logarithmic samples to 16-bit PCM through a table filled once when the node is
// made, so the formulas do not run during playback. Each packet is expanded whole into Output, and
// the pending packet points there; the samples last until the next packet or a new input format.
LawDecoder* AsDecoder(Codec* codec) { return reinterpret_cast<LawDecoder*>(codec); }

constexpr size_t kOutputGrow = 1024;

ErrorCode LawCreate(LawDecoder* d) {
  d->Base.UpdateInput = Law_UpdateInput;
  d->Base.Process = Law_Process;
  return ERR_NONE;
}

void LawDelete(LawDecoder* d) { Array_FreeStorage(&d->Output); }

}  // namespace

int16_t Law_ALawSample(uint8_t byte) {
  // The XOR undoes the inversion of alternate bits that A-law applies to its codes.
  const int a = byte ^ 0x55;
  const int segment = (a >> 4) & 7;
  int magnitude = (a & 0x0F) << 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    // 0x100 is the implied leading one and 8 is half a step, placing the result mid-interval.
    // Example: byte 0x2A becomes 0x7F, segment 7, so 504 << 6 = 32256, negative because bit 7 is
    // clear.
    magnitude += 0x108;
    magnitude <<= segment - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

int16_t Law_MuLawSample(uint8_t byte) {
  constexpr int kBias = 0x84;
  const int u = ~byte & 0xFF;
  const int magnitude = (((u & 0x0F) << 3) + kBias) << ((u >> 4) & 7);
  // Taking the bias off again makes 0xFF give exactly 0. Byte 0x00 gives 252 << 7 = 32256, less
  // 132, so -32124.
  return static_cast<int16_t>((u & 0x80) ? kBias - magnitude : magnitude - kBias);
}

ErrorCode Law_CreateALaw(LawDecoder* d) {
  // The counter is an int because a uint8_t would wrap and never reach 256.
  for (int i = 0; i < 256; ++i) d->Table[i] = Law_ALawSample(static_cast<uint8_t>(i));
  return ERR_NONE;
}

ErrorCode Law_CreateMuLaw(LawDecoder* d) {
  for (int i = 0; i < 256; ++i) d->Table[i] = Law_MuLawSample(static_cast<uint8_t>(i));
  return ERR_NONE;
}

ErrorCode Law_UpdateInput(Codec* codec) {
  LawDecoder* d = AsDecoder(codec);
  Array_FreeStorage(&d->Output);
  if (codec->InFormat.Type == PACKET_AUDIO) Packet_FormatSetPcm(&codec->OutFormat, &codec->InFormat, 16);
  return ERR_NONE;
}

int Law_Process(Codec* codec, const Packet* packet, const FlowState*) {
  LawDecoder* d = AsDecoder(codec);
  if (!packet) return ERR_NEED_MORE_DATA;
  // An empty packet counts as zero bytes and still yields an output packet, with no samples but
  // with its time.
  const size_t length = packet->Length > 0 && packet->Data[0] ? static_cast<size_t>(packet->Length) : 0;
  if (!Array_Resize(&d->Output, length * 2, kOutputGrow)) return ERR_OUT_OF_MEMORY;
  const auto* in = static_cast<const uint8_t*>(packet->Data[0]);
  int16_t* out = Array_Data<int16_t>(&d->Output);
  for (size_t i = 0; i < length; ++i) out[i] = d->Table[in[i]];
  Packet& pending = codec->PendingPacket;
  pending.Data[0] = d->Output.Begin;
  pending.Length = static_cast<int32_t>(length * 2);
  pending.RefTime = packet->RefTime;
  pending.Key = 0;
  return 0;
}

// The two concrete creators fill only the table; UpdateInput and Process are set by the creator of
// LAW_.
const MetaEntry g_LawDecoderClasses[] = {
    MetaClass(LAW_DECODER_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<LawDecoder>(),
    MetaCreate<LawCreate>(),
    MetaDelete<LawDelete>(),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(ALAW_DECODER_CLASS),
    MetaText(CTEXT_NAME, u"a-Law"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0006"),
    MetaCreate<Law_CreateALaw>(),
    MetaEnd(LAW_DECODER_CLASS, true),

    MetaClass(ULAW_DECODER_CLASS),
    MetaText(CTEXT_NAME, u"u-Law"),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0007"),
    MetaCreate<Law_CreateMuLaw>(),
    MetaEnd(LAW_DECODER_CLASS),
};
