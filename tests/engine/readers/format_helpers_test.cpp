// Stream descriptions from bitmap-info and wave-format headers, the real
// ones from files the reference tools wrote, and the MPEG-4 object types.
#include "engine/readers/format_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/isolation.h"

namespace {

std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(testsupport::DataDir() + "/engine/probe/" + name);
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A format that frees what it owns.
struct Owned {
  PacketFormat f{};
  ~Owned() { Packet_FormatClear(&f); }
};

void Put16(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = static_cast<char>(v);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string* s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// A bitmap-info header of the given size, the rest of bytes after it.
std::string BitmapInfo(uint32_t size, int32_t width, int32_t height, uint32_t bits, uint32_t fourcc,
                       const std::string& after = "") {
  std::string s(size < 40 ? 40 : size, '\0');
  Put32(&s, 0, size);
  Put32(&s, 4, static_cast<uint32_t>(width));
  Put32(&s, 8, static_cast<uint32_t>(height));
  Put16(&s, 12, 1);
  Put16(&s, 14, bits);
  Put32(&s, 16, fourcc);
  return s + after;
}

std::string WithSize(std::string header, uint32_t size) {
  Put32(&header, 0, size);
  return header;
}

// The palette of an AVI written by ffmpeg: every colour index of its first
// frame maps to the colour ffmpeg decodes for that pixel.
TEST(BitmapInfo, PaletteOfARealFileInRedGreenBlueOrder) {
  const std::string strf = Fixture("pal8_strf.bin");
  const std::string indices = Fixture("pal8_frame.idx");
  const std::string rgb = Fixture("pal8_frame.rgb");
  ASSERT_EQ(strf.size(), 40u + 1024u);
  ASSERT_EQ(rgb.size(), indices.size() * 3);
  Owned o;
  EXPECT_EQ(Format_VideoFromBitmapInfo(&o.f, Bytes(strf), strf.size()), 0u);
  const VideoFormat& v = o.f.Video;
  EXPECT_EQ(o.f.Type, PACKET_VIDEO);
  EXPECT_EQ(v.Width, 16);
  EXPECT_EQ(v.Height, 8);        // stored top-down (height -8)
  EXPECT_EQ(v.Direction, 0);
  EXPECT_EQ(v.Pixel.Flags, PF_PALETTE);
  EXPECT_EQ(v.Pixel.BitCount, 8);
  ASSERT_EQ(o.f.ExtraLength, 1024);
  ASSERT_EQ(v.Palette, o.f.Extra);
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint8_t* entry = v.Palette + PALETTE_ENTRY_SIZE * static_cast<uint8_t>(indices[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry), 3), rgb.substr(3 * i, 3)) << "pixel " << i;
  }
}

TEST(BitmapInfo, HeaderSizesAndPalettesAreTakenOnlyAsFarAsTheBytesGo) {
  const std::string entries(2048, '\x11');
  const struct {
    const char* Name;
    std::string Header;
    size_t Left;          // bytes answered as left
    int32_t Type;         // PACKET_NONE: refused
    int32_t ExtraLength;
  } cases[] = {
      {"plain 24 bits", BitmapInfo(40, 176, 144, 24, 0), 0, PACKET_VIDEO, 0},
      // A 4-bit palette has room for 16 entries: the bytes after it stay.
      {"4-bit palette", BitmapInfo(40, 8, 8, 4, 0, entries.substr(0, 100)), 36, PACKET_VIDEO, 64},
      // Fewer entries than colours: the rest of the palette is black.
      {"short palette", BitmapInfo(40, 8, 8, 8, 0, entries.substr(0, 8)), 0, PACKET_VIDEO, 1024},
      {"longer header", BitmapInfo(48, 8, 8, 24, FOURCC("XVID")) + "tail", 4, PACKET_VIDEO, 8},
      {"size past the bytes", WithSize(BitmapInfo(40, 8, 8, 24, 0), 4000), 40, PACKET_NONE, 0},
      {"size too small", BitmapInfo(16, 8, 8, 24, 0), 40, PACKET_NONE, 0},
      {"three bytes", std::string("\x28\0\0", 3), 3, PACKET_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned o;
    EXPECT_EQ(Format_VideoFromBitmapInfo(&o.f, Bytes(c.Header), c.Header.size()), c.Left);
    EXPECT_EQ(o.f.Type, c.Type);
    EXPECT_EQ(o.f.ExtraLength, c.ExtraLength);
  }
  Owned o;
  const std::string shortPalette = BitmapInfo(40, 8, 8, 8, 0, std::string("\x01\x02\x03\x00\x04\x05", 6));
  Format_VideoFromBitmapInfo(&o.f, Bytes(shortPalette), shortPalette.size());
  ASSERT_NE(o.f.Video.Palette, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.f.Video.Palette), 8), std::string("\x03\x02\x01\0\0\x05\x04\0", 8));
  const std::string xvid = BitmapInfo(40, 320, 240, 12, FOURCC("xvid"));
  Format_VideoFromBitmapInfo(&o.f, Bytes(xvid), xvid.size());
  EXPECT_EQ(o.f.Video.Pixel.FourCC, FOURCC("XVID"));
  EXPECT_EQ(o.f.Video.Pixel.Flags, PF_FOURCC);
  EXPECT_EQ(o.f.Video.Palette, nullptr);
  EXPECT_EQ(o.f.Extra, nullptr);
}

// The "fmt " chunk of an ADPCM WAV written by ffmpeg, against ffprobe's
// reading of the same file.
TEST(WaveFormat, RealHeaderWithItsExtraBytes) {
  const std::string fmt = Fixture("adpcm_ms_fmt.bin");
  std::map<std::string, std::string> probe;
  std::ifstream list(testsupport::DataDir() + "/engine/probe/adpcm_ms_fmt.txt");
  for (std::string line; std::getline(list, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) probe[line.substr(0, eq)] = line.substr(eq + 1);
  ASSERT_EQ(probe.size(), 6u);
  Owned o;
  EXPECT_EQ(Format_AudioFromWaveFormat(&o.f, Bytes(fmt), fmt.size()), 0u);
  const AudioFormat& a = o.f.Audio;
  EXPECT_EQ(o.f.Type, PACKET_AUDIO);
  EXPECT_EQ(a.FormatTag, std::stoi(probe["codec_tag"], nullptr, 16));
  EXPECT_EQ(a.SampleRate, std::stoi(probe["sample_rate"]));
  EXPECT_EQ(a.Channels, std::stoi(probe["channels"]));
  EXPECT_EQ(a.Bits, std::stoi(probe["bits_per_sample"]));
  EXPECT_EQ(o.f.ByteRate * 8, std::stoi(probe["bit_rate"]));
  EXPECT_EQ(o.f.ExtraLength, std::stoi(probe["extradata_size"]));
  EXPECT_EQ(std::memcmp(o.f.Extra, fmt.data() + 18, static_cast<size_t>(o.f.ExtraLength)), 0);

  // The same header cut short: its size word promises more than is there.
  Owned cut;
  EXPECT_EQ(Format_AudioFromWaveFormat(&cut.f, Bytes(fmt), 28), 0u);
  EXPECT_EQ(cut.f.ExtraLength, 10);
}

TEST(WaveFormat, PcmIsNormalisedAndShortHeadersRefused) {
  // 16 bytes: PCM, 2 channels, 44100 Hz, 176400 bytes/s, align 4, 16 bits.
  std::string pcm(16, '\0');
  Put16(&pcm, 0, 1);
  Put16(&pcm, 2, 2);
  Put32(&pcm, 4, 44100);
  Put32(&pcm, 8, 176400);
  Put16(&pcm, 12, 4);
  Put16(&pcm, 14, 16);
  Owned o;
  EXPECT_EQ(Format_AudioFromWaveFormat(&o.f, Bytes(pcm), pcm.size()), 0u);
  EXPECT_EQ(o.f.Audio.FracBits, 15);
  EXPECT_EQ(o.f.Audio.ChannelMask, 0x3);
  EXPECT_EQ(o.f.Extra, nullptr);
  // An extra-size word of 0 and bytes after the header.
  const std::string ex = pcm + std::string("\0\0more", 6);
  EXPECT_EQ(Format_AudioFromWaveFormat(&o.f, Bytes(ex), ex.size()), 4u);
  EXPECT_EQ(o.f.ExtraLength, 0);
  Owned none;
  EXPECT_EQ(Format_AudioFromWaveFormat(&none.f, Bytes(pcm), 15), 15u);
  EXPECT_EQ(none.f.Type, PACKET_NONE);
}

TEST(Mp4ObjectTypes, Table) {
  int rows = 0;
  for (uint32_t i = 0; i < 0x100; ++i) rows += Format_FindMp4ObjectType(i) != nullptr;
  EXPECT_EQ(rows, 25);
  const struct {
    uint32_t Indication;
    int32_t Type;
    bool IntraOnly;
    uint32_t CodecId;
  } cases[] = {
      {0x40, PACKET_AUDIO, false, 0xAAC0},         {0x67, PACKET_AUDIO, false, 0xAAC0},
      {0x6B, PACKET_AUDIO, false, 0x55},           {0xDD, PACKET_AUDIO, false, 0x2674F},
      {0xE1, PACKET_AUDIO, false, 0xCC00},         {0x20, PACKET_VIDEO, false, FOURCC("mp4v")},
      {0x21, PACKET_VIDEO, false, FOURCC("avc1")}, {0x60, PACKET_VIDEO, false, FOURCC("mpeg")},
      {0x6A, PACKET_VIDEO, false, FOURCC("mpeg")}, {0x6C, PACKET_VIDEO, true, FOURCC("jpeg")},
      {0x6D, PACKET_VIDEO, true, FOURCC("png ")},  {0xF3, PACKET_VIDEO, false, FOURCC("h261")},
  };
  for (const auto& c : cases) {
    const Mp4ObjectType* row = Format_FindMp4ObjectType(c.Indication);
    ASSERT_NE(row, nullptr) << c.Indication;
    EXPECT_EQ(row->Type, c.Type) << c.Indication;
    EXPECT_EQ(row->IntraOnly, c.IntraOnly) << c.Indication;
    EXPECT_EQ(row->CodecId, c.CodecId) << c.Indication;
  }
  EXPECT_EQ(Format_FindMp4ObjectType(0x41), nullptr);
  EXPECT_EQ(Format_FindMp4ObjectType(0x120), nullptr);
}

}  // namespace
