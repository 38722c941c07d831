// A decoder over the IDCT codec base driving the software IDCT engine, as
// the MPEG video decoders do: the base configures the engine, the decoder
// reconstructs each frame through the members and the frame reaches the
// consumer through the engine's output pin.
#include <gtest/gtest.h>

#include "engine/graph/codec.h"
#include "engine/idct/idct_codec.h"
#include "tests/video/idct/soft_idct_fixture.h"

namespace idct_test {
namespace {

constexpr FourCC kDecoder = FOURCC("TDCD");

// Each packet is one intra frame: every macroblock's blocks take the
// packet's first byte as their value.
ErrorCode DecodeFrame(IdctCodec* c, const uint8_t* data, int32_t length, Tick) {
  if (length < 1) return ERR_INVALID_DATA;
  Idct* idct = c->Idct_;
  if (const ErrorCode e = idct->M.FrameStart(idct, 0, nullptr, 0, -1, -1, 0, 0)) return e;
  alignas(16) int16_t block[128];
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      idct->M.MbStart(idct, x, y);
      for (int b = 0; b < 6; ++b) {
        Dc(block, data[0]);
        idct->M.IntraBlock(idct, block, 1, 0);
      }
    }
  idct->M.FrameEnd(idct);
  c->Present = 0;
  return ERR_NONE;
}
ErrorCode UpdateInput(IdctCodec* c) {
  c->BufNeeded = 2;
  return c->InFormat.Type == PACKET_VIDEO
             ? Codec_SetIdctFormat(c, PF_YUV420, 176, 144, 176, 144, ASPECT_ONE, false)
             : ERR_NONE;
}
ErrorCode CreateDecoder(IdctCodec* c) {
  c->M.DecodeFrame = DecodeFrame;
  c->M.UpdateInput = UpdateInput;
  return ERR_NONE;
}
const MetaEntry kDecoderClass[] = {
    MetaClass(kDecoder),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/TDCD"),
    MetaSize<IdctCodec>(),
    MetaCreate<CreateDecoder>(),
    MetaEnd(IDCT_CODEC_CLASS),
};

TEST_F(SoftIdctTest, ACodecOverTheIdctBaseDecodesThroughTheEngine) {
  Make(SOFT_IDCT_ASP_CLASS);
  for (const MetaEntry* block : {g_CodecClasses, g_IdctCodecClass, kDecoderClass}) Class_Register(context_, block, nullptr);
  Node* codec = Node_Create(context_, kDecoder);
  ASSERT_NE(codec, nullptr);
  auto* c = reinterpret_cast<IdctCodec*>(codec);
  ASSERT_EQ(Node_SetNode(codec, IDCT_CODEC_IDCT, node_), ERR_NONE);
  PacketFormat in{};
  in.Type = PACKET_VIDEO;
  in.Video.Width = 176;
  in.Video.Height = 144;
  in.Video.Pixel.Flags = PF_FOURCC;
  in.Video.Pixel.FourCC = FOURCC("TDCD");
  ASSERT_EQ(Node_Set(codec, IDCT_CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
  EXPECT_EQ(c->BufCount, 2);
  EXPECT_EQ(sink_->Format.Video.Width, 176);

  uint8_t frame[1] = {77};
  Packet p{};
  p.Data[0] = frame;
  p.Length = 1;
  p.RefTime = 40;
  p.Key = PACKET_KEY;
  const FlowState state{DROP_NONE, 40};
  ASSERT_EQ(Codec_IdctInputProcess(codec, &p, &state), ERR_NONE);
  ASSERT_EQ(sink_->Kept.Packets, 1);
  EXPECT_EQ(sink_->Kept.Last.RefTime, 40);
  const auto* y = static_cast<const uint8_t*>(sink_->Kept.Last.Data[0]);
  EXPECT_EQ(y[0], 77);
  EXPECT_EQ(y[143 * 240 + 175], 77);
  (void)Codec_IdctAttach(c, nullptr);
  Node_Release(codec);
}

}  // namespace
}  // namespace idct_test
