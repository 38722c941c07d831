// Internal interfaces shared by the files of the AAC-LC engine.
#pragma once

#include <cstdint>

#include "audio/aac/aac.h"

namespace aac {

// ---------------------------------------------------------------------------
// Constant tables (aac_tables.cpp)
// ---------------------------------------------------------------------------
extern const int32_t kSampleRates[13];
// Band start lines per rate index, long (1024-line) and short (128-line)
// windows; each table ends with the window length.
extern const uint16_t* const kSwbOffsetLong[13];
extern const uint8_t kNumSwbLong[13];
extern const uint16_t* const kSwbOffsetShort[13];
extern const uint8_t kNumSwbShort[13];
// Highest band that TNS may reach, per rate index.
extern const uint8_t kTnsMaxBandsLong[13];
extern const uint8_t kTnsMaxBandsShort[13];
// TNS reflection coefficients, 31 fraction bits, indexed by
// compress * 32 + coefRes * 16 + code (code as transmitted, unsigned).
extern const int32_t kTnsCoef[64];
// Object types the engine accepts (only 2, AAC LC).
extern const uint8_t kObjectTypeAccepted[32];

// Huffman lookup tables. Entries are 16 bits: a leaf holds the code length
// (at this level) in bits 12-15 and the packed value in bits 0-11; an entry
// from 0xC000 links to a sub-table (bits 10-13 its width, bits 0-9 its
// start in the same array); 0 marks a bit pattern that no code reaches.
struct HuffTable {
  const uint16_t* Entries;
  int RootBits;
};
// Codebooks 1 to 11 (index 0 unused). Packed values: quadruples as four
// 3-bit fields (first value highest), pairs as two 5-bit fields; values of
// the signed codebooks (1, 2, 5, 6) in two's complement.
extern const HuffTable kSpectralBooks[12];
// Scale-factor codebook: the value is the index 0..120 (delta + 60).
extern const HuffTable kScaleFactorBook;

// Decodes one code of `table`; the caller has refilled the reader (a code
// is at most 19 bits). Answers the packed value, or -1 for a bit pattern no
// code reaches.
inline int Huff_Decode(BitReader* r, const HuffTable& table) {
  int width = table.RootBits;
  const uint16_t* level = table.Entries;
  uint32_t entry = level[Bits_Peek(r, width)];
  while (entry >= 0xC000) {
    Bits_Skip(r, width);
    width = static_cast<int>((entry >> 10) & 15);
    entry = table.Entries[(entry & 0x3FF) + Bits_Peek(r, width)];
  }
  if (entry == 0) return -1;
  Bits_Skip(r, static_cast<int>(entry >> 12));
  return static_cast<int>(entry & 0xFFF);
}

// ---------------------------------------------------------------------------
// Spectral tools (aac_spectral.cpp)
// ---------------------------------------------------------------------------
// Builds the shared requantisation tables once per process (thread-safe).
void Spectral_InitTables();
// Requantises one channel's quantised values into `out` (1024 words;
// short windows de-interleaved, 128 per window).
void Spectral_Requantise(const AacIcs* ics, const int16_t* quant, int32_t* out, AacReadyBandFn readyBand);
// The portable AacReadyBandFn; x86-64 builds also have an AVX2 one, the
// same words.
int Spectral_ReadyBand(const int32_t* ready, const int16_t* quant, int32_t* out, int count);
#if defined(VELMORA_AUDIO_X86)
int Spectral_ReadyBandAvx2(const int32_t* ready, const int16_t* quant, int32_t* out, int count);
#endif
// Noise substitution for the bands of codebook 13, drawing from *seed. For
// the right channel of a pair with a common window, leftIcs is the left
// channel's stream and leftSeed the generator state its noise started from:
// a band that is noise in both channels with its middle/side flag set takes
// the same random values as the left channel, scaled to its own energy.
// Otherwise leftIcs is null.
void Spectral_Noise(const AacIcs* ics, int32_t* coef, int32_t* seed, const AacIcs* leftIcs, int32_t leftSeed,
                    int msMaskPresent);
void Spectral_MidSide(const AacIcs* left, const AacIcs* right, int32_t* l, int32_t* r);
void Spectral_Intensity(const AacIcs* left, const AacIcs* right, const int32_t* l, int32_t* r,
                        int msMaskPresent);
void Spectral_Tns(const AacIcs* ics, int rateIndex, int32_t* coef);

// ---------------------------------------------------------------------------
// Filterbank (aac_filterbank.cpp)
// ---------------------------------------------------------------------------
// The routine sets, indexed by window sequence: the generic one and the one
// for processors with the ARMv6 multiply instructions (outside the ARM build
// both run the same portable code); in x86-64 builds (VELMORA_AUDIO_X86)
// also the generic one compiled for AVX2, the same results bit for bit.
extern AacFilterbankFn g_FilterbankGeneric[4];
extern AacFilterbankFn g_FilterbankArmV6[4];
extern AacFilterbankFn g_FilterbankAvx2[4];

// Inverse MDCT without windowing, for tests: `n` is 2048 or 256; the n/2
// coefficients of `coef` become n samples in `out` (unnormalised sum).
void Filterbank_Imdct(int n, const int32_t* coef, int32_t* out, int32_t* scratch);

// ---------------------------------------------------------------------------
// Wrapping arithmetic: hostile streams may drive sums beyond 32 bits; the
// result is then garbage but never undefined behaviour.
// ---------------------------------------------------------------------------
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// a times a 31-fraction-bit constant: the high word of the 64-bit product, doubled.
inline int32_t MulQ31(int32_t a, int32_t c) {
  return static_cast<int32_t>(((static_cast<int64_t>(a) * c) >> 32) * 2);
}
inline int32_t Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
// v * 2^-shift, rounded when shifting right, limited to the int32 range.
inline int32_t ShiftSaturate(int64_t v, int shift) {
  if (shift > 0) return shift > 62 ? 0 : Saturate((v + (int64_t{1} << (shift - 1))) >> shift);
  if (v == 0) return 0;
  if (-shift > 31) return v > 0 ? INT32_MAX : INT32_MIN;
  if (v > (INT32_MAX >> -shift) || v < (INT32_MIN >> -shift)) return v > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(v * (int64_t{1} << -shift));
}

}  // namespace aac

// ---------------------------------------------------------------------------
// Configuration helpers (aac_config.cpp)
// ---------------------------------------------------------------------------
namespace aac {

// Bit position of the reader counted from `start` (where it was initialised).
inline int64_t BitPosition(const BitReader* r, const uint8_t* start) {
  return static_cast<int64_t>(r->Ptr - start) * 8 - 32 + r->Used;
}

// Parses a program config element at the reader (byte alignment counts from
// `start`). False when it is damaged or needs more than 16 output positions.
bool ParseProgramConfig(BitReader* r, AacProgramConfig* pce);

struct AdtsHeader {
  int ObjectType;
  int RateIndex;
  int ChannelConfig;
  int FrameLength;  // bytes, header included
  int HeaderLength;  // 7, or 9 with CRC
};
// Looks for an ADTS header within the first 1024 bytes (at least 7 bytes of
// header must be present). Answers its offset, or -1.
int FindAdtsHeader(const uint8_t* data, int length, AdtsHeader* header);

// Sets rate and channels when no configuration was seen (44100 Hz, 2 channels
// unless given).
void CompleteConfiguration(AacState* s, int sampleRate, int channels);

}  // namespace aac
