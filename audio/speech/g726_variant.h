// The G.726 variant of ffmpeg's coder: the same adaptive quantizer and
// predictor as the recommendation, but with its own arithmetic (magnitudes
// in an 11-bit floating form with a 6-bit mantissa whose products are
// rounded once, the zero predictor's sign taken from the code, scale
// factors and speed control updated in a different order). Its codes decode
// with the recommendation's decoder at a few dB less, so files it wrote are
// decoded with its own arithmetic. Such files say so by their block
// alignment: the smallest whole-byte group of codes (1 byte for 2- and
// 4-bit codes, 3 and 5 bytes for 3- and 5-bit ones), where the
// recommendation's packing in WAV uses larger blocks.
#pragma once

#include <cstdint>
#include <type_traits>

struct G726VariantNumber {
  int32_t Sign;      // 1 negative
  int32_t Exponent;  // 0..15
  int32_t Mantissa;  // 6 bits; 32 for zero
};

struct G726VariantState {
  G726VariantNumber Sr[2];  // last two reconstructed samples
  G726VariantNumber Dq[6];  // last six quantized differences
  int32_t A[2];             // pole predictor coefficients
  int32_t B[6];             // zero predictor coefficients
  int32_t Pk[2];            // signs (+1, -1) of the last two partial reconstructions
  int32_t Ap, Yu, Yl, Dms, Dml, Td;
  int32_t Se, Sez, Y;       // estimates for the next code
};
static_assert(std::is_standard_layout_v<G726VariantState>);

// Whether a G.726 stream of this block alignment and code size was written
// by the variant's coder.
bool G726Variant_Marked(int32_t blockAlign, int32_t bits, int32_t channels);
void G726Variant_Init(G726VariantState* state);
// Decodes one code of bits bits (2..5) into a 16-bit-range sample (the
// 14-bit reconstruction shifted left by 2, not clamped).
int32_t G726Variant_Decode(G726VariantState* state, int code, int bits);
