// The equalizer EQUA: a codec node (a singleton) that takes PCM audio and
// gives it filtered (engine/audio/eq_filter.h) as Q27 values in 32-bit words, one
// plane per channel, at most two channels. The player splices it in front
// of the audio output while Use is on; the equalizer profiles (EQPR) set
// all its values at once.
//
// Settings are written on the UI thread while the process thread filters:
// the filter state and the converter are used only under the node's own
// lock, a leaf lock held for the arithmetic and nothing else.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "engine/audio/eq_filter.h"

inline constexpr FourCC EQUALIZER_CLASS = FOURCC("EQUA");
inline constexpr int32_t EQUALIZER_PRIORITY = 10580;

// Parameters (the pins are CODEC_INPUT and CODEC_OUTPUT).
inline constexpr uint32_t EQ_PREAMP = 0x180;   // int, dB -20..20
inline constexpr uint32_t EQ_BAND1 = 0x181;    // int, dB -20..20: bands 1..10 are 0x181..0x18a
inline constexpr uint32_t EQ_USE = 0x18f;      // bool: spliced into the graph
inline constexpr uint32_t EQ_VOLNORM = 0x190;  // bool: volume normalisation
inline constexpr uint32_t EQ_TOGGLE = 0x191;   // bool, the storage of Use: the skin's toggle
inline constexpr int32_t EQ_MIN_SETTING = -20;
inline constexpr int32_t EQ_MAX_SETTING = 20;

// Every setting at once, as a profile holds them.
struct EqualizerSettings {
  int32_t VolNorm;
  int32_t PreAmp;
  int32_t Bands[EQ_BANDS];
};

struct EqualizerWork;

struct Equalizer {
  Codec Base;
  int32_t Use;
  int32_t VolNorm;
  int32_t PreAmp;
  int32_t Bands[EQ_BANDS];
  EqualizerWork* Work;  // made by the constructor: lock, converter, buffer, filter
};
static_assert(std::is_standard_layout_v<Equalizer>);

void Equalizer_GetSettings(Node* equalizer, EqualizerSettings* out);
// Stores every setting, Use := whether any of them is non-zero, recomputes
// the coefficients and notifies Use.
void Equalizer_SetAll(Node* equalizer, const EqualizerSettings* settings);

// Class block of EQUA (after CODC's).
extern const MetaEntry g_EqualizerClass[];
