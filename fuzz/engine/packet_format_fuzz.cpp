// Packet formats read from outside data: the 80-byte record form followed
// by its extra data (as the network record streams carry them), then
// normalised, described, copied, compared and written back, with the
// picture geometry derived from whatever sizes the bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/graph/packet.h"
#include "engine/graph/packet_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < PACKETFORMAT_RECORD_SIZE) return 0;
  PacketFormat fmt{};
  Packet_FormatDecode(&fmt, data);
  const size_t extra = size - PACKETFORMAT_RECORD_SIZE;
  if (extra && extra <= 0x10000 && Packet_FormatSetExtra(&fmt, static_cast<int32_t>(extra))) {
    std::memcpy(fmt.Extra, data + PACKETFORMAT_RECORD_SIZE, extra);
    if (fmt.Type == PACKET_VIDEO && (fmt.Video.Pixel.Flags & PF_PALETTE))
      fmt.Video.Palette = static_cast<uint8_t*>(fmt.Extra);
  }
  Packet_FormatNormalize(&fmt);

  char16_t text[64];
  Packet_ContentType(&fmt, text, 64);
  Packet_FormatDescribe(&fmt, text, 64, nullptr);

  PacketFormat copy{};
  Packet_FormatCopy(&copy, &fmt);
  Packet_FormatEqual(&copy, &fmt);
  Packet_SameVideoMasked(&copy, &fmt, 7);
  PacketFormat pcm{};
  Packet_FormatSetPcm(&pcm, &copy, 16);
  Packet_FormatFillMissing(&copy, &fmt);

  if (fmt.Type == PACKET_VIDEO) {
    VideoFormat v = fmt.Video;
    PixFmt_ComputePitch(&v);
    PixFmt_FrameSize(&v);
    int32_t w = v.Width, h = v.Height;
    PixFmt_AlignSize(&v.Pixel, &w, &h);
    PixFmt_FillYuvMasks(&v.Pixel);
    PixFmt_ColorToPixel(0x123456, &v.Pixel);
    PixFmt_CanonicalFourCC(&v.Pixel);
    Rect r{v.Width / 3, v.Height / -2, v.Width, v.Height}, mapped;
    PixFmt_TransformRect(&r, &mapped, &v);
    PixFmt_UntransformRect(&mapped, &r, &v);
  }

  uint8_t out[PACKETFORMAT_RECORD_SIZE];
  Packet_FormatEncode(&copy, out);
  Packet_FormatClear(&pcm);
  Packet_FormatClear(&copy);
  Packet_FormatClear(&fmt);
  return 0;
}
