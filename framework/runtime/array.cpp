/*
 * Implements a growable byte array and a byte queue on top of it. Begin points just past a small
 * prefix holding the owning allocator and a header word, which packs the capacity with flags
 * saying who must free the block. Growth goes through Array_Reserve, which rounds the request up,
 * and Array_Realloc, which may move the block, so pointers into an array must be taken again after
 * a call that can grow it. Sizes and offsets are bytes except in the sorting, searching and
 * shuffling functions, which take an element size. Those searching by comparison rely on the order
 * Array_Sort leaves.
 */
#include "framework/runtime/array.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/runtime/memory.h"

// HeaderAt and OwnerAt can thus read an empty array bound to an allocator without a special case,
// although no block has been allocated.
static_assert(offsetof(Allocator, EmptyHeader) + sizeof(uint32_t) - offsetof(Allocator, EmptyOwner) == ARRAY_PREFIX,
              "an allocator's empty storage must look like an owned block's prefix");

namespace {

// Copied with memcpy because Begin need not be aligned for these fields.
inline uint32_t HeaderAt(const uint8_t* begin) {
  uint32_t h;
  std::memcpy(&h, begin - sizeof(uint32_t), sizeof h);
  return h;
}

inline void SetPrefix(uint8_t* begin, uint32_t header, Allocator* owner) {
  std::memcpy(begin - sizeof(uint32_t), &header, sizeof header);
  std::memcpy(begin - ARRAY_PREFIX, &owner, sizeof owner);
}

inline Allocator* OwnerAt(const uint8_t* begin) {
  Allocator* a;
  std::memcpy(&a, begin - ARRAY_PREFIX, sizeof a);
  return a;
}

// The returned address lies inside the Allocator itself, so the allocator must outlive an empty
// array bound to it, and this address must never be freed.
inline uint8_t* EmptyStorageOf(Allocator* allocator) {
  return reinterpret_cast<uint8_t*>(&allocator->EmptyHeader) + sizeof(uint32_t);
}

inline void SwapBytes(uint8_t* a, uint8_t* b, size_t n) {
  uint8_t tmp[64];
  while (n) {
    size_t k = n < sizeof tmp ? n : sizeof tmp;
    std::memcpy(tmp, a, k);
    std::memcpy(a, b, k);
    std::memcpy(b, tmp, k);
    a += k;
    b += k;
    n -= k;
  }
}

// Source bytes that lie inside the array's own storage would move when it
// grows or its tail moves: such a source is copied aside first.
class StableSource {
 public:
  // The overlap test covers the whole capacity, not just the used bytes, because reallocation can
  // also release a source lying past End. A null source passes through as null without counting as
  // a failure.
  StableSource(const Array* array, const void* data, size_t n) : data_(static_cast<const uint8_t*>(data)) {
    if (data_ && n && array->Begin && data_ < array->Begin + Array_Capacity(array) && data_ + n > array->Begin) {
      copy_ = static_cast<uint8_t*>(std::malloc(n));
      if (copy_) std::memcpy(copy_, data_, n);
      data_ = copy_;
      failed_ = !copy_;
    }
  }
  ~StableSource() { std::free(copy_); }
  StableSource(const StableSource&) = delete;
  StableSource& operator=(const StableSource&) = delete;
  const uint8_t* Data() const { return data_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  uint8_t* copy_ = nullptr;
  bool failed_ = false;
};

// A negative count means the whole array, and a larger one is cut to the complete elements
// present. An element size of 0 gives 0, which avoids the division.
size_t ElementCount(const Array* array, int count, size_t elementSize) {
  if (!elementSize) return 0;
  size_t total = Array_Size(array) / elementSize;
  if (count < 0) return total;
  return static_cast<size_t>(count) < total ? static_cast<size_t>(count) : total;
}

// Quicksort with a median-of-three pivot; ranges of 17 elements or fewer are
// left for the insertion pass.
void QuickSort(uint8_t* base, size_t lo, size_t hi, size_t es, CompareFn fn, void* user) {
  auto at = [&](size_t i) { return base + i * es; };
  // Recursing only into the smaller side keeps the stack depth logarithmic even when the pivots
  // split badly.
  while (hi - lo + 1 > 17) {
    size_t mid = lo + (hi - lo) / 2;
    // Order so that mid <= lo <= hi: the median lands on lo, the pivot.
    if (fn(user, at(mid), at(hi)) > 0) SwapBytes(at(mid), at(hi), es);
    if (fn(user, at(lo), at(hi)) > 0) SwapBytes(at(lo), at(hi), es);
    if (fn(user, at(mid), at(lo)) > 0) SwapBytes(at(mid), at(lo), es);
    const uint8_t* pivot = at(lo);
    size_t i = lo + 1, j = hi;
    for (;;) {
      while (i <= j && fn(user, at(i), pivot) < 0) ++i;
      while (fn(user, at(j), pivot) > 0) --j;  // stops at lo at the latest
      // Both scans stop on elements equal to the pivot, so long runs of equal keys are still split
      // near the middle.
      if (i >= j) break;
      SwapBytes(at(i), at(j), es);
      ++i;
      --j;
    }
    // The pivot takes its final place at j, which is why neither side includes j afterwards.
    if (j != lo) SwapBytes(at(lo), at(j), es);
    // Smaller side by recursion, larger side by the loop.
    if (j - lo < hi - j) {
      if (j > lo + 1) QuickSort(base, lo, j - 1, es, fn, user);
      lo = j + 1;
    } else {
      if (hi > j + 1) QuickSort(base, j + 1, hi, es, fn, user);
      if (j == lo) return;
      hi = j - 1;
    }
  }
}

// Only a strictly greater left neighbour is swapped, so equal elements keep their order. After
// QuickSort each element is already within its short range, which keeps this pass cheap.
void InsertionSort(uint8_t* base, size_t n, size_t es, CompareFn fn, void* user) {
  for (size_t i = 1; i < n; ++i)
    for (size_t j = i; j > 0 && fn(user, base + (j - 1) * es, base + j * es) > 0; --j)
      SwapBytes(base + (j - 1) * es, base + j * es, es);
}

}  // namespace

// The word just before data is read as the header, so the caller must have set it up unless data
// is null.
void Array_InitStorage(Array* array, uint8_t* data) { array->Begin = array->End = data; }

void Array_InitOn(Array* array, Allocator* allocator) {
  array->Begin = array->End = allocator ? EmptyStorageOf(allocator) : nullptr;
}

// A header of 0 marks storage of fixed extent: its capacity is its current size, so bytes given up
// by shrinking cannot be regained.
size_t Array_Capacity(const Array* array) {
  if (!array->Begin) return 0;
  uint32_t h = HeaderAt(array->Begin);
  return h ? (h & ARRAY_MAX_CAPACITY) : Array_Size(array);
}

// Returns 0 for a request that is too large, which Array_Reserve takes as failure. With block 0
// the step grows with the request: for 1000 bytes it doubles from 16 to 128, since 8 * 128 exceeds
// 1000, and the result is 1024.
size_t Array_GrowCapacity(size_t needed, size_t block) {
  if (needed > ARRAY_MAX_CAPACITY) return 0;
  if (block == 0) {
    block = 16;
    while (block < 0x4000 && 8 * block <= needed) block *= 2;
  }
  size_t capacity = (needed + block - 1) / block * block;
  return capacity > ARRAY_MAX_CAPACITY ? ARRAY_MAX_CAPACITY : capacity;
}

// Only ever enlarges, and keeps the used size. On failure the array is left as it was, because its
// pointers are replaced only after the new block exists.
bool Array_Realloc(Array* array, size_t capacity) {
  if (capacity <= Array_Capacity(array)) return true;
  if (capacity > ARRAY_MAX_CAPACITY) return false;
  uint8_t* begin = array->Begin;
  size_t size = Array_Size(array);
  uint32_t header = begin ? HeaderAt(begin) : 0;
  if (begin && header == 0) return false;  // storage that cannot grow

  uint8_t* block;
  Allocator* owner = nullptr;
  uint32_t kind = ARRAY_OWNED;
  if (begin && (header & ARRAY_ALLOCATOR)) {
    owner = OwnerAt(begin);
    size_t old = header & ARRAY_MAX_CAPACITY;
    // Capacity 0 means Begin still points into the Allocator, which is not a block that could be
    // reallocated. The sizes handed to the allocator include the prefix.
    void* p = old ? owner->Realloc(owner, begin - ARRAY_PREFIX, old + ARRAY_PREFIX, capacity + ARRAY_PREFIX)
                  : owner->Alloc(owner, capacity + ARRAY_PREFIX, 0);
    if (!p) return false;
    block = static_cast<uint8_t*>(p);
    kind |= ARRAY_ALLOCATOR;
  } else if (begin && (header & ARRAY_OWNED)) {
    block = static_cast<uint8_t*>(std::realloc(begin - ARRAY_PREFIX, capacity + ARRAY_PREFIX));
    if (!block) return false;
  } else {
    // Unbound, or caller storage: its whole old capacity moves to the heap.
    block = static_cast<uint8_t*>(std::malloc(capacity + ARRAY_PREFIX));
    if (!block) return false;
    if (begin) std::memcpy(block + ARRAY_PREFIX, begin, header & ARRAY_MAX_CAPACITY);
  }
  array->Begin = block + ARRAY_PREFIX;
  array->End = array->Begin + size;
  SetPrefix(array->Begin, static_cast<uint32_t>(capacity) | kind, owner);
  return true;
}

// The allocator flag without the owned flag marks the allocator's own empty storage: nothing is
// freed, but the array is still unbound.
void Array_FreeStorage(Array* array) {
  uint8_t* begin = array->Begin;
  if (!begin) return;
  uint32_t header = HeaderAt(begin);
  if (!(header & (ARRAY_OWNED | ARRAY_ALLOCATOR))) return;  // caller storage stays
  size_t capacity = header & ARRAY_MAX_CAPACITY;
  if ((header & ARRAY_OWNED) && (header & ARRAY_ALLOCATOR)) {
    Allocator* owner = OwnerAt(begin);
    owner->Free(owner, begin - ARRAY_PREFIX, capacity + ARRAY_PREFIX);
  } else if (header & ARRAY_OWNED) {
    std::free(begin - ARRAY_PREFIX);
  }
  array->Begin = array->End = nullptr;
}

void Array_Release(Array* array) {
  Allocator* owner = nullptr;
  // The owner must be read before Array_FreeStorage clears Begin; otherwise the array would lose
  // its allocator and grow on the heap next time.
  if (array->Begin && (HeaderAt(array->Begin) & ARRAY_ALLOCATOR)) owner = OwnerAt(array->Begin);
  Array_FreeStorage(array);
  if (owner) Array_InitOn(array, owner);
}

// Array_Release leaves caller storage and its contents in place, so End is reset here to empty the
// array in that case too.
void Array_Free(Array* array) {
  Array_Release(array);
  array->End = array->Begin;
}

bool Array_Reserve(Array* array, size_t n, size_t block) {
  if (n <= Array_Capacity(array)) return true;
  size_t capacity = Array_GrowCapacity(n, block);
  return capacity && Array_Realloc(array, capacity);
}

// Bytes gained by growing are not initialised. Shrinking only moves End and keeps the capacity.
bool Array_Resize(Array* array, size_t n, size_t block) {
  if (n > Array_Size(array) && !Array_Reserve(array, n, block)) return false;
  array->End = array->Begin + n;
  return true;
}

void Array_Shrink(Array* array, size_t n) {
  size_t size = Array_Size(array);
  array->End -= n < size ? n : size;
}

// An offset past the end appends. With null data the gap is opened but left unfilled for the
// caller to write.
bool Array_Insert(Array* array, size_t offset, const void* data, size_t n, size_t block) {
  if (n == 0) return true;
  size_t size = Array_Size(array);
  if (offset > size) offset = size;
  StableSource source(array, data, n);
  // The source is set aside before this reservation, which may release the block it lay in. The
  // sum is also checked for wrapping around.
  if (source.Failed() || size + n < size || !Array_Reserve(array, size + n, block)) return false;
  uint8_t* at = array->Begin + offset;
  std::memmove(at + n, at, size - offset);
  if (source.Data()) std::memcpy(at, source.Data(), n);
  array->End += n;
  return true;
}

bool Array_Append(Array* array, const void* data, size_t n, size_t block) {
  return Array_Insert(array, Array_Size(array), data, n, block);
}

void Array_Remove(Array* array, size_t offset, size_t n) {
  size_t size = Array_Size(array);
  if (offset >= size) return;
  if (n > size - offset) n = size - offset;
  std::memmove(array->Begin + offset, array->Begin + offset + n, size - offset - n);
  array->End -= n;
}

// Stores the terminator as well. With join the new text overwrites the previous terminator: "ab"
// (6 bytes) joined with "cd" starts at byte 4 and ends at 10, giving "abcd". Without join, the
// texts stay separate, each with its own terminator.
bool Array_AppendText(Array* array, const char16_t* text, bool join, size_t block) {
  if (!text) return true;
  size_t len = std::char_traits<char16_t>::length(text);
  if (join && len == 0) return true;
  size_t size = Array_Size(array);
  // Any non-zero start value works: it keeps an empty array from being taken for one that ends in
  // a terminator.
  char16_t last = 1;
  if (size >= sizeof(char16_t)) std::memcpy(&last, array->End - sizeof(char16_t), sizeof last);
  size_t at = (join && last == 0) ? size - sizeof(char16_t) : size;
  size_t bytes = (len + 1) * sizeof(char16_t);
  StableSource source(array, text, bytes);
  if (source.Failed() || !Array_Reserve(array, at + bytes, block)) return false;
  std::memcpy(array->Begin + at, source.Data(), bytes);
  array->End = array->Begin + at + bytes;
  return true;
}

// A null source empties the array.
bool Array_Copy(Array* array, const Array* other) {
  if (array == other) return true;
  size_t n = other ? Array_Size(other) : 0;
  if (!Array_Resize(array, n, 0)) return false;
  if (n) std::memcpy(array->Begin, other->Begin, n);
  return true;
}

// A null array equals an empty one. Contents are compared as raw bytes, so padding inside elements
// counts.
bool Array_Equal(const Array* a, const Array* b) {
  size_t na = a ? Array_Size(a) : 0;
  size_t nb = b ? Array_Size(b) : 0;
  return na == nb && (na == 0 || std::memcmp(a->Begin, b->Begin, na) == 0);
}

void Array_Zero(Array* array) {
  if (array->Begin) std::memset(array->Begin, 0, Array_Size(array));
}

void Array_Sort(Array* array, int count, size_t elementSize, CompareFn fn, void* user, bool unique) {
  size_t n = ElementCount(array, count, elementSize);
  if (n < 2 || !fn) return;
  uint8_t* base = array->Begin;
  // Pointer lists are the long ones; every other size keeps equal elements
  // in order.
  if (elementSize == sizeof(void*)) QuickSort(base, 0, n - 1, elementSize, fn, user);
  InsertionSort(base, n, elementSize, fn, user);
  if (!unique) return;
  // Equal elements are now neighbours, so comparing with the last one kept is enough. The first of
  // each run stays: 3, 3, 5 becomes 3, 5. Elements beyond count are moved down behind the kept
  // ones.
  size_t kept = 1;
  for (size_t i = 1; i < n; ++i) {
    if (fn(user, base + i * elementSize, base + (kept - 1) * elementSize) == 0) continue;
    if (i != kept) std::memcpy(base + kept * elementSize, base + i * elementSize, elementSize);
    ++kept;
  }
  Array_Remove(array, kept * elementSize, (n - kept) * elementSize);
}

// With fn the elements must already be sorted by it, and a miss returns the position where the key
// would be inserted. Without fn the search is linear over raw bytes and a miss returns the element
// count. Among equal elements the binary search may return any of them.
int Array_Find(const Array* array, int count, size_t elementSize, const void* key, CompareFn fn, void* user,
               bool* found) {
  size_t n = ElementCount(array, count, elementSize);
  const uint8_t* base = array->Begin;
  bool hit = false;
  int result;
  if (fn) {
    int low = 0, high = static_cast<int>(n) - 1;
    result = -1;
    while (high >= low) {
      int middle = (low + high) / 2;
      // The stored element is the first argument and the key the second; an fn that treats them
      // differently must keep to this order.
      int c = fn(user, base + static_cast<size_t>(middle) * elementSize, key);
      if (c > 0) {
        high = middle - 1;
      } else if (c < 0) {
        low = middle + 1;
      } else {
        hit = true;
        result = middle;
        break;
      }
    }
    if (!hit) result = low;
  } else {
    size_t i = 0;
    while (i < n && std::memcmp(base + i * elementSize, key, elementSize) != 0) ++i;
    hit = i < n;
    result = static_cast<int>(i);
  }
  if (found) *found = hit;
  return result;
}

bool Array_RemoveKey(Array* array, int count, size_t elementSize, const void* key, CompareFn fn, void* user) {
  bool found;
  int index = Array_Find(array, count, elementSize, key, fn, user, &found);
  if (found) Array_Remove(array, static_cast<size_t>(index) * elementSize, elementSize);
  return found;
}

// An equal element is overwritten in place, so keys stay unique. Without fn a new element goes in
// at the end of the searched range. Returns -1 when storage cannot grow.
int Array_AddSorted(Array* array, int count, size_t elementSize, const void* element, CompareFn fn, void* user,
                    size_t block) {
  bool found;
  int index = Array_Find(array, count, elementSize, element, fn, user, &found);
  uint8_t* at = array->Begin + static_cast<size_t>(index) * elementSize;
  if (found) {
    if (at != element) std::memmove(at, element, elementSize);
    return index;
  }
  return Array_Insert(array, static_cast<size_t>(index) * elementSize, element, elementSize, block) ? index : -1;
}

// The order depends only on the seed, the count and the generator, so the same seed repeats the
// same shuffle.
void Array_Shuffle(Array* array, size_t elementSize, uint32_t seed) {
  size_t count = ElementCount(array, -1, elementSize);
  if (count == 0) return;
  uint32_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = x * 0x08088405u + 0x251001u;
    size_t j = x % static_cast<uint32_t>(count);
    if (j != i) SwapBytes(array->Begin + i * elementSize, array->Begin + j * elementSize, elementSize);
  }
}

// Appends n bytes and returns where they start, or null on failure; null data leaves them for the
// caller to fill. A reader must take Read from the queue again after each write, since the unread
// bytes may have moved.
uint8_t* Array_QueueWrite(ArrayQueue* queue, const void* data, size_t n, size_t block) {
  Array* a = &queue->Items;
  StableSource source(a, data, n);
  if (source.Failed()) return nullptr;
  // The extra 256 bytes are spare room beyond the data, not part of the queue's size.
  size_t need = Array_Size(a) + n + 256;
  // Reclaims consumed bytes before growing. With 900 bytes used of 1024, 600 already read and 50
  // to add, need is 1206; moving the 300 unread bytes down lowers it to 606, and no reallocation
  // follows.
  if (need > Array_Capacity(a) && queue->Read && queue->Read > a->Begin) {
    size_t consumed = static_cast<size_t>(queue->Read - a->Begin);
    std::memmove(a->Begin, queue->Read, static_cast<size_t>(a->End - queue->Read));
    a->End -= consumed;
    queue->Read = a->Begin;
    need -= consumed;
  }
  // Kept as an offset because the reservation may move the block.
  size_t readOffset = queue->Read ? static_cast<size_t>(queue->Read - a->Begin) : 0;
  if (!Array_Reserve(a, need, block)) return nullptr;
  if (queue->Read) queue->Read = a->Begin + readOffset;
  uint8_t* at = a->End;
  if (source.Data()) std::memcpy(at, source.Data(), n);
  a->End += n;
  return at;
}

void Array_QueueFree(ArrayQueue* queue) {
  Array_Free(&queue->Items);
  // Read would otherwise point into storage that may be gone.
  queue->Read = nullptr;
}
