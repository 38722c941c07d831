// Tracks of the Matroska parser: what a TrackEntry gives, its defaults and
// limits, the tracks left out, and CodecPrivate inflation.
#include <gtest/gtest.h>

#include <zlib.h>

#include "tests/formats/mkv/mkv_fixture.h"

using namespace ebml;
using namespace mkv_test;

namespace {

// Puts the given entries into the one file layout that most cases share: Info, a single Tracks
// element and a cluster with one SimpleBlock. Only the track entries vary between the cases, so a
// refusal can be traced to them.
std::string WithTracks(std::initializer_list<Bytes> entries) {
  return File({Info(), Tracks(entries), Cluster(0, {SimpleBlock(0)})});
}

Bytes Video(std::initializer_list<Bytes> children) { return Master(mkv_id::Video, children); }
Bytes Audio(std::initializer_list<Bytes> children) { return Master(mkv_id::Audio, children); }
Bytes Encodings(std::initializer_list<Bytes> encodings) { return Master(mkv_id::ContentEncodings, encodings); }
// Scope is a bit mask: 1 covers the frames, 2 the CodecPrivate, 3 both. Type 0 is compression and
// 1 encryption. The ContentCompression element is written for either type, and with an empty list
// it names no algorithm, which Matroska defines as algorithm 0, zlib.
Bytes Encoding(uint64_t scope, uint64_t type, std::initializer_list<Bytes> compression) {
  return Master(mkv_id::ContentEncoding, {UInt(mkv_id::ContentEncodingOrder, 0), UInt(mkv_id::ContentEncodingScope, scope),
                                          UInt(mkv_id::ContentEncodingType, type),
                                          Master(mkv_id::ContentCompression, compression)});
}

// Each case pairs a file that has one thing wrong with the error text expected for it. Where a
// limit is tested, the value is usually the first one past it, so changing a limit in the parser
// means changing the number here too.
TEST(MkvTracks, RefusalsNameWhatIsWrong) {
  std::string many;
  // The 33 entries have distinct, valid numbers, so only their count can be the reason for the
  // refusal. They are joined in a string because an initializer list cannot be built in a loop.
  for (int i = 1; i <= 33; ++i) many += Track(static_cast<uint64_t>(i), 1, "V_TEST");
  // The base entry already has a number, a type and a codec ID. That is why one extra CodecID
  // makes a duplicate, and why the case without a codec ID has to build its TrackEntry by hand.
  auto track = [](std::initializer_list<Bytes> extra) { return WithTracks({Track(1, 1, "V_TEST", extra)}); };
  // 2^32 is the first value that does not fit 32 bits, and 256 the first that does not fit a byte.
  // 0x40001 is 262145, the size its message repeats. The second CodecPrivate is empty and still
  // counts as a duplicate, so presence must be tracked apart from size.
  const Refusal cases[] = {
      {"33 tracks", File({Info(), El(mkv_id::Tracks, many)}), "Too many tracks."},
      {"number", WithTracks({Track(256, 1, "V_TEST")}), "Track number is >255 (256)"},
      {"type 0", WithTracks({Track(1, 0, "V_TEST")}), "Invalid track type: 0"},
      {"type 255", WithTracks({Track(1, 255, "V_TEST")}), "Invalid track type: 255"},
      {"min cache", track({UInt(mkv_id::MinCache, uint64_t{1} << 32)}), "MinCache is too large"},
      {"max cache", track({UInt(mkv_id::MaxCache, uint64_t{1} << 32)}), "MaxCache is too large"},
      {"two names", track({Str(mkv_id::Name, "a"), Str(mkv_id::Name, "b")}), "Duplicate Track Name"},
      {"two codec ids", track({Str(mkv_id::CodecID, "V_OTHER")}), "Duplicate CodecID"},
      {"two privates", track({El(mkv_id::CodecPrivate, "a"), El(mkv_id::CodecPrivate, "")}), "Duplicate CodecPrivate"},
      {"private too large", track({El(mkv_id::CodecPrivate, std::string(0x40001, 'p'))}),
       "CodecPrivate is too large: 262145"},
      {"overlay", track({UInt(mkv_id::TrackOverlay, 256)}), "Track number in TrackOverlay is too large: 256"},
      {"no codec id", File({Info(), Tracks({Master(mkv_id::TrackEntry, {UInt(mkv_id::TrackNumber, 1)})})}),
       "Track has no Codec ID"},
      {"stereo mode", track({Video({UInt(mkv_id::StereoMode, 4)})}), "Invalid stereo mode"},
      {"display unit", track({Video({UInt(mkv_id::DisplayUnit, 4)})}), "Invalid DisplayUnit: 4"},
      {"aspect ratio type", track({Video({UInt(mkv_id::AspectRatioType, 3)})}), "Invalid AspectRatioType: 3"},
      {"pixel width", track({Video({UInt(mkv_id::PixelWidth, uint64_t{1} << 32)})}), "PixelWidth is too large"},
      {"pixel height", track({Video({UInt(mkv_id::PixelHeight, uint64_t{1} << 32)})}), "PixelHeight is too large"},
      {"display width", track({Video({UInt(mkv_id::DisplayWidth, uint64_t{1} << 32)})}), "DisplayWidth is too large"},
      {"display height", track({Video({UInt(mkv_id::DisplayHeight, uint64_t{1} << 32)})}), "DisplayHeight is too large"},
      {"crop left", track({Video({UInt(mkv_id::PixelCropLeft, uint64_t{1} << 32)})}), "PixelCropLeft is too large"},
      {"crop top", track({Video({UInt(mkv_id::PixelCropTop, uint64_t{1} << 32)})}), "PixelCropTop is too large"},
      {"crop right", track({Video({UInt(mkv_id::PixelCropRight, uint64_t{1} << 32)})}), "PixelCropRight is too large"},
      {"crop bottom", track({Video({UInt(mkv_id::PixelCropBottom, uint64_t{1} << 32)})}), "PixelCropBottom is too large"},
      {"no channels", track({Audio({UInt(mkv_id::Channels, 0)})}), "Invalid Channels value"},
      {"256 channels", track({Audio({UInt(mkv_id::Channels, 256)})}), "Invalid Channels value"},
      {"not zlib data", track({El(mkv_id::CodecPrivate, "not zlib"), Encodings({Encoding(2, 0, {})})}),
       "invalid compressed data in CodecPrivate"},
  };
  ExpectRefused(cases);
}

TEST(MkvTracks, FieldsDefaultsAndFixUps) {
  // 262144 bytes, one fewer than the refusal test sends, so the two tests hold the limit from both
  // sides.
  const std::string private0x40000(0x40000, 'p');
  // The first track leaves out nearly everything to show the defaults, and the second gives values
  // that differ from them. The other three cover audio fix-ups and the language. Tracks are looked
  // up below by index from 0, so track number 1 is index 0.
  Opened o = OpenBytes(WithTracks({
      Track(1, 1, "V_DEFAULTS", {Video({UInt(mkv_id::PixelWidth, 720), UInt(mkv_id::PixelHeight, 576)})}),
      Track(2, 1, "V_GIVEN",
            {UInt(mkv_id::TrackUID, 0xFEDCBA9876543210), UInt(mkv_id::FlagEnabled, 0), UInt(mkv_id::FlagDefault, 0),
             UInt(mkv_id::FlagLacing, 0), UInt(mkv_id::CodecDecodeAll, 0), UInt(mkv_id::MinCache, 1),
             UInt(mkv_id::MaxCache, 0xFFFFFFFF), UInt(mkv_id::DefaultDuration, 41708333),
             Float(mkv_id::TrackTimecodeScale, 0.5), UInt(mkv_id::MaxBlockAdditionID, 2), Str(mkv_id::Name, "Main"),
             Str(mkv_id::Language, "fre"), El(mkv_id::CodecPrivate, private0x40000), UInt(mkv_id::TrackOverlay, 3),
             UInt(mkv_id::TrackOverlay, 7),
             Video({UInt(mkv_id::DisplayWidth, 1024), UInt(mkv_id::PixelWidth, 720), UInt(mkv_id::PixelHeight, 576),
                    UInt(mkv_id::FlagInterlaced, 1), UInt(mkv_id::StereoMode, 3), UInt(mkv_id::DisplayUnit, 2),
                    UInt(mkv_id::AspectRatioType, 2), UInt(mkv_id::PixelCropLeft, 1), UInt(mkv_id::PixelCropTop, 2),
                    UInt(mkv_id::PixelCropRight, 3), UInt(mkv_id::PixelCropBottom, 4), El(mkv_id::ColourSpace, "I420xx"),
                    Float(mkv_id::GammaValue, 2.2, 4)})}),
      Track(3, 2, "A_HALF_HERTZ", {Audio({Float(mkv_id::SamplingFrequency, 0.5)})}),
      Track(4, 2, "A_GIVEN",
            {Str(mkv_id::Language, "english"),
             Audio({Float(mkv_id::SamplingFrequency, 24000.0, 4), Float(mkv_id::OutputSamplingFrequency, 48000.0),
                    UInt(mkv_id::Channels, 6), UInt(mkv_id::BitDepth, 24)})}),
      Track(5, 0x11, "S_TEXT/UTF8", {Str(mkv_id::Language, "")}),
  }));
  ASSERT_TRUE(o) << o.Error;
  ASSERT_EQ(Ebml_GetTrackCount(o.Parser), 5u);
  // One past the last index gives null, not a stale or neighbouring entry.
  EXPECT_EQ(Ebml_GetTrackInfo(o.Parser, 5), nullptr);

  const MkvTrackInfo* plain = Ebml_GetTrackInfo(o.Parser, 0);
  EXPECT_EQ(plain->Number, 1);
  EXPECT_EQ(plain->Type, MKV_TRACK_VIDEO);
  EXPECT_EQ(Text(plain->CodecID), "V_DEFAULTS");
  // All four flags are on when their elements are absent. The second track writes each of them as
  // 0 and must read back 0, so absent and zero have to stay distinct.
  EXPECT_EQ(plain->Flags, MKV_TRACK_ENABLED | MKV_TRACK_DEFAULT | MKV_TRACK_LACING | MKV_TRACK_DECODE_ALL);
  EXPECT_EQ(plain->TimecodeScale, MKV_FIXED_ONE);
  EXPECT_STREQ(plain->Language, "eng");
  EXPECT_EQ(plain->Name, nullptr);
  EXPECT_EQ(plain->CodecPrivate, nullptr);
  EXPECT_EQ(plain->CodecPrivateSize, 0u);
  EXPECT_EQ(plain->Video.DisplayWidth, 720u);  // the pixel size unless given
  EXPECT_EQ(plain->Video.DisplayHeight, 576u);

  const MkvTrackInfo* given = Ebml_GetTrackInfo(o.Parser, 1);
  // The top bit is set, so a UID handled as a signed number or cut to 32 bits would show here.
  EXPECT_EQ(given->UID, 0xFEDCBA9876543210u);
  EXPECT_EQ(given->Flags, 0u);
  EXPECT_EQ(given->MinCache, 1u);
  // The largest value 32 bits hold; one more is refused in the test above.
  EXPECT_EQ(given->MaxCache, 0xFFFFFFFFu);
  EXPECT_EQ(given->DefaultDuration, 41708333u);
  // Scales are 32.32 fixed point: 0.5 * 2^32 = 2^31.
  EXPECT_EQ(given->TimecodeScale, int64_t{1} << 31);
  EXPECT_EQ(given->MaxBlockAdditionID, 2u);
  EXPECT_EQ(Text(given->Name), "Main");
  EXPECT_STREQ(given->Language, "fre");
  // Fatal on a mismatch, because the next check reads this many bytes through the pointer.
  ASSERT_EQ(given->CodecPrivateSize, 0x40000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(given->CodecPrivate), 0x40000), private0x40000);
  EXPECT_EQ(given->Overlay, 7);  // the last one given
  const MkvVideoInfo& v = given->Video;
  // An explicit display size must survive a pixel size that arrives later. Copying 720 over it on
  // meeting PixelWidth would break this, while the height, never given, does take the pixel
  // height.
  EXPECT_EQ(v.DisplayWidth, 1024u);  // given before the pixel width
  EXPECT_EQ(v.DisplayHeight, 576u);
  EXPECT_EQ(v.Interlaced, 1u);
  EXPECT_EQ(v.StereoMode, 3);
  EXPECT_EQ(v.DisplayUnit, 2);
  EXPECT_EQ(v.AspectRatioType, 2);
  // Gives each side its own decimal digit: 1 + 20 + 300 + 4000 = 4321. Two sides swapped would
  // change the sum.
  EXPECT_EQ(v.PixelCropLeft + v.PixelCropTop * 10 + v.PixelCropRight * 100 + v.PixelCropBottom * 1000, 4321u);
  // The element holds six bytes, and only the first four make up the value.
  EXPECT_EQ(v.ColourSpace, FourCCFromChars('0', '2', '4', 'I'));  // "I420" big-endian
  // A 4-byte float cannot hold 2.2 exactly, so only four fraction bits are compared: 2.2 * 16 =
  // 35.2, which is cut to 35.
  EXPECT_EQ(v.GammaValue >> 28, 35);  // 2.2 in 32.32: 2.1875 <= x < 2.25

  const MkvTrackInfo* half = Ebml_GetTrackInfo(o.Parser, 2);
  // A rate of 0.5 Hz is replaced by 8000 Hz, and the output rate, not given, follows the replaced
  // value and not the stored one.
  EXPECT_EQ(half->Audio.SamplingFrequency, int64_t{8000} << 32);
  EXPECT_EQ(half->Audio.OutputSamplingFrequency, int64_t{8000} << 32);
  EXPECT_EQ(half->Audio.Channels, 1);

  const MkvTrackInfo* audio = Ebml_GetTrackInfo(o.Parser, 3);
  EXPECT_EQ(audio->Audio.SamplingFrequency, int64_t{24000} << 32);
  // An output rate that is given stays independent of the sampling rate.
  EXPECT_EQ(audio->Audio.OutputSamplingFrequency, int64_t{48000} << 32);
  EXPECT_EQ(audio->Audio.Channels, 6);
  EXPECT_EQ(audio->Audio.BitDepth, 24);
  EXPECT_STREQ(audio->Language, "eng");  // three letters at the most

  // An empty Language element ends up the same as one left out.
  EXPECT_STREQ(Ebml_GetTrackInfo(o.Parser, 4)->Language, "eng");
}

TEST(MkvTracks, TracksThatCannotBeDeliveredAsStoredAreLeftOut) {
  const Bytes zlib = UInt(mkv_id::ContentCompAlgo, 0);
  // Tracks 1 to 4 each have an encoding that is not supported: two in a row, encryption, algorithm
  // 1, and 257 bytes of settings. Track 6 repeats the UID of track 5, and the earlier one stays. A
  // UID of zero does not count as a repeat. Track 7 has a second CodecID, which would refuse the
  // whole file if the encryption before it had not already dropped the entry.
  Opened o = OpenBytes(WithTracks({
      Track(1, 1, "V_TWO_ENCODINGS", {Encodings({Encoding(1, 0, {zlib}), Encoding(1, 0, {zlib})})}),
      Track(2, 1, "V_ENCRYPTED", {Encodings({Encoding(1, 1, {})})}),
      Track(3, 1, "V_BZIP", {Encodings({Encoding(1, 0, {UInt(mkv_id::ContentCompAlgo, 1)})})}),
      Track(4, 1, "V_BIG_SETTINGS",
            {Encodings({Encoding(1, 0, {UInt(mkv_id::ContentCompAlgo, 3), El(mkv_id::ContentCompSettings, std::string(257, 's'))})})}),
      Track(5, 1, "V_KEPT", {UInt(mkv_id::TrackUID, 9)}),
      Track(6, 1, "V_SAME_UID", {UInt(mkv_id::TrackUID, 9)}),
      // Dropped: the rest of the entry is not looked at.
      Track(7, 1, "V_DROPPED_FIRST", {Encodings({Encoding(1, 1, {})}), Str(mkv_id::CodecID, "again")}),
      Track(8, 1, "V_UID_ZERO", {UInt(mkv_id::TrackUID, 0)}),
      Track(9, 1, "V_UID_ZERO_AGAIN", {UInt(mkv_id::TrackUID, 0)}),
  }));
  // Leaving a track out is not an error; the file still opens.
  ASSERT_TRUE(o) << o.Error;
  std::vector<std::string> codecs;
  for (uint32_t i = 0; i < Ebml_GetTrackCount(o.Parser); ++i) codecs.push_back(Ebml_GetTrackInfo(o.Parser, i)->CodecID);
  // Kept tracks close up without gaps: track number 5 is index 0 here, so an index does not tell
  // the track number.
  EXPECT_EQ(codecs, (std::vector<std::string>{"V_KEPT", "V_UID_ZERO", "V_UID_ZERO_AGAIN"}));
  // A second Tracks element adds its tracks; a repeated UID is dropped there too.
  Opened twice = OpenBytes(File({Info(), Tracks({Track(1, 1, "V_A", {UInt(mkv_id::TrackUID, 1)})}),
                                 Tracks({Track(2, 2, "A_B", {UInt(mkv_id::TrackUID, 2)}),
                                         Track(3, 2, "A_C", {UInt(mkv_id::TrackUID, 1)})}),
                                 Cluster(0)}));
  ASSERT_TRUE(twice) << twice.Error;
  // Three entries were written; the last repeats UID 1 from the first Tracks element, so two
  // remain.
  ASSERT_EQ(Ebml_GetTrackCount(twice.Parser), 2u);
  EXPECT_EQ(Text(Ebml_GetTrackInfo(twice.Parser, 1)->CodecID), "A_B");
}

TEST(MkvTracks, CompressedPrivateDataIsInflated) {
  // As ebml_writer.py writes it.
  std::string source;
  // Bytes 0 to 255 twice, then seven letters: 519 bytes. The fixture was packed from the same
  // data, so both must change together.
  for (int i = 0; i < 512; ++i) source += static_cast<char>(i & 0xFF);
  source += "velmora";
  Opened o = OpenBytes(FixtureBytes("private_zlib.mkv"));
  ASSERT_TRUE(o) << o.Error;
  ASSERT_EQ(Ebml_GetTrackCount(o.Parser), 4u);
  auto privateOf = [&](uint32_t i) {
    const MkvTrackInfo* t = Ebml_GetTrackInfo(o.Parser, i);
    // Copies by size, since the data starts with a zero byte and would look empty as a C string.
    return std::string(reinterpret_cast<const char*>(t->CodecPrivate), t->CodecPrivateSize);
  };
  const MkvTrackInfo* privateOnly = Ebml_GetTrackInfo(o.Parser, 0);  // scope 2
  EXPECT_EQ(privateOf(0), source);
  // The flag speaks of the frames only. With scope 2 they are stored plain, and the private data
  // has already been inflated.
  EXPECT_EQ(privateOnly->Flags & MKV_TRACK_COMPRESSED, 0u);
  const MkvTrackInfo* frames = Ebml_GetTrackInfo(o.Parser, 1);  // scope 1
  // With scope 1 the private data is not compressed and must be passed through untouched.
  EXPECT_EQ(privateOf(1), "raw");
  EXPECT_EQ(frames->Flags & MKV_TRACK_COMPRESSED, MKV_TRACK_COMPRESSED);
  EXPECT_EQ(frames->CompMethod, MKV_COMP_ZLIB);
  const MkvTrackInfo* both = Ebml_GetTrackInfo(o.Parser, 2);  // scope 3
  EXPECT_EQ(privateOf(2), source);
  EXPECT_EQ(both->Flags & MKV_TRACK_COMPRESSED, MKV_TRACK_COMPRESSED);
  const MkvTrackInfo* stripped = Ebml_GetTrackInfo(o.Parser, 3);
  EXPECT_EQ(stripped->Flags & MKV_TRACK_COMPRESSED, MKV_TRACK_COMPRESSED);
  EXPECT_EQ(stripped->CompMethod, MKV_COMP_HEADER_STRIPPING);
  // For header stripping the settings are the bytes taken off the front of each frame, so they
  // have to be kept for restoring it. The size check is fatal because the bytes are indexed next.
  ASSERT_EQ(stripped->CompMethodPrivateSize, 2u);
  EXPECT_EQ(stripped->CompMethodPrivate[0], 0x0B);
  EXPECT_EQ(stripped->CompMethodPrivate[1], 0x77);

  // Settings of a track whose frames are plain are dropped; an empty
  // stream inflates to nothing.
  uint8_t packed[16];
  // Goes in as the room in the buffer and comes back as the length written. An empty zlib stream
  // takes 8 bytes, so 16 are enough.
  uLongf packedSize = sizeof packed;
  ASSERT_EQ(compress(packed, &packedSize, reinterpret_cast<const Bytef*>(""), 0), Z_OK);
  // CodecPrivate comes before the encodings that describe it, so it can only be inflated once the
  // entry's encodings are known.
  Opened empty = OpenBytes(WithTracks({Track(
      1, 1, "V_EMPTY",
      {El(mkv_id::CodecPrivate, std::string(reinterpret_cast<char*>(packed), packedSize)),
       Encodings({Encoding(2, 0, {UInt(mkv_id::ContentCompAlgo, 0), El(mkv_id::ContentCompSettings, "xy")})})})}));
  ASSERT_TRUE(empty) << empty.Error;
  const MkvTrackInfo* t = Ebml_GetTrackInfo(empty.Parser, 0);
  EXPECT_EQ(t->CodecPrivateSize, 0u);
  // Looks the same as a track that has no CodecPrivate: null and size 0.
  EXPECT_EQ(t->CodecPrivate, nullptr);
  EXPECT_EQ(t->CompMethodPrivate, nullptr);
  EXPECT_EQ(t->Flags & MKV_TRACK_COMPRESSED, 0u);
}

// 16 MB of inflated CodecPrivate are accepted; one byte more is refused
// before it is allocated.
TEST(MkvTracks, InflationStopsAt16MB) {
  Opened limit = OpenBytes(FixtureBytes("private_16mb.mkv"));
  ASSERT_TRUE(limit) << limit.Error;
  EXPECT_EQ(Ebml_GetTrackInfo(limit.Parser, 0)->CodecPrivateSize, 16u << 20);
  Opened bomb = OpenBytes(FixtureBytes("private_bomb.mkv"));
  EXPECT_FALSE(bomb);
  // Exceeding the limit gives the same message as corrupt data, so callers cannot tell the two
  // apart by the text.
  EXPECT_EQ(bomb.Error, "invalid compressed data in CodecPrivate");
}

}  // namespace
