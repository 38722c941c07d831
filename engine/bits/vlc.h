// Variable-length-code tables read through the shared bit reader.
//
// A table is an array of 16-bit entries forming a tree of lookup levels; the
// first level has 2^L entries (L <= 11, 9 for every run-time table). Entry
// forms:
//   leaf  bits 15-12 length consumed at this level (0..11), bits 11-0 symbol
//   link  bits 15-14 set, bits 13-10 sub-table width w (1..15), bits 9-0 the
//         sub-table offset in units of 8 entries from the first entry of the
//         level that holds the link
// Entries no code reaches hold the empty symbol with length 0: reading one
// consumes nothing. Sub-tables start at multiples of 8 entries from their
// parent level and are never wider than it.
//
// The builder is a template over its storage so that decoders can also build
// their code tables at compile time into read-only data (the run-time form
// grows its table with realloc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bits/bitreader.h"

inline constexpr uint16_t VLC_LINK = 0xC000;

// One code as the builder sees it: value (right-aligned) and length in bits.
struct VlcCode {
  uint32_t Value;
  int32_t Length;
};

// The builder over a storage policy Store, which provides:
//   uint16_t& At(size_t i)        entry i of the table
//   size_t Used                   entries in use
//   bool Reserve(size_t n)        room for n entries (false: out of memory)
//   int Count                     number of codes
//   VlcCode Code(int j)           code j (length 0 when unusable)
//   uint16_t Symbol(int j)        symbol of code j (12 bits)
//   uint16_t Empty                empty symbol (12 bits)
// Returns 1, or 0 when storage ran out or a sub-table lies too far from its
// parent for the 10-bit offset field.
template <typename Store>
constexpr int VlcBuildLevelT(Store& st, int width, uint32_t prefix, int prefixLength) {
  const size_t start = st.Used;
  const size_t size = size_t(1) << width;
  if (!st.Reserve(start + size)) return 0;
  st.Used = start + size;
  for (size_t i = 0; i < size; ++i) st.At(start + i) = st.Empty;

  const uint32_t mask = static_cast<uint32_t>(size - 1);
  for (int j = 0; j < st.Count; ++j) {
    const VlcCode code = st.Code(j);
    const int rest = code.Length - prefixLength;
    if (rest <= 0) continue;
    const uint32_t value = code.Value;
    if ((value >> rest) != prefix) continue;  // rest <= 31: Code() caps lengths
    if (rest <= width) {
      const int fill = width - rest;
      const size_t first = (value << fill) & mask;
      const uint16_t leaf = static_cast<uint16_t>((st.Symbol(j) & 0xFFF) | (rest << 12));
      for (size_t k = 0; k < (size_t(1) << fill); ++k) st.At(start + first + k) = leaf;
    } else {
      // Pending link: top two bits set, longest remainder met so far below.
      const size_t index = (value >> (rest - width)) & mask;
      uint16_t& e = st.At(start + index);
      const int below = rest - width;
      if (e < VLC_LINK) {
        e = static_cast<uint16_t>(VLC_LINK | below);
      } else if ((e & 31) < below) {
        e = static_cast<uint16_t>(VLC_LINK | below);
      }
    }
  }

  for (size_t index = 0; index < size; ++index) {
    const uint16_t e = st.At(start + index);
    if (e < VLC_LINK) continue;
    size_t offset = st.Used - start;
    offset = (offset + 7) & ~size_t(7);
    if ((offset >> 3) > 0x3FF) return 0;
    if (!st.Reserve(start + offset)) return 0;
    st.Used = start + offset;
    const int remainder = e & 31;
    const int w = remainder < width ? remainder : width;
    st.At(start + index) = static_cast<uint16_t>(VLC_LINK | (w << 10) | (offset >> 3));
    if (!VlcBuildLevelT(st, w, (prefix << width) | static_cast<uint32_t>(index), width + prefixLength)) return 0;
  }
  return 1;
}

// Decodes one symbol through a table whose first level is FirstBits wide and
// which has at most three levels. The caller has refilled the reader.
template <int FirstBits>
inline uint32_t VlcReadT(const uint16_t* table, BitReader* r) {
  uint32_t e = table[Bits_Peek(r, FirstBits)];
  if (e < VLC_LINK) {
    r->Used += e >> 12;
    return e & 0xFFF;
  }
  r->Used += FirstBits;
  const uint16_t* sub = table + (e & 0x3FF) * 8;
  int w = (e >> 10) & 15;
  e = sub[Bits_Peek(r, w)];
  if (e < VLC_LINK) {
    r->Used += e >> 12;
    return e & 0xFFF;
  }
  r->Used += w;
  Bits_Refill(r);
  sub += (e & 0x3FF) * 8;
  w = (e >> 10) & 15;
  e = sub[Bits_Peek(r, w)];
  r->Used += e >> 12;
  return e & 0xFFF;
}

// Run-time build state (the storage policy of Vlc_Build).
struct VlcBuildState {
  uint16_t* Table;
  size_t Capacity;  // entries allocated
  size_t Used;      // entries in use
  size_t GrowMask;  // (1 << L) - 1: capacity grows in multiples of 2^L
  uint16_t Empty;
  int Count;
  const void* Codes;
  bool Codes32;
  const uint16_t* Symbols;

  uint16_t& At(size_t i) { return Table[i]; }
  bool Reserve(size_t n);
  VlcCode Code(int j) const;
  uint16_t Symbol(int j) const { return Symbols ? Symbols[j] : static_cast<uint16_t>(j); }
};

// Builds a table with first level width firstBits (1..11). table may point to
// null (allocated here) or to a table of *capacity entries (grown as needed).
// Codes are either 32-bit words (code << 5 | length, length 1..31) when
// codes32, or 16-bit code values whose lengths stand in the top 4 bits of the
// matching symbol. Without symbols a code's symbol is its index. Returns 1, or
// 0 when memory ran out (the pointer and capacity are written back in every
// case, so the caller still owns and frees what was allocated).
int Vlc_Build(uint16_t** table, int32_t* capacity, const void* codes, bool codes32, const uint16_t* symbols,
              int count, uint32_t emptySymbol, int firstBits);

// The recursive worker: fills one level of the given width below prefix.
int Vlc_BuildLevel(VlcBuildState* state, int width, uint32_t prefix, int prefixLength);

// Decodes one symbol with a 9-bit first level; the caller has refilled.
inline uint32_t Vlc_Read(const uint16_t* table, BitReader* r) { return VlcReadT<9>(table, r); }

// Frees the table; the pointer becomes null and the capacity 0.
void Vlc_Free(uint16_t** table, int32_t* capacity);

// Allocates count 16-bit values and copies source into them; with no source
// (or no memory) both outputs become null and 0.
void Vlc_CopyTable(uint16_t** out, int32_t* outCount, const uint16_t* source, int32_t count);
