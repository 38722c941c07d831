// The 80-byte form of a packet format: exact bytes and round trips.
#include "engine/graph/packet_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Encode(const PacketFormat& f) {
  // Starting from 0xCC makes any byte that the encoder leaves unwritten differ from the zero
  // expected there.
  std::vector<uint8_t> out(PACKETFORMAT_RECORD_SIZE, 0xCC);
  Packet_FormatEncode(&f, out.data());
  return out;
}

// 80 bytes from little-endian words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  // A list shorter than 20 words is padded with zeros, so comparing against it also requires the
  // tail of the record to be zero.
  out.resize(PACKETFORMAT_RECORD_SIZE, 0);
  return out;
}

TEST(PacketRecord, VideoBytes) {
  static uint8_t palette[8];
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.ByteRate = 0x01020304;
  f.PacketRate = Fraction{30000, 1001};
  f.Video = VideoFormat{DIR_MIRRORY, 0x10000, 176, -144, 528, {PF_PALETTE | PF_STILL, FOURCC("RLE8"), 8, 1, 2, 3, 4},
                        0x55AA, palette};
  // Gives f a non-null Extra, so the zero expected in its word shows that the address stays out of
  // the bytes while the length 40 goes in.
  ASSERT_TRUE(Packet_FormatSetExtra(&f, 40));
  EXPECT_EQ(Encode(f), Words({1, 0x01020304, 30000, 1001, 0 /* extra pointer */, 40, DIR_MIRRORY, 0x10000, 176,
                              static_cast<uint32_t>(-144), 528, PF_PALETTE | PF_STILL, FOURCC("RLE8"), 8, 1, 2, 3, 4,
                              0x55AA, 0 /* palette pointer */}));

  PacketFormat back{};
  const std::vector<uint8_t> bytes = Encode(f);
  Packet_FormatDecode(&back, bytes.data());
  EXPECT_EQ(back.Extra, nullptr);
  // The record says 40, but the extra data does not travel with it, so the length comes back as 0
  // along with the null pointer.
  EXPECT_EQ(back.ExtraLength, 0);
  EXPECT_EQ(back.Video.Palette, nullptr);
  EXPECT_EQ(back.ByteRate, f.ByteRate);
  EXPECT_EQ(back.PacketRate.Den, 1001);
  // Compares bytewise up to and including Spare and stops before Palette, which is set in f but
  // null in back.
  EXPECT_EQ(std::memcmp(&back.Video, &f.Video, offsetof(VideoFormat, Spare) + sizeof(f.Video.Spare)), 0);
  Packet_FormatClear(&f);
}

TEST(PacketRecord, AudioAndSubtitleBytes) {
  PacketFormat a{};
  a.Type = PACKET_AUDIO;
  a.ByteRate = 16000;
  a.Audio = AudioFormat{0xAAC0, 2, 44100, 1, AF_FRAMED, 16, 15, 3};
  uint8_t borrowed[4];
  a.Extra = borrowed;  // borrowed data is not the record's
  // The encoder writes 0 for a length of -1, not 0xFFFFFFFF. Extra points at the stack here, so
  // this format is not passed to Packet_FormatClear.
  a.ExtraLength = -1;
  EXPECT_EQ(Encode(a), Words({2, 16000, 0, 0, 0, 0, 0xAAC0, 2, 44100, 1, AF_FRAMED, 16, 15, 3}));

  PacketFormat s{};
  s.Type = PACKET_SUBTITLE;
  s.Subtitle.FourCC = FOURCC("TX3G");
  EXPECT_EQ(Encode(s), Words({3, 0, 0, 0, 0, 0, FOURCC("TX3G")}));

  PacketFormat none{};
  // For a type that is none of the three, just the common head is encoded; the words after it stay
  // zero.
  none.Type = 7;
  none.ByteRate = 9;
  EXPECT_EQ(Encode(none), Words({7, 9}));
}

TEST(PacketRecord, DecodeIgnoresThePointerWords) {
  std::vector<uint8_t> bytes = Words({2, 8000, 50, 1, 0xDEADBEEF, 0x7FFFFFFF, 0x55, 1, 22050, 1, 0, 0, 0, 4});
  // Six common words and eight audio words make 14, so the audio record's used part ends at byte
  // 56.
  for (size_t i = 56; i < bytes.size(); ++i) bytes[i] = 0xEE;  // unused words of the audio part
  PacketFormat f{};
  Packet_FormatDecode(&f, bytes.data());
  EXPECT_EQ(f.Type, PACKET_AUDIO);
  EXPECT_EQ(f.Extra, nullptr);
  EXPECT_EQ(f.ExtraLength, 0);
  EXPECT_EQ(f.PacketRate.Num, 50);
  EXPECT_EQ(f.Audio.FormatTag, 0x55);
  EXPECT_EQ(f.Audio.SampleRate, 22050);
  EXPECT_EQ(f.Audio.ChannelMask, 4);
  // Encoding it again gives the canonical bytes.
  std::vector<uint8_t> again(PACKETFORMAT_RECORD_SIZE);
  Packet_FormatEncode(&f, again.data());
  EXPECT_EQ(again, Words({2, 8000, 50, 1, 0, 0, 0x55, 1, 22050, 1, 0, 0, 0, 4}));
}

}  // namespace
