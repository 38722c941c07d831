// Packet formats: normalisation, copies with owned extra data, completion,
// comparison, content types and descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graph/packet.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/support/isolation.h"

namespace {

// Everything not passed in starts at zero, so Pitch, Direction, Palette, Extra and the colour
// masks are unset until a test assigns them or Packet_FormatNormalize derives them. The result
// owns no memory and may be copied freely.
PacketFormat VideoFmt(FourCC fourcc, uint32_t flags, int32_t bits, int32_t w, int32_t h) {
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = w;
  f.Video.Height = h;
  f.Video.Pixel.FourCC = fourcc;
  f.Video.Pixel.Flags = flags;
  f.Video.Pixel.BitCount = bits;
  return f;
}

// A blockAlign or byteRate left at 0 stands for a value the container did not give. Normalisation
// then works it out: 12-bit mono at 8000 Hz ends with a block of 2 bytes and 16000 bytes per
// second.
PacketFormat AudioFmt(int32_t tag, int32_t channels, int32_t rate, int32_t bits, int32_t blockAlign = 0,
                      int32_t byteRate = 0) {
  PacketFormat f{};
  f.Type = PACKET_AUDIO;
  f.ByteRate = byteRate;
  f.Audio.FormatTag = tag;
  f.Audio.Channels = channels;
  f.Audio.SampleRate = rate;
  f.Audio.Bits = bits;
  f.Audio.BlockAlign = blockAlign;
  return f;
}

PacketFormat SubtitleFmt(FourCC fourcc) {
  PacketFormat f{};
  f.Type = PACKET_SUBTITLE;
  f.Subtitle.FourCC = fourcc;
  return f;
}

// Frees what a format owns when the test ends.
struct Owned {
  PacketFormat f{};
  ~Owned() { Packet_FormatClear(&f); }
};

TEST(PacketFormat, NormalizeVideo) {
  // The columns after the input are the expected values. Codes 0 to 3 are the compression values
  // of a bitmap header: 0 is plain, 1 and 2 become the RLE codes, and 3 keeps the masks it was
  // given. A positive height means rows stored bottom-up, hence DIR_MIRRORY; -240 means top-down
  // and comes back as 240 with no direction. RGB pitches are bytes per row on a multiple of 4: 101
  // pixels take 202 bytes at 16 bits, so 204, and 303 at 24 bits, so 304.
  struct Case {
    const char* name;
    PacketFormat in;
    uint32_t flags;
    FourCC fourcc;
    int32_t direction, pitch, height;
    uint32_t r, g, b;
  } cases[] = {
      {"8-bit bitmap", VideoFmt(0, 0, 8, 101, 10), PF_PALETTE, 0, DIR_MIRRORY, 102, 10, 0, 0, 0},
      {"top-down bitmap", VideoFmt(0, 0, 8, 320, -240), PF_PALETTE, 0, 0, 320, 240, 0, 0, 0},
      {"16-bit bitmap", VideoFmt(0, 0, 16, 101, 10), PF_RGB, 0, DIR_MIRRORY, 204, 10, 0x7C00, 0x03E0, 0x001F},
      {"24-bit bitmap", VideoFmt(0, 0, 24, 101, 10), PF_RGB, 0, DIR_MIRRORY, 304, 10, 0xFF0000, 0xFF00, 0xFF},
      {"32-bit bitmap", VideoFmt(0, 0, 32, 101, 10), PF_RGB, 0, DIR_MIRRORY, 404, 10, 0xFF0000, 0xFF00, 0xFF},
      {"bit fields", [] {
         PacketFormat f = VideoFmt(3, 0, 16, 10, 10);
         f.Video.Pixel.RMask = 0xF800, f.Video.Pixel.GMask = 0x07E0, f.Video.Pixel.BMask = 0x001F;
         return f;
       }(),
       PF_RGB, 3, DIR_MIRRORY, 20, 10, 0xF800, 0x07E0, 0x001F},
      {"RLE8", VideoFmt(1, 0, 8, 10, 10), PF_FOURCC, FOURCC("RLE8"), 0, 0, 10, 0, 0, 0},
      {"RLE4", VideoFmt(2, 0, 4, 10, 10), PF_FOURCC, FOURCC("RLE4"), 0, 0, 10, 0, 0, 0},
      {"compressed", [] {
         // Carries three things normalisation must undo for a compressed stream: the lower-case
         // code becomes upper case, PF_UNALIGNED is dropped, and the direction returns to 0. The
         // bit count of 24 doesn't lead to a pitch, which stays 0.
         PacketFormat f = VideoFmt(FOURCC("xvid"), PF_FOURCC | PF_UNALIGNED, 24, 176, 144);
         f.Video.Direction = DIR_MIRRORY;
         return f;
       }(),
       PF_FOURCC, FOURCC("XVID"), 0, 0, 144, 0, 0, 0},
      {"planar YUV", VideoFmt(FOURCC("yv12"), 0, 12, 175, 144), PF_FOURCC, FOURCC("YV12"), 0, 175, 144, 0, 0, 0},
  };
  // Each row is taken by value because Packet_FormatNormalize rewrites the format in place.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Packet_FormatNormalize(&c.in);
    const VideoFormat& v = c.in.Video;
    EXPECT_EQ(v.Pixel.Flags, c.flags);
    EXPECT_EQ(v.Pixel.FourCC, c.fourcc);
    EXPECT_EQ(v.Direction, c.direction);
    EXPECT_EQ(v.Pitch, c.pitch);
    EXPECT_EQ(v.Height, c.height);
    // Rows with other flags hold zeros in the mask columns only to fill them, so their masks are
    // not compared.
    if (c.flags == PF_RGB) {
      EXPECT_EQ(v.Pixel.RMask, c.r);
      EXPECT_EQ(v.Pixel.GMask, c.g);
      EXPECT_EQ(v.Pixel.BMask, c.b);
    }
  }
}

TEST(PacketFormat, NormalizeAudio) {
  // An extensible tag or a private one turns into plain PCM when the sizes agree: 2 channels of 16
  // bits make a block of 4, and 4 * 44100 is 176400. With a block of 6 the tag stays and FracBits
  // remains 0. PCM widths round up to whole bytes while FracBits keeps the real precision: 12 bits
  // are stored in 16 with 11 fraction bits, and 4 bits in 8 with 3. Samples stored in 8 bits are
  // unsigned.
  struct Case {
    const char* name;
    PacketFormat in;
    int32_t tag, bits, fracBits, flags, blockAlign, byteRate, mask;
  } cases[] = {
      {"consistent extensible", AudioFmt(0xFFFE, 2, 44100, 16, 4, 4 * 44100), 1, 16, 15, 0, 4, 176400, 0x3},
      {"inconsistent extensible", AudioFmt(0xFFFE, 2, 44100, 16, 6, 4 * 44100), 0xFFFE, 16, 0, 0, 6, 176400, 0x3},
      {"private tag with PCM sizes", AudioFmt(0xCB00, 2, 48000, 16, 4, 192000), 1, 16, 15, 0, 4, 192000, 0x3},
      {"12-bit PCM", AudioFmt(1, 1, 8000, 12), 1, 16, 11, 0, 2, 16000, 0x4},
      {"8-bit PCM", AudioFmt(1, 2, 11025, 8), 1, 8, 7, AF_UNSIGNED, 2, 22050, 0x3},
      {"4-bit PCM", AudioFmt(1, 1, 8000, 4), 1, 8, 3, AF_UNSIGNED, 1, 8000, 0x4},
      {"MP3 5.1", AudioFmt(0x55, 6, 48000, 0, 1, 24000), 0x55, 0, 0, 0, 1, 24000, 0x3F},
      {"MP3 5.0", AudioFmt(0x55, 5, 48000, 0, 1, 24000), 0x55, 0, 0, 0, 1, 24000, 0x37},
      {"three channels", AudioFmt(0x55, 3, 48000, 0, 1, 24000), 0x55, 0, 0, 0, 1, 24000, 0},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Packet_FormatNormalize(&c.in);
    const AudioFormat& a = c.in.Audio;
    EXPECT_EQ(a.FormatTag, c.tag);
    EXPECT_EQ(a.Bits, c.bits);
    EXPECT_EQ(a.FracBits, c.fracBits);
    EXPECT_EQ(a.Flags, c.flags);
    EXPECT_EQ(a.BlockAlign, c.blockAlign);
    EXPECT_EQ(c.in.ByteRate, c.byteRate);
    EXPECT_EQ(a.ChannelMask, c.mask);
  }
  // Two channels with no mask would get 0x3, as in the rows above, so 0x600 can survive only if a
  // mask that is already set is left alone.
  PacketFormat given = AudioFmt(0x55, 2, 44100, 0);
  given.Audio.ChannelMask = 0x600;
  Packet_FormatNormalize(&given);
  EXPECT_EQ(given.Audio.ChannelMask, 0x600);  // a mask of the stream's own stays
}

// The wave format of a WAV file's "fmt " chunk, as a reader fills it: the
// fields, then the bytes after the size word as Extra.
bool ReadWaveFormat(const std::string& file, PacketFormat* f) {
  // Reads two bytes, low byte first. The cast to uint8_t matters because char may be signed: a
  // byte of 0xFE would otherwise turn negative and spoil the upper bits. Neither reader checks its
  // offset, so the code below tests the bounds before it calls them.
  auto u16 = [&](size_t at) { return static_cast<int32_t>(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // Chunks start after the 12 bytes of RIFF header. Each has an 8-byte head, and its body is
  // padded to an even length, which the size word doesn't count: a size of 5 moves on by 8 + 6, a
  // size of 6 also by 8 + 6. The loop condition keeps the whole head inside the file.
  for (size_t at = 12; at + 8 <= file.size(); at += 8 + ((u32(at + 4) + 1) & ~1)) {
    if (file.compare(at, 4, "fmt ") != 0) continue;
    const size_t body = at + 8, size = static_cast<size_t>(u32(at + 4));
    // The fixed fields fill 16 bytes, and the last one read ends exactly there. The assignment
    // that follows overwrites f without freeing anything, so f must not own extra data on entry.
    if (size < 16 || body + size > file.size()) return false;
    *f = AudioFmt(u16(body), u16(body + 2), u32(body + 4), u16(body + 14), u16(body + 12), u32(body + 8));
    // The size word sits at bytes 16 and 17 of the body, so it exists only from 18 bytes on. A
    // shorter chunk is still a valid format, just without Extra.
    if (size >= 18 && u16(body + 16) > 0) {
      const int32_t extra = u16(body + 16);
      // The extra bytes must end inside the chunk: a 40-byte chunk has room for 22 after the first
      // 18. Once the block is allocated it belongs to f, and the caller has to clear it.
      if (body + 18 + extra > body + size || !Packet_FormatSetExtra(f, extra)) return false;
      std::memcpy(f->Extra, file.data() + body + 18, static_cast<size_t>(extra));
    }
    return true;
  }
  return false;
}

// Files written by ffmpeg: every float file carries the extensible tag with
// sizes that also fit integer PCM. Normalised, each names the coding that
// ffprobe reads in it.
TEST(PacketFormat, ExtensibleWaveFormatsKeepTheirCoding) {
  std::ifstream list(testsupport::DataDir() + "/engine/wave_codecs.txt");
  ASSERT_TRUE(list) << "wave_codecs.txt";
  std::string line;
  int files = 0;
  while (std::getline(list, line)) {
    // Each line holds the file name, codec, sample rate, channels and bits, separated by commas
    // and in that order.
    std::stringstream fields(line);
    std::string name, codec, rate, channels, bits;
    std::getline(fields, name, ',');
    std::getline(fields, codec, ',');
    std::getline(fields, rate, ',');
    std::getline(fields, channels, ',');
    std::getline(fields, bits, ',');
    SCOPED_TRACE(name);
    // Declared inside the loop so that each file's extra data is freed before the next line is
    // read, and also when an ASSERT leaves the test early.
    Owned o;
    ASSERT_TRUE(ReadWaveFormat(testsupport::ReadFile(testsupport::DataDir() + "/engine/" + name), &o.f));
    Packet_FormatNormalize(&o.f);
    const AudioFormat& a = o.f.Audio;
    EXPECT_EQ(a.SampleRate, std::stoi(rate));
    EXPECT_EQ(a.Channels, std::stoi(channels));
    EXPECT_EQ(a.Bits, std::stoi(bits));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // pcm_f for float codings, pcm_s for signed integers. A codec of another family stops the test
    // at the ASSERT below.
    if (codec.rfind("pcm_f", 0) == 0) {
      EXPECT_EQ(a.FormatTag, 3);  // IEEE float
    } else {
      ASSERT_EQ(codec.rfind("pcm_s", 0), 0u);
      EXPECT_EQ(a.FormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(a.FracBits, std::stoi(bits) - 1);
    }
    ++files;
  }
  // Without this count an empty list would pass with nothing checked. It has to change together
  // with the number of lines in the list.
  EXPECT_EQ(files, 5);
}

TEST(PacketFormat, ExtensionsThatNameNoTagStayExtensible) {
  // A sub-format GUID outside the tag family (here an ambisonic one).
  const uint8_t foreign[22] = {16, 0, 3, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x21, 0x07,
                               0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
  Owned o;
  // The sizes fit 16-bit stereo PCM exactly, so they alone would turn the tag into PCM. The
  // sub-format in the extra data has to outweigh them for 0xFFFE to remain.
  o.f = AudioFmt(0xFFFE, 2, 44100, 16, 4, 176400);
  ASSERT_TRUE(Packet_FormatSetExtra(&o.f, sizeof(foreign)));
  std::memcpy(o.f.Extra, foreign, sizeof(foreign));
  Packet_FormatNormalize(&o.f);
  EXPECT_EQ(o.f.Audio.FormatTag, 0xFFFE);

  // An extension too short to hold a sub-format: the sizes decide.
  Owned s;
  s.f = AudioFmt(0xFFFE, 2, 44100, 16, 4, 176400);
  ASSERT_TRUE(Packet_FormatSetExtra(&s.f, 2));
  Packet_FormatNormalize(&s.f);
  EXPECT_EQ(s.f.Audio.FormatTag, WAVE_FORMAT_PCM);
}

// The destination starts as video to show that its old type is replaced. From the source comes the
// rate; the six channels become two, so at 16 bits a block is 2 * 2 = 4 bytes and the byte rate 4
// * 48000 = 192000.
TEST(PacketFormat, SetPcm) {
  PacketFormat src = AudioFmt(0x55, 6, 48000, 0, 1, 24000);
  PacketFormat dst = VideoFmt(FOURCC("XVID"), PF_FOURCC, 0, 10, 10);
  Packet_FormatSetPcm(&dst, &src, 16);
  EXPECT_EQ(dst.Type, PACKET_AUDIO);
  EXPECT_EQ(dst.Audio.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(dst.Audio.Channels, 2);
  EXPECT_EQ(dst.Audio.SampleRate, 48000);
  EXPECT_EQ(dst.Audio.Bits, 16);
  EXPECT_EQ(dst.Audio.FracBits, 15);
  EXPECT_EQ(dst.Audio.BlockAlign, 4);
  EXPECT_EQ(dst.ByteRate, 192000);
  EXPECT_EQ(dst.Audio.ChannelMask, 0x3);
  // With source and destination the same object, the rate must still be there after the rest has
  // been rewritten.
  Packet_FormatSetPcm(&src, &src, 8);  // in place
  EXPECT_EQ(src.Audio.Channels, 2);
  EXPECT_EQ(src.Audio.SampleRate, 48000);
  EXPECT_EQ(src.Audio.Flags, AF_UNSIGNED);
}

TEST(PacketFormat, CopyOwnsItsExtraDataAndPalette) {
  Owned src;
  src.f = VideoFmt(0, 0, 8, 16, 16);
  ASSERT_TRUE(Packet_FormatSetExtra(&src.f, 40 + 256 * PALETTE_ENTRY_SIZE));
  // Gives every byte a value that follows from its offset, so the first palette byte, at offset
  // 40, is 40. The check after the copy is cleared relies on that.
  for (int i = 0; i < src.f.ExtraLength; ++i) static_cast<uint8_t*>(src.f.Extra)[i] = static_cast<uint8_t>(i);
  src.f.Video.Palette = static_cast<uint8_t*>(src.f.Extra) + 40;  // after a bitmap-header tail
  Packet_FormatNormalize(&src.f);

  Owned copy;
  copy.f = AudioFmt(1, 1, 8000, 16);
  ASSERT_TRUE(Packet_FormatSetExtra(&copy.f, 7));  // replaced by the copy (freed)
  ASSERT_TRUE(Packet_FormatCopy(&copy.f, &src.f));
  ASSERT_NE(copy.f.Extra, src.f.Extra);
  EXPECT_EQ(copy.f.ExtraLength, src.f.ExtraLength);
  EXPECT_EQ(std::memcmp(copy.f.Extra, src.f.Extra, static_cast<size_t>(src.f.ExtraLength)), 0);
  // The palette points into Extra, so copying the pointer as it stands would leave it in the
  // source's block. It has to be moved to the same offset, 40, in the new block.
  EXPECT_EQ(copy.f.Video.Palette, static_cast<uint8_t*>(copy.f.Extra) + 40);
  EXPECT_TRUE(Packet_FormatEqual(&copy.f, &src.f));
  Packet_FormatClear(&copy.f);
  EXPECT_EQ(copy.f.Type, PACKET_NONE);
  EXPECT_EQ(copy.f.Extra, nullptr);
  EXPECT_EQ(src.f.Video.Palette[0], 40);  // the source's palette is its own

  // A palette outside the extra data is shared as it is.
  static uint8_t grey[4 * 4];
  src.f.Video.Palette = grey;
  ASSERT_TRUE(Packet_FormatCopy(&copy.f, &src.f));
  EXPECT_EQ(copy.f.Video.Palette, grey);

  EXPECT_TRUE(Packet_FormatCopy(&copy.f, &copy.f));  // onto itself: unchanged
  EXPECT_EQ(copy.f.Video.Palette, grey);
  EXPECT_TRUE(Packet_FormatCopy(&copy.f, nullptr));  // no source: cleared
  EXPECT_EQ(copy.f.Type, PACKET_NONE);
  EXPECT_EQ(copy.f.Extra, nullptr);
}

TEST(PacketFormat, BorrowedExtraIsNeverFreedNorResized) {
  uint8_t borrowed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PacketFormat src = AudioFmt(0x1674F, 2, 44100, 16);
  src.Extra = borrowed;
  // A length of -1 marks Extra as borrowed: the format uses the block but doesn't own it. Copies
  // take over both the pointer and the mark, so whoever lends the block must keep it alive as long
  // as any of them.
  src.ExtraLength = -1;
  PacketFormat copy{};
  ASSERT_TRUE(Packet_FormatCopy(&copy, &src));
  EXPECT_EQ(copy.Extra, borrowed);
  EXPECT_EQ(copy.ExtraLength, -1);
  Packet_FormatClear(&copy);  // must not free the borrowed block

  // Unlike the resizing of an owned block, this starts from zeros and takes over none of the
  // borrowed bytes.
  ASSERT_TRUE(Packet_FormatSetExtra(&src, 4));  // replaced by an owned block
  EXPECT_NE(src.Extra, static_cast<void*>(borrowed));
  EXPECT_EQ(src.ExtraLength, 4);
  EXPECT_EQ(std::memcmp(src.Extra, "\0\0\0\0", 4), 0);
  EXPECT_EQ(borrowed[0], 1);
  // This format is not wrapped in Owned, so the block allocated above has to be freed by hand.
  Packet_FormatClear(&src);
}

TEST(PacketFormat, SetExtraResizesAndKeepsThePalette) {
  Owned o;
  o.f = VideoFmt(0, PF_PALETTE, 8, 4, 4);
  ASSERT_TRUE(Packet_FormatSetExtra(&o.f, 8));
  std::memcpy(o.f.Extra, "ABCDEFGH", 8);
  o.f.Video.Palette = static_cast<uint8_t*>(o.f.Extra) + 4;
  // Growing to 65536 bytes may move the block, so the palette pointer has to be set again from its
  // offset of 4.
  ASSERT_TRUE(Packet_FormatSetExtra(&o.f, 1 << 16));  // grows: content kept, new bytes zero
  EXPECT_EQ(std::memcmp(o.f.Extra, "ABCDEFGH", 8), 0);
  EXPECT_EQ(static_cast<uint8_t*>(o.f.Extra)[(1 << 16) - 1], 0);
  EXPECT_EQ(o.f.Video.Palette, static_cast<uint8_t*>(o.f.Extra) + 4);
  // The palette began at offset 4, beyond the 3 bytes that remain, so the pointer is reset to null
  // instead of being left past the end.
  ASSERT_TRUE(Packet_FormatSetExtra(&o.f, 3));  // the palette no longer fits
  EXPECT_EQ(o.f.ExtraLength, 3);
  EXPECT_EQ(o.f.Video.Palette, nullptr);
  ASSERT_TRUE(Packet_FormatSetExtra(&o.f, 0));
  EXPECT_EQ(o.f.Extra, nullptr);
  EXPECT_EQ(o.f.ExtraLength, 0);
}

TEST(PacketFormat, FillMissing) {
  PacketFormat src = AudioFmt(0x55, 2, 44100, 16, 4, 16000);
  src.PacketRate = Fraction{44100, 1152};
  src.Audio.FracBits = 15;
  src.Audio.ChannelMask = 3;
  // The mono 22050 Hz given here is replaced although it isn't zero; ByteRate, Bits, FracBits and
  // the mask are taken over because they are 0. The format called known below shows those that are
  // already set staying put.
  PacketFormat dst = AudioFmt(0x55, 1, 22050, 0);
  Packet_FormatFillMissing(&dst, &src);
  EXPECT_EQ(dst.ByteRate, 16000);
  EXPECT_EQ(dst.PacketRate.Num, 44100);
  EXPECT_EQ(dst.PacketRate.Den, 1152);
  EXPECT_EQ(dst.Audio.Channels, 2);  // always the decoder's
  EXPECT_EQ(dst.Audio.SampleRate, 44100);
  EXPECT_EQ(dst.Audio.Bits, 16);
  EXPECT_EQ(dst.Audio.FracBits, 15);
  EXPECT_EQ(dst.Audio.ChannelMask, 3);
  PacketFormat known = AudioFmt(0x55, 1, 22050, 24, 0, 999);
  known.Audio.FracBits = 20;
  Packet_FormatFillMissing(&known, &src);
  EXPECT_EQ(known.ByteRate, 999);
  EXPECT_EQ(known.Audio.Bits, 24);
  EXPECT_EQ(known.Audio.FracBits, 20);

  PacketFormat vsrc = VideoFmt(FOURCC("I420"), PF_FOURCC, 0, 176, 144);
  vsrc.Video.Direction = DIR_MIRRORY;
  vsrc.Video.Aspect = 0x12000;
  PacketFormat vdst = VideoFmt(FOURCC("XVID"), PF_FOURCC, 0, 0, 0);
  Packet_FormatFillMissing(&vdst, &vsrc);
  EXPECT_EQ(vdst.Video.Width, 176);
  EXPECT_EQ(vdst.Video.Height, 144);
  EXPECT_EQ(vdst.Video.Direction, DIR_MIRRORY);
  EXPECT_EQ(vdst.Video.Aspect, 0x12000);
  EXPECT_EQ(vdst.Video.Pixel.FourCC, FOURCC("XVID"));
  // Width and height are taken as a pair. A width of 320 is enough to count as known, so the
  // height stays 0 and isn't filled with 144, which would mix two picture sizes.
  PacketFormat sized = VideoFmt(FOURCC("XVID"), PF_FOURCC, 0, 320, 0);
  Packet_FormatFillMissing(&sized, &vsrc);
  EXPECT_EQ(sized.Video.Width, 320);  // a size already known is kept
  EXPECT_EQ(sized.Video.Height, 0);

  PacketFormat other = AudioFmt(0x55, 0, 0, 0);
  Packet_FormatFillMissing(&other, &vsrc);  // types differ: nothing
  EXPECT_EQ(other.Audio.Channels, 0);
  EXPECT_EQ(other.ByteRate, 0);
}

TEST(PacketFormat, Equality) {
  const PacketFormat pcm = AudioFmt(1, 2, 44100, 16, 4);
  // Each variant changes a single field of pcm, so a row that fails in the table points to the
  // field responsible.
  PacketFormat otherAlign = pcm, otherMask = pcm, otherFlags = pcm, otherFrac = pcm, otherBits = pcm;
  otherAlign.Audio.BlockAlign = 8;
  otherMask.Audio.ChannelMask = 0x3;
  otherFlags.Audio.Flags = AF_PLANAR;
  otherFrac.Audio.FracBits = 3;
  otherBits.Audio.Bits = 24;
  PacketFormat video = VideoFmt(FOURCC("I420"), PF_FOURCC, 0, 320, 240);
  video.Video.Pitch = 320;
  PacketFormat turnedOnly = video, otherPitch = video, otherCoding = video;
  turnedOnly.Video.Direction = DIR_MIRRORY;
  otherPitch.Video.Pitch = 336;
  otherCoding.Video.Pixel.FourCC = FOURCC("YV12");
  const PacketFormat srt = SubtitleFmt(FOURCC("SRT_")), ssa = SubtitleFmt(FOURCC("SSA_"));
  const PacketFormat none{};
  PacketFormat noneOther{};
  noneOther.ByteRate = 5;

  // Block alignment, channel mask and video direction don't count for equality, while flags,
  // FracBits, Bits, pitch and pixel code do. Two formats of type none are equal whatever else they
  // hold. The last column needs audio on both sides, so even equal video or subtitle formats give
  // false.
  struct Case {
    const PacketFormat* a;
    const PacketFormat* b;
    bool equal, sameRate;
  } cases[] = {
      {&pcm, &pcm, true, true},
      {&pcm, &otherAlign, true, true},
      {&pcm, &otherMask, true, true},
      {&pcm, &otherFlags, false, true},
      {&pcm, &otherFrac, false, true},
      {&pcm, &otherBits, false, true},
      {&video, &turnedOnly, true, false},
      {&video, &otherPitch, false, false},
      {&video, &otherCoding, false, false},
      {&srt, &srt, true, false},
      {&srt, &ssa, false, false},
      {&none, &noneOther, true, false},
      {&pcm, &video, false, false},
      {&pcm, nullptr, false, false},
      {nullptr, &pcm, false, false},
  };
  // Taken by reference because the message computes the row number as &c - cases, which needs the
  // address of the element itself and not of a copy.
  for (const Case& c : cases) {
    EXPECT_EQ(Packet_FormatEqual(c.a, c.b), c.equal) << (&c - cases);
    EXPECT_EQ(Packet_SameAudioRate(c.a, c.b), c.sameRate) << (&c - cases);
  }
  PacketFormat otherRate = pcm;
  otherRate.Audio.SampleRate = 48000;
  EXPECT_FALSE(Packet_SameAudioRate(&pcm, &otherRate));
  EXPECT_TRUE(AudioFmt_Equal(&pcm.Audio, &otherMask.Audio));
  EXPECT_FALSE(AudioFmt_Equal(&pcm.Audio, nullptr));
  EXPECT_TRUE(Packet_SubtitleEqual(&srt.Subtitle, &srt.Subtitle));
  EXPECT_FALSE(Packet_SubtitleEqual(&srt.Subtitle, &ssa.Subtitle));
}

TEST(PacketFormat, SameVideoMasked) {
  PacketFormat a = VideoFmt(FOURCC("I420"), PF_FOURCC, 0, 320, 240);
  a.Video.Pitch = 320;
  // A quarter turn swaps the sides, so 320x240 has to become 240x320 to count as the same picture.
  // The variant that keeps 320x240 with DIR_SWAPXY is therefore refused.
  PacketFormat turned = a;  // the same picture asked for turned by a quarter
  turned.Video.Direction = DIR_SWAPXY;
  turned.Video.Width = 240;
  turned.Video.Height = 320;
  turned.Video.Pitch = 240;
  PacketFormat turnedUnswapped = turned;
  turnedUnswapped.Video.Width = 320;
  turnedUnswapped.Video.Height = 240;
  PacketFormat mirrored = a;
  mirrored.Video.Direction = DIR_MIRRORY;
  PacketFormat mirroredBigger = mirrored;
  mirroredBigger.Video.Width = 352;
  const PacketFormat audio = AudioFmt(1, 2, 44100, 16);
  // The answer is true only when the direction does change, the change lies within the mask, and
  // the size fits it. An identical format gives false, so this can't stand in for
  // Packet_FormatEqual.
  struct Case {
    const PacketFormat* b;
    int32_t mask;
    bool want;
  } cases[] = {
      {&turned, DIR_SWAPXY, true},
      {&turned, DIR_MIRRORX | DIR_MIRRORY, false},  // the change is outside the mask
      {&turnedUnswapped, DIR_SWAPXY, false},
      {&mirrored, DIR_MIRRORY, true},
      {&mirroredBigger, DIR_MIRRORY, false},
      {&a, 7, false},  // no direction change at all
      {&audio, 7, false},
      {nullptr, 7, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Packet_SameVideoMasked(&a, c.b, c.mask), c.want) << (&c - cases);
}

TEST(PacketFormat, ContentType) {
  PacketFormat rgb565 = VideoFmt(0, PF_RGB, 16, 10, 10);
  rgb565.Video.Pixel.RMask = 0xF800, rgb565.Video.Pixel.GMask = 0x07E0, rgb565.Video.Pixel.BMask = 0x1F;
  // Both ways of stating planar 4:2:0 give I420. Audio tags are written in lower-case hex with at
  // least four digits, so 0x55 becomes 0x0055 while 0x1674F keeps its five. The padding underscore
  // of SRT_ is dropped.
  struct Case {
    PacketFormat f;
    bool ok;
    std::u16string want;
  } cases[] = {
      {VideoFmt(FOURCC("YV12"), PF_FOURCC, 0, 10, 10), true, u"vcodec/I420"},
      {VideoFmt(0, PF_YUV420, 0, 10, 10), true, u"vcodec/I420"},
      {VideoFmt(FOURCC("XVID"), PF_FOURCC, 0, 10, 10), true, u"vcodec/XVID"},
      {rgb565, true, u"vcodec/R16"},
      {AudioFmt(0x55, 2, 44100, 0), true, u"acodec/0x0055"},
      {AudioFmt(0xAAC0, 2, 44100, 0), true, u"acodec/0xaac0"},
      {AudioFmt(0x1674F, 2, 44100, 0), true, u"acodec/0x1674f"},
      {SubtitleFmt(FOURCC("SRT_")), true, u"subtitle/SRT"},
      {PacketFormat{}, false, u""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that the row without a type shows the buffer being emptied as well as
    // false being returned.
    char16_t text[64] = u"junk";
    EXPECT_EQ(Packet_ContentType(&c.f, text, 64), c.ok);
    EXPECT_EQ(std::u16string(text), c.want);
  }
  // Room for seven characters and the terminator, so acodec/0x0055 is cut after the slash and the
  // call still succeeds. The index 4 means the MP3 row; rows added before it would shift it.
  char16_t small[8];
  EXPECT_TRUE(Packet_ContentType(&cases[4].f, small, 8));  // cut, terminated
  EXPECT_EQ(std::u16string(small), u"acodec/");
}

class PacketFormatText : public ContextTest {};

TEST_F(PacketFormatText, Describe) {
  SetText(FOURCC("XVID"), 0x4400, u"Xvid");
  // Audio names are looked up under the tag's low 16 bits written as four hex digits: 0x55 gives
  // 0055, and 0x1674F gives 674F, without its leading 1.
  SetText(FOURCC("0055"), 0x4400, u"MPEG Layer-3");
  SetText(FOURCC("674F"), 0x4400, u"Vorbis");
  SetText(FOURCC("TX3G"), 0x4400, u"Timed text");
  // Names come from the texts set above, reached through the node. With no node or no text the
  // code itself is shown: XVID, H264, 0161. Raw formats get a general name instead, and an audio
  // tag that is really a four-character code prints as those characters.
  struct Case {
    PacketFormat f;
    const void* node;
    bool ok;
    std::u16string want;
  } cases[] = {
      {VideoFmt(FOURCC("XVID"), PF_FOURCC, 0, 10, 10), ctx(), true, u"Xvid"},
      {VideoFmt(FOURCC("XVID"), PF_FOURCC, 0, 10, 10), nullptr, true, u"XVID"},
      {VideoFmt(FOURCC("H264"), PF_FOURCC, 0, 10, 10), ctx(), true, u"H264"},
      {VideoFmt(FOURCC("YUY2"), PF_FOURCC, 0, 10, 10), ctx(), true, u"YUV"},
      {VideoFmt(0, PF_YUV420, 0, 10, 10), ctx(), true, u"YUV"},
      {VideoFmt(0, PF_RGB, 16, 10, 10), ctx(), true, u"RGB 16 bits"},
      {AudioFmt(1, 2, 44100, 16), ctx(), true, u"PCM"},
      {AudioFmt(0x55, 2, 44100, 0), ctx(), true, u"MPEG Layer-3"},
      {AudioFmt(0x1674F, 2, 44100, 0), ctx(), true, u"Vorbis"},
      {AudioFmt(0x161, 2, 44100, 0), ctx(), true, u"0161"},
      {AudioFmt(static_cast<int32_t>(FOURCC("fl32")), 2, 44100, 0), ctx(), true, u"fl32"},
      {SubtitleFmt(FOURCC("TX3G")), ctx(), true, u"Timed text"},
      {SubtitleFmt(FOURCC("SRT_")), ctx(), true, u"SRT"},
      {PacketFormat{}, ctx(), false, u"keep"},
  };
  for (const Case& c : cases) {
    // A format without a type must leave this text untouched, unlike Packet_ContentType, which
    // empties the buffer.
    char16_t text[64] = u"keep";
    EXPECT_EQ(Packet_FormatDescribe(&c.f, text, 64, c.node), c.ok) << (&c - cases);
    EXPECT_EQ(std::u16string(text), c.want);
  }
}

// Codec classes chosen by content type.
const MetaEntry kCodecClasses[] = {
    MetaClass(FLOW_CLASS), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("CAAC")), MetaText(CTEXT_CONTENT_TYPES, u"acodec/0xAAC0"), MetaEnd(FLOW_CLASS, true),
    MetaClass(FOURCC("CMP3")), MetaPriority(1100), MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0050,acodec/0x0055"),
    MetaEnd(FLOW_CLASS, true),
    MetaClass(FOURCC("CMPA")), MetaPriority(1200), MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0055"),
    MetaEnd(FLOW_CLASS, true),
    MetaClass(FOURCC("CVID")), MetaText(CTEXT_CONTENT_TYPES, u"vcodec/I420, vcodec/YUY2"), MetaEnd(FLOW_CLASS, true),
    MetaClass(FOURCC("CNON")), MetaEnd(FLOW_CLASS, true),
    MetaClass(FOURCC("OTHR")), MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0055"), MetaEnd(FOURCC("NODE")),
};

TEST_F(PacketFormatText, CodecClassesByContentType) {
  Class_Register(ctx(), kCodecClasses, nullptr);
  const PacketFormat mp3 = AudioFmt(0x55, 2, 44100, 0), aac = AudioFmt(0xAAC0, 2, 44100, 0),
                     yv12 = VideoFmt(FOURCC("YV12"), PF_FOURCC, 0, 16, 16), none{};
  // CMPA wins with 1200 over CMP3 with 1100. OTHR lists the same content type, but its base is
  // NODE and not FLOW_CLASS, so this search passes it over.
  EXPECT_EQ(Codec_FindFlowClasses(ctx(), nullptr, &mp3), FOURCC("CMPA"));  // best priority
  EXPECT_EQ(Codec_FindFlowClasses(ctx(), nullptr, &aac), FOURCC("CAAC"));  // case does not matter
  // YV12 is matched through its content type, vcodec/I420, the first entry in the list of CVID.
  EXPECT_EQ(Codec_FindFlowClasses(ctx(), nullptr, &yv12), FOURCC("CVID"));
  EXPECT_EQ(Codec_FindFlowClasses(ctx(), nullptr, &none), 0u);

  Array list;
  Array_InitOn(&list, nullptr);
  // Given a list, the function returns 0 and puts the matches there, highest priority first.
  EXPECT_EQ(Codec_FindFlowClasses(ctx(), &list, &mp3), 0u);
  ASSERT_EQ(Array_Count<FourCC>(&list), 2u);
  EXPECT_EQ(Array_Data<FourCC>(&list)[0], FOURCC("CMPA"));
  EXPECT_EQ(Array_Data<FourCC>(&list)[1], FOURCC("CMP3"));
  // Emptied so that the next count covers the second search alone: CMPA, CMP3 and OTHR.
  Array_Clear(&list);
  EXPECT_EQ(Codec_FindClasses(ctx(), &list, FOURCC("NODE"), &mp3), 0u);
  EXPECT_EQ(Array_Count<FourCC>(&list), 3u);  // every base, also outside FLOW
  Array_Free(&list);

  Node* mp3Codec = Node_Create(ctx(), FOURCC("CMP3"));
  Node* plain = Node_Create(ctx(), FOURCC("CNON"));
  ASSERT_NE(mp3Codec, nullptr);
  ASSERT_NE(plain, nullptr);
  // Tag 0x50 matches the first entry of CMP3's list and 0x55 the second, so both entries are shown
  // to count.
  const PacketFormat layer2 = AudioFmt(0x50, 2, 44100, 0);
  EXPECT_TRUE(Codec_AcceptsFormat(mp3Codec, &mp3));
  EXPECT_TRUE(Codec_AcceptsFormat(mp3Codec, &layer2));
  EXPECT_FALSE(Codec_AcceptsFormat(mp3Codec, &aac));
  EXPECT_FALSE(Codec_AcceptsFormat(mp3Codec, &none));
  EXPECT_FALSE(Codec_AcceptsFormat(plain, &mp3));  // a class without content types takes nothing
  Node_Release(mp3Codec);
  Node_Release(plain);
}

}  // namespace
