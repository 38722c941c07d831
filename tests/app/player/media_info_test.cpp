// The media information reader over the program's own readers and codecs:
// stepped to its Loaded event, it knows what ffprobe and mutagen say of the
// committed fixtures (stream kinds, sample rate, channels, picture size,
// duration within one codec frame, tags).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/builtin_classes.h"
#include "audio/mpa/mpa_decoder.h"
#include "engine/graph/codec.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "library/media_info.h"
#include "tests/support/isolation.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kMaxCalls = 1000;

class MediaInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::PlayerHarness::Options options;
    options.Registrar = App_RegisterBuiltInClasses;
    h_ = std::make_unique<testsupport::PlayerHarness>(options);
    ASSERT_TRUE(h_->ok());
    reader_ = Node_Create(h_->ctx(), MEDIA_INFO_CLASS);
    ASSERT_NE(reader_, nullptr);
    Node_AddListener(reader_, MEDIA_INFO_LOADED, OnLoaded, this);
  }
  void TearDown() override {
    if (reader_) {
      Node_RemoveListener(reader_, MEDIA_INFO_LOADED, OnLoaded, this);
      Node_Release(reader_);
    }
    h_.reset();
  }

  static int OnLoaded(void* data) {
    ++static_cast<MediaInfoTest*>(data)->loaded_;
    return 0;
  }

  ErrorCode Open(const std::string& hostPath) {
    return Node_SetString(reader_, MEDIA_INFO_URL, testsupport::ProgramPath(hostPath).c_str());
  }

  // Steps the reader until its Loaded event; the last answer.
  ErrorCode RunToLoaded() {
    ErrorCode r = ERR_NONE;
    for (int i = 0; i < kMaxCalls && loaded_ == 0; ++i) {
      r = MediaInfo_ProcessLoop(reader_);
      if (r == MEDIA_INFO_IDLE) break;
    }
    return r;
  }

  std::u16string Tag(FourCC tag, int32_t stream) {
    char16_t text[260];
    if (!FormatManager_ReadTag(reader_, tag, stream, text, 260)) return u"<absent>";
    return text;
  }
  int32_t IntTag(FourCC tag, int32_t stream) {
    const std::u16string t = Tag(tag, stream);
    if (t == u"<absent>") return -1;
    return std::atoi(std::string(t.begin(), t.end()).c_str());
  }
  // The first stream of a kind, or -1.
  int32_t StreamOfKind(int32_t kind) {
    for (int32_t i = 0, n = IntTag(MEDIA_TAG_STREAMS, -1); i < n; ++i)
      if (IntTag(MEDIA_TAG_KIND, i) == kind) return i;
    return -1;
  }

  std::unique_ptr<testsupport::PlayerHarness> h_;
  Node* reader_ = nullptr;
  int loaded_ = 0;
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Expected values from ffprobe -show_format -show_streams of each fixture.
struct FileCase {
  const char* Path;
  int32_t Streams;
  int32_t Width, Height;        // the video stream, 0 without one
  int32_t SampleRate, Channels;  // the audio stream; Channels 0: not compared
  double Seconds;                // format duration
  int32_t FrameTicks;            // one codec frame, the tolerance of DURA; 0: not compared
};

TEST_F(MediaInfoTest, ReportsTheStreamsOfRealFilesAsFfprobeDoes) {
  const FileCase cases[] = {
      // Mono AAC whose sample entry says 2 channels.
      {"mp4/av.mp4", 2, 176, 144, 44100, 1, 2.0, 16384 * 1024 / 44100 + 1},
      {"mpeg-audio/file/xing.mp3", 1, 0, 0, 44100, 1, 3.030204, 16384 * 1152 / 44100 + 1},
      // A short tagged constant-rate file whose Info frame is coded at
      // another bit rate than the stream.
      {"tags/ffmpeg_v23.mp3", 1, 0, 0, 44100, 1, 1.044898, 16384 * 1152 / 44100 + 1},
  };
  for (const FileCase& f : cases) {
    SCOPED_TRACE(f.Path);
    loaded_ = 0;
    ASSERT_EQ(Open(testsupport::DataDir() + "/" + f.Path), ERR_NONE);
    const ErrorCode r = RunToLoaded();
    ASSERT_EQ(loaded_, 1) << "last answer " << r;
    EXPECT_EQ(IntTag(MEDIA_TAG_STREAMS, -1), f.Streams);
    const int32_t audio = StreamOfKind(2);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(IntTag(MEDIA_TAG_SAMPLE_RATE, audio), f.SampleRate);
    if (f.Channels) {
      EXPECT_EQ(IntTag(MEDIA_TAG_CHANNELS, audio), f.Channels);
    }
    EXPECT_EQ(IntTag(MEDIA_TAG_STILL, audio), 0);
    EXPECT_NE(Tag(MEDIA_TAG_CODEC, audio), u"<absent>");
    EXPECT_EQ(Tag(MEDIA_TAG_WIDTH, audio), u"<absent>");
    const int32_t video = StreamOfKind(1);
    if (f.Width) {
      ASSERT_GE(video, 0);
      EXPECT_EQ(IntTag(MEDIA_TAG_WIDTH, video), f.Width);
      EXPECT_EQ(IntTag(MEDIA_TAG_HEIGHT, video), f.Height);
      EXPECT_EQ(IntTag(MEDIA_TAG_STILL, video), 0);
    } else {
      EXPECT_EQ(video, -1);
    }
    const double ticks = f.Seconds * 16384;
    if (f.FrameTicks) {
      EXPECT_NEAR(IntTag(MEDIA_TAG_DURATION, -1), ticks, f.FrameTicks);
    }
  }
}

// The ID3v2 tags of the fixture, as mutagen reads them (the committed
// reference beside it).
TEST_F(MediaInfoTest, CollectsTheTagsOfTheFile) {
  const std::string base = testsupport::DataDir() + "/tags/ffmpeg_v23";
  ASSERT_EQ(Open(base + ".mp3"), ERR_NONE);
  RunToLoaded();
  ASSERT_EQ(loaded_, 1);
  std::istringstream lines(testsupport::ReadFile(base + ".tags"));
  std::string line;
  int checked = 0;
  for (const FourCC key : {FOURCC("TIT2"), FOURCC("TPE1"), FOURCC("TALB")}) {
    lines.clear();
    lines.seekg(0);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string where, name, value;
      if (!std::getline(fields, where, '\t') || where != "v2" || !std::getline(fields, name, '\t') ||
          !std::getline(fields, value))
        continue;
      if (name.size() != 4 || FourCC(uint8_t(name[0]) | uint8_t(name[1]) << 8 | uint8_t(name[2]) << 16 | uint32_t(uint8_t(name[3])) << 24) != key)
        continue;
      EXPECT_EQ(Tag(key, -1), U16(value)) << name;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3);
}

TEST_F(MediaInfoTest, RefusesWhatNoReaderTakesAndNonRegularFilesAndAnEmptyUrlCloses) {
  const std::string junk = testsupport::TempPath("notes.bin");
  ASSERT_TRUE(testsupport::WriteFile(junk, std::string(5000, '\x01')));
  EXPECT_EQ(Open(junk), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Tag(MEDIA_TAG_STREAMS, -1), u"<absent>");
  EXPECT_EQ(MediaInfo_ProcessLoop(reader_), MEDIA_INFO_IDLE);
  EXPECT_LT(Open(testsupport::TempPath("missing.mp3")), 0);
  // A pipe named like a song is refused at once, never read.
  const std::string fifo = testsupport::TempPath("song.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Open(fifo), ERR_NOT_SUPPORTED);
  EXPECT_EQ(MediaInfo_ProcessLoop(reader_), MEDIA_INFO_IDLE);

  ASSERT_EQ(Open(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3"), ERR_NONE);
  RunToLoaded();
  ASSERT_EQ(loaded_, 1);
  EXPECT_EQ(IntTag(MEDIA_TAG_STREAMS, -1), 1);
  EXPECT_EQ(Node_SetString(reader_, MEDIA_INFO_URL, u""), ERR_NONE);
  EXPECT_EQ(Tag(MEDIA_TAG_STREAMS, -1), u"<absent>");
  EXPECT_EQ(MediaInfo_ProcessLoop(reader_), MEDIA_INFO_IDLE);
}

// An MPEG audio decoder preferred to the program's that fails on its first
// packet and says so to its owner, as pipeline nodes ask for their
// replacement: through its input pin.
constexpr FourCC kFailingCodec = FOURCC("TFMP");
bool g_failingCodecTried = false;

struct FailingCodec {
  Codec Base;
};
ErrorCode FailingCodec_UpdateInput(Codec* c) {
  c->OutFormat.Type = PACKET_AUDIO;
  c->OutFormat.Audio = c->InFormat.Audio;
  c->OutFormat.Audio.FormatTag = WAVE_FORMAT_PCM;
  return ERR_NONE;
}
void FailingCodec_Flush(Codec*) {}
int FailingCodec_Process(Codec* c, const Packet* packet, const FlowState*) {
  if (!packet) return ERR_NEED_MORE_DATA;
  g_failingCodecTried = true;
  const Pin self{&c->Base, CODEC_INPUT};
  if (c->Owner.Node_) (void)Node_Set(c->Owner.Node_, c->Owner.Id, &self, sizeof(self));
  return ERR_INVALID_DATA;
}
ErrorCode FailingCodec_Create(FailingCodec* f) {
  f->Base.UpdateInput = FailingCodec_UpdateInput;
  f->Base.Flush = FailingCodec_Flush;
  f->Base.Process = FailingCodec_Process;
  return ERR_NONE;
}
const MetaEntry kFailingCodecClass[] = {
    MetaClass(kFailingCodec),
    MetaSize<FailingCodec>(),
    MetaPriority(30000),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0050,acodec/0x0055"),
    MetaCreate<FailingCodec_Create>(),
    MetaEnd(CODEC_CLASS),
};

// A decoder that fails is left out for the rest of the file and the stream
// is connected through the next one.
TEST_F(MediaInfoTest, ADecoderThatFailsIsReplacedByTheNextClass) {
  Class_Register(h_->ctx(), kFailingCodecClass, nullptr);
  g_failingCodecTried = false;
  ASSERT_EQ(Open(testsupport::DataDir() + "/mpeg-audio/file/xing.mp3"), ERR_NONE);
  RunToLoaded();
  ASSERT_EQ(loaded_, 1);
  EXPECT_TRUE(g_failingCodecTried);
  EXPECT_EQ(Tag(MEDIA_TAG_CODEC, 0), u"MP3D");
  EXPECT_EQ(IntTag(MEDIA_TAG_SAMPLE_RATE, 0), 44100);
}

}  // namespace
