// Code tables of the MPEG-4 Part 2 video syntax (ISO/IEC 14496-2 Annex B),
// laid out at compile time by the shared VLC builder (engine/bits/vlc.h, 9-bit
// first level), and the scans, default quantisation matrices and DC
// scaler of the macroblock layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bits/vlc.h"

namespace mpeg4 {

// One code of a table as the standard lists it: value (right-aligned),
// length in bits (without a trailing sign bit) and its symbol.
struct CodeWord {
  uint16_t Value;
  uint8_t Length;
  uint16_t Symbol;
};

struct CodeList {
  const CodeWord* Codes;
  int Count;
};

// Symbols.
//  MCBPC: type << 2 | cbpc (type 0..4), stuffing MCBPC_STUFFING.
//  CBPY: the intra pattern (luma blocks 0..3 in bits 3..0).
//  MVD: value + 32 (0..64); the sign bit is read after the code.
//  DC size: the size 0..12.
//  TCOEF: (run + 64 x last) << 5 | level, escape TCOEF_ESCAPE.
// A bit pattern no code starts decodes as VLC_INVALID (TCOEF_INVALID).
inline constexpr uint16_t MCBPC_STUFFING = 0x3F;
inline constexpr uint16_t TCOEF_ESCAPE = 0xFFF;
inline constexpr uint16_t TCOEF_INVALID = 0xFFE;
inline constexpr uint16_t VLC_INVALID = 0xFFF;

CodeList McbpcIntraCodes();
CodeList McbpcInterCodes();
CodeList CbpyCodes();
CodeList MvdCodes();  // magnitudes 0..32 (symbol = magnitude + 32); signs add the negative half
CodeList DcLumaCodes();
CodeList DcChromaCodes();
CodeList TcoefIntraCodes();  // escape included
CodeList TcoefInterCodes();

// The laid-out tables.
extern const uint16_t* const g_McbpcIntra;
extern const uint16_t* const g_McbpcInter;
extern const uint16_t* const g_Cbpy;
extern const uint16_t* const g_Mvd;
extern const uint16_t* const g_DcLuma;
extern const uint16_t* const g_DcChroma;
extern const uint16_t* const g_TcoefIntra;
extern const uint16_t* const g_TcoefInter;

// Largest level of (last, run) and largest run of (last, level) in a
// TCOEF table: the escape offsets of types 1 and 2.
struct RunLevelLimits {
  uint8_t MaxLevel[2][64];  // [last][run]; 0 when the table has no code
  uint8_t MaxRun[2][32];    // [last][level], level 1..27
};
const RunLevelLimits& IntraLimits();
const RunLevelLimits& InterLimits();

// A run/level code and its sign bit in one look-up, for the block
// readers: COEF_BITS bits index a table of every code of up to
// COEF_BITS - 1 bits with its sign (Length counts it, Level is signed) and
// of the escape code (Level 0, Length its own). Bit patterns of longer
// codes and those no code starts hold Level 0 and Length 0: the reader
// decodes those through the VLC table.
struct CoefEntry {
  int8_t Level;
  uint8_t Run;
  uint8_t Last;
  uint8_t Length;
};
inline constexpr int COEF_BITS = 12;
inline constexpr int COEF_ENTRIES = 1 << COEF_BITS;

// Lays out count codes whose symbols are TCOEF's (bits 15-12 are ignored)
// into COEF_ENTRIES entries; `escape` is the escape code's symbol.
constexpr void LayCoefTable(CoefEntry* out, const CodeWord* codes, int count, uint16_t escape) {
  auto fill = [out](uint32_t value, int length, CoefEntry e) {
    const int spare = COEF_BITS - length;
    for (uint32_t k = 0; k < (1u << spare); ++k) out[(value << spare) | k] = e;
  };
  for (int i = 0; i < COEF_ENTRIES; ++i) out[i] = CoefEntry{};
  for (int j = 0; j < count; ++j) {
    const CodeWord& c = codes[j];
    const int symbol = c.Symbol & 0xFFF;
    if (symbol == (escape & 0xFFF)) {
      if (c.Length <= COEF_BITS) fill(c.Value, c.Length, CoefEntry{0, 0, 0, c.Length});
      continue;
    }
    if (c.Length + 1 > COEF_BITS) continue;
    const int level = symbol & 31;
    const auto run = static_cast<uint8_t>((symbol >> 5) & 63), last = static_cast<uint8_t>(symbol >> 11);
    const auto length = static_cast<uint8_t>(c.Length + 1);
    fill(uint32_t{c.Value} << 1, length, CoefEntry{static_cast<int8_t>(level), run, last, length});
    fill(uint32_t{c.Value} << 1 | 1, length, CoefEntry{static_cast<int8_t>(-level), run, last, length});
  }
}
extern const CoefEntry* const g_CoefIntra;  // g_TcoefIntra's codes
extern const CoefEntry* const g_CoefInter;  // g_TcoefInter's codes

// Scans: position in scan order -> raster index (the IDCT interface's).
extern const uint8_t* const g_Zigzag;
extern const uint8_t* const g_AltHorizontal;
extern const uint8_t* const g_AltVertical;

// Default matrices of the MPEG quantisation method, raster order.
extern const uint8_t g_DefaultIntraMatrix[64];
extern const uint8_t g_DefaultInterMatrix[64];

// DC scaler of a luma (chroma false) or chroma block at quantiser q (1..31).
inline int DcScaler(int q, bool chroma) {
  if (q < 5) return 8;
  if (!chroma) return q < 9 ? 2 * q : q < 25 ? q + 8 : 2 * q - 16;
  return q < 25 ? (q + 13) / 2 : q - 6;
}

}  // namespace mpeg4
