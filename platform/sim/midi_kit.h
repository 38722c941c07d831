// The MIDI synthesizer kit: renders a standard MIDI file with a sound bank
// into blocks of 44100 Hz stereo 16-bit samples. The program reaches it
// only through its entry table (MidiKit); on this host FluidSynth stands
// behind it with a SoundFont 2 bank (reverb and chorus off), and hosts
// without FluidSynth have no kit.
//
// Every operation answers a kit result code (MIDIKIT_*); the reader maps
// them to ErrorCode values. One handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Kit result codes, 0 to 19 (codes of 20 and above are foreign).
inline constexpr int32_t MIDIKIT_OK = 0;
inline constexpr int32_t MIDIKIT_BAD_DATA = 1;       // a song or bank the kit cannot read
inline constexpr int32_t MIDIKIT_NOT_FOUND = 2;
inline constexpr int32_t MIDIKIT_NO_MEMORY = 3;
inline constexpr int32_t MIDIKIT_BUSY = 4;
inline constexpr int32_t MIDIKIT_BAD_PARAM = 5;
inline constexpr int32_t MIDIKIT_UNSUPPORTED = 6;
inline constexpr int32_t MIDIKIT_BAD_HANDLE = 7;
inline constexpr int32_t MIDIKIT_BAD_BANK = 8;
inline constexpr int32_t MIDIKIT_NOT_READY = 14;     // no bank or no song loaded yet
inline constexpr int32_t MIDIKIT_CODES = 20;

// Memory services the kit allocates its own state with.
struct MidiKitMemory {
  void* (*Alloc)(size_t size);
  void (*Free)(void* block);
  void* (*Copy)(void* to, const void* from, size_t size);
  void* (*Fill)(void* to, int value, size_t size);
  void (*Nothing)();
};

struct MidiKitSettings {
  int32_t SampleRate;  // 44100
  int32_t Bits;        // 16
  int32_t Channels;    // 2
  int32_t Voices;      // polyphony: notes sounding at once
};

struct MidiKitHandle;

// The entry table.
struct MidiKit {
  // A new handle in *handle (NULL on failure).
  int32_t (*Create)(MidiKitHandle** handle, const MidiKitMemory* memory);
  // Before the bank is loaded.
  int32_t (*Configure)(MidiKitHandle* handle, const MidiKitSettings* settings);
  // Frames of one rendered block.
  int32_t (*BlockLength)(MidiKitHandle* handle, int32_t* frames);
  // The bank's and the song's images stay the caller's and must live until
  // Close.
  int32_t (*LoadBank)(MidiKitHandle* handle, const void* image, size_t size);
  int32_t (*LoadSong)(MidiKitHandle* handle, const void* image, size_t size);
  // Milliseconds to the song's last event.
  int32_t (*SongLength)(MidiKitHandle* handle, int64_t* milliseconds);
  // One block of interleaved samples; *playing becomes 0 once the song has
  // ended (the block then holds its last samples).
  int32_t (*Render)(MidiKitHandle* handle, int16_t* block, int32_t* playing);
  // Moves the song to a time; the notes sounding stop.
  int32_t (*Seek)(MidiKitHandle* handle, int64_t milliseconds);
  // Rewinds a song that has ended.
  int32_t (*Reset)(MidiKitHandle* handle);
  int32_t (*Close)(MidiKitHandle* handle);
};

// The kit of this host, or NULL when it has none.
const MidiKit* PlatMidiKit_Get();
// Tests: another kit from now on; NULL goes back to the host's own.
void PlatMidiKit_Replace(const MidiKit* kit);
