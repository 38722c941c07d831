// A software IDCT engine in a Platform context, joined to a recording
// consumer, for the engine, reconstruction, quarter-sample and global
// motion tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/graph/flow.h"
#include "engine/output/output.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "platform/os/meminfo.h"
#include "devsupport/consumer_sink.h"
#include "video/idct/soft_idct.h"

namespace idct_test {

constexpr FourCC kSinkClass = FOURCC("TSNK");
constexpr uint32_t kSinkIn = testsupport::kConsumerSinkIn;

// What the consumer keeps: the packets it is given; it answers Busy
// (ERR_BUFFER_FULL) while Busy is set.
struct SinkState {
  int32_t Busy;
  int32_t Packets, NullPackets;
  Packet Last;
  FlowState LastState;
};
using Sink = testsupport::ConsumerSink<SinkState>;

inline ErrorCode SinkProcess(Node* node, const Packet* packet, const FlowState* state) {
  SinkState& s = reinterpret_cast<Sink*>(node)->Kept;
  if (s.Busy) return ERR_BUFFER_FULL;
  if (packet) {
    ++s.Packets;
    s.Last = *packet;
  } else {
    ++s.NullPackets;
  }
  if (state) s.LastState = *state;
  return ERR_NONE;
}

using SinkClass = testsupport::ConsumerSinkClass<SinkState, kSinkClass, SinkProcess>;

inline VideoFormat Yuv(int w, int h, uint32_t flags = PF_YUV420) {
  VideoFormat f{};
  f.Width = w;
  f.Height = h;
  f.Aspect = ASPECT_ONE;
  f.Pixel.Flags = flags;
  return f;
}

inline PackedMv Mv(int x, int y) {
  return static_cast<PackedMv>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

class SoftIdctTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Node_Release(node_);
    Node_Release(&sink_->Base);
    Context_Destroy(context_);
    PlatMem_SetFreePhysical(-1);
  }

  // An engine of the class, joined to the sink.
  SoftIdct* Make(FourCC cls = SOFT_IDCT_CLASS) {
    if (!context_) {
      context_ = Context_Create(nullptr, App_SetIdentity);
      for (const MetaEntry* block : {g_FlowClasses, g_IdctClass, g_SoftIdctClass, g_SoftIdctAspClass,
                                     static_cast<const MetaEntry*>(SinkClass::Block)})
        Class_Register(context_, block, nullptr);
      sink_ = reinterpret_cast<Sink*>(Node_Create(context_, kSinkClass));
    }
    Node_Release(node_);
    node_ = Node_Create(context_, cls);
    EXPECT_NE(node_, nullptr);
    EXPECT_EQ(Pin_Connect(node_, IDCT_OUTPUT, &sink_->Base, kSinkIn), ERR_NONE);
    return e();
  }

  // Set up as a codec over IDCT does: Mode, BufWidth, BufHeight, Format,
  // BufCount; answers the count read back.
  int32_t Configure(int w, int h, int buffers, uint32_t flags = PF_YUV420, int32_t mode = 0) {
    EXPECT_EQ(Node_SetInt(node_, IDCT_MODE, mode), ERR_NONE);
    EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_WIDTH, w), ERR_NONE);
    EXPECT_EQ(Node_SetInt(node_, IDCT_BUF_HEIGHT, h), ERR_NONE);
    const VideoFormat f = Yuv(w, h, flags);
    EXPECT_EQ(Node_Set(node_, IDCT_FORMAT, &f, sizeof(f)), ERR_NONE);
    (void)Node_SetInt(node_, IDCT_BUF_COUNT, buffers);
    return Node_GetInt(node_, IDCT_BUF_COUNT);
  }

  SoftIdct* e() { return reinterpret_cast<SoftIdct*>(node_); }
  Idct* idct() { return &e()->Base; }
  IdctMembers& m() { return e()->Base.M; }

  // The whole memory of buffer i (border included).
  std::vector<uint8_t> Bytes(int i) {
    const uint8_t* b = e()->Buf[i].Base;
    return std::vector<uint8_t>(b, b + e()->BufferBytes);
  }
  // Luma sample (x, y) of buffer i (picture coordinates).
  uint8_t& Luma(int i, int x, int y) { return e()->Buf[i].Base[(32 + y) * e()->S + 32 + x]; }
  // Fills the coded luma area of buffer i with fn(x, y) and its chroma with
  // a constant.
  template <typename Fn>
  void Paint(int i, Fn fn, uint8_t chroma = 128) {
    const int w = e()->S - 64, h = e()->H - 64;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Luma(i, x, y) = static_cast<uint8_t>(fn(x, y));
    std::memset(e()->Buf[i].Base + e()->LumaBytes, chroma, static_cast<size_t>(e()->BufferBytes - e()->LumaBytes));
  }

  Context* context_ = nullptr;
  Node* node_ = nullptr;
  Sink* sink_ = nullptr;
};

// A DC-only block of value v (pixels v on no prediction).
inline void Dc(int16_t* block, int v) {
  std::memset(block, 0, 128 * sizeof(int16_t));
  block[0] = static_cast<int16_t>(8 * v);
}

}  // namespace idct_test
