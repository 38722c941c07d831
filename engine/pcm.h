// The PCM converter: turns decoded PCM into another PCM format in one pass
// (sample size and signedness, byte order, interleaved or one plane per
// channel, channel choice, exchange and mixing, binary-point position,
// optional 8.8 gain) while resampling by a 16.16 rate factor for the output
// rate and the playback speed. The wave output converts every packet with
// it straight into its device buffers; the equalizer turns its input into
// Q27 planes with it.
//
// Formats are AudioFormats of tag WAVE_FORMAT_PCM: samples of 1 to 4 bytes
// (Bits rounded up to whole bytes), FracBits the binary point, AF_UNSIGNED,
// AF_BYTE_SWAPPED, AF_PLANAR (up to MAXPLANES planes), AF_SWAPPED_CHANNELS,
// and in a destination AF_LEFT_ONLY / AF_RIGHT_ONLY. At most two source
// channels are used (the first two); a destination of more than two
// channels gets them in its first two and silence in the rest.
//
// Sample mapping, per destination frame: the source frame at the integer
// part of the position (no interpolation) gives one or two values, mixed
// into one when the destination has one channel (sum, one bit less of
// shift); the value is multiplied by the gain (with gain on), shifted by
// the difference of the fraction bits (arithmetic shift: truncation toward
// minus infinity), clipped to the destination range when it could leave
// it, then biased and byte-swapped as the destination says. The arithmetic
// is 64-bit, so no source width or gain wraps.
//
// Positions are in 1/256 source frames. Byte counts are per plane for
// planar formats, whole interleaved frames otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codegen/codegen.h"
#include "engine/packet.h"
#include "framework/runtime/memory.h"

struct PcmConverter;

// Converts frames destination frames. dst and src are the plane pointers
// (only [0] for interleaved data); position is the source position of the
// first frame in 1/256 frames; gain in 8.8 (used with gain on). With error
// feedback the routine carries the errors in State1 and State2.
using PcmRoutine = void (*)(PcmConverter* c, uint8_t* const* dst, const uint8_t* const* src, int32_t frames,
                            int32_t position, int32_t gain);

// Rate factor 16.16 of normal speed; gain 8.8 of unity.
inline constexpr int32_t PCM_RATE_ONE = 0x10000;
inline constexpr int32_t PCM_GAIN_ONE = 256;

struct PcmConverter {
  PcmRoutine Routine;   // nullptr while no configuration holds
  Allocator* Alloc;     // where the record came from
  // The step state, five words in this order (the generated routine
  // receives their address).
  int32_t CachedRate;   // rate factor Step was computed for; -1 after a configuration
  int32_t Step;         // source advance per destination frame, 1/256 frames (256 one to one)
  int32_t Position;     // source position carried between calls, 1/256 frames
  int32_t State1;       // error feedback of the first and second value path (reset with Position)
  int32_t State2;
  AudioFormat Src;
  AudioFormat Dst;
  bool Quality;
  bool Gain;

  // Derived by the configuration.
  int32_t SrcSampleBytes, DstSampleBytes;
  int32_t SrcFrameBytes, DstFrameBytes;  // bytes per frame of one plane
  int32_t SrcPlanes, DstPlanes;          // planes the pointers advance (1 when interleaved)
  int32_t DstChannels;
  int32_t SrcBias, DstBias;  // 1 << (bits - 1) for unsigned samples
  bool SrcSwap, DstSwap;     // byte-swapped samples of more than 8 bits
  bool UseFirst;    // the first source channel is used
  bool UseSecond;   // the second source channel is used
  bool StereoOut;   // two source channels go to two destination channels
  bool Exchange;    // ... in exchanged order
  int32_t Route;    // PCM_ROUTE_*
  // Where the (one or two) values of a frame are read and the (one or two)
  // results written: plane index and byte offset inside the frame.
  int32_t InPlane[2], InOffset[2];
  int32_t OutPlane[2], OutOffset[2];
  int32_t Shift;    // left shift (negative: right) from source to destination, before gain and mixing
  bool Clip;        // values may leave the destination range
  int64_t ClipMin, ClipMax;
  bool Plain16;        // gain off, destination AF_PLAIN16, source not
  // Quality on, gain off, not the plain 16-bit path, and the shift drops
  // bits: the bits each value loses to the shift are added to the path's
  // next value (what clipping removes is not carried: a clipped run would
  // grow the error without bound).
  bool ErrorFeedback;
  // The generated ARM routine of the configuration (Used 0: none; the
  // portable routine runs). Built on every host, run on ARM.
  CodeBuffer Code;
};

// How a frame's values reach the destination.
inline constexpr int32_t PCM_ROUTE_ONE = 0;     // one value to one channel
inline constexpr int32_t PCM_ROUTE_DUP = 1;     // one value to two channels
inline constexpr int32_t PCM_ROUTE_STEREO = 2;  // two values to two channels
inline constexpr int32_t PCM_ROUTE_MIX = 3;     // two values mixed into one channel

static_assert(std::is_standard_layout_v<PcmConverter> && std::is_trivially_copyable_v<PcmConverter>);
static_assert(offsetof(PcmConverter, State2) == offsetof(PcmConverter, CachedRate) + 4 * sizeof(int32_t),
              "the step state is five consecutive words");

// A zeroed converter from allocator (nullptr: the system allocator); nullptr
// when memory runs out.
PcmConverter* PcmConv_Create(Allocator* allocator);
// nullptr allowed.
void PcmConv_Destroy(PcmConverter* c);

// Prepares the conversion from src to dst. ERR_INVALID_PARAM without a
// converter or format; ERR_OUT_OF_MEMORY when a format is not PCM or no
// routine serves the pair (samples of more than 4 bytes, no channels, more
// planes than MAXPLANES): the converter then has no routine and converts
// nothing. The routine is kept when neither format (AudioFmt_Equal) nor
// setting changed. On success the position is reset.
[[nodiscard]] ErrorCode PcmConv_Configure(PcmConverter* c, const AudioFormat* dst, const AudioFormat* src, bool quality,
                                          bool gain);

// Converts as many whole frames as both sides allow. The plane pointers are
// advanced; *dstBytes and *srcBytes come back as the bytes produced and
// consumed. rate 16.16, gain 8.8.
void PcmConv_Convert(PcmConverter* c, void** dst, const void** src, int32_t* dstBytes, int32_t* srcBytes,
                     int32_t rate, int32_t gain);

// Destination bytes that srcBytes of source give at rate, with unlimited
// destination space, from the current position.
int32_t PcmConv_OutputSize(PcmConverter* c, int32_t srcBytes, int32_t rate);

// The frame arithmetic of Convert without converting: *dstBytes and
// *srcBytes come back as the bytes Convert would produce and consume;
// answers the change of Position (not applied).
int32_t PcmConv_Step(PcmConverter* c, int32_t* dstBytes, int32_t* srcBytes, int32_t rate);

// Position and the error-feedback states back to 0.
void PcmConv_Reset(PcmConverter* c);

// The general loop for the configured pair, which the fixed loops of the hot
// pairs must match (kernel checks and benchmarks compare the two).
PcmRoutine PcmConv_GeneralRoutine(const PcmConverter* c);

// Whether Convert runs the generated routine for a call of frames frames
// from position: only on ARM, with a routine, and when the position stays
// within 31 bits.
bool PcmConv_RunsCode(const PcmConverter* c, int32_t frames, int32_t position);
