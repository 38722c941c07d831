// Variable-length-code tables: the run-time builder and table helpers.
#include "engine/bits/vlc.h"

#include <cstdlib>
#include <cstring>

// Builds lookup tables for variable-length codes in a malloc-family block of 16-bit entries that
// the caller owns. Vlc_Build gathers its arguments in one state, runs the first level on it with
// an empty prefix, then hands the block and its capacity back for reuse or for Vlc_Free. Reserve
// grows the block, and Code unpacks either code format into a value and a length.
bool VlcBuildState::Reserve(size_t n) {
  if (n <= Capacity) return true;
  // Grow to n rounded up to a multiple of the first level's size.
  const size_t grown = (n + GrowMask) & ~GrowMask;
  // On failure realloc leaves the old block alive, so Table and Capacity must stay untouched until
  // the result is checked.
  void* block = std::realloc(Table, grown * sizeof(uint16_t));
  if (!block) return false;
  Table = static_cast<uint16_t*>(block);
  Capacity = grown;
  return true;
}

VlcCode VlcBuildState::Code(int j) const {
  if (Codes32) {
    // The low 5 bits hold the length, the code sits above them: 0xA3 gives length 3, value 5.
    const uint32_t word = static_cast<const uint32_t*>(Codes)[j];
    const int length = static_cast<int>(word & 31);
    return {length ? (word >> 5) & ((1u << length) - 1) : 0u, length};
  }
  // 16-bit code values; the length stands in the top 4 bits of the symbol.
  const int length = Symbols ? Symbols[j] >> 12 : 0;
  const uint32_t value = static_cast<const uint16_t*>(Codes)[j];
  return {length ? value & ((1u << length) - 1) : 0u, length};
}

int Vlc_BuildLevel(VlcBuildState* state, int width, uint32_t prefix, int prefixLength) {
  return VlcBuildLevelT(*state, width, prefix, prefixLength);
}

int Vlc_Build(uint16_t** table, int32_t* capacity, const void* codes, bool codes32, const uint16_t* symbols,
              int count, uint32_t emptySymbol, int firstBits) {
  if (firstBits < 1) firstBits = 1;
  if (firstBits > 11) firstBits = 11;
  VlcBuildState st{};
  st.Table = *table;
  // An unknown capacity counts as 0, so the first nonzero Reserve reallocates the given block.
  st.Capacity = (*table && capacity && *capacity > 0) ? static_cast<size_t>(*capacity) : 0;
  st.Used = 0;
  st.GrowMask = (size_t(1) << firstBits) - 1;
  st.Empty = static_cast<uint16_t>(emptySymbol & 0xFFF);
  st.Count = (codes && count > 0) ? count : 0;
  st.Codes = codes;
  st.Codes32 = codes32;
  st.Symbols = symbols;
  const int ok = Vlc_BuildLevel(&st, firstBits, 0, 0);
  *table = st.Table;
  // Written after a failed build too, since the block may already have moved.
  if (capacity) *capacity = static_cast<int32_t>(st.Capacity);
  return ok;
}

void Vlc_Free(uint16_t** table, int32_t* capacity) {
  std::free(*table);
  *table = nullptr;
  if (capacity) *capacity = 0;
}

void Vlc_CopyTable(uint16_t** out, int32_t* outCount, const uint16_t* source, int32_t count) {
  *out = nullptr;
  *outCount = 0;
  if (!source || count <= 0) return;
  auto* copy = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(uint16_t)));
  if (!copy) return;
  std::memcpy(copy, source, static_cast<size_t>(count) * sizeof(uint16_t));
  *out = copy;
  *outCount = count;
}
