// The wave output WAVE and its clock WAVT.
//
// WAVE is the audio output: a singleton derived from AOUT that converts
// every PCM packet on its input pin straight into device buffers (one pass
// through the PCM converter: format, channel mode, software volume, speed),
// keeps a ring of them and writes them to the wave-out device
// (platform/audio/audio.h). It owns software and device volume,
// pre-amplification, channel modes, output quality, playback speed (by
// resampling) and a fade-in of about a tenth of a second after each flush.
//
// Its embedded clock WAVT (derived from TIMR) follows the audio actually
// played: the clock runs on the tick count at the set speed and is
// re-anchored as each buffer comes back from the device. When a pipeline
// has audio, the player takes it as the media clock.
//
// Threads and locks. The player's process thread offers packets and sets
// parameters; the UI thread sets the volume and reads the clock; the
// device's completions arrive on the audio layer's dispatcher thread (or on
// the thread that resets the device). Two re-entrant critical sections:
//   - Lock guards what the completions touch (the free and pull-back lists,
//     the clock, the return mode) and is the only lock of a completion and
//     of a clock read;
//   - CallLock serialises every other call (packets, parameter sets,
//     flush), taken before Lock. A device reset waits for the completion
//     the dispatcher is running, which takes Lock: a call therefore leaves
//     Lock (and only Lock) for the time of PlatAudio_Reset and
//     PlatAudio_Close, while CallLock keeps other calls out.
// BuffersInDevice changes only by atomic increment and decrement.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "engine/output/output.h"
#include "engine/audio/pcm.h"
#include "engine/graph/timer.h"
#include "framework/runtime/memory.h"
#include "platform/audio/audio.h"

struct CritSection;
struct Condition;

inline constexpr FourCC WAVE_CLASS = FOURCC("WAVE");
inline constexpr FourCC WAVE_TIMER_CLASS = FOURCC("WAVT");

// The pre-amplification parameter (AOUT_PREAMP) is added to the volume in
// the gain formula; FLOW_LOW_DELAY keeps the device queue at its minimum.

// A device buffer. Header is handed to the device as it is; Header.User
// points back at the record.
struct WaveBuffer {
  PlatAudioBuffer Header;
  WaveBuffer* Next;     // pending, free or pull-back list
  Tick StartTime;       // media time of its first sample; TICK_NOT_SET unknown
  Tick ReadyTime;       // when it is due; TICK_NOT_SET unknown
  int32_t TotalBefore;  // device bytes converted before it since the open
  MemBlock Memory;      // BufferSize bytes from the block allocator
  WaveBuffer* AllNext;  // every buffer that exists
};
static_assert(std::is_standard_layout_v<WaveBuffer> && offsetof(WaveBuffer, Header) == 0);

struct WaveOutput;

// The embedded clock (CFLAG_NOT_OWNED: its memory is the output's).
struct WaveTimer {
  Node Base;
  WaveOutput* Owner;
};
static_assert(std::is_standard_layout_v<WaveTimer>);

// What a completion does with a buffer the device returns.
inline constexpr int32_t WAVE_RETURN_PLAYED = 0;     // re-anchor the clock, free the buffer
inline constexpr int32_t WAVE_RETURN_PULL_BACK = 1;  // keep it, in order, to be written again
inline constexpr int32_t WAVE_RETURN_DISCARD = 2;    // free it (a flush or a close)

inline constexpr int32_t WAVE_RATE_SLOTS = 32;

// The conversion rate of the benchmark (speed 0): the converter consumes
// input faster while the device queue is fuller than about Window x 4096
// bytes on average over the last 32 packets, slower while it is emptier.
struct WaveAdaptiveRate {
  int32_t Window;  // N
  int32_t K;       // 384 / N: weight of the change over 32 packets
  int32_t M;       // 65536 / (32 N): rate per unit of the sum
  int32_t Limit;   // N x device rate / 160: longer packets widen the window
  int32_t Sum;     // S: the last 32 queue levels
  int32_t Index;   // the ring slot of the next packet
  int32_t Level[WAVE_RATE_SLOTS];  // queue levels in units of 4096 bytes
  int32_t Sums[WAVE_RATE_SLOTS];   // S as it was when each slot was last written
};

struct WaveOutput {
  Node Base;
  WaveTimer Timer;

  // Parameters.
  Pin In;
  PacketProcessFn InProcess;  // Wave_InputProcess while a device is open, else Flow_DefaultProcess
  PacketFormat Input;         // owned copy of the input format
  PacketFormat Device;        // the device format as opened (PACKET_NONE while closed)
  int32_t Total;              // input bytes since the open
  int32_t Dropped;            // drop notices
  int32_t Volume;             // 0..100
  int32_t Mute;
  int32_t Quality;            // WAVE_QUALITY_*
  int32_t Stereo;             // WAVE_STEREO_*
  int32_t Mode;               // a longer device queue (2 s instead of 1 s)
  int32_t PreAmp;
  Tick Preload;               // upper bound of the device queue; 0 also halves the buffers
  int32_t LowDelay;

  // Device and volume.
  PlatAudioDevice* Handle;    // nullptr while closed
  int32_t SeparateVolume;     // the device keeps left and right volume apart
  int32_t PlaysWhenWritten;   // the open device plays each buffer as it is written (no clock paces it)
  int32_t SoftwareVolume;     // volume by Gain (the advanced setting SysVol is off)
  uint32_t DeviceVolume;      // last device volume set or read (left low, right high)
  int32_t Gain;               // 8.8 of the samples in the buffers; 256 unity

  // Buffers.
  int32_t BufferSize;         // bytes, whole device frames
  int32_t TicksPerBuffer;     // media time of a full buffer
  int32_t TicksPer4096;       // media time of 4096 device bytes
  int32_t MaxBuffers;         // device queue limit
  int32_t WriteBatch;         // buffers written in one go to a device that plays at once (1 until its first write)
  int32_t BufferCount;        // buffers that exist
  int32_t BuffersInUse;       // taken from the free list
  std::atomic<int32_t> BuffersInDevice;  // written and not yet returned
  WaveBuffer* All;
  WaveBuffer* Free;
  WaveBuffer* PendingHead;    // filled, not yet written, in order
  WaveBuffer* PendingTail;
  WaveBuffer* PullBackHead;   // returned by a pull-back, in order
  WaveBuffer* PullBackTail;
  int32_t ReturnMode;         // WAVE_RETURN_*
  WaveBuffer* Current;        // being filled; nullptr when none
  int32_t Fill;               // bytes in Current
  int32_t Skip;               // input bytes to drop at the start of the next packet
  int32_t Converted;          // device bytes produced since the open
  Tick NextStartTime;         // start of the last buffer completed; TICK_NOT_SET unknown

  // Conversion.
  PcmConverter* Converter;
  int32_t RateFactor;         // 16.16 for the speed; PCM_RATE_ONE at speed 0
  int32_t FadePos;            // 0..WAVE_FADE_END
  WaveAdaptiveRate Adaptive;

  OutputRoomHook RoomHook;     // called when a buffer came back (under Lock)

  CritSection* Lock;
  CritSection* CallLock;
  Condition* Drained;         // signalled under Lock when the device holds no buffer

  // The clock: media time TimeBase at tick count TickAtBase, advancing at
  // Speed while Play.
  Tick TimeBase;
  uint32_t TickAtBase;        // ms of the tick count
  Fraction Speed;
  int64_t Factor;             // Speed.Num x 16384
  int64_t Divisor;            // Speed.Den x 1000
  int32_t Play;
};
static_assert(std::is_standard_layout_v<WaveOutput>);

// The input pin's packet function. A NULL packet at a drop level above 0
// counts a drop; otherwise it is the end of the stream (or a poll): every
// filled buffer is written, and the answer is ERR_BUFFER_FULL until the
// device played everything (at speed 0 it is 0 at once).
ErrorCode Wave_InputProcess(Node* node, const Packet* packet, const FlowState* state);

// Get and Set of the WAVT parameters Time, Speed and Play.
ErrorCode Timer_WaveGet(Node* timer, uint32_t id, void* out, size_t size);
ErrorCode Timer_WaveSet(Node* timer, uint32_t id, const void* data, size_t size);

// Class block of WAVT and WAVE (after the output and timer bases).
extern const MetaEntry g_WaveClasses[];
