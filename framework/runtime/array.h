// Array: a growable byte array, the storage of TYPE_ARRAY parameters, sorted
// tables, text lists and pointer lists. Other code walks Begin..End directly,
// so the layout below is fixed.
//
// Layout. An Array is two pointers, Begin and End; its size in bytes is
// End - Begin. An empty unbound array has Begin = End = NULL. Otherwise the
// 32-bit word just before Begin is the storage header:
//
//   capacity | 0x80000000   block owned by the array, from the C library
//   capacity | 0xC0000000   block of an Allocator; the allocator pointer is
//                           the pointer-sized word 16 bytes before Begin
//   0x40000000              an allocator's built-in empty storage (capacity
//                           0, nothing to free; see Allocator in memory.h)
//   capacity (top bits 0)   fixed storage provided by the caller: never
//                           freed; growing copies it into a heap block
//   0                       storage that cannot grow
//
// Owned blocks carry a 16-byte prefix before Begin:
//   [Begin-16] Allocator* (allocator blocks only; unused in heap blocks)
//   [Begin-8]  4 bytes padding
//   [Begin-4]  header word
// so Begin keeps the alignment of the block: 16 for heap blocks (plane
// buffers rely on it), the allocator's own alignment (at least 8) otherwise.
// Capacities are at most ARRAY_MAX_CAPACITY bytes (30 bits).
//
// Growth block: every operation that grows takes a block size; 0 asks for
// the automatic block: 16, doubled while it is below 16384 and 8 x block <=
// the needed size. The new capacity is the needed size rounded up to a
// multiple of the block (100 bytes -> 112, 1,000 -> 1,024).
//
// Nothing here locks: the owner serialises access. Operations that grow
// answer false (or NULL, or -1) when memory runs out and then leave the
// array exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>

struct Allocator;

struct Array {
  uint8_t* Begin;
  uint8_t* End;
};

inline constexpr uint32_t ARRAY_OWNED = 0x80000000u;      // storage is freed by the array
inline constexpr uint32_t ARRAY_ALLOCATOR = 0x40000000u;  // storage belongs to an Allocator
inline constexpr uint32_t ARRAY_MAX_CAPACITY = 0x3FFFFFFFu;
inline constexpr size_t ARRAY_PREFIX = 16;  // bytes before Begin in owned blocks

// Caller-provided storage of N bytes with its header word in place. Set
// Header to N (growable: copied to the heap when it must grow) or 0 (can
// never grow), then Array_InitStorage.
template <size_t N>
struct alignas(16) ArrayStorage {
  static_assert(N > 0 && N <= ARRAY_MAX_CAPACITY);
  uint8_t Pad[12];
  uint32_t Header;
  uint8_t Data[N];
};

// Points the array at caller storage whose header word precedes data.
void Array_InitStorage(Array* array, uint8_t* data);
template <size_t N>
void Array_InitStorage(Array* array, ArrayStorage<N>* storage, bool growable) {
  storage->Header = growable ? static_cast<uint32_t>(N) : 0;
  Array_InitStorage(array, storage->Data);
}

// Begin = End = the allocator's empty storage; unbound (NULL) for NULL.
void Array_InitOn(Array* array, Allocator* allocator);

inline size_t Array_Size(const Array* array) { return static_cast<size_t>(array->End - array->Begin); }
// Capacity of the storage in bytes. Storage that cannot grow (header 0)
// holds exactly its current size.
size_t Array_Capacity(const Array* array);

// Typed views of the storage.
template <typename T>
T* Array_Data(const Array* array) { return reinterpret_cast<T*>(array->Begin); }
template <typename T>
size_t Array_Count(const Array* array) { return Array_Size(array) / sizeof(T); }

// Capacity the growth rule gives for needed bytes (0 when past the limit).
size_t Array_GrowCapacity(size_t needed, size_t block);

// Makes the storage hold at least capacity bytes (exact, no growth rule).
[[nodiscard]] bool Array_Realloc(Array* array, size_t capacity);
// Frees owned storage and leaves the array unbound and empty; caller
// storage is left alone.
void Array_FreeStorage(Array* array);
// Array_FreeStorage, but an allocator-bound array goes back to its
// allocator's empty storage.
void Array_Release(Array* array);
// Array_Release, then empty.
void Array_Free(Array* array);
inline void Array_Clear(Array* array) { array->End = array->Begin; }

// Capacity for n bytes in all (growth rule); data and size kept.
[[nodiscard]] bool Array_Reserve(Array* array, size_t n, size_t block);
// Size becomes n; growing keeps the data, new bytes are not cleared.
[[nodiscard]] bool Array_Resize(Array* array, size_t n, size_t block);
// Removes n bytes at the end, not below empty.
void Array_Shrink(Array* array, size_t n);
// Appends n bytes copied from data (data NULL: only reserved).
[[nodiscard]] bool Array_Append(Array* array, const void* data, size_t n, size_t block);
// Opens n bytes at offset, moving the tail; copied from data unless NULL.
[[nodiscard]] bool Array_Insert(Array* array, size_t offset, const void* data, size_t n, size_t block);
// Removes n bytes at offset (clipped to the array), moving the tail.
void Array_Remove(Array* array, size_t offset, size_t n);
// Appends a UTF-16 text with its terminator. With join a terminator that
// ends the array is dropped first, so the array holds one growing text, and
// an empty text appends nothing. A NULL text appends nothing. False only
// when memory runs out.
[[nodiscard]] bool Array_AppendText(Array* array, const char16_t* text, bool join, size_t block);
// Makes array a byte copy of other (NULL: empty).
[[nodiscard]] bool Array_Copy(Array* array, const Array* other);
// Equal sizes and bytes; a NULL array counts as empty.
bool Array_Equal(const Array* a, const Array* b);
void Array_Zero(Array* array);

// Negative, zero or positive as element a sorts before, with or after b.
using CompareFn = int (*)(void* user, const void* a, const void* b);

// Sorts count elements (-1: the whole array). Pointer-sized elements get a
// quicksort pass first, which does not keep equal elements in order; every
// other size is sorted stably. With unique, an element equal to the one
// kept before it is dropped (the bytes after the sorted elements stay).
void Array_Sort(Array* array, int count, size_t elementSize, CompareFn fn, void* user, bool unique);
// Binary search with fn (elements sorted by fn); without fn the first
// element whose bytes equal the key's. Answers the element's index, or
// the index where the key would be inserted (count without fn), and
// whether it was found. count is clipped to the elements present (-1: all).
int Array_Find(const Array* array, int count, size_t elementSize, const void* key, CompareFn fn, void* user,
               bool* found);
// Removes the element found by Array_Find; true when found.
bool Array_RemoveKey(Array* array, int count, size_t elementSize, const void* key, CompareFn fn, void* user);
// Overwrites an equal element in place or inserts the element where it
// sorts; answers its index, -1 when memory runs out.
int Array_AddSorted(Array* array, int count, size_t elementSize, const void* element, CompareFn fn, void* user,
                    size_t block);
// Exchanges element i with element x mod count for i = 0..count-1, where x
// steps x = x * 0x08088405 + 0x251001 (32-bit) from seed before each use.
void Array_Shuffle(Array* array, size_t elementSize, uint32_t seed);

// ArrayQueue: bytes before Read are consumed (Read NULL: nothing consumed).
struct ArrayQueue {
  Array Items;
  uint8_t* Read;
};

// Reserves n bytes at the end and answers where they are (copied from data
// unless NULL); NULL when memory runs out. Keeps 256 bytes of capacity
// after the data; moves the unread bytes to the start before growing.
uint8_t* Array_QueueWrite(ArrayQueue* queue, const void* data, size_t n, size_t block);
// Array_Free and Read NULL.
void Array_QueueFree(ArrayQueue* queue);
