// MIDI file reader: renders standard MIDI files to 44100 Hz stereo 16-bit
// PCM with the MIDI synthesizer kit (platform/sim/midi_kit.h) and the sound
// bank the program carries as the resource "ziza.tsf" (a SoundFont 2 bank),
// one kit block per packet. Without the bank or the kit MIDI files are
// refused (ERR_NOT_SUPPORTED).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"

inline constexpr FourCC MIDI_CLASS = FOURCC("ZIZA");
// Songs are read whole into memory: larger ones are refused.
inline constexpr size_t MIDI_SONG_LIMIT = size_t{16} << 20;

// The ErrorCode of a kit result code (0 is ERR_NONE; codes outside the
// kit's 0 to 19 give -255).
ErrorCode Midi_KitError(int32_t code);

// ZIZA. Registered by the built-in class list.
extern const MetaEntry g_MidiReaderClass[];
