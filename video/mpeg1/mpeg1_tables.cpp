// The MPEG-1 video code tables, transcribed from ISO/IEC 11172-2 Annex B
// (Tables B.1 to B.5) and laid out at compile time.
#include "video/mpeg1/mpeg1_tables.h"

#include "engine/bits/vlc_layout.h"

namespace mpeg1 {
namespace {

// B.1: macroblock_address_increment.
constexpr CodeWord kAddress[] = {
    {0b1, 1, 1},             {0b011, 3, 2},           {0b010, 3, 3},           {0b0011, 4, 4},
    {0b0010, 4, 5},          {0b00011, 5, 6},         {0b00010, 5, 7},         {0b0000111, 7, 8},
    {0b0000110, 7, 9},       {0b00001011, 8, 10},     {0b00001010, 8, 11},     {0b00001001, 8, 12},
    {0b00001000, 8, 13},     {0b00000111, 8, 14},     {0b00000110, 8, 15},     {0b0000010111, 10, 16},
    {0b0000010110, 10, 17},  {0b0000010101, 10, 18},  {0b0000010100, 10, 19},  {0b0000010011, 10, 20},
    {0b0000010010, 10, 21},  {0b00000100011, 11, 22}, {0b00000100010, 11, 23}, {0b00000100001, 11, 24},
    {0b00000100000, 11, 25}, {0b00000011111, 11, 26}, {0b00000011110, 11, 27}, {0b00000011101, 11, 28},
    {0b00000011100, 11, 29}, {0b00000011011, 11, 30}, {0b00000011010, 11, 31}, {0b00000011001, 11, 32},
    {0b00000011000, 11, 33}, {0b00000001111, 11, ADDR_STUFFING}, {0b00000001000, 11, ADDR_ESCAPE},
};

// B.2a to B.2c: macroblock_type of I, P and B pictures.
constexpr CodeWord kMbTypeI[] = {
    {0b1, 1, MB_INTRA},
    {0b01, 2, MB_INTRA | MB_QUANT},
};
// The flags of a row are OR-ed into one symbol, so 00010 gives 1 | 2 | 8 = 11. The row 01 has a
// pattern but no MB_FORWARD, which tells it apart from 1, where both are set. Six zero bits start
// none of these codes, so that pattern is left to VLC_INVALID.
constexpr CodeWord kMbTypeP[] = {
    {0b1, 1, MB_FORWARD | MB_PATTERN},
    {0b01, 2, MB_PATTERN},
    {0b001, 3, MB_FORWARD},
    {0b00011, 5, MB_INTRA},
    {0b00010, 5, MB_QUANT | MB_FORWARD | MB_PATTERN},
    {0b00001, 5, MB_QUANT | MB_PATTERN},
    {0b000001, 6, MB_QUANT | MB_INTRA},
};
// In the codes of two to four bits the last bit is the pattern flag: 010 is backward alone, 011
// backward with a pattern. A row with neither direction flag is an intra one. As in P pictures,
// six zero bits start no code.
constexpr CodeWord kMbTypeB[] = {
    {0b10, 2, MB_FORWARD | MB_BACKWARD},
    {0b11, 2, MB_FORWARD | MB_BACKWARD | MB_PATTERN},
    {0b010, 3, MB_BACKWARD},
    {0b011, 3, MB_BACKWARD | MB_PATTERN},
    {0b0010, 4, MB_FORWARD},
    {0b0011, 4, MB_FORWARD | MB_PATTERN},
    {0b00011, 5, MB_INTRA},
    {0b00010, 5, MB_QUANT | MB_FORWARD | MB_BACKWARD | MB_PATTERN},
    {0b000011, 6, MB_QUANT | MB_FORWARD | MB_PATTERN},
    {0b000010, 6, MB_QUANT | MB_BACKWARD | MB_PATTERN},
    {0b000001, 6, MB_QUANT | MB_INTRA},
};

// B.3: coded_block_pattern (63 codes; a pattern of 0 has none).
constexpr CodeWord kPattern[] = {
    {0b111, 3, 60},        {0b1101, 4, 4},        {0b1100, 4, 8},        {0b1011, 4, 16},       {0b1010, 4, 32},
    {0b10011, 5, 12},      {0b10010, 5, 48},      {0b10001, 5, 20},      {0b10000, 5, 40},      {0b01111, 5, 28},
    {0b01110, 5, 44},      {0b01101, 5, 52},      {0b01100, 5, 56},      {0b01011, 5, 1},       {0b01010, 5, 61},
    {0b01001, 5, 2},       {0b01000, 5, 62},      {0b001111, 6, 24},     {0b001110, 6, 36},     {0b001101, 6, 3},
    {0b001100, 6, 63},     {0b0010111, 7, 5},     {0b0010110, 7, 9},     {0b0010101, 7, 17},    {0b0010100, 7, 33},
    {0b0010011, 7, 6},     {0b0010010, 7, 10},    {0b0010001, 7, 18},    {0b0010000, 7, 34},    {0b00011111, 8, 7},
    {0b00011110, 8, 11},   {0b00011101, 8, 19},   {0b00011100, 8, 35},   {0b00011011, 8, 13},   {0b00011010, 8, 49},
    {0b00011001, 8, 21},   {0b00011000, 8, 41},   {0b00010111, 8, 14},   {0b00010110, 8, 50},   {0b00010101, 8, 22},
    {0b00010100, 8, 42},   {0b00010011, 8, 15},   {0b00010010, 8, 51},   {0b00010001, 8, 23},   {0b00010000, 8, 43},
    {0b00001111, 8, 25},   {0b00001110, 8, 37},   {0b00001101, 8, 26},   {0b00001100, 8, 38},   {0b00001011, 8, 29},
    {0b00001010, 8, 45},   {0b00001001, 8, 53},   {0b00001000, 8, 57},   {0b00000111, 8, 30},   {0b00000110, 8, 46},
    {0b00000101, 8, 54},   {0b00000100, 8, 58},   {0b000000111, 9, 31},  {0b000000110, 9, 47},  {0b000000101, 9, 55},
    {0b000000100, 9, 59},  {0b000000011, 9, 27},  {0b000000010, 9, 39},
};

// B.5a and B.5b: dct_dc_size_luminance and dct_dc_size_chrominance.
constexpr CodeWord kDcLuma[] = {
    {0b100, 3, 0},   {0b00, 2, 1},     {0b01, 2, 2},      {0b101, 3, 3},      {0b110, 3, 4},
    {0b1110, 4, 5},  {0b11110, 5, 6},  {0b111110, 6, 7},  {0b1111110, 7, 8},
};
// From size 2 on, a size n is n - 1 ones and a zero, so the code is n bits long: size 4 is 1110.
// Luminance spends one bit less on sizes from 4 up and one more on size 0, so the two lists can't
// stand in for each other.
constexpr CodeWord kDcChroma[] = {
    {0b00, 2, 0},     {0b01, 2, 1},      {0b10, 2, 2},       {0b110, 3, 3},       {0b1110, 4, 4},
    {0b11110, 5, 5},  {0b111110, 6, 6},  {0b1111110, 7, 7},  {0b11111110, 8, 8},
};

// Packs a pair with the level in the low six bits, enough for the largest level here, 40. Rl(1, 3)
// is 64 + 3 = 67. The largest run gives Rl(31, 1) = 1985, well below COEF_EOB, so no pair can be
// mistaken for one of the special symbols.
constexpr uint16_t Rl(int run, int level) { return static_cast<uint16_t>(run << 6 | level); }

// B.5c: dct_coeff_next (run, level); the sign bit follows each code.
constexpr CodeWord kCoefNext[] = {
    {0b10, 2, COEF_EOB}, {0b000001, 6, COEF_ESCAPE},
    {0b11, 2, Rl(0, 1)}, {0b011, 3, Rl(1, 1)}, {0b0100, 4, Rl(0, 2)}, {0b0101, 4, Rl(2, 1)},
    {0b00101, 5, Rl(0, 3)}, {0b00111, 5, Rl(3, 1)}, {0b00110, 5, Rl(4, 1)},
    {0b000110, 6, Rl(1, 2)}, {0b000111, 6, Rl(5, 1)}, {0b000101, 6, Rl(6, 1)}, {0b000100, 6, Rl(7, 1)},
    {0b0000110, 7, Rl(0, 4)}, {0b0000100, 7, Rl(2, 2)}, {0b0000111, 7, Rl(8, 1)}, {0b0000101, 7, Rl(9, 1)},
    {0b00100110, 8, Rl(0, 5)}, {0b00100001, 8, Rl(0, 6)}, {0b00100101, 8, Rl(1, 3)}, {0b00100100, 8, Rl(3, 2)},
    {0b00100111, 8, Rl(10, 1)}, {0b00100011, 8, Rl(11, 1)}, {0b00100010, 8, Rl(12, 1)}, {0b00100000, 8, Rl(13, 1)},
    {0b0000001010, 10, Rl(0, 7)}, {0b0000001100, 10, Rl(1, 4)}, {0b0000001011, 10, Rl(2, 3)},
    {0b0000001111, 10, Rl(4, 2)}, {0b0000001001, 10, Rl(5, 2)}, {0b0000001110, 10, Rl(14, 1)},
    {0b0000001101, 10, Rl(15, 1)}, {0b0000001000, 10, Rl(16, 1)},
    {0b000000011101, 12, Rl(0, 8)}, {0b000000011000, 12, Rl(0, 9)}, {0b000000010011, 12, Rl(0, 10)},
    {0b000000010000, 12, Rl(0, 11)}, {0b000000011011, 12, Rl(1, 5)}, {0b000000010100, 12, Rl(2, 4)},
    {0b000000011100, 12, Rl(3, 3)}, {0b000000010010, 12, Rl(4, 3)}, {0b000000011110, 12, Rl(6, 2)},
    {0b000000010101, 12, Rl(7, 2)}, {0b000000010001, 12, Rl(8, 2)}, {0b000000011111, 12, Rl(17, 1)},
    {0b000000011010, 12, Rl(18, 1)}, {0b000000011001, 12, Rl(19, 1)}, {0b000000010111, 12, Rl(20, 1)},
    {0b000000010110, 12, Rl(21, 1)},
    {0b0000000011010, 13, Rl(0, 12)}, {0b0000000011001, 13, Rl(0, 13)}, {0b0000000011000, 13, Rl(0, 14)},
    {0b0000000010111, 13, Rl(0, 15)}, {0b0000000010110, 13, Rl(1, 6)}, {0b0000000010101, 13, Rl(1, 7)},
    {0b0000000010100, 13, Rl(2, 5)}, {0b0000000010011, 13, Rl(3, 4)}, {0b0000000010010, 13, Rl(5, 3)},
    {0b0000000010001, 13, Rl(9, 2)}, {0b0000000010000, 13, Rl(10, 2)}, {0b0000000011111, 13, Rl(22, 1)},
    {0b0000000011110, 13, Rl(23, 1)}, {0b0000000011101, 13, Rl(24, 1)}, {0b0000000011100, 13, Rl(25, 1)},
    {0b0000000011011, 13, Rl(26, 1)},
    {0b00000000011111, 14, Rl(0, 16)}, {0b00000000011110, 14, Rl(0, 17)}, {0b00000000011101, 14, Rl(0, 18)},
    {0b00000000011100, 14, Rl(0, 19)}, {0b00000000011011, 14, Rl(0, 20)}, {0b00000000011010, 14, Rl(0, 21)},
    {0b00000000011001, 14, Rl(0, 22)}, {0b00000000011000, 14, Rl(0, 23)}, {0b00000000010111, 14, Rl(0, 24)},
    {0b00000000010110, 14, Rl(0, 25)}, {0b00000000010101, 14, Rl(0, 26)}, {0b00000000010100, 14, Rl(0, 27)},
    {0b00000000010011, 14, Rl(0, 28)}, {0b00000000010010, 14, Rl(0, 29)}, {0b00000000010001, 14, Rl(0, 30)},
    {0b00000000010000, 14, Rl(0, 31)},
    {0b000000000011000, 15, Rl(0, 32)}, {0b000000000010111, 15, Rl(0, 33)}, {0b000000000010110, 15, Rl(0, 34)},
    {0b000000000010101, 15, Rl(0, 35)}, {0b000000000010100, 15, Rl(0, 36)}, {0b000000000010011, 15, Rl(0, 37)},
    {0b000000000010010, 15, Rl(0, 38)}, {0b000000000010001, 15, Rl(0, 39)}, {0b000000000010000, 15, Rl(0, 40)},
    {0b000000000011111, 15, Rl(1, 8)}, {0b000000000011110, 15, Rl(1, 9)}, {0b000000000011101, 15, Rl(1, 10)},
    {0b000000000011100, 15, Rl(1, 11)}, {0b000000000011011, 15, Rl(1, 12)}, {0b000000000011010, 15, Rl(1, 13)},
    {0b000000000011001, 15, Rl(1, 14)},
    {0b0000000000010011, 16, Rl(1, 15)}, {0b0000000000010010, 16, Rl(1, 16)}, {0b0000000000010001, 16, Rl(1, 17)},
    {0b0000000000010000, 16, Rl(1, 18)}, {0b0000000000010100, 16, Rl(6, 3)}, {0b0000000000011010, 16, Rl(11, 2)},
    {0b0000000000011001, 16, Rl(12, 2)}, {0b0000000000011000, 16, Rl(13, 2)}, {0b0000000000010111, 16, Rl(14, 2)},
    {0b0000000000010110, 16, Rl(15, 2)}, {0b0000000000010101, 16, Rl(16, 2)}, {0b0000000000011111, 16, Rl(27, 1)},
    {0b0000000000011110, 16, Rl(28, 1)}, {0b0000000000011101, 16, Rl(29, 1)}, {0b0000000000011100, 16, Rl(30, 1)},
    {0b0000000000011011, 16, Rl(31, 1)},
};

VLC_CONST_TABLE(Address, kAddress, VLC_INVALID)
VLC_CONST_TABLE(MbTypeP, kMbTypeP, VLC_INVALID)
VLC_CONST_TABLE(MbTypeB, kMbTypeB, VLC_INVALID)
VLC_CONST_TABLE(Pattern, kPattern, VLC_INVALID)
VLC_CONST_TABLE(DcLuma, kDcLuma, VLC_INVALID)
VLC_CONST_TABLE(DcChroma, kDcChroma, VLC_INVALID)
VLC_CONST_TABLE(CoefNext, kCoefNext, VLC_INVALID)

// The combined look-ups of dct_coeff_next (see CoefEntry).
constexpr void Fill(CoefEntry* table, uint32_t prefix, int length, int bits, CoefEntry e) {
  // A code shorter than the index owns every index that starts with it. With 11 index bits the
  // four bits 0110 leave 7 free, so entries 768 to 895 are written. The length must not exceed the
  // index width, or the shift count would be negative.
  const int fill = bits - length;
  for (uint32_t k = 0; k < (1u << fill); ++k) table[(prefix << fill) | k] = e;
}

// Later fills deliberately overwrite earlier ones, so the order of the steps matters: defaults
// first, then the codes, then the copy for the first coefficient.
constexpr CoefTables LayCoefTables() {
  CoefTables t{};
  for (CoefEntry& e : t.Short) e = {COEF_RUN_INVALID, 0, 0, 0};
  // Entries 0 to 15 of Long keep this value, as no code has twelve leading zeros. Length 0 means
  // that nothing is consumed there.
  for (CoefEntry& e : t.Long) e = {COEF_RUN_INVALID, 0, 0, 0};
  // Marks indices 0 to 31, all that begin with six zeros. The 10-bit codes then claim 16 to 31 in
  // the loop, which leaves the mark on 0 to 15, the indices with seven zeros. Run after the loop,
  // this would wipe out the 10-bit codes.
  Fill(t.Short, 0, 6, COEF_SHORT_BITS, {COEF_RUN_LONG, 0, 0, 0});
  for (const CodeWord& c : kCoefNext) {
    const int run = c.Symbol >> 6, level = c.Symbol & 63;
    // The two special symbols must be caught before the run/level case, since the run and level
    // split from them above mean nothing.
    if (c.Symbol == COEF_EOB) {
      Fill(t.Short, c.Value, c.Length, COEF_SHORT_BITS, {COEF_RUN_END, c.Length, 0, 0});
    } else if (c.Symbol == COEF_ESCAPE) {
      Fill(t.Short, c.Value, c.Length, COEF_SHORT_BITS, {COEF_RUN_ESCAPE, c.Length, 0, 0});
    } else {
      // The code and its sign must fit in 11 bits together, so 10 bits is the longest code that
      // gets in, with exactly one entry for each sign.
      if (c.Length < COEF_SHORT_BITS) {
        const CoefEntry e = {static_cast<int8_t>(run), static_cast<uint8_t>(c.Length + 1),
                             static_cast<uint8_t>(level), 0};
        // The sign is appended as the lowest bit of the prefix, 0 for positive and 1 for negative.
        // Code 011 (run 1, level 1) fills 768 to 895 as positive and 896 to 1023 as negative, both
        // with Length 4.
        Fill(t.Short, uint32_t{c.Value} << 1, c.Length + 1, COEF_SHORT_BITS, e);
        Fill(t.Short, uint32_t{c.Value} << 1 | 1, c.Length + 1, COEF_SHORT_BITS, {e.Run, e.Length, e.Level, -1});
      }
      // No code has 9 bits, so this takes those of 10 bits and more, which all start with six
      // zeros. The 10-bit codes thus stand in both tables, with the sign counted in Short but not
      // here.
      if (c.Length > 8) {
        const int rest = c.Length - 6;  // the six leading zeros
        // Code 000000011101 (run 0, level 8) has 6 bits left after the zeros, value 29, and fills
        // entries 464 to 479 of Long. Its Length stays 12, zeros included. A 16-bit code leaves 10
        // bits and gets a single entry.
        Fill(t.Long, c.Value & ((1u << rest) - 1), rest, COEF_LONG_BITS,
             {static_cast<int8_t>(run), c.Length, static_cast<uint8_t>(level), 0});
      }
    }
  }
  // First has to be copied once Short is complete, because only the indices starting with a 1 bit
  // differ.
  for (int i = 0; i < 1 << COEF_SHORT_BITS; ++i) t.First[i] = t.Short[i];
  // These two fills replace the upper half of First, indices 1024 to 2047. That removes each
  // end-of-block entry and the three-bit form of run 0, level 1; Length 2 is the single code bit
  // plus its sign.
  Fill(t.First, 0b10, 2, COEF_SHORT_BITS, {0, 2, 1, 0});
  Fill(t.First, 0b11, 2, COEF_SHORT_BITS, {0, 2, 1, -1});
  return t;
}

template <size_t N>
constexpr CodeList List(const CodeWord (&codes)[N]) {
  // The count comes from the array type, so a row added to a list needs no count changed by hand.
  return {codes, static_cast<int>(N)};
}

}  // namespace

CodeList AddressIncrementCodes() { return List(kAddress); }
CodeList MbTypeICodes() { return List(kMbTypeI); }
CodeList MbTypePCodes() { return List(kMbTypeP); }
CodeList MbTypeBCodes() { return List(kMbTypeB); }
CodeList PatternCodes() { return List(kPattern); }
CodeList DcLumaCodes() { return List(kDcLuma); }
CodeList DcChromaCodes() { return List(kDcChroma); }
CodeList CoefNextCodes() { return List(kCoefNext); }

// The tables are local to this source, so other code reaches them through these pointers. The
// extern declarations in the header give the pointers external linkage, which a const object at
// namespace scope would otherwise lack.
const uint16_t* const g_AddressIncrement = kTableAddress.data();
const uint16_t* const g_MbTypeP = kTableMbTypeP.data();
const uint16_t* const g_MbTypeB = kTableMbTypeB.data();
const uint16_t* const g_Pattern = kTablePattern.data();
const uint16_t* const g_DcLuma = kTableDcLuma.data();
const uint16_t* const g_DcChroma = kTableDcChroma.data();
const uint16_t* const g_CoefNext = kTableCoefNext.data();

// Being constexpr, the tables are computed by the compiler; a negative shift or an index out of
// range in the fills stops the build.
constexpr CoefTables g_Coef = LayCoefTables();
// Each source line holds two matrix rows, and the entry for a row and column is at row * 8 +
// column. The matrix is not symmetric (row 0, column 4 is 26, but row 4, column 0 is 22), so
// swapping rows and columns changes it.
const uint8_t g_DefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                          19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                          22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                          26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

}  // namespace mpeg1
