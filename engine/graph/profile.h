// Profile sets: nodes that keep named snapshots of a fixed-size setting
// value and let the user pick, save and delete them.
//
// PRF_ (abstract) keeps the values, ValueSize bytes each; the subclass
// defines the current value as its parameter PROFILE_VALUE and supplies
// built-in profiles. Profile i's name is not kept in the node: it is the
// language-table text of the class's own group (its class id) with number
// PROFILE_NAME + i, so built-in names come from the language file
// ("COLO2000=Mobile") and names the user gives are added to the same table.
// The node's parameter list adds PROFILE_VALUE_OF + i and PROFILE_NAME + i
// for every profile, so user profiles are saved in config.xml with Count.
//
// COLO, the colour profile: {Bri, Con, Sat, 0, R, G, B, 0} as signed bytes,
// the picture settings the video output's blitter applies.
// EQPR, the equalizer profiles: {VolNorm, PreAmp, band 1 .. band 10} as
// bytes, read from and written to the equalizer EQUA.
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/object/meta.h"
#include "framework/object/node.h"
#include "framework/runtime/array.h"

inline constexpr FourCC PROFILE_SET_CLASS = FOURCC("PRF_");
inline constexpr FourCC COLOR_PROFILE_CLASS = FOURCC("COLO");
inline constexpr FourCC EQUALIZER_PROFILE_CLASS = FOURCC("EQPR");

// PRF_ parameters.
inline constexpr uint32_t PROFILE_VALUE = 0xf00;    // the current value (ValueSize bytes), the subclass's
inline constexpr uint32_t PROFILE_CURRENT = 0xf01;  // int: index of the profile equal to the current value
inline constexpr uint32_t PROFILE_SAVE = 0xf02;     // string, write-only: stores the current value under a name
inline constexpr uint32_t PROFILE_DELETE = 0xf03;   // int: Get as PROFILE_CURRENT, Set deletes profile i
inline constexpr uint32_t PROFILE_COUNT = 0xf04;    // int, saved: profiles stored
inline constexpr uint32_t PROFILE_VALUE_OF = 0x1000;  // + i: binary, the value of profile i
inline constexpr uint32_t PROFILE_NAME = 0x2000;      // + i: string, the name of profile i
// PROFILE_CURRENT when the current value matches no profile: all zero, or not.
inline constexpr int32_t PROFILE_NONE_ZERO = -1;
inline constexpr int32_t PROFILE_NONE = -2;
// The most profiles a set keeps (their ids stay below PROFILE_NAME).
inline constexpr int32_t PROFILE_MAX_COUNT = 0x1000;

// COLO parameters.
inline constexpr uint32_t COLOR_BRIGHTNESS = 0x37;  // int -128..127
inline constexpr uint32_t COLOR_CONTRAST = 0x38;    // int -128..127
inline constexpr uint32_t COLOR_SATURATION = 0x62;  // int -128..127
inline constexpr uint32_t COLOR_RED = 0x64;         // int -64..63
inline constexpr uint32_t COLOR_GREEN = 0x65;
inline constexpr uint32_t COLOR_BLUE = 0x66;
inline constexpr uint32_t COLOR_CAPS = 0x70;        // int: what the video output can apply (COLOR_CAN_*)
inline constexpr int32_t COLOR_CAN_BRIGHTNESS = 2;
inline constexpr int32_t COLOR_CAN_CONTRAST = 4;
inline constexpr int32_t COLOR_CAN_SATURATION = 8;
inline constexpr int32_t COLOR_CAN_OFFSETS = 16;    // R, G and B
inline constexpr int32_t COLOR_VALUE_SIZE = 8;
inline constexpr int32_t EQ_PROFILE_VALUE_SIZE = 12;

struct ProfileSet {
  Node Base;
  Array Values;       // Count x ValueSize bytes
  int32_t ValueSize;  // set by the subclass constructor
};
static_assert(std::is_standard_layout_v<ProfileSet>);

struct ColorProfile {
  ProfileSet Base;
  int32_t Brightness, Contrast, Saturation;
  int32_t Red, Green, Blue;
  int32_t Caps;
};
static_assert(std::is_standard_layout_v<ColorProfile>);

struct EqualizerProfile {
  ProfileSet Base;
  Node* Equalizer;  // the EQUA singleton, referenced
};
static_assert(std::is_standard_layout_v<EqualizerProfile>);

// Class block of PRF_, COLO and EQPR (after EQUA's).
extern const MetaEntry g_ProfileClasses[];
