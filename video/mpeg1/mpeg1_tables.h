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

// Default intra quantiser matrix, raster order.
extern const uint8_t g_DefaultIntraMatrix[64];

}  // namespace mpeg1
