// The test wave-out device: a back end of the audio layer (platform/audio/audio.h)
// that plays into a file instead of a sound card. Its play head moves on a
// manual clock (PlatAudioTest_Advance), on a real-time pacing thread, or
// runs free, playing each buffer the moment it is written. It writes what it
// plays to a WAV or raw file, keeps it in memory for tests, and can report
// no device, lack separate left and right volume, refuse chosen formats and
// fail opens or writes.
//
// It is used while a test has installed it, and for the whole program when
// VELMORA_AUDIO_OUT names a file: the device then writes what it plays to
// that file (a WAV of the format it was opened with when the name ends in
// ".wav", else raw PCM) and runs free, as fast as the pipeline feeds it;
// VELMORA_AUDIO_PACE=realtime paces it by the clock instead. A reopen in the
// same format goes on appending to the file; a reopen in another format
// starts the next file, named with ".2", ".3" ... before the extension,
// unless nothing has played yet (the file then starts over in the new one).
// Silence of an underrun is not written, and the device volume is kept and
// reported but not applied: the file holds the samples as written.
//
// One device can be open at a time. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

enum class PlatAudioPace {
  Manual,    // moves only with PlatAudioTest_Advance
  Free,      // plays each buffer as soon as it is written
  Realtime,  // a pacing thread moves it by the host's tick clock
};

struct PlatAudioTestConfig {
  int DeviceCount = 1;  // 0: the host has no output device
  bool SeparateVolume = true;
  // Formats the device answers BadFormat for; empty: only those it cannot
  // write at all (other than 1..8 channels of 8, 16, 24 or 32 bits).
  std::function<bool(const PlatAudioFormat&)> Refuses;
  bool FailOpen = false;    // every open fails (as a device error)
  bool FailWrites = false;  // every write is refused
  PlatAudioPace Pace = PlatAudioPace::Manual;
  // Host file that receives what plays ("" none): WAV when the name ends in
  // ".wav", raw PCM otherwise.
  std::string Path;
  bool Capture = true;  // keep what plays for PlatAudioTest_Played
};

// The layer uses the test device with this configuration from now on; the
// device starts with nothing played, no open attempts and full volume.
// Close any open device first.
void PlatAudioTest_Install(const PlatAudioTestConfig& config);
// Back to the default choice (VELMORA_AUDIO_OUT, else SDL2).
void PlatAudioTest_Uninstall();
// True when the layer uses the test device (installed, or named by
// VELMORA_AUDIO_OUT).
bool PlatAudioTest_Selected();

// Moves the play head of the open device by ms of play time and returns
// after the completions of the buffers it finished have been delivered.
// Time that finds no buffer queued passes in silence.
void PlatAudioTest_Advance(int ms);
void PlatAudioTest_SetFailWrites(bool fail);

// Every format an open was asked for since the install, in order.
std::vector<PlatAudioFormat> PlatAudioTest_OpenAttempts();
// Every byte played since the install (with Capture).
std::string PlatAudioTest_Played();
// Buffers written to the open device and not yet played or reset.
int PlatAudioTest_Queued();
// The format of the open device; false when none is open.
bool PlatAudioTest_OpenFormat(PlatAudioFormat* format);
