// Clocks. TIMR is the base of every clock the player can take as the media
// clock; SYST, the system timer, is the one it uses whenever no audio output
// supplies one. SYST follows the platform's millisecond tick count (which
// tests replace) at a settable speed.
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/object/node.h"

struct CritSection;

inline constexpr FourCC TIMER_CLASS = FOURCC("TIMR");
inline constexpr FourCC SYSTEM_TIMER_CLASS = FOURCC("SYST");

// TIMR parameters.
inline constexpr uint32_t TIMER_TIME = 0x60;   // tick: the media time; negative when the clock has none
inline constexpr uint32_t TIMER_SPEED = 0x62;  // Fraction: 1/1 normal; numerator 0: no running time
inline constexpr uint32_t TIMER_PLAY = 0x63;   // bool: the clock runs

inline constexpr int32_t SYSTEM_TIMER_PRIORITY = 10000;

// The system timer. Every operation takes Lock: the process thread reads the
// time while the UI thread and the player change speed, play and time.
struct SystemTimer {
  Node Base;
  CritSection* Lock;
  int32_t Running;
  Fraction Speed;
  int64_t Factor;   // Speed.Num x ticks per second of media time (16384)
  int64_t Divisor;  // Speed.Den x ticks per second of the tick count (1000)
  Tick BaseTime;    // media time at LastTick
  uint32_t LastTick;  // tick count (ms) when BaseTime was taken
};
static_assert(std::is_standard_layout_v<SystemTimer>);

// Media time that passes in elapsedMs milliseconds of the tick count at the
// speed factor / divisor, computed without overflow and limited to the
// range of a Tick; 0 when divisor is 0.
int64_t Timer_Elapsed(int64_t factor, uint32_t elapsedMs, int64_t divisor);

// Class block of TIMR and SYST.
extern const MetaEntry g_TimerClasses[];
