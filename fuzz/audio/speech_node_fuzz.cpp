// The speech and ADPCM codec nodes over arbitrary formats and bytes: the
// first bytes choose the class, the channels, bits per sample and block
// alignment of the input format, the packet size, how often the node is
// flushed and how many of the following bytes are the format's extra data
// (a Speex header); the rest goes through the input pin's packet function
// in exactly sized packets, as a reader hands them on, with the output
// unconnected, and the end of the stream at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/speech/adpcm.h"
#include "audio/speech/amr.h"
#include "audio/speech/gsm.h"
#include "audio/speech/law.h"
#include "audio/speech/speex.h"
#include "framework/object/class.h"
#include "framework/object/context.h"

namespace {

struct Choice {
  FourCC Class;
  int32_t Tag;
};
constexpr Choice kChoices[] = {
    {MS_ADPCM_CLASS, 0x0002},      {IMA_ADPCM_CLASS, 0x0011},      {IMA_QT_ADPCM_CLASS, 0x10011},
    {G726_DECODER_CLASS, 0x0045},  {ALAW_DECODER_CLASS, 0x0006},   {ULAW_DECODER_CLASS, 0x0007},
    {GSM_DECODER_CLASS, 0x10031},  {GSM_MS_DECODER_CLASS, 0x0031}, {AMR_NB_DECODER_CLASS, 0x57},
    {AMR_WB_DECODER_CLASS, 0x58},  {SPEEX_DECODER_CLASS, 0xCD00},
};
constexpr size_t kHead = 7;

const char16_t* NoText(Context*, FourCC, int32_t) { return u""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead || size > 65536) return 0;
  const Choice& choice = kChoices[data[0] % (sizeof(kChoices) / sizeof(kChoices[0]))];
  const int32_t channels = data[1] & 3, bits = data[1] >> 2 & 7, rate = 8000 << (data[1] >> 5 & 1);
  const int32_t blockAlign = static_cast<int16_t>(data[2] | data[3] << 8);
  const size_t chunk = 1 + size_t{data[4]} * 4;
  const int flushEvery = data[5] & 15;
  const size_t extraBytes = data[6] <= size - kHead ? data[6] : size - kHead;
  const std::vector<uint8_t> extra(data + kHead, data + kHead + extraBytes);
  data += kHead + extraBytes;
  size -= kHead + extraBytes;

  Context ctx{};
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  ctx.LangHook = NoText;
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_LawDecoderClasses, g_AdpcmDecoderClasses,
                                 g_GsmDecoderClasses, g_AmrDecoderClasses, g_SpeexDecoderClasses})
    Class_Register(&ctx, block, nullptr);
  Node* node = Node_Create(&ctx, choice.Class);
  if (node) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.ByteRate = 8000;
    f.Audio.FormatTag = choice.Tag;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    f.Audio.BlockAlign = blockAlign;
    f.Audio.Bits = bits;
    if (!extra.empty() && Packet_FormatSetExtra(&f, static_cast<int32_t>(extra.size())))
      std::memcpy(f.Extra, extra.data(), extra.size());
    PacketProcessFn fn = nullptr;
    if (Node_Set(node, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
        Node_Get(node, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)) == ERR_NONE && fn) {
      const FlowState state{DROP_NONE, -1};
      int packets = 0;
      for (size_t at = 0; at < size; at += chunk) {
        // An exactly sized copy: a read past the packet is caught.
        std::vector<uint8_t> bytes(data + at, data + (size - at < chunk ? size : at + chunk));
        Packet p{};
        p.Data[0] = bytes.data();
        p.Length = static_cast<int32_t>(bytes.size());
        p.RefTime = packets % 3 == 0 ? static_cast<Tick>(at) : TICK_NOT_SET;
        (void)fn(node, &p, &state);
        if (flushEvery && ++packets % flushEvery == 0) (void)Node_SendEvent(node, FLOW_FLUSH);
      }
      (void)fn(node, nullptr, &state);
    }
    Packet_FormatClear(&f);
    Node_Release(node);
  }
  Context_Done(&ctx);
  return 0;
}
