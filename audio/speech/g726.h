// ITU-T G.726 ADPCM decoding: the adaptive quantizer with its scale-factor
// adaptation and speed control, the inverse quantizer, the second-order
// pole / sixth-order zero predictor and the tone and transition detector,
// for code sizes of 2, 3, 4 and 5 bits (16, 24, 32 and 40 kbit/s).
//
// Numbers follow the recommendation's fixed-point formats: the predictor
// keeps its past quantized differences and reconstructed samples in its
// floating form (a 4-bit exponent and a 6-bit mantissa, sign in bit 10).
#pragma once

#include <cstdint>
#include <type_traits>

struct G726State {
  int32_t Yl;      // locked quantizer scale factor (19 bits)
  int32_t Yu;      // unlocked quantizer scale factor (13 bits)
  int32_t Dms;     // short-term average of F[I]
  int32_t Dml;     // long-term average of F[I]
  int32_t Ap;      // speed-control parameter
  int32_t A[2];    // pole predictor coefficients
  int32_t B[6];    // zero predictor coefficients
  int32_t Pk[2];   // signs of the last two partially reconstructed signals
  int32_t Dq[6];   // last six quantized differences (floating form)
  int32_t Sr[2];   // last two reconstructed samples (floating form)
  int32_t Td;      // tone detected
};
static_assert(std::is_standard_layout_v<G726State>);

// The reset state of the recommendation.
void G726_Init(G726State* state);
// Decodes one code of bits bits (2..5; its low bits count) into the
// reconstructed 14-bit linear sample, shifted left by 2 (16-bit range).
int32_t G726_Decode(G726State* state, int code, int bits);
