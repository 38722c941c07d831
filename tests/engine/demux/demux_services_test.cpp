// Services of the demuxer base: the work after the first synchronisation
// (durations, read-ahead and read sizes), seeking by estimate, tag
// reporting and the headers read through a FormatReader; played by the
// scripted format over the instrumented source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/readers/format_helpers.h"
#include "engine/tags/tag.h"
#include "framework/text/charset.h"
#include "tests/engine/demux/demux_fixture.h"
#include "tests/support/isolation.h"

using namespace demux_test;

namespace {

constexpr Tick kSecond = TICKSPERSEC;

class DemuxServicesTest : public DemuxTest {
 protected:
  // Frames of one stream, back to back from dataStart, each of size bytes
  // and timed by time(position).
  template <typename TimeOf>
  void Frames(int32_t count, int32_t size, TimeOf time) {
    filepos_t p = script_.DataStart;
    for (int32_t i = 0; i < count; ++i, p += size) script_.Frames.push_back({0, size, time(p)});
  }

  // Opens, connects stream 0 and synchronises; answers the time found.
  Tick OpenAndSync(bool absoluteTimes = false) {
    EXPECT_EQ(Open(), ERR_NONE);
    d()->AbsoluteTimes = absoluteTimes;
    d()->Seek = Format_SeekByEstimate;
    for (int32_t i = 0; i < d()->StreamCount; ++i) Connect(i);
    return Sync();
  }
};

// --- after the first synchronisation ------------------------------------------------------

// Byte rates summing to 16000 bytes a second over 1,600,000 bytes of data
// make 100 s, unless the duration known is no more than 3 s shorter.
TEST_F(DemuxServicesTest, TheByteRatesGiveADuration) {
  struct Case {
    int32_t rate0, rate1;
    Tick duration;  // the reader's, TICK_NOT_SET unknown
    bool absolute;
    int32_t sum;
    Tick after;
    bool absoluteAfter;
  };
  const Tick hundred = 100 * kSecond;
  const Case cases[] = {
      {8000, 8000, TICK_NOT_SET, false, 16000, hundred, false},
      {8000, 8000, hundred - 0xC000 - 1, true, 16000, hundred, false},
      {8000, 8000, hundred - 0xC000, true, 16000, hundred - 0xC000, true},
      {8000, 0, TICK_NOT_SET, false, 0, TICK_NOT_SET, false},  // one stream without a rate: no sum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate1 << " " << c.duration);
    script_ = Script{};
    script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55, 0, 0, c.rate0}, ScriptStream{PACKET_AUDIO, 0x55, 0, 0, c.rate1}};
    script_.DataStart = 1000;
    script_.Duration = c.duration;
    for (int i = 0; i < 400; ++i) script_.Frames.push_back({i % 2, 4000, i * 4096});
    OpenAndSync(c.absolute);
    EXPECT_EQ(d()->SumByteRate, c.sum);
    EXPECT_EQ(d()->Duration, c.after);
    EXPECT_EQ(d()->AbsoluteTimes, c.absoluteAfter);
  }
}

// About half a second of data read ahead, bounded by a quarter of the
// blocks; smaller reads for low rates when asked.
TEST_F(DemuxServicesTest, ReadAheadAndReadSizeFollowTheRate) {
  struct Case {
    const char* name;
    int32_t type, rate, blockLimit;
    bool autoReadSize;
    int32_t threshold, readSize;
  };
  const Case cases[] = {
      {"1 MB/s", PACKET_AUDIO, 1000000, 75, false, 0x80000, 0x4000},
      {"1 MB/s, 40 blocks", PACKET_AUDIO, 1000000, 40, false, 40 * 0x2000, 0x4000},
      {"50 KB/s: enough already", PACKET_AUDIO, 50000, 75, false, 0x8000, 0x4000},
      {"16 KB/s audio, small reads", PACKET_AUDIO, 16000, 75, true, 0x8000, 2048},
      {"4 KB/s audio: not below 1 KB", PACKET_AUDIO, 4000, 75, true, 0x8000, 1024},
      {"video at 25 frames a second", PACKET_VIDEO, 100000, 75, true, 0x20000, 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{};
    ScriptStream stream{c.type, c.type == PACKET_VIDEO ? static_cast<int32_t>(FOURCC("avc1")) : 0x55};
    stream.ByteRate = c.rate;
    script_.Streams = {stream};
    for (int i = 0; i < 4; ++i) script_.Frames.push_back({0, 1000, i * 100});
    ASSERT_EQ(Open(), ERR_NONE);
    d()->Streams[0]->Format.PacketRate = Fraction{25, 1};
    ASSERT_EQ(Node_SetInt(node(), FORMAT_BLOCK_LIMIT, c.blockLimit), ERR_NONE);
    ASSERT_EQ(Node_SetBool(node(), FORMAT_AUTO_READ_SIZE, c.autoReadSize), ERR_NONE);
    Connect(0);
    Sync();
    EXPECT_EQ(d()->ReadAheadThreshold, c.threshold);
    EXPECT_EQ(d()->ReadSize, c.readSize);
  }
}

std::vector<int> g_parserStates;

// Times that are positions in the medium: the last one near the end of the
// input is the duration (up to 128 KB back), and the delivery goes on where
// it was.
TEST_F(DemuxServicesTest, TheLastTimeStampIsTheDuration) {
  struct Case {
    int32_t untimedTail;  // bytes at the end without a timed frame
    Tick duration;
  };
  const Case cases[] = {{0, 299 * 100}, {100 * 1000, 199 * 100}, {140 * 1000, TICK_NOT_SET}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.untimedTail);
    script_ = Script{};
    script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
    const int32_t tail = c.untimedTail / 1000;
    for (int i = 0; i < 300; ++i) script_.Frames.push_back({0, 1000, i >= 300 - tail && i > 0 ? TICK_NOT_SET : i * 100});
    g_parserStates.clear();
    ASSERT_EQ(Open(), ERR_NONE);
    d()->AbsoluteTimes = 1;
    d()->SaveParserState = [](Demuxer*, int save) { g_parserStates.push_back(save); };
    Consumer* consumer = Connect(0);
    Sync();
    EXPECT_EQ(d()->Duration, c.duration);
    EXPECT_EQ(g_parserStates, (std::vector<int>{1, 0}));
    EXPECT_EQ(Pump(0), ERR_END_OF_FILE);
    const std::vector<Call> packets = consumer->Log->Packets();
    ASSERT_EQ(packets.size(), 300u);
    for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(packets[i].Source, static_cast<filepos_t>(i * 1000)) << i;
  }
}

// --- seeking by estimate -----------------------------------------------------------------------

constexpr filepos_t kTenMegabytes = 10000000;
constexpr Tick kHundredSeconds = 100 * kSecond;
Tick Linear(filepos_t p) { return static_cast<Tick>(p * kHundredSeconds / kTenMegabytes); }

// 10 s into a 100 s, 10 MB file without an index: the input goes to
// (10 s - 40 ms) x 10 MB / 100 s, and a landing that reads within 0.5 s
// before the target is kept (the times here lag the bytes by 1000 ticks).
TEST_F(DemuxServicesTest, SeekByEstimateGoesToTheTargetsShare) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  script_.Duration = kHundredSeconds;
  Frames(2500, 4000, [](filepos_t p) { return std::max(Linear(p) - 1000, 0); });
  OpenAndSync(true);
  const int32_t seeks = config_.Seeks;
  ASSERT_EQ(Demuxer_Seek(d(), 10 * kSecond, -1, false), ERR_NONE);
  EXPECT_EQ(config_.Seeks - seeks, 1);
  EXPECT_EQ(config_.LastSeek, (10 * kSecond - 655) * kTenMegabytes / kHundredSeconds);
  EXPECT_EQ(Sync(), Linear(1000000) - 1000);  // the first frame after the landing
  EXPECT_EQ(d()->SeekingByEstimate, 0);
}

// Times not in proportion to the bytes: the landing is corrected, at most
// three times; two landings at one time (no line through them) are
// corrected by the share again.
TEST_F(DemuxServicesTest, SeekByEstimateCorrectsItsLanding) {
  struct Case {
    const char* name;
    Tick (*time)(filepos_t);
    bool kept;  // the last landing lies within 0.5 s before the target
  };
  const Case cases[] = {
      // The first half of the bytes holds a fifth of the time.
      {"uneven rate",
       [](filepos_t p) {
         return p < kTenMegabytes / 2 ? static_cast<Tick>(p * (kHundredSeconds / 5) / (kTenMegabytes / 2))
                                      : static_cast<Tick>(kHundredSeconds / 5 +
                                                          (p - kTenMegabytes / 2) * (kHundredSeconds * 4 / 5) /
                                                              (kTenMegabytes / 2));
       },
       true},
      // 3 MB to 7 MB all read as 30 s.
      {"a plateau",
       [](filepos_t p) {
         return p >= 3000000 && p < 7000000 ? 30 * kSecond : Linear(p);
       },
       false},
  };
  const Tick target = 50 * kSecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{};
    script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
    script_.Duration = kHundredSeconds;
    Frames(2500, 4000, c.time);
    config_ = SourceConfig{};
    OpenAndSync(true);
    const int32_t seeks = config_.Seeks;
    ASSERT_EQ(Demuxer_Seek(d(), target, -1, false), ERR_NONE);
    EXPECT_GE(config_.Seeks - seeks, 2);
    EXPECT_LE(config_.Seeks - seeks, 4);
    const Tick landed = Sync();
    if (c.kept) {
      EXPECT_LE(landed, target - 655);
      EXPECT_GE(landed, target - 655 - 8192);
    }
  }
}

// Times that start anywhere (no AbsoluteTimes): the landing is shifted to
// read as the target.
TEST_F(DemuxServicesTest, SeekByEstimateShiftsTimesThatStartAnywhere) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  script_.Duration = kHundredSeconds;
  Frames(2500, 4000, [](filepos_t p) { return static_cast<Tick>(p / 4000 * 7); });
  OpenAndSync(false);
  ASSERT_EQ(Demuxer_Seek(d(), 10 * kSecond, -1, false), ERR_NONE);
  EXPECT_EQ(Sync(), 10 * kSecond - 655);
  EXPECT_EQ(d()->TimeOffset, 10 * kSecond - 655 - 1000000 / 4000 * 7);
}

// Without a duration only targets within the first 80 ms can be found.
TEST_F(DemuxServicesTest, SeekByEstimateNeedsADuration) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  Frames(100, 4000, Linear);
  OpenAndSync(false);
  ASSERT_LT(d()->Duration, 0);
  EXPECT_EQ(Demuxer_Seek(d(), 10 * kSecond, -1, false), ERR_NOT_SUPPORTED);
  // 80 ms less 40 ms: the start, read as 40 ms.
  EXPECT_EQ(Demuxer_Seek(d(), 1310, -1, false), ERR_NONE);
  EXPECT_EQ(Sync(), 655);
}

// --- tags and headers ------------------------------------------------------------------------------

struct Reported {
  FourCC Key;
  int32_t Stream;
  std::u16string Text;
};

void Collect(void* data, FourCC key, int32_t stream, const char16_t* text) {
  static_cast<std::vector<Reported>*>(data)->push_back({key, stream, text});
}

// A demuxer without input whose primary reader holds the given bytes.
class ReaderBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = CreateContext();
    ASSERT_NE(ctx_, nullptr);
    d_ = reinterpret_cast<Demuxer*>(Node_Create(ctx_, kScriptClass));
    ASSERT_NE(d_, nullptr);
    const MetaHook hook{Collect, &reported_, 0};
    ASSERT_EQ(Node_Set(&d_->Base, FORMAT_META, &hook, sizeof(hook)), ERR_NONE);
  }
  void TearDown() override {
    Node_Release(&d_->Base);
    Context_Destroy(ctx_);
  }
  FormatReader* Holding(const std::string& bytes) {
    FormatReader* r = Format_Primary(d_);
    Reader_Reset(r);
    r->Position = 0;
    EXPECT_EQ(Node_Set(&d_->Base, FORMAT_PROBE_DATA, bytes.data(), bytes.size()), ERR_NONE);
    return r;
  }

  Context* ctx_ = nullptr;
  Demuxer* d_ = nullptr;
  std::vector<Reported> reported_;
};

TEST_F(ReaderBytesTest, CommentsAreReportedForTheFileOrAStream) {
  DemuxStream* streams[3];
  for (DemuxStream*& s : streams) s = Format_AddStream(d_, sizeof(DemuxStream));
  Format_ReportComment(d_, TAG_TITLE, nullptr, u"Whole");
  Format_ReportComment(d_, TAG_LANGUAGE, streams[2], u"eng");
  Format_ReportComment(d_, TAG_ARTIST, nullptr, u"");  // no text: nothing
  Format_ReportKeyValueComment(d_, 0, streams[0], "ARTIST=Some One");
  Format_ReportKeyValueComment(d_, TAG_ALBUM, nullptr, "Plain value");
  Format_ReportKeyValueComment(d_, 0, nullptr, "NOSUCHKEY=dropped");
  ASSERT_EQ(reported_.size(), 4u);
  EXPECT_EQ(reported_[0].Stream, 0);
  EXPECT_EQ(reported_[0].Text, u"Whole");
  EXPECT_EQ(reported_[1].Key, TAG_LANGUAGE);
  EXPECT_EQ(reported_[1].Stream, 3);
  EXPECT_EQ(reported_[2].Key, TAG_ARTIST);
  EXPECT_EQ(reported_[2].Stream, 1);
  EXPECT_EQ(reported_[2].Text, u"Some One");
  EXPECT_EQ(reported_[3].Key, TAG_ALBUM);
  EXPECT_EQ(reported_[3].Text, u"Plain value");
}

TEST_F(ReaderBytesTest, CommentTextIsUtf8OrMarkedUtf16) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t length, read;
    std::u16string text;
  };
  const std::string a600(600, 'a');
  const Case cases[] = {
      {"big-endian UTF-16", std::string("\xFE\xFF\x00\x41\x00\xE9", 6), 6, 6, u"A\u00e9"},
      {"little-endian UTF-16", std::string("\xFF\xFE\x41\x00\xE9\x00\x42", 7), 7, 7, u"A\u00e9"},
      {"UTF-8", "h\xC3\xA9llo", 6, 6, u"h\u00e9llo"},
      {"a zero ends it", std::string("ab\0cd", 5), 5, 5, u"ab"},
      {"at most 510 bytes", a600, 600, 510, std::u16string(510, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reported_.clear();
    FormatReader* r = Holding(c.bytes);
    EXPECT_EQ(Format_ReadCommentText(r, TAG_COMMENT, nullptr, c.length), c.read);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].Key, TAG_COMMENT);
    EXPECT_EQ(reported_[0].Text, c.text);
  }
}

// The reader forms take what the byte forms take from the same bytes and
// move past the whole length given.
TEST_F(ReaderBytesTest, HeadersAreReadThroughTheReader) {
  const std::string dir = testsupport::DataDir() + "/engine/probe/";
  const std::string wave = testsupport::ReadFile(dir + "adpcm_ms_fmt.bin");
  const std::string bitmap = testsupport::ReadFile(dir + "pal8_strf.bin");
  ASSERT_GE(wave.size(), 18u);
  ASSERT_GE(bitmap.size(), 40u);
  struct Case {
    const char* name;
    bool wave;
    std::string bytes;
    int32_t length;
    bool taken;
  };
  const Case cases[] = {
      {"wave format with bytes after it", true, wave + "0123456789", static_cast<int32_t>(wave.size()) + 10, true},
      {"bitmap info with its palette", false, bitmap, static_cast<int32_t>(bitmap.size()), true},
      {"a wave format cut short", true, wave.substr(0, 12), 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatReader* r = Holding(c.bytes + "tail");
    PacketFormat read{}, direct{};
    const bool taken =
        c.wave ? Format_ReadWaveFormat(r, &read, c.length) : Format_ReadBitmapInfo(r, &read, c.length);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(r->Position, c.length);
    char tail[4];
    EXPECT_EQ(Reader_Read(r, tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
    if (c.taken) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
      if (c.wave)
        (void)Format_AudioFromWaveFormat(&direct, bytes, static_cast<size_t>(c.length));
      else
        (void)Format_VideoFromBitmapInfo(&direct, bytes, static_cast<size_t>(c.length));
      EXPECT_TRUE(Packet_FormatEqual(&read, &direct));
      ASSERT_EQ(read.ExtraLength, direct.ExtraLength);
      EXPECT_EQ(std::string(static_cast<const char*>(read.Extra), static_cast<size_t>(read.ExtraLength)),
                std::string(static_cast<const char*>(direct.Extra), static_cast<size_t>(direct.ExtraLength)));
    }
    Packet_FormatClear(&read);
    Packet_FormatClear(&direct);
  }
}

}  // namespace
