// Constant tables of the AAC-LC engine: sampling rates, scale-factor band
// offsets, TNS limits and coefficients, and the Huffman codebooks with their
// lookup tables (built by the compiler from the code lists below).
#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/aac/aac_internal.h"
#include "audio/aac/math.h"
#include "audio/aac/scalefactor_code.h"

namespace aac {

// Supplies the read-only data the engine looks up while it decodes, with nearly all derived data
// worked out and checked during compilation. Band offsets and TNS limits are selected by the same
// rate index as this array. The Huffman books pass through a chain: code and length lists go to
// Build, which lays out linked lookup levels, Shrink trims them, and a HuffTable publishes the
// pointer and root width that Huff_Decode needs. A damaged list mostly stops the build instead of
// decoding wrongly. The extern declarations in aac_internal.h give these const objects external
// linkage, so that include must stay.
const int32_t kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

// Indexed by object type, 0 to 31. Only the first three entries are written out; the language sets
// the other 29 to 0, so just index 2 is accepted.
const uint8_t kObjectTypeAccepted[32] = {0, 0, 1};

// ---------------------------------------------------------------------------
// Scale-factor band offsets (lines).
// ---------------------------------------------------------------------------
namespace {

constexpr uint16_t kSwbLong96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                   56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                   240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
constexpr uint16_t kSwbLong64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                                   72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                                   424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
constexpr uint16_t kSwbLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                   96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                   480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr uint16_t kSwbLong32[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88, 96,
                                   108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
                                   544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
constexpr uint16_t kSwbLong24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                                   84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                                   308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
constexpr uint16_t kSwbLong16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                   136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                   396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
constexpr uint16_t kSwbLong8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                  172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                  448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
// Offsets within a single short window of 128 lines, not within the whole frame of eight windows.
constexpr uint16_t kSwbShort96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
constexpr uint16_t kSwbShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
constexpr uint16_t kSwbShort24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
constexpr uint16_t kSwbShort16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
constexpr uint16_t kSwbShort8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Ties each long table to its count in kNumSwbLong, which must be one less than the size asserted
// here. The short tables are not part of this check, so when one of them changes, compare its
// length with kNumSwbShort by hand: 13 entries go with 12 bands, 15 with 14 and 16 with 15.
static_assert(std::size(kSwbLong96) == 42 && std::size(kSwbLong64) == 48 && std::size(kSwbLong48) == 50 &&
              std::size(kSwbLong32) == 52 && std::size(kSwbLong24) == 48 && std::size(kSwbLong16) == 44 &&
              std::size(kSwbLong8) == 41);

// True when each offset is greater than the one before and the final one equals `last`. Equal
// neighbours fail as well, since they would make a band without lines. The first entry is not
// compared with 0.
template <size_t N>
constexpr bool Increasing(const uint16_t (&t)[N], uint16_t last) {
  // Starts at 1 because each entry is compared with its predecessor.
  for (size_t i = 1; i < N; ++i)
    if (t[i] <= t[i - 1]) return false;
  return t[N - 1] == last;
}
// Catches a mistyped offset at compile time. The end value matters as much as the order: a last
// band that ended past 1024 or 128 would reach beyond the window.
static_assert(Increasing(kSwbLong96, 1024) && Increasing(kSwbLong64, 1024) && Increasing(kSwbLong48, 1024) &&
              Increasing(kSwbLong32, 1024) && Increasing(kSwbLong24, 1024) && Increasing(kSwbLong16, 1024) &&
              Increasing(kSwbLong8, 1024) && Increasing(kSwbShort96, 128) && Increasing(kSwbShort48, 128) &&
              Increasing(kSwbShort24, 128) && Increasing(kSwbShort16, 128) && Increasing(kSwbShort8, 128));

}  // namespace

// Neighbouring rates share a table, so 13 rate indexes map to 7 tables. For example 44100 Hz is
// index 4 and uses the same bands as 48000 Hz at index 3. The order must follow kSampleRates.
const uint16_t* const kSwbOffsetLong[13] = {kSwbLong96, kSwbLong96, kSwbLong64, kSwbLong48, kSwbLong48,
                                            kSwbLong32, kSwbLong24, kSwbLong24, kSwbLong16, kSwbLong16,
                                            kSwbLong16, kSwbLong8,  kSwbLong8};
// Must stay in step with the pointer at the same index above. Index 5 points to kSwbLong32 with 52
// offsets, hence 51 bands.
const uint8_t kNumSwbLong[13] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40};
// The grouping differs from the long tables: 64000 Hz shares the 96000 Hz bands here, and 32000 Hz
// shares those of 48000 Hz. A long table's group therefore says nothing about the short one.
const uint16_t* const kSwbOffsetShort[13] = {kSwbShort96, kSwbShort96, kSwbShort96, kSwbShort48, kSwbShort48,
                                             kSwbShort48, kSwbShort24, kSwbShort24, kSwbShort16, kSwbShort16,
                                             kSwbShort16, kSwbShort8,  kSwbShort8};
const uint8_t kNumSwbShort[13] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15};

const uint8_t kTnsMaxBandsLong[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
// The same rule for a short window: at most kNumSwbShort of the index, for example 9 of 12 bands
// at 96000 Hz and all 14 at 48000 Hz.
const uint8_t kTnsMaxBandsShort[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};

// ---------------------------------------------------------------------------
// TNS coefficients: sin(v / ((2^(res+2) -/+ 0.5) / (pi / 2))) for the signed
// code value v of (res + 3 - compress) bits.
// ---------------------------------------------------------------------------
namespace {
// Fills the four groups of 16 slots, one for each pair of compress and res, during compilation, so
// whatever it calls must be usable in a constant expression. As an example, compress 1, res 1 and
// code 5 give slot 32 + 16 + 5 = 53; the width is 3 bits, v is 5 - 8 = -3, and the value is sin(-3
// / 8.5 * pi / 2), about -0.526.
constexpr std::array<int32_t, 64> MakeTnsCoef() {
  // The zero start matters: the groups use 8, 16, 4 and 8 of their 16 slots, and the remaining
  // ones keep 0.
  std::array<int32_t, 64> t{};
  for (int compress = 0; compress < 2; ++compress)
    for (int res = 0; res < 2; ++res) {
      // Compression drops one bit of the transmitted code but leaves `half` alone, so a compressed
      // code covers only the smaller values of the same scale.
      const int width = res + 3 - compress;
      const double half = static_cast<double>(1 << (res + 2));
      // Positive and negative codes have separate scales because the range is lopsided: 4 bits
      // hold -8 to 7. The half step keeps the angle below pi / 2 at both ends (7 / 7.5 and 8 / 8.5
      // of it), so the sine stays below 1 in size. That is required, since 1.0 has no 32-bit form
      // with 31 fraction bits.
      const double iq = (half - 0.5) / (cmath::kPi / 2), iqm = (half + 0.5) / (cmath::kPi / 2);
      for (int code = 0; code < (1 << width); ++code) {
        // Sign-extends the code by hand: with 4 bits, codes 0 to 7 stay as they are and 8 to 15
        // become -8 to -1.
        const int v = code >= (1 << (width - 1)) ? code - (1 << width) : code;
        const double c = cmath::Sin(v / (v >= 0 ? iq : iqm));
        // The index formula is the one documented for kTnsCoef in aac_internal.h; a change to
        // either has to be made in both.
        t[compress * 32 + res * 16 + code] = cmath::ToFixed(c, 31);
      }
    }
  return t;
}
// Being constexpr, the table is computed by the compiler and costs nothing at start-up.
constexpr std::array<int32_t, 64> kTnsCoefTable = MakeTnsCoef();
}  // namespace
// Repeats the computed values as a plain array, because the header declares kTnsCoef as one and an
// array cannot be initialised from a std::array. Each AAC_ROW copies four values, so the sixteen
// rows make up the 64.
const int32_t kTnsCoef[64] = {
#define AAC_ROW(i) kTnsCoefTable[i], kTnsCoefTable[i + 1], kTnsCoefTable[i + 2], kTnsCoefTable[i + 3]
    AAC_ROW(0),  AAC_ROW(4),  AAC_ROW(8),  AAC_ROW(12), AAC_ROW(16), AAC_ROW(20), AAC_ROW(24), AAC_ROW(28),
    AAC_ROW(32), AAC_ROW(36), AAC_ROW(40), AAC_ROW(44), AAC_ROW(48), AAC_ROW(52), AAC_ROW(56), AAC_ROW(60),
#undef AAC_ROW
};

// ---------------------------------------------------------------------------
// Huffman codebooks: code words (right-aligned) and lengths by index.
// Spectral codebook indexes: quadruples 27w + 9x + 3y + z (signed books with
// every value plus 1), pairs m * y + z (signed books with values plus 4).
// ---------------------------------------------------------------------------
namespace {
// A code cannot be read without its length in kBook1Bits, because leading zeros do not show. Index
// 13 is w 0 and x, y, z 1, which is the quadruple (-1, 0, 0, 0); its code 0x0011 with 5 bits is
// 10001. The four zeros sit at index 40 and have the shortest code, a single 0 bit.
constexpr uint32_t kBook1Codes[81] = {
    0x07f8, 0x01f1, 0x07fd, 0x03f5, 0x0068, 0x03f0, 0x07f7, 0x01ec,
    0x07f5, 0x03f1, 0x0072, 0x03f4, 0x0074, 0x0011, 0x0076, 0x01eb,
    0x006c, 0x03f6, 0x07fc, 0x01e1, 0x07f1, 0x01f0, 0x0061, 0x01f6,
    0x07f2, 0x01ea, 0x07fb, 0x01f2, 0x0069, 0x01ed, 0x0077, 0x0017,
    0x006f, 0x01e6, 0x0064, 0x01e5, 0x0067, 0x0015, 0x0062, 0x0012,
    0x0000, 0x0014, 0x0065, 0x0016, 0x006d, 0x01e9, 0x0063, 0x01e4,
    0x006b, 0x0013, 0x0071, 0x01e3, 0x0070, 0x01f3, 0x07fe, 0x01e7,
    0x07f3, 0x01ef, 0x0060, 0x01ee, 0x07f0, 0x01e2, 0x07fa, 0x03f3,
    0x006a, 0x01e8, 0x0075, 0x0010, 0x0073, 0x01f4, 0x006e, 0x03f7,
    0x07f6, 0x01e0, 0x07f9, 0x03f2, 0x0066, 0x01f5, 0x07ff, 0x01f7,
    0x07f4,
};
// Parallel to kBook1Codes by index. Both arrays must have the same number of entries, otherwise
// CodeList does not compile.
constexpr uint8_t kBook1Bits[81] = {
    11,  9, 11, 10,  7, 10, 11,  9, 11, 10,  7, 10,  7,  5,  7,  9,
     7, 10, 11,  9, 11,  9,  7,  9, 11,  9, 11,  9,  7,  9,  7,  5,
     7,  9,  7,  9,  7,  5,  7,  5,  1,  5,  7,  5,  7,  9,  7,  9,
     7,  5,  7,  9,  7,  9, 11,  9, 11,  9,  7,  9, 11,  9, 11, 10,
     7,  9,  7,  5,  7,  9,  7, 10, 11,  9, 11, 10,  7,  9, 11,  9,
    11,
};

// Flatter than book 1: four zeros (index 40) take 3 bits here instead of 1, and the longest code
// has 9 bits instead of 11.
constexpr uint32_t kBook2Codes[81] = {
    0x01f3, 0x006f, 0x01fd, 0x00eb, 0x0023, 0x00ea, 0x01f7, 0x00e8,
    0x01fa, 0x00f2, 0x002d, 0x0070, 0x0020, 0x0006, 0x002b, 0x006e,
    0x0028, 0x00e9, 0x01f9, 0x0066, 0x00f8, 0x00e7, 0x001b, 0x00f1,
    0x01f4, 0x006b, 0x01f5, 0x00ec, 0x002a, 0x006c, 0x002c, 0x000a,
    0x0027, 0x0067, 0x001a, 0x00f5, 0x0024, 0x0008, 0x001f, 0x0009,
    0x0000, 0x0007, 0x001d, 0x000b, 0x0030, 0x00ef, 0x001c, 0x0064,
    0x001e, 0x000c, 0x0029, 0x00f3, 0x002f, 0x00f0, 0x01fc, 0x0071,
    0x01f2, 0x00f4, 0x0021, 0x00e6, 0x00f7, 0x0068, 0x01f8, 0x00ee,
    0x0022, 0x0065, 0x0031, 0x0002, 0x0026, 0x00ed, 0x0025, 0x006a,
    0x01fb, 0x0072, 0x01fe, 0x0069, 0x002e, 0x00f6, 0x01ff, 0x006d,
    0x01f6,
};
constexpr uint8_t kBook2Bits[81] = {
     9,  7,  9,  8,  6,  8,  9,  8,  9,  8,  6,  7,  6,  5,  6,  7,
     6,  8,  9,  7,  8,  8,  6,  8,  9,  7,  9,  8,  6,  7,  6,  5,
     6,  7,  6,  8,  6,  5,  6,  5,  3,  5,  6,  5,  6,  8,  6,  7,
     6,  5,  6,  8,  6,  8,  9,  7,  9,  8,  6,  8,  8,  7,  9,  8,
     6,  7,  6,  4,  6,  8,  6,  7,  9,  7,  9,  7,  6,  8,  9,  7,
     9,
};

// An unsigned book with values 0 to 2, so four zeros are at index 0, not 40. Lengths run from 1
// bit there to 16 bits, for instance at index 62, the quadruple (2, 0, 2, 2).
constexpr uint32_t kBook3Codes[81] = {
    0x0000, 0x0009, 0x00ef, 0x000b, 0x0019, 0x00f0, 0x01eb, 0x01e6,
    0x03f2, 0x000a, 0x0035, 0x01ef, 0x0034, 0x0037, 0x01e9, 0x01ed,
    0x01e7, 0x03f3, 0x01ee, 0x03ed, 0x1ffa, 0x01ec, 0x01f2, 0x07f9,
    0x07f8, 0x03f8, 0x0ff8, 0x0008, 0x0038, 0x03f6, 0x0036, 0x0075,
    0x03f1, 0x03eb, 0x03ec, 0x0ff4, 0x0018, 0x0076, 0x07f4, 0x0039,
    0x0074, 0x03ef, 0x01f3, 0x01f4, 0x07f6, 0x01e8, 0x03ea, 0x1ffc,
    0x00f2, 0x01f1, 0x0ffb, 0x03f5, 0x07f3, 0x0ffc, 0x00ee, 0x03f7,
    0x7ffe, 0x01f0, 0x07f5, 0x7ffd, 0x1ffb, 0x3ffa, 0xffff, 0x00f1,
    0x03f0, 0x3ffc, 0x01ea, 0x03ee, 0x3ffb, 0x0ff6, 0x0ffa, 0x7ffc,
    0x07f2, 0x0ff5, 0xfffe, 0x03f4, 0x07f7, 0x7ffb, 0x0ff7, 0x0ff9,
    0x7ffa,
};
constexpr uint8_t kBook3Bits[81] = {
     1,  4,  8,  4,  5,  8,  9,  9, 10,  4,  6,  9,  6,  6,  9,  9,
     9, 10,  9, 10, 13,  9,  9, 11, 11, 10, 12,  4,  6, 10,  6,  7,
    10, 10, 10, 12,  5,  7, 11,  6,  7, 10,  9,  9, 11,  9, 10, 13,
     8,  9, 12, 10, 11, 12,  8, 10, 15,  9, 11, 15, 13, 14, 16,  8,
    10, 14,  9, 10, 14, 12, 12, 15, 11, 12, 16, 10, 11, 15, 12, 12,
    15,
};

// Same value range as book 3 but for busier bands: (0, 0, 0, 0) at index 0 and (1, 1, 1, 1) at
// index 40 both take 4 bits.
constexpr uint32_t kBook4Codes[81] = {
    0x0007, 0x0016, 0x00f6, 0x0018, 0x0008, 0x00ef, 0x01ef, 0x00f3,
    0x07f8, 0x0019, 0x0017, 0x00ed, 0x0015, 0x0001, 0x00e2, 0x00f0,
    0x0070, 0x03f0, 0x01ee, 0x00f1, 0x07fa, 0x00ee, 0x00e4, 0x03f2,
    0x07f6, 0x03ef, 0x07fd, 0x0005, 0x0014, 0x00f2, 0x0009, 0x0004,
    0x00e5, 0x00f4, 0x00e8, 0x03f4, 0x0006, 0x0002, 0x00e7, 0x0003,
    0x0000, 0x006b, 0x00e3, 0x0069, 0x01f3, 0x00eb, 0x00e6, 0x03f6,
    0x006e, 0x006a, 0x01f4, 0x03ec, 0x01f0, 0x03f9, 0x00f5, 0x00ec,
    0x07fb, 0x00ea, 0x006f, 0x03f7, 0x07f9, 0x03f3, 0x0fff, 0x00e9,
    0x006d, 0x03f8, 0x006c, 0x0068, 0x01f5, 0x03ee, 0x01f2, 0x07f4,
    0x07f7, 0x03f1, 0x0ffe, 0x03ed, 0x01f1, 0x07f5, 0x07fe, 0x03f5,
    0x07fc,
};
constexpr uint8_t kBook4Bits[81] = {
     4,  5,  8,  5,  4,  8,  9,  8, 11,  5,  5,  8,  5,  4,  8,  8,
     7, 10,  9,  8, 11,  8,  8, 10, 11, 10, 11,  4,  5,  8,  4,  4,
     8,  8,  8, 10,  4,  4,  8,  4,  4,  7,  8,  7,  9,  8,  8, 10,
     7,  7,  9, 10,  9, 10,  8,  8, 11,  8,  7, 10, 11, 10, 12,  8,
     7, 10,  7,  7,  9, 10,  9, 11, 11, 10, 12, 10,  9, 11, 11, 10,
    11,
};

// Pairs from -4 to 4, hence 9 x 9 = 81 entries. The pair (0, 0) is index 4 * 9 + 4 = 40 and has
// the 1-bit code.
constexpr uint32_t kBook5Codes[81] = {
    0x1fff, 0x0ff7, 0x07f4, 0x07e8, 0x03f1, 0x07ee, 0x07f9, 0x0ff8,
    0x1ffd, 0x0ffd, 0x07f1, 0x03e8, 0x01e8, 0x00f0, 0x01ec, 0x03ee,
    0x07f2, 0x0ffa, 0x0ff4, 0x03ef, 0x01f2, 0x00e8, 0x0070, 0x00ec,
    0x01f0, 0x03ea, 0x07f3, 0x07eb, 0x01eb, 0x00ea, 0x001a, 0x0008,
    0x0019, 0x00ee, 0x01ef, 0x07ed, 0x03f0, 0x00f2, 0x0073, 0x000b,
    0x0000, 0x000a, 0x0071, 0x00f3, 0x07e9, 0x07ef, 0x01ee, 0x00ef,
    0x0018, 0x0009, 0x001b, 0x00eb, 0x01e9, 0x07ec, 0x07f6, 0x03eb,
    0x01f3, 0x00ed, 0x0072, 0x00e9, 0x01f1, 0x03ed, 0x07f7, 0x0ff6,
    0x07f0, 0x03e9, 0x01ed, 0x00f1, 0x01ea, 0x03ec, 0x07f8, 0x0ff9,
    0x1ffc, 0x0ffc, 0x0ff5, 0x07ea, 0x03f3, 0x03f2, 0x07f5, 0x0ffb,
    0x1ffe,
};
constexpr uint8_t kBook5Bits[81] = {
    13, 12, 11, 11, 10, 11, 11, 12, 13, 12, 11, 10,  9,  8,  9, 10,
    11, 12, 12, 10,  9,  8,  7,  8,  9, 10, 11, 11,  9,  8,  5,  4,
     5,  8,  9, 11, 10,  8,  7,  4,  1,  4,  7,  8, 11, 11,  9,  8,
     5,  4,  5,  8,  9, 11, 11, 10,  9,  8,  7,  8,  9, 10, 11, 12,
    11, 10,  9,  8,  9, 10, 11, 12, 13, 12, 12, 11, 10, 10, 11, 12,
    13,
};

// The nine pairs made of -1, 0 and 1 all have 4-bit codes, at indexes 30 to 32, 39 to 41 and 48 to
// 50.
constexpr uint32_t kBook6Codes[81] = {
    0x07fe, 0x03fd, 0x01f1, 0x01eb, 0x01f4, 0x01ea, 0x01f0, 0x03fc,
    0x07fd, 0x03f6, 0x01e5, 0x00ea, 0x006c, 0x0071, 0x0068, 0x00f0,
    0x01e6, 0x03f7, 0x01f3, 0x00ef, 0x0032, 0x0027, 0x0028, 0x0026,
    0x0031, 0x00eb, 0x01f7, 0x01e8, 0x006f, 0x002e, 0x0008, 0x0004,
    0x0006, 0x0029, 0x006b, 0x01ee, 0x01ef, 0x0072, 0x002d, 0x0002,
    0x0000, 0x0003, 0x002f, 0x0073, 0x01fa, 0x01e7, 0x006e, 0x002b,
    0x0007, 0x0001, 0x0005, 0x002c, 0x006d, 0x01ec, 0x01f9, 0x00ee,
    0x0030, 0x0024, 0x002a, 0x0025, 0x0033, 0x00ec, 0x01f2, 0x03f8,
    0x01e4, 0x00ed, 0x006a, 0x0070, 0x0069, 0x0074, 0x00f1, 0x03fa,
    0x07ff, 0x03f9, 0x01f6, 0x01ed, 0x01f8, 0x01e9, 0x01f5, 0x03fb,
    0x07fc,
};
constexpr uint8_t kBook6Bits[81] = {
    11, 10,  9,  9,  9,  9,  9, 10, 11, 10,  9,  8,  7,  7,  7,  8,
     9, 10,  9,  8,  6,  6,  6,  6,  6,  8,  9,  9,  7,  6,  4,  4,
     4,  6,  7,  9,  9,  7,  6,  4,  4,  4,  6,  7,  9,  9,  7,  6,
     4,  4,  4,  6,  7,  9,  9,  8,  6,  6,  6,  6,  6,  8,  9, 10,
     9,  8,  7,  7,  7,  7,  8, 10, 11, 10,  9,  9,  9,  9,  9, 10,
    11,
};

// Pairs of unsigned values 0 to 7, hence 64 entries, with the row step 8 that Pair8 divides by.
constexpr uint32_t kBook7Codes[64] = {
    0x0000, 0x0005, 0x0037, 0x0074, 0x00f2, 0x01eb, 0x03ed, 0x07f7,
    0x0004, 0x000c, 0x0035, 0x0071, 0x00ec, 0x00ee, 0x01ee, 0x01f5,
    0x0036, 0x0034, 0x0072, 0x00ea, 0x00f1, 0x01e9, 0x01f3, 0x03f5,
    0x0073, 0x0070, 0x00eb, 0x00f0, 0x01f1, 0x01f0, 0x03ec, 0x03fa,
    0x00f3, 0x00ed, 0x01e8, 0x01ef, 0x03ef, 0x03f1, 0x03f9, 0x07fb,
    0x01ed, 0x00ef, 0x01ea, 0x01f2, 0x03f3, 0x03f8, 0x07f9, 0x07fc,
    0x03ee, 0x01ec, 0x01f4, 0x03f4, 0x03f7, 0x07f8, 0x0ffd, 0x0ffe,
    0x07f6, 0x03f0, 0x03f2, 0x03f6, 0x07fa, 0x07fd, 0x0ffc, 0x0fff,
};
constexpr uint8_t kBook7Bits[64] = {
     1,  3,  6,  7,  8,  9, 10, 11,  3,  4,  6,  7,  8,  8,  9,  9,
     6,  6,  7,  8,  8,  9,  9, 10,  7,  7,  8,  8,  9,  9, 10, 10,
     8,  8,  9,  9, 10, 10, 10, 11,  9,  8,  9,  9, 10, 10, 11, 11,
    10,  9,  9, 10, 10, 11, 12, 12, 11, 10, 10, 10, 11, 11, 12, 12,
};

// The shortest code belongs to (1, 1) at index 9 with 3 bits, while (0, 0) takes 5.
constexpr uint32_t kBook8Codes[64] = {
    0x000e, 0x0005, 0x0010, 0x0030, 0x006f, 0x00f1, 0x01fa, 0x03fe,
    0x0003, 0x0000, 0x0004, 0x0012, 0x002c, 0x006a, 0x0075, 0x00f8,
    0x000f, 0x0002, 0x0006, 0x0014, 0x002e, 0x0069, 0x0072, 0x00f5,
    0x002f, 0x0011, 0x0013, 0x002a, 0x0032, 0x006c, 0x00ec, 0x00fa,
    0x0071, 0x002b, 0x002d, 0x0031, 0x006d, 0x0070, 0x00f2, 0x01f9,
    0x00ef, 0x0068, 0x0033, 0x006b, 0x006e, 0x00ee, 0x00f9, 0x03fc,
    0x01f8, 0x0074, 0x0073, 0x00ed, 0x00f0, 0x00f6, 0x01f6, 0x01fd,
    0x03fd, 0x00f3, 0x00f4, 0x00f7, 0x01f7, 0x01fb, 0x01fc, 0x03ff,
};
constexpr uint8_t kBook8Bits[64] = {
     5,  4,  5,  6,  7,  8,  9, 10,  4,  3,  4,  5,  6,  7,  7,  8,
     5,  4,  4,  5,  6,  7,  7,  8,  6,  5,  5,  6,  6,  7,  8,  8,
     7,  6,  6,  6,  7,  7,  8,  9,  8,  7,  6,  7,  7,  8,  8, 10,
     9,  7,  7,  8,  8,  8,  9,  9, 10,  8,  8,  8,  9,  9,  9, 10,
};

// Pairs of 0 to 12, 13 x 13 = 169 entries; (0, 0) takes 1 bit and (12, 12) takes 15.
constexpr uint32_t kBook9Codes[169] = {
    0x0000, 0x0005, 0x0037, 0x00e7, 0x01de, 0x03ce, 0x03d9, 0x07c8,
    0x07cd, 0x0fc8, 0x0fdd, 0x1fe4, 0x1fec, 0x0004, 0x000c, 0x0035,
    0x0072, 0x00ea, 0x00ed, 0x01e2, 0x03d1, 0x03d3, 0x03e0, 0x07d8,
    0x0fcf, 0x0fd5, 0x0036, 0x0034, 0x0071, 0x00e8, 0x00ec, 0x01e1,
    0x03cf, 0x03dd, 0x03db, 0x07d0, 0x0fc7, 0x0fd4, 0x0fe4, 0x00e6,
    0x0070, 0x00e9, 0x01dd, 0x01e3, 0x03d2, 0x03dc, 0x07cc, 0x07ca,
    0x07de, 0x0fd8, 0x0fea, 0x1fdb, 0x01df, 0x00eb, 0x01dc, 0x01e6,
    0x03d5, 0x03de, 0x07cb, 0x07dd, 0x07dc, 0x0fcd, 0x0fe2, 0x0fe7,
    0x1fe1, 0x03d0, 0x01e0, 0x01e4, 0x03d6, 0x07c5, 0x07d1, 0x07db,
    0x0fd2, 0x07e0, 0x0fd9, 0x0feb, 0x1fe3, 0x1fe9, 0x07c4, 0x01e5,
    0x03d7, 0x07c6, 0x07cf, 0x07da, 0x0fcb, 0x0fda, 0x0fe3, 0x0fe9,
    0x1fe6, 0x1ff3, 0x1ff7, 0x07d3, 0x03d8, 0x03e1, 0x07d4, 0x07d9,
    0x0fd3, 0x0fde, 0x1fdd, 0x1fd9, 0x1fe2, 0x1fea, 0x1ff1, 0x1ff6,
    0x07d2, 0x03d4, 0x03da, 0x07c7, 0x07d7, 0x07e2, 0x0fce, 0x0fdb,
    0x1fd8, 0x1fee, 0x3ff0, 0x1ff4, 0x3ff2, 0x07e1, 0x03df, 0x07c9,
    0x07d6, 0x0fca, 0x0fd0, 0x0fe5, 0x0fe6, 0x1feb, 0x1fef, 0x3ff3,
    0x3ff4, 0x3ff5, 0x0fe0, 0x07ce, 0x07d5, 0x0fc6, 0x0fd1, 0x0fe1,
    0x1fe0, 0x1fe8, 0x1ff0, 0x3ff1, 0x3ff8, 0x3ff6, 0x7ffc, 0x0fe8,
    0x07df, 0x0fc9, 0x0fd7, 0x0fdc, 0x1fdc, 0x1fdf, 0x1fed, 0x1ff5,
    0x3ff9, 0x3ffb, 0x7ffd, 0x7ffe, 0x1fe7, 0x0fcc, 0x0fd6, 0x0fdf,
    0x1fde, 0x1fda, 0x1fe5, 0x1ff2, 0x3ffa, 0x3ff7, 0x3ffc, 0x3ffd,
    0x7fff,
};
constexpr uint8_t kBook9Bits[169] = {
     1,  3,  6,  8,  9, 10, 10, 11, 11, 12, 12, 13, 13,  3,  4,  6,
     7,  8,  8,  9, 10, 10, 10, 11, 12, 12,  6,  6,  7,  8,  8,  9,
    10, 10, 10, 11, 12, 12, 12,  8,  7,  8,  9,  9, 10, 10, 11, 11,
    11, 12, 12, 13,  9,  8,  9,  9, 10, 10, 11, 11, 11, 12, 12, 12,
    13, 10,  9,  9, 10, 11, 11, 11, 12, 11, 12, 12, 13, 13, 11,  9,
    10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 11, 10, 10, 11, 11,
    12, 12, 13, 13, 13, 13, 13, 13, 11, 10, 10, 11, 11, 11, 12, 12,
    13, 13, 14, 13, 14, 11, 10, 11, 11, 12, 12, 12, 12, 13, 13, 14,
    14, 14, 12, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 12,
    11, 12, 12, 12, 13, 13, 13, 13, 14, 14, 15, 15, 13, 12, 12, 12,
    13, 13, 13, 13, 14, 14, 14, 14, 15,
};

// Same range as book 9 with a different balance: (1, 1) at index 14 takes 4 bits, (0, 0) takes 6,
// and no code is longer than 12.
constexpr uint32_t kBook10Codes[169] = {
    0x0022, 0x0008, 0x001d, 0x0026, 0x005f, 0x00d3, 0x01cf, 0x03d0,
    0x03d7, 0x03ed, 0x07f0, 0x07f6, 0x0ffd, 0x0007, 0x0000, 0x0001,
    0x0009, 0x0020, 0x0054, 0x0060, 0x00d5, 0x00dc, 0x01d4, 0x03cd,
    0x03de, 0x07e7, 0x001c, 0x0002, 0x0006, 0x000c, 0x001e, 0x0028,
    0x005b, 0x00cd, 0x00d9, 0x01ce, 0x01dc, 0x03d9, 0x03f1, 0x0025,
    0x000b, 0x000a, 0x000d, 0x0024, 0x0057, 0x0061, 0x00cc, 0x00dd,
    0x01cc, 0x01de, 0x03d3, 0x03e7, 0x005d, 0x0021, 0x001f, 0x0023,
    0x0027, 0x0059, 0x0064, 0x00d8, 0x00df, 0x01d2, 0x01e2, 0x03dd,
    0x03ee, 0x00d1, 0x0055, 0x0029, 0x0056, 0x0058, 0x0062, 0x00ce,
    0x00e0, 0x00e2, 0x01da, 0x03d4, 0x03e3, 0x07eb, 0x01c9, 0x005e,
    0x005a, 0x005c, 0x0063, 0x00ca, 0x00da, 0x01c7, 0x01ca, 0x01e0,
    0x03db, 0x03e8, 0x07ec, 0x01e3, 0x00d2, 0x00cb, 0x00d0, 0x00d7,
    0x00db, 0x01c6, 0x01d5, 0x01d8, 0x03ca, 0x03da, 0x07ea, 0x07f1,
    0x01e1, 0x00d4, 0x00cf, 0x00d6, 0x00de, 0x00e1, 0x01d0, 0x01d6,
    0x03d1, 0x03d5, 0x03f2, 0x07ee, 0x07fb, 0x03e9, 0x01cd, 0x01c8,
    0x01cb, 0x01d1, 0x01d7, 0x01df, 0x03cf, 0x03e0, 0x03ef, 0x07e6,
    0x07f8, 0x0ffa, 0x03eb, 0x01dd, 0x01d3, 0x01d9, 0x01db, 0x03d2,
    0x03cc, 0x03dc, 0x03ea, 0x07ed, 0x07f3, 0x07f9, 0x0ff9, 0x07f2,
    0x03ce, 0x01e4, 0x03cb, 0x03d8, 0x03d6, 0x03e2, 0x03e5, 0x07e8,
    0x07f4, 0x07f5, 0x07f7, 0x0ffb, 0x07fa, 0x03ec, 0x03df, 0x03e1,
    0x03e4, 0x03e6, 0x03f0, 0x07e9, 0x07ef, 0x0ff8, 0x0ffe, 0x0ffc,
    0x0fff,
};
constexpr uint8_t kBook10Bits[169] = {
     6,  5,  6,  6,  7,  8,  9, 10, 10, 10, 11, 11, 12,  5,  4,  4,
     5,  6,  7,  7,  8,  8,  9, 10, 10, 11,  6,  4,  5,  5,  6,  6,
     7,  8,  8,  9,  9, 10, 10,  6,  5,  5,  5,  6,  7,  7,  8,  8,
     9,  9, 10, 10,  7,  6,  6,  6,  6,  7,  7,  8,  8,  9,  9, 10,
    10,  8,  7,  6,  7,  7,  7,  8,  8,  8,  9, 10, 10, 11,  9,  7,
     7,  7,  7,  8,  8,  9,  9,  9, 10, 10, 11,  9,  8,  8,  8,  8,
     8,  9,  9,  9, 10, 10, 11, 11,  9,  8,  8,  8,  8,  8,  9,  9,
    10, 10, 10, 11, 11, 10,  9,  9,  9,  9,  9,  9, 10, 10, 10, 11,
    11, 12, 10,  9,  9,  9,  9, 10, 10, 10, 10, 11, 11, 11, 12, 11,
    10,  9, 10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 11, 10, 10, 10,
    10, 10, 10, 11, 11, 12, 12, 12, 12,
};

// Pairs of 0 to 16, 17 x 17 = 289 entries. In AAC a 16 from this book is the escape mark for a
// larger value, which explains why (16, 16), the last entry, has a code of only 5 bits. The lookup
// table just yields the 16.
constexpr uint32_t kBook11Codes[289] = {
    0x0000, 0x0006, 0x0019, 0x003d, 0x009c, 0x00c6, 0x01a7, 0x0390,
    0x03c2, 0x03df, 0x07e6, 0x07f3, 0x0ffb, 0x07ec, 0x0ffa, 0x0ffe,
    0x038e, 0x0005, 0x0001, 0x0008, 0x0014, 0x0037, 0x0042, 0x0092,
    0x00af, 0x0191, 0x01a5, 0x01b5, 0x039e, 0x03c0, 0x03a2, 0x03cd,
    0x07d6, 0x00ae, 0x0017, 0x0007, 0x0009, 0x0018, 0x0039, 0x0040,
    0x008e, 0x00a3, 0x00b8, 0x0199, 0x01ac, 0x01c1, 0x03b1, 0x0396,
    0x03be, 0x03ca, 0x009d, 0x003c, 0x0015, 0x0016, 0x001a, 0x003b,
    0x0044, 0x0091, 0x00a5, 0x00be, 0x0196, 0x01ae, 0x01b9, 0x03a1,
    0x0391, 0x03a5, 0x03d5, 0x0094, 0x009a, 0x0036, 0x0038, 0x003a,
    0x0041, 0x008c, 0x009b, 0x00b0, 0x00c3, 0x019e, 0x01ab, 0x01bc,
    0x039f, 0x038f, 0x03a9, 0x03cf, 0x0093, 0x00bf, 0x003e, 0x003f,
    0x0043, 0x0045, 0x009e, 0x00a7, 0x00b9, 0x0194, 0x01a2, 0x01ba,
    0x01c3, 0x03a6, 0x03a7, 0x03bb, 0x03d4, 0x009f, 0x01a0, 0x008f,
    0x008d, 0x0090, 0x0098, 0x00a6, 0x00b6, 0x00c4, 0x019f, 0x01af,
    0x01bf, 0x0399, 0x03bf, 0x03b4, 0x03c9, 0x03e7, 0x00a8, 0x01b6,
    0x00ab, 0x00a4, 0x00aa, 0x00b2, 0x00c2, 0x00c5, 0x0198, 0x01a4,
    0x01b8, 0x038c, 0x03a4, 0x03c4, 0x03c6, 0x03dd, 0x03e8, 0x00ad,
    0x03af, 0x0192, 0x00bd, 0x00bc, 0x018e, 0x0197, 0x019a, 0x01a3,
    0x01b1, 0x038d, 0x0398, 0x03b7, 0x03d3, 0x03d1, 0x03db, 0x07dd,
    0x00b4, 0x03de, 0x01a9, 0x019b, 0x019c, 0x01a1, 0x01aa, 0x01ad,
    0x01b3, 0x038b, 0x03b2, 0x03b8, 0x03ce, 0x03e1, 0x03e0, 0x07d2,
    0x07e5, 0x00b7, 0x07e3, 0x01bb, 0x01a8, 0x01a6, 0x01b0, 0x01b2,
    0x01b7, 0x039b, 0x039a, 0x03ba, 0x03b5, 0x03d6, 0x07d7, 0x03e4,
    0x07d8, 0x07ea, 0x00ba, 0x07e8, 0x03a0, 0x01bd, 0x01b4, 0x038a,
    0x01c4, 0x0392, 0x03aa, 0x03b0, 0x03bc, 0x03d7, 0x07d4, 0x07dc,
    0x07db, 0x07d5, 0x07f0, 0x00c1, 0x07fb, 0x03c8, 0x03a3, 0x0395,
    0x039d, 0x03ac, 0x03ae, 0x03c5, 0x03d8, 0x03e2, 0x03e6, 0x07e4,
    0x07e7, 0x07e0, 0x07e9, 0x07f7, 0x0190, 0x07f2, 0x0393, 0x01be,
    0x01c0, 0x0394, 0x0397, 0x03ad, 0x03c3, 0x03c1, 0x03d2, 0x07da,
    0x07d9, 0x07df, 0x07eb, 0x07f4, 0x07fa, 0x0195, 0x07f8, 0x03bd,
    0x039c, 0x03ab, 0x03a8, 0x03b3, 0x03b9, 0x03d0, 0x03e3, 0x03e5,
    0x07e2, 0x07de, 0x07ed, 0x07f1, 0x07f9, 0x07fc, 0x0193, 0x0ffd,
    0x03dc, 0x03b6, 0x03c7, 0x03cc, 0x03cb, 0x03d9, 0x03da, 0x07d3,
    0x07e1, 0x07ee, 0x07ef, 0x07f5, 0x07f6, 0x0ffc, 0x0fff, 0x019d,
    0x01c2, 0x00b5, 0x00a1, 0x0096, 0x0097, 0x0095, 0x0099, 0x00a0,
    0x00a2, 0x00ac, 0x00a9, 0x00b1, 0x00b3, 0x00bb, 0x00c0, 0x018f,
    0x0004,
};
constexpr uint8_t kBook11Bits[289] = {
     4,  5,  6,  7,  8,  8,  9, 10, 10, 10, 11, 11, 12, 11, 12, 12,
    10,  5,  4,  5,  6,  7,  7,  8,  8,  9,  9,  9, 10, 10, 10, 10,
    11,  8,  6,  5,  5,  6,  7,  7,  8,  8,  8,  9,  9,  9, 10, 10,
    10, 10,  8,  7,  6,  6,  6,  7,  7,  8,  8,  8,  9,  9,  9, 10,
    10, 10, 10,  8,  8,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,
    10, 10, 10, 10,  8,  8,  7,  7,  7,  7,  8,  8,  8,  9,  9,  9,
     9, 10, 10, 10, 10,  8,  9,  8,  8,  8,  8,  8,  8,  8,  9,  9,
     9, 10, 10, 10, 10, 10,  8,  9,  8,  8,  8,  8,  8,  8,  9,  9,
     9, 10, 10, 10, 10, 10, 10,  8, 10,  9,  8,  8,  9,  9,  9,  9,
     9, 10, 10, 10, 10, 10, 10, 11,  8, 10,  9,  9,  9,  9,  9,  9,
     9, 10, 10, 10, 10, 10, 10, 11, 11,  8, 11,  9,  9,  9,  9,  9,
     9, 10, 10, 10, 10, 10, 11, 10, 11, 11,  8, 11, 10,  9,  9, 10,
     9, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11,  8, 11, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11,  9, 11, 10,  9,
     9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11,  9, 11, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11,  9, 12,
    10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12,  9,
     9,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  9,
     5,
};

// Lookup-table builder. Each level has 2^width entries; codes longer than
// the level get a link to a sub-table no wider than the root level.
constexpr int kMaxEntries = 4096;
// Working space at a fixed size, since the final size is known only after building. Entries past
// Used have no meaning.
struct BuiltTable {
  uint16_t Entries[kMaxEntries];
  // Entries handed out so far, and so also the start of the next level.
  int Used;
};

// Input of the builder: two lists of equal length N and the function that turns a codebook index
// into the packed value. The lists are held by reference and have to outlive the object.
template <size_t N>
struct CodeList {
  const uint32_t (&Codes)[N];
  const uint8_t (&Bits)[N];
  // The result must fit 12 bits, because the code length is stored directly above it.
  uint16_t (*Pack)(int index);
};

// Lays out one level for the codes that begin with `prefix` (prefixLen bits) and calls itself for
// longer ones. Book 1 has the 11-bit code 0x7F8 and a root of 5 bits: the root uses 11111 (slot
// 31), the next level 11100 (slot 28), and a last level of 1 bit takes the remaining 0. It returns
// the level's offset in Entries. `width` must stay below 12, because a leaf of length 12 would
// look like a link.
template <size_t N>
constexpr int BuildLevel(BuiltTable& t, const CodeList<N>& list, uint32_t prefix, int prefixLen, int width,
                         int maxWidth) {
  const int start = t.Used;
  // The whole level is reserved before any recursion, so sub-tables always land behind their
  // parent and cannot overlap it.
  t.Used += 1 << width;
  // The builder runs in constant expressions, where reaching a throw is a compile error; these
  // throws act as build-time checks.
  if (t.Used > kMaxEntries) throw "Huffman table too large";
  // For each slot, the number of bits still missing for the longest code that passes through it; 0
  // means that no sub-table is needed.
  int subLength[1 << 12] = {};
  for (int j = 0; j < (1 << width); ++j) t.Entries[start + j] = 0;
  for (size_t i = 0; i < N; ++i) {
    const int len = list.Bits[i];
    // Such a code already ended at an earlier level. Skipping it also keeps the shift counts below
    // from going negative.
    if (len <= prefixLen) continue;
    const uint32_t code = list.Codes[i];
    // Keeps the codes whose leading bits are this level's prefix. At the root the prefix is empty
    // and the shift leaves 0 for each code that fits its stated length.
    if ((code >> (len - prefixLen)) != prefix) continue;
    const int rest = len - prefixLen;
    const uint32_t tail = code & ((1u << rest) - 1);
    // A code that ends within this level fills each slot that starts with its bits, so that the
    // bits after it do not matter. The 1-bit code 0 of book 1 at width 5 fills slots 0 to 15.
    if (rest <= width) {
      const uint32_t first = tail << (width - rest), count = 1u << (width - rest);
      for (uint32_t j = first; j < first + count; ++j) {
        // A filled slot is never 0, even for the packed value 0, because `rest` is at least 1.
        // That lets 0 stand for a free slot.
        if (t.Entries[start + j] != 0) throw "codes are not prefix-free";
        // Stores the bits used at this level only, not the full code length, since Huff_Decode has
        // already skipped the earlier levels. Index 13 of book 1 becomes 0x5E00: 5 bits and the
        // value 0xE00.
        t.Entries[start + j] = static_cast<uint16_t>((rest << 12) | list.Pack(static_cast<int>(i)));
      }
    } else {
      const uint32_t j = tail >> (rest - width);
      // The maximum is needed because codes of different lengths can share the slot, and one
      // sub-table has to serve them all.
      if (rest - width > subLength[j]) subLength[j] = rest - width;
    }
  }
  // Runs only after the complete scan of the list, when subLength holds the final maximum of each
  // slot.
  for (int j = 0; j < (1 << width); ++j) {
    if (subLength[j] == 0) continue;
    // A leaf here means that a short code is the beginning of a longer one, so the two could not
    // be told apart.
    if (t.Entries[start + j] != 0) throw "codes are not prefix-free";
    // The limit keeps tables small at the price of another lookup. In slot 31 of book 1, 6 bits
    // are missing, so the sub-table gets 5 and links onwards for the last one.
    const int w = subLength[j] < maxWidth ? subLength[j] : maxWidth;
    const int sub = BuildLevel(t, list, (prefix << width) | static_cast<uint32_t>(j), prefixLen + width, w, maxWidth);
    // A link has 10 bits for the start, so each sub-table must begin at entry 1023 or lower even
    // though the working space is larger.
    if (sub > 0x3FF) throw "sub-table out of link range";
    // The first link of book 1 is slot 24: its codes need 2 more bits and its sub-table follows
    // the 32 root entries, giving 0xC000 | 2 << 10 | 32 = 0xC820.
    t.Entries[start + j] = static_cast<uint16_t>(0xC000 | (w << 10) | sub);
  }
  return start;
}

// The code lengths fill the code space exactly (Kraft sum 1).
template <size_t N>
constexpr bool Complete(const uint8_t (&bits)[N]) {
  // Needs 64 bits, as the full sum 2^32 does not fit in 32. For book 1 the 1-bit code contributes
  // 1/2, the eight 5-bit codes 1/4, and the codes of 7, 9, 10 and 11 bits 3/16, 3/64, 1/128 and
  // 1/128, which together make exactly 1.
  uint64_t sum = 0;
  for (size_t i = 0; i < N; ++i) sum += uint64_t{1} << (32 - bits[i]);
  return sum == (uint64_t{1} << 32);
}

// Builds the root level first, so it lies at entry 0, where Huff_Decode starts. The root width
// also caps each sub-table.
template <size_t N>
constexpr BuiltTable Build(const CodeList<N>& list, int rootBits) {
  BuiltTable t{};
  t.Used = 0;
  BuildLevel(t, list, 0, 0, rootBits, rootBits);
  // Complete looks only at lengths; this checks the codes themselves. With each slot filled,
  // Huff_Decode cannot meet a 0 entry in a table built here.
  for (int i = 0; i < t.Used; ++i)
    if (t.Entries[i] == 0) throw "incomplete code";
  return t;
}

// The size has to be a template argument, so the table is first built as a constant and its Used
// then passed in. Offsets in the links stay valid because only the unused end is cut off.
template <int Used>
constexpr std::array<uint16_t, Used> Shrink(const BuiltTable& t) {
  std::array<uint16_t, Used> a{};
  for (int i = 0; i < Used; ++i) a[i] = t.Entries[i];
  return a;
}

// Masking keeps the low bits in two's complement: -1 becomes 7. Values from -1 to 2 occur here, so
// whoever unpacks a field must know whether the book is signed.
constexpr uint16_t Field3(int v) { return static_cast<uint16_t>(v & 7); }
// Five bits because book 11 reaches 16. In the signed pair books -4 becomes 28, while 16 in book
// 11 is a plain 16 and must not be sign-extended.
constexpr uint16_t Field5(int v) { return static_cast<uint16_t>(v & 31); }
// Splits the index into its four base-3 digits and takes 1 from each. Index 13 has the digits 0,
// 1, 1, 1 and packs to 7 << 9 = 0xE00.
constexpr uint16_t QuadSigned(int i) {
  return static_cast<uint16_t>(Field3(i / 27 - 1) << 9 | Field3(i / 9 % 3 - 1) << 6 | Field3(i / 3 % 3 - 1) << 3 |
                               Field3(i % 3 - 1));
}
// The same digits without the offset: index 80 is (2, 2, 2, 2) and packs to 0x492.
constexpr uint16_t QuadUnsigned(int i) {
  return static_cast<uint16_t>(Field3(i / 27) << 9 | Field3(i / 9 % 3) << 6 | Field3(i / 3 % 3) << 3 | Field3(i % 3));
}
// Base-9 digits less 4: index 30 is (-1, -1) and packs to 0x3FF.
constexpr uint16_t PairSigned(int i) { return static_cast<uint16_t>(Field5(i / 9 - 4) << 5 | Field5(i % 9 - 4)); }
// The divisor of this and the next two functions must be the number of values in the book (8, 13
// or 17); a wrong one would compile and decode to wrong pairs. Index 63 gives (7, 7), packed 0xE7.
constexpr uint16_t Pair8(int i) { return static_cast<uint16_t>(Field5(i / 8) << 5 | Field5(i % 8)); }
constexpr uint16_t Pair13(int i) { return static_cast<uint16_t>(Field5(i / 13) << 5 | Field5(i % 13)); }
// Index 288 gives (16, 16), packed 0x210.
constexpr uint16_t Pair17(int i) { return static_cast<uint16_t>(Field5(i / 17) << 5 | Field5(i % 17)); }
// No offset is taken off, so the scale-factor book yields 60 for a difference of 0.
constexpr uint16_t Index(int i) { return static_cast<uint16_t>(i); }

// Produces kTable<name> from k<name>Codes and k<name>Bits, which must exist under exactly these
// names. The order is fixed: the Kraft check, then the build, then the trim that needs the built
// size.
#define AAC_BOOK(name, pack, root)                                                    \
  static_assert(Complete(k##name##Bits));                                             \
  constexpr BuiltTable kBuilt##name = Build(CodeList<std::size(k##name##Codes)>{k##name##Codes, k##name##Bits, pack}, root); \
  constexpr std::array<uint16_t, kBuilt##name.Used> kTable##name = Shrink<kBuilt##name.Used>(kBuilt##name);

// The packer has to match the book's kind: books 1, 2, 5 and 6 are signed, the rest are not. The
// root width is a trade: a larger one resolves more codes in the first lookup but doubles the root
// level with each bit.
AAC_BOOK(Book1, QuadSigned, 5)
AAC_BOOK(Book2, QuadSigned, 5)
AAC_BOOK(Book3, QuadUnsigned, 6)
AAC_BOOK(Book4, QuadUnsigned, 5)
AAC_BOOK(Book5, PairSigned, 6)
AAC_BOOK(Book6, PairSigned, 5)
AAC_BOOK(Book7, Pair8, 5)
AAC_BOOK(Book8, Pair8, 5)
AAC_BOOK(Book9, Pair13, 6)
AAC_BOOK(Book10, Pair13, 6)
AAC_BOOK(Book11, Pair17, 6)
AAC_BOOK(ScaleFactor, Index, 7)
#undef AAC_BOOK

}  // namespace

// The index is the codebook number. Entry 0 has a null pointer, so Huff_Decode must not be called
// for codebook 0, nor with a number above 11. Each width must repeat the root given to AAC_BOOK,
// as nothing compares them; with another width the decoder would peek the wrong number of bits and
// land in wrong slots.
const HuffTable kSpectralBooks[12] = {
    {nullptr, 0},
    {kTableBook1.data(), 5},
    {kTableBook2.data(), 5},
    {kTableBook3.data(), 6},
    {kTableBook4.data(), 5},
    {kTableBook5.data(), 6},
    {kTableBook6.data(), 5},
    {kTableBook7.data(), 5},
    {kTableBook8.data(), 5},
    {kTableBook9.data(), 6},
    {kTableBook10.data(), 6},
    {kTableBook11.data(), 6},
};
// Here too the 7 must equal the root passed to AAC_BOOK. A 19-bit code takes three lookups, of 7,
// 7 and 5 bits.
const HuffTable kScaleFactorBook = {kTableScaleFactor.data(), 7};

}  // namespace aac
