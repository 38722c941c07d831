// The MPEG-4 Part 2 code tables, transcribed from ISO/IEC 14496-2 Annex B
// (Tables B-6 to B-8, B-12 to B-14, B-16 and B-17) and laid out at compile
// time.
#include "video/mpeg4/mpeg4_tables.h"

#include <array>

#include "engine/bits/vlc_layout.h"
#include "engine/idct/idct.h"

namespace mpeg4 {
namespace {

// The lists of code, length and symbol here are the single source for every look-up table the file
// exports. Small packing helpers build the symbols. The same lists are then expanded three ways:
// into variable-length-code tables, into 12-bit tables that resolve a coefficient code together
// with its sign, and into the run and level maxima that escapes need. Accessors hand out the raw
// lists, and constant pointers expose the finished tables. An edit to a list therefore reaches its
// derived tables by itself, but the symbol packing must stay in step with the code that unpacks
// it.
constexpr uint16_t Mb(int type, int cbpc) { return static_cast<uint16_t>(type << 2 | cbpc); }

// Table B-6: mcbpc of I-VOPs.
constexpr CodeWord kMcbpcIntra[] = {
    {0b1, 1, Mb(3, 0)},        {0b001, 3, Mb(3, 1)},      {0b010, 3, Mb(3, 2)},
    {0b011, 3, Mb(3, 3)},      {0b0001, 4, Mb(4, 0)},     {0b000001, 6, Mb(4, 1)},
    {0b000010, 6, Mb(4, 2)},   {0b000011, 6, Mb(4, 3)},   {0b000000001, 9, MCBPC_STUFFING},
};

// Table B-7: mcbpc of P- and S-VOPs.
constexpr CodeWord kMcbpcInter[] = {
    {0b1, 1, Mb(0, 0)},          {0b0011, 4, Mb(0, 1)},       {0b0010, 4, Mb(0, 2)},
    {0b000101, 6, Mb(0, 3)},     {0b011, 3, Mb(1, 0)},        {0b0000111, 7, Mb(1, 1)},
    {0b0000110, 7, Mb(1, 2)},    {0b000000101, 9, Mb(1, 3)},  {0b010, 3, Mb(2, 0)},
    {0b0000101, 7, Mb(2, 1)},    {0b0000100, 7, Mb(2, 2)},    {0b00000101, 8, Mb(2, 3)},
    {0b00011, 5, Mb(3, 0)},      {0b00000100, 8, Mb(3, 1)},   {0b00000011, 8, Mb(3, 2)},
    {0b0000011, 7, Mb(3, 3)},    {0b000100, 6, Mb(4, 0)},     {0b000000100, 9, Mb(4, 1)},
    {0b000000011, 9, Mb(4, 2)},  {0b000000010, 9, Mb(4, 3)},  {0b000000001, 9, MCBPC_STUFFING},
};

// Table B-8: cbpy, symbol = the pattern of an intra macroblock.
constexpr CodeWord kCbpy[] = {
    {0b0011, 4, 0},  {0b00101, 5, 1},  {0b00100, 5, 2}, {0b1001, 4, 3}, {0b00011, 5, 4},   {0b0111, 4, 5},
    {0b000010, 6, 6}, {0b1011, 4, 7},  {0b00010, 5, 8}, {0b000011, 6, 9}, {0b0101, 4, 10}, {0b1010, 4, 11},
    {0b0100, 4, 12}, {0b1000, 4, 13},  {0b0110, 4, 14}, {0b11, 2, 15},
};

// Table B-12: motion vector difference magnitudes 0..32 (a sign bit
// follows every code but the first).
constexpr CodeWord kMvd[] = {
    {0b1, 1, 32},            {0b01, 2, 33},           {0b001, 3, 34},          {0b0001, 4, 35},
    {0b000011, 6, 36},       {0b0000101, 7, 37},      {0b0000100, 7, 38},      {0b0000011, 7, 39},
    {0b000001011, 9, 40},    {0b000001010, 9, 41},    {0b000001001, 9, 42},    {0b0000010001, 10, 43},
    {0b0000010000, 10, 44},  {0b0000001111, 10, 45},  {0b0000001110, 10, 46},  {0b0000001101, 10, 47},
    {0b0000001100, 10, 48},  {0b0000001011, 10, 49},  {0b0000001010, 10, 50},  {0b0000001001, 10, 51},
    {0b0000001000, 10, 52},  {0b0000000111, 10, 53},  {0b0000000110, 10, 54},  {0b0000000101, 10, 55},
    {0b0000000100, 10, 56},  {0b00000000111, 11, 57}, {0b00000000110, 11, 58}, {0b00000000101, 11, 59},
    {0b00000000100, 11, 60}, {0b00000000011, 11, 61}, {0b00000000010, 11, 62}, {0b000000000011, 12, 63},
    {0b000000000010, 12, 64},
};

// Tables B-13 and B-14: dct_dc_size of luma and chroma blocks.
constexpr CodeWord kDcLuma[] = {
    {0b011, 3, 0},        {0b11, 2, 1},          {0b10, 2, 2},           {0b010, 3, 3},          {0b001, 3, 4},
    {0b0001, 4, 5},       {0b00001, 5, 6},       {0b000001, 6, 7},       {0b0000001, 7, 8},      {0b00000001, 8, 9},
    {0b000000001, 9, 10}, {0b0000000001, 10, 11}, {0b00000000001, 11, 12},
};
// From size 3 on, a code is a run of zeros closed by a one, and its length equals the size: size 5
// is 00001. Luma codes are one bit shorter from size 4 on, so the two lists are not
// interchangeable. Lengths above 9 bits go past the first level of the laid-out table.
constexpr CodeWord kDcChroma[] = {
    {0b11, 2, 0},          {0b10, 2, 1},           {0b01, 2, 2},            {0b001, 3, 3},
    {0b0001, 4, 4},        {0b00001, 5, 5},        {0b000001, 6, 6},        {0b0000001, 7, 7},
    {0b00000001, 8, 8},    {0b000000001, 9, 9},    {0b0000000001, 10, 10},  {0b00000000001, 11, 11},
    {0b000000000001, 12, 12},
};

// Packs level into bits 0-4, run into bits 5-10 and last into bit 11, so level must stay below 32
// and run below 64 or the fields overlap. Rl(1, 2, 1) is (2 + 64) << 5 | 1 = 2113. TCOEF_ESCAPE
// and TCOEF_INVALID would unpack as last 1, run 63 with levels 31 and 30, which no row uses, so
// they cannot be mistaken for an event.
constexpr uint16_t Rl(int last, int run, int level) { return static_cast<uint16_t>((run + 64 * last) << 5 | level); }

// Table B-16: TCOEF of intra blocks (last, run, level).
constexpr CodeWord kTcoefIntra[] = {
    // last 0, run 0, levels 1..27
    {0x2, 2, Rl(0, 0, 1)}, {0x6, 3, Rl(0, 0, 2)}, {0xf, 4, Rl(0, 0, 3)}, {0xd, 5, Rl(0, 0, 4)},
    {0xc, 5, Rl(0, 0, 5)}, {0x15, 6, Rl(0, 0, 6)}, {0x13, 6, Rl(0, 0, 7)}, {0x12, 6, Rl(0, 0, 8)},
    {0x17, 7, Rl(0, 0, 9)}, {0x1f, 8, Rl(0, 0, 10)}, {0x1e, 8, Rl(0, 0, 11)}, {0x1d, 8, Rl(0, 0, 12)},
    {0x25, 9, Rl(0, 0, 13)}, {0x24, 9, Rl(0, 0, 14)}, {0x23, 9, Rl(0, 0, 15)}, {0x21, 9, Rl(0, 0, 16)},
    {0x21, 10, Rl(0, 0, 17)}, {0x20, 10, Rl(0, 0, 18)}, {0xf, 10, Rl(0, 0, 19)}, {0xe, 10, Rl(0, 0, 20)},
    {0x7, 11, Rl(0, 0, 21)}, {0x6, 11, Rl(0, 0, 22)}, {0x20, 11, Rl(0, 0, 23)}, {0x21, 11, Rl(0, 0, 24)},
    {0x50, 12, Rl(0, 0, 25)}, {0x51, 12, Rl(0, 0, 26)}, {0x52, 12, Rl(0, 0, 27)},
    // run 1, levels 1..10
    {0xe, 4, Rl(0, 1, 1)}, {0x14, 6, Rl(0, 1, 2)}, {0x16, 7, Rl(0, 1, 3)}, {0x1c, 8, Rl(0, 1, 4)},
    {0x20, 9, Rl(0, 1, 5)}, {0x1f, 9, Rl(0, 1, 6)}, {0xd, 10, Rl(0, 1, 7)}, {0x22, 11, Rl(0, 1, 8)},
    {0x53, 12, Rl(0, 1, 9)}, {0x55, 12, Rl(0, 1, 10)},
    // runs 2..14
    {0xb, 5, Rl(0, 2, 1)}, {0x15, 7, Rl(0, 2, 2)}, {0x1e, 9, Rl(0, 2, 3)}, {0xc, 10, Rl(0, 2, 4)},
    {0x56, 12, Rl(0, 2, 5)},
    {0x11, 6, Rl(0, 3, 1)}, {0x1b, 8, Rl(0, 3, 2)}, {0x1d, 9, Rl(0, 3, 3)}, {0xb, 10, Rl(0, 3, 4)},
    {0x10, 6, Rl(0, 4, 1)}, {0x22, 9, Rl(0, 4, 2)}, {0xa, 10, Rl(0, 4, 3)},
    {0xd, 6, Rl(0, 5, 1)}, {0x1c, 9, Rl(0, 5, 2)}, {0x8, 10, Rl(0, 5, 3)},
    {0x12, 7, Rl(0, 6, 1)}, {0x1b, 9, Rl(0, 6, 2)}, {0x54, 12, Rl(0, 6, 3)},
    {0x14, 7, Rl(0, 7, 1)}, {0x1a, 9, Rl(0, 7, 2)}, {0x57, 12, Rl(0, 7, 3)},
    {0x19, 8, Rl(0, 8, 1)}, {0x9, 10, Rl(0, 8, 2)},
    {0x18, 8, Rl(0, 9, 1)}, {0x23, 11, Rl(0, 9, 2)},
    {0x17, 8, Rl(0, 10, 1)}, {0x19, 9, Rl(0, 11, 1)}, {0x18, 9, Rl(0, 12, 1)}, {0x7, 10, Rl(0, 13, 1)},
    {0x58, 12, Rl(0, 14, 1)},
    // last 1
    {0x7, 4, Rl(1, 0, 1)}, {0xc, 6, Rl(1, 0, 2)}, {0x16, 8, Rl(1, 0, 3)}, {0x17, 9, Rl(1, 0, 4)},
    {0x6, 10, Rl(1, 0, 5)}, {0x5, 11, Rl(1, 0, 6)}, {0x4, 11, Rl(1, 0, 7)}, {0x59, 12, Rl(1, 0, 8)},
    {0xf, 6, Rl(1, 1, 1)}, {0x16, 9, Rl(1, 1, 2)}, {0x5, 10, Rl(1, 1, 3)},
    {0xe, 6, Rl(1, 2, 1)}, {0x4, 10, Rl(1, 2, 2)},
    {0x11, 7, Rl(1, 3, 1)}, {0x24, 11, Rl(1, 3, 2)},
    {0x10, 7, Rl(1, 4, 1)}, {0x25, 11, Rl(1, 4, 2)},
    {0x13, 7, Rl(1, 5, 1)}, {0x5a, 12, Rl(1, 5, 2)},
    {0x15, 8, Rl(1, 6, 1)}, {0x5b, 12, Rl(1, 6, 2)},
    {0x14, 8, Rl(1, 7, 1)}, {0x13, 8, Rl(1, 8, 1)}, {0x1a, 8, Rl(1, 9, 1)}, {0x15, 9, Rl(1, 10, 1)},
    {0x14, 9, Rl(1, 11, 1)}, {0x13, 9, Rl(1, 12, 1)}, {0x12, 9, Rl(1, 13, 1)}, {0x11, 9, Rl(1, 14, 1)},
    {0x26, 11, Rl(1, 15, 1)}, {0x27, 11, Rl(1, 16, 1)}, {0x5c, 12, Rl(1, 17, 1)}, {0x5d, 12, Rl(1, 18, 1)},
    {0x5e, 12, Rl(1, 19, 1)}, {0x5f, 12, Rl(1, 20, 1)},
    {0x3, 7, TCOEF_ESCAPE},
};

// Table B-17: TCOEF of inter blocks.
constexpr CodeWord kTcoefInter[] = {
    // last 0, run 0, levels 1..12
    {0x2, 2, Rl(0, 0, 1)}, {0xf, 4, Rl(0, 0, 2)}, {0x15, 6, Rl(0, 0, 3)}, {0x17, 7, Rl(0, 0, 4)},
    {0x1f, 8, Rl(0, 0, 5)}, {0x25, 9, Rl(0, 0, 6)}, {0x24, 9, Rl(0, 0, 7)}, {0x21, 10, Rl(0, 0, 8)},
    {0x20, 10, Rl(0, 0, 9)}, {0x7, 11, Rl(0, 0, 10)}, {0x6, 11, Rl(0, 0, 11)}, {0x20, 11, Rl(0, 0, 12)},
    {0x6, 3, Rl(0, 1, 1)}, {0x14, 6, Rl(0, 1, 2)}, {0x1e, 8, Rl(0, 1, 3)}, {0xf, 10, Rl(0, 1, 4)},
    {0x21, 11, Rl(0, 1, 5)}, {0x50, 12, Rl(0, 1, 6)},
    {0xe, 4, Rl(0, 2, 1)}, {0x1d, 8, Rl(0, 2, 2)}, {0xe, 10, Rl(0, 2, 3)}, {0x51, 12, Rl(0, 2, 4)},
    {0xd, 5, Rl(0, 3, 1)}, {0x23, 9, Rl(0, 3, 2)}, {0xd, 10, Rl(0, 3, 3)},
    {0xc, 5, Rl(0, 4, 1)}, {0x22, 9, Rl(0, 4, 2)}, {0x52, 12, Rl(0, 4, 3)},
    {0xb, 5, Rl(0, 5, 1)}, {0xc, 10, Rl(0, 5, 2)}, {0x53, 12, Rl(0, 5, 3)},
    {0x13, 6, Rl(0, 6, 1)}, {0xb, 10, Rl(0, 6, 2)}, {0x54, 12, Rl(0, 6, 3)},
    {0x12, 6, Rl(0, 7, 1)}, {0xa, 10, Rl(0, 7, 2)},
    {0x11, 6, Rl(0, 8, 1)}, {0x9, 10, Rl(0, 8, 2)},
    {0x10, 6, Rl(0, 9, 1)}, {0x8, 10, Rl(0, 9, 2)},
    {0x16, 7, Rl(0, 10, 1)}, {0x55, 12, Rl(0, 10, 2)},
    {0x15, 7, Rl(0, 11, 1)}, {0x14, 7, Rl(0, 12, 1)}, {0x1c, 8, Rl(0, 13, 1)}, {0x1b, 8, Rl(0, 14, 1)},
    {0x21, 9, Rl(0, 15, 1)}, {0x20, 9, Rl(0, 16, 1)}, {0x1f, 9, Rl(0, 17, 1)}, {0x1e, 9, Rl(0, 18, 1)},
    {0x1d, 9, Rl(0, 19, 1)}, {0x1c, 9, Rl(0, 20, 1)}, {0x1b, 9, Rl(0, 21, 1)}, {0x1a, 9, Rl(0, 22, 1)},
    {0x22, 11, Rl(0, 23, 1)}, {0x23, 11, Rl(0, 24, 1)}, {0x56, 12, Rl(0, 25, 1)}, {0x57, 12, Rl(0, 26, 1)},
    // last 1
    {0x7, 4, Rl(1, 0, 1)}, {0x19, 9, Rl(1, 0, 2)}, {0x5, 11, Rl(1, 0, 3)},
    {0xf, 6, Rl(1, 1, 1)}, {0x4, 11, Rl(1, 1, 2)},
    {0xe, 6, Rl(1, 2, 1)}, {0xd, 6, Rl(1, 3, 1)}, {0xc, 6, Rl(1, 4, 1)}, {0x13, 7, Rl(1, 5, 1)},
    {0x12, 7, Rl(1, 6, 1)}, {0x11, 7, Rl(1, 7, 1)}, {0x10, 7, Rl(1, 8, 1)}, {0x1a, 8, Rl(1, 9, 1)},
    {0x19, 8, Rl(1, 10, 1)}, {0x18, 8, Rl(1, 11, 1)}, {0x17, 8, Rl(1, 12, 1)}, {0x16, 8, Rl(1, 13, 1)},
    {0x15, 8, Rl(1, 14, 1)}, {0x14, 8, Rl(1, 15, 1)}, {0x13, 8, Rl(1, 16, 1)}, {0x18, 9, Rl(1, 17, 1)},
    {0x17, 9, Rl(1, 18, 1)}, {0x16, 9, Rl(1, 19, 1)}, {0x15, 9, Rl(1, 20, 1)}, {0x14, 9, Rl(1, 21, 1)},
    {0x13, 9, Rl(1, 22, 1)}, {0x12, 9, Rl(1, 23, 1)}, {0x11, 9, Rl(1, 24, 1)}, {0x7, 10, Rl(1, 25, 1)},
    {0x6, 10, Rl(1, 26, 1)}, {0x5, 10, Rl(1, 27, 1)}, {0x4, 10, Rl(1, 28, 1)}, {0x24, 11, Rl(1, 29, 1)},
    {0x25, 11, Rl(1, 30, 1)}, {0x26, 11, Rl(1, 31, 1)}, {0x27, 11, Rl(1, 32, 1)}, {0x58, 12, Rl(1, 33, 1)},
    {0x59, 12, Rl(1, 34, 1)}, {0x5a, 12, Rl(1, 35, 1)}, {0x5b, 12, Rl(1, 36, 1)}, {0x5c, 12, Rl(1, 37, 1)},
    {0x5d, 12, Rl(1, 38, 1)}, {0x5e, 12, Rl(1, 39, 1)}, {0x5f, 12, Rl(1, 40, 1)},
    {0x3, 7, TCOEF_ESCAPE},
};

// --- compile-time layout ----------------------------------------------------------------------------

#define MPEG4_TABLE(name, codes, empty) VLC_CONST_TABLE(name, codes, empty)

// The last argument is the symbol for bit patterns that no code starts, and it must differ from
// every real symbol of the list. The TCOEF lists need a value of their own because VLC_INVALID
// equals TCOEF_ESCAPE (both 0xFFF): with it a reader could not tell broken data from an escape.
MPEG4_TABLE(McbpcIntra, kMcbpcIntra, VLC_INVALID)
MPEG4_TABLE(McbpcInter, kMcbpcInter, VLC_INVALID)
MPEG4_TABLE(Cbpy, kCbpy, VLC_INVALID)
MPEG4_TABLE(DcLuma, kDcLuma, VLC_INVALID)
MPEG4_TABLE(DcChroma, kDcChroma, VLC_INVALID)
MPEG4_TABLE(TcoefIntra, kTcoefIntra, TCOEF_INVALID)
MPEG4_TABLE(TcoefInter, kTcoefInter, TCOEF_INVALID)

// The vector difference table decodes the magnitude; the sign is read by
// the caller.
MPEG4_TABLE(Mvd, kMvd, VLC_INVALID)

#undef MPEG4_TABLE

template <size_t N>
constexpr RunLevelLimits Limits(const CodeWord (&codes)[N]) {
  // Starts from all zeros, so a (last, run) or (last, level) pair without a code keeps the maximum
  // 0, and an escape that adds it is offset by nothing.
  RunLevelLimits l{};
  for (const CodeWord& c : codes) {
    // The escape is not an event. Unpacked like one it would read as last 1, run 63, level 31 and
    // leave false maxima in both arrays.
    if (c.Symbol == TCOEF_ESCAPE) continue;
    // Reverses Rl: 2113 gives level 1 and runLast 66, which splits into run 2 and last 1.
    const int level = c.Symbol & 31, runLast = c.Symbol >> 5, run = runLast & 63, last = runLast >> 6;
    // Keeping the larger value makes the result independent of the order of the rows. For last 0,
    // run 0 the intra list ends at 27 and the inter list at 12.
    if (level > l.MaxLevel[last][run]) l.MaxLevel[last][run] = static_cast<uint8_t>(level);
    // The same maximum seen from the other side: for last 0, level 1 the longest run is 14 in the
    // intra list and 26 in the inter list. A level whose only run is 0 also stores 0, so this
    // array alone cannot tell it from a level without codes.
    if (run > l.MaxRun[last][level]) l.MaxRun[last][level] = static_cast<uint8_t>(run);
  }
  return l;
}
template <size_t N>
constexpr std::array<CoefEntry, COEF_ENTRIES> CoefTable(const CodeWord (&codes)[N]) {
  // The braces matter: before C++20 a constant expression may not contain an uninitialised local.
  std::array<CoefEntry, COEF_ENTRIES> t{};
  // Each code is entered once per sign. The intra code 10 (level 1) fills indices 2048-2559 with
  // +1 and 2560-3071 with -1, both with length 3. Codes of 12 bits have no room for the sign and
  // stay at length 0, which sends the reader to the VLC table. The 7-bit escape fills indices
  // 96-127 with level 0 and length 7.
  LayCoefTable(t.data(), codes, static_cast<int>(N), TCOEF_ESCAPE);
  return t;
}
// Being constexpr, the 4096 entries are computed by the compiler and live as long as the program,
// so pointers to them stay valid.
constexpr auto kCoefIntra = CoefTable(kTcoefIntra);
constexpr auto kCoefInter = CoefTable(kTcoefInter);

// Evaluated at compile time, so a row whose run, level or last fell outside the arrays of
// RunLevelLimits would stop the build instead of writing out of bounds.
constexpr RunLevelLimits kIntraLimits = Limits(kTcoefIntra);
constexpr RunLevelLimits kInterLimits = Limits(kTcoefInter);

// Takes the array by reference so that its length is deduced; adding or removing a row needs no
// count to be changed. The result only points at the list and owns nothing.
template <size_t N>
constexpr CodeList List(const CodeWord (&codes)[N]) {
  return {codes, static_cast<int>(N)};
}

}  // namespace

// The stuffing code is part of both mcbpc lists, so a caller walking them meets one symbol that is
// not a type and cbpc pair.
CodeList McbpcIntraCodes() { return List(kMcbpcIntra); }
CodeList McbpcInterCodes() { return List(kMcbpcInter); }
CodeList CbpyCodes() { return List(kCbpy); }
CodeList MvdCodes() { return List(kMvd); }
CodeList DcLumaCodes() { return List(kDcLuma); }
CodeList DcChromaCodes() { return List(kDcChroma); }
// The escape is the last row of both TCOEF lists; test for TCOEF_ESCAPE before unpacking a symbol
// into last, run and level.
CodeList TcoefIntraCodes() { return List(kTcoefIntra); }
CodeList TcoefInterCodes() { return List(kTcoefInter); }

// A const at namespace scope has internal linkage by default; these definitions are visible to
// other files because the header declares them extern first.
const uint16_t* const g_McbpcIntra = kTableMcbpcIntra.data();
const uint16_t* const g_McbpcInter = kTableMcbpcInter.data();
const uint16_t* const g_Cbpy = kTableCbpy.data();
// Subtract 32 from the symbol for the magnitude: code 0001 yields 35, magnitude 3. Symbol 32 is
// magnitude 0 and has no sign bit after it, so reading one there would lose bit alignment.
const uint16_t* const g_Mvd = kTableMvd.data();
const uint16_t* const g_DcLuma = kTableDcLuma.data();
const uint16_t* const g_DcChroma = kTableDcChroma.data();
const uint16_t* const g_TcoefIntra = kTableTcoefIntra.data();
const uint16_t* const g_TcoefInter = kTableTcoefInter.data();

// Must be indexed with exactly COEF_BITS bits of look-ahead, of which the reader then consumes
// only the Length of the entry.
const CoefEntry* const g_CoefIntra = kCoefIntra.data();
const CoefEntry* const g_CoefInter = kCoefInter.data();

// Returns a reference to a constant with static storage, so callers may keep it.
const RunLevelLimits& IntraLimits() { return kIntraLimits; }
const RunLevelLimits& InterLimits() { return kInterLimits; }

// The scans point into the IDCT's own table instead of copying it, so reader and transform agree
// on coefficient order. The row numbers must follow the order of g_IdctScans.
const uint8_t* const g_Zigzag = g_IdctScans[0];
// The MS-MPEG4 decoder picks this scan when AC prediction is on and the block is predicted from
// above.
const uint8_t* const g_AltHorizontal = g_IdctScans[1];
// Its counterpart for blocks predicted from the left.
const uint8_t* const g_AltVertical = g_IdctScans[2];

// Raster order matters here because the matrix is not symmetric: row 0, column 2 holds 18, while
// row 2, column 0 holds 20. A transposed copy would scale coefficients wrongly.
const uint8_t g_DefaultIntraMatrix[64] = {8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28,
                                          20, 21, 22, 23, 24, 26, 28, 30, 21, 22, 23, 24, 26, 28, 30, 32,
                                          22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28, 30, 32, 35, 38,
                                          25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};
// This matrix is symmetric, so unlike the intra one it would not reveal swapped rows and columns
// in a test.
const uint8_t g_DefaultInterMatrix[64] = {16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24,
                                          18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
                                          20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30,
                                          22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

}  // namespace mpeg4
