// The fixture of the demuxer base's tests: a scripted demuxer (TSCR) over an
// instrumented source (TSTM), consumers on its streams, and the rounds of
// Fill and Process the player's threads would run.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "framework/context/advanced.h"
#include "framework/object/context.h"
#include "tests/engine/demux/demux_script.h"

namespace demux_test {

class DemuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = CreateContext();
    ASSERT_NE(ctx_, nullptr);
  }

  void TearDown() override {
    Close();
    EXPECT_TRUE(BlockPoolEmpty(ctx_)) << "a block was not given back";
    Context_Destroy(ctx_);
  }

  // Every block and BlockRef comes back with a reset; then the nodes go.
  void Close() {
    if (demuxer_) {
      EXPECT_EQ(Format_Reset(d(), nullptr), ERR_NONE);
      EXPECT_EQ(d()->BlocksInUse, 0);
      EXPECT_EQ(d()->RefsInUse, 0);
      EXPECT_EQ(script_.Violations, 0) << "a read did not give the source's bytes";
      Node_Release(&demuxer_->Base.Base);
      demuxer_ = nullptr;
    }
    for (Consumer* c : consumers_) {
      EXPECT_EQ(c->Log->BadData, 0) << "a packet's bytes are not the source's";
      Node_Release(&c->Base);
    }
    consumers_.clear();
    if (source_) Node_Release(&source_->Base.Base);
    source_ = nullptr;
  }

  Demuxer* d() { return &demuxer_->Base; }
  FormatReader* reader() { return Format_Primary(d()); }
  Node* node() { return &demuxer_->Base.Base; }

  // A scripted demuxer over a source of the script's size (config_.Size
  // when set), started with Set Input. probe: bytes of the source handed
  // over as probe data first (the source then continues after them).
  ErrorCode Open(int32_t probe = 0) {
    Close();
    if (config_.Size == 0) config_.Size = script_.End();
    source_ = reinterpret_cast<SourceStream*>(Node_Create(ctx_, kSourceClass));
    EXPECT_NE(source_, nullptr);
    source_->Config = &config_;
    demuxer_ = reinterpret_cast<ScriptDemuxer*>(Node_Create(ctx_, kScriptClass));
    EXPECT_NE(demuxer_, nullptr);
    demuxer_->S = &script_;
    if (probe > 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(probe));
      size_t got = 0;
      (void)Stream_Read(&source_->Base, bytes.data(), bytes.size(), &got);
      EXPECT_EQ(Node_Set(node(), FORMAT_PROBE_DATA, bytes.data(), got), ERR_NONE);
    }
    config_.Reads = config_.Seeks = 0;
    return Node_SetNode(node(), FORMAT_INPUT, &source_->Base.Base);
  }

  Consumer* Connect(int32_t stream, FourCC cls = kConsumerClass) {
    auto* c = reinterpret_cast<Consumer*>(Node_Create(ctx_, cls));
    EXPECT_NE(c, nullptr);
    consumers_.push_back(c);
    EXPECT_EQ(Pin_Connect(node(), FORMAT_STREAM_PIN + static_cast<uint32_t>(stream), &c->Base, kConsumerIn), ERR_NONE);
    return c;
  }

  void SetAdvanced(uint32_t id, Tick value) {
    Platform* p = Platform_Of(ctx_);
    ASSERT_NE(p->Advanced, nullptr);
    ASSERT_EQ(Node_Set(p->Advanced, id, &value, sizeof(value)), ERR_NONE);
  }

  ErrorCode Fill(int32_t limit = 64) {
    int32_t used = -1;
    const ErrorCode e = Demuxer_Fill(d(), limit, &used);
    EXPECT_EQ(used, d()->BlocksInUse);
    return e;
  }

  ErrorCode Process(Tick time, DemuxProcessState* out = nullptr) {
    DemuxProcessState state{time, 0, 0, 0};
    const ErrorCode e = Demuxer_Process(d(), &state);
    if (out) *out = state;
    return e;
  }

  // Process rounds at one clock time, filling whenever asked, until the
  // answer is neither 0 nor a request for data.
  ErrorCode Pump(Tick time, DemuxProcessState* out = nullptr) {
    int stalls = 0;
    for (int i = 0; i < 10000; ++i) {
      const ErrorCode e = Process(time, out);
      if (e == ERR_NEED_MORE_DATA) {
        if (Fill() == ERR_END_OF_FILE && ++stalls > 2) return e;
        continue;
      }
      stalls = 0;
      if (e != ERR_NONE && e != ERR_DROPPING) return e;
    }
    ADD_FAILURE() << "the demuxer never settled";
    return ERR_NONE;
  }

  // The first synchronisation; answers the time found.
  Tick Sync() {
    DemuxProcessState state{};
    EXPECT_EQ(Pump(-1, &state), ERR_SYNCHRONIZED);
    return state.Time;
  }

  Context* ctx_ = nullptr;
  Script script_;
  SourceConfig config_;
  SourceStream* source_ = nullptr;
  ScriptDemuxer* demuxer_ = nullptr;
  std::vector<Consumer*> consumers_;
};

}  // namespace demux_test
