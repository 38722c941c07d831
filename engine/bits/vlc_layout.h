// Compile-time layout of a code table into the shared VLC form (engine/bits/vlc.h):
// decoders list their codes as the standard prints them and get read-only
// lookup tables built by the same builder the run-time tables use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/bits/vlc.h"

namespace vlclayout {

inline constexpr size_t kWorkEntries = 2048;

// The storage every compile-time layout fills; a store adds Code and Symbol
// over its own code list.
struct WorkArea {
  std::array<uint16_t, kWorkEntries> Data{};
  size_t Used = 0;
  int Count = 0;
  uint16_t Empty = 0;

  constexpr uint16_t& At(size_t i) { return Data[i]; }
  constexpr bool Reserve(size_t n) const { return n <= kWorkEntries; }
};

// Entry is any record with Value (right-aligned), Length and Symbol.
template <typename Entry>
struct ConstStore : WorkArea {
  const Entry* Codes = nullptr;

  constexpr VlcCode Code(int j) const { return {Codes[j].Value, Codes[j].Length}; }
  constexpr uint16_t Symbol(int j) const { return Codes[j].Symbol; }
};

// Lays the codes out with a 9-bit first level; Used is 0 when they do not fit.
template <typename Entry, size_t N>
constexpr ConstStore<Entry> Layout(const Entry (&codes)[N], uint16_t empty) {
  ConstStore<Entry> st;
  st.Count = static_cast<int>(N);
  st.Codes = codes;
  st.Empty = empty;
  if (!VlcBuildLevelT(st, 9, 0, 0)) st.Used = 0;
  return st;
}

// The first N entries of a layout (N = its Used).
template <size_t N, typename Store>
constexpr std::array<uint16_t, N> Trim(const Store& st) {
  std::array<uint16_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = st.Data[i];
  return out;
}

}  // namespace vlclayout

// Declares kTable<name>, the laid-out table of the code list codes.
#define VLC_CONST_TABLE(name, codes, empty)                                                  \
  constexpr auto kWork##name = vlclayout::Layout(codes, empty);                              \
  static_assert(kWork##name.Used > 0, "code table " #name " does not lay out");             \
  constexpr auto kTable##name = vlclayout::Trim<kWork##name.Used>(kWork##name);
