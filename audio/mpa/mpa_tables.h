// Tables of the MPEG audio engine: the constant tables of the standards (in
// read-only data, some laid out at compile time) and the tables computed once
// per process by the first MpegAudio_Init.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Fixed-point helpers. Sums wrap modulo 2^32 as the processor's adds do, so
// hostile streams give wrong samples but never undefined behaviour.
// ---------------------------------------------------------------------------
inline int32_t MpaAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t MpaSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t MpaShl(int32_t a, int n) { return static_cast<int32_t>(static_cast<uint32_t>(a) << n); }
// High word of the 64-bit product.
inline int32_t MpaMulHigh(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------
// kbit/s: MPEG-1 Layers I, II, III; MPEG-2 Layer I; MPEG-2 Layers II and III.
extern const uint16_t kMpaBitRates[5][15];
extern const int32_t kMpaSampleRates[3];

// ---------------------------------------------------------------------------
// Layers I and II
// ---------------------------------------------------------------------------
// A quantiser: code width in bits, left shift that normalises a code,
// offset subtracted from a code, multipliers C x 2^(-k/3) with 12 fraction
// bits for k = 0, 1, 2, and for the grouped quantisers (numbers 16, 17, 18:
// 3, 5 and 9 levels) the table that splits a code into three values (one per
// nibble, first value lowest).
struct MpaQuantiser {
  uint8_t Width;
  uint8_t Shift;
  uint16_t Offset;
  int32_t Multiplier[3];
  const uint16_t* Ungroup;
};
inline constexpr int MPA_QUANTISERS = 19;
extern const MpaQuantiser kMpaQuantisers[MPA_QUANTISERS];

// Layer II allocation: five tables (27, 30, 8, 12 subbands of ISO/IEC
// 11172-3 and the 30-subband table of ISO/IEC 13818-3), each the subband
// limit followed by one allocation class per subband; eight classes, each the
// allocation field width followed by the quantiser numbers of allocations
// 1..15.
extern const uint8_t kMpaLayer2Tables[5][32];
extern const uint8_t kMpaLayer2Classes[8][16];

// Scale-factor index (0..63) split into right shift (high 5 bits) and
// fraction k = index mod 3 (low 2 bits).
extern const uint8_t kMpaScaleSplit[64];

// ---------------------------------------------------------------------------
// Polyphase synthesis
// ---------------------------------------------------------------------------
// The window D with 14 fraction bits, signs of the synthesis vector folded
// in, laid out for the ring's blocks (see mpa_synth.cpp). Tap t (0..15) reads
// the block of age t: words 0..15 for even taps, 16..31 for odd taps. Word k
// of that half is weighed by Low[t][k] for output k and by High[t][k] for
// output 32 - k (output 16 for k = 0). Output 0's odd taps read word 0 of
// their block instead, weighed by ZeroOdd[t / 2] (Low has 0 there).
struct MpaSynthWindow {
  int16_t Low[16][16];
  int16_t High[16][16];
  int16_t ZeroOdd[8];
};
extern const MpaSynthWindow kMpaSynthWindow;

// ---------------------------------------------------------------------------
// Layer III
// ---------------------------------------------------------------------------
// Band widths per RateIndex (0..6): 22 long bands, 13 short bands.
extern const uint8_t kMpaLongBands[7][22];
extern const uint8_t kMpaShortBands[7][13];
extern const uint8_t kMpaPretab[22];
extern const uint8_t kMpaSlen[2][16];           // MPEG-1 scalefac_compress -> slen1, slen2
extern const uint8_t kMpaLsfBandCounts[6][3][4]; // ISO/IEC 13818-3 scale-factor partitions

// Huffman code of a table select: the lookup array (7-bit first level; see
// vlc.h for the entry layout; symbols are x << 4 | y) and its linbits. A
// null table means the region is zero and reads no bits.
struct MpaHuffman {
  const uint16_t* Table;
  uint8_t Linbits;
};
extern const MpaHuffman kMpaHuffman[32];
// count1 table A: 6-bit lookup, entry = length << 4 | v w x y.
extern const uint8_t kMpaCount1A[64];

// Tables computed once per process.
struct MpaSharedTables {
  // |x|^(4/3) for x = 0..1023: round(m x 2^27) of the mantissa m in [0.5, 1)
  // with the low 4 bits replaced by the binary exponent (0..14).
  int32_t PowTable[1024];
  // Requantised magnitudes 0..15 at exponent steps -84..-21 (row = step + 84).
  int32_t SmallValueTable[64][16];
  // 2^(k/4 - 3/4), k = 0..3, 27 fraction bits.
  int32_t PowFraction[4];
  // Alias butterflies cs, ca with 31 fraction bits.
  int32_t AliasCs[8];
  int32_t AliasCa[8];
  // Intensity stereo factor pairs (left, right), 31 fraction bits; -1 means
  // 1 (the value passes unscaled). MPEG-1: positions 0..6; Lsf: two sets
  // (intensity_scale 0 and 1) of 32 positions, as the right channel's
  // scale-factor fields can be 5 bits wide.
  int32_t Intensity1[7][2];
  int32_t IntensityLsf[2][32][2];
};

// The shared tables; built on first use by MpegAudio_Init (std::call_once).
const MpaSharedTables& MpaTables();
void MpaBuildTablesOnce();
