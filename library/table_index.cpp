// The unique-key index: live rows by a hash of their key values, so that a
// commit does not walk every slot. It answers exactly what the walk in
// slot order would: among the live rows whose key equals the candidate's,
// the lowest id. Keys hash by value (texts and lists by their bytes, fixed
// values of up to 4 bytes by their number), so dictionary codes that move
// and references that widen leave the index valid; the exact comparison
// is the engine's (dictionary codes for texts and lists).
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "library/column_store.h"
#include "library/table_internal.h"

struct TableIndex {
  bool Built = false;
  std::unordered_multimap<uint64_t, uint32_t> Rows;
};

namespace {

uint64_t Mix(uint64_t hash, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

uint64_t KeyHash(Table* t, uint32_t row) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0, n = Array_Count<Column*>(&t->UniqueColumns); i < n; ++i) {
    Column* c = Array_Data<Column*>(&t->UniqueColumns)[i];
    size_t size;
    const uint8_t* data = Column_Get(c, row, &size);
    if (Column_IsText(c)) {
      size = size ? size - 1 : 0;
    } else if (!Column_IsList(c) && size <= 4) {
      const uint32_t value = LoadUnsigned(data, size);
      hash = Mix(hash, reinterpret_cast<const uint8_t*>(&value), sizeof(value));
      continue;
    }
    const auto length = static_cast<uint32_t>(size);
    hash = Mix(hash, reinterpret_cast<const uint8_t*>(&length), sizeof(length));
    hash = Mix(hash, data, size);
  }
  return hash;
}

bool IsLive(const Table* t, size_t row) { return Table_State(t, row) & ROW_LIVE; }

// The walk the index stands for.
uint32_t FindByWalk(Table* t, uint32_t row, uint32_t exclude) {
  for (size_t r = 1; r < t->Capacity; ++r)
    if (r != row && r != exclude && IsLive(t, r) && Table_KeysEqual(t, static_cast<uint32_t>(r), row))
      return static_cast<uint32_t>(r);
  return 0;
}

bool Build(Table* t) {
  if (!t->Index) {
    t->Index = new (std::nothrow) TableIndex;
    if (!t->Index) return false;
  }
  if (t->Index->Built) return true;
  try {
    t->Index->Rows.clear();
    t->Index->Rows.reserve(t->LiveCount);
    for (size_t r = 1; r < t->Capacity; ++r)
      if (IsLive(t, r)) t->Index->Rows.emplace(KeyHash(t, static_cast<uint32_t>(r)), static_cast<uint32_t>(r));
  } catch (const std::bad_alloc&) {
    t->Index->Rows.clear();
    return false;
  }
  t->Index->Built = true;
  return true;
}

}  // namespace

void Index_Drop(Table* t) {
  if (!t->Index) return;
  t->Index->Built = false;
  t->Index->Rows.clear();
}

void Index_Free(Table* t) {
  delete t->Index;
  t->Index = nullptr;
}

void Index_Add(Table* t, uint32_t row) {
  if (!t->Index || !t->Index->Built || Array_Size(&t->UniqueColumns) == 0) return;
  try {
    t->Index->Rows.emplace(KeyHash(t, row), row);
  } catch (const std::bad_alloc&) {
    Index_Drop(t);
  }
}

void Index_Remove(Table* t, uint32_t row) {
  if (!t->Index || !t->Index->Built || Array_Size(&t->UniqueColumns) == 0) return;
  auto [first, last] = t->Index->Rows.equal_range(KeyHash(t, row));
  for (auto it = first; it != last; ++it) {
    if (it->second == row) {
      t->Index->Rows.erase(it);
      return;
    }
  }
}

bool Table_KeysEqual(Table* t, uint32_t a, uint32_t b) {
  for (size_t i = 0, n = Array_Count<Column*>(&t->UniqueColumns); i < n; ++i) {
    Column* c = Array_Data<Column*>(&t->UniqueColumns)[i];
    if (Column_IsText(c) || Column_IsList(c)) {
      // Codes are equal exactly when the values are (unique columns are never sparse).
      const size_t w = c->CodeWidth;
      if (LoadUnsigned(c->Values.Begin + a * w, w) != LoadUnsigned(c->Values.Begin + b * w, w)) return false;
      continue;
    }
    size_t na, nb;
    const uint8_t* x = Column_Get(c, a, &na);
    const uint8_t* y = Column_Get(c, b, &nb);
    if (na != nb || std::memcmp(x, y, na) != 0) return false;
  }
  return true;
}

uint32_t Table_FindDuplicate(Table* t, uint32_t row, uint32_t exclude) {
  if (!t || row >= t->Capacity || Array_Size(&t->UniqueColumns) == 0) return 0;
  if (!Build(t)) return FindByWalk(t, row, exclude);
  uint32_t best = 0;
  auto [first, last] = t->Index->Rows.equal_range(KeyHash(t, row));
  for (auto it = first; it != last; ++it) {
    const uint32_t r = it->second;
    if (r == row || r == exclude || !IsLive(t, r) || !Table_KeysEqual(t, r, row)) continue;
    if (!best || r < best) best = r;
  }
  return best;
}
