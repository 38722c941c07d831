#include "framework/runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/meminfo.h"
#include "platform/os/vmem.h"
#include "tests/support/isolation.h"

namespace {

// --- memory-reclaim list -------------------------------------------------------

struct Scripted {
  std::string name;
  std::vector<std::pair<int, int>> answers;  // level -> answer (default: 0)
  std::vector<std::string>* log;
};

int ScriptedFn(void* data, int level) {
  auto* s = static_cast<Scripted*>(data);
  s->log->push_back(s->name + "@" + std::to_string(level));
  for (auto& [at, answer] : s->answers)
    if (at == level) return answer;
  return 0;
}

class ReclaimTest : public ::testing::Test {
 protected:
  void SetUp() override { ReclaimList_Init(&list_, nullptr); }
  void TearDown() override { ReclaimList_Done(&list_); }
  ReclaimList list_;
  std::vector<std::string> log_;
};

TEST_F(ReclaimTest, RunsLevelByLevelInOrderAdded) {
  // a offers level 2 at level 0 and frees at level 2; b offers 5, then 3.
  Scripted a{"a", {{0, 2}, {2, -1}}, &log_};
  Scripted b{"b", {{0, 5}, {2, 3}}, &log_};
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &a));
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &b));
  EXPECT_TRUE(ReclaimList_Run(&list_));
  // The smallest higher level comes next; the pass that freed is the last.
  EXPECT_EQ(log_, (std::vector<std::string>{"a@0", "b@0", "a@2", "b@2"}));
  EXPECT_FALSE(list_.Running);
}

TEST_F(ReclaimTest, NothingToFreeFallsBackToUnloadingModules) {
  // Answers at or below the level, and negative ones other than -1, offer
  // nothing higher.
  Scripted a{"a", {{0, 0}, {1, 1}}, &log_};
  Scripted b{"b", {{0, 1}, {1, -5}}, &log_};
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &a));
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &b));
  EXPECT_FALSE(ReclaimList_Run(&list_));
  EXPECT_EQ(log_, (std::vector<std::string>{"a@0", "b@0", "a@1", "b@1"}));

  static int unloads;
  unloads = 0;
  list_.UnloadUnused = [](void* answer) {
    ++unloads;
    return *static_cast<bool*>(answer);
  };
  bool unloaded = true;
  list_.UnloadData = &unloaded;
  EXPECT_TRUE(ReclaimList_Run(&list_));
  unloaded = false;
  EXPECT_FALSE(ReclaimList_Run(&list_));
  EXPECT_EQ(unloads, 2);

  // The hook is not asked when an entry freed memory.
  Scripted c{"c", {{0, -1}}, &log_};
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &c));
  EXPECT_TRUE(ReclaimList_Run(&list_));
  EXPECT_EQ(unloads, 2);
}

TEST_F(ReclaimTest, ReentryAndRemoval) {
  struct Reentrant {
    ReclaimList* list;
    int calls = 0;
    bool inner = true;
  } r{&list_};
  auto fn = [](void* data, int) {
    auto* self = static_cast<Reentrant*>(data);
    ++self->calls;
    self->inner = ReclaimList_Run(self->list);  // a run in progress answers false at once
    return -1;
  };
  ASSERT_TRUE(ReclaimList_Add(&list_, fn, &r));
  EXPECT_TRUE(ReclaimList_Run(&list_));
  EXPECT_EQ(r.calls, 1);
  EXPECT_FALSE(r.inner);

  // Remove takes the entry with the same function and data only.
  Scripted a{"a", {}, &log_}, b{"b", {}, &log_};
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &a));
  ASSERT_TRUE(ReclaimList_Add(&list_, ScriptedFn, &b));
  ReclaimList_Remove(&list_, fn, &a);  // no such pair
  ReclaimList_Remove(&list_, ScriptedFn, &a);
  ReclaimList_Remove(&list_, fn, &r);
  ASSERT_EQ(Array_Count<ReclaimEntry>(&list_.Entries), 1u);
  EXPECT_EQ(Array_Data<ReclaimEntry>(&list_.Entries)[0].Data, &b);
}

// --- memory blocks ---------------------------------------------------------------

class BlockPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatMem_SetFreePhysical(64 << 20);
    ReclaimList_Init(&reclaim_, nullptr);
    BlockPool_Init(&pool_, nullptr, &reclaim_);
    committed_ = PlatVMem_Committed();
  }
  void TearDown() override {
    BlockPool_Done(&pool_);
    ReclaimList_Done(&reclaim_);
    EXPECT_EQ(PlatVMem_Committed(), committed_);
    PlatMem_SetFreePhysical(-1);
    PlatVMem_SetCommitLimit(-1);
  }
  MemChunk& Chunk(size_t i) { return Array_Data<MemChunk>(&pool_.Chunks)[i]; }

  ReclaimList reclaim_;
  BlockPool pool_;
  size_t committed_ = 0;
};

TEST_F(BlockPoolTest, ThirtyTwoKilobyteBlocksShareChunks) {
  MemBlock b[9];
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(BlockPool_Alloc(&pool_, MEM_BLOCK_SIZE, &b[i], true));
    EXPECT_EQ(b[i].Id, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(b[i].Data, b[0].Data + i * MEM_BLOCK_SIZE);
  }
  EXPECT_EQ(Chunk(0).SlotMask, 0xFFu);
  EXPECT_EQ(PlatVMem_Committed() - committed_, MEM_CHUNK_SIZE);
  // The ninth opens a second chunk.
  ASSERT_TRUE(BlockPool_Alloc(&pool_, MEM_BLOCK_SIZE, &b[8], true));
  EXPECT_EQ(b[8].Id, 1u << 8 | 1);
  EXPECT_EQ(pool_.Standalone, 2);
  std::memset(b[8].Data, 0xAB, MEM_BLOCK_SIZE);

  // Freeing all eight of the first releases its 256 KB; the record stays.
  for (int i = 0; i < 8; ++i) {
    BlockPool_Free(&pool_, &b[i]);
    EXPECT_EQ(b[i].Data, nullptr);
    EXPECT_EQ(b[i].Id, 0u);
  }
  EXPECT_EQ(PlatVMem_Committed() - committed_, MEM_CHUNK_SIZE);
  EXPECT_EQ(pool_.Standalone, 1);
  EXPECT_EQ(Chunk(0).Memory.Data, nullptr);

  // The partly used chunk serves next, even without the reserve.
  MemBlock c;
  ASSERT_TRUE(BlockPool_Alloc(&pool_, MEM_BLOCK_SIZE, &c, false));
  EXPECT_EQ(c.Id, 1u << 8 | 2);
  // A freed slot is used again; the next chunk reuses the empty record 0.
  BlockPool_Free(&pool_, &b[8]);
  MemBlock more[7];
  for (MemBlock& m : more) ASSERT_TRUE(BlockPool_Alloc(&pool_, MEM_BLOCK_SIZE, &m, true));
  EXPECT_EQ(more[0].Id, 1u << 8 | 1);
  MemBlock again;
  ASSERT_TRUE(BlockPool_Alloc(&pool_, MEM_BLOCK_SIZE, &again, true));
  EXPECT_EQ(again.Id, 0u << 8 | 1);
  EXPECT_EQ(Array_Count<MemChunk>(&pool_.Chunks), 2u);
  BlockPool_Free(&pool_, &again);
  BlockPool_Free(&pool_, &c);
  for (MemBlock& m : more) BlockPool_Free(&pool_, &m);
  EXPECT_EQ(pool_.Standalone, 0);

  // Without the reserve a 32 KB request with no partly used chunk is a block
  // of its own; NULL and empty blocks may be freed.
  MemBlock own;
  ASSERT_TRUE(BlockPool_Alloc(&pool_, MEM_BLOCK_SIZE, &own, false));
  EXPECT_EQ(own.Id, 0u);
  EXPECT_EQ(pool_.Standalone, 1);
  BlockPool_Free(&pool_, &own);
  BlockPool_Free(&pool_, &own);
  BlockPool_Free(&pool_, nullptr);
  EXPECT_EQ(pool_.Standalone, 0);
}

TEST_F(BlockPoolTest, ReserveRefusesWhileMemoryIsShort) {
  const size_t size = 100000;
  MemBlock b;
  // The system could give it, but free memory is below size + 320 KB.
  PlatMem_SetFreePhysical(size + MEM_RESERVE - 1);
  EXPECT_FALSE(BlockPool_Alloc(&pool_, size, &b, true));
  EXPECT_EQ(b.Data, nullptr);
  PlatMem_SetFreePhysical(1000);
  EXPECT_FALSE(BlockPool_Alloc(&pool_, size, &b, true));  // less free than the size itself
  // Without the reserve, or with enough free, it is given.
  EXPECT_TRUE(BlockPool_Alloc(&pool_, size, &b, false));
  BlockPool_Free(&pool_, &b);
  PlatMem_SetFreePhysical(size + MEM_RESERVE);
  ASSERT_TRUE(BlockPool_Alloc(&pool_, size, &b, true));
  EXPECT_EQ(b.Data[size - 1], 0);  // fresh memory is zero
  BlockPool_Free(&pool_, &b);
}

TEST_F(BlockPoolTest, FailedCommitRunsReclaimAndRetries) {
  struct Cache {
    BlockPool* pool;
    MemBlock held;
    int calls = 0;
  } cache{&pool_, {}};
  ASSERT_TRUE(BlockPool_Alloc(&pool_, 65536, &cache.held, false));
  PlatVMem_SetCommitLimit(static_cast<int64_t>(PlatVMem_Committed() + 4096));
  ASSERT_TRUE(ReclaimList_Add(&reclaim_, [](void* data, int) {
    auto* c = static_cast<Cache*>(data);
    ++c->calls;
    if (!c->held.Data) return 0;
    BlockPool_Free(c->pool, &c->held);
    return -1;
  }, &cache));

  // With the reserve there is no reclaim: the block is simply refused.
  MemBlock b;
  EXPECT_FALSE(BlockPool_Alloc(&pool_, 65536, &b, true));
  EXPECT_EQ(cache.calls, 0);
  // Without: the cache gives its block back and the retry succeeds.
  ASSERT_TRUE(BlockPool_Alloc(&pool_, 65536, &b, false));
  EXPECT_EQ(cache.calls, 1);
  // Nothing more to give: the allocation fails after one more run.
  MemBlock c;
  EXPECT_FALSE(BlockPool_Alloc(&pool_, 65536, &c, false));
  EXPECT_EQ(cache.calls, 2);
  EXPECT_EQ(c.Data, nullptr);
  BlockPool_Free(&pool_, &b);
}

TEST(MemoryTest, WriteBlockAndRegion) {
  uint8_t buffer[8] = {};
  uint8_t* data = buffer;
  Mem_WriteBlock(&data, 2, "abc", 3);
  EXPECT_EQ(std::memcmp(buffer, "\0\0abc\0", 6), 0);

  uintptr_t start = 0, end = 0;
  size_t page = 0;
  auto* code = reinterpret_cast<const void*>(&Mem_GetRegion);
  ASSERT_TRUE(Mem_GetRegion(code, &start, &end, &page));
  EXPECT_EQ(page, 4096u);
  EXPECT_EQ(start % 4096, 0u);
  EXPECT_LE(start, reinterpret_cast<uintptr_t>(code));
  EXPECT_GT(end, reinterpret_cast<uintptr_t>(code));
  EXPECT_FALSE(Mem_GetRegion(reinterpret_cast<const void*>(uintptr_t{16}), &start, &end, nullptr));
}

#if defined(__SANITIZE_ADDRESS__)
// A chunk stays mapped while other slots are in use, yet a slot used after
// it was freed is reported.
TEST(MemoryDeathTest, FreedChunkSlotIsPoisoned) {
  testsupport::DeathTestsInAFreshProcess();
  PlatMem_SetFreePhysical(64 << 20);
  BlockPool pool;
  BlockPool_Init(&pool, nullptr, nullptr);
  MemBlock a, b;
  ASSERT_TRUE(BlockPool_Alloc(&pool, MEM_BLOCK_SIZE, &a, true));
  ASSERT_TRUE(BlockPool_Alloc(&pool, MEM_BLOCK_SIZE, &b, true));
  volatile uint8_t* stale = a.Data;
  BlockPool_Free(&pool, &a);
  b.Data[0] = 1;  // the neighbour stays usable
  EXPECT_DEATH(stale[100] = 1, "use-after-poison");
  BlockPool_Free(&pool, &b);
  BlockPool_Done(&pool);
  PlatMem_SetFreePhysical(-1);
}
#endif

}  // namespace
