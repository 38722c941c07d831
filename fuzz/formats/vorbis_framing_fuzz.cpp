// The Vorbis framing codecs over arbitrary set-ups and packets, each
// followed by the Vorbis codec node as in the player (the codec decodes
// whatever information and records they hand on). The first byte chooses
// the class (bit 0: embedded, else packed) and how often the chain is
// flushed (bits 1-4); a 16-bit little-endian count of extra bytes and those
// bytes follow (the packed headers); the rest is packets, each after its
// own 16-bit little-endian length, handed over in exactly sized copies,
// then the end of the stream. tools/fixtures/vorbis_framing_seeds.py makes
// the seeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/vorbis.h"
#include "formats/mkv/mkv_reader.h"
#include "formats/ogg/vorbis_framing.h"
#include "framework/object/class.h"
#include "framework/object/context.h"

namespace {

constexpr size_t kHead = 3;

const char16_t* NoText(Context*, FourCC, int32_t) { return u""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead || size > (1 << 18)) return 0;
  const bool embedded = data[0] & 1;
  const int flushEvery = data[0] >> 1 & 15;
  const size_t extraBytes = std::min<size_t>(data[1] | data[2] << 8, size - kHead);
  const std::vector<uint8_t> extra(data + kHead, data + kHead + extraBytes);
  data += kHead + extraBytes;
  size -= kHead + extraBytes;

  Context ctx{};
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  ctx.LangHook = NoText;
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_VorbisFramingClasses, g_VorbisDecoderClasses})
    Class_Register(&ctx, block, nullptr);
  Node* codec = Node_Create(&ctx, embedded ? VORBIS_EMBEDDED_CLASS : VORBIS_PACKED_CLASS);
  Node* decoder = Node_Create(&ctx, VORBIS_DECODER_CLASS);
  if (codec && decoder && Pin_Connect(codec, CODEC_OUTPUT, decoder, CODEC_INPUT) == ERR_NONE) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = embedded ? 0x674F : MKV_FORMAT_VORBIS_PACKED;
    f.ByteRate = 16000;
    if (!extra.empty() && Packet_FormatSetExtra(&f, static_cast<int32_t>(extra.size())))
      std::memcpy(f.Extra, extra.data(), extra.size());
    PacketProcessFn fn = nullptr;
    if (Node_Set(codec, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
        Node_Get(codec, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)) == ERR_NONE && fn) {
      const FlowState state{DROP_NONE, -1};
      int packets = 0;
      for (size_t at = 0; at + 2 <= size;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        // An exactly sized copy: a read past the packet is caught.
        std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        Packet p{};
        p.Data[0] = bytes.data();
        p.Length = static_cast<int32_t>(bytes.size());
        p.RefTime = packets % 3 == 0 ? static_cast<Tick>(at) : TICK_NOT_SET;
        p.Key = PACKET_KEY;
        (void)fn(codec, &p, &state);
        if (flushEvery && ++packets % flushEvery == 0) {
          (void)Node_SendEvent(codec, FLOW_FLUSH);
          (void)Node_SendEvent(decoder, FLOW_FLUSH);
        }
      }
      (void)fn(codec, nullptr, &state);
    }
    Packet_FormatClear(&f);
  }
  // The framing codec first: its decoder hears that the information it
  // lent goes before it is freed.
  if (codec) Node_Release(codec);
  if (decoder) Node_Release(decoder);
  Context_Done(&ctx);
  return 0;
}
