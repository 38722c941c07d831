// Matroska reader, opened and driven as the player does: packets of the
// muxers' files against the reference tool, stream formats from the codec
// table, frames stored with header stripping, block additions, cover
// attachments and seeking.
#include "formats/mkv/mkv_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tags/tag.h"
#include "tests/formats/ebml_build.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"

namespace {

using demuxdrv::Delivered;

std::string MkvDir() { return testsupport::DataDir() + "/formats/mkv/"; }

using Ref = readertest::PacketRef;


class MkvReaderTest : public readertest::ReaderTest {
 protected:
  MkvReaderTest() : ReaderTest({g_MatroskaReaderClasses}) {}

  std::vector<Delivered> Packets() {
    std::vector<Delivered> out = session_->Log().Packets;
    std::stable_sort(out.begin(), out.end(), [](const Delivered& a, const Delivered& b) { return a.Stream < b.Stream; });
    return out;
  }
  // Bytes written to a file of the test's own, opened as the player does.
  ErrorCode OpenBytesAsFile(const std::string& bytes) {
    const std::string path = testing::TempDir() + "mkv_reader_test.mkv";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return ERR_FILE_NOT_FOUND;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return OpenFile(path);
  }
};

// Every packet's size, MD5, key flag and time against ffprobe's (times
// counted from the file's first packet, truncated to ticks), to the end of
// files that end with a cluster (pipe.mkv) as well. A packet
// before the first block (ffmpeg's first AAC frame, before its first
// picture) is delivered at time 0. Laced frames without a time of their own are
// compared by order. mkvmerge.mkv laces its AAC with a DefaultDuration of
// 23.22 ms, which the reader adds up exactly while the reference rounds it
// to the file's 1 ms timecodes: those times differ by up to 2 ms; so do
// xiph.mka's frames (Xiph lacing, 26.12 ms each), by up to 1 ms.
// mkvmerge.mkv's attachment, a stream to the reference, is a cover
// picture here.
TEST_F(MkvReaderTest, PacketsEqualTheReferenceTool) {
  struct File {
    const char* Name;
    Tick Tolerance;
  };
  for (const File& file : {File{"av.mkv", 0}, File{"pipe.mkv", 0}, File{"laced.mka", 0}, File{"zlib.mka", 0}, File{"vorbis.mka", 0},
                           File{"xiph.mka", 16},
                           File{"mkvmerge.mkv", 33}}) {
    SCOPED_TRACE(file.Name);
    std::vector<Ref> refs = readertest::ParsePackets(readertest::Lines(testsupport::ReadFile(MkvDir() + file.Name + ".packets")));
    ASSERT_FALSE(refs.empty());
    ASSERT_EQ(OpenFile(MkvDir() + file.Name), ERR_NONE);
    EXPECT_EQ(session_->ReaderClass(), MATROSKA_CLASS);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    std::vector<Ref> expected;
    for (const Ref& r : refs) {
      if (r.stream >= d()->StreamCount) continue;
      expected.push_back(r);
      // A stream's frame before the first block starts the media with it.
      const bool first = expected.size() == 1 || expected[expected.size() - 2].stream != r.stream;
      if (first && r.time < 0) expected.back().time = 0;
    }
    const std::vector<Delivered> got = Packets();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      const Ref& r = expected[k];
      const Delivered& p = got[k];
      ASSERT_EQ(p.Stream, r.stream);
      EXPECT_EQ(p.Size, r.size) << "packet " << k;
      EXPECT_EQ(p.Md5, r.md5) << "packet " << k;
      EXPECT_EQ((p.Key & PACKET_KEY) != 0, r.key) << "packet " << k;
      if (r.time < 0 || p.Time < 0) {
        EXPECT_EQ(p.Time, r.time) << "packet " << k;
      } else {
        EXPECT_LE(std::abs(p.Time - r.time), file.Tolerance) << "packet " << k;
      }
    }
  }
}

// Formats of the codec table.
TEST(MkvTrackFormat, CodecTable) {
  auto audio = [](const char* codec, int32_t rate, int32_t output) {
    MkvTrackInfo t{};
    t.Type = MKV_TRACK_AUDIO;
    t.CodecID = const_cast<char*>(codec);
    t.Audio.Channels = 2;
    t.Audio.SamplingFrequency = int64_t{rate} << 32;
    t.Audio.OutputSamplingFrequency = int64_t{output} << 32;
    return t;
  };
  struct AacCase {
    const char* Codec;
    int32_t Rate, Output;
    std::vector<uint8_t> Extra;
    int32_t FinalRate;
  };
  for (const AacCase& c : {AacCase{"A_AAC/MPEG4/LC/SBR", 24000, 48000, {0x13, 0x10, 0x56, 0xE5, 0x98}, 48000},
                           AacCase{"A_AAC/MPEG4/LC", 44100, 44100, {0x12, 0x10}, 44100}}) {
    SCOPED_TRACE(c.Codec);
    const MkvTrackInfo t = audio(c.Codec, c.Rate, c.Output);
    PacketFormat f{};
    ASSERT_TRUE(Mkv_TrackFormat(&t, &f));
    EXPECT_EQ(f.Audio.FormatTag, 0xAAC0);
    ASSERT_EQ(f.ExtraLength, static_cast<int32_t>(c.Extra.size()));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(f.Extra), static_cast<uint8_t*>(f.Extra) + f.ExtraLength), c.Extra);
    EXPECT_EQ(f.Audio.SampleRate, c.FinalRate);
    Packet_FormatClear(&f);
  }
  {
    MkvTrackInfo t = audio("A_AC3/BSID9", 48000, 48000);
    PacketFormat f{};
    EXPECT_TRUE(Mkv_TrackFormat(&t, &f));
    EXPECT_EQ(f.Audio.FormatTag, MKV_FORMAT_AC3);
    // Sound of an unknown codec stays a stream, named after its codec.
    for (const auto& [codec, name] : {std::pair{"A_DTS/EXPRESS", FOURCC("DTS ")}, std::pair{"A_FLAC", FOURCC("FLAC")}}) {
      t.CodecID = const_cast<char*>(codec);
      EXPECT_TRUE(Mkv_TrackFormat(&t, &f)) << codec;
      EXPECT_EQ(f.Type, PACKET_AUDIO) << codec;
      EXPECT_EQ(f.Audio.FormatTag, static_cast<int32_t>(name)) << codec;
    }
  }
  {
    MkvTrackInfo t{};
    t.Type = MKV_TRACK_VIDEO;
    t.CodecID = const_cast<char*>("V_MPEG4/ISO/AVC");
    t.Video.PixelWidth = 720;
    t.Video.PixelHeight = 576;
    t.Video.DisplayWidth = 1024;
    t.Video.DisplayHeight = 576;
    t.DefaultDuration = 41708333;
    PacketFormat f{};
    ASSERT_TRUE(Mkv_TrackFormat(&t, &f));
    EXPECT_EQ(f.Video.Aspect, 93206);
    EXPECT_EQ(f.PacketRate.Num, 1000000000);
    EXPECT_EQ(f.PacketRate.Den, 41708333);
    EXPECT_EQ(f.Video.Pixel.FourCC, FOURCC("AVC1"));
    EXPECT_TRUE(f.Video.Pixel.Flags & PF_FRAME_TIMES);
    // The display size as an aspect ratio (DisplayUnit 3), as ffmpeg writes
    // QCIF of 16:11 pixels: 16:9, the same ratio of sizes.
    t.Video.PixelWidth = 176;
    t.Video.PixelHeight = 144;
    t.Video.DisplayWidth = 16;
    t.Video.DisplayHeight = 9;
    t.Video.DisplayUnit = 3;
    Packet_FormatClear(&f);
    ASSERT_TRUE(Mkv_TrackFormat(&t, &f));
    EXPECT_EQ(f.Video.Aspect, 16 * 65536 / 11);
    // MPEG-4 Part 2: block times are the pictures' own as well.
    t.CodecID = const_cast<char*>("V_MPEG4/ISO/ASP");
    Packet_FormatClear(&f);
    ASSERT_TRUE(Mkv_TrackFormat(&t, &f));
    EXPECT_EQ(f.Video.Pixel.FourCC, FOURCC("MP4V"));
    EXPECT_TRUE(f.Video.Pixel.Flags & PF_FRAME_TIMES);
    Packet_FormatClear(&f);
  }
}

using namespace ebml;

Bytes Simple(uint8_t track, int16_t relative, const Bytes& data) {
  Bytes payload = Size(track);
  payload += static_cast<char>(static_cast<uint16_t>(relative) >> 8);
  payload += static_cast<char>(relative);
  payload += '\x80';
  return El(mkv_id::SimpleBlock, payload + data);
}

// Header stripping: the stored header bytes come back in front of every
// frame; a block addition reaches the consumer as an untimed packet after
// its block's frames.
TEST_F(MkvReaderTest, StrippedHeadersAndAdditions) {
  const Bytes encodings = Master(
      mkv_id::ContentEncodings,
      {Master(mkv_id::ContentEncoding, {Master(mkv_id::ContentCompression, {UInt(mkv_id::ContentCompAlgo, 3),
                                                                             El(mkv_id::ContentCompSettings, "\xFF\xFB")})})});
  const Bytes audio = El(mkv_id::TrackEntry, UInt(mkv_id::TrackNumber, 1) + UInt(mkv_id::TrackType, 2) +
                                                 Str(mkv_id::CodecID, "A_MPEG/L3") + encodings);
  const Bytes video = El(mkv_id::TrackEntry, UInt(mkv_id::TrackNumber, 2) + UInt(mkv_id::TrackType, 1) +
                                                 Str(mkv_id::CodecID, "V_MPEG4/ISO/AVC"));
  Bytes group = Size(2);
  group += Bytes("\x00\x00\x00", 3);
  const Bytes blockGroup = Master(
      mkv_id::BlockGroup,
      {El(mkv_id::Block, group + "picture"),
       Master(mkv_id::BlockAdditions, {Master(mkv_id::BlockMore, {El(mkv_id::BlockAdditional, "addition")})})});
  ASSERT_EQ(OpenMemory(File({Info(), Tracks({audio, video}),
                             Cluster(0, {Simple(1, 0, "one"), blockGroup, Simple(1, 20, "two")})}),
                       MATROSKA_CLASS),
            ERR_NONE);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  std::vector<std::pair<int32_t, std::string>> got;
  session_->Log().KeepBytes = true;
  const std::vector<Delivered> packets = Packets();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].Md5, readertest::Md5("\xFF\xFBone"));
  EXPECT_EQ(packets[1].Md5, readertest::Md5("\xFF\xFBtwo"));
  EXPECT_EQ(packets[2].Md5, readertest::Md5("picture"));
  EXPECT_EQ(packets[3].Md5, readertest::Md5("addition"));
  EXPECT_EQ(packets[3].Time, TICK_NOT_SET);
}

// Damage read through the demuxer's blocks: lace sizes past their block,
// 10 MB of garbage and a cluster declaring 63 MB (which holds no block
// before the next cluster) are passed over and the frames around them
// delivered.
TEST_F(MkvReaderTest, HostileFilesArePassedOver) {
  const Bytes tracks = Tracks({Track(1, 2, "A_MPEG/L3")});
  const Bytes before = Cluster(0, {Simple(1, 0, "before")});
  const Bytes after = Cluster(900, {Simple(1, 0, "after")});
  Bytes lace = Size(1) + Bytes("\x00\x00\x86\x02\x5F\xFF\xBF", 7) + "zz";
  const Bytes huge = Id(mkv_id::Cluster) + Size(63 << 20, 4) + UInt(mkv_id::Timecode, 10);
  const Bytes cases[] = {El(mkv_id::SimpleBlock, lace), Bytes("\x0F", 1) + Bytes(10 << 20, '\x5A'), huge};
  for (const Bytes& damage : cases) {
    SCOPED_TRACE(damage.size());
    ASSERT_EQ(OpenMemory(File({Info(), tracks, before, damage, after}), MATROSKA_CLASS), ERR_NONE);
    ASSERT_EQ(session_->Run(), ERR_NONE);
    const std::vector<Delivered> packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Md5, readertest::Md5("before"));
    EXPECT_EQ(packets[1].Md5, readertest::Md5("after"));
  }
}

// Image attachments are cover pictures whatever the case of their type; a
// type that an urlpart URL cannot carry is left out. Chapters of the first
// edition come with names and start times.
TEST_F(MkvReaderTest, CoverAttachmentsAndChapters) {
  auto attached = [](const char* mime, const Bytes& data) {
    return Master(mkv_id::AttachedFile, {Str(mkv_id::FileName, "f"), Str(mkv_id::FileMimeType, mime), El(mkv_id::FileData, data)});
  };
  const Bytes chapters = Master(
      mkv_id::Chapters,
      {Master(mkv_id::EditionEntry,
              {Master(mkv_id::ChapterAtom, {UInt(mkv_id::ChapterTimeStart, 1500000000),
                                            Master(mkv_id::ChapterDisplay, {Str(mkv_id::ChapString, "Intro")})})})});
  const Bytes file = File({Info(), Tracks({Track(1, 2, "A_MPEG/L3")}),
                           Master(mkv_id::Attachments, {attached("IMAGE/JPEG", "jpegbytes"), attached("image/x#y", "no")}),
                           chapters, Cluster(0, {Simple(1, 0, "a")})});
  ASSERT_EQ(OpenBytesAsFile(file), ERR_NONE);
  std::vector<std::u16string> pictures;
  std::u16string name, time;
  for (const demuxdrv::Tag& t : session_->Log().Tags) {
    if (t.Key == TAG_PICTURE) pictures.push_back(t.Text);
    if (t.Key == Tag_ChapterId(TAG_CHAPTER_NAME, 1)) name = t.Text;
    if (t.Key == Tag_ChapterId(TAG_CHAPTER_TIME, 1)) time = t.Text;
  }
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].rfind(u"urlpart://", 0), 0u);
  EXPECT_NE(pictures[0].find(u"IMAGE/JPEG"), std::u16string::npos);
  EXPECT_EQ(name, u"Intro");
  EXPECT_EQ(time, u"00:00:01.500");
}

// Seeks on av.mkv against the reference's packets: exact seeks land the
// video on the last key frame at or before the target, others on the
// first frame at or after it in file order; a target after every frame's
// start reaches the end.
TEST_F(MkvReaderTest, SeeksLandAsTheIndexSays) {
  std::vector<Ref> video;
  for (const Ref& r : readertest::ParsePackets(readertest::Lines(testsupport::ReadFile(MkvDir() + "av.mkv.packets"))))
    if (r.stream == 0) video.push_back(r);
  ASSERT_FALSE(video.empty());
  for (const Tick target : {Tick{8192}, Tick{16384}, Tick{24576}}) {
    for (const bool exact : {true, false}) {
      SCOPED_TRACE(testing::Message() << "target " << target << (exact ? " exact" : " not exact"));
      Tick want = -1;
      for (const Ref& r : video) {
        if (exact && r.key && r.time <= target) want = r.time;
        if (!exact && r.time >= target && want < 0) want = r.time;
      }
      ASSERT_EQ(OpenFile(MkvDir() + "av.mkv"), ERR_NONE);
      std::vector<Delivered> landing;
      ASSERT_EQ(session_->Seek(target, exact, &landing), ERR_NONE);
      const Delivered* first = nullptr;
      for (const Delivered& p : landing)
        if (p.Stream == 0) first = &p;
      Tick last = 0;
      for (const Ref& r : video) last = std::max(last, r.time);
      if (target > last) {
        // Every frame lies before the target: the seek reaches the end.
        EXPECT_EQ(first, nullptr);
        continue;
      }
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->Time, want);
      if (exact) {
        EXPECT_TRUE(first->Key & PACKET_KEY);
      }
    }
  }
}

// Seeking by file position: halfway through a file of duration D is D/2.
TEST_F(MkvReaderTest, SeekByPosition) {
  ASSERT_EQ(OpenFile(MkvDir() + "av.mkv"), ERR_NONE);
  ASSERT_EQ(session_->Synchronise(), ERR_SYNCHRONIZED);
  const Tick duration = d()->Duration;
  ASSERT_GT(duration, 0);
  const size_t before = session_->Log().Packets.size();
  ASSERT_EQ(Demuxer_Seek(d(), -1, d()->FileSize / 2, false), ERR_NONE);
  for (int i = 0; i < 1000 && session_->Log().Packets.size() == before; ++i) session_->Round();
  ASSERT_GT(session_->Log().Packets.size(), before);
  for (size_t k = before; k < session_->Log().Packets.size(); ++k) {
    const Delivered& p = session_->Log().Packets[k];
    if (p.Stream == 0 && p.Time >= 0) {
      EXPECT_GE(p.Time, duration / 2);
      EXPECT_LT(p.Time, duration / 2 + 1000);
      break;
    }
  }
}

}  // namespace
