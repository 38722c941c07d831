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
// and in a destination AF_LEFT_ONLY / AF_RIGHT_ONLY. A source of one or two
// channels fills the first two channels of a wider destination and leaves
// the rest silent.
//
// Sample mapping, per destination frame: the source frame at the integer
// part of the position (no interpolation) gives one or two values, mixed
// into one when the destination has one channel (sum, one bit less of
// shift); the value is multiplied by the gain (with gain on), shifted by
// the difference of the fraction bits (a right shift rounds to nearest,
// halves up, unless error feedback carries the dropped bits), clipped to
// the destination range when it could leave it, then biased and
// byte-swapped as the destination says. The arithmetic is 64-bit, so no
// source width or gain wraps.
//
// Sources of more than two channels (up to PCM_MAX_CHANNELS, in the WAVE
// order of their speaker mask) go through a matrix of Q15 weights: a
// destination with at least as many channels takes every channel as it is
// (the rest silent); a narrower one gets the standard down-mix (ITU-R
// BS.775: centre and surrounds at -3 dB, LFE left out) folded into the
// front pair, or into one channel for mono, scaled so that the weights of
// no destination channel add up to more than one, so nothing clips.
//
// Positions are in 1/256 source frames. Byte counts are per plane for
// planar formats, whole interleaved frames otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codegen/codegen.h"
#include "engine/graph/packet.h"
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

// Channels a matrix route reads and writes.
inline constexpr int32_t PCM_MAX_CHANNELS = 8;
// Fraction bits of the matrix weights.
inline constexpr int32_t PCM_MATRIX_BITS = 15;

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
  int32_t SrcChannels, DstChannels;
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
  // PCM_ROUTE_MATRIX: destination channel d is the sum over the source
  // channels s of Matrix[d][s] x value (Q15 weights).
  int32_t Matrix[PCM_MAX_CHANNELS][PCM_MAX_CHANNELS];
  int32_t Shift;    // left shift (negative: right) from source to destination, before gain and mixing
  bool Clip;        // values may leave the destination range
  int64_t ClipMin, ClipMax;
  bool Plain16;        // gain off, destination AF_PLAIN16, source not
  // Quality on, gain off, not the plain 16-bit path, and the shift drops
  // bits: the bits each value loses to the shift are added to the path's
  // next value (what clipping removes is not carried: a clipped run would
  // grow the error without bound).
  bool ErrorFeedback;
  // CpuCaps bits the routine may use (PcmConv_SetCpu; 0: the portable loops).
  uint32_t CpuCaps;
  // The generated ARM routine of the configuration (Used 0: none; the
  // portable routine runs). Built on every host, run on ARM.
  CodeBuffer Code;
};

// How a frame's values reach the destination.
inline constexpr int32_t PCM_ROUTE_ONE = 0;     // one value to one channel
inline constexpr int32_t PCM_ROUTE_DUP = 1;     // one value to two channels
inline constexpr int32_t PCM_ROUTE_STEREO = 2;  // two values to two channels
inline constexpr int32_t PCM_ROUTE_MIX = 3;     // two values mixed into one channel
inline constexpr int32_t PCM_ROUTE_MATRIX = 4;  // more than two source channels, through Matrix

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

// Lets the converter use the vector forms the CpuCaps bits allow (SSE2 on
// x86-64); a converter made by PcmConv_Create runs the portable loops. The
// results are the same bytes either way.
void PcmConv_SetCpu(PcmConverter* c, uint32_t cpuCaps);
// Position and the error-feedback states back to 0.
void PcmConv_Reset(PcmConverter* c);

// A decoder's channel order of some channel count against the WAVE order:
// the decoder's channel at each WAVE position, and the speaker mask.
struct PcmChannelLayout {
  uint8_t Order[PCM_MAX_CHANNELS];
  int32_t Mask;
};

// Decoders whose channels come as planes in their own order, for more
// channels than a packet has planes: frame i of the result takes, in WAVE
// order, channel k from planes[layout.Order[k]][i] (channels of samples
// frames). The result is *buffer, grown (realloc) when *capacity (in
// values) is too small; nullptr when memory runs out.
int32_t* Pcm_Interleave32(const int32_t* const* planes, const PcmChannelLayout& layout, int32_t channels,
                          int32_t samples, int32_t** buffer, int32_t* capacity);

// The general loop for the configured pair, which the fixed loops of the hot
// pairs must match (kernel checks and benchmarks compare the two).
PcmRoutine PcmConv_GeneralRoutine(const PcmConverter* c);

// Generates the routine for ARM processors of the configured pair (Code)
// if it is not there: the ARM build makes it as it configures; other builds,
// which never run it, only when asked (its checks look at it).
void PcmConv_GenerateCode(PcmConverter* c);

// Whether Convert runs the generated routine for a call of frames frames
// from position: only on ARM, with a routine, and when the position stays
// within 31 bits.
bool PcmConv_RunsCode(const PcmConverter* c, int32_t frames, int32_t position);
