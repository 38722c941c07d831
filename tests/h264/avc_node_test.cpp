// The H.264 codec node between a producer (the test, handing a raw stream on
// in packets cut anywhere) and the framemd5 test output: the pictures must
// be ffmpeg's (tests/data/h264/node, made by tools/fixtures/avc_node_fixtures.sh),
// timed from the packets and the input's frame rate; late input, resending
// and the report of refused streams.
#include "h264/avc_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/output/output.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/h264/avc_test_support.h"
#include "tests/support/framemd5_output.h"

namespace {

struct Reference {
  int64_t Pts;
  std::string Md5;
};

// The frame lines of an ffmpeg framemd5 text.
std::vector<Reference> ReadReference(const std::string& text) {
  std::vector<Reference> refs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() < 6) continue;
    refs.push_back({std::strtoll(fields[1].c_str(), nullptr, 10), fields[5].substr(fields[5].find_first_not_of(' '))});
  }
  return refs;
}

// The codec's owner: takes (or refuses) the offer of a failing codec.
struct Owner {
  Node Base;
  int32_t Offers;
  ErrorCode Answer;
  Pin Offered;
};
constexpr uint32_t kOwnerParam = 0x100;
constexpr FourCC kOwnerClass = FOURCC("TAVO");

ErrorCode OwnerSet(Owner* o, uint32_t, const void* data, size_t size) {
  ++o->Offers;
  if (data && size == sizeof(Pin)) std::memcpy(&o->Offered, data, sizeof(Pin));
  return o->Answer;
}

const MetaEntry kOwnerClassBlock[] = {
    MetaClass(kOwnerClass),
    MetaSize<Owner>(),
    MetaSet<OwnerSet>(kOwnerParam),
    MetaEnd(FOURCC("NODE")),
};

PacketFormat H264Input() {
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Pixel.Flags = PF_FOURCC | PF_UNALIGNED;
  f.Video.Pixel.FourCC = FOURCC("H264");
  return f;
}

class AvcNodeTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    for (const MetaEntry* block : {g_FlowClasses, g_CodecClasses, g_OutputClasses, g_AvcClasses, g_FrameMd5OutputClasses,
                                     kOwnerClassBlock})
      Class_Register(ctx(), block, nullptr);
    ctx()->ErrorHook = &AvcNodeTest::OnError;
    errors_ = 0;
    codec_ = Node_Create(ctx(), AVC_DECODER_CLASS);
    out_ = Node_Create(ctx(), FRAMEMD5_OUTPUT_CLASS);
    ASSERT_TRUE(codec_ && out_);
    ASSERT_EQ(Pin_Connect(codec_, CODEC_OUTPUT, out_, OUTPUT_IN), ERR_NONE);
    testsupport::FrameMd5Clear();
  }
  void TearDown() override {
    Node_Release(codec_);
    Node_Release(out_);
    testsupport::FrameMd5Clear();
    ContextTest::TearDown();
  }

  ErrorCode Open(const PacketFormat& f) { return Node_Set(codec_, CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f)); }

  PacketProcessFn Input() {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(codec_, CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    return fn;
  }

  // Hands bytes on in packets of chunk bytes, the first one timed
  // firstTime, then ends the stream.
  void Feed(const std::string& bytes, size_t chunk, Tick firstTime = 0, int32_t dropLevel = DROP_NONE) {
    const PacketProcessFn fn = Input();
    ASSERT_NE(fn, nullptr);
    const FlowState state{dropLevel, FLOW_TIME_NONE};
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      std::vector<uint8_t> data(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + chunk));
      data.resize(data.size() + 64);  // readable slack behind the data
      Packet p{};
      p.Data[0] = data.data();
      p.Length = static_cast<int32_t>(std::min(chunk, bytes.size() - at));
      p.RefTime = at == 0 ? firstTime : TICK_NOT_SET;
      (void)fn(codec_, &p, &state);
    }
    // The end of the stream: a packet-less call at drop level 0 (at a
    // higher level it would be a drop notice).
    const FlowState end{DROP_NONE, FLOW_TIME_NONE};
    (void)fn(codec_, nullptr, &end);
  }

  static void OnError(Context*, Node*, FourCC group, int32_t number, FmtArgs) {
    if (group == AVC_ERROR_GROUP) {
      ++errors_;
      lastError_ = number;
    }
  }

  Node* codec_ = nullptr;
  Node* out_ = nullptr;
  static inline int errors_ = 0;
  static inline int32_t lastError_ = 0;
};

// Every picture equals ffmpeg's, whatever the packet boundaries.
TEST_F(AvcNodeTest, RawStreamDecodesAsTheReferenceInAnyPacketSizes) {
  const std::string stream = avctest::Fixture("node/s.264");
  const std::vector<Reference> refs = ReadReference(avctest::Fixture("node/s.framemd5"));
  ASSERT_EQ(refs.size(), 25u);
  for (size_t chunk : {stream.size(), size_t{32768}, size_t{4096}, size_t{1000}, size_t{7}}) {
    SCOPED_TRACE(chunk);
    ASSERT_EQ(Open(H264Input()), ERR_NONE);
    testsupport::FrameMd5Clear();
    Feed(stream, chunk);
    const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
    ASSERT_EQ(frames.size(), refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
      EXPECT_EQ(frames[i].Md5, refs[i].Md5) << "picture " << i;
      EXPECT_EQ(refs[i].Pts, static_cast<int64_t>(i));
      EXPECT_EQ(frames[i].Size, 176 * 144 * 3 / 2);
    }
  }
}

// With times that belong to their pictures, the first picture keeps its
// packet's time and the pictures after it are one frame apart: the input's
// frame rate, else 40 ms.
TEST_F(AvcNodeTest, MissingTimesFollowTheInputFrameRate) {
  const std::string stream = avctest::Fixture("node/s.264");
  struct Case {
    Fraction Rate;
    Tick First;
    Tick Step;
  };
  const Case cases[] = {
      {{25, 1}, 0, 655},
      {{30000, 1001}, 1000, 546},  // 16384 x 1001 / 30000
      {{0, 0}, 300, AVC_DEFAULT_DURATION},
      {{-5, 1}, 300, AVC_DEFAULT_DURATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rate.Num);
    PacketFormat f = H264Input();
    f.Video.Pixel.Flags |= AVC_INPUT_FRAME_TIMES;
    f.PacketRate = c.Rate;
    ASSERT_EQ(Open(f), ERR_NONE);
    testsupport::FrameMd5Clear();
    Feed(stream, stream.size(), c.First);
    const std::vector<testsupport::FrameMd5> frames = testsupport::FrameMd5Frames();
    ASSERT_EQ(frames.size(), 25u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].Time, c.First + static_cast<Tick>(i) * c.Step);
  }
}

// A container aspect of 0 or exactly 1:1 leaves the stream's; any other
// value overrides it. The stream's size reaches the input format too.
TEST_F(AvcNodeTest, ContainerAspectOverridesOnlyWhenNotSquare) {
  const std::string stream = avctest::Fixture("node/s.264");
  int32_t streamAspect = -1;
  for (int32_t aspect : {0, ASPECT_ONE, 0x18000}) {
    SCOPED_TRACE(aspect);
    PacketFormat f = H264Input();
    f.Video.Aspect = aspect;
    ASSERT_EQ(Open(f), ERR_NONE);
    Feed(stream, 4096);
    PacketFormat out{}, in{};
    ASSERT_EQ(Node_Get(codec_, CODEC_OUTPUT | PARAM_PIN_FORMAT, &out, sizeof(out)), ERR_NONE);
    ASSERT_EQ(Node_Get(codec_, CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
    EXPECT_EQ(out.Video.Width, 176);
    EXPECT_EQ(out.Video.Height, 144);
    EXPECT_EQ(in.Video.Width, 176);
    EXPECT_EQ(in.Video.Height, 144);
    if (aspect == 0) streamAspect = out.Video.Aspect;
    EXPECT_EQ(out.Video.Aspect, aspect == 0x18000 ? 0x18000 : streamAspect);
  }
}

// Late input skips non-reference pictures (each reported to the output as
// a drop) and shows the rest; every input picture is either shown or
// dropped.
TEST_F(AvcNodeTest, LateInputSkipsNonReferencePicturesAndCountsThem) {
  const std::string stream = avctest::Fixture("node/s.264");
  ASSERT_EQ(Open(H264Input()), ERR_NONE);
  Feed(stream, 1000, 0, DROP_LATE);
  int32_t dropped = 0;
  ASSERT_EQ(Node_Get(out_, OUTPUT_DROPPED, &dropped, sizeof(dropped)), ERR_NONE);
  const size_t shown = testsupport::FrameMd5Frames().size();
  EXPECT_GT(dropped, 0);
  EXPECT_GT(shown, 0u);
  EXPECT_EQ(shown + static_cast<size_t>(dropped), 25u);
}

// Resend hands the last picture on again, only while there is one.
TEST_F(AvcNodeTest, ResendNeedsAPictureSinceTheLastFlush) {
  const std::string stream = avctest::Fixture("node/s.264");
  ASSERT_EQ(Open(H264Input()), ERR_NONE);
  EXPECT_EQ(Node_Set(codec_, FLOW_RESEND, nullptr, 0), ERR_NEED_MORE_DATA);
  Feed(stream, stream.size());
  const size_t shown = testsupport::FrameMd5Frames().size();
  EXPECT_EQ(Node_Set(codec_, FLOW_RESEND, nullptr, 0), ERR_NONE);
  EXPECT_EQ(testsupport::FrameMd5Frames().size(), shown);  // shown again, not counted
  ASSERT_EQ(Node_Set(codec_, FLOW_FLUSH, nullptr, 0), ERR_NONE);
  EXPECT_EQ(Node_Set(codec_, FLOW_RESEND, nullptr, 0), ERR_NEED_MORE_DATA);
}

// A stream the decoder refuses is reported once per input format: to the
// owner when it takes the offer (naming the codec's input pin), else to the
// user, with the widest width the decoder supports as argument.
TEST_F(AvcNodeTest, RefusedStreamIsReportedOncePerInputFormat) {
  const std::string stream = avctest::Fixture("node/422.264");
  Node* owner = Node_Create(ctx(), kOwnerClass);
  ASSERT_NE(owner, nullptr);
  auto* o = reinterpret_cast<Owner*>(owner);
  struct Case {
    bool WithOwner;
    ErrorCode OwnerAnswer;
    int Reports;  // to the user, per input format
    int Offers;
  };
  const Case cases[] = {{false, ERR_NONE, 1, 0}, {true, ERR_NONE, 0, 1}, {true, ERR_NOT_SUPPORTED, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.WithOwner * 10 + (c.OwnerAnswer != ERR_NONE));
    const Pin pin{c.WithOwner ? owner : nullptr, kOwnerParam};
    ASSERT_EQ(Node_Set(codec_, FLOW_OWNER, &pin, sizeof(pin)), ERR_NONE);
    o->Answer = c.OwnerAnswer;
    o->Offers = 0;
    errors_ = 0;
    for (int format = 1; format <= 2; ++format) {
      ASSERT_EQ(Open(H264Input()), ERR_NONE);
      Feed(stream, 100);
      Feed(stream, stream.size());
      EXPECT_EQ(errors_, c.Reports * format);
      EXPECT_EQ(o->Offers, c.Offers * format);
    }
    if (c.Reports) {
      EXPECT_EQ(lastError_, AVC_ERR_UNSUPPORTED);
    }
    if (c.Offers) {
      EXPECT_EQ(o->Offered.Node_, codec_);
      EXPECT_EQ(o->Offered.Id, CODEC_INPUT);
    }
  }
  EXPECT_TRUE(testsupport::FrameMd5Frames().empty());
  const Pin none{nullptr, 0};
  ASSERT_EQ(Node_Set(codec_, FLOW_OWNER, &none, sizeof(none)), ERR_NONE);
  Node_Release(owner);
}

// A container's avcC whose sequence parameters are refused: the input
// format is refused and the user told once, even though the picture
// parameters after it decode.
TEST_F(AvcNodeTest, RefusedSequenceParametersInTheContainerRefuseTheFormat) {
  const std::string stream = avctest::Fixture("node/422.264");
  // The first SPS and PPS of the Annex B stream.
  std::string sps, pps;
  for (size_t at = stream.find(std::string("\0\0\1", 3)); at != std::string::npos;) {
    const size_t start = at + 3;
    size_t next = stream.find(std::string("\0\0\1", 3), start);
    size_t end = next == std::string::npos ? stream.size() : next;
    while (end > start && stream[end - 1] == 0) --end;
    const std::string unit = stream.substr(start, end - start);
    if (!unit.empty() && (unit[0] & 0x1F) == 7 && sps.empty()) sps = unit;
    if (!unit.empty() && (unit[0] & 0x1F) == 8 && pps.empty()) pps = unit;
    at = next;
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  std::string avcc = {1, sps[1], sps[2], sps[3], char(0xFF), char(0xE1)};
  avcc += {char(sps.size() >> 8), char(sps.size())};
  avcc += sps;
  avcc += {1, char(pps.size() >> 8), char(pps.size())};
  avcc += pps;
  PacketFormat f = H264Input();
  f.Video.Pixel.FourCC = FOURCC("AVC1");
  f.Extra = avcc.data();
  f.ExtraLength = static_cast<int32_t>(avcc.size());
  errors_ = 0;
  EXPECT_NE(Open(f), ERR_NONE);
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(lastError_, AVC_ERR_UNSUPPORTED);
}

}  // namespace
