// The ten-band equalizer's filter, in integer arithmetic only so that it
// runs on processors without floating point.
//
// Fixed point: samples and gains in Q27 (1.0 = EQ_ONE = 2^27), the dry gain
// OutGain in Q11, the band coefficients S0, S1, S2 in the 16-bit range
// (Q13 of the design values). Sums and products wrap at 32 bits and
// shifts of signed values are arithmetic, as on the device, so the output
// is the same word for word on every host.
//
// Each band is a two-pole resonator fed with a two-sample difference of the
// input and summed onto the gained dry signal, which is delayed by one
// sample. Bands run two per pass over the samples; a pair whose input
// scales are both 0 (both bands at 0 dB) is skipped and keeps its history.
// With volume normalisation on, a packet whose peak passes full scale is
// brought to 15/16 of it within 32 samples, and while peaks stay below 0.75
// the level rises again by 32/31 per packet until unity.
#pragma once

#include <cstdint>
#include <type_traits>

inline constexpr int EQ_BANDS = 10;
inline constexpr int EQ_MAX_CHANNELS = 4;
inline constexpr int32_t EQ_ONE = 1 << 27;     // 1.0 in Q27
inline constexpr int32_t EQ_MIN_DB = -18;      // gains are clamped to this range before the lookup
inline constexpr int32_t EQ_MAX_DB = 18;

struct EqBandCoefficients {
  int32_t S0;    // scale of the band input (0: the band adds nothing)
  int32_t S1;    // feedback of the output two samples back
  int32_t S2;    // feedback of the previous output
  int32_t Graw;  // the band's gain above unity, before the pre-amplifier and normalisation
};

struct EqChannelHistory {
  int32_t X[3];             // the last three inputs, newest first
  int32_t Y[EQ_BANDS][2];   // per band its last two outputs, newest first
};

struct EqFilter {
  EqBandCoefficients Bands[EQ_BANDS];
  int32_t NormGain;  // Q27 volume normalisation factor
  int32_t PreGain;   // Q27 pre-amplifier gain
  int32_t OutGain;   // Q11 gain of the dry signal
  int32_t VolNorm;   // normalisation on
  EqChannelHistory Channels[EQ_MAX_CHANNELS];
};
static_assert(std::is_standard_layout_v<EqFilter> && std::is_trivially_copyable_v<EqFilter>);

// The gain of a level in dB, Q27, for -18..18 dB (values outside clamped).
int32_t Eq_DbGain(int32_t db);

// Coefficients from the band gains and the pre-amplifier (dB, clamped to
// -18..18), then the gains (EqFilter_UpdateGains). NormGain is kept.
void EqFilter_SetCoefficients(EqFilter* f, const int32_t bands[EQ_BANDS], int32_t preAmp, bool volNorm);
// NormGain := 1.0 without normalisation, else at least 0x7FF; OutGain and
// every S0 follow from NormGain and PreGain.
void EqFilter_UpdateGains(EqFilter* f);
void EqFilter_ClearHistory(EqFilter* f);

// Filters one packet in place: planes[c] holds samples Q27 values of
// channel c (channels <= EQ_MAX_CHANNELS); bandInput is scratch room for
// samples values. Normalisation runs over all channels together.
void EqFilter_Run(EqFilter* f, int32_t* const* planes, int32_t channels, int32_t samples, int32_t* bandInput);
