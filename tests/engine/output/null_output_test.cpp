// The null outputs: the formats they take, their counting and pacing, the
// parameters their bases store or refuse, and a video output paced by the
// system timer on a hand-driven tick count.
#include "engine/output/null_output.h"

#include <gtest/gtest.h>

#include "engine/graph/timer.h"
#include "tests/framework/object/node_fixture.h"
#include "tests/platform/manual_clock.h"

namespace {

// Exercises one audio and one video null output through the same calls a flow would make: a format
// is set on the input pin, then packets go to the process function read from that pin, along with
// a state holding the current time and drop level. The outputs answer with an error code and keep
// running totals, which the tests read back as parameters. Setting a format clears those totals,
// so counts are checked only against what was offered since.
constexpr uint32_t IN_FORMAT = OUTPUT_IN | PARAM_PIN_FORMAT;

// Only the format tag varies between cases, so an answer that differs between two audio formats is
// due to the tag alone.
PacketFormat Audio(int32_t tag) {
  PacketFormat f{};
  f.Type = PACKET_AUDIO;
  f.Audio.FormatTag = tag;
  f.Audio.Channels = 2;
  f.Audio.SampleRate = 8000;
  f.Audio.Bits = 16;
  return f;
}

// The flags say whether the pixel format is plain RGB or named by its FourCC; callers pass 0 as
// the FourCC for RGB.
PacketFormat Video(uint32_t flags, FourCC fourcc, int32_t bits) {
  PacketFormat f{};
  f.Type = PACKET_VIDEO;
  f.Video.Width = 176;
  f.Video.Height = 144;
  f.Video.Pixel.Flags = flags;
  f.Video.Pixel.FourCC = fourcc;
  f.Video.Pixel.BitCount = bits;
  return f;
}

PacketFormat Subtitle() {
  PacketFormat f{};
  f.Type = PACKET_SUBTITLE;
  f.Subtitle.FourCC = FOURCC("SRT_");
  return f;
}

class NullOutputTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    for (const MetaEntry* block : {g_FlowClasses, g_OutputClasses, g_NullOutputClasses, g_TimerClasses})
      Class_Register(ctx(), block, nullptr);
    audio_ = Node_Create(ctx(), NULL_AUDIO_CLASS);
    video_ = Node_Create(ctx(), NULL_VIDEO_CLASS);
    ASSERT_TRUE(audio_ && video_);
  }
  // The nodes belong to the context, so they are released before the base class tears it down.
  void TearDown() override {
    Node_Release(audio_);
    Node_Release(video_);
    ContextTest::TearDown();
  }
  // Passes a packet the way a flow does, through the function the pin hands out. A null packet is
  // valid and carries only the state. The state is a local copy, so whatever the function does to
  // it is not seen by the caller.
  static ErrorCode Offer(Node* out, const Packet* packet, FlowState state) {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(out, OUTPUT_IN | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    return fn(out, packet, &state);
  }

  testsupport::ManualClock clock_{0};
  Node* audio_ = nullptr;
  Node* video_ = nullptr;
};

TEST_F(NullOutputTest, FormatsTaken) {
  const struct {
    bool Video;  // NULV, else NULA
    PacketFormat Format;
    ErrorCode Answer;
  } cases[] = {
      {false, Audio(WAVE_FORMAT_PCM), ERR_NONE},
      {false, Audio(0x55), ERR_INVALID_DATA},
      {false, Video(PF_RGB, 0, 16), ERR_INVALID_DATA},
      {false, Subtitle(), ERR_INVALID_DATA},
      {false, PacketFormat{}, ERR_NONE},
      {true, Video(PF_RGB, 0, 16), ERR_NONE},
      {true, Video(PF_FOURCC, FOURCC("I420"), 12), ERR_NONE},
      {true, Video(PF_FOURCC, FOURCC("XVID"), 0), ERR_INVALID_DATA},
      {true, Audio(WAVE_FORMAT_PCM), ERR_INVALID_DATA},
      {true, Subtitle(), ERR_INVALID_DATA},
      {true, PacketFormat{}, ERR_NONE},
  };
  for (const auto& c : cases) {
    Node* out = c.Video ? video_ : audio_;
    SCOPED_TRACE(testing::Message() << (c.Video ? "NULV" : "NULA") << " type " << c.Format.Type);
    // Non-zero counts are planted first, so the zeros read below prove a reset, even for a format
    // that is refused.
    ASSERT_EQ(Node_SetInt(out, OUTPUT_TOTAL, 7), ERR_NONE);
    ASSERT_EQ(Node_SetInt(out, OUTPUT_DROPPED, 3), ERR_NONE);
    EXPECT_EQ(Node_Set(out, IN_FORMAT, &c.Format, sizeof(c.Format)), c.Answer);
    EXPECT_EQ(Node_GetInt(out, OUTPUT_TOTAL), 0);  // every check starts the counts again
    EXPECT_EQ(Node_GetInt(out, OUTPUT_DROPPED), 0);
    // Input and output pin must report the same format. A refusal also drops the one held before:
    // the second row is refused right after PCM was taken, and both pins then read PACKET_NONE. An
    // empty format is accepted and leaves them at PACKET_NONE too.
    for (uint32_t pin : {OUTPUT_IN, OUTPUT_OUT}) {
      PacketFormat held{};
      ASSERT_EQ(Node_Get(out, pin | PARAM_PIN_FORMAT, &held, sizeof(held)), ERR_NONE);
      EXPECT_EQ(held.Type, c.Answer == ERR_NONE ? c.Format.Type : PACKET_NONE);
    }
  }
}

TEST_F(NullOutputTest, CountsAndPacesWhatItIsGiven) {
  const struct {
    Tick CurrTime;
    int32_t DropLevel;
    Tick RefTime;  // -2: no packet (a drop notice)
    ErrorCode Answer;
    int32_t Total;  // after the call, audio bytes
    int32_t Frames;
    int32_t Dropped;
  } steps[] = {
      {1000, DROP_NONE, 1655, ERR_NONE, 100, 1, 0},
      {1000, DROP_NONE, 1656, ERR_BUFFER_FULL, 100, 1, 0},  // more than 40 ms ahead
      {TICK_NOT_SET, DROP_NONE, 99999, ERR_NONE, 200, 2, 0},  // no clock: taken
      {FLOW_TIME_SHOW_UNCOUNTED, DROP_NONE, 5, ERR_NONE, 200, 2, 0},
      {1000, DROP_LATE, -2, ERR_NONE, 200, 2, 1},
      {1000, DROP_NONE, -2, ERR_NONE, 200, 2, 1},  // the end of a stream, not a drop
  };
  // The steps run in order on the same two nodes, so the expected counts are cumulative. At 16384
  // ticks a second, 40 ms is 655 ticks: at time 1000 a packet for 1655 is taken and one for 1656
  // is put off without being counted.
  for (const auto& s : steps) {
    Packet p{};
    p.RefTime = s.RefTime;
    p.Length = 100;
    const FlowState state{s.DropLevel, s.CurrTime};
    SCOPED_TRACE(testing::Message() << "time " << s.CurrTime << ", packet " << s.RefTime);
    // Both outputs get the same packet and must answer alike; they differ only in the unit of the
    // total, where one packet of 100 bytes adds 100 for audio and 1 for video.
    EXPECT_EQ(Offer(audio_, s.RefTime == -2 ? nullptr : &p, state), s.Answer);
    EXPECT_EQ(Offer(video_, s.RefTime == -2 ? nullptr : &p, state), s.Answer);
    EXPECT_EQ(Node_GetInt(audio_, OUTPUT_TOTAL), s.Total);
    EXPECT_EQ(Node_GetInt(video_, OUTPUT_TOTAL), s.Frames);
    // A null packet counts as a drop only when the drop level says so: the DROP_LATE step raises
    // the count to 1 and the DROP_NONE step after it leaves it there.
    EXPECT_EQ(Node_GetInt(audio_, OUTPUT_DROPPED), s.Dropped);
    EXPECT_EQ(Node_GetInt(video_, OUTPUT_DROPPED), s.Dropped);
  }
}

TEST_F(NullOutputTest, SettingsTheyIgnoreAreStoredWhatTheyLackIsNotAnswered) {
  // Pushes of the player that a null output does not act on.
  EXPECT_EQ(Node_SetInt(audio_, AOUT_BALANCE, -20), ERR_NONE);
  EXPECT_EQ(Node_GetInt(audio_, AOUT_BALANCE), -20);
  EXPECT_EQ(Node_SetInt(audio_, AOUT_VOLUME, 55), ERR_NONE);
  EXPECT_EQ(Node_SetBool(audio_, OUTPUT_KEEP_ALIVE, true), ERR_NONE);
  EXPECT_EQ(Node_SetBool(video_, OUTPUT_KEEP_ALIVE, true), ERR_NONE);
  const Rect viewport{0, 0, 240, 180};
  EXPECT_EQ(Node_Set(video_, VOUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
  Rect back{};
  EXPECT_EQ(Node_Get(video_, VOUT_VIEWPORT, &back, sizeof(back)), ERR_NONE);
  EXPECT_EQ(back.Width, 240);
  const BlitFx fx{BLITFX_SMOOTH, 0x10000, 0x10000};
  EXPECT_EQ(Node_Set(video_, VOUT_FX, &fx, sizeof(fx)), ERR_NONE);
  for (uint32_t event : {VOUT_UPDATE, VOUT_RESET, VOUT_CLEAR, FLOW_FLUSH})
    EXPECT_EQ(Node_SendEvent(video_, event), ERR_NONE) << event;
  EXPECT_EQ(Node_SendEvent(audio_, FLOW_FLUSH), ERR_NONE);

  // NULA has no clock: the system timer stays the media clock.
  Node* timer = nullptr;
  // An error here, rather than success with a null node, is how the output says that it offers no
  // timer.
  EXPECT_EQ(Node_Get(audio_, AOUT_TIMER, &timer, sizeof(timer)), ERR_INVALID_PARAM);
  // What only a drawing output can tell.
  int32_t word = 0;
  EXPECT_EQ(Node_Get(video_, VOUT_COLOR_KEY, &word, sizeof(word)), ERR_INVALID_PARAM);
  EXPECT_EQ(Node_Get(video_, VOUT_SUSPEND, &word, sizeof(word)), ERR_INVALID_PARAM);
  EXPECT_EQ(Node_Get(video_, VOUT_CAPS, &word, sizeof(word)), ERR_INVALID_PARAM);
  // Primary is 0 and not writable; the packet function is read-only.
  EXPECT_EQ(Node_Get(video_, VOUT_PRIMARY, &word, sizeof(word)), ERR_NONE);
  EXPECT_EQ(word, 0);
  // Any error will do; the test pins only that the write is refused, not which code is given.
  EXPECT_NE(Node_SetBool(video_, VOUT_PRIMARY, true), ERR_NONE);
  const PacketProcessFn fn = Flow_DefaultProcess;
  EXPECT_NE(Node_Set(audio_, OUTPUT_IN | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
}

TEST_F(NullOutputTest, ChosenOnlyWhenNothingBetterExists) {
  Array outputs{};
  Class_ListDerived(ctx(), &outputs, AOUT_CLASS);
  // With just these classes registered, the list of audio outputs must hold the null output and
  // nothing else, so the abstract base is not offered as a choice.
  ASSERT_EQ(Array_Count<FourCC>(&outputs), 1u);
  EXPECT_EQ(Array_Data<FourCC>(&outputs)[0], NULL_AUDIO_CLASS);
  Array_Free(&outputs);
  // Class_GetPriority answers relative to the default priority, so the default is added back
  // before comparing with the declared value.
  EXPECT_EQ(Class_GetPriority(Node_Class(video_)) + CLASS_DEFAULT_PRIORITY, NULL_OUTPUT_PRIORITY);
  EXPECT_EQ(std::u16string(Node_GetClassText(audio_, CTEXT_NAME)), u"Null Audio");
  EXPECT_EQ(std::u16string(Node_GetClassText(video_, CTEXT_NAME)), u"Null Video");
}

// Frames a second apart offered as the system timer runs: each is taken
// once the clock is within 40 ms of it.
TEST_F(NullOutputTest, PacedByTheSystemTimer) {
  Node* clock = Node_FindSingleton(ctx(), SYSTEM_TIMER_CLASS);
  ASSERT_NE(clock, nullptr);
  ASSERT_EQ(Node_SetBool(clock, TIMER_PLAY, true), ERR_NONE);
  const PacketFormat rgb = Video(PF_RGB, 0, 16);
  // Setting the format also clears the counts, so the total of 1 at the end comes from this frame
  // alone.
  ASSERT_EQ(Node_Set(video_, IN_FORMAT, &rgb, sizeof(rgb)), ERR_NONE);
  Packet frame{};
  frame.RefTime = TICKSPERSEC;
  // Reads the timer anew on each call, so the same frame is judged against the time reached by
  // then.
  auto offer = [&] { return Offer(video_, &frame, FlowState{DROP_NONE, Node_GetInt(clock, TIMER_TIME)}); };
  // The clock is still at 0, leaving the frame a full 16384 ticks ahead.
  EXPECT_EQ(offer(), ERR_BUFFER_FULL);
  clock_.Advance(960);  // 15728 ticks: 656 before the frame
  EXPECT_EQ(offer(), ERR_BUFFER_FULL);
  clock_.Advance(1);  // 15745 ticks
  // Now 639 ticks ahead, inside the limit of 655, so the frame refused twice is taken. The
  // refusals counted nothing, as the total shows.
  EXPECT_EQ(offer(), ERR_NONE);
  EXPECT_EQ(Node_GetInt(video_, OUTPUT_TOTAL), 1);
}

}  // namespace
