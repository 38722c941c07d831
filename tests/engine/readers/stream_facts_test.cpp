// The stream facts of a container reader, as MediaInfo_ReportStreams turns
// them into tags: a stand-in reader answers the parameters the report reads
// (duration, input, cover index, stream count, EndAtOnce, each pin and its
// packet format) from a table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/demux/demux.h"
#include "engine/graph/packet.h"
#include "engine/readers/stream_facts.h"
#include "framework/object/class.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// Runs MediaInfo_ReportStreams against a scripted node and compares everything it reports with an
// expected map. Report points g_Fake at one case, the call under test queries the node through
// FakeGet, and Collect files each answer under its tag and stream number. The nodes live for a
// whole test while the case behind them changes with each Report, so FakeGet gives meaningful
// answers only during that call.
constexpr FourCC kFakeFormat = FOURCC("TFMT");
constexpr FourCC kFakeCodec = FOURCC("TDC_");

struct FakeStream {
  int32_t Type;
  int32_t A, B;  // video width and height, or audio rate and channels
  bool Decoded;  // its pin leads to a node of kFakeCodec
};

// An empty optional makes FakeGet refuse the parameter, which is a different case from a value
// such as a duration of -1. The cases fill the members by position, so their order matters; Codec
// comes last because Report sets it.
struct FakeFormat {
  std::optional<Tick> Duration;
  bool HasInput = true;
  std::optional<int32_t> Cover;
  std::optional<int32_t> EndAtOnce;
  std::vector<FakeStream> Streams;
  Node* Codec = nullptr;
};

// Borrowed, not owned: it points at Report's own parameter, and FakeGet dereferences it without a
// null check.
FakeFormat* g_Fake = nullptr;

template <typename T>
ErrorCode Answer(void* out, size_t size, const T& value) {
  // The size must match exactly, so the type passed in counts: the stream count is cast to int32_t
  // because a size_t would be refused where it is wider.
  if (size != sizeof(T)) return ERR_INVALID_PARAM;
  std::memcpy(out, &value, sizeof(T));
  return ERR_NONE;
}

ErrorCode FakeGet(Node* node, uint32_t id, void* out, size_t size) {
  const FakeFormat& f = *g_Fake;
  if (id == FORMAT_DURATION && f.Duration) return Answer(out, size, *f.Duration);
  if (id == FORMAT_INPUT && f.HasInput) return Answer(out, size, node);
  if (id == FORMAT_COVER_INDEX && f.Cover) return Answer(out, size, *f.Cover);
  if (id == FORMAT_STREAM_COUNT) return Answer(out, size, static_cast<int32_t>(f.Streams.size()));
  if (id == FORMAT_END_AT_ONCE && f.EndAtOnce) return Answer(out, size, *f.EndAtOnce);
  // Clearing the format bit lets one range check serve both questions about a stream, its pin and
  // its packet format.
  const uint32_t pin = id & ~PARAM_PIN_FORMAT;
  if (pin >= FORMAT_STREAM_PIN && pin < FORMAT_STREAM_PIN + f.Streams.size()) {
    const FakeStream& s = f.Streams[pin - FORMAT_STREAM_PIN];
    if (id & PARAM_PIN_FORMAT) {
      PacketFormat p{};
      p.Type = s.Type;
      if (s.Type == PACKET_VIDEO) {
        p.Video.Width = s.A;
        p.Video.Height = s.B;
      } else if (s.Type == PACKET_AUDIO) {
        p.Audio.SampleRate = s.A;
        p.Audio.Channels = s.B;
      }
      return Answer(out, size, p);
    }
    // A null node stands for a pin that leads nowhere; the cases then expect an empty MSCC text.
    return Answer(out, size, Pin{s.Decoded ? f.Codec : nullptr, 0});
  }
  return ERR_INVALID_PARAM;
}

const MetaEntry kFakeFormatClass[] = {
    MetaClass(kFakeFormat),
    META_METHOD(NodeVmt, Get, FakeGet),
    MetaEnd(FOURCC("NODE")),
};
const MetaEntry kFakeCodecClass[] = {
    MetaClass(kFakeCodec),
    MetaEnd(FOURCC("NODE")),
};

using Facts = std::map<std::pair<std::string, int32_t>, std::u16string>;

// A tag reported twice for the same stream keeps only its last text.
void Collect(void* target, FourCC tag, int32_t stream, const char16_t* text) {
  std::string name;
  // The first character sits in the lowest byte, so shifts of 0, 8, 16 and 24 spell the name in
  // reading order.
  for (int k = 0; k < 4; ++k) name += static_cast<char>(tag >> (8 * k));
  (*static_cast<Facts*>(target))[{name, stream}] = text;
}

class ReportStreamsTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // Both classes must be registered before Node_Create can find them by their ids.
    Class_Register(ctx(), kFakeFormatClass, nullptr);
    Class_Register(ctx(), kFakeCodecClass, nullptr);
    format_ = Node_Create(ctx(), kFakeFormat);
    codec_ = Node_Create(ctx(), kFakeCodec);
    ASSERT_TRUE(format_ && codec_);
  }
  void TearDown() override {
    g_Fake = nullptr;
    Node_Release(format_);
    Node_Release(codec_);
    ContextTest::TearDown();
  }
  // Taken by value so that the codec node can be filled in while the table of cases stays const.
  Facts Report(FakeFormat f) {
    f.Codec = codec_;
    g_Fake = &f;
    Facts facts;
    MediaInfo_ReportStreams(&facts, Collect, format_);
    return facts;
  }
  Node* format_ = nullptr;
  Node* codec_ = nullptr;
};

TEST_F(ReportStreamsTest, ReportsTheFactsOfEachKindOfReader) {
  struct Case {
    const char* Name;
    FakeFormat Format;
    Facts Expected;
  };
  // Stream -1 holds the facts of the whole file. In the first case the codec class TDC_ is
  // expected as "TDC", without its underscore.
  const Case cases[] = {
      {"a video and an audio stream, the video decoded",
       {1000, true, std::nullopt, 1, {{PACKET_VIDEO, 176, 144, true}, {PACKET_AUDIO, 44100, 2, false}}},
       {{{"DURA", -1}, u"1000"},
        {{"MSCC", 0}, u"TDC"},
        {{"MSTY", 0}, u"1"},
        {{"MSIM", 0}, u"0"},
        {{"MSWD", 0}, u"176"},
        {{"MSHG", 0}, u"144"},
        {{"MSCC", 1}, u""},  // no codec class for it: no name
        {{"MSTY", 1}, u"2"},
        {{"MSIM", 1}, u"0"},
        {{"MSSP", 1}, u"44100"},
        {{"MSCH", 1}, u"2"},
        {{"MSCT", -1}, u"2"}}},
      {"EndAtOnce 0: every stream is a still picture; zero sizes are left out",
       {std::nullopt, true, std::nullopt, 0, {{PACKET_VIDEO, 0, 0, false}, {PACKET_VIDEO, 64, 0, false}}},
       {{{"MSCC", 0}, u""},
        {{"MSTY", 0}, u"1"},
        {{"MSIM", 0}, u"1"},
        {{"MSCC", 1}, u""},
        {{"MSTY", 1}, u"1"},
        {{"MSIM", 1}, u"1"},
        {{"MSWD", 1}, u"64"},
        {{"MSCT", -1}, u"2"}}},
      {"without EndAtOnce only the cover stream is a picture",
       {std::nullopt, true, 1, std::nullopt, {{PACKET_AUDIO, 8000, 1, false}, {PACKET_VIDEO, 10, 10, false}}},
       {{{"MSCC", 0}, u""},
        {{"MSTY", 0}, u"2"},
        {{"MSIM", 0}, u"0"},
        {{"MSSP", 0}, u"8000"},
        {{"MSCH", 0}, u"1"},
        {{"MSCC", 1}, u""},
        {{"MSTY", 1}, u"1"},
        {{"MSIM", 1}, u"1"},
        {{"MSWD", 1}, u"10"},
        {{"MSHG", 1}, u"10"},
        {{"MSCT", -1}, u"2"}}},
      {"no input: the duration and no streams",
       {500, false, std::nullopt, 1, {{PACKET_AUDIO, 8000, 1, false}}},
       {{{"DURA", -1}, u"500"}, {{"MSCT", -1}, u"0"}}},
      {"an unknown duration is not reported", {-1, true, std::nullopt, 1, {}}, {{{"MSCT", -1}, u"0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Whole maps are compared, so a tag too many fails just as a missing one does.
    EXPECT_EQ(Report(c.Format), c.Expected);
  }
}

TEST_F(ReportStreamsTest, ANullReaderReportsNothing) {
  Facts facts;
  MediaInfo_ReportStreams(&facts, Collect, nullptr);
  EXPECT_TRUE(facts.empty());
}

}  // namespace
