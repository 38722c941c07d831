// The H.264 codec node fed arbitrary bytes as a pipeline feeds it: an input
// format, packets cut anywhere with times and drop levels, the end of the
// stream, resends and flushes, with the null video output as consumer.
//
// Byte 0: bit 0 times belong to their pictures, bit 1 avcC extra data taken
// from the front of the input (byte 1 gives its length), bits 2-3 the frame
// rate (none, 25, 30000/1001, 1/0x7FFFFFFF). Then each piece: one control
// byte (bits 0-1 the drop level, 2: timed, 3: resend after it, 4: flush
// after it, bits 5-7 the piece's length in 64-byte steps, plus one), the
// piece's bytes.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/output/null_output.h"
#include "engine/output/output.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "h264/avc_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Context ctx{};
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_OutputClasses, g_NullOutputClasses, g_AvcClasses})
    Class_Register(&ctx, block, nullptr);
  Node* codec = Node_Create(&ctx, AVC_DECODER_CLASS);
  Node* out = Node_Create(&ctx, NULL_VIDEO_CLASS);
  if (codec && out && Pin_Connect(codec, CODEC_OUTPUT, out, OUTPUT_IN) == ERR_NONE) {
    const uint8_t mode = data[0];
    size_t at = 1;
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED | ((mode & 1) ? PF_FRAME_TIMES : 0);
    f.Video.Pixel.FourCC = FOURCC("H264");
    const Fraction rates[] = {{0, 0}, {25, 1}, {30000, 1001}, {1, 0x7FFFFFFF}};
    f.PacketRate = rates[(mode >> 2) & 3];
    std::vector<uint8_t> extra;
    if (mode & 2) {
      const size_t n = std::min<size_t>(data[1], size - 2);
      extra.assign(data + 2, data + 2 + n);
      at = 2 + n;
      if (n > 0) {
        f.Extra = extra.data();  // copied by the codec
        f.ExtraLength = static_cast<int32_t>(n);
      }
    }
    (void)Node_Set(codec, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f));
    PacketProcessFn fn = nullptr;
    if (Node_Get(codec, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)) == ERR_NONE && fn) {
      Tick time = 0;
      while (at < size) {
        const uint8_t control = data[at++];
        const size_t length = std::min<size_t>(size - at, size_t{64} * (control >> 5) + 1);
        std::vector<uint8_t> piece(data + at, data + at + length);
        piece.resize(length + 64);  // readable slack behind the data
        at += length;
        Packet p{};
        p.Data[0] = piece.data();
        p.Length = static_cast<int32_t>(length);
        p.RefTime = (control & 4) ? time : TICK_NOT_SET;
        time += 300;
        const FlowState state{control & 3, time};
        (void)fn(codec, &p, &state);
        if (control & 8) (void)Node_Set(codec, FLOW_RESEND, nullptr, 0);
        if (control & 16) (void)Node_Set(codec, FLOW_FLUSH, nullptr, 0);
      }
      const FlowState end{DROP_NONE, time};
      (void)fn(codec, nullptr, &end);
      (void)Node_Set(codec, FLOW_RESEND, nullptr, 0);
    }
  }
  if (codec) Node_Release(codec);
  if (out) Node_Release(out);
  Context_Done(&ctx);
  return 0;
}
