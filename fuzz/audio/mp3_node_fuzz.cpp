// The MPEG audio codec node over arbitrary bytes split into packets: the
// first bytes choose the packet size, the input format (rate, channels,
// byte rate) and how often the node is flushed; every packet goes through
// the input pin's packet function as a reader would hand it on, with the
// output unconnected.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/mpa/mpa_decoder.h"
#include "framework/object/class.h"
#include "framework/object/context.h"

namespace {

const char16_t* NoText(Context*, FourCC, int32_t) { return u""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t chunk = 1 + size_t(data[0]) * 8;
  const int32_t rates[4] = {0, 44100, 22050, 8000};
  const int32_t rate = rates[data[1] & 3], channels = data[1] >> 2 & 3, byteRate = data[2] * 500;
  const int flushEvery = data[3] & 15;
  data += 4;
  size -= 4;

  Context ctx{};
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  ctx.LangHook = NoText;
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_MpegAudioClasses}) Class_Register(&ctx, block, nullptr);
  Node* node = Node_Create(&ctx, MPA_DECODER_CLASS);
  if (node) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.ByteRate = byteRate;
    f.Audio.FormatTag = 0x55;
    f.Audio.SampleRate = rate;
    f.Audio.Channels = channels;
    PacketProcessFn fn = nullptr;
    if (Node_Set(node, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE &&
        Node_Get(node, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)) == ERR_NONE && fn) {
      int packets = 0;
      for (size_t at = 0; at < size; at += chunk) {
        // An exactly sized copy: a read past the packet is caught.
        std::vector<uint8_t> bytes(data + at, data + (size - at < chunk ? size : at + chunk));
        Packet p{};
        p.Data[0] = bytes.data();
        p.Length = static_cast<int32_t>(bytes.size());
        p.RefTime = packets % 3 == 0 ? static_cast<Tick>(at) : TICK_NOT_SET;
        const FlowState state{DROP_NONE, -1};
        (void)fn(node, &p, &state);
        if (flushEvery && ++packets % flushEvery == 0) (void)Node_SendEvent(node, FLOW_FLUSH);
      }
    }
    Node_Release(node);
  }
  Context_Done(&ctx);
  return 0;
}
