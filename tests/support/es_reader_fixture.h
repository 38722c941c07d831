// A raw elementary-stream reader over a memory stream, its one stream
// connected to a decoder: the set-up the raw video readers' tests share,
// and the reading of every packet with its file position and time.
#ifndef VELMORA_TESTS_SUPPORT_ES_READER_FIXTURE_H
#define VELMORA_TESTS_SUPPORT_ES_READER_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/graph/codec.h"
#include "engine/demux/demux.h"
#include "framework/context/advanced.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/stream/stream.h"

namespace testsupport {

class EsReaderTest : public testing::Test {
 protected:
  // Registers the base classes and `classes`, opens `bytes` with the reader
  // class and connects its stream to the decoder's `codecPin`.
  void Open(std::initializer_list<const MetaEntry*> classes, std::string bytes, FourCC readerClass,
            FourCC codecClass, uint32_t codecPin) {
    ctx_ = Context_Create(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    for (const MetaEntry* block :
         {g_MemoryStreamClasses, g_StreamClasses, g_AdvancedClass, g_DemuxerClass, g_FlowClasses, g_CodecClasses})
      Class_Register(ctx_, block, nullptr);
    for (const MetaEntry* block : classes) Class_Register(ctx_, block, nullptr);
    bytes_ = std::move(bytes);
    input_ = Node_Create(ctx_, FOURCC("MEMS"));
    ASSERT_NE(input_, nullptr);
    auto* mem = reinterpret_cast<MemoryStream*>(input_);
    mem->Block = reinterpret_cast<const uint8_t*>(bytes_.data());
    mem->Size = bytes_.size();
    reader_ = Node_Create(ctx_, readerClass);
    codec_ = Node_Create(ctx_, codecClass);
    ASSERT_TRUE(reader_ && codec_);
    ASSERT_EQ(Node_Set(reader_, FORMAT_INPUT, &input_, sizeof(input_)), ERR_NONE);
    ASSERT_EQ(d()->StreamCount, 1);
    ASSERT_EQ(Pin_Connect(reader_, FORMAT_STREAM_PIN, codec_, codecPin), ERR_NONE);
  }
  void TearDown() override {
    if (reader_) Node_Release(reader_);
    if (codec_) Node_Release(codec_);
    if (input_) Node_Release(input_);
    if (ctx_) Context_Destroy(ctx_);
  }

  Demuxer* d() { return reinterpret_cast<Demuxer*>(reader_); }
  DemuxStream* stream() { return d()->Streams[0]; }

  // Reads every packet of the input into the stream's queue: (file
  // position, time) of each; the queue is emptied afterwards.
  std::vector<std::pair<filepos_t, Tick>> ReadAll() {
    std::vector<std::pair<filepos_t, Tick>> packets;
    const QueueEntry* tail = nullptr;
    for (int round = 0; round < 100; ++round) {
      int32_t blocks = 0;
      (void)Demuxer_Fill(d(), 64, &blocks);
      FormatReader* reader = Format_Primary(d());
      const filepos_t position = reader->Position;
      const ErrorCode e = d()->ReadPacket(d(), reader);
      if (e == ERR_END_OF_FILE) break;
      if (e == ERR_NEED_MORE_DATA) continue;
      EXPECT_EQ(e, ERR_NONE);
      QueueEntry* last = stream()->QueueTail;
      if (last && (packets.empty() || last != tail)) packets.emplace_back(position, last->Time);
      tail = last;
    }
    Format_FlushStream(d(), stream());
    return packets;
  }

  Context* ctx_ = nullptr;
  std::string bytes_;
  Node* input_ = nullptr;
  Node* reader_ = nullptr;
  Node* codec_ = nullptr;
};

}  // namespace testsupport

#endif
