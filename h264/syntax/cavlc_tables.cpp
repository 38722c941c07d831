// CAVLC code tables, written as the code strings of the standard's tables
// and turned into lookup form by the compiler (the program's start does
// not build them; a table error fails the build).
#include "h264/syntax/cavlc_tables.h"

#include <cstdlib>

namespace {

constexpr int Length(const char* bits) {
  int n = 0;
  while (bits[n]) ++n;
  return n;
}

struct Code {
  const char* Bits;
  int Value;
};

// Fills the entries of one code; a code with more than four bits after its
// first one, or two codes sharing entries, is a table error. A code made only
// of zeros takes every entry not taken by the others whose zero count is at
// least its length (the reader counts at most 16 zeros), so such codes are
// added last.
constexpr void Add(AvcVlc* t, const char* bits, int value) {
  const int length = Length(bits);
  // Leading zeros select the row of Entry and the four bits after the first 1 the column, so z is
  // the row index and, for a code with no 1, the whole length.
  int z = 0;
  while (z < length && bits[z] == '0') ++z;
  if (z == length) {
    // "0000000" is known after 7 zeros whatever follows, so it fills rows 7 to 16. Testing for 0
    // finds free entries reliably, since a used one has a non-zero length in its low byte even
    // when its value is 0.
    for (int zeros = length; zeros <= 16; ++zeros)
      for (int next = 0; next < 16; ++next)
        if (!t->Entry[zeros][next]) t->Entry[zeros][next] = static_cast<uint16_t>(value << 8 | length);
    return;
  }
  const int after = length - z - 1;  // bits after the first one
  if (after > 4) std::abort();
  int prefix = 0;
  for (int i = z + 1; i < length; ++i) prefix = prefix << 1 | (bits[i] - '0');
  // Columns are indexed by four bits, so a shorter code repeats over the bits it does not fix.
  // "00111" has z 2 and two bits after the first 1: prefix is 3, fill is 4, and columns 12 to 15
  // of row 2 get it.
  const int fill = 1 << (4 - after);
  for (int i = 0; i < fill; ++i) {
    const int index = prefix << (4 - after) | i;
    if (t->Entry[z][index]) std::abort();
    t->Entry[z][index] = static_cast<uint16_t>(value << 8 | length);
  }
}

constexpr bool AllZero(const char* bits) {
  for (; *bits; ++bits)
    if (*bits == '1') return false;
  return true;
}

// The entries of the codes of up to eight bits by those bits (after the
// other entries are in place): a code that short is known from them
// whatever follows.
constexpr void AddShort(AvcVlc* t) {
  // Each byte is tried as the start of a window filled up with zeros. A match of at most eight
  // bits cannot depend on the filling; a longer one might, so its place in Short stays 0.
  for (int next = 0; next < 256; ++next) {
    const uint32_t entry = Avc_VlcEntryByZeros(*t, uint64_t{static_cast<uint64_t>(next)} << 56);
    if ((entry & 0xFF) && (entry & 0xFF) <= 8) t->Short[next] = static_cast<uint16_t>(entry);
  }
}

template <int N>
constexpr AvcVlc Build(const Code (&codes)[N]) {
  // Entries no code claims stay 0, which Avc_ResidualBlock rejects. In the table for nC 0 and 1
  // these include rows 15 and 16, as no code there starts with more than 14 zeros.
  AvcVlc t{};
  for (const Code& c : codes)
    if (!AllZero(c.Bits)) Add(&t, c.Bits, c.Value);
  for (const Code& c : codes)
    if (AllZero(c.Bits)) Add(&t, c.Bits, c.Value);
  // Short is derived from Entry, so both passes must be complete.
  AddShort(&t);
  return t;
}

// Add shifts this up by 8, so the total lands at bit 10 and the trailing ones at bits 8 and 9,
// where Avc_ResidualBlock takes them from. Token(3, 5) is 23, and 23 << 8 gives back 5 by >> 10
// and 3 by >> 8 & 3.
constexpr int Token(int trailing, int total) { return total << 2 | trailing; }

// coeff_token, 0 <= nC < 2 (TrailingOnes, TotalCoeff).
constexpr Code kToken0[] = {
    {"1", Token(0, 0)},
    {"000101", Token(0, 1)},          {"01", Token(1, 1)},
    {"00000111", Token(0, 2)},        {"000100", Token(1, 2)},          {"001", Token(2, 2)},
    {"000000111", Token(0, 3)},       {"00000110", Token(1, 3)},        {"0000101", Token(2, 3)},
    {"00011", Token(3, 3)},
    {"0000000111", Token(0, 4)},      {"000000110", Token(1, 4)},       {"00000101", Token(2, 4)},
    {"000011", Token(3, 4)},
    {"00000000111", Token(0, 5)},     {"0000000110", Token(1, 5)},      {"000000101", Token(2, 5)},
    {"0000100", Token(3, 5)},
    {"0000000001111", Token(0, 6)},   {"00000000110", Token(1, 6)},     {"0000000101", Token(2, 6)},
    {"00000100", Token(3, 6)},
    {"0000000001011", Token(0, 7)},   {"0000000001110", Token(1, 7)},   {"00000000101", Token(2, 7)},
    {"000000100", Token(3, 7)},
    {"0000000001000", Token(0, 8)},   {"0000000001010", Token(1, 8)},   {"0000000001101", Token(2, 8)},
    {"0000000100", Token(3, 8)},
    {"00000000001111", Token(0, 9)},  {"00000000001110", Token(1, 9)},  {"0000000001001", Token(2, 9)},
    {"00000000100", Token(3, 9)},
    {"00000000001011", Token(0, 10)}, {"00000000001010", Token(1, 10)}, {"00000000001101", Token(2, 10)},
    {"0000000001100", Token(3, 10)},
    {"000000000001111", Token(0, 11)}, {"000000000001110", Token(1, 11)}, {"00000000001001", Token(2, 11)},
    {"00000000001100", Token(3, 11)},
    {"000000000001011", Token(0, 12)}, {"000000000001010", Token(1, 12)}, {"000000000001101", Token(2, 12)},
    {"00000000001000", Token(3, 12)},
    {"0000000000001111", Token(0, 13)}, {"000000000000001", Token(1, 13)}, {"000000000001001", Token(2, 13)},
    {"000000000001100", Token(3, 13)},
    {"0000000000001011", Token(0, 14)}, {"0000000000001110", Token(1, 14)}, {"0000000000001101", Token(2, 14)},
    {"000000000001000", Token(3, 14)},
    {"0000000000000111", Token(0, 15)}, {"0000000000001010", Token(1, 15)}, {"0000000000001001", Token(2, 15)},
    {"0000000000001100", Token(3, 15)},
    {"0000000000000100", Token(0, 16)}, {"0000000000000110", Token(1, 16)}, {"0000000000000101", Token(2, 16)},
    {"0000000000001000", Token(3, 16)},
};

// 2 <= nC < 4.
constexpr Code kToken1[] = {
    {"11", Token(0, 0)},
    {"001011", Token(0, 1)},         {"10", Token(1, 1)},
    {"000111", Token(0, 2)},         {"00111", Token(1, 2)},          {"011", Token(2, 2)},
    {"0000111", Token(0, 3)},        {"001010", Token(1, 3)},         {"001001", Token(2, 3)},
    {"0101", Token(3, 3)},
    {"00000111", Token(0, 4)},       {"000110", Token(1, 4)},         {"000101", Token(2, 4)},
    {"0100", Token(3, 4)},
    {"00000100", Token(0, 5)},       {"0000110", Token(1, 5)},        {"0000101", Token(2, 5)},
    {"00110", Token(3, 5)},
    {"000000111", Token(0, 6)},      {"00000110", Token(1, 6)},       {"00000101", Token(2, 6)},
    {"001000", Token(3, 6)},
    {"00000001111", Token(0, 7)},    {"000000110", Token(1, 7)},      {"000000101", Token(2, 7)},
    {"000100", Token(3, 7)},
    {"00000001011", Token(0, 8)},    {"00000001110", Token(1, 8)},    {"00000001101", Token(2, 8)},
    {"0000100", Token(3, 8)},
    {"000000001111", Token(0, 9)},   {"00000001010", Token(1, 9)},    {"00000001001", Token(2, 9)},
    {"000000100", Token(3, 9)},
    {"000000001011", Token(0, 10)},  {"000000001110", Token(1, 10)},  {"000000001101", Token(2, 10)},
    {"00000001100", Token(3, 10)},
    {"000000001000", Token(0, 11)},  {"000000001010", Token(1, 11)},  {"000000001001", Token(2, 11)},
    {"00000001000", Token(3, 11)},
    {"0000000001111", Token(0, 12)}, {"0000000001110", Token(1, 12)}, {"0000000001101", Token(2, 12)},
    {"000000001100", Token(3, 12)},
    {"0000000001011", Token(0, 13)}, {"0000000001010", Token(1, 13)}, {"0000000001001", Token(2, 13)},
    {"0000000001100", Token(3, 13)},
    {"0000000000111", Token(0, 14)}, {"00000000001011", Token(1, 14)}, {"0000000000110", Token(2, 14)},
    {"0000000001000", Token(3, 14)},
    {"00000000001001", Token(0, 15)}, {"00000000001000", Token(1, 15)}, {"00000000001010", Token(2, 15)},
    {"0000000000001", Token(3, 15)},
    {"00000000000111", Token(0, 16)}, {"00000000000110", Token(1, 16)}, {"00000000000101", Token(2, 16)},
    {"00000000000100", Token(3, 16)},
};

// 4 <= nC < 8.
constexpr Code kToken2[] = {
    {"1111", Token(0, 0)},
    {"001111", Token(0, 1)},       {"1110", Token(1, 1)},
    {"001011", Token(0, 2)},       {"01111", Token(1, 2)},        {"1101", Token(2, 2)},
    {"001000", Token(0, 3)},       {"01100", Token(1, 3)},        {"01110", Token(2, 3)},
    {"1100", Token(3, 3)},
    {"0001111", Token(0, 4)},      {"01010", Token(1, 4)},        {"01011", Token(2, 4)},
    {"1011", Token(3, 4)},
    {"0001011", Token(0, 5)},      {"01000", Token(1, 5)},        {"01001", Token(2, 5)},
    {"1010", Token(3, 5)},
    {"0001001", Token(0, 6)},      {"001110", Token(1, 6)},       {"001101", Token(2, 6)},
    {"1001", Token(3, 6)},
    {"0001000", Token(0, 7)},      {"001010", Token(1, 7)},       {"001001", Token(2, 7)},
    {"1000", Token(3, 7)},
    {"00001111", Token(0, 8)},     {"0001110", Token(1, 8)},      {"0001101", Token(2, 8)},
    {"01101", Token(3, 8)},
    {"00001011", Token(0, 9)},     {"00001110", Token(1, 9)},     {"0001010", Token(2, 9)},
    {"001100", Token(3, 9)},
    {"000001111", Token(0, 10)},   {"00001010", Token(1, 10)},    {"00001101", Token(2, 10)},
    {"0001100", Token(3, 10)},
    {"000001011", Token(0, 11)},   {"000001110", Token(1, 11)},   {"00001001", Token(2, 11)},
    {"00001100", Token(3, 11)},
    {"000001000", Token(0, 12)},   {"000001010", Token(1, 12)},   {"000001101", Token(2, 12)},
    {"00001000", Token(3, 12)},
    {"0000001101", Token(0, 13)},  {"000000111", Token(1, 13)},   {"000001001", Token(2, 13)},
    {"000001100", Token(3, 13)},
    {"0000001001", Token(0, 14)},  {"0000001100", Token(1, 14)},  {"0000001011", Token(2, 14)},
    {"0000001010", Token(3, 14)},
    {"0000000101", Token(0, 15)},  {"0000001000", Token(1, 15)},  {"0000000111", Token(2, 15)},
    {"0000000110", Token(3, 15)},
    {"0000000001", Token(0, 16)},  {"0000000100", Token(1, 16)},  {"0000000011", Token(2, 16)},
    {"0000000010", Token(3, 16)},
};

// nC = -1 (chroma DC).
constexpr Code kTokenChromaDc[] = {
    {"01", Token(0, 0)},
    {"000111", Token(0, 1)}, {"1", Token(1, 1)},
    {"000100", Token(0, 2)}, {"000110", Token(1, 2)},  {"001", Token(2, 2)},
    {"000011", Token(0, 3)}, {"0000011", Token(1, 3)}, {"0000010", Token(2, 3)}, {"000101", Token(3, 3)},
    {"000010", Token(0, 4)}, {"00000011", Token(1, 4)}, {"00000010", Token(2, 4)}, {"0000000", Token(3, 4)},
};

// total_zeros by TotalCoeff, each list indexed by total_zeros.
constexpr const char* kTotalZeros[15][16] = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010", "00000011",
     "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011", "000010", "000001",
     "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001", "00001",
     "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001", "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

// One row per TotalCoeff from 1 to 3; with 4 the block is full and no total_zeros is sent. Each
// row ends at 4 - TotalCoeff zeros, and the pointers left over are null.
constexpr const char* kTotalZerosChromaDc[3][4] = {
    {"1", "01", "001", "000"},
    {"1", "01", "00"},
    {"1", "0"},
};

// run_before by min(zerosLeft, 7), each list indexed by run_before.
constexpr const char* kRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001",
     "000000001", "0000000001", "00000000001"},
};

// A list indexed by value (a null entry ends it).
template <int N>
constexpr AvcVlc BuildList(const char* const (&codes)[N]) {
  AvcVlc t{};
  // Pass 0 takes the codes that contain a 1, pass 1 those of zeros only. The index is the value:
  // "1", "01", "00" decode to 0, 1 and 2.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < N && codes[i]; ++i)
      if (AllZero(codes[i]) == (pass == 1)) Add(&t, codes[i], i);
  AddShort(&t);
  return t;
}

}  // namespace

// A constexpr object has internal linkage unless an earlier extern declaration is visible, so the
// tables other files use must stay declared in the header. Entry 0 serves nC 0 and 1, entry 1
// serves 2 and 3, entry 2 serves 4 to 7.
constexpr AvcVlc kAvcCoeffToken[3] = {Build(kToken0), Build(kToken1), Build(kToken2)};
constexpr AvcVlc kAvcCoeffTokenChromaDc = Build(kTokenChromaDc);

#define AVC_LIST15(T) \
  {BuildList(T[0]), BuildList(T[1]), BuildList(T[2]), BuildList(T[3]), BuildList(T[4]), BuildList(T[5]), \
   BuildList(T[6]), BuildList(T[7]), BuildList(T[8]), BuildList(T[9]), BuildList(T[10]), BuildList(T[11]), \
   BuildList(T[12]), BuildList(T[13]), BuildList(T[14])}
// Entry n is for TotalCoeff n + 1. Blocks of 15 coefficients share these lists, so a code can ask
// for more zeros than fit: TotalCoeff 1 with 15 zeros makes 16, which Avc_ResidualBlock refuses
// after the lookup.
constexpr AvcVlc kAvcTotalZeros[15] = AVC_LIST15(kTotalZeros);
#undef AVC_LIST15
constexpr AvcVlc kAvcTotalZerosChromaDc[3] = {BuildList(kTotalZerosChromaDc[0]), BuildList(kTotalZerosChromaDc[1]),
                                          BuildList(kTotalZerosChromaDc[2])};
// Indexed from 0 for one zero left, unlike kAvcRunBeforeShort and kAvcRunBeforePair, whose first
// index is the number of zeros itself.
constexpr AvcVlc kAvcRunBefore[7] = {BuildList(kRunBefore[0]), BuildList(kRunBefore[1]), BuildList(kRunBefore[2]),
                                 BuildList(kRunBefore[3]), BuildList(kRunBefore[4]), BuildList(kRunBefore[5]),
                                 BuildList(kRunBefore[6])};

namespace {

// Indexed by zeros left and the next three bits; an entry is run << 4 | length. Row 0 stays empty,
// because no run_before is read once the zeros are used up.
constexpr std::array<std::array<uint8_t, 8>, 8> BuildRunBeforeShort() {
  std::array<std::array<uint8_t, 8>, 8> t{};
  for (int zerosLeft = 1; zerosLeft <= 7; ++zerosLeft)
    for (int run = 0; run <= (zerosLeft < 7 ? zerosLeft : 14); ++run) {
      const char* bits = kRunBefore[zerosLeft - 1][run];
      const int length = Length(bits);
      // Only the list for 7 or more zeros may have longer codes. They all begin with 000, whose
      // entry stays 0 and sends the reader to counting zeros: 0001 has three, and 3 + 4 is run 7.
      // Rows 1 to 6 must be complete, since the paired lookup never tests for 0.
      if (length > 3) {
        if (zerosLeft < 7) std::abort();
        continue;
      }
      int code = 0;
      for (int i = 0; i < length; ++i) code = code << 1 | (bits[i] - '0');
      // Fills in the bits a short code leaves open: for 4 zeros left, run 2 is "01", so code is 1,
      // length is 2, and indices 2 and 3 both get 34.
      for (int i = 0; i < 1 << (3 - length); ++i)
        t[zerosLeft][code << (3 - length) | i] = static_cast<uint8_t>(run << 4 | length);
    }
  return t;
}

// Two run_before codes from six bits below 7 zeros left (every code there
// has at most three bits, so both are in them): the second read with the
// zeros the first leaves, as run 0 of no bits when it leaves none.
constexpr std::array<std::array<uint16_t, 64>, 7> BuildRunBeforePair(
    const std::array<std::array<uint8_t, 8>, 8>& single) {
  std::array<std::array<uint16_t, 64>, 7> t{};
  for (int zerosLeft = 1; zerosLeft <= 6; ++zerosLeft)
    for (int next = 0; next < 64; ++next) {
      const int first = single[zerosLeft][next >> 3];
      const int run = first >> 4, length = first & 15;
      const int left = zerosLeft - run;
      // The first code is shifted out and the mask keeps six bits; the top three then pick from
      // the row of the remaining zeros. With left 0 no second code exists, so nothing may be
      // consumed for it.
      const int second = left ? single[left][(next << length & 63) >> 3] : 0;
      // Bits 0-1 and 2-3 are the two lengths, bits 4-6 the first run, bits 8 up the second. With 3
      // zeros left and 010100, "01" is run 2, then "0" is run 1: 256 + 32 + 4 + 2 is 294. Separate
      // lengths let the reader consume the first code alone after the last level.
      t[zerosLeft][next] = static_cast<uint16_t>((second >> 4) << 8 | run << 4 | (second & 15) << 2 | length);
    }
  return t;
}

// Rows are 7 x bump + suffixLength, the row number Avc_ResidualBlock keeps while it reads levels.
// Entries that stay 0 send it to Avc_LevelCode with the full window.
constexpr std::array<std::array<uint16_t, 256>, 14> BuildLevelShort() {
  std::array<std::array<uint16_t, 256>, 14> t{};
  for (int bump = 0; bump < 2; ++bump)
    for (int suffixLength = 0; suffixLength <= 6; ++suffixLength)
      for (int next = 1; next < 256; ++next) {
        int length;
        const int levelCode = Avc_LevelCode(uint64_t{static_cast<uint64_t>(next)} << 56, suffixLength, &length);
        // A code longer than eight bits would have taken padding zeros for its own, giving a wrong
        // level, so it is left to the long path.
        if (levelCode < 0 || length > 8) continue;
        // With fewer than three trailing ones the first level cannot be 1 or -1, so its codes
        // start two higher, one step in magnitude.
        const int level = Avc_LevelOfCode(levelCode + 2 * bump);
        // The reader takes the level back through int8_t, so a wider one must not be packed.
        if (level < -128 || level > 127) std::abort();
        // Stored without the 7 of the bump rows, so the bump applies to the first level alone.
        const int following = Avc_NextSuffixLength(suffixLength, level < 0 ? -level : level);
        // The masked byte keeps the sign: level -1, following 1 and length 2 pack to 0xFF12, and
        // the reader's int8_t cast gives -1 again.
        t[7 * bump + suffixLength][next] = static_cast<uint16_t>((level & 255) << 8 | following << 4 | length);
      }
  return t;
}

}  // namespace

constexpr std::array<std::array<uint8_t, 8>, 8> kAvcRunBeforeShort = BuildRunBeforeShort();
// Takes the table defined just above as a constant, so the two must keep this order.
constexpr std::array<std::array<uint16_t, 64>, 7> kAvcRunBeforePair = BuildRunBeforePair(kAvcRunBeforeShort);
constexpr std::array<std::array<uint16_t, 256>, 14> kAvcLevelShort = BuildLevelShort();
