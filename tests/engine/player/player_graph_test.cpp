// The pipeline graph: unwanted and unsupported streams, stream switches,
// replacement requests, and the clock following the audio output.
#include <gtest/gtest.h>

#include "tests/engine/player/player_test_fixture.h"

namespace player_test {
namespace {

using player_fakes::kAudioOut;
using player_fakes::kCodecA;
using player_fakes::kCodecB;
using player_fakes::kVideoOut;

TEST_F(PlayerTest, WithoutVideoOutputVideoStaysUnconnectedSilently) {
  Media m;
  m.Tracks = {Track{PACKET_VIDEO, static_cast<int32_t>(player_fakes::kVideoCodec)}, Track{}};
  Add(u"memtest://v.pfk", m);
  ASSERT_EQ(Set(PLAYER_VOUT, 0), ERR_NONE);
  ASSERT_EQ(Open({u"memtest://v.pfk"}), ERR_NONE);
  EXPECT_EQ(StreamNode(0), 0u);
  EXPECT_EQ(StreamNode(1), kAudioOut);
  EXPECT_EQ(Get(PLAYER_VSTREAM), 0);  // still selected
  EXPECT_TRUE(h_->Errors().empty());
  EXPECT_EQ(core()->Pipeline.VideoOutput, nullptr);

  // With the video output chosen again the stream is connected.
  ASSERT_EQ(Set(PLAYER_VOUT, static_cast<int32_t>(kVideoOut)), ERR_NONE);
  EXPECT_EQ(StreamNode(0), kVideoOut);
  EXPECT_NE(core()->Pipeline.VideoOutput, nullptr);
}

TEST_F(PlayerTest, AudioWithoutCodecIsReportedOncePerMedia) {
  Media m;
  m.Tracks = {Track{PACKET_AUDIO, player_fakes::kUnknownTag}, Track{}};
  Add(u"memtest://u.pfk", m);
  ASSERT_EQ(Open({u"memtest://u.pfk"}), ERR_NONE);
  std::vector<std::u16string> errors = h_->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(u"Audio codec ("), std::u16string::npos);
  EXPECT_NE(errors[0].find(u") not supported by the player!"), std::u16string::npos);
  // The next audio stream is taken instead.
  EXPECT_EQ(Get(PLAYER_ASTREAM), 1);
  EXPECT_EQ(StreamNode(1), kAudioOut);
  // Rebuilding does not try (nor report) the failed stream again.
  ASSERT_EQ(Set(PLAYER_AOUT, static_cast<int32_t>(kAudioOut)), ERR_NONE);
  EXPECT_EQ(h_->Errors().size(), 1u);
}

TEST_F(PlayerTest, AudioStreamSwitchRebuildsWithoutReopening) {
  Media m;
  m.Tracks = {Track{}, Track{PACKET_AUDIO, player_fakes::kCodedTag}};
  player_fakes::FakeFile* f = Add(u"memtest://two.pfk", m);
  ASSERT_EQ(Open({u"memtest://two.pfk"}), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_ASTREAM), 0);
  EXPECT_EQ(StreamNode(0), kAudioOut);
  EXPECT_EQ(StreamNode(1), 0u);

  ASSERT_EQ(Set(PLAYER_ASTREAM, 1), ERR_NONE);
  EXPECT_EQ(Get(PLAYER_ASTREAM), 1);
  EXPECT_EQ(StreamNode(0), 0u);
  EXPECT_EQ(StreamNode(1), kCodecA);
  EXPECT_EQ(static_cast<FourCC>(Get(PLAYER_STREAM_CLASS + 1)), kCodecA);
  EXPECT_NE(core()->Pipeline.AudioOutput, nullptr);
  EXPECT_EQ(f->Opens.load(), 1);
  EXPECT_EQ(Fakes().InitsA.load(), 1);
  EXPECT_GE(h_->Notified(PLAYER_ASTREAM), 1);
}

TEST_F(PlayerTest, ReplacementRequestRebuildsOnTheProcessThreadWithoutTheClass) {
  Media m;
  m.Tracks = {Track{PACKET_AUDIO, player_fakes::kCodedTag}};
  Add(u"memtest://c.pfk", m);
  ASSERT_EQ(Open({u"memtest://c.pfk"}), ERR_NONE);
  ASSERT_EQ(Set(PLAYER_PLAY, 1), ERR_NONE);
  ASSERT_EQ(StreamNode(0), kCodecA);

  // The codec asks through its owner pin.
  Pin owner{};
  Node* codec = StreamPeer(0);
  ASSERT_EQ(Node_Get(codec, FLOW_OWNER, &owner, sizeof(owner)), ERR_NONE);
  ASSERT_EQ(owner.Node_, player());
  const Pin request{codec, CODEC_INPUT};
  ASSERT_EQ(Node_Set(owner.Node_, owner.Id, &request, sizeof(request)), ERR_NONE);
  EXPECT_EQ(StreamNode(0), kCodecA);  // nothing changes before the process thread's round

  h_->RunProcess();
  EXPECT_EQ(StreamNode(0), kCodecB);
  EXPECT_TRUE(Player_IsFailed(core(), kCodecA));
  EXPECT_EQ(Get(PLAYER_STATE), PLAYER_STATE_SYNCING);  // sought to where it was

  // No other class is left: the request is refused.
  const Pin again{StreamPeer(0), CODEC_INPUT};
  EXPECT_EQ(Node_Set(player(), PLAYER_REPLACE_REQUEST, &again, sizeof(again)), ERR_NOT_SUPPORTED);
}

// A video decoder that drives an IDCT (its node parameter), IDCT classes,
// and a video output whose companion IDCT class ('I' as fourth character)
// is registered.
constexpr FourCC kIdctUser = FOURCC("PFDU");
constexpr FourCC kCompanionOut = FOURCC("PFWO");
constexpr FourCC kCompanionIdct = FOURCC("PFWI");
constexpr FourCC kSoftIdct = FOURCC("PFID");
constexpr uint32_t kIdctParam = 0x101;

struct IdctUser {
  Node Base;
  Pin In;
  PacketFormat Format;
  Node* Idct;
};
ErrorCode IdctUser_SetFormat(IdctUser* u, uint32_t, const void* data, size_t size) {
  return Flow_SetFormat(&u->Format, data, size);
}
ErrorCode IdctUser_GetFormat(IdctUser* u, uint32_t, void* out, size_t size) {
  return Flow_GetFormat(&u->Format, out, size);
}
void IdctUser_Delete(IdctUser* u) { Packet_FormatClear(&u->Format); }
// The output takes no compressed video, so the decoder is tried.
ErrorCode RefuseFormat(IdctUser*, uint32_t, const void* data, size_t) { return data ? ERR_NOT_SUPPORTED : ERR_NONE; }

const MetaEntry kIdctClasses[] = {
    MetaClass(IDCT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaEnd(FLOW_CLASS, true),
    MetaClass(kCompanionIdct),
    MetaSize<Node>(),
    MetaPriority(2000),
    MetaEnd(IDCT_CLASS, true),
    MetaClass(kSoftIdct),
    MetaSize<Node>(),
    MetaPriority(1000),
    MetaEnd(IDCT_CLASS, true),
    MetaClass(kIdctUser),
    MetaSize<IdctUser>(),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/FIDC"),
    MetaDelete<IdctUser_Delete>(),
    MetaType(CODEC_INPUT, TYPE_PIN | TFLAG_INPUT),
    META_STORE(CODEC_INPUT, TYPE_PIN, IdctUser, In),
    MetaSet<IdctUser_SetFormat>(CODEC_INPUT | PARAM_PIN_FORMAT),
    MetaGet<IdctUser_GetFormat>(CODEC_INPUT | PARAM_PIN_FORMAT),
    MetaType(kIdctParam, TYPE_NODE | TFLAG_OUTPUT),
    MetaClassFilter(kIdctParam, IDCT_CLASS),
    META_STORE(kIdctParam, TYPE_NODE, IdctUser, Idct),
    MetaEnd(FLOW_CLASS, true),
    MetaClass(kCompanionOut),
    MetaSize<IdctUser>(),
    MetaDelete<IdctUser_Delete>(),
    META_STORE(OUTPUT_IN, TYPE_PIN, IdctUser, In),
    MetaSet<RefuseFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaGet<IdctUser_GetFormat>(OUTPUT_IN | PARAM_PIN_FORMAT),
    MetaEnd(VOUT_CLASS),
};

TEST_F(PlayerTest, AVideoOutputsCompanionIdctIsNotTakenForADecoder) {
  Class_Register(h_->ctx(), kIdctClasses, nullptr);
  EXPECT_EQ(VOut_IdctClassFor(h_->ctx(), kCompanionOut), kCompanionIdct);
  EXPECT_EQ(VOut_IdctClassFor(h_->ctx(), kVideoOut), 0u);
  ASSERT_EQ(Set(PLAYER_VOUT, static_cast<int32_t>(kCompanionOut)), ERR_NONE);
  Media m;
  m.Tracks = {Track{PACKET_VIDEO, static_cast<int32_t>(FOURCC("FIDC"))}};
  Add(u"memtest://i.pfk", m);
  ASSERT_EQ(Open({u"memtest://i.pfk"}), ERR_NONE);
  ASSERT_EQ(StreamNode(0), kIdctUser);
  Node* idct = Node_GetNode(StreamPeer(0), kIdctParam);
  ASSERT_NE(idct, nullptr);
  EXPECT_EQ(Node_ClassId(idct), kSoftIdct);
}

TEST_F(PlayerTest, ClockMovesToTheAudioOutputAndBackCarryingTheTime) {
  Node* system = Node_FindSingleton(h_->ctx(), SYSTEM_TIMER_CLASS);
  Add(u"memtest://a.pfk", Media{});
  for (FourCC output : {kAudioOut, WAVE_CLASS}) {
    SCOPED_TRACE(output == kAudioOut ? "scripted output" : "wave output");
    ASSERT_EQ(Set(PLAYER_AOUT, static_cast<int32_t>(output)), ERR_NONE);
    ASSERT_EQ(Open({u"memtest://a.pfk"}), ERR_NONE);
    ASSERT_NE(core()->Pipeline.AudioOutput, nullptr);
    Node* timer = Node_GetNode(core()->Pipeline.AudioOutput, AOUT_TIMER);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(core()->Media.Clock, timer);
    if (output == WAVE_CLASS) {
      EXPECT_EQ(Node_ClassId(timer), WAVE_TIMER_CLASS);
    }

    ASSERT_EQ(Node_SetInt(timer, TIMER_TIME, 5000), ERR_NONE);
    ASSERT_EQ(Set(PLAYER_AOUT, 0), ERR_NONE);
    EXPECT_EQ(core()->Media.Clock, system);
    EXPECT_EQ(Node_GetInt(system, TIMER_TIME), 5000);

    ASSERT_EQ(Node_SetInt(system, TIMER_TIME, 7000), ERR_NONE);
    ASSERT_EQ(Set(PLAYER_AOUT, static_cast<int32_t>(output)), ERR_NONE);
    ASSERT_NE(core()->Pipeline.AudioOutput, nullptr);
    timer = Node_GetNode(core()->Pipeline.AudioOutput, AOUT_TIMER);  // a new output may bring a new clock
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(core()->Media.Clock, timer);
    EXPECT_EQ(Node_GetInt(timer, TIMER_TIME), 7000);
    Fraction got{};
    ASSERT_EQ(Node_Get(timer, TIMER_SPEED, &got, sizeof(got)), ERR_NONE);
    EXPECT_EQ(got.Num, got.Den);  // the player's speed went with it
  }
}

}  // namespace
}  // namespace player_test
