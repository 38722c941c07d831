// The picture decoders fed whole files as the picture file classes feed
// them: one node of the class, its input format, the bytes as one packet
// (with slack behind them, as the reader's buffers have), then the
// re-delivery and a flush, with the null video output as consumer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/output/null_output.h"
#include "engine/output/output.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "video/picture/picture.h"

// Decodes data as `packets` packets cut evenly (one for whole pictures)
// with a decoder of class id, whose input format is input (or a picture's
// FOURCC format when NULL).
inline void FuzzPictureDecoder(FourCC id, const PacketFormat* input, const uint8_t* data, size_t size,
                               size_t packets) {
  Context ctx{};
  Context_Init(&ctx, nullptr, nullptr, nullptr);
  for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_OutputClasses, g_NullOutputClasses,
                                 g_PictureDecoderClasses})
    Class_Register(&ctx, block, nullptr);
  Node* codec = Node_Create(&ctx, id);
  Node* out = Node_Create(&ctx, NULL_VIDEO_CLASS);
  PacketFormat f{};
  if (input) {
    f = *input;
  } else {
    f.Type = PACKET_VIDEO;
    f.Video.Pixel.Flags = PF_FOURCC | PF_BLIT_HINT;
    f.Video.Pixel.FourCC = id;
  }
  if (codec && out && Pin_Connect(codec, CODEC_OUTPUT, out, OUTPUT_IN) == ERR_NONE &&
      Node_Set(codec, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f)) == ERR_NONE) {
    PacketProcessFn fn = nullptr;
    if (Node_Get(codec, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)) == ERR_NONE && fn) {
      const size_t step = packets > 1 ? size / packets + 1 : size;
      for (size_t at = 0; at < size || (at == 0 && size == 0); at += step) {
        const size_t n = size - at < step ? size - at : step;
        std::vector<uint8_t> piece(data + at, data + at + n);
        piece.resize(n + 64);
        Packet p{};
        p.Data[0] = piece.data();
        p.Length = static_cast<int32_t>(n);
        p.RefTime = static_cast<Tick>(at);
        const FlowState state{DROP_NONE, 0};
        (void)fn(codec, &p, &state);
        (void)Node_Set(codec, FLOW_RESEND, nullptr, 0);
        if (n == 0) break;
      }
      (void)Node_Set(codec, FLOW_FLUSH, nullptr, 0);
      (void)Node_Set(codec, FLOW_RESEND, nullptr, 0);
    }
  }
  if (codec) Node_Release(codec);
  if (out) Node_Release(out);
  Context_Done(&ctx);
}
