// The codec base: a mock codec that turns each packet into a set number of
// outputs, between a producer (the test) and a mock consumer that records
// what reaches it and answers as told. One log holds the codec's and the
// consumer's events in order.
#include "engine/graph/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/framework/object/node_fixture.h"

namespace {

// The codec and the consumer write to the same list, so the tests can check the order between
// decoding and delivery and not just the contents of each.
struct Log {
  std::vector<std::string> Events;
  std::deque<ErrorCode> Answers;  // the consumer's next answers (then 0)
};

// Written as drop level, slash, play time: a call at level 0 and time 500 reads "0/500".
std::string StateText(const FlowState* s) {
  return std::to_string(s->DropLevel) + "/" + std::to_string(s->CurrTime);
}

// --- the consumer -----------------------------------------------------------

constexpr uint32_t SINK_IN = 0x100;

struct Sink {
  // First member, so that a Node pointer can be cast to a Sink pointer and back.
  Node Base;
  Pin In;
  PacketFormat Format;
  Log* Out;
};

ErrorCode SinkProcess(Node* node, const Packet* packet, const FlowState* state) {
  Sink* s = reinterpret_cast<Sink*>(node);
  ErrorCode answer = ERR_NONE;
  // Each call uses up one prepared answer, including a call without a packet. A test that expects
  // an end-of-stream call has to count it in.
  if (!s->Out->Answers.empty()) {
    answer = s->Out->Answers.front();
    s->Out->Answers.pop_front();
  }
  std::string e = packet ? "out " + std::to_string(packet->RefTime) : std::string("null");
  // Refused calls are logged too, so a packet that is offered twice appears twice.
  s->Out->Events.push_back(e + " " + StateText(state) + (answer == ERR_BUFFER_FULL ? " refused" : ""));
  return answer;
}
ErrorCode SinkSetFormat(Sink* s, uint32_t, const void* data, size_t size) {
  // The log is attached only after the pin is connected in SetUp, so a format arriving earlier
  // must not touch it. A null format is logged as -1.
  if (s->Out) s->Out->Events.push_back("format " + std::to_string(data ? static_cast<const PacketFormat*>(data)->Type : -1));
  return Flow_SetFormat(&s->Format, data, size);
}
ErrorCode SinkGetProcess(Sink*, uint32_t, void* out, size_t size) {
  const PacketProcessFn fn = SinkProcess;
  if (size != sizeof(fn)) return ERR_INVALID_DATA;
  std::memcpy(out, &fn, size);
  return ERR_NONE;
}
void SinkDelete(Sink* s) { Packet_FormatClear(&s->Format); }

// --- the codec ----------------------------------------------------------------

struct MockCodec {
  // First member as well: the base calls back with a Codec pointer, which the callbacks cast to
  // MockCodec.
  Codec Base;
  Log* Out;
  int32_t OutputsPerPacket;  // outputs made from each packet
  int32_t FirstAnswer;       // Process's answer for the first of them
  int32_t LaterAnswer;       // and for the others
  ErrorCode UpdateResult;    // UpdateInput's answer
  int32_t Left;              // outputs still held
  Tick Input;                // time of the packet they come from
  int32_t Made;
};

void Note(MockCodec* m, const std::string& e) {
  // UpdateInput and Flush can run before SetUp has attached the log.
  if (m->Out) m->Out->Events.push_back(e);
}

// The next output: time 10 x the input's time + its number.
int MakeOutput(MockCodec* m, int answer) {
  if (m->Left <= 0) return ERR_NEED_MORE_DATA;
  --m->Left;
  // Packet 1 with three outputs gives the times 10, 11 and 12, so an output in the log names both
  // its packet and its number.
  m->Base.PendingPacket.RefTime = m->Input * 10 + m->Made++;
  m->Base.PendingPacket.Length = 4;
  return answer;
}

int MockProcess(Codec* c, const Packet* packet, const FlowState*) {
  MockCodec* m = reinterpret_cast<MockCodec*>(c);
  // A null packet asks for the next output of the last packet. The base repeats this until
  // ERR_NEED_MORE_DATA says that nothing is left.
  if (!packet) return MakeOutput(m, m->LaterAnswer);
  Note(m, "decode " + std::to_string(packet->RefTime));
  m->Input = packet->RefTime;
  // Overwrites what is left of the previous packet. Its outputs would be lost unless the base
  // collects them before it decodes the next one.
  m->Left = m->OutputsPerPacket;
  m->Made = 0;
  return MakeOutput(m, m->FirstAnswer);
}
void MockFlush(Codec* c) {
  MockCodec* m = reinterpret_cast<MockCodec*>(c);
  m->Left = 0;
  Note(m, "flush");
}
ErrorCode MockUpdateInput(Codec* c) {
  MockCodec* m = reinterpret_cast<MockCodec*>(c);
  Note(m, "update " + std::to_string(c->InFormat.Type));
  // The base also calls this with an empty input format, logged as "update 0", when the input is
  // taken away. The output format is then left alone.
  if (c->InFormat.Type == PACKET_AUDIO) {
    c->OutFormat.Type = PACKET_AUDIO;
    c->OutFormat.Audio.FormatTag = WAVE_FORMAT_PCM;
  }
  return m->UpdateResult;
}
ErrorCode MockCreate(MockCodec* m) {
  m->Base.UpdateInput = MockUpdateInput;
  m->Base.Flush = MockFlush;
  m->Base.Process = MockProcess;
  m->OutputsPerPacket = 1;
  return ERR_NONE;
}
ErrorCode Resend(Node*) { return ERR_NONE; }

// The content types of TCOD list one audio tag, 0x0001, so the base refuses other tags before the
// subclass has a say. TCDB is built on TCOD and adds nothing but the resend event.
const MetaEntry kMockClasses[] = {
    MetaClass(FOURCC("TSNK")),
    MetaSize<Sink>(),
    MetaDelete<SinkDelete>(),
    MetaType(SINK_IN, TYPE_PIN | TFLAG_INPUT),
    META_STORE(SINK_IN, TYPE_PIN, Sink, In),
    MetaSet<SinkSetFormat>(SINK_IN | PARAM_PIN_FORMAT),
    MetaGet<SinkGetProcess>(SINK_IN | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(FOURCC("TCOD")),
    MetaSize<MockCodec>(),
    MetaText(CTEXT_CONTENT_TYPES, u"acodec/0x0001"),
    MetaCreate<MockCreate>(),
    MetaEnd(CODEC_CLASS, true),

    // The same codec keeping its last output: it answers the resend event.
    MetaClass(FOURCC("TCDB")),
    MetaEvent<Resend>(FLOW_RESEND),
    MetaEnd(FOURCC("TCOD")),
};

PacketFormat Pcm() {
  PacketFormat f{};
  f.Type = PACKET_AUDIO;
  f.Audio.FormatTag = WAVE_FORMAT_PCM;
  f.Audio.Channels = 2;
  f.Audio.SampleRate = 44100;
  f.Audio.Bits = 16;
  return f;
}

class CodecTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    Class_Register(ctx(), g_FlowClasses, nullptr);
    Class_Register(ctx(), g_CodecClasses, nullptr);
    Class_Register(ctx(), kMockClasses, nullptr);
    codec_ = reinterpret_cast<MockCodec*>(Node_Create(ctx(), FOURCC("TCOD")));
    sink_ = reinterpret_cast<Sink*>(Node_Create(ctx(), FOURCC("TSNK")));
    ASSERT_TRUE(codec_ && sink_);
    // Connected before the format is set, so that the accepted output format has a consumer to
    // travel to.
    ASSERT_EQ(Pin_Connect(node(), CODEC_OUTPUT, &sink_->Base, SINK_IN), ERR_NONE);
    codec_->Out = sink_->Out = &log_;
    const PacketFormat pcm = Pcm();
    ASSERT_EQ(Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &pcm, sizeof(pcm)), ERR_NONE);
    // Drops the events of the first format, so each test starts with an empty log.
    log_.Events.clear();
  }
  void TearDown() override {
    // The codec goes first, while the consumer it is connected to still exists.
    Node_Release(node());
    Node_Release(&sink_->Base);
    ContextTest::TearDown();
  }
  Node* node() { return &codec_->Base.Base; }
  PacketProcessFn InputFunction() {
    PacketProcessFn fn = nullptr;
    EXPECT_EQ(Node_Get(node(), CODEC_INPUT | PARAM_PIN_PROCESS, &fn, sizeof(fn)), ERR_NONE);
    return fn;
  }
  // Offers a packet of time t (NULL for t < 0) through the input function.
  ErrorCode Offer(Tick t, FlowState state = {DROP_NONE, 500}) {
    Packet p{};
    p.RefTime = t;
    p.Length = 8;
    // The function is fetched again for each packet because it changes with the format: a codec
    // without a valid input hands out a different one.
    return InputFunction()(node(), t >= 0 ? &p : nullptr, &state);
  }
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> e;
    e.swap(log_.Events);
    return e;
  }
  using Events = std::vector<std::string>;

  Log log_;
  MockCodec* codec_ = nullptr;
  Sink* sink_ = nullptr;
};

TEST_F(CodecTest, AcceptedFormatReachesTheConsumer) {
  EXPECT_EQ(InputFunction(), &Codec_InputProcess);
  EXPECT_EQ(sink_->Format.Type, PACKET_AUDIO);
  EXPECT_EQ(sink_->Format.Audio.FormatTag, WAVE_FORMAT_PCM);
  PacketFormat in{};
  ASSERT_EQ(Node_Get(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &in, sizeof(in)), ERR_NONE);
  EXPECT_EQ(in.Audio.SampleRate, 44100);
}

// Three outputs for one packet; the consumer refuses the second. The next
// call delivers the second and the third before the next packet is decoded.
TEST_F(CodecTest, OutputsRefusedAreDeliveredFirstOnTheNextCall) {
  codec_->OutputsPerPacket = 3;
  // The second output is refused while the third is still inside the codec, so both have to
  // survive until the next call.
  log_.Answers = {ERR_NONE, ERR_BUFFER_FULL};
  EXPECT_EQ(Offer(1), ERR_NONE);  // the packet itself was taken
  EXPECT_EQ(TakeEvents(), (Events{"decode 1", "out 10 0/500", "out 11 0/500 refused"}));

  // A consumer that still refuses: the same input must come again, undecoded.
  log_.Answers = {ERR_BUFFER_FULL};
  // Here the refusal does reach the producer. Packet 2 has not been decoded, as the log shows, so
  // offering it again does not decode it twice.
  EXPECT_EQ(Offer(2), ERR_BUFFER_FULL);
  EXPECT_EQ(TakeEvents(), (Events{"out 11 0/500 refused"}));

  EXPECT_EQ(Offer(2), ERR_NONE);
  EXPECT_EQ(TakeEvents(), (Events{"out 11 0/500", "out 12 0/500", "decode 2", "out 20 0/500", "out 21 0/500",
                                  "out 22 0/500"}));
}

TEST_F(CodecTest, VeryLatePacketsAreDroppedWithAFlushUnlessTheCodecSaysNo) {
  const FlowState veryLate{DROP_VERY_LATE, 900};
  EXPECT_EQ(Offer(3, veryLate), ERR_NONE);
  // The packet is never decoded. The consumer still gets a call without a packet that carries the
  // very late state, so it can follow the play time.
  EXPECT_EQ(TakeEvents(), (Events{"flush", "null 2/900"}));

  codec_->Base.NoDrop = 1;
  EXPECT_EQ(Offer(3, veryLate), ERR_NONE);
  EXPECT_EQ(TakeEvents(), (Events{"decode 3", "out 30 2/900"}));
}

TEST_F(CodecTest, NoOutputAnswersTheProducerAndEndOfStreamReachesTheConsumer) {
  codec_->OutputsPerPacket = 0;
  // The packet was taken, but nothing came out of it: the producer is asked to send more.
  EXPECT_EQ(Offer(4), ERR_NEED_MORE_DATA);
  EXPECT_EQ(TakeEvents(), (Events{"decode 4"}));

  log_.Answers = {ERR_BUFFER_FULL};
  EXPECT_EQ(Offer(-1), ERR_BUFFER_FULL);  // the consumer's answer to the end
  EXPECT_EQ(TakeEvents(), (Events{"null 0/500 refused"}));

  // An end-of-stream call still flushes out what the codec holds.
  codec_->OutputsPerPacket = 2;
  log_.Answers = {ERR_NONE, ERR_BUFFER_FULL};
  EXPECT_EQ(Offer(5), ERR_NONE);
  EXPECT_EQ(Offer(-1), ERR_NONE);
  // Output 51 goes out again before the null call. The other order would tell the consumer of the
  // end while a packet was still to come.
  EXPECT_EQ(TakeEvents(), (Events{"decode 5", "out 50 0/500", "out 51 0/500 refused", "out 51 0/500", "null 0/500"}));
}

TEST_F(CodecTest, OutputsToShowAreDeliveredAtDropLevelZero) {
  // In the first case both outputs arrive at level 0, though just the first answer asks for it:
  // the level stays lowered for the rest of the packet. In the second case output 60 keeps level 1
  // and 61 is raised when its own answer comes.
  const struct {
    int32_t First, Later;
    Events Seen;
  } cases[] = {
      {CODEC_SHOW_ALWAYS, 0, {"decode 6", "out 60 0/700", "out 61 0/700"}},
      // An output held back that must be shown is not lost either.
      {0, CODEC_SHOW_ALWAYS, {"decode 6", "out 60 1/700", "out 61 0/700"}},
  };
  for (const auto& c : cases) {
    codec_->FirstAnswer = c.First;
    codec_->LaterAnswer = c.Later;
    codec_->OutputsPerPacket = 2;
    EXPECT_EQ(Offer(6, {DROP_LATE, 700}), ERR_NONE);
    EXPECT_EQ(TakeEvents(), c.Seen);
  }
}

TEST_F(CodecTest, WhileSynchronisingOneOutputIsDeliveredWithoutTime) {
  codec_->OutputsPerPacket = 3;
  EXPECT_EQ(Offer(7, {DROP_NONE, FLOW_TIME_SYNCING}), ERR_NONE);
  // One of the three outputs is passed on, with the synchronising mark, logged as -4, in place of
  // a play time. Its time is cleared afterwards and nothing stays pending.
  EXPECT_EQ(TakeEvents(), (Events{"decode 7", "out 70 0/-4"}));
  EXPECT_EQ(codec_->Base.PendingPacket.RefTime, TICK_NOT_SET);
  EXPECT_EQ(codec_->Base.Pending, 0);
}

TEST_F(CodecTest, FlushForgetsPendingOutputAndKeepsTheFormats) {
  codec_->OutputsPerPacket = 2;
  log_.Answers = {ERR_BUFFER_FULL};
  EXPECT_EQ(Offer(8), ERR_NONE);
  EXPECT_EQ(Node_SendEvent(node(), FLOW_FLUSH), ERR_NONE);
  EXPECT_EQ(codec_->Base.InFormat.Type, PACKET_AUDIO);
  EXPECT_EQ(Offer(9), ERR_NONE);
  // Output 80 was waiting in the base and 81 inside the codec; after the flush neither appears.
  // Packet 9 is decoded without a new format being set.
  EXPECT_EQ(TakeEvents(),
            (Events{"decode 8", "out 80 0/500 refused", "flush", "decode 9", "out 90 0/500", "out 91 0/500"}));
}

TEST_F(CodecTest, RefusedFormatsLeaveTheCodecDroppingEverything) {
  // In the first case the subclass sees type 0, because the base refused the tag beforehand; in
  // the second it sees the audio format and refuses it itself. Either way the consumer is told of
  // an empty format.
  const struct {
    int32_t Tag;
    ErrorCode UpdateResult;
    ErrorCode Answer;
    Events Seen;
  } cases[] = {
      // Not in the class's content types: UpdateInput still frees its state.
      {0x55, ERR_NONE, ERR_NOT_SUPPORTED, {"flush", "update 0", "format 0"}},
      // Listed, but the subclass refuses it.
      {WAVE_FORMAT_PCM, ERR_INVALID_DATA, ERR_INVALID_DATA, {"flush", "update 2", "format 0"}},
  };
  for (const auto& c : cases) {
    codec_->UpdateResult = c.UpdateResult;
    PacketFormat f = Pcm();
    f.Audio.FormatTag = c.Tag;
    EXPECT_EQ(Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &f, sizeof(f)), c.Answer);
    EXPECT_EQ(TakeEvents(), c.Seen);
    // After a refusal the producer gets the default function, so packets sent regardless never
    // reach the decoder.
    EXPECT_EQ(InputFunction(), &Flow_DefaultProcess);
    EXPECT_EQ(codec_->Base.InFormat.Type, PACKET_NONE);
    EXPECT_EQ(codec_->Base.OutFormat.Type, PACKET_NONE);
    EXPECT_EQ(codec_->Base.OutProcess, &SinkProcess);  // the consumer is still wired
    codec_->UpdateResult = ERR_NONE;
    const PacketFormat pcm = Pcm();
    ASSERT_EQ(Node_Set(node(), CODEC_INPUT | PARAM_PIN_FORMAT, &pcm, sizeof(pcm)), ERR_NONE);
    // A refusal is not final: the next good format restores the normal input function without a
    // new connection.
    EXPECT_EQ(InputFunction(), &Codec_InputProcess);
    TakeEvents();
  }
}

TEST_F(CodecTest, SingleStreamDecoding) {
  Node* n = node();
  const SingleCodecVmt* vmt = SingleCodec_Vmt(n);
  const PacketFormat pcm = Pcm();
  ASSERT_EQ(vmt->Open(n, &pcm), ERR_NONE);
  const Packet* out = nullptr;
  const PacketFormat* format = nullptr;
  // Nothing was sent yet, so both results stay null and the answer asks for input.
  EXPECT_EQ(vmt->Receive(n, &out, &format), ERR_NEED_MORE_DATA);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(format, nullptr);

  Packet p{};
  p.RefTime = 3;
  ASSERT_EQ(vmt->Send(n, &p), ERR_NONE);
  ASSERT_EQ(vmt->Receive(n, &out, &format), ERR_NONE);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->RefTime, 30);
  ASSERT_NE(format, nullptr);  // reported once after the open
  EXPECT_EQ(format->Audio.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(vmt->Receive(n, &out, &format), ERR_NEED_MORE_DATA);

  ASSERT_EQ(vmt->Send(n, &p), ERR_NONE);
  ASSERT_EQ(vmt->Receive(n, &out, &format), ERR_NONE);
  // The format is given with the first output after Open and is null from then on, so a caller
  // must keep the one it was given.
  EXPECT_EQ(format, nullptr);

  codec_->OutputsPerPacket = 0;
  // Send decodes at once, so a packet without output is reported here and not first by Receive.
  EXPECT_EQ(vmt->Send(n, &p), ERR_NEED_MORE_DATA);
}

TEST_F(CodecTest, BufferedOnlyWhenTheClassCanResend) {
  // The property follows from the class answering FLOW_RESEND. TCDB, which differs from TCOD in
  // nothing else, reports true.
  EXPECT_FALSE(Node_GetBool(node(), FLOW_BUFFERED));
  Node* buffered = Node_Create(ctx(), FOURCC("TCDB"));
  ASSERT_NE(buffered, nullptr);
  EXPECT_TRUE(Node_GetBool(buffered, FLOW_BUFFERED));
  Node_Release(buffered);
}

TEST_F(CodecTest, DestructionLetsTheSubclassFreeItsState) {
  Node_Release(node());
  // Destruction calls UpdateInput with an empty format, which is the subclass's chance to free its
  // state. The log still exists at that point because it belongs to the test.
  EXPECT_EQ(TakeEvents(), (Events{"update 0"}));
  // The old pointer is gone, and TearDown releases codec_ once more, so it needs a living node.
  codec_ = reinterpret_cast<MockCodec*>(Node_Create(ctx(), FOURCC("TCOD")));  // for TearDown
}

}  // namespace
