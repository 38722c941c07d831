// What the picture decoders share: the output set-up, flush and
// re-delivery, the size caps and the once-per-input report.
#include <cstring>

#include "framework/object/error.h"
#include "video/picture/picture.h"

namespace {

// Manages the output format and the repeat of the last picture. Picture_UpdateInput first
// announces a provisional 24-bit RGB output; once the real layout is known, Picture_SetOutput
// replaces it and reconnects the consumer only if something changed. Both resend functions wrap
// the memory left by the last decode in a new packet and pass it through SendAgain, so they depend
// on that memory still being filled.
bool SamePalette(const PacketFormat& out, const uint8_t* palette) {
  return out.Video.Palette && std::memcmp(out.Video.Palette, palette, 256 * PALETTE_ENTRY_SIZE) == 0;
}

// Hands the consumer a picture shown again, not counted as a new frame.
ErrorCode SendAgain(Codec* c, Packet* p) {
  p->RefTime = TICK_NOT_SET;
  p->Key = PACKET_KEY;
  const FlowState state{DROP_NONE, FLOW_TIME_SHOW_UNCOUNTED};
  const PacketProcessFn fn = c->OutProcess ? c->OutProcess : Flow_DefaultProcess;
  return fn(c->Out.Node_, p, &state);
}

}  // namespace

ErrorCode Picture_UpdateInput(PictureDecoder* d, int32_t* reported) {
  Codec* c = &d->Base;
  Buffer_Free(&d->Picture);
  // Without a video input only the picture is freed; the output format and *reported keep their
  // values.
  if (c->InFormat.Type != PACKET_VIDEO) return ERR_NONE;
  if (!Packet_FormatCopy(&c->OutFormat, &c->InFormat)) return ERR_OUT_OF_MEMORY;
  (void)Packet_FormatSetExtra(&c->OutFormat, 0);
  VideoFormat& v = c->OutFormat.Video;
  v.Palette = nullptr;
  v.Pixel = PixelFormat{};
  v.Pixel.Flags = PF_RGB;
  v.Pixel.BitCount = 24;
  v.Pixel.RMask = 0xFF;
  v.Pixel.GMask = 0xFF00;
  v.Pixel.BMask = 0xFF0000;
  PixFmt_ComputePitch(&v);
  // A still picture starts with the flag set, so Picture_ReportUnsupported returns its error
  // without reporting.
  if (reported) *reported = (c->InFormat.Video.Pixel.Flags & PF_STILL) ? 1 : 0;
  return ERR_NONE;
}

void Picture_Flush(Codec* codec) {
  auto* d = reinterpret_cast<PictureDecoder*>(codec);
  if (d->Picture.Block) Buffer_Clear(&d->Picture);
}

ErrorCode Picture_Resend(PictureDecoder* d) {
  Codec* c = &d->Base;
  // An emptied buffer keeps its Block, so Write is compared too; after a flush or a failed PNG
  // decode there is nothing to resend.
  if (!d->Picture.Block || d->Picture.Write == d->Picture.Block) return ERR_INVALID_DATA;
  Packet p{};
  p.Data[0] = d->Picture.Block;
  p.Length = static_cast<int32_t>(d->Picture.Write - d->Picture.Block);
  return SendAgain(c, &p);
}

ErrorCode Frame_Resend(FrameDecoder* d) {
  Codec* c = &d->Base;
  if (!d->Frame[0]) return ERR_INVALID_DATA;
  Packet p{};
  for (int i = 0; i < MAXPLANES; ++i) p.Data[i] = d->Frame[i];
  p.Length = PixFmt_FrameSize(&c->OutFormat.Video);
  return SendAgain(c, &p);
}

ErrorCode Picture_SetOutput(Codec* c, const VideoFormat* video, const uint8_t* palette) {
  PacketFormat& out = c->OutFormat;
  const bool isPalette = (video->Pixel.Flags & PF_PALETTE) != 0;
  // Palettes are compared by content, all 256 entries, so the caller must pass a full table even
  // for 1-bit pictures.
  const bool same = out.Type == PACKET_VIDEO && PixFmt_VideoFormatEqual(&out.Video, video) &&
                    out.Video.Aspect == video->Aspect && (!isPalette || SamePalette(out, palette));
  if (same) return ERR_NONE;
  out.Type = PACKET_VIDEO;
  (void)Packet_FormatSetExtra(&out, 0);
  out.Video = *video;
  // The caller's table may be a local, as PNG's is, so the format must point at its own copy in
  // Extra.
  out.Video.Palette = nullptr;
  if (isPalette) {
    if (!Packet_FormatSetExtra(&out, 256 * PALETTE_ENTRY_SIZE)) return ERR_OUT_OF_MEMORY;
    std::memcpy(out.Extra, palette, 256 * PALETTE_ENTRY_SIZE);
    out.Video.Palette = static_cast<uint8_t*>(out.Extra);
  }
  (void)Codec_ReconnectOutput(c);
  return ERR_NONE;
}

bool Picture_SizeAllowed(int64_t width, int64_t height, int64_t pitch) {
  // At 16384 x 16384, a pitch of 16384 gives exactly 2^28 bytes and passes; 32-bit pixels give
  // 2^30 and fail.
  return width > 0 && height > 0 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE && pitch > 0 &&
         pitch * height <= PICTURE_MAX_BYTES;
}

ErrorCode Picture_ReportUnsupported(Codec* c, int32_t* reported) {
  if (!*reported) {
    *reported = 1;
    Error_Report(c, &c->Base, Node_ClassId(&c->Base), PICTURE_NOT_SUPPORTED);
  }
  return ERR_NOT_SUPPORTED;
}
