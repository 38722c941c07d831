// An MkvInput over bytes in memory, for the Matroska parser's tests and
// fuzz target. It keeps account of the parser's memory (so a test can see
// that everything was given back), can refuse one chosen allocation, and
// counts the bytes the parser read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/demux/demux_reader.h"
#include "formats/mkv/mkv_parser.h"

namespace mkv_test {

// Fills a table of static callbacks that serve one byte string to the parser. Each callback that
// needs state gets from the table pointer back to the owning object through Binding. ReadAt,
// ReadByte, ReadData, ReadRefs and SeekData share one position, so a ReadAt also moves where the
// next sequential read starts. Memory from Alloc and Realloc is recorded in live_ until Free. The
// object must outlive the parser and the BlockRefs it hands out, since these point straight into
// its bytes.
class MemoryInput {
 public:
  explicit MemoryInput(std::string data) : data_(std::move(data)) {
    binding_.Owner = this;
    MkvInput& t = binding_.Table;
    t.Read = &ReadAt;
    t.Scan = &Scan;
    t.BufferedBytes = &BufferedBytes;
    t.ErrorText = &ErrorText;
    t.Alloc = &Alloc;
    t.Realloc = &Realloc;
    t.Free = &Free;
    t.Progress = &Progress;
    t.FileSize = &FileSize;
    t.ReadByte = &ReadByte;
    t.ReadData = &ReadData;
    t.SeekData = &SeekData;
    t.Tell = &Tell;
    t.ReadRefs = &ReadRefs;
    t.ReleaseRefs = &ReleaseRefs;
  }
  ~MemoryInput() {
    // Blocks still held are freed here, so a test that fails its Outstanding check does not leak
    // as well.
    for (auto& [pointer, size] : live_) std::free(pointer);
  }
  // A copy's Owner would still point at the source object, and both destructors would free the
  // same blocks.
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  MkvInput* Table() { return &binding_.Table; }

  // Without a known size the FileSize entry is absent.
  void SetSizeKnown(bool known) { binding_.Table.FileSize = known ? &FileSize : nullptr; }
  // The allocation with this index (from 0, counting Alloc and Realloc)
  // fails; -1 none.
  void FailAllocation(int64_t index) { failAt_ = index; }
  int64_t Allocations() const { return allocations_; }
  // Blocks the parser holds.
  size_t Outstanding() const { return live_.size(); }
  // Bytes handed to the parser by ReadByte, ReadData and ReadRefs.
  uint64_t BytesRead() const { return bytesRead_; }
  filepos_t Position() const { return position_; }

 private:
  struct Binding {
    // Must stay the first member: Self casts the table's address to the address of the whole
    // Binding.
    MkvInput Table;
    MemoryInput* Owner;
  };
  static MemoryInput& Self(MkvInput* input) { return *reinterpret_cast<Binding*>(input)->Owner; }

  // Gives 0 for a negative position or one at or past the end, which keeps the subtraction from
  // wrapping: with 5 bytes, position 3 leaves 2 and position 7 leaves 0.
  size_t Available() const {
    return position_ >= 0 && static_cast<uint64_t>(position_) < data_.size() ? data_.size() - position_ : 0;
  }
  // Compares the index before counting it, so failAt_ 2 refuses the third call. A refused call is
  // counted too, so a retry gets the next index and goes through.
  bool Refuse() { return allocations_++ == failAt_; }

  static int32_t ReadAt(MkvInput* input, filepos_t position, void* buffer, int32_t count) {
    MemoryInput& self = Self(input);
    self.position_ = position;
    const size_t n = std::min<size_t>(self.Available(), static_cast<size_t>(std::max(count, 0)));
    if (n) memcpy(buffer, self.data_.data() + position, n);
    self.position_ += static_cast<filepos_t>(n);
    return static_cast<int32_t>(n);
  }
  static filepos_t Scan(MkvInput* input, filepos_t start, uint32_t signature) {
    MemoryInput& self = Self(input);
    // The signature is matched high byte first: 0x01020304 looks for the bytes 01 02 03 04. The
    // result is an offset from the start of the data, and position_ does not move.
    const char pattern[4] = {static_cast<char>(signature >> 24), static_cast<char>(signature >> 16),
                             static_cast<char>(signature >> 8), static_cast<char>(signature)};
    if (start < 0 || static_cast<uint64_t>(start) >= self.data_.size()) return -1;
    const size_t at = self.data_.find(std::string(pattern, 4), static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<filepos_t>(at);
  }
  static uint32_t BufferedBytes(MkvInput* input) {
    return static_cast<uint32_t>(std::min<size_t>(Self(input).Available(), UINT32_MAX));
  }
  static const char* ErrorText(MkvInput*) { return ""; }
  static void* Alloc(MkvInput* input, size_t size) {
    MemoryInput& self = Self(input);
    if (self.Refuse()) return nullptr;
    // A size of 0 still asks for one byte, so null only ever means failure.
    void* p = std::malloc(std::max<size_t>(size, 1));
    if (p) self.live_[p] = size;
    return p;
  }
  static void* Realloc(MkvInput* input, void* pointer, size_t size) {
    MemoryInput& self = Self(input);
    if (self.Refuse()) return nullptr;
    // Erased before the call because realloc may hand back the same address; if it fails, the old
    // block is still allocated and is entered again below.
    if (pointer) self.live_.erase(pointer);
    void* p = std::realloc(pointer, std::max<size_t>(size, 1));
    if (p)
      self.live_[p] = size;
    else if (pointer)
      self.live_[pointer] = 0;
    return p;
  }
  static void Free(MkvInput* input, void* pointer) {
    if (pointer == nullptr) return;
    Self(input).live_.erase(pointer);
    std::free(pointer);
  }
  static int32_t Progress(MkvInput*, filepos_t, filepos_t) { return 1; }
  static filepos_t FileSize(MkvInput* input) { return static_cast<filepos_t>(Self(input).data_.size()); }
  static int32_t ReadByte(MkvInput* input) {
    MemoryInput& self = Self(input);
    if (self.Available() == 0) return -1;
    ++self.bytesRead_;
    // The unsigned cast keeps a 0xFF byte at 255, apart from the -1 for the end.
    return static_cast<uint8_t>(self.data_[static_cast<size_t>(self.position_++)]);
  }
  static void ReadData(MkvInput* input, void* buffer, uint32_t count) {
    MemoryInput& self = Self(input);
    const size_t n = std::min<size_t>(self.Available(), count);
    if (n) memcpy(buffer, self.data_.data() + self.position_, n);
    self.position_ += static_cast<filepos_t>(n);
    self.bytesRead_ += n;
  }
  static void SeekData(MkvInput* input, filepos_t offset, int32_t origin) {
    MemoryInput& self = Self(input);
    // Origin 1 counts from the current position, any other value from the start. From position 10,
    // an offset of -20 ends at 0.
    const filepos_t base = origin == 1 ? self.position_ : 0;
    // Beyond either end the input reads nothing; positions stay in range.
    if (offset > 0 && base > INT64_MAX - offset)
      self.position_ = INT64_MAX;
    else
      self.position_ = std::max<filepos_t>(base + offset, 0);
  }
  static filepos_t Tell(MkvInput* input) { return Self(input).position_; }
  static BlockRef* ReadRefs(MkvInput* input, int32_t count) {
    MemoryInput& self = Self(input);
    const size_t n = std::min<size_t>(self.Available(), static_cast<size_t>(std::max(count, 0)));
    if (n == 0) return nullptr;
    // One node covers the whole read without copying. Nodes are not entered in live_, so
    // Outstanding does not count them; ReleaseRefs deletes them.
    auto* ref = new BlockRef{};
    ref->Data = reinterpret_cast<const uint8_t*>(self.data_.data()) + self.position_;
    ref->Length = static_cast<int32_t>(n);
    ref->Tail = ref->Length;
    self.position_ += static_cast<filepos_t>(n);
    self.bytesRead_ += n;
    return ref;
  }
  static void ReleaseRefs(MkvInput*, BlockRef* chain) {
    while (chain) {
      BlockRef* next = chain->Next;
      delete chain;
      chain = next;
    }
  }

  Binding binding_{};
  std::string data_;
  filepos_t position_ = 0;
  int64_t failAt_ = -1;
  int64_t allocations_ = 0;
  uint64_t bytesRead_ = 0;
  std::map<void*, size_t> live_;
};

}  // namespace mkv_test
