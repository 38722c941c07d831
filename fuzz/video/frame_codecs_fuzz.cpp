// The RLE8 and Video 1 decoders on arbitrary frames. Byte 0: bit 0 Video 1
// (else RLE8), bit 1 Video 1 with a palette (8-bit mode), bits 2-4 the
// number of packets less one; byte 1 the width less one, byte 3 the height
// less one (bytes 2 and 4 are spare); the rest is cut into the packets.
#include "fuzz/video/picture_fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static uint8_t palette[256 * PALETTE_ENTRY_SIZE];
  const bool cram = data[0] & 1;
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = data[1] + 1;
  f.Video.Height = data[3] + 1;
  f.Video.Pixel.Flags = PF_FOURCC;
  f.Video.Pixel.FourCC = cram ? FOURCC("CRAM") : FOURCC("RLE8");
  f.Video.Pixel.BitCount = cram && !(data[0] & 2) ? 16 : 8;
  f.Video.Palette = !cram || (data[0] & 2) ? palette : nullptr;
  FuzzPictureDecoder(cram ? CRAM_DECODER_CLASS : RLE_DECODER_CLASS, &f, data + 5, size - 5, ((data[0] >> 2) & 7) + 1u);
  return 0;
}
