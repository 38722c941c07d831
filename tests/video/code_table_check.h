// Proof of a code table transcribed from a standard: the count the
// standard gives, no code a prefix of another, distinct symbols, a Kraft
// sum of at most 1, and (with its laid-out table) every code, followed by
// one bits, decoding to its symbol while consuming exactly its length.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/bit_writer.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace testsupport {

inline void ExpectCodeTable(const char* name, const mpeg4::CodeList& list, int count, const uint16_t* table) {
  EXPECT_EQ(list.Count, count) << name;
  double kraft = 0;
  for (int i = 0; i < list.Count; ++i) {
    const mpeg4::CodeWord& a = list.Codes[i];
    kraft += 1.0 / (1u << a.Length);
    for (int j = 0; j < list.Count; ++j) {
      const mpeg4::CodeWord& b = list.Codes[j];
      if (i == j || b.Length < a.Length) continue;
      EXPECT_NE(b.Value >> (b.Length - a.Length), a.Value) << name << ": code " << i << " is a prefix of " << j;
    }
    for (int j = i + 1; j < list.Count; ++j) EXPECT_NE(a.Symbol, list.Codes[j].Symbol) << name << " " << i;
    if (!table) continue;
    BitWriter w;
    w.Put(a.Value, a.Length);
    w.Put(0x1FFFFF, 21);
    BitReader r;
    Bits_Init(&r, w.Data(), w.bytes.size());
    Bits_Refill(&r);
    const int before = r.Used;
    EXPECT_EQ(VlcReadT<9>(table, &r), a.Symbol) << name << " code " << i;
    EXPECT_EQ(r.Used - before, a.Length) << name << " code " << i;
  }
  EXPECT_LE(kraft, 1.0) << name;
}

}  // namespace testsupport
