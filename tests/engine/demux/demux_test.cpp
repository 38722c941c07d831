// The demuxer base: block reading and seeking, Fill, header steps, memory
// reclaim, delivery with drop levels, resynchronisation and the end of
// streams, played by a scripted format over an instrumented source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/context/advanced.h"
#include "framework/object/context.h"
#include "tests/engine/demux/demux_fixture.h"
#include "tests/platform/manual_clock.h"

using namespace demux_test;

namespace {

// --- block reading ------------------------------------------------------------------

TEST_F(DemuxTest, ReaderSeeksInsideTheBufferOrOnTheInput) {
  // One seek from a known state. inputSeek says whether the source itself has to be repositioned,
  // and inputAt where it then lands; -1 stands where the input is not moved.
  struct Case {
    const char* name;
    filepos_t readFirst;  // bytes parsed before the seek
    filepos_t target;
    int32_t align;
    bool inputSeek;
    filepos_t inputAt;
  };
  // Three blocks of 20 KB are queued before parsing starts, so after the
  // first byte the current block holds 20 KB and 40 KB are queued.
  const Case cases[] = {
      {"10 bytes back inside the current block", 30, 20, 1, false, -1},
      {"100 KB forward with 40 KB queued", 1, 1 + 100 * 1024, 1, false, -1},
      {"200 KB forward", 1, 1 + 200 * 1024, 1, true, 1 + 200 * 1024},
      {"back before the current block, aligned to 2048", 100 * 1024, 5000, 2048, true, 4096},
  };
  // 1 MB leaves room for the farthest target, 1 + 200 KB, so no case runs into the end of the
  // source.
  config_.Size = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening again for each case starts the reader from position 0 with nothing queued by the
    // case before.
    ASSERT_EQ(Open(), ERR_NONE);
    ASSERT_EQ(Node_SetInt(node(), FORMAT_SEEK_ALIGN, c.align), ERR_NONE);
    d()->ReadAheadThreshold = 0;  // every filled block is queued at once
    d()->ReadSize = 20 * 1024;
    // With the threshold at 0 and reads of 20 KB, three calls queue 60 KB in three separate
    // blocks.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Fill(), ERR_NONE);
    std::vector<uint8_t> skipped(static_cast<size_t>(c.readFirst));
    // The last case parses 100 KB although 60 KB are queued, so this read also has to make the
    // reader fetch more by itself.
    ASSERT_EQ(Reader_Read(reader(), skipped.data(), static_cast<int32_t>(c.readFirst)), c.readFirst);
    ASSERT_TRUE(MatchesSource(skipped.data(), c.readFirst, 0));
    // Taken after the open and the first read, so the difference below counts what the one Seek
    // does and nothing earlier.
    const int32_t seeks = config_.Seeks;

    ASSERT_EQ(reader()->Seek(reader(), c.target, SEEK_ORIGIN_START), ERR_NONE);
    // The 100 KB case goes beyond what is queued and still expects no input seek: a short forward
    // distance is read through, while 200 KB is worth moving the source.
    EXPECT_EQ(config_.Seeks - seeks, c.inputSeek ? 1 : 0);
    if (c.inputSeek) {
      EXPECT_EQ(config_.LastSeek, c.inputAt);
      // The source lands on an aligned position and the reader skips the rest inside the block.
      // For target 5000 and alignment 2048 the input goes to 4096 and Offset becomes 904.
      EXPECT_EQ(reader()->Offset, c.target - c.inputAt);
    }
    EXPECT_EQ(reader()->Position, c.target);
    // Checking the byte as well as Position catches a reader whose counters are right but whose
    // buffer belongs to another place in the source.
    EXPECT_EQ(reader()->Read8(reader()), SourceByte(c.target));
    EXPECT_EQ(reader()->Position, c.target + 1);
  }
}

// ReadBlocks hands out references into the blocks instead of copies. Each chain or slice taken
// here holds its own count on the blocks and has to be released separately.
TEST_F(DemuxTest, BlockRefsAreCutFromBlocksAndSlicedWithinTheChain) {
  config_.Size = 1 << 20;
  ASSERT_EQ(Open(), ERR_NONE);
  d()->ReadAheadThreshold = 0;
  d()->ReadSize = 20 * 1024;
  ASSERT_EQ(Fill(), ERR_NONE);
  ASSERT_EQ(Fill(), ERR_NONE);
  // 20450 bytes are consumed, which leaves the last 30 of the first 20 KB block as the current
  // ones.
  const int32_t first = 20 * 1024 - 30;
  ASSERT_EQ(Reader_Read(reader(), nullptr, first), first);

  // Only what the current block holds.
  BlockRef* rest = reader()->ReadBlocks(reader(), -100);
  // A negative length asks for up to that many bytes without leaving the current block: -100
  // yields the 30 bytes left there and no second piece.
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->Length, 30);
  EXPECT_EQ(rest->Next, nullptr);
  EXPECT_TRUE(MatchesSource(rest->Data, 30, first));
  // Tail runs from the start of the piece to the end of the block's full capacity, not to the end
  // of the 20 KB that were filled.
  EXPECT_EQ(rest->Tail, FORMAT_BLOCK_SIZE - first);
  Format_ReleaseBlockRefs(d(), rest);

  // 100 bytes from the next block onward, then slices of that chain.
  BlockRef* chain = reader()->ReadBlocks(reader(), 100);
  ASSERT_NE(chain, nullptr);
  // The 30 bytes above used up the first block, so a positive length of 100 starts at source
  // offset 20480, the first byte of the second block.
  EXPECT_EQ(Format_BlockRefsLength(chain), 100);
  struct Slice {
    int32_t offset, n, length;
  };
  // Offset and count within the 100 byte chain, and the length that remains after clipping. Offset
  // 90 with 50 asked leaves 10; offsets 100 and 120 leave nothing, and the result is then a null
  // chain.
  for (const Slice s : {Slice{0, 100, 100}, Slice{90, 50, 10}, Slice{20, 30, 30}, Slice{100, 5, 0}, Slice{120, 5, 0}}) {
    BlockRef* slice = Format_SliceBlockRefs(d(), chain, s.offset, s.n);
    EXPECT_EQ(Format_BlockRefsLength(slice), s.length) << s.offset << "+" << s.n;
    EXPECT_EQ(slice == nullptr, s.length == 0);
    // The chain still holds its blocks while a slice is alive, so a block in a slice has at least
    // two references. A lower count would mean that releasing one of them frees data the other
    // still uses.
    for (const BlockRef* r = slice; r; r = r->Next) EXPECT_EQ(r->Block->RefCount >= 2, true);
    if (slice) {
      EXPECT_TRUE(MatchesSource(slice->Data, slice->Length, 20 * 1024 + s.offset));
    }
    // This also runs for the two empty slices, so the release has to accept a null chain.
    Format_ReleaseBlockRefs(d(), slice);
  }
  Format_ReleaseBlockRefs(d(), chain);
}

// Bytes beyond the end count as 0xFF when a value is put together, so a value lying wholly beyond
// the end comes out as -1. Position stops at the size of the source and does not count the missing
// bytes.
TEST_F(DemuxTest, ComposedReadsPastTheEndReadMinusOneBytes) {
  config_.Size = 6;
  // Widening to 32 unsigned bits first keeps a shift by 24 from overflowing a signed int.
  const auto b = [](filepos_t p) { return static_cast<uint32_t>(SourceByte(p)); };
  struct Case {
    const char* name;
    int32_t skip;
    int64_t (*read)(FormatReader*);
    int64_t want;
    filepos_t positionAfter;
  };
  // The expected values are built from the source bytes. With bytes 4 and 5 left, BE32 has them on
  // top and 0xFFFF below, while LE32 has them at the bottom. The plain 64-bit reads return one
  // 32-bit half, sign-extended: LE64 from offset 2 gives bytes 2 to 5, BE64 from offset 0 gives
  // bytes 4 and 5 followed by two missing ones. The full variant keeps all eight places.
  const Case cases[] = {
      {"BE32 with two bytes left", 4, [](FormatReader* r) -> int64_t { return r->ReadBE32(r); },
       static_cast<int32_t>(b(4) << 24 | b(5) << 16 | 0xFFFF), 6},
      {"LE32 with two bytes left", 4, [](FormatReader* r) -> int64_t { return r->ReadLE32(r); },
       static_cast<int32_t>(0xFFFF0000u | b(5) << 8 | b(4)), 6},
      {"BE16 with two bytes left", 4, [](FormatReader* r) -> int64_t { return r->ReadBE16(r); },
       static_cast<int32_t>(b(4) << 8 | b(5)), 6},
      {"Read8 at the end", 6, [](FormatReader* r) -> int64_t { return r->Read8(r); }, -1, 6},
      {"BE32 at the end", 6, [](FormatReader* r) -> int64_t { return r->ReadBE32(r); }, -1, 6},
      {"LE64 keeps the first four bytes", 2, [](FormatReader* r) -> int64_t { return r->ReadLE64(r); },
       static_cast<int32_t>(b(5) << 24 | b(4) << 16 | b(3) << 8 | b(2)), 6},
      {"BE64 keeps the last four bytes", 0, [](FormatReader* r) -> int64_t { return r->ReadBE64(r); },
       static_cast<int32_t>(b(4) << 24 | b(5) << 16 | 0xFFFF), 6},
      {"full BE64", 2, Reader_ReadBE64Full,
       static_cast<int64_t>(uint64_t{b(2)} << 56 | uint64_t{b(3)} << 48 | uint64_t{b(4)} << 40 | uint64_t{b(5)} << 32 |
                            0xFFFFFFFFu),
       6},
      {"a read of 10 bytes gets 6", 0, [](FormatReader* r) -> int64_t { uint8_t x[10]; return r->Read(r, x, 10); }, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(), ERR_NONE);
    FormatReader* r = reader();
    // A null destination skips the bytes but still returns how many were passed.
    ASSERT_EQ(Reader_Read(r, nullptr, c.skip), c.skip);
    // Before the read the end must not be reported while bytes remain. The cases that skip all 6
    // bytes are left out, since they already stand at the end.
    EXPECT_FALSE(c.skip < 6 && r->Eof(r));
    EXPECT_EQ(c.read(r), c.want);
    // The end is reported as soon as the last byte is consumed. The BE16 case takes exactly bytes
    // 4 and 5, misses nothing and still leaves the reader at the end.
    EXPECT_TRUE(r->Eof(r));
    EXPECT_EQ(r->Position, c.positionAfter);
    EXPECT_EQ(r->Available(r), READER_AVAILABLE_AT_END);
  }
  // Skips of nothing or backwards do nothing.
  FormatReader* r = reader();
  // The reader is the one left by the last case, standing at the end, so a backward skip that took
  // effect would show as a position of 1 instead of 6.
  const filepos_t at = r->Position;
  r->Skip(r, 0);
  r->Skip(r, -5);
  EXPECT_EQ(r->Position, at);
}

// Fill has to tell its caller apart three outcomes: full, which is answered without touching the
// input; broken, with several causes folded into one code; and waiting, which is passed on
// unchanged.
TEST_F(DemuxTest, FillStopsAtTheLimitAndFoldsReadErrors) {
  config_.Size = 1 << 20;
  ASSERT_EQ(Open(), ERR_NONE);
  // Two blocks: the second Fill that starts a block reaches the limit.
  ErrorCode e = ERR_NONE;
  // The bound of 8 turns a limit that is never reached into a failed expectation instead of an
  // endless loop.
  for (int i = 0; i < 8 && e == ERR_NONE; ++i) e = Fill(2);
  EXPECT_EQ(e, ERR_BUFFER_FULL);
  EXPECT_EQ(d()->BlocksInUse, 2);
  const int32_t reads = config_.Reads;
  EXPECT_EQ(Fill(2), ERR_BUFFER_FULL);
  EXPECT_EQ(config_.Reads, reads) << "Fill read although the limit was reached";

  // Four different failures of the input all come out as ERR_DEVICE, so callers have a single code
  // to handle.
  for (ErrorCode failure : {ERR_TIMEOUT, ERR_READ, ERR_WRITE, ERR_DEVICE}) {
    config_.FailWith = failure;
    EXPECT_EQ(Fill(), ERR_DEVICE) << failure;
  }
  config_.FailWith = ERR_NEED_MORE_DATA;
  // This is no failure but a source that has nothing yet. If it were folded like the others, a
  // slow input would look like a broken one.
  EXPECT_EQ(Fill(), ERR_NEED_MORE_DATA);
  config_.FailWith = ERR_NONE;
  // The earlier errors leave nothing behind: once the input works again, the same reader goes on
  // filling.
  EXPECT_EQ(Fill(), ERR_NONE);

  // A short input ends: its last block is queued.
  config_ = SourceConfig{};
  config_.Size = 10000;
  ASSERT_EQ(Open(), ERR_NONE);
  // The call that meets the end reports it at once, yet the 10000 bytes it got are already queued.
  // A caller must still parse what is queued after seeing this code.
  EXPECT_EQ(Fill(), ERR_END_OF_FILE);
  EXPECT_EQ(reader()->Queued, 10000);
  // A read larger than what remains is cut to the 10000 bytes there are and returns that count,
  // not an error.
  EXPECT_EQ(Reader_Read(reader(), nullptr, 20000), 10000);
  EXPECT_TRUE(reader()->Eof(reader()));
}

TEST_F(DemuxTest, SeekAlignIsAPowerOfTwoUpToOneMegabyte) {
  ASSERT_EQ(Open(), ERR_NONE);
  // Pairs of the value set and the value read back. 3000 is no power of two, 0 and negative values
  // are out of range and 0x200000 exceeds 1 MB; these fall back to 1, which means no alignment.
  const int32_t cases[][2] = {{2048, 2048}, {1, 1},        {4096, 4096},       {3000, 1},
                              {0, 1},       {-4096, 1},    {0x100000, 0x100000}, {0x200000, 1}};
  for (const auto& c : cases) {
    // An unsuitable value is replaced, not refused, so the set succeeds for each pair and only
    // reading the value back shows what was kept.
    ASSERT_EQ(Node_SetInt(node(), FORMAT_SEEK_ALIGN, c[0]), ERR_NONE);
    EXPECT_EQ(Node_GetInt(node(), FORMAT_SEEK_ALIGN), c[1]) << c[0];
  }
}

// The three modes differ in what they may override. FILL gives up at the limit or the memory
// reserve, FORCE ignores both, and NEED gets its block at the limit by exceeding it or by dropping
// queued packets, depending on whether there is a clock.
TEST_F(DemuxTest, BlocksComeFromTheAllocatorByMode) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}, ScriptStream{PACKET_AUDIO, 0x55}};
  // The frames alternate between the two streams and are 100 ticks apart, so both queues are
  // filled and each has a later packet to move up when its head is dropped.
  for (int i = 0; i < 12; ++i) script_.Frames.push_back({i % 2, 8000, i * 100});
  config_.Size = 1 << 20;
  ASSERT_EQ(Open(), ERR_NONE);
  Connect(0);
  Connect(1);
  ASSERT_EQ(Node_SetInt(node(), FORMAT_BLOCK_LIMIT, 2), ERR_NONE);

  // Fill: only below the limit, and only while the memory reserve holds.
  BufferBlock* a = Format_AllocBlock(d(), FORMAT_ALLOC_FILL);
  BufferBlock* b = Format_AllocBlock(d(), FORMAT_ALLOC_FILL);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Format_AllocBlock(d(), FORMAT_ALLOC_FILL), nullptr) << "at the limit";
  BufferBlock* forced = Format_AllocBlock(d(), FORMAT_ALLOC_FORCE);
  EXPECT_NE(forced, nullptr) << "probe data and header steps go beyond the limit";
  // Three blocks are given back but the limit is 2, so two are kept for reuse and the third is not
  // cached.
  for (BufferBlock* x : {a, b, forced}) Format_ReleaseBlock(d(), x);
  EXPECT_EQ(d()->FreeBlockCount, 2) << "cached up to the limit";
  (void)Format_Reclaim(d(), 0);  // no cached block
  // One byte less than the reserve plus one block: taking a block would cut into the reserve, so
  // FILL has to refuse although the block limit is not reached.
  PlatMem_SetFreePhysical(MEM_RESERVE + FORMAT_BLOCK_SIZE - 1);
  EXPECT_EQ(Format_AllocBlock(d(), FORMAT_ALLOC_FILL), nullptr) << "the reserve is kept";
  BufferBlock* below = Format_AllocBlock(d(), FORMAT_ALLOC_FORCE);
  EXPECT_NE(below, nullptr) << "forced blocks ignore the reserve";
  Format_ReleaseBlock(d(), below);
  // Back to 4 GB free, so that the steps below depend on the block limit alone.
  PlatMem_SetFreePhysical(int64_t{1} << 32);

  // A reader that must have data at the limit goes beyond it without a
  // clock (every packet is delivered); with one it drops the oldest queued
  // packet of every stream.
  ASSERT_EQ(Node_SetInt(node(), FORMAT_BLOCK_LIMIT, 64), ERR_NONE);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Fill(), ERR_NONE);
  // Eight packets from two alternating streams put four in each queue. They hold references to
  // their blocks, which keeps those blocks in use.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Format_ReadPacket(d(), reader()), ERR_NONE);
  (void)Format_Reclaim(d(), 0);  // no cached block
  // Setting the limit to the present use makes the next request the first one beyond it, however
  // many blocks the packets above happen to occupy.
  ASSERT_EQ(Node_SetInt(node(), FORMAT_BLOCK_LIMIT, d()->BlocksInUse), ERR_NONE);
  // The heads are noted by time so that a drop shows as a later head. The first two frames carry
  // the times 0 and 100.
  const Tick oldest[2] = {d()->Streams[0]->QueueHead->Time, d()->Streams[1]->QueueHead->Time};
  const int32_t noClock = d()->NoClock;
  d()->NoClock = 1;
  BufferBlock* beyond = Format_AllocBlock(d(), FORMAT_ALLOC_NEED);
  ASSERT_NE(beyond, nullptr);
  // The extra block is given back and then reclaimed from the cache; left there, it could satisfy
  // the second request without any drop.
  Format_ReleaseBlock(d(), beyond);
  (void)Format_Reclaim(d(), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(d()->Streams[i]->QueueHead->Time, oldest[i]) << "nothing dropped";
  d()->NoClock = 0;
  BufferBlock* needed = Format_AllocBlock(d(), FORMAT_ALLOC_NEED);
  // Put back before the assertion, which may leave the test early.
  d()->NoClock = noClock;
  ASSERT_NE(needed, nullptr);
  Format_ReleaseBlock(d(), needed);
  for (int i = 0; i < 2; ++i) {
    const DemuxStream* st = d()->Streams[i];
    // One packet is dropped from each stream, not the whole queue. The new head is later than the
    // old one, and the stream is marked very late so that its consumer learns of the gap.
    ASSERT_NE(st->QueueHead, nullptr);
    EXPECT_GT(st->QueueHead->Time, oldest[i]);
    EXPECT_EQ(st->FlowState.DropLevel, DROP_VERY_LATE);
  }
}

// An input that can be waited on makes Fill return without blocking. A partly filled block is then
// kept back to collect more data, but no longer than 500 units of the clock, so a slow source
// still gets parsed.
TEST_F(DemuxTest, NonBlockingInputsQueuePartialBlocksAfterTheirDeadline) {
  // The clock wraps while the block waits: its deadline lies past zero.
  testsupport::ManualClock clock(0xFFFFFF00u);
  config_.Size = 1 << 20;
  // Each read brings 5000 bytes, so the three Fill calls below collect 15000 in one partial block.
  config_.Arrival = 5000;
  config_.JoinsWait = true;
  ASSERT_EQ(Open(), ERR_NONE);
  ASSERT_EQ(Demuxer_PrepareWait(d(), nullptr), ERR_NONE);
  EXPECT_EQ(d()->NonBlocking, 1);
  EXPECT_EQ(Fill(), ERR_NEED_MORE_DATA);
  EXPECT_EQ(reader()->Queued, 0) << "a partial block waits for its deadline";
  // One short of the deadline: the second 5000 bytes join the block, but nothing is queued yet.
  clock.Advance(499);
  EXPECT_EQ(Fill(), ERR_NEED_MORE_DATA);
  EXPECT_EQ(reader()->Queued, 0);
  clock.Advance(1);
  EXPECT_EQ(Fill(), ERR_NEED_MORE_DATA);
  // The third call reaches the deadline and queues the three arrivals together. The code returned
  // stays ERR_NEED_MORE_DATA, so it says nothing about whether something was queued.
  EXPECT_EQ(reader()->Queued, 15000);
  ASSERT_NE(reader()->PartialBlock, nullptr) << "the next partial block is taken at once";
  EXPECT_EQ(reader()->PartialBlock->Length, 0);
  std::vector<uint8_t> bytes(15000);
  ASSERT_EQ(Reader_Read(reader(), bytes.data(), 15000), 15000);
  EXPECT_TRUE(MatchesSource(bytes.data(), 15000, 0));
}

// Two streams that lie far apart would make a single reader seek back and forth. The second then
// gets its own reader over a duplicate of the input, while streams that overlap share the first.
TEST_F(DemuxTest, DistantStreamsArePlacedOnTheSecondReader) {
  struct Case {
    const char* name;
    ScriptStream first, second;
    filepos_t secondFirst, secondEnd;
    bool secondOnSecondary;
  };
  const ScriptStream audio{PACKET_AUDIO, 0x55};
  const ScriptStream video{PACKET_VIDEO, static_cast<int32_t>(FOURCC("avc1"))};
  ScriptStream still = video;
  // The same video stream marked as a still picture. It goes to the second reader even where its
  // range overlaps the audio.
  still.PixelFlags = PF_STILL;
  const Case cases[] = {
      {"far apart", audio, video, 5 << 20, 6 << 20, true},
      {"overlapping and near", audio, video, 1000, 110000, false},
      {"a still picture beside audio", audio, still, 1000, 110000, true},
  };
  config_.Size = 8 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_.Streams = {c.first, c.second};
    // The counter lives in the shared config and survives Open, so it is cleared to count the
    // duplicates of one case.
    config_.Duplicates = 0;
    ASSERT_EQ(Open(), ERR_NONE);
    // Stream 0 covers the first 100000 bytes and stays on the main reader. The choice for stream 1
    // is made against this range, so it has to be placed first.
    Format_PlaceStream(d(), 0, 0, 100000);
    Format_PlaceStream(d(), 1, c.secondFirst, c.secondEnd);
    EXPECT_EQ(d()->Streams[0]->Reader, reader());
    EXPECT_EQ(d()->Streams[1]->Reader == Format_Secondary(d()), c.secondOnSecondary);
    EXPECT_EQ(config_.Duplicates, c.secondOnSecondary ? 1 : 0);
    // The rest needs a second reader, which the overlapping case never creates.
    if (!c.secondOnSecondary) continue;
    FormatReader* second = Format_Secondary(d());
    EXPECT_GT(second->Weight, 0);
    // Both readers are filled, the one holding less first.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(Fill(), ERR_NONE);
    EXPECT_GT(reader()->Queued, 0);
    EXPECT_GT(second->Queued, 0);
    // The duplicate has its own position: seeking it to 5 MB or to 1000 must give the bytes found
    // there, whatever the main reader has queued.
    ASSERT_EQ(second->Seek(second, c.secondFirst, SEEK_ORIGIN_START), ERR_NONE);
    std::vector<uint8_t> bytes(64);
    ASSERT_EQ(Reader_Read(second, bytes.data(), 64), 64);
    EXPECT_TRUE(MatchesSource(bytes.data(), 64, c.secondFirst));
  }
}

// --- header steps -------------------------------------------------------------------

TEST_F(DemuxTest, HeaderStepsWaitForTheirBytesAndRunInOrder) {
  script_.UseSteps = true;
  config_.Size = 1 << 20;
  // Each read delivers 600 bytes. Together with the 600 probe bytes the totals are 1200 and then
  // 1800, which cross the awaited 1000 and 1500 one at a time.
  config_.Arrival = 600;
  ASSERT_EQ(Open(600), ERR_NONE);  // A runs; 600 bytes are there, 1000 are awaited
  EXPECT_EQ(script_.Log, (std::vector<std::string>{"A"}));
  // With 1 as the second argument the call reports that bytes are missing and leaves the input
  // alone, as the read count below shows.
  EXPECT_EQ(Demuxer_ReadAhead(d(), 1), ERR_NEED_MORE_DATA);
  EXPECT_EQ(config_.Reads, 0);

  // 1200 bytes: B runs; it waits for 1500 and asks for D, which comes
  // before C.
  EXPECT_EQ(Demuxer_ReadAhead(d(), 0), ERR_NEED_MORE_DATA);
  EXPECT_EQ(script_.Log, (std::vector<std::string>{"A", "B"}));
  // The total is now 1800, more than the 1500 awaited. D was asked for by B and therefore runs
  // ahead of C, which was waiting already.
  EXPECT_EQ(Demuxer_ReadAhead(d(), 0), ERR_NONE);
  EXPECT_EQ(script_.Log, (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_EQ(config_.Reads, 2);

  // The probe bytes and what was read after them are one run of the source.
  std::vector<uint8_t> bytes(1800);
  // 600 probe bytes and two reads of 600. The steps ran on the same buffered data without using it
  // up, so parsing can still begin at byte 0.
  ASSERT_EQ(Reader_Read(reader(), bytes.data(), 1800), 1800);
  EXPECT_TRUE(MatchesSource(bytes.data(), 1800, 0));
}

// --- memory reclaim -------------------------------------------------------------------

TEST_F(DemuxTest, ReclaimGivesCachedBlocksFirstThenTheReadAhead) {
  config_.Size = 1 << 20;
  ASSERT_EQ(Open(), ERR_NONE);
  BufferBlock* blocks[3];
  // FORCE is used so that neither the block limit nor the free memory decides whether the three
  // blocks exist.
  for (BufferBlock*& b : blocks) ASSERT_NE(b = Format_AllocBlock(d(), FORMAT_ALLOC_FORCE), nullptr);
  for (BufferBlock* b : blocks) Format_ReleaseBlock(d(), b);
  ASSERT_EQ(d()->FreeBlockCount, 3);

  // The answer is -1 when something was freed. Otherwise it is the next level to try, so a caller
  // climbs from 0 to 100 to 200 and takes from the demuxer what costs least first.
  EXPECT_EQ(Format_Reclaim(d(), 0), -1);
  EXPECT_EQ(d()->FreeBlockCount, 0);
  EXPECT_EQ(Format_Reclaim(d(), 0), 100);
  EXPECT_EQ(Format_Reclaim(d(), 100), 200);

  // Level 200: the queued read-ahead goes back to the input.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Fill(), ERR_NONE);
  // Four fills make two full blocks. Nothing has been parsed, so they are pure read-ahead and can
  // be fetched again.
  ASSERT_EQ(reader()->Queued, 2 * FORMAT_BLOCK_SIZE);
  EXPECT_EQ(Format_Reclaim(d(), 200), -1);
  EXPECT_EQ(reader()->Queued, 0);
  EXPECT_EQ(d()->BlocksInUse, 0);
  // Throwing the queue away is lossless only because the input goes back to the first unparsed
  // byte, here 0.
  EXPECT_EQ(config_.LastSeek, 0);
  // 200 is the last level shown here: with nothing left to free, it answers with itself and not
  // with a higher one.
  EXPECT_EQ(Format_Reclaim(d(), 200), 200);
  std::vector<uint8_t> bytes(100);
  ASSERT_EQ(Reader_Read(reader(), bytes.data(), 100), 100);
  EXPECT_TRUE(MatchesSource(bytes.data(), 100, 0)) << "read-ahead given back was lost";

  // The constructor put the demuxer on the context's reclaim list.
  BufferBlock* cached = Format_AllocBlock(d(), FORMAT_ALLOC_FORCE);
  Format_ReleaseBlock(d(), cached);
  ASSERT_EQ(d()->FreeBlockCount, 1);
  // This goes through the context instead of the demuxer and reports true because the cached block
  // could be freed.
  EXPECT_TRUE(Reclaim_Run(ctx_));
  EXPECT_EQ(d()->FreeBlockCount, 0);
  // ... and the destructor took it off (ASan would see the freed demuxer).
  Close();
  EXPECT_FALSE(Reclaim_Run(ctx_));
}

// --- delivery ----------------------------------------------------------------------------

TEST_F(DemuxTest, DropLevelsFollowTheLatenessAgainstPlayTime) {
  // One packet offered at play time 10000. held means that it is too early to be delivered at all,
  // and dropLevel is what the consumer is told if it is delivered.
  struct Case {
    int32_t type;
    Tick time;
    bool held;
    int32_t dropLevel;
  };
  const Case cases[] = {
      {PACKET_AUDIO, 8000, false, DROP_NONE},     {PACKET_AUDIO, 7999, false, DROP_LATE},
      {PACKET_AUDIO, 3999, false, DROP_VERY_LATE}, {PACKET_VIDEO, 18192, false, DROP_NONE},
      {PACKET_VIDEO, 18193, true, DROP_NONE},     {PACKET_VIDEO, 4000, false, DROP_LATE},
  };
  // With 2000 and 4000 at play time 10000, a packet at 8000 is exactly 2000 late and still in
  // time, and 7999 is late. Very late begins beyond the sum of 6000, so 4000 is late and 3999 very
  // late. Video is held when it is more than 8192 ticks ahead, which 18192 is not and 18193 is.
  SetAdvanced(ADVP_DROP_TOL, 2000);
  SetAdvanced(ADVP_SKIP_TOL, 4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.time);
    script_ = Script{};
    // A byte rate: the work after the first synchronisation sends nothing more.
    script_.Streams = {
        ScriptStream{c.type, c.type == PACKET_VIDEO ? static_cast<int32_t>(FOURCC("avc1")) : 0x55, 0, 0, 1000}};
    // The first frame at time 0 is used up by the synchronisation; the second one carries the time
    // under test.
    script_.Frames = {{0, 1000, 0}, {0, 1000, c.time}};
    ASSERT_EQ(Open(), ERR_NONE);
    Consumer* consumer = Connect(0);
    ASSERT_EQ(Sync(), 0);
    ASSERT_EQ(consumer->Log->Packets().size(), 1u);

    (void)Pump(10000);
    const std::vector<Call> sent = consumer->Log->Packets();
    // Two packets alone would not prove the right one arrived, so the time is compared too.
    const bool delivered = sent.size() == 2 && sent[1].RefTime == c.time;
    EXPECT_EQ(delivered, !c.held);
    if (delivered) {
      EXPECT_EQ(sent[1].DropLevel, c.dropLevel);
      // The consumer is given the play time of the call, from which it can work out the lateness
      // itself.
      EXPECT_EQ(sent[1].CurrTime, 10000);
    }
    if (c.held) {
      ASSERT_FALSE(consumer->Log->Calls.empty());
      // A call without a packet has two meanings, told apart by the state: without a state the
      // packet is held, with one the stream has ended.
      EXPECT_FALSE(consumer->Log->Calls.back().HasPacket) << "a held packet is announced by a call without one";
      EXPECT_FALSE(consumer->Log->Calls.back().HasState) << "which is not the end of the stream";
      // One tick later it is no longer too far ahead.
      (void)Pump(10001);
      // At 10001 the packet at 18193 is exactly 8192 ahead, which is within the bound, and the
      // same packet goes out.
      ASSERT_EQ(consumer->Log->Packets().size(), 2u);
      EXPECT_EQ(consumer->Log->Packets()[1].RefTime, c.time);
    }
  }
}

TEST_F(DemuxTest, EndAtOnceOffHoldsTheEndUntilFiveSeconds) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  script_.Frames = {{0, 500, 0}, {0, 500, 16384}, {0, 500, 32768}};
  ASSERT_EQ(Open(), ERR_NONE);
  ASSERT_EQ(Node_SetBool(node(), FORMAT_END_AT_ONCE, false), ERR_NONE);
  Consumer* consumer = Connect(0);
  Sync();
  const Tick threeSeconds = 3 * TICKSPERSEC;
  // The packets at 0, 1 and 2 seconds are all delivered and the source is used up, yet the answer
  // stays ERR_BUFFER_FULL, so the caller keeps coming back instead of stopping.
  EXPECT_EQ(Pump(threeSeconds), ERR_BUFFER_FULL);
  EXPECT_EQ(consumer->Log->Packets().size(), 3u);
  // At 16384 ticks a second, five seconds are 81920 ticks, so 81919 is the last moment at which
  // the end is still kept back.
  for (Tick t : {threeSeconds, Tick{81919}}) {
    EXPECT_EQ(Process(t), ERR_BUFFER_FULL) << t;
    EXPECT_TRUE(consumer->Log->Calls.back().HasPacket) << "the end was told before 5 s";
  }
  EXPECT_EQ(Process(81920), ERR_END_OF_FILE);
  EXPECT_FALSE(consumer->Log->Calls.back().HasPacket);
}

TEST_F(DemuxTest, AfterASeekUntimedPacketsWaitForATimedOne) {
  script_.Streams = {ScriptStream{PACKET_VIDEO, static_cast<int32_t>(FOURCC("avc1"))}};
  // Frames of 700 bytes each, so frame n starts at n * 700. Frames 1, 2 and 4 have no time and are
  // no key frames.
  script_.Frames = {{0, 700, 0}, {0, 700, TICK_NOT_SET, TICK_NOT_SET, 0}, {0, 700, TICK_NOT_SET, TICK_NOT_SET, 0},
                    {0, 700, 1000}, {0, 700, TICK_NOT_SET, TICK_NOT_SET, 0}, {0, 700, 2000}};
  ASSERT_EQ(Open(), ERR_NONE);
  Consumer* consumer = Connect(0);
  Sync();
  // Drops what the first synchronisation delivered, so that the list below holds just what follows
  // the seek.
  consumer->Log->Calls.clear();

  ASSERT_EQ(Demuxer_Seek(d(), TICK_NOT_SET, 700, true), ERR_NONE);  // onto the first untimed frame
  // The seek lands on frame 1, but a position in time is needed to restart. Frames 1 and 2 are
  // passed over, and the time of frame 3 becomes the new start.
  EXPECT_EQ(Sync(), 1000);
  (void)Pump(2000);
  std::vector<Tick> times;
  for (const Call& c : consumer->Log->Packets()) times.push_back(c.RefTime);
  // The untimed frame 4 does arrive: once a timed packet has set the start, later ones may come
  // without a time.
  EXPECT_EQ(times, (std::vector<Tick>{1000, TICK_NOT_SET, 2000}));
  EXPECT_EQ(consumer->Log->Packets()[0].Source, 3 * 700);
}

TEST_F(DemuxTest, TimesThatRestartAtZeroContinueFromTheLastTime) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  script_.Frames = {{0, 400, 0}, {0, 400, 16384}, {0, 400, 32768}, {0, 400, 0}, {0, 400, 8192}};
  ASSERT_EQ(Open(), ERR_NONE);
  Consumer* consumer = Connect(0);
  Sync();
  // The whole list goes out at play time 0, although the last audio packet lies 40960 ticks ahead.
  EXPECT_EQ(Pump(0), ERR_END_OF_FILE);
  std::vector<Tick> times;
  for (const Call& c : consumer->Log->Packets()) times.push_back(c.RefTime);
  // The fourth frame says 0 after 32768, which is taken as a restart. From there 32768 is added,
  // so 0 becomes 32768 and 8192 becomes 40960, and the consumer never sees time run backwards.
  EXPECT_EQ(times, (std::vector<Tick>{0, 16384, 32768, 32768, 40960}));
  EXPECT_EQ(d()->TimeOffset, 32768);
}

TEST_F(DemuxTest, InputEndingWhileSynchronisingSynchronisesAtTheDuration) {
  script_.Streams = {ScriptStream{PACKET_VIDEO, static_cast<int32_t>(FOURCC("avc1"))}};
  // Frames of stream -1 belong to no stream: they are bytes in the source that never become a
  // packet.
  script_.Frames = {{-1, 5000}, {-1, 5000}};  // nothing for the stream
  script_.Duration = 5 * TICKSPERSEC;
  ASSERT_EQ(Open(), ERR_NONE);
  Consumer* output = Connect(0, kVideoConsumerClass);
  // Without any timed packet there is no start to find. The end of the input settles it at the
  // duration, since waiting on would leave the demuxer synchronising forever.
  EXPECT_EQ(Sync(), 5 * TICKSPERSEC);
  EXPECT_EQ(output->Log->Clears, 1) << "the video outputs are cleared";
  EXPECT_EQ(d()->ResyncPending, 0);
}

TEST_F(DemuxTest, TheSixtyThirdStreamIsRefused) {
  // One more than fits. Opening still succeeds with the streams up to the limit, so a file with
  // too many streams stays playable.
  script_.Streams.assign(63, ScriptStream{});
  ASSERT_EQ(Open(), ERR_NONE);
  EXPECT_EQ(d()->StreamCount, FORMAT_MAX_STREAMS);
  EXPECT_EQ(Node_GetInt(node(), FORMAT_STREAM_COUNT), FORMAT_MAX_STREAMS);
  // At the limit the answer is null, which a format has to check before it fills in the new
  // stream.
  EXPECT_EQ(Format_AddStream(d(), sizeof(DemuxStream)), nullptr);
}

// A whole list through four consumers: copies of packets that span blocks,
// fragments, a subtitle that is cleared at its end time, PCM that is always
// copied, the end of every stream.
TEST_F(DemuxTest, PlaysAPacketListWithItsTimesKeysAndPieces) {
  script_.Streams = {ScriptStream{PACKET_VIDEO, static_cast<int32_t>(FOURCC("avc1"))},
                     ScriptStream{PACKET_AUDIO, 0x55, /*Fragmented=*/1},
                     ScriptStream{PACKET_SUBTITLE, static_cast<int32_t>(FOURCC("SRT "))},
                     ScriptStream{PACKET_AUDIO, WAVE_FORMAT_PCM, /*Fragmented=*/1}};
  // The frames lie one after another in the source, starting at 0, 40000, 110000, 110050, 113050
  // and 133050. The expected source offsets below come from these sums.
  script_.Frames = {{0, 40000, 0, TICK_NOT_SET, PACKET_KEY}, {1, 70000, 0},
                    {2, 50, 100, 2000},                     {3, 3000, 0},
                    {0, 20000, 655, TICK_NOT_SET, 0},        {0, 30000, 1310, TICK_NOT_SET, PACKET_KEY}};
  int changes = 0;
  ASSERT_EQ(Open(), ERR_NONE);
  DemuxHook hook{[](void* data, void*, void*) { return ++*static_cast<int*>(data); }, &changes};
  ASSERT_EQ(Node_Set(node(), FORMAT_STREAMS_CHANGED, &hook, sizeof(hook)), ERR_NONE);
  // Committed by hand, because the streams made during Open were committed before the hook
  // existed.
  Format_CommitStream(d(), d()->Streams[0]);
  EXPECT_EQ(changes, 1);
  std::vector<Consumer*> c;
  for (int i = 0; i < 4; ++i) c.push_back(Connect(i));
  // The script asked for a fragmented PCM stream. Connecting it turns that off and forces copies
  // instead, so its consumer gets whole packets.
  EXPECT_EQ(d()->Streams[3]->ForceCopy, 1);
  EXPECT_EQ(d()->Streams[3]->Fragmented, 0);

  EXPECT_EQ(Sync(), 0);
  EXPECT_EQ(Pump(0), ERR_END_OF_FILE);
  struct Want {
    Tick time;
    int32_t key, length;
    filepos_t source;
  };
  const auto check = [](Consumer* consumer, const std::vector<Want>& want) {
    const std::vector<Call> got = consumer->Log->Packets();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].RefTime, want[i].time) << i;
      EXPECT_EQ(got[i].Key, want[i].key) << i;
      EXPECT_EQ(got[i].Length, want[i].length) << i;
      // A source of -1 marks a packet without data of its own, whose origin is not compared.
      if (want[i].source >= 0) {
        EXPECT_EQ(got[i].Source, want[i].source) << i;
      }
      EXPECT_EQ(got[i].DropLevel, DROP_NONE) << i;
    }
    EXPECT_FALSE(consumer->Log->Calls.back().HasPacket) << "the end of the stream";
    EXPECT_TRUE(consumer->Log->Calls.back().HasState) << "the end comes with a state";
  };
  check(c[0], {{0, PACKET_KEY, 40000, 0}, {655, 0, 20000, 113050}, {1310, PACKET_KEY, 30000, 133050}});
  // The subtitle of 50 bytes runs from 100 to 2000. At its end time a second packet of length 0
  // follows, which takes the text off the screen.
  check(c[2], {{100, PACKET_KEY, 50, 110000}, {2000, PACKET_KEY, 0, -1}});
  check(c[3], {{0, PACKET_KEY, 3000, 110050}});
  // The fragmented stream: one packet per block piece; the first carries
  // the time, the others none, all marked key frames.
  const std::vector<Call> pieces = c[1]->Log->Packets();
  // The number of pieces depends on where the block borders fall, so only a lower bound is
  // checked.
  ASSERT_GE(pieces.size(), 3u);
  int64_t total = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].RefTime, i == 0 ? 0 : TICK_NOT_SET) << i;
    EXPECT_EQ(pieces[i].Key, PACKET_KEY) << i;
    // Each piece must start where the one before ended. Together with the total of 70000 this
    // shows that no byte is lost or sent twice.
    EXPECT_EQ(pieces[i].Source, 40000 + total) << i;
    total += pieces[i].Length;
  }
  EXPECT_EQ(total, 70000);
}

TEST_F(DemuxTest, TimesNearTheTickLimitAreClampedNotWrapped) {
  // Byte rates: the work after the first synchronisation reads no packet ahead.
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55, 0, 0, 1000},
                     ScriptStream{PACKET_VIDEO, static_cast<int32_t>(FOURCC("avc1")), 0, 0, 1000}};
  script_.Frames = {{0, 100, 0}, {1, 100, 0}, {0, 100, INT32_MAX - 5}, {1, 100, INT32_MAX - 5}};
  ASSERT_EQ(Open(), ERR_NONE);
  Consumer* audio = Connect(0);
  Consumer* video = Connect(1);
  SetAdvanced(ADVP_AV_OFFSET, 0x8000);
  Sync();
  // Set after the synchronisation so that it applies to the second packets: INT32_MAX - 5 + 1000
  // is 995 beyond the largest tick and would turn negative if it wrapped.
  d()->TimeOffset = 1000;
  (void)Pump(INT32_MAX);
  ASSERT_FALSE(audio->Log->Packets().empty());
  EXPECT_EQ(audio->Log->Packets().back().RefTime, INT32_MAX);
  // The play time is INT32_MAX as well, so a clamped packet is exactly on time. A wrapped time
  // would look hugely late and raise the drop level.
  EXPECT_EQ(audio->Log->Packets().back().DropLevel, DROP_NONE);
  ASSERT_FALSE(video->Log->Packets().empty());
  EXPECT_EQ(video->Log->Packets().back().RefTime, INT32_MAX);
  EXPECT_EQ(video->Log->Packets().back().DropLevel, DROP_NONE);
}

TEST_F(DemuxTest, StreamsChangedIsHeldAndToldOnce) {
  script_.Streams = {ScriptStream{PACKET_AUDIO}, ScriptStream{PACKET_VIDEO}};
  ASSERT_EQ(Open(), ERR_NONE);
  int changes = 0;
  DemuxHook hook{[](void* data, void*, void*) { return ++*static_cast<int*>(data); }, &changes};
  ASSERT_EQ(Node_Set(node(), FORMAT_STREAMS_CHANGED, &hook, sizeof(hook)), ERR_NONE);
  EXPECT_EQ(d()->FindSubTitles, 0) << "committing a video stream clears it";
  Format_HoldStreamNotify(d(), true);
  // Two commits under the hold reach the hook as a single call when the hold ends, so a listener
  // rebuilds its connections once and not for each stream.
  for (int i = 0; i < 2; ++i) Format_CommitStream(d(), d()->Streams[i]);
  EXPECT_EQ(changes, 0);
  Format_HoldStreamNotify(d(), false);
  EXPECT_EQ(changes, 1);
  Format_RemoveLastStream(d());
  EXPECT_EQ(Node_GetInt(node(), FORMAT_STREAM_COUNT), 1);
  // Being present is not enough: the main stream is picked among the connected ones, so a null
  // answer has to be expected before any connection.
  EXPECT_EQ(Format_MainStream(d(), nullptr), nullptr) << "no stream is connected";
  Connect(0);
  EXPECT_EQ(Format_MainStream(d(), nullptr), d()->Streams[0]);
}

TEST_F(DemuxTest, StreamPinsAreListedByTypeThenSortKey) {
  script_.Streams = {ScriptStream{PACKET_AUDIO}, ScriptStream{PACKET_VIDEO}, ScriptStream{PACKET_AUDIO},
                     ScriptStream{PACKET_VIDEO}};
  ASSERT_EQ(Open(), ERR_NONE);
  // Stream 0 gets key 5 and stream 2 key 1, which reverses the two audio streams. The video
  // streams keep their default keys.
  ASSERT_EQ(Node_SetInt(node(), FORMAT_STREAM_SORT_KEY + 0, 5), ERR_NONE);
  ASSERT_EQ(Node_SetInt(node(), FORMAT_STREAM_SORT_KEY + 2, 1), ERR_NONE);
  Array ids;
  Array_InitOn(&ids, nullptr);
  ASSERT_EQ(Node_Enum(node(), &ids), ERR_NONE);
  std::vector<uint32_t> pins;
  for (size_t i = 0; i < Array_Count<uint32_t>(&ids); ++i) {
    const uint32_t id = Array_Data<uint32_t>(&ids)[i];
    // The enumeration returns every parameter of the node; only the ids in the pin range are kept,
    // reduced to stream numbers.
    if (id >= FORMAT_STREAM_PIN && id < FORMAT_STREAM_PIN + FORMAT_MAX_PINS) pins.push_back(id - FORMAT_STREAM_PIN);
  }
  Array_Free(&ids);
  // The places of a type stay where they were and the keys order the streams within them: audio 2
  // and 0 trade places, video 1 and 3 stay.
  EXPECT_EQ(pins, (std::vector<uint32_t>{2, 1, 0, 3}));
  // There are four streams, yet the description of pin 0x3f is available: it belongs to the whole
  // range of ids and not to existing streams.
  EXPECT_EQ(Node_Meta(node(), FORMAT_STREAM_PIN + 0x3f, META_TYPE), TYPE_PIN | TFLAG_OUTPUT);
  EXPECT_EQ(Node_GetInt(node(), FORMAT_STREAM_COUNT), 4);

  // The stream's format, completed from what its consumer reports.
  PacketFormat reported{};
  reported.Type = PACKET_AUDIO;
  reported.Audio.Channels = 2;
  reported.Audio.SampleRate = 44100;
  ASSERT_EQ(Node_Set(node(), FORMAT_STREAM_FORMAT + 0, &reported, sizeof(reported)), ERR_NONE);
  PacketFormat now{};
  ASSERT_EQ(Node_Get(node(), FORMAT_STREAM_FORMAT + 0, &now, sizeof(now)), ERR_NONE);
  EXPECT_EQ(now.Audio.SampleRate, 44100);
  // The report left the format tag at zero. The stream's own tag survives, so the report adds to
  // the format and does not replace it.
  EXPECT_EQ(now.Audio.FormatTag, 0x55);
  // Streams 0 to 3 exist, so index 4 is the first one out of range.
  EXPECT_EQ(Node_Get(node(), FORMAT_STREAM_FORMAT + 4, &now, sizeof(now)), ERR_INVALID_PARAM);

  // The parse position, answered only for media with a running time.
  filepos_t position = -1;
  EXPECT_EQ(Node_Get(node(), FORMAT_FILE_POS, &position, sizeof(position)), ERR_NONE);
  EXPECT_EQ(position, 0);
  ASSERT_EQ(Node_SetBool(node(), FORMAT_END_AT_ONCE, false), ERR_NONE);
  // Turning FORMAT_END_AT_ONCE off makes the demuxer refuse the question instead of answering with
  // a position of no meaning.
  EXPECT_NE(Node_Get(node(), FORMAT_FILE_POS, &position, sizeof(position)), ERR_NONE);
}

TEST_F(DemuxTest, ANewInputResetsEverything) {
  script_.Streams = {ScriptStream{PACKET_AUDIO, 0x55}};
  for (int i = 0; i < 40; ++i) script_.Frames.push_back({0, 3000, i * 1000});
  ASSERT_EQ(Open(), ERR_NONE);
  int resets = 0;
  DemuxHook hook{[](void* data, void*, void*) { return ++*static_cast<int*>(data); }, &resets};
  ASSERT_EQ(Node_Set(node(), FORMAT_RESET_HOOK, &hook, sizeof(hook)), ERR_NONE);
  Consumer* consumer = Connect(0);
  Sync();
  // A refused packet is kept for the next call and holds references to its blocks. This creates
  // the state that a careless change of input would leak.
  consumer->Log->RefuseAll = true;  // a packet stays pending, queued ones wait
  (void)Pump(0);
  ASSERT_GT(d()->BlocksInUse, 0);
  ASSERT_GT(d()->RefsInUse, 0);

  auto* other = reinterpret_cast<SourceStream*>(Node_Create(ctx_, kSourceClass));
  ASSERT_NE(other, nullptr);
  other->Config = &config_;
  EXPECT_EQ(Node_SetNode(node(), FORMAT_INPUT, &other->Base.Base), ERR_NONE);
  // The hook runs once for the change, and afterwards no block or reference of the old input may
  // be left.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(d()->BlocksInUse, 0);
  EXPECT_EQ(d()->RefsInUse, 0);
  EXPECT_EQ(Node_GetNode(node(), FORMAT_INPUT), &other->Base.Base);
  EXPECT_EQ(Node_SetNode(node(), FORMAT_INPUT, &consumer->Base), ERR_INVALID_PARAM) << "not a stream";
  // Gives back the reference the test got from Node_Create.
  Node_Release(&other->Base.Base);
}

}  // namespace
