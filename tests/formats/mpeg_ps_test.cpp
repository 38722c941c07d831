// MPEG program streams, opened and driven as the player does: the PES
// packets of ffmpeg's VOB, MPEG-1 and Video CD files equal the reference
// tool's (sizes, MD5s, times from the first stamp) with the codecs guessed
// from the ids and payloads; crafted streams for scrambling, garbage
// between packs, packets before the first stamp and LPCM quantisations.
#include "formats/mpeg_ps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/object/context.h"
#include "tests/formats/mpeg_build.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;
using mpegbuild::Be16;
using mpegbuild::Bytes;
using mpegbuild::Stamp;
using readertest::Split;

std::string MpegDir() { return testsupport::DataDir() + "/mpeg/"; }

std::string Pack() { return std::string("\0\0\1\xBA\x44\0\4\0\4\1\1\x89\xC3\xF8", 14); }

// An MPEG-2 PES packet of a start code (0x1BD: after the sub-stream bytes
// in head) with a PTS when pts >= 0; scrambled sets the scrambling bits.
std::string Pes(uint32_t code, int64_t pts, const std::string& head, const std::string& payload, bool scrambled = false) {
  const std::string stamp = pts >= 0 ? Stamp(2, pts) : "";
  std::string body = std::string(1, static_cast<char>(scrambled ? 0x90 : 0x80)) +
                     std::string(1, static_cast<char>(pts >= 0 ? 0x80 : 0)) +
                     std::string(1, static_cast<char>(stamp.size())) + stamp + head + payload;
  return std::string("\0\0\1", 3) + std::string(1, static_cast<char>(code & 0xFF)) + Be16(static_cast<uint32_t>(body.size())) +
         body;
}

class MpegPsTest : public readertest::ReaderTest {
 protected:
  MpegPsTest() : ReaderTest({g_MpegPsClasses}) {}

  // Reports (group, number) seen by the Context's error hook.
  static std::vector<std::pair<FourCC, int32_t>>& Reports() {
    static std::vector<std::pair<FourCC, int32_t>> seen;
    return seen;
  }
  static void OnReport(Context*, Node*, FourCC group, int32_t number, FmtArgs) { Reports().emplace_back(group, number); }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const std::string& line : demuxdrv::PacketLines(session_->Log().Packets)) {
      const std::vector<std::string> f = Split(line, ',');
      lines.push_back(f[0] + "," + f[1] + "," + f[2] + "," + f[4]);
    }
    return lines;
  }
};

// Every file's packets equal the reference tool's PES packets (the key flag
// is not compared): LPCM with its byte rate, AC-3, H.264 in a VOB, MPEG-1
// with MP2, a Video CD file through its sector framing, ADTS in an MPEG
// audio stream.
TEST_F(MpegPsTest, PacketsEqualTheReferenceTool) {
  struct Case {
    const char* file;
    FourCC reader;
    FourCC video;  // 0: no video stream
    int32_t audioTag;
    int32_t byteRate;
  };
  const Case cases[] = {
      {"mpeg2_lpcm.vob", MPEG_PS_CLASS, FOURCC("MPEG"), WAVE_FORMAT_PCM, 192000},
      {"mpeg2_ac3.vob", MPEG_PS_CLASS, FOURCC("MPEG"), 0x2000, 0},
      {"h264.vob", MPEG_PS_CLASS, FOURCC("H264"), 0x0050, 0},
      {"mpeg1.mpg", MPEG_PS_CLASS, FOURCC("MPEG"), 0x0050, 0},
      {"vcd.dat", MPEG_VCD_CLASS, FOURCC("MPEG"), 0x0050, 0},
      {"adts.mpg", MPEG_PS_CLASS, 0, 0xAAC0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(OpenFile(MpegDir() + c.file), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), c.reader);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    ASSERT_EQ(d()->StreamCount, c.video ? 2 : 1);
    if (c.video) {
      const PacketFormat& v = d()->Streams[0]->Format;
      EXPECT_EQ(v.Type, PACKET_VIDEO);
      EXPECT_EQ(v.Video.Pixel.FourCC, c.video);
    }
    const PacketFormat& a = d()->Streams[d()->StreamCount - 1]->Format;
    EXPECT_EQ(a.Type, PACKET_AUDIO);
    EXPECT_EQ(a.Audio.FormatTag, c.audioTag);
    EXPECT_EQ(a.ByteRate, c.byteRate);
    std::vector<std::string> refs;
    for (const std::string& line : readertest::Lines(testsupport::ReadFile(MpegDir() + c.file + ".packets"))) {
      const std::vector<std::string> f = Split(line, ',');
      ASSERT_EQ(f.size(), 5u);
      refs.push_back(f[0] + "," + f[1] + "," + f[2] + "," + f[4]);
    }
    EXPECT_EQ(Lines(), refs);
  }
}

// LPCM: the kept byte gives rate and channels; only 16-bit samples get a
// format tag (20- and 24-bit ones are left unsupported, not played as
// noise). Private sub-streams map to their tags; a PES of an id before its
// first time stamp is lost, garbage between packs is passed over.
TEST_F(MpegPsTest, SubStreamsGetTheirFormatsFromTheFirstStampedPacket) {
  const std::string lpcm16 = std::string("\xA0\x07\0\x01\x0C\x21\x80", 7);  // 44100 Hz, two channels, 16 bits
  const std::string lpcm24 = std::string("\xA1\x07\0\x01\x0C\x95\x80", 7);  // 24 bits, 96000 Hz, six channels
  const std::string dts = std::string("\x88\x07\0\x01", 4);
  const std::string privB = std::string("\xB0\x07\0\x01\x00", 5);
  const std::string a = Bytes(40, 1), b = Bytes(30, 2);
  std::string s = Pack() + Pes(0x1BD, -1, lpcm16, Bytes(20, 9));  // before the first stamp: lost
  s += "garbage\0\0\x01" + Pack() + Pes(0x1BD, 900000, lpcm16, a) + Pes(0x1BD, 903600, lpcm24, b);
  s += Pack() + Pes(0x1BD, 903600, dts, b) + Pes(0x1BD, 907200, privB, a) + Pes(0x1BD, -1, lpcm16, b);
  ASSERT_EQ(OpenMemory(s, MPEG_PS_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 4);
  const AudioFormat& pcm = d()->Streams[0]->Format.Audio;
  EXPECT_EQ(pcm.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(pcm.SampleRate, 44100);
  EXPECT_EQ(pcm.Channels, 2);
  EXPECT_EQ(pcm.Bits, 16);
  EXPECT_EQ(pcm.Flags, AF_BYTE_SWAPPED);
  EXPECT_EQ(d()->Streams[0]->Format.ByteRate, 44100 * 4);
  EXPECT_EQ(d()->Streams[1]->Format.Type, PACKET_AUDIO);
  EXPECT_EQ(d()->Streams[1]->Format.Audio.FormatTag, 0);
  EXPECT_EQ(d()->Streams[1]->Format.Audio.SampleRate, 96000);
  EXPECT_EQ(d()->Streams[1]->Format.Audio.Channels, 6);
  EXPECT_EQ(d()->Streams[2]->Format.Audio.FormatTag, 0x2001);
  EXPECT_EQ(d()->Streams[3]->Format.Audio.FormatTag, 0xCF00);
  const std::vector<std::string> expected = {
      "0,0,40," + readertest::Md5(a),   "0,-1,30," + readertest::Md5(b),   "1,655,30," + readertest::Md5(b),
      "2,655,30," + readertest::Md5(b), "3,1310,40," + readertest::Md5(a),
  };
  EXPECT_EQ(Lines(), expected);
}

// MPEG audio and video ids: the codec comes from the payload (ADTS, layer
// III, MPEG-4 video).
TEST_F(MpegPsTest, MpegIdsAreTypedByTheirPayload) {
  const std::string adts = std::string("\x12\xFF\xF1\x50\x80", 5), layer3 = std::string("\xFF\xFB\x90\x00", 4);
  const std::string mp4v = std::string("\0\0\1\xB0\x01\0\0\1\x20\x08", 10);
  const std::string s = Pack() + Pes(0x1C0, 90000, "", adts) + Pes(0x1C1, 90000, "", layer3) + Pes(0x1E0, 90000, "", mp4v);
  ASSERT_EQ(OpenMemory(s, MPEG_PS_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ASSERT_EQ(d()->StreamCount, 3);
  EXPECT_EQ(d()->Streams[0]->Format.Audio.FormatTag, 0xAAC0);
  EXPECT_EQ(d()->Streams[1]->Format.Audio.FormatTag, 0x0055);
  EXPECT_EQ(d()->Streams[2]->Format.Video.Pixel.FourCC, FOURCC("MP4V"));
  EXPECT_EQ(session_->Log().Packets.size(), 3u);
}

// A scrambled stream is refused once with a message, and the file ends.
TEST_F(MpegPsTest, AScrambledStreamEndsTheFileWithAMessage) {
  Reports().clear();
  ctx_->ErrorHook = OnReport;
  const std::string a = Bytes(50, 1);
  std::string s = Pack() + Pes(0x1E0, 90000, "", std::string("\0\0\1\xB3", 4) + a);
  for (int i = 0; i < 3; ++i) s += Pack() + Pes(0x1E0, 93600 + i * 3600, "", a, true);
  ASSERT_EQ(OpenMemory(s, MPEG_PS_CLASS), ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  ctx_->ErrorHook = nullptr;
  // Nothing scrambled goes on (the file ends while its header is read, so
  // the packet before may go unplayed too).
  EXPECT_LE(session_->Log().Packets.size(), 1u);
  const std::vector<std::pair<FourCC, int32_t>> once = {{MPEG_PS_CLASS, MPEG_TEXT_ENCRYPTED}};
  EXPECT_EQ(Reports(), once);
}

}  // namespace
