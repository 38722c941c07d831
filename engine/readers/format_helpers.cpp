/*
 * Fills a PacketFormat from the header bytes of a container and looks up codecs by their MPEG-4
 * object type. Both header functions work alike: they check the length before reading, replace the
 * format part and the extra data, normalise at the end, and answer how many bytes are left over.
 * An answer equal to length means that nothing was taken. FreshExtra drops the old extra data
 * first, so a reused PacketFormat does not carry it over.
 */
#include "engine/readers/format_helpers.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace {

// The bitmap-info fields read: up to the compression FOURCC.
constexpr size_t kBitmapFieldsEnd = 20;
// The common header size, after which a palette may follow.
constexpr size_t kBitmapInfoSize = 40;
constexpr size_t kWaveFormatSize = 16;
constexpr size_t kWaveFormatExSize = 18;  // with the extra-size word

// Replaces the extra data by a zeroed owned block of n bytes (none for 0).
bool FreshExtra(PacketFormat* f, size_t n) {
  Packet_FormatSetExtra(f, 0);
  return n == 0 || Packet_FormatSetExtra(f, static_cast<int32_t>(n));
}

// Palette entries as files store them (B, G, R, unused) turned into
// R, G, B, unused.
void SwapRedBlue(uint8_t* entries, size_t bytes) {
  // The bound leaves a cut-off last entry alone instead of swapping past the end.
  for (size_t i = 0; i + PALETTE_ENTRY_SIZE <= bytes; i += PALETTE_ENTRY_SIZE) std::swap(entries[i], entries[i + 2]);
}

using Row = Mp4ObjectType;
// Several indications share one codec (0x60 to 0x65 and 0x6A all give mpeg), so a row is found by
// its indication and not by the codec.
constexpr Row kMp4ObjectTypes[] = {
    {0x20, PACKET_VIDEO, false, FOURCC("mp4v")},
    {0x21, PACKET_VIDEO, false, FOURCC("avc1")},
    {0x40, PACKET_AUDIO, false, 0xAAC0},
    {0x60, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x61, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x62, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x63, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x64, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x65, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x66, PACKET_AUDIO, false, 0xAAC0},
    {0x67, PACKET_AUDIO, false, 0xAAC0},
    {0x68, PACKET_AUDIO, false, 0xAAC0},
    {0x69, PACKET_AUDIO, false, 0x55},
    {0x6A, PACKET_VIDEO, false, FOURCC("mpeg")},
    {0x6B, PACKET_AUDIO, false, 0x55},
    {0x6C, PACKET_VIDEO, true, FOURCC("jpeg")},
    {0x6D, PACKET_VIDEO, true, FOURCC("png ")},
    {0x6E, PACKET_VIDEO, true, FOURCC("mjp2")},
    {0xA3, PACKET_VIDEO, false, FOURCC("vc-1")},
    {0xDD, PACKET_AUDIO, false, 0x2674F},  // Vorbis in its packed framing
    {0xE1, PACKET_AUDIO, false, 0xCC00},
    {0xE3, PACKET_AUDIO, false, 0x6},     // A-law
    {0xE4, PACKET_AUDIO, false, 0x7},     // u-law
    {0xF2, PACKET_VIDEO, false, FOURCC("h263")},
    {0xF3, PACKET_VIDEO, false, FOURCC("h261")},
};

}  // namespace

size_t Format_VideoFromBitmapInfo(PacketFormat* f, const uint8_t* p, size_t length) {
  if (!p || length < 4) return length;
  const size_t size = Le32(p);
  // The last field read is the four bytes at offset 16, which is why a size of 20 is enough; a
  // size beyond length would let the tail copy run past the input.
  if (size < kBitmapFieldsEnd || size > length) return length;
  f->Type = PACKET_VIDEO;
  f->Video = VideoFormat{};
  f->Video.Width = static_cast<int32_t>(Le32(p + 4));
  f->Video.Height = static_cast<int32_t>(Le32(p + 8));
  f->Video.Pixel.BitCount = static_cast<int32_t>(Le16(p + 14));
  f->Video.Pixel.FourCC = Le32(p + 16);
  size_t used = size;
  const int32_t bits = f->Video.Pixel.BitCount;
  if (size == kBitmapInfoSize && length > size && bits >= 1 && bits <= 8) {
    // Room for all colours, 256 entries at 8 bits, even if the file holds fewer; those it lacks
    // stay zero, so a pixel value cannot index past the palette.
    const size_t room = static_cast<size_t>(PALETTE_ENTRY_SIZE) << bits;
    const size_t taken = std::min(length - size, room);
    if (FreshExtra(f, room)) {
      auto* palette = static_cast<uint8_t*>(f->Extra);
      std::memcpy(palette, p + size, taken);
      SwapRedBlue(palette, room);
      f->Video.Palette = palette;
      used += taken;
    }
  } else if (size > kBitmapInfoSize && FreshExtra(f, size - kBitmapInfoSize)) {
    std::memcpy(f->Extra, p + kBitmapInfoSize, size - kBitmapInfoSize);
  } else {
    // A header of up to 40 bytes without a palette has no tail, so the old extra data is just
    // dropped.
    FreshExtra(f, 0);
  }
  Packet_FormatNormalize(f);
  return length - used;
}

size_t Format_AudioFromWaveFormat(PacketFormat* f, const uint8_t* p, size_t length) {
  if (!p || length < kWaveFormatSize) return length;
  f->Type = PACKET_AUDIO;
  f->Audio = AudioFormat{};
  AudioFormat* a = &f->Audio;
  a->FormatTag = static_cast<int32_t>(Le16(p));
  a->Channels = static_cast<int32_t>(Le16(p + 2));
  a->SampleRate = static_cast<int32_t>(Le32(p + 4));
  f->ByteRate = static_cast<int32_t>(Le32(p + 8));
  a->BlockAlign = static_cast<int32_t>(Le16(p + 12));
  a->Bits = static_cast<int32_t>(Le16(p + 14));
  size_t used = kWaveFormatSize;
  size_t extra = 0;
  // With 16 or 17 bytes there is no size word. With 20 bytes and a size word of 10, extra is
  // min(10, 2) = 2, used is 20 and 0 bytes are left.
  if (length >= kWaveFormatExSize) {
    // The size word may promise more than the header holds.
    extra = std::min<size_t>(Le16(p + kWaveFormatSize), length - kWaveFormatExSize);
    used = kWaveFormatExSize + extra;
  }
  if (FreshExtra(f, extra) && extra) std::memcpy(f->Extra, p + kWaveFormatExSize, extra);
  Packet_FormatNormalize(f);
  return length - used;
}

const Mp4ObjectType* Format_FindMp4ObjectType(uint32_t indication) {
  for (const Row& row : kMp4ObjectTypes)
    if (row.Indication == indication) return &row;
  return nullptr;
}
