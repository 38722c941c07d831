// The benchmark report and the media properties as tables, over a player
// singleton that answers scripted counters, streams and tags: the lines
// each shows and leaves out, the 64-bit figures of a long video run
// against a Python computation of the same formulas
// (tests/data/ui/bench_report_expect.txt, tools/fixtures/bench_report_expect.py),
// a nominal time clamped to a tick, Played FPS without frames, and a URL
// shown without its user information.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/window/native_controls.h"
#include "app/player/reports.h"
#include "engine/graph/format_manager.h"
#include "engine/graph/packet.h"
#include "engine/graph/param_value.h"
#include "engine/player/player.h"
#include "framework/object/value_text.h"
#include "tests/app/window/native_ui_fixture.h"
#include "ui/gadget/data_holder.h"
#include "ui/lists/list_view.h"
#include "ui/lists/report_list.h"
#include "ui/lists/scroll_area.h"

namespace nativetest {
namespace {

// What the scripted player answers.
struct Script {
  struct Stream {
    FourCC Codec;  // 0: the stream has no codec node
    PacketFormat Format;
  };
  std::vector<Stream> Streams;
  filepos_t FilePos = 0;
  filepos_t FileSize = 0;
  int32_t Frames = 0;
  int32_t Dropped = 0;
  int32_t Samples = 0;
  Tick BenchTime = 0;
  Tick Duration = TICK_NOT_SET;
  FourCC Reader = 0;
  std::u16string Url;
  std::map<FourCC, std::u16string> Tags;
};
Script g_play;

struct FakePlayer {
  Node Base;
};

ErrorCode FakeGet(Node* node, uint32_t id, void* out, size_t size) {
  const auto stream = static_cast<size_t>(id & 0xfff);
  if ((id & ~0xfffu) == PLAYER_STREAM_FORMAT || (id & ~0xfffu) == PLAYER_STREAM_CLASS) {
    if (stream >= g_play.Streams.size()) return ERR_INVALID_PARAM;
    const Script::Stream& s = g_play.Streams[stream];
    if ((id & ~0xfffu) == PLAYER_STREAM_FORMAT) return Param_WriteValue(out, size, s.Format);
    return s.Codec ? Param_WriteValue(out, size, s.Codec) : ERR_INVALID_PARAM;
  }
  switch (id) {
    case PLAYER_FILE_POS: return Param_WriteValue(out, size, g_play.FilePos);
    case PLAYER_FILE_SIZE: return Param_WriteValue(out, size, g_play.FileSize);
    case PLAYER_DEMUX_STREAMS: return Param_WriteValue(out, size, static_cast<int32_t>(g_play.Streams.size()));
    case PLAYER_DEMUX_CLASS: return Param_WriteValue(out, size, g_play.Reader);
    case PLAYER_VOUT_FRAMES: return Param_WriteValue(out, size, g_play.Frames);
    case PLAYER_VOUT_DROPPED: return Param_WriteValue(out, size, g_play.Dropped);
    case PLAYER_AOUT_SAMPLES: return Param_WriteValue(out, size, g_play.Samples);
    case PLAYER_BENCH_TIME: return Param_WriteValue(out, size, g_play.BenchTime);
    case PLAYER_DURATION: return Param_WriteValue(out, size, g_play.Duration);
    case FMNG_URL:
      if (!out || size < (g_play.Url.size() + 1) * sizeof(char16_t)) return ERR_INVALID_PARAM;
      std::memcpy(out, g_play.Url.c_str(), (g_play.Url.size() + 1) * sizeof(char16_t));
      return ERR_NONE;
    default:
      return reinterpret_cast<const NodeVmt*>(Node_GetInheritedVmt(node, PLAYER_CLASS))->Get(node, id, out, size);
  }
}

int FakeReadTag(Node*, FourCC tag, int32_t, char16_t* out, size_t size) {
  const auto it = g_play.Tags.find(tag);
  if (it == g_play.Tags.end() || it->second.size() + 1 > size) return 0;
  std::memcpy(out, it->second.c_str(), (it->second.size() + 1) * sizeof(char16_t));
  return 1;
}

constexpr FourCC kVideoCodec = FOURCC("TVDC"), kAudioCodec = FOURCC("TADC"), kReader = FOURCC("TRDR");

const MetaEntry kClasses[] = {
    MetaClass(PLAYER_CLASS),
    MetaSize<FakePlayer>(),
    MetaFlags(CFLAG_SINGLETON),
    META_METHOD(NodeVmt, Get, FakeGet),
    META_METHOD(FormatManagerVmt, ReadTag, FakeReadTag),
    MetaEnd(FORMAT_MANAGER_CLASS, true),
    MetaClass(kVideoCodec),
    MetaText(CTEXT_NAME, u"Test video decoder"),
    MetaEnd(FOURCC("NODE"), true),
    MetaClass(kAudioCodec),
    MetaText(CTEXT_NAME, u"Test audio decoder"),
    MetaEnd(FOURCC("NODE"), true),
    MetaClass(kReader),
    MetaText(CTEXT_NAME, u"Test reader"),
    MetaEnd(FOURCC("NODE")),
};

void RegisterReportClasses(Context* context) {
  for (const MetaEntry* block :
       {g_GadgetClass, g_WindowBaseClasses, g_DesktopBaseClass, g_TemplateClasses, g_SkinDataClass,
        g_NativeDesktopClasses, g_NativeWindowClasses, g_ControlClasses, g_ApplicationClass, g_ScrollAreaClass,
        g_ListViewClass, g_ReportListClass, g_FormatManagerClass, kClasses, g_BenchReportClass,
        g_MediaPropertiesClass})
    Class_Register(context, block, nullptr);
}

Script::Stream Video(int32_t width, int32_t height, Fraction rate, FourCC codec = kVideoCodec) {
  Script::Stream s{codec, {}};
  s.Format.Type = PACKET_VIDEO;
  s.Format.PacketRate = rate;
  s.Format.ByteRate = 40000;
  s.Format.Video.Width = width;
  s.Format.Video.Height = height;
  s.Format.Video.Pixel.Flags = PF_FOURCC;
  s.Format.Video.Pixel.FourCC = FOURCC("avc1");
  return s;
}
Script::Stream Audio(int32_t rate, int32_t channels) {
  Script::Stream s{kAudioCodec, {}};
  s.Format.Type = PACKET_AUDIO;
  s.Format.ByteRate = 16000;
  s.Format.Audio.FormatTag = WAVE_FORMAT_PCM;
  s.Format.Audio.SampleRate = rate;
  s.Format.Audio.Channels = channels;
  return s;
}

template <typename T>
std::string TextOf(uint32_t type, const T& value) {
  char16_t text[MAXPATH];
  EXPECT_TRUE(Value_ToText(text, MAXPATH, &value, sizeof(value), type));
  return Narrow(text);
}

class PlayerReportsTest : public NativeUiTest {
 protected:
  void SetUp() override {
    g_play = Script{};
    Start("screen = 240x320x16\n", true, RegisterReportClasses);
    ASSERT_EQ(LoadText("<SKIN><application NAME=\"app\"><mode NAME=\"n\" DEFAULT=\"1\">"
                       "<benchprop NAME=\"bench\"/><MediaProp NAME=\"props\"/></mode></application></SKIN>"),
              ERR_NONE);
    ASSERT_NE(Show(u"app"), nullptr);
  }

  // The report's lines after activating it again.
  std::vector<std::string> Lines(const char16_t* name) {
    Gadget* g = Find(name);
    Gadget_Vmt(g)->Deactivate(g);
    Gadget_Vmt(g)->Activate(g);
    return Read(name);
  }
  std::vector<std::string> Read(const char16_t* name) {
    std::vector<char16_t> text(16384);
    EXPECT_EQ(Node_GetString(Gadget_Node(Find(name)), REPORT_PARAM_TEXT, text.data(), text.size()), ERR_NONE);
    std::vector<std::string> lines;
    std::string line;
    for (const char16_t* t = text.data(); *t; ++t) {
      if (*t == u'\r') continue;
      if (*t == u'\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += *t < 0x80 ? static_cast<char>(*t) : '?';
      }
    }
    EXPECT_EQ(Node_GetInt(Gadget_Node(Find(name)), LIST_PARAM_ROWS), static_cast<int32_t>(lines.size()));
    return lines;
  }
  using Lines_ = std::vector<std::string>;
};

// The Python reference of one run.
std::map<std::string, std::string> Expected(const std::string& run) {
  std::map<std::string, std::string> values;
  const std::string file = testsupport::ReadFile(testsupport::DataDir() + "/ui/bench_report_expect.txt");
  size_t at = 0;
  while (at < file.size()) {
    const size_t end = file.find('\n', at);
    const std::string line = file.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? file.size() : end + 1;
    const size_t dot = line.find('.'), eq = line.find('=');
    if (dot != std::string::npos && eq != std::string::npos && line.substr(0, dot) == run)
      values[line.substr(dot + 1, eq - dot - 1)] = line.substr(eq + 1);
  }
  return values;
}

double Value(Fraction f) { return f.Den ? static_cast<double>(f.Num) / f.Den : 0.0; }

TEST(BenchFigures, SixtyFourBitValuesMatchThePythonComputation) {
  struct Case {
    const char* Run;
    BenchInputs In;
  };
  const Case cases[] = {
      {"video", {100 * 1024 * 1024, 30000, 0, {30000, 1001}, 0, 20 * TICKSPERSEC}},
      {"long", {0, 0, 40 * 3600 * 8000, {0, 0}, 8000, 60 * TICKSPERSEC}},
  };
  for (const Case& c : cases) {
    const auto want = Expected(c.Run);
    ASSERT_EQ(want.size(), 8u) << c.Run << ": tests/data/ui/bench_report_expect.txt";
    BenchFigures f;
    BenchReport_Compute(c.In, &f);
    EXPECT_EQ(f.NominalTime, std::stoll(want.at("nominal_time"))) << c.Run;
    EXPECT_EQ(f.Amount, std::stoll(want.at("amount"))) << c.Run;
    EXPECT_EQ(f.BenchTime, std::stoll(want.at("bench_time"))) << c.Run;
    EXPECT_NEAR(Value(f.AverageSpeed), std::stod(want.at("average_speed")), 1e-6) << c.Run;
    EXPECT_NEAR(Value(f.BenchFrameRate), std::stod(want.at("bench_frame_rate")), 1e-6) << c.Run;
    EXPECT_EQ(f.BenchSampleRate, std::stoll(want.at("bench_sample_rate"))) << c.Run;
    EXPECT_EQ(f.BenchDataRate, std::stoll(want.at("bench_data_rate"))) << c.Run;
    EXPECT_EQ(f.NominalDataRate, std::stoll(want.at("nominal_data_rate"))) << c.Run;
  }
}

TEST_F(PlayerReportsTest, TheBenchmarkReportShowsWhatItMeasured) {
  // Audio only: no frame lines, the nominal time from the samples (10 s).
  g_play.Streams = {Audio(44100, 2)};
  g_play.Samples = 441000;
  g_play.FilePos = 160000;
  g_play.BenchTime = 2 * TICKSPERSEC;
  EXPECT_EQ(Lines(u"bench"),
            (Lines_{"Average Speed : " + TextOf(0x2200103, Fraction{10 * TICKSPERSEC, 2 * TICKSPERSEC}),
                    "Audio Samples : 441000", "Amount of Data : 156 KB", "",
                    "Bench. Time : " + TextOf(0x20010d, Tick{2 * TICKSPERSEC}), "Bench. Sample Rate : 220500",
                    "Bench. Data Rate : " + TextOf(0xe200102, int32_t{80000}), "",
                    "Original Time : " + TextOf(0x20010d, Tick{10 * TICKSPERSEC}), "Original Sample Rate : 44100",
                    "Original Data Rate : " + TextOf(0xe200102, int32_t{16000})}));

  // No benchmark time: the amount and the nominal values only; the blank
  // lines stay in their places. A stream without a codec node counts not.
  g_play.Streams = {Video(176, 144, {25, 1}), Audio(8000, 1)};
  g_play.Streams[1].Codec = 0;
  g_play.Frames = 50;
  g_play.BenchTime = 0;
  EXPECT_EQ(Lines(u"bench"), (Lines_{"Video Frames : 50", "Amount of Data : 156 KB", "", "",
                                     "Original Time : " + TextOf(0x20010d, Tick{2 * TICKSPERSEC}),
                                     "Original Frame Rate : " + TextOf(0x200103, Fraction{25, 1}),
                                     "Original Data Rate : " + TextOf(0xe200102, int32_t{80000})}));

  // 40 hours of audio: the nominal time is clamped to the largest tick.
  g_play.Streams = {Audio(8000, 1)};
  g_play.Samples = 40 * 3600 * 8000;
  g_play.FilePos = 0;
  const auto lines = Lines(u"bench");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Original Time : " + TextOf(0x20010d, Tick{INT32_MAX})), lines.end());
}

TEST_F(PlayerReportsTest, MediaPropertiesListTagsMediaAndStreams) {
  // Without tags the URL comes first, shown without user:password@.
  g_play.Url = u"http://user:secret@example.invalid/clip.mp4";
  g_play.Reader = kReader;
  g_play.Duration = 10 * TICKSPERSEC;
  g_play.FileSize = 2048 * 1024;
  g_play.Streams = {Video(320, 240, {30000, 1001}), Audio(48000, 2)};
  g_play.Frames = 300;
  const Lines_ head{"URL : http://example.invalid/clip.mp4",
                    "",
                    "Format : Test reader",
                    "Duration : " + TextOf(0x20010d, Tick{10 * TICKSPERSEC}),
                    "Filesize : 2048 KB",
                    ""};
  char16_t avc[64];
  ASSERT_TRUE(Packet_FormatDescribe(&g_play.Streams[0].Format, avc, 64, Gadget_Node(Find(u"props"))));
  const Lines_ streams{"Video : " + Narrow(avc),
                       "Codec : Test video decoder",
                       "Video Size : 320 x 240",
                       "Frame Rate : " + TextOf(0x200103, Fraction{30000, 1001}),
                       "Data Bit Rate : " + TextOf(0xe200102, int32_t{40000}),
                       "",
                       "Audio : PCM",
                       "Codec : Test audio decoder",
                       "Audio Format : 48000 Hz 2 Ch",
                       "Data Bit Rate : " + TextOf(0xe200102, int32_t{16000}),
                       ""};
  Lines_ want = head;
  want.insert(want.end(), streams.begin(), streams.end());
  // Nothing dropped: Played FPS equals the frame rate.
  for (const std::string& line :
       {std::string("Played Frames : 300"), std::string("Dropped : 0"),
        "Played FPS : " + TextOf(0x200103, Fraction{30000, 1001})})
    want.push_back(line);
  EXPECT_EQ(Lines(u"props"), want);

  // No frames: no Played FPS line. A change of the Title rebuilds at once;
  // the tags come first.
  g_play.Frames = 0;
  g_play.Tags = {{FOURCC("TIT2"), u"Clip"}, {FOURCC("TPE1"), u"Someone"}};
  Node_Notify(Node_FindSingleton(ctx_, PLAYER_CLASS), PLAYER_TITLE);
  Lines_ after{"Title : Clip", "Artist : Someone"};
  after.insert(after.end(), head.begin(), head.end());
  after.insert(after.end(), streams.begin(), streams.end());
  after.push_back("Played Frames : 0");
  after.push_back("Dropped : 0");
  EXPECT_EQ(Read(u"props"), after);
}

}  // namespace
}  // namespace nativetest
