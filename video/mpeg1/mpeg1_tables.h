// Code tables of the MPEG-1 video syntax (ISO/IEC 11172-2 Annex B), laid
// out at compile time by the shared VLC builder (engine/bits/vlc.h, 9-bit first
// level), and the default intra quantiser matrix.
#pragma once

#include <cstdint>

#include "video/mpeg4/mpeg4_tables.h"

namespace mpeg1 {

using mpeg4::CodeList;
using mpeg4::CodeWord;

// Symbols.
//  address increment: 1..33, ADDR_ESCAPE, ADDR_STUFFING.
//  macroblock type: MB_* flags.
//  coded block pattern: the pattern, block 0 in bit 5.
//  dct_dc_size: the size 0..8.
//  dct_coeff_next: run << 6 | level, COEF_EOB, COEF_ESCAPE (the sign bit
//  follows a run/level code).
// A bit pattern no code starts decodes as VLC_INVALID and consumes nothing.
inline constexpr uint16_t ADDR_ESCAPE = 34;
inline constexpr uint16_t ADDR_STUFFING = 35;
inline constexpr uint16_t MB_QUANT = 1, MB_FORWARD = 2, MB_BACKWARD = 4, MB_PATTERN = 8, MB_INTRA = 16;
inline constexpr uint16_t COEF_EOB = 0xFFD;
inline constexpr uint16_t COEF_ESCAPE = 0xFFE;
inline constexpr uint16_t VLC_INVALID = 0xFFF;

CodeList AddressIncrementCodes();  // B.1
CodeList MbTypeICodes();           // B.2a
CodeList MbTypePCodes();           // B.2b
CodeList MbTypeBCodes();           // B.2c
CodeList PatternCodes();           // B.3
CodeList DcLumaCodes();            // B.5a
CodeList DcChromaCodes();          // B.5b
CodeList CoefNextCodes();          // B.5c (dct_coeff_next; dct_coeff_first differs only in '1s')

extern const uint16_t* const g_AddressIncrement;
extern const uint16_t* const g_MbTypeP;
extern const uint16_t* const g_MbTypeB;
extern const uint16_t* const g_Pattern;
extern const uint16_t* const g_DcLuma;
extern const uint16_t* const g_DcChroma;
extern const uint16_t* const g_CoefNext;
// motion_code (B.4) is the first 17 magnitudes of the MPEG-4 vector
// difference code (mpeg4::g_Mvd, symbol = magnitude + 32; sign after it).

// dct_coeff_next and its sign bit in one look-up, for the block reader.
// COEF_SHORT_BITS bits index g_Coef.Short: every code of up to 10 bits
// with its sign (Length counts it), end of block (run COEF_RUN_END, which
// no block holds), the escape code (its 6 bits), and for the longer codes,
// which start with seven zeros, COEF_RUN_LONG. Every code that starts with
// six zeros (10 to 16 bits) is found in g_Coef.Long by the 10 bits after
// those zeros; there Length is the code's own length and the sign bit
// follows it, and a pattern no code starts is COEF_RUN_INVALID with
// Length 0.
struct CoefEntry {
  int8_t Run;
  uint8_t Length;
  uint8_t Level;  // magnitude
  int8_t Sign;    // 0, or -1 for a negative level
};
inline constexpr int COEF_SHORT_BITS = 11;
inline constexpr int COEF_LONG_BITS = 10;
inline constexpr int8_t COEF_RUN_END = 64;
inline constexpr int8_t COEF_RUN_ESCAPE = -1;
inline constexpr int8_t COEF_RUN_LONG = -2;
inline constexpr int8_t COEF_RUN_INVALID = -3;
// g_Coef.First is g_Coef.Short for the first code of a non-intra block
// (dct_coeff_first): there '1s' is run 0, level 1 and no code ends the
// block.
struct CoefTables {
  CoefEntry Short[1 << COEF_SHORT_BITS];
  CoefEntry First[1 << COEF_SHORT_BITS];
  CoefEntry Long[1 << COEF_LONG_BITS];
};
extern const CoefTables g_Coef;

// Default intra quantiser matrix, raster order.
extern const uint8_t g_DefaultIntraMatrix[64];

}  // namespace mpeg1
