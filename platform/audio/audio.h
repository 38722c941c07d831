// The wave-out device: the host's audio output as the wave output node
// sees it. One default device (index 0) plays interleaved PCM from buffers
// the caller owns, in the order written, and reports every buffer back when
// it has been played.
//
// Back ends: SDL2 on a desktop, and the test device (platform/audio/testdevice.h),
// which plays on a manual clock or in real time, writes what it plays to a
// file and can refuse formats or fail. The test device is used when a test
// installs it, or for the whole program when VELMORA_AUDIO_OUT names a file
// (see audio_testdevice.h); SDL2 otherwise.
//
// Completions. A back end's audio thread only moves played buffers to a
// done list; a dispatcher thread of this layer calls the completion
// function for each of them, in write order, never under a lock of the back
// end. So the completion may take a lock of its owner that is also held
// around Write. Rules for the owner:
//   - The completion must not call PlatAudio_Reset or PlatAudio_Close
//     (PlatAudio_Write is allowed).
//   - PlatAudio_Reset and PlatAudio_Close wait for a completion that the
//     dispatcher is running, so their caller must not hold a lock that the
//     completion waits for. The completions they deliver themselves run on
//     the caller's thread (a re-entrant lock the caller holds is fine there).
//
// Thread-safe: any thread may write, reset or change the volume.
#pragma once

#include <cstdint>

// The PCM format of an open device: interleaved channels, 8-bit samples
// unsigned, wider ones signed little-endian.
struct PlatAudioFormat {
  int32_t Channels;
  int32_t SampleRate;  // Hz
  int32_t Bits;        // bits per sample, a multiple of 8
};

// Bytes per sample frame and per second.
int32_t PlatAudio_BlockAlign(const PlatAudioFormat& format);
int32_t PlatAudio_ByteRate(const PlatAudioFormat& format);

struct PlatAudioCaps {
  // Left and right volume can differ. Without it the device keeps one
  // volume, taken from the low half of what is set.
  bool SeparateVolume;
  // The device plays each buffer the moment it is written (the test device
  // running free): no clock paces it, so what is written need not wait for
  // its time.
  bool PlaysWhenWritten;
};

// A buffer handed to PlatAudio_Write. The caller owns the record and the
// data; both must stay valid and unchanged until the buffer's completion.
struct PlatAudioBuffer {
  const uint8_t* Data;
  uint32_t Length;  // bytes, whole sample frames
  void* User;       // the caller's word, untouched by the layer
  PlatAudioBuffer* Next;  // the layer's link while the buffer is queued
  // Set by the layer for the completion: nonzero when a reset or the close
  // handed the buffer back before it had played to its end, zero when it
  // played (also when its completion was still to come at the reset).
  uint32_t Dropped;
};

// Called once for every buffer written, after it was played or dropped by
// a reset, in write order. user is the word given to PlatAudio_Open.
using PlatAudioDoneFn = void (*)(void* user, PlatAudioBuffer* buffer);
// The same for the buffers that finished together, handed over at once as
// a chain linked by Next in write order (the last one's Next is nullptr):
// the owner takes its lock once for all of them. A buffer's Next must be
// read before the buffer is written again.
using PlatAudioChainDoneFn = void (*)(void* user, PlatAudioBuffer* first);

enum class PlatAudioOpenResult {
  Ok,
  BadFormat,  // the device does not play this format; another may open
  Failed,     // no device, or the device would not open
};

struct PlatAudioDevice;  // an open device

// Number of output devices: 0, or 1 for the host's default output.
int PlatAudio_DeviceCount();
// False when the device does not exist.
bool PlatAudio_GetCaps(int device, PlatAudioCaps* caps);

// Opens the default device for format; on Ok *out is the open device,
// which plays each buffer as soon as it is written.
PlatAudioOpenResult PlatAudio_Open(const PlatAudioFormat& format, PlatAudioDoneFn done, void* user,
                                   PlatAudioDevice** out);
// The same, with the completions delivered in chains.
PlatAudioOpenResult PlatAudio_OpenChained(const PlatAudioFormat& format, PlatAudioChainDoneFn done, void* user,
                                          PlatAudioDevice** out);
// Resets the device (every queued buffer completes), then closes it. No
// completion comes after this returns. nullptr is allowed.
void PlatAudio_Close(PlatAudioDevice* device);
// Queues a buffer to play after those written before. False when the device
// refused it: the buffer is not queued and gets no completion.
bool PlatAudio_Write(PlatAudioDevice* device, PlatAudioBuffer* buffer);
// Queues a chain of buffers linked by Next (the last one's Next nullptr) as
// that many writes in order would; a device that plays what it is written
// at once plays them and reports them together. False when the device
// refused them: none is queued and none gets a completion.
bool PlatAudio_WriteChain(PlatAudioDevice* device, PlatAudioBuffer* first);
// Stops playback at once and completes every buffer written and not yet
// completed, in write order, before it returns; those the dispatcher has
// not reached are completed on the caller's thread. Buffers written later
// play normally.
void PlatAudio_Reset(PlatAudioDevice* device);

// Volume of device 0, open or not: left in the low 16 bits, right in the
// high 16 bits, 0xFFFF full. Kept across opens; 0xFFFFFFFF at start. False
// when there is no device 0.
bool PlatAudio_GetVolume(uint32_t* volume);
bool PlatAudio_SetVolume(uint32_t volume);
