// Joining pins and the packet function of unconnected pins.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/graph/packet.h"
#include "tests/framework/object/node_fixture.h"

namespace {

// Parameters of a pin are addressed by or-ing a PARAM_PIN_ flag into these ids, so the ids must
// not use the flag's bits themselves.
constexpr uint32_t PIN_IN = 0x100, PIN_OUT = 0x101;

// A node with one input and one output pin. Its input refuses formats of
// RefuseType and counts how often each pin was Set.
struct PinNode {
  // Must stay the first member: the fixture turns the Node* from Node_Create into a PinNode* with
  // a plain cast.
  Node Base;
  Pin InPeer;
  Pin OutPeer;
  PacketFormat InFormat;
  PacketFormat OutFormat;
  PacketProcessFn Accept;   // the input's packet function
  PacketProcessFn Consumer; // the output's consumer
  int32_t RefuseType;
  int32_t InSets;
  int32_t OutSets;
};

// Serves as a recognisable address. The tests compare Consumer with it to see whether the input's
// function reached the output.
ErrorCode Accept(Node*, const Packet*, const FlowState*) { return ERR_NONE; }

ErrorCode CreatePinNode(PinNode* n) {
  // Only the two functions are set. The tests count on the rest starting at zero: no peers, no
  // formats, nothing refused and both counters at 0.
  n->Accept = Accept;
  n->Consumer = Flow_DefaultProcess;
  return ERR_NONE;
}
void DeletePinNode(PinNode* n) {
  // The node owns the extra data of both formats, the input's through Packet_FormatCopy and the
  // output's through Packet_FormatSetExtra, so both are released here.
  Packet_FormatClear(&n->InFormat);
  Packet_FormatClear(&n->OutFormat);
}
ErrorCode CountIn(PinNode* n) {
  ++n->InSets;
  return ERR_NONE;
}
ErrorCode CountOut(PinNode* n) {
  ++n->OutSets;
  return ERR_NONE;
}

PacketFormat* FormatOf(PinNode* n, uint32_t id) {
  // Strips the parameter flag, so the bare pin id and the id of its format find the same field. An
  // id other than PIN_IN ends up at the output.
  return (id & ~PARAM_PIN_FORMAT) == PIN_IN ? &n->InFormat : &n->OutFormat;
}
ErrorCode GetFormat(PinNode* n, uint32_t id, void* out, size_t size) {
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  // This is a shallow copy: Extra in the result still points at the node's own data. Whoever keeps
  // the format needs a copy of its own, as SetInFormat makes.
  std::memcpy(out, FormatOf(n, id), size);
  return ERR_NONE;
}
ErrorCode SetInFormat(PinNode* n, uint32_t, const void* data, size_t size) {
  // Null data means "no format" and is accepted whatever the size, so this test has to come before
  // the size check.
  if (!data) {
    Packet_FormatClear(&n->InFormat);
    return ERR_NONE;
  }
  if (size != sizeof(PacketFormat)) return ERR_INVALID_DATA;
  const auto* fmt = static_cast<const PacketFormat*>(data);
  // A RefuseType of 0 refuses nothing. A refusal returns before InFormat is touched, so the setter
  // itself leaves an earlier format in place.
  if (n->RefuseType && fmt->Type == n->RefuseType) return ERR_NOT_SUPPORTED;
  return Packet_FormatCopy(&n->InFormat, fmt) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}
ErrorCode GetAccept(PinNode* n, uint32_t, void* out, size_t size) {
  // Accept may be null; the getter still succeeds and hands out the null, which lets a test offer
  // an input without a packet function.
  if (size != sizeof(PacketProcessFn)) return ERR_INVALID_DATA;
  std::memcpy(out, &n->Accept, size);
  return ERR_NONE;
}
ErrorCode SetConsumer(PinNode* n, uint32_t, const void* data, size_t size) {
  if (size != sizeof(PacketProcessFn)) return ERR_INVALID_DATA;
  std::memcpy(&n->Consumer, data, size);
  return ERR_NONE;
}

// The entries mirror what a connection moves. The format is read from either pin but can be set
// only on the input, and the packet function is read from the input and set on the output. Each
// pin's own Set stores the peer and then runs its counter.
const MetaEntry kPinClass[] = {
    MetaClass(FOURCC("TPIN")),
    MetaSize<PinNode>(),
    MetaCreate<CreatePinNode>(),
    MetaDelete<DeletePinNode>(),
    MetaType(PIN_IN, TYPE_PIN | TFLAG_INPUT),
    META_STORE(PIN_IN, TYPE_PIN, PinNode, InPeer),
    MetaPostSet<CountIn>(PIN_IN),
    MetaType(PIN_OUT, TYPE_PIN | TFLAG_OUTPUT),
    META_STORE(PIN_OUT, TYPE_PIN, PinNode, OutPeer),
    MetaPostSet<CountOut>(PIN_OUT),
    MetaGet<GetFormat>(PIN_IN | PARAM_PIN_FORMAT),
    MetaSet<SetInFormat>(PIN_IN | PARAM_PIN_FORMAT),
    MetaGet<GetFormat>(PIN_OUT | PARAM_PIN_FORMAT),
    MetaGet<GetAccept>(PIN_IN | PARAM_PIN_PROCESS),
    MetaSet<SetConsumer>(PIN_OUT | PARAM_PIN_PROCESS),
    MetaEnd(FOURCC("NODE")),
};

class PinTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // The class has to be registered before Make, which creates nodes by its FOURCC.
    Class_Register(ctx(), kPinClass, nullptr);
    producer_ = Make();
    consumer_ = Make();
    PacketFormat& out = producer_->OutFormat;
    out.Type = PACKET_AUDIO;
    out.Audio.FormatTag = 0x55;
    out.Audio.Channels = 2;
    out.Audio.SampleRate = 44100;
    // Twelve bytes hold "configrecord" without its terminating zero.
    ASSERT_TRUE(Packet_FormatSetExtra(&out, 12));
    std::memcpy(out.Extra, "configrecord", 12);
  }
  void TearDown() override {
    // Nodes go before the context they were created in.
    for (PinNode* n : {producer_, consumer_}) Node_Release(&n->Base);
    ContextTest::TearDown();
  }
  PinNode* Make() {
    Node* n = Node_Create(ctx(), FOURCC("TPIN"));
    // Make returns a value, and an ASSERT_ macro works only in a function returning void, hence
    // EXPECT_NE.
    EXPECT_NE(n, nullptr);
    return reinterpret_cast<PinNode*>(n);
  }
  static bool Holds(const Pin& pin, PinNode* node, uint32_t id) {
    // A null node stands for an unconnected pin, which the tests expect with id 0.
    return pin.Node_ == (node ? &node->Base : nullptr) && pin.Id == id;
  }
  PinNode* producer_ = nullptr;
  PinNode* consumer_ = nullptr;
};

TEST_F(PinTest, ConnectLinksBothEndsAndHandsOverFormatAndFunction) {
  ASSERT_EQ(Pin_Connect(&producer_->Base, PIN_OUT, &consumer_->Base, PIN_IN), ERR_NONE);
  EXPECT_TRUE(Holds(consumer_->InPeer, producer_, PIN_OUT));
  EXPECT_TRUE(Holds(producer_->OutPeer, consumer_, PIN_IN));
  EXPECT_TRUE(Packet_FormatEqual(&consumer_->InFormat, &producer_->OutFormat));
  ASSERT_NE(consumer_->InFormat.Extra, producer_->OutFormat.Extra);  // the input holds its own copy
  EXPECT_EQ(std::memcmp(consumer_->InFormat.Extra, "configrecord", 12), 0);
  EXPECT_EQ(producer_->Consumer, &Accept);
  EXPECT_EQ(consumer_->InSets, 1);
  EXPECT_EQ(producer_->OutSets, 1);

  // The same peers again: the pins are not Set a second time.
  ASSERT_EQ(Pin_Connect(&producer_->Base, PIN_OUT, &consumer_->Base, PIN_IN), ERR_NONE);
  // The counters still read 1, although the call succeeded, because both pins already held these
  // peers.
  EXPECT_EQ(consumer_->InSets, 1);
  EXPECT_EQ(producer_->OutSets, 1);

  Pin_Disconnect(&producer_->Base, PIN_OUT, &consumer_->Base, PIN_IN);
  EXPECT_TRUE(Holds(consumer_->InPeer, nullptr, 0));
  EXPECT_TRUE(Holds(producer_->OutPeer, nullptr, 0));
  // Disconnecting also takes the format away from the input, extra data included.
  EXPECT_EQ(consumer_->InFormat.Type, PACKET_NONE);
  EXPECT_EQ(consumer_->InFormat.Extra, nullptr);
}

TEST_F(PinTest, RefusedFormatIsClearedButTheFunctionIsStillWired) {
  consumer_->RefuseType = PACKET_AUDIO;
  // Plants a format with extra data. SetInFormat leaves it alone when it refuses, so finding it
  // gone afterwards shows that connecting clears it separately.
  consumer_->InFormat.Type = PACKET_VIDEO;  // an earlier format
  ASSERT_TRUE(Packet_FormatSetExtra(&consumer_->InFormat, 5));
  EXPECT_EQ(Pin_Connect(&producer_->Base, PIN_OUT, &consumer_->Base, PIN_IN), ERR_NOT_SUPPORTED);
  EXPECT_EQ(consumer_->InFormat.Type, PACKET_NONE);
  EXPECT_EQ(consumer_->InFormat.Extra, nullptr);
  EXPECT_EQ(producer_->Consumer, &Accept);
  // The error reports the refused format but does not undo the link: the peer is set as after a
  // successful connection.
  EXPECT_TRUE(Holds(consumer_->InPeer, producer_, PIN_OUT));
}

TEST_F(PinTest, OneSidedConnections) {
  // Only the input: it points at nothing and loses its format.
  ASSERT_EQ(Pin_Connect(&producer_->Base, PIN_OUT, &consumer_->Base, PIN_IN), ERR_NONE);
  ASSERT_EQ(Pin_Connect(nullptr, 0, &consumer_->Base, PIN_IN), ERR_NONE);
  EXPECT_TRUE(Holds(consumer_->InPeer, nullptr, 0));
  EXPECT_EQ(consumer_->InFormat.Type, PACKET_NONE);
  // Only the output: it points at its peer; no format or function moves.
  PinNode* other = Make();
  // The first connection left Accept here. Resetting it makes a function moved by the one-sided
  // call visible.
  producer_->Consumer = Flow_DefaultProcess;
  ASSERT_EQ(Pin_Connect(&producer_->Base, PIN_OUT, nullptr, 0), ERR_NONE);
  EXPECT_TRUE(Holds(producer_->OutPeer, nullptr, 0));
  EXPECT_EQ(producer_->Consumer, &Flow_DefaultProcess);
  // An input without a packet function gives the output the unconnected one.
  other->Accept = nullptr;
  // Starts from Accept, so the default found below must have been written by this connection.
  producer_->Consumer = Accept;
  ASSERT_EQ(Pin_Connect(&producer_->Base, PIN_OUT, &other->Base, PIN_IN), ERR_NONE);
  EXPECT_EQ(producer_->Consumer, &Flow_DefaultProcess);
  // TearDown releases just the producer and the consumer, so this third node is released here.
  Node_Release(&other->Base);
}

TEST(Flow, DefaultProcessHoldsBackOnlyPacketsAheadOfTheClock) {
  // The limit lies between 655 and 656 ticks ahead: 1655 - 1000 passes, 1656 - 1000 is held back.
  // With both times at INT32_MAX the packet is 0 ticks ahead, yet adding the margin to the clock
  // would overflow and could make it look early. Negative clock values hold nothing back.
  struct Case {
    Tick now, packetTime;
    bool withPacket;
    ErrorCode want;
  } cases[] = {
      {1000, 1655, true, ERR_NONE},  // 40 ms ahead: dropped
      {1000, 1656, true, ERR_BUFFER_FULL},
      {1000, 0, true, ERR_NONE},
      {1000, 5000, false, ERR_NONE},  // no packet
      {-1, 100000, true, ERR_NONE},   // no running time
      {FLOW_TIME_SYNCING, 100000, true, ERR_NONE},
      {INT32_MAX, INT32_MAX, true, ERR_NONE},
      {0, INT32_MAX, true, ERR_BUFFER_FULL},
  };
  for (const Case& c : cases) {
    Packet p{};
    p.RefTime = c.packetTime;
    const FlowState s{DROP_NONE, c.now};
    EXPECT_EQ(Flow_DefaultProcess(nullptr, c.withPacket ? &p : nullptr, &s), c.want) << c.now << " " << c.packetTime;
  }
  Packet p{};
  // Without a flow state there is no clock to compare with, so the packet passes.
  EXPECT_EQ(Flow_DefaultProcess(nullptr, &p, nullptr), ERR_NONE);
}

}  // namespace
