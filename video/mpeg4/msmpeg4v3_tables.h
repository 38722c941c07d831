// The code tables of MS-MPEG4 version 3 (msmpeg4v3_tables.cpp, generated
// by tools/tables/msmpeg4v3_tables.py from the shared table file; see the
// licence notice there). The decoder lays them out with Vlc_Build when it
// is created.
#pragma once

#include <cstdint>

namespace msv3 {

// The symbol of escape codes (run/level and vector tables) and of bit
// patterns no code starts (every table).
inline constexpr uint16_t ESCAPE = 0xFF0;
// The DC difference escape (an 8-bit magnitude and a sign follow).
inline constexpr uint32_t DC_ESCAPE = 119;

// A run/level set: 16-bit codes; symbols hold the code length in bits
// 15-12, last in bit 11, run in bits 10-5, level in bits 4-0; the last code
// is the escape.
struct RlSet {
  const uint16_t* Codes;
  const uint16_t* Symbols;
  int Count;
};

// A vector set: 32-bit codes (code << 5 | length), symbols my x 64 + mx
// (each offset by 32); the last code is the escape.
struct MvSet {
  const uint32_t* Codes;
  const uint16_t* Symbols;
  int Count;
};

// Intra luma 0, 1, 2, then chroma-or-inter 0, 1, 2.
extern const RlSet g_RlSets[6];
extern const MvSet g_MvSets[2];
// Codes (code << 5 | length) whose symbol is their index.
extern const uint32_t g_MbIntraCodes[64];   // the six coded-block bits before prediction
extern const uint32_t g_MbInterCodes[128];  // bit 6 set for inter, bits 5-0 coded blocks
extern const uint32_t g_DcCodes[4][120];    // luma 0, luma 1, chroma 0, chroma 1
// DC scalers by quantiser 0..31.
extern const uint8_t g_LumaDcScale[32];
extern const uint8_t g_ChromaDcScale[32];

}  // namespace msv3
