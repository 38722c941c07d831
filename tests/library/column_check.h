// The invariants of a column's storage, checked from its arrays alone:
// sizes, sorted text dictionaries with correct case-fold links, code
// widths that fit the units, codes at entry starts, no entry that no cell
// holds, no shared entry written twice, ascending sparse ids of non-empty
// cells. Answers "" or what is wrong.
#pragma once

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "library/column.h"
#include "library/text_fold.h"

// Checks a column's arrays step by step and returns at the first broken rule, so later steps can
// rely on earlier ones. Sparse ids give the number of stored cells, which then fixes the size of
// the values; columns without a dictionary end there. Otherwise one pass over the dictionary
// collects where entries start, and a pass over the codes matches them against that list in both
// directions. CheckLoad copies w bytes, at most 4, into a zeroed word, which suits unaligned data
// on little-endian machines.
inline uint32_t CheckLoad(const uint8_t* p, size_t w) {
  uint32_t v = 0;
  std::memcpy(&v, p, w);
  return v;
}

inline std::string Column_CheckInvariants(const Column* c) {
  const uint32_t code = Type_Code(c->Type);
  const uint32_t flags = c->Base.NodeFlags;
  if (code == TYPE_BOOL) return c->BitTaken ? "" : "bool column without its bit";
  size_t cells = c->Rows;
  if (flags & COL_SPARSE) {
    const size_t w = c->SparseWidth;
    // Settled first because w is used below as a divisor and as a load size.
    if (w != (c->Rows > WIDE_ROW_LIMIT ? 4u : 2u)) return "sparse id width";
    if (Array_Size(&c->SparseRows) % w) return "sparse ids size";
    cells = Array_Size(&c->SparseRows) / w;
    for (size_t i = 0; i < cells; ++i) {
      const uint32_t id = CheckLoad(c->SparseRows.Begin + i * w, w);
      // Strictly ascending, so a repeated id is refused too.
      if (id >= c->Rows || (i && id <= CheckLoad(c->SparseRows.Begin + (i - 1) * w, w))) return "sparse ids order";
    }
  }
  if (!(flags & COL_DICTIONARY)) {
    if (Array_Size(&c->Values) != cells * c->Width) return "values size";
    if (flags & COL_SPARSE)
      for (size_t i = 0; i < cells; ++i) {
        bool zero = true;
        for (size_t k = 0; k < c->Width; ++k) zero = zero && !c->Values.Begin[i * c->Width + k];
        if (zero) return "a stored sparse cell is empty";
      }
    return "";
  }
  const uint8_t* d = c->Dictionary.Begin;
  const size_t size = Array_Size(&c->Dictionary);
  // Filled in ascending order, which the binary search below needs.
  std::vector<size_t> starts;  // in units
  std::set<std::string> seen;
  bool duplicates = false;
  if (code == TYPE_STRING) {
    if (size < 4 || d[0] || d[1] != 4 || d[2] || d[3]) return "text null entry";
    starts.push_back(0);
    size_t previous = 0;
    for (size_t p = 4; p < size;) {
      const size_t n = std::strlen(reinterpret_cast<const char*>(d + p));
      if (n == 0 || n > 511) return "text entry length";
      // Text, its terminator and one flag byte, rounded up to 4: a length of 2 takes 4 bytes, a
      // length of 3 takes 8.
      const size_t bytes = (n + 5) & ~size_t{3};
      if (p + bytes > size) return "text entry beyond the dictionary";
      // The flag of the entry at p is the last byte of the entry before it. Bit 0 says that the
      // two are equal when case is folded.
      if (d[p - 1] & ~1u) return "flag bits other than bit 0";
      const bool linked = previous && TextFold_Compare(d + previous, std::strlen(reinterpret_cast<const char*>(d + previous)), d + p, n) == 0;
      if (previous && TextFold_Collate(d + previous, std::strlen(reinterpret_cast<const char*>(d + previous)), d + p, n) >= 0)
        return "text dictionary out of order";
      if ((d[p - 1] & 1) != (linked ? 1 : 0)) return "case-fold link";
      starts.push_back(p / 4);
      previous = p;
      p += bytes;
    }
    if (size > 4 && d[size - 1]) return "flags after the last entry";
  } else if (code == TYPE_BINARY) {
    for (size_t p = 0; p < size;) {
      const uint32_t n = CheckLoad(d + p, 4);
      if (p == 0 && n) return "list entry 0";
      if (p && !seen.insert(std::string(reinterpret_cast<const char*>(d + p + 4), n)).second) duplicates = true;
      starts.push_back(p / 4);
      // A 4-byte length, then the bytes padded to 4: 5 bytes take 4 + 8 = 12, or three units.
      p += 4 + ((n + 3) & ~3u);
      if (p > size) return "list entry beyond the dictionary";
    }
    if (duplicates && !(flags & COL_UNSHARED)) return "a shared list entry written twice";
  } else {
    if (!c->Width || size % c->Width || size < c->Width) return "fixed dictionary size";
    for (size_t k = 0; k < c->Width; ++k)
      if (d[k]) return "fixed entry 0";
    for (size_t i = 0; i < size / c->Width; ++i) {
      if (!seen.insert(std::string(reinterpret_cast<const char*>(d + i * c->Width), c->Width)).second)
        return "fixed entry twice";
      starts.push_back(i);
    }
  }
  const size_t unit = (code == TYPE_STRING || code == TYPE_BINARY) ? 4 : c->Width;
  const size_t units = size / unit;
  // Codes are unit offsets, not entry numbers, so the width depends on the units.
  if (c->CodeWidth != Column_CodeWidthFor(units)) return "code width";
  if (Array_Size(&c->Values) != cells * c->CodeWidth) return "codes size";
  std::set<size_t> held;
  for (size_t i = 0; i < cells; ++i) {
    const uint32_t v = CheckLoad(c->Values.Begin + i * c->CodeWidth, c->CodeWidth);
    if (!std::binary_search(starts.begin(), starts.end(), v)) return "code not at an entry start";
    if ((flags & COL_SPARSE) && v == 0) return "a stored sparse cell is empty";
    held.insert(v);
  }
  // Entry 0 stands for the empty value and may go unused.
  for (size_t s : starts)
    if (s && !held.count(s)) return "an entry no cell holds";
  return "";
}
