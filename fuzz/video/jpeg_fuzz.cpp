// The JPEG decoder over the software IDCT engine with the fuzz bytes as a
// picture: once as one whole packet, then as an unaligned byte stream (the
// web camera form) cut into pieces whose sizes the first byte chooses, so
// the frame finder cuts it, and then ended. Pictures are limited to 1024 x
// 1024 to keep runs fast; nothing may be read or written outside the data
// and buffers.
#include <cstddef>
#include <cstdint>

#include "engine/graph/codec.h"
#include "engine/graph/flow.h"
#include "engine/graph/pixel_format.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/meminfo.h"
#include "video/idct/soft_idct.h"
#include "video/jpeg/jpeg_decoder.h"

namespace {

Context* TheContext() {
  static Context* context = [] {
    PlatMem_SetFreePhysical(int64_t{1} << 32);
    Context* c = Context_Create(nullptr, App_SetIdentity);
    for (const MetaEntry* block :
         {g_FlowClasses, g_IdctClass, g_SoftIdctClass, g_CodecClasses, g_IdctCodecClass, g_JpegDecoderClass})
      Class_Register(c, block, nullptr);
    return c;
  }();
  return context;
}

// Any frame header of a picture above the limit.
bool TooLarge(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i)
    if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
      const int h = data[i + 5] << 8 | data[i + 6], w = data[i + 7] << 8 | data[i + 8];
      if (w > 1024 || h > 1024) return true;
    }
  return false;
}

void Decode(Node* codec, const uint8_t* data, size_t size, uint32_t flags, size_t piece) {
  PacketFormat in{};
  in.Type = PACKET_VIDEO;
  in.Video.Pixel.Flags = PF_FOURCC | flags;
  in.Video.Pixel.FourCC = JPEG_DECODER_CLASS;
  if (Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)) != ERR_NONE) return;
  const FlowState state{DROP_NONE, TICK_NOT_SET};
  for (size_t at = 0; at < size; at += piece) {
    Packet p{};
    p.Data[0] = const_cast<uint8_t*>(data + at);
    p.Length = static_cast<int32_t>(size - at < piece ? size - at : piece);
    p.RefTime = at == 0 ? 0 : TICK_NOT_SET;
    p.Key = PACKET_KEY;
    (void)Codec_IdctInputProcess(codec, &p, &state);
  }
  // The end of the stream, which decodes what is still gathered.
  if (flags & PF_UNALIGNED) (void)Codec_IdctInputProcess(codec, nullptr, &state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || TooLarge(data, size)) return 0;
  Context* context = TheContext();
  Node* idct = Node_Create(context, SOFT_IDCT_CLASS);
  Node* codec = Node_Create(context, JPEG_DECODER_CLASS);
  if (idct && codec && Node_SetNode(codec, IDCT_CODEC_IDCT, idct) == ERR_NONE) {
    Decode(codec, data, size, 0, size);
    Decode(codec, data + 1, size - 1, PF_UNALIGNED, 1 + data[0] * 4);
    (void)Codec_IdctAttach(reinterpret_cast<IdctCodec*>(codec), nullptr);
  }
  Node_Release(codec);
  Node_Release(idct);
  return 0;
}
