// The demuxer's two threads: Fill on an input thread while another thread
// processes and seeks, over a slow source (a few KB per read), for a few
// thousand rounds. Every packet must carry the source's bytes and every
// block must come back.
#include <gtest/gtest.h>

#include <atomic>

#include "framework/runtime/thread.h"
#include "tests/engine/demux/demux_script.h"

using namespace demux_test;

namespace {

struct InputThread {
  Demuxer* D;
  std::atomic<bool> Stop{false};
  std::atomic<int> Fills{0};
};

int FillLoop(void* p) {
  auto* t = static_cast<InputThread*>(p);
  while (!t->Stop.load()) {
    int32_t used = 0;
    const ErrorCode e = Demuxer_Fill(t->D, 12, &used);
    ++t->Fills;
    if (e != ERR_NONE) Thread_Sleep(e == ERR_NEED_MORE_DATA ? 0 : 1);
  }
  return 0;
}

TEST(DemuxThreads, FillRunsBesideProcessAndSeek) {
  Context* ctx = CreateContext();
  ASSERT_NE(ctx, nullptr);
  Script script;
  script.Streams = {ScriptStream{PACKET_VIDEO, static_cast<int32_t>(FOURCC("avc1"))}, ScriptStream{PACKET_AUDIO, 0x55}};
  for (int i = 0; i < 600; ++i) {
    const int32_t size = 200 + (i * 7919) % 9000;
    script.Frames.push_back({i % 3 == 0 ? 0 : 1, size, i * 400, TICK_NOT_SET, i % 6 == 0 ? PACKET_KEY : 0});
  }
  SourceConfig config;
  config.Size = script.End();
  config.Arrival = 3000;  // slow: a partial read answers ERR_NEED_MORE_DATA

  auto* source = reinterpret_cast<SourceStream*>(Node_Create(ctx, kSourceClass));
  auto* demuxer = reinterpret_cast<ScriptDemuxer*>(Node_Create(ctx, kScriptClass));
  Consumer* consumers[2];
  for (Consumer*& c : consumers) c = reinterpret_cast<Consumer*>(Node_Create(ctx, kConsumerClass));
  ASSERT_TRUE(source && demuxer && consumers[0] && consumers[1]);
  source->Config = &config;
  demuxer->S = &script;
  Demuxer* d = &demuxer->Base;
  ASSERT_EQ(Node_SetInt(&d->Base, FORMAT_BLOCK_LIMIT, 12), ERR_NONE);
  ASSERT_EQ(Node_SetNode(&d->Base, FORMAT_INPUT, &source->Base.Base), ERR_NONE);
  for (uint32_t i = 0; i < 2; ++i)
    ASSERT_EQ(Pin_Connect(&d->Base, FORMAT_STREAM_PIN + i, &consumers[i]->Base, kConsumerIn), ERR_NONE);

  InputThread input{d};
  Thread* thread = Thread_Create(FillLoop, &input);
  ASSERT_NE(thread, nullptr);
  Tick clock = -1;
  int syncs = 0, seeks = 0;
  for (int round = 0; round < 4000; ++round) {
    DemuxProcessState state{clock, round % 2, 0, 0};
    const ErrorCode e = Demuxer_Process(d, &state);
    if (e == ERR_SYNCHRONIZED) {
      ++syncs;
      clock = std::max<Tick>(state.Time, 0);
    } else if (clock >= 0) {
      clock += 200;
    }
    if (e == ERR_NEED_MORE_DATA) {
      // As the player does: wait until the input thread has filled once more.
      for (const int fills = input.Fills.load(); input.Fills.load() == fills;) Thread_Sleep(0);
    }
    // Seek now and then, by time and by position, and after the end.
    if (e == ERR_END_OF_FILE || round % 300 == 299) {
      const bool byTime = seeks % 2 == 0;
      const Tick time = byTime ? (round * 37) % 200000 : TICK_NOT_SET;
      const filepos_t position = byTime ? -1 : (round * 7717) % config.Size;
      const ErrorCode s = Demuxer_Seek(d, time, position, true);
      ASSERT_TRUE(s == ERR_NONE || s == ERR_NOT_READY) << s;
      if (s == ERR_NONE) {
        ++seeks;
        clock = -1;
      }
    }
  }
  input.Stop = true;
  EXPECT_TRUE(Thread_Join(thread, nullptr));

  printf("%d synchronisations, %d seeks, %d fills, %zu + %zu packets\n", syncs, seeks, input.Fills.load(),
         consumers[0]->Log->Packets().size(), consumers[1]->Log->Packets().size());
  EXPECT_GT(syncs, 5);
  EXPECT_GT(seeks, 5);
  EXPECT_GT(input.Fills.load(), 100);
  EXPECT_EQ(script.Violations, 0);
  for (Consumer* c : consumers) {
    EXPECT_GT(c->Log->Packets().size(), 50u);
    EXPECT_EQ(c->Log->BadData, 0);
  }
  EXPECT_EQ(Format_Reset(d, nullptr), ERR_NONE);
  EXPECT_EQ(d->BlocksInUse, 0);
  EXPECT_EQ(d->RefsInUse, 0);
  Node_Release(&d->Base);
  for (Consumer* c : consumers) Node_Release(&c->Base);
  Node_Release(&source->Base.Base);
  EXPECT_TRUE(BlockPoolEmpty(ctx));
  Context_Destroy(ctx);
}

// Times that are positions in the medium: at the first synchronisation the
// process thread reads the end of the input for the last time stamp while
// the input thread fills; the delivery then goes on where it was.
TEST(DemuxThreads, TheEndIsScannedWhileTheInputThreadFills) {
  Context* ctx = CreateContext();
  ASSERT_NE(ctx, nullptr);
  Script script;
  script.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  for (int i = 0; i < 400; ++i) script.Frames.push_back({0, 1000 + (i * 7919) % 3000, i * 400});
  SourceConfig config;
  config.Size = script.End();
  config.Arrival = 3000;

  auto* source = reinterpret_cast<SourceStream*>(Node_Create(ctx, kSourceClass));
  auto* demuxer = reinterpret_cast<ScriptDemuxer*>(Node_Create(ctx, kScriptClass));
  auto* consumer = reinterpret_cast<Consumer*>(Node_Create(ctx, kConsumerClass));
  ASSERT_TRUE(source && demuxer && consumer);
  source->Config = &config;
  demuxer->S = &script;
  Demuxer* d = &demuxer->Base;
  ASSERT_EQ(Node_SetInt(&d->Base, FORMAT_BLOCK_LIMIT, 12), ERR_NONE);
  ASSERT_EQ(Node_SetNode(&d->Base, FORMAT_INPUT, &source->Base.Base), ERR_NONE);
  d->AbsoluteTimes = 1;
  ASSERT_EQ(Pin_Connect(&d->Base, FORMAT_STREAM_PIN, &consumer->Base, kConsumerIn), ERR_NONE);

  InputThread input{d};
  Thread* thread = Thread_Create(FillLoop, &input);
  ASSERT_NE(thread, nullptr);
  ErrorCode e = ERR_NONE;
  for (int round = 0; round < 100000 && e != ERR_END_OF_FILE; ++round) {
    DemuxProcessState state{TICK_NOT_SET, 1, 0, 0};
    e = Demuxer_Process(d, &state);
    if (e == ERR_NEED_MORE_DATA)
      for (const int fills = input.Fills.load(); input.Fills.load() == fills;) Thread_Sleep(0);
  }
  input.Stop = true;
  EXPECT_TRUE(Thread_Join(thread, nullptr));

  EXPECT_EQ(e, ERR_END_OF_FILE);
  EXPECT_EQ(d->Duration, 399 * 400);
  EXPECT_EQ(consumer->Log->Packets().size(), script.Frames.size());
  EXPECT_EQ(consumer->Log->BadData, 0);
  EXPECT_EQ(script.Violations, 0);
  EXPECT_EQ(Format_Reset(d, nullptr), ERR_NONE);
  EXPECT_EQ(d->BlocksInUse, 0);
  Node_Release(&d->Base);
  Node_Release(&consumer->Base);
  Node_Release(&source->Base.Base);
  EXPECT_TRUE(BlockPoolEmpty(ctx));
  Context_Destroy(ctx);
}

}  // namespace
