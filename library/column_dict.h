// Code handling shared by the three dictionary stores; CodeT is the code
// width (uint8_t, uint16_t, uint32_t) of the variant.
#pragma once

#include <cstring>

#include "library/column_store.h"

template <typename CodeT>
inline uint32_t Dict_Code(const Column* c, size_t cell) {
  CodeT code;
  std::memcpy(&code, c->Values.Begin + cell * sizeof(CodeT), sizeof(CodeT));
  return code;
}

template <typename CodeT>
inline void Dict_SetCode(Column* c, size_t cell, uint32_t code) {
  const auto v = static_cast<CodeT>(code);
  std::memcpy(c->Values.Begin + cell * sizeof(CodeT), &v, sizeof(CodeT));
}

inline size_t Dict_Units(const Column* c) { return Array_Size(&c->Dictionary) / Column_UnitSize(c); }

// Whether any cell holds the code.
template <typename CodeT>
bool Dict_AnyHolds(const Column* c, uint32_t code) {
  const auto* codes = reinterpret_cast<const CodeT*>(c->Values.Begin);
  const size_t n = Array_Size(&c->Values) / sizeof(CodeT);
  for (size_t i = 0; i < n; ++i)
    if (codes[i] == code) return true;
  return false;
}

// Adds delta (modulo 2^32) to every code at or above from.
template <typename CodeT>
void Dict_Shift(Column* c, uint32_t from, uint32_t delta) {
  auto* codes = reinterpret_cast<CodeT*>(c->Values.Begin);
  const size_t n = Array_Size(&c->Values) / sizeof(CodeT);
  for (size_t i = 0; i < n; ++i)
    if (codes[i] >= from) codes[i] = static_cast<CodeT>(codes[i] + delta);
}

// Before a dictionary grows to units: widens the codes when they no longer
// fit. Answers 1 when the width changed (the caller starts again through
// the new operations), 0 when it did not, -1 when out of memory.
template <typename CodeT>
int Dict_Widen(Column* c, size_t units) {
  const uint32_t width = Column_CodeWidthFor(units);
  if (width <= sizeof(CodeT)) return 0;
  return Column_ChangeCodeWidth(c, width) ? 1 : -1;
}

// The common ending of every dictionary write: the cell takes code; the
// old code's entry goes when no other cell holds it (remove cuts it out
// and answers its units), later codes move down and the code width narrows
// when the units allow.
template <typename CodeT>
void Dict_Finish(Column* c, size_t cell, uint32_t code, size_t (*remove)(Column*, uint32_t)) {
  const uint32_t old = Dict_Code<CodeT>(c, cell);
  Dict_SetCode<CodeT>(c, cell, code);
  if (old == 0 || old == code || Dict_AnyHolds<CodeT>(c, old)) return;
  const size_t units = remove(c, old);
  Dict_Shift<CodeT>(c, old + 1, static_cast<uint32_t>(0u - units));
  const uint32_t width = Column_CodeWidthFor(Dict_Units(c));
  if (width < sizeof(CodeT)) (void)Column_ChangeCodeWidth(c, width);  // narrowing needs no memory
}

// Operations of a store that answer from the scratch bytes of the codes.
template <typename CodeT>
bool Dict_Match(Column* c, size_t cell, const CellTest*, const FilterScratch* scratch) {
  const uint32_t code = Dict_Code<CodeT>(c, cell);
  return code < scratch->ByCode.size() && scratch->ByCode[code];
}
inline bool Dict_MatchEmpty(Column*, const CellTest*, const FilterScratch* scratch) {
  return !scratch->ByCode.empty() && scratch->ByCode[0];
}

// The variant of a store for a code width.
template <const CellStore& Narrow, const CellStore& Middle, const CellStore& Wide>
const CellStore* Dict_ByWidth(uint32_t codeWidth) {
  return codeWidth == 1 ? &Narrow : codeWidth == 2 ? &Middle : &Wide;
}
