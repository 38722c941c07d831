// The H.264 decoder fed arbitrary bytes through its normal interface.
//
// Byte 0 chooses the way in: bits 0-2 the decode flags (skip non-reference,
// user-record ring, decoding order, held output, I pictures only, any I as
// random access), bits 3-4 the size of the pieces the stream is cut into
// (whole, 1, 7 or 300 bytes), bit 5 a seek and bit 6 a reset half way, bit 7
// length-prefixed units after avcC extra data taken from the front of the
// input (byte 1 gives its length). The fault guard lets faults through, so
// that they are reported. Memory comes from an allocator with a
// budget, so that huge pictures fail as allocations instead of exhausting
// the fuzzer, and failures are exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "h264/avc.h"
#include "platform/os/fault_guard.h"

namespace {

constexpr int64_t kBudget = 160 << 20;

struct BudgetAllocator {
  Allocator Table;
  int64_t Live = 0;
};

BudgetAllocator* Self(Allocator* a) { return reinterpret_cast<BudgetAllocator*>(a); }

void* Alloc(Allocator* a, size_t size, int) {
  if (Self(a)->Live + static_cast<int64_t>(size) > kBudget) return nullptr;
  void* p = std::malloc(size);
  if (p) Self(a)->Live += static_cast<int64_t>(size);
  return p;
}

void Free(Allocator* a, void* block, size_t size) {
  if (!block) return;
  Self(a)->Live -= static_cast<int64_t>(size);
  std::free(block);
}

void* Realloc(Allocator* a, void* block, size_t oldSize, size_t newSize) {
  const int64_t old = block ? static_cast<int64_t>(oldSize) : 0;
  if (Self(a)->Live - old + static_cast<int64_t>(newSize) > kBudget) return nullptr;
  void* p = std::realloc(block, newSize);
  if (p) Self(a)->Live += static_cast<int64_t>(newSize) - old;
  return p;
}

constexpr int kFlagSets[8] = {0,
                              AVC_FLAG_SKIP_NONREF,
                              AVC_FLAG_USER_FIFO,
                              AVC_FLAG_DECODE_ORDER | AVC_FLAG_HOLD_OUTPUT,
                              AVC_FLAG_I_ONLY,
                              AVC_FLAG_ANY_I_RANDOM_ACCESS | AVC_FLAG_USER_FIFO | AVC_FLAG_USER_FIFO_WAIT,
                              AVC_FLAG_HOLD_OUTPUT | AVC_FLAG_NO_DEBLOCK_NONREF,
                              AVC_FLAG_PADDED};
constexpr int kPieces[4] = {0, 1, 7, 300};

// Reads the picture a call handed out, then asks for more.
void Pull(AvcInstance* inst, int flags, ErrorCode r, uint8_t** planes) {
  uint8_t user[8];
  int structure;
  for (int i = 0; r == ERR_NONE && i < 64; ++i) {
    // The planes handed out are readable.
    volatile uint8_t sample = planes[0][0] ^ planes[1][0] ^ planes[2][0];
    (void)sample;
    r = Avc_Decode(inst, nullptr, 0, nullptr, planes, user, &structure, flags);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fault the slice driver's guard would hide is a finding here.
  FaultGuard_SetCatching(false);
  if (size < 2 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  BudgetAllocator alloc;
  alloc.Table = *Mem_SystemAllocator();
  alloc.Table.Alloc = Alloc;
  alloc.Table.Free = Free;
  alloc.Table.Realloc = Realloc;
  alloc.Table.EmptyOwner = &alloc.Table;
  AvcInstance inst;
  if (Avc_Init(&inst, 0, &alloc.Table, 8) != ERR_NONE) return 0;
  const int flags = kFlagSets[mode & 7];
  if (mode & 0x80) {
    const size_t extra = data[0] < size ? data[0] : size - 1;
    Avc_SetExtraData(&inst, data + 1, static_cast<int>(extra), -1);
    data += 1 + extra;
    size -= 1 + extra;
  }
  const size_t piece = kPieces[mode >> 3 & 3] ? kPieces[mode >> 3 & 3] : size;
  uint8_t* planes[4];
  uint8_t user[8] = {};
  int structure;
  for (size_t pos = 0, n = 0; pos < size; pos += piece, ++n) {
    const size_t length = size - pos < piece ? size - pos : piece;
    const uint64_t record = pos;
    Pull(&inst, flags,
         Avc_Decode(&inst, data + pos, static_cast<int>(length), &record, planes, user, &structure, flags), planes);
    if (pos < size / 2 && pos + length >= size / 2) {
      if (mode & 0x20) Avc_FlushForSeek(&inst);
      if (mode & 0x40) Avc_Reset(&inst);
    }
    VideoFormat format{};
    Avc_GetFormat(&inst, &format);
  }
  Pull(&inst, flags | AVC_FLAG_DRAIN,
       Avc_Decode(&inst, nullptr, 0, nullptr, planes, user, &structure, flags | AVC_FLAG_DRAIN), planes);
  Avc_Done(&inst);
  if (alloc.Live != 0) std::abort();  // everything given back
  return 0;
}
