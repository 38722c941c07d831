// The timing of a standard MIDI file: its header, every track's events
// walked for tempo changes and the time of the last event. Used by the
// MIDI synthesizer kit for the song's length and for seeks by time.
//
// Everything is checked against the bytes given: a chunk, event or length
// that runs past its end makes the file invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SmfTempoChange {
  int64_t Tick;
  int64_t MicrosPerQuarter;
};

struct SmfTiming {
  int32_t Format = 0;       // 0, 1 or 2
  int32_t Tracks = 0;
  int32_t Division = 0;     // ticks per quarter note; 0 with SMPTE timing
  int64_t TicksPerSecond = 0;  // SMPTE timing (fixed rate), else 0
  int64_t LastTick = 0;     // of the last event of any track
  std::vector<SmfTempoChange> Tempo;  // sorted by tick; the first at tick 0
};

// Parses bytes (a whole file); false when they are no valid MIDI file.
bool Smf_ReadTiming(const uint8_t* bytes, size_t size, SmfTiming* timing);
// Microseconds from the start to tick, and the tick reached at a time
// (at most LastTick).
int64_t Smf_TickToMicros(const SmfTiming& timing, int64_t tick);
int64_t Smf_MicrosToTick(const SmfTiming& timing, int64_t micros);
