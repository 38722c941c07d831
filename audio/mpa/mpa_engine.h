// MPEG audio decoder engine: Layers I, II and III of MPEG-1 (32, 44.1 and
// 48 kHz), MPEG-2 (16, 22.05, 24 kHz) and MPEG-2.5 (8, 11.025, 12 kHz).
//
// A plain record with functions: the caller hands it a pointer into its
// input, receives subband samples of one frame in a scratch array and turns
// them into per-channel planes of PCM with MpegAudio_Synthesize. All
// arithmetic after the one-time table set-up is 32-bit integer; spectral
// values, subband samples and output samples carry 27 fraction bits (full
// scale 1.0 = 2^27) in signed 32-bit words and are not clipped.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "engine/bits/bitreader.h"
#include "framework/device/cpu.h"

inline constexpr int MPA_FRAC_BITS = 27;
inline constexpr int MPA_MAX_SAMPLES = 1152;     // per channel and frame
inline constexpr int MPA_SCRATCH_WORDS = 2 * 1152;
inline constexpr int MPA_RESERVOIR_BYTES = 512;
inline constexpr int MPA_MAIN_DATA_BYTES = 2048;
// The synthesis ring of a channel: 16 blocks of 32 values of 16 fraction
// bits (512 values), each kept in two 16-bit words (its top bits and its low
// 11 bits), the size of 512 32-bit words.
inline constexpr int MPA_SYNTH_RING_HALVES = 2 * 512;

// IMDCT, windowing and overlap-add of one channel's granule.
//   spectrum  576 values (27 fraction bits), aliasing already reduced;
//             the routine may scratch it
//   output    18 time slots x 32 subbands, written time-major with a stride
//             of 32 words per slot
//   overlap   576 words of this channel's second halves, updated
//   blockType 0..3, mixed 0/1 (the first two subbands then use window 0)
using MpaHybridFn = void (*)(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed);

// Polyphase synthesis of one block of 32 subband samples into 32 PCM
// samples (all 27 fraction bits). ring is the channel's state of 16 blocks
// (MPA_SYNTH_RING_HALVES 16-bit words, see mpa_synth.cpp), phase its
// current position (0..15), which the caller steps afterwards.
using MpaSynthFn = void (*)(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm);
// The same for count (1..18) consecutive blocks (32 words apart in subbands
// and in pcm), the phase stepped down by one after each, as count calls of
// MpaSynthFn would.
using MpaSynthBlocksFn = void (*)(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm, int count);

// Layer III requantisation of count lines of a band whose step has a table
// of the magnitudes 0..15 (small): each line with a magnitude below 16
// becomes small[magnitude] with the sign of its quantised value. Answers
// whether a magnitude of 16 or more was met (the lines are then unfinished).
using MpaSmallLinesFn = bool (*)(const int32_t* quantised, int32_t* lines, int count, const int32_t* small);

// Layer III middle/side stereo of count lines, from the front, as far as the
// lines allow 32-bit sums (groups of lines, each of magnitudes below 2^30):
// answers how many lines it did; the portable loop does the rest.
using MpaMidSideFn = int (*)(int32_t* left, int32_t* right, int count);

// Layer III alias reduction at the boundaries of subbands 1..boundaries
// with the butterflies cs and ca (8 each, 31 fraction bits).
using MpaAliasFn = void (*)(int32_t* lines, int boundaries, const int32_t* cs, const int32_t* ca);

struct MpegAudioState {
  BitReader Reader;
  const uint8_t* End;    // end of the data the reader may use, plus 4
  int32_t Consumed;      // bytes of the caller's data consumed by the last call
  int32_t Samples;       // samples per channel of the last decoded frame
  int32_t Layer;         // 1, 2 or 3
  int32_t Channels;      // 1 for single-channel mode, else 2
  int32_t SampleRate;    // Hz
  int32_t BitRate;       // bits per second
  uint32_t Header;       // current frame header, first byte in the top bits
  int32_t RateIndex;     // 0..6: 44.1, 48, 32, 22.05, 24, 16 (11.025, 12), 8 kHz
  int32_t MainDataBegin; // Layer III main_data_begin of the current frame
  int32_t Mode;
  int32_t ModeExtension;
  int32_t FrameLength;   // bytes incl. header; -1 free format not measured; 0 none pending
  int32_t ReservoirFill; // bytes held at the end of the reservoir (0..512)
  int32_t SynthPhase[2]; // per channel, 0..15
  uint8_t Lsf;           // 1 for MPEG-2 and MPEG-2.5
  uint8_t NoCrc;
  uint8_t LostSync;
  uint8_t FreeFormat;
  // The last decoded frame is a Layer III frame that carries a Xing, Info
  // or VBRI header in its main data (an encoder's stream header, silence
  // as audio).
  uint8_t HeaderFrame;
  // Granules muted because damaged data asked for values that the words
  // cannot hold (at or beyond 16 times full scale), since Init.
  int32_t MutedGranules;
  // Free format: the length of the last measured frame without its padding
  // and the header bits it was measured for (0: none yet).
  int32_t FreeFormatBase;
  uint32_t FreeFormatHeader;
  MpaHybridFn HybridFn;
  MpaSynthFn SynthFn;
  MpaSynthBlocksFn SynthBlocksFn;  // null: SynthFn block by block
  MpaSmallLinesFn SmallLinesFn;    // null: the portable loop
  MpaMidSideFn MidSideFn;          // null: the portable loop
  MpaAliasFn AliasFn;              // null: the portable loop
  // The Layer III bit reservoir (its last ReservoirFill bytes) directly
  // followed by the current frame's main data, so that both form one run.
  uint8_t ReservoirAndMainData[MPA_RESERVOIR_BYTES + MPA_MAIN_DATA_BYTES];
  int32_t Overlap[2][576];
  int32_t OutputPlanes[2][MPA_MAX_SAMPLES];
  int16_t SynthRing[2][MPA_SYNTH_RING_HALVES];
};

// Builds the shared tables once per process (thread-safe), clears the record
// and chooses the processor-specific routines from the capability word.
void MpegAudio_Init(MpegAudioState* state, uint32_t cpuCaps);

// Forgets the pending header, the reservoir and the filter states; the next
// frame must be confirmed by the header behind it.
void MpegAudio_Reset(MpegAudioState* state);

// Finds and decodes at most one frame of data[0..length). Consumed tells how
// many bytes to drop from the front whatever the result. Returns 0 with the
// frame's subband samples in scratch (channel c at c x 1152, MPA_SCRATCH_WORDS
// words) or ERR_NEED_MORE_DATA.
[[nodiscard]] ErrorCode MpegAudio_DecodeFrame(MpegAudioState* state, const uint8_t* data, int32_t length,
                                              int32_t* scratch);

// Turns the decoded subband samples into Samples PCM values per channel in
// OutputPlanes.
void MpegAudio_Synthesize(MpegAudioState* state, const int32_t* scratch);

// Layer decoders, called by MpegAudio_DecodeFrame with the reader set up on
// the frame body (after the CRC). Results: blocks of 32 subband samples per
// channel (12, 36, or 18 per Layer III granule), 0 when a Layer III frame only
// fed the reservoir, -1 when the frame is damaged.
int MpegAudio_DecodeLayer1(MpegAudioState* state, int32_t* scratch);
int MpegAudio_DecodeLayer2(MpegAudioState* state, int32_t* scratch);
int MpegAudio_DecodeLayer3(MpegAudioState* state, int32_t* scratch);

// Portable routines (the ARMv6 forms must give identical results).
void MpegAudio_HybridPortable(int32_t* spectrum, int32_t* output, int32_t* overlap, int blockType, int mixed);
void MpegAudio_SynthPortable(int16_t* ring, int phase, const int32_t* subbands, int32_t* pcm);
