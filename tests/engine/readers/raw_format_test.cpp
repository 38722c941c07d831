// The raw-audio base (an MP3 behind a 4096-byte ID3v2 tag, written by the
// reference tagger) and the single-picture base (a 300 KB PNG and sources
// of unknown or oversized length).
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tags/id3.h"
#include "tests/engine/raw_support.h"

using namespace raw_test;

namespace {

constexpr filepos_t kTagSize = 4096;  // the fixture's ID3v2 tag, as the reference tagger reads it

std::string Fixture(const std::string& name) { return testsupport::DataDir() + "/engine/raw/" + name; }

// The reference tags of the fixture ("v1" and "v2" lines alike), as sorted
// "key<TAB>text" lines with the picture URL filled in.
std::vector<std::string> ReferenceTags(const std::u16string& url, const std::u16string& date) {
  auto utf8 = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };  // ASCII here
  std::ifstream in(Fixture("tagged.tags"));
  EXPECT_TRUE(in.good());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    line.erase(0, line.find('\t') + 1);
    for (const auto& [from, to] : {std::pair{std::string("{url}"), utf8(url)}, {"{date}", utf8(date)}})
      if (size_t at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Lines(const Tags& tags) {
  std::vector<std::string> lines;
  for (const auto& [key, text] : tags)
    lines.push_back(std::string(reinterpret_cast<const char*>(&key), 4) + '\t' + std::string(text.begin(), text.end()));
  std::sort(lines.begin(), lines.end());
  return lines;
}

class RawAudioTest : public RawTest {
 protected:
  void SetUp() override {
    RawTest::SetUp();
    file_ = testsupport::ReadFile(Fixture("tagged.mp3"));
    ASSERT_GT(file_.size(), static_cast<size_t>(kTagSize));
    path_ = ProgramPath(Fixture("tagged.mp3"));
  }
  RawAudioFormat* raw() { return reinterpret_cast<RawAudioFormat*>(demuxer_); }

  // Delivers everything to the end; the packets the consumer took.
  std::vector<Received> PlayToEnd(Recorder* r) {
    EXPECT_EQ(Pump(0), ERR_END_OF_FILE);
    return r->Log->Packets();
  }
  // Each packet's bytes are the file's from the position expected.
  void ExpectFrom(const std::vector<Received>& packets, filepos_t start) {
    filepos_t at = start;
    for (const Received& p : packets) {
      EXPECT_LE(p.Data.size(), static_cast<size_t>(RAW_AUDIO_PACKET));
      EXPECT_TRUE(p.Data == file_.substr(static_cast<size_t>(at), p.Data.size())) << "packet at " << at;
      at += static_cast<filepos_t>(p.Data.size());
    }
    EXPECT_EQ(at, static_cast<filepos_t>(file_.size()));
  }

  std::string file_;
  std::u16string path_;
};

TEST_F(RawAudioTest, DataStartsAfterTheTagAtTimeZero) {
  for (const bool withTags : {true, false}) {
    SCOPED_TRACE(withTags ? "with a tag hook" : "without a tag hook: the tag is still no audio");
    world_.PlayerTags.clear();
    ASSERT_EQ(OpenFile(kAudioClass, path_, withTags), ERR_NONE);
    EXPECT_EQ(demuxer_->DataStart, kTagSize);
    EXPECT_EQ(raw()->SeekPos, kTagSize);
    ASSERT_EQ(demuxer_->StreamCount, 1);
    const DemuxStream* s = demuxer_->Streams[0];
    EXPECT_EQ(s->Format.Type, PACKET_AUDIO);
    EXPECT_EQ(s->Format.Audio.FormatTag, kMp3Tag);
    EXPECT_EQ(s->Format.ByteRate, 0);
    EXPECT_EQ(s->PacketsPerRound, 6);
    EXPECT_TRUE(demuxer_->HeaderDone);
    if (withTags) {
      char16_t date[16];
      Fmt_Print(date, CountOf(date), u"%d", File_GetDate(ctx_, path_.c_str()));
      EXPECT_EQ(Lines(world_.PlayerTags), ReferenceTags(path_, date));
    } else {
      EXPECT_TRUE(world_.PlayerTags.empty());
    }

    Recorder* r = Connect(0);
    Tick synced = -5;
    EXPECT_EQ(Pump(-1, &synced), ERR_SYNCHRONIZED);
    EXPECT_EQ(synced, 0);
    const std::vector<Received> packets = PlayToEnd(r);
    ASSERT_GE(packets.size(), 2u);
    ExpectFrom(packets, kTagSize);
    // Timed at the start only: the decoder's clock runs from there.
    EXPECT_EQ(packets[0].RefTime, 0);
    for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].RefTime, TICK_NOT_SET) << "packet " << i;
  }
}

TEST_F(RawAudioTest, SeeksNeedAByteRateAndTimeTheLandingPacket) {
  struct Case {
    const char* name;
    int32_t byteRate;  // 0: the decoder never told one
    int32_t useSeekTime;
    Tick time;
    filepos_t position;
    ErrorCode result;
    filepos_t landing;
    Tick first;       // time of the packet at the landing
    bool byPosition;  // later packets timed by their position (else untimed)
  };
  constexpr Tick k20s = 20 * TICKSPERSEC;
  // One byte a second puts 20 s 20 bytes into the data.
  const Case cases[] = {
      {"10 s without a byte rate", 0, 1, 10 * TICKSPERSEC, -1, ERR_NOT_SUPPORTED, 0, 0, false},
      {"0 without a byte rate goes to the data", 0, 1, 0, -1, ERR_NONE, kTagSize, 0, false},
      // Untimed packets are delivered too.
      {"a position without a time", 0, 1, -1, kTagSize + 100, ERR_NONE, kTagSize + 100, TICK_NOT_SET, false},
      {"20 s timed from the seek", 1, 1, k20s, -1, ERR_NONE, kTagSize + 20, k20s, false},
      {"20 s timed by position", 1, 0, k20s, -1, ERR_NONE, kTagSize + 20, k20s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenFile(kAudioClass, path_, false), ERR_NONE);
    raw()->UseSeekTime = c.useSeekTime;
    Recorder* r = Connect(0);
    ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
    if (c.byteRate) {
      PacketFormat told{};
      told.Type = PACKET_AUDIO;
      told.ByteRate = c.byteRate;
      ASSERT_EQ(Node_Set(&demuxer_->Base, FORMAT_STREAM_FORMAT, &told, sizeof(told)), ERR_NONE);
      ASSERT_EQ(demuxer_->Streams[0]->Format.ByteRate, c.byteRate);
    }
    r->Log->Calls.clear();

    ASSERT_EQ(Demuxer_Seek(demuxer_, c.time, c.position, true), c.result);
    if (c.result != ERR_NONE) continue;
    EXPECT_EQ(raw()->SeekPos, c.landing);
    EXPECT_EQ(raw()->SeekTime, c.time > 0 ? c.time : TICK_NOT_SET);
    ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
    const std::vector<Received> packets = PlayToEnd(r);
    ASSERT_GE(packets.size(), 2u);
    ExpectFrom(packets, c.landing);
    filepos_t at = c.landing;
    for (size_t i = 0; i < packets.size(); ++i) {
      const Tick want = i == 0 ? c.first
                        : c.byPosition ? static_cast<Tick>((at - kTagSize) * TICKSPERSEC / c.byteRate)
                                       : TICK_NOT_SET;
      EXPECT_EQ(packets[i].RefTime, want) << "packet " << i << " at " << at;
      at += static_cast<filepos_t>(packets[i].Data.size());
    }
  }
}

// A stream without a byte rate takes the one its consumer reports once it
// took a packet (a decoder that measured it from the frames): the duration
// is the data at that rate, and a time can be sought.
TEST_F(RawAudioTest, TheRateTheConsumerMeasuredGivesTheDurationAndSeeks) {
  ASSERT_EQ(OpenFile(kAudioClass, path_, false), ERR_NONE);
  Recorder* r = Connect(0);
  EXPECT_EQ(demuxer_->Duration, TICK_NOT_SET);
  constexpr int32_t kRate = 1000;
  r->Format.ByteRate = kRate;
  ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
  EXPECT_EQ(demuxer_->Streams[0]->Format.ByteRate, kRate);
  EXPECT_EQ(demuxer_->Duration, static_cast<Tick>((static_cast<filepos_t>(file_.size()) - kTagSize) * TICKSPERSEC / kRate));
  ASSERT_EQ(Demuxer_Seek(demuxer_, 2 * TICKSPERSEC, -1, true), ERR_NONE);
  EXPECT_EQ(raw()->SeekPos, kTagSize + 2 * kRate);
}

// A header claiming a tag larger than the whole file names no tag: the
// file plays from its start.
TEST_F(RawAudioTest, ATagLargerThanTheFileIsNoTag) {
  const std::string host = testsupport::TempPath("claims.mp3");
  const std::string header("ID3\x03\0\0\x00\x40\x00\x00", 10);  // a body of 1 MB
  ASSERT_TRUE(testsupport::WriteFile(host, header + file_.substr(static_cast<size_t>(kTagSize))));
  file_ = testsupport::ReadFile(host);
  ASSERT_EQ(OpenFile(kAudioClass, ProgramPath(host)), ERR_NONE);
  EXPECT_EQ(demuxer_->DataStart, 0);
  Recorder* r = Connect(0);
  ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
  ExpectFrom(PlayToEnd(r), 0);
}

// --- single pictures -----------------------------------------------------------------------------

class RawImageTest : public RawTest {
 protected:
  // A source of synthetic bytes (demux_script.h) whose length is unknown
  // when unknownLength is set.
  Stream* Source(filepos_t size, bool unknownLength) {
    config_.Size = size;
    config_.Reads = 0;
    auto* s = reinterpret_cast<demux_test::SourceStream*>(Node_Create(ctx_, unknownLength ? kUnsized : demux_test::kSourceClass));
    EXPECT_NE(s, nullptr);
    s->Config = &config_;
    return &s->Base;
  }

  static ErrorCode UnknownLength(Node*, uint32_t, void* out, size_t size) {
    const filepos_t unknown = -1;
    if (size != sizeof(unknown)) return ERR_INVALID_DATA;
    std::memcpy(out, &unknown, size);
    return ERR_NONE;
  }
  static constexpr FourCC kUnsized = FOURCC("TSTU");
  static inline const MetaEntry kUnsizedClass[] = {
      MetaClass(kUnsized),
      MetaGet<UnknownLength>(STREAM_LENGTH),
      MetaEnd(demux_test::kSourceClass),
  };

  void SetUp() override {
    RawTest::SetUp();
    Class_Register(ctx_, kUnsizedClass, nullptr);
  }

  demux_test::SourceConfig config_;
};

TEST_F(RawImageTest, APictureIsOnePacketThatStaysFiveSeconds) {
  const std::string png = testsupport::ReadFile(Fixture("picture.png"));
  ASSERT_EQ(png.size(), 300u * 1024);
  ASSERT_EQ(OpenFile(kPngClass, ProgramPath(Fixture("picture.png"))), ERR_NONE);
  ASSERT_EQ(demuxer_->StreamCount, 1);
  const DemuxStream* s = demuxer_->Streams[0];
  EXPECT_EQ(s->Format.Type, PACKET_VIDEO);
  EXPECT_EQ(s->Format.Video.Pixel.Flags, PF_FOURCC | PF_BLIT_HINT);
  EXPECT_EQ(s->Format.Video.Pixel.FourCC, FOURCC("PNG_"));
  EXPECT_EQ(Node_GetInt(&demuxer_->Base, FORMAT_END_AT_ONCE), 0);

  Recorder* r = Connect(0);
  Tick synced = -5;
  ASSERT_EQ(Pump(-1, &synced), ERR_SYNCHRONIZED);
  EXPECT_EQ(synced, 0);
  // The stream holds its end for the first 5 s of play.
  EXPECT_EQ(Pump(3 * TICKSPERSEC), ERR_BUFFER_FULL);
  ASSERT_EQ(r->Log->Packets().size(), 1u);
  EXPECT_EQ(r->Log->Calls.size(), 1u);
  const Received picture = r->Log->Packets()[0];
  EXPECT_TRUE(picture.Data == png) << "the packet is the whole file";
  EXPECT_EQ(picture.RefTime, 0);
  EXPECT_EQ(s->WorkBuffer.Data, nullptr) << "the picture's buffer goes once it was taken";
  EXPECT_EQ(Pump(5 * TICKSPERSEC), ERR_END_OF_FILE);
  ASSERT_EQ(r->Log->Calls.size(), 2u);
  EXPECT_FALSE(r->Log->Calls[1].HasPacket);

  // Back to the start only; the picture comes again.
  EXPECT_EQ(Demuxer_Seek(demuxer_, 5 * TICKSPERSEC, -1, true), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Demuxer_Seek(demuxer_, 0, -1, true), ERR_NONE);
  ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
  ASSERT_EQ(r->Log->Packets().size(), 2u);
  EXPECT_TRUE(r->Log->Packets()[1].Data == png);
}

TEST_F(RawImageTest, PicturesAreGatheredOnlyUpToTheirCaps) {
  // Of unknown length: the first megabyte, and nothing after it.
  ASSERT_EQ(Open(kPngClass, Source(3 << 20, true)), ERR_NONE);
  Recorder* r = Connect(0);
  ASSERT_EQ(Pump(-1), ERR_SYNCHRONIZED);
  EXPECT_EQ(Pump(10 * TICKSPERSEC), ERR_END_OF_FILE);
  ASSERT_EQ(r->Log->Packets().size(), 1u);
  const std::string cut = r->Log->Packets()[0].Data;
  ASSERT_EQ(cut.size(), static_cast<size_t>(RAW_IMAGE_UNKNOWN_SIZE));
  EXPECT_TRUE(demux_test::MatchesSource(reinterpret_cast<const uint8_t*>(cut.data()), RAW_IMAGE_UNKNOWN_SIZE, 0));

  // Larger than the cap: the stream ends and no buffer is made for it.
  ASSERT_EQ(Open(kPngClass, Source(RAW_IMAGE_LIMIT + filepos_t{1}, false)), ERR_NONE);
  r = Connect(0);
  DemuxStream* s = demuxer_->Streams[0];
  demuxer_->PlayTime = 10 * TICKSPERSEC;
  EXPECT_EQ(demuxer_->SendStream(demuxer_, s), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(s->WorkBuffer.Data, nullptr);
  EXPECT_EQ(demuxer_->SendStream(demuxer_, s), ERR_END_OF_FILE);
  EXPECT_EQ(r->Log->Packets().size(), 0u);
  EXPECT_EQ(config_.Reads, 0) << "nothing of it was read";
}

}  // namespace
