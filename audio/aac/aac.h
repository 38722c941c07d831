// AAC Low Complexity decoding engine: configuration (AudioSpecificConfig,
// ADTS, ADIF, program config elements), raw_data_block syntax, the spectral
// tools and the filterbank, all in 32-bit integer arithmetic.
//
// Output: one plane per channel of FrameLength (1024) 32-bit samples with 27
// fraction bits (full scale 2^27), not clipped. The planes live in the
// engine's channel buffers and stay valid until the next call.
//
// Input buffers: the engine reads through the shared BitReader, whose refill
// loads up to 4 bytes past the data it is given. Every caller keeps at least
// 4 readable bytes after `data + length` (every ByteBuffer keeps 256).
#pragma once

#include <cstdint>

#include "engine/bits/bitreader.h"
#include "engine/graph/packet.h"
#include "framework/runtime/memory.h"

inline constexpr int AAC_MAX_CHANNELS = 16;
inline constexpr int AAC_MAX_BANDS = 64;   // scale-factor bands per window group (51 at most)
inline constexpr int AAC_MAX_GROUPS = 8;
inline constexpr int AAC_TNS_MAX_ORDER = 20;  // filters of a higher order run at this order

// One window sequence's filterbank routine: (current window shape, previous
// window shape, frame area of a channel buffer (1024 coefficients on entry,
// 1024 output samples on return; the 1024 words of overlap precede it),
// scratch of 1024 words).
using AacFilterbankFn = void (*)(int shape, int prevShape, int32_t* frame, int32_t* scratch);
// Requantises `count` (a multiple of 4) sign-magnitude values of a band from
// its row of 16 ready magnitudes, as if every magnitude were below 16 (the
// low 4 bits pick the entry); answers the OR of the magnitudes, so that 16
// or more tells that some need the general path.
using AacReadyBandFn = int (*)(const int32_t* ready, const int16_t* quant, int32_t* out, int count);

enum AacWindowSequence { AAC_ONLY_LONG = 0, AAC_LONG_START = 1, AAC_EIGHT_SHORT = 2, AAC_LONG_STOP = 3 };

// One channel stream as parsed: window information, per group and band the
// section codebook, the scale factor (or noise energy, or intensity position)
// and the middle/side flag, pulse and TNS data.
struct AacIcs {
  uint8_t WindowSequence;
  uint8_t WindowShape;
  uint8_t MaxSfb;
  uint8_t NumWindowGroups;
  uint8_t GroupLength[AAC_MAX_GROUPS];
  uint8_t NumSwb;                  // bands of the rate's table for this window length
  const uint16_t* SwbOffset;       // band start lines (NumSwb + 1 entries)
  uint8_t Codebook[AAC_MAX_GROUPS][AAC_MAX_BANDS];
  int16_t ScaleFactor[AAC_MAX_GROUPS][AAC_MAX_BANDS];
  uint8_t MsUsed[AAC_MAX_GROUPS][AAC_MAX_BANDS];
  // Pulse data (long windows only).
  uint8_t PulsePresent;
  uint8_t PulseCount;
  uint8_t PulseStartSfb;
  uint8_t PulseOffset[4];
  uint8_t PulseAmp[4];
  // TNS, per window (1 for long windows, 8 for short), at most 3 filters.
  uint8_t TnsFilters[8];
  uint8_t TnsCoefRes[8];
  uint8_t TnsLength[8][3];
  uint8_t TnsOrder[8][3];   // as transmitted (0..31)
  uint8_t TnsDirection[8][3];
  uint8_t TnsCompress[8][3];
  uint8_t TnsCoef[8][3][32];  // raw coefficient codes
};

// The last program config element: channel count, object type, rate index
// and the output position of each element tag (0xFF: none).
struct AacProgramConfig {
  int32_t Valid;
  int32_t Channels;
  int32_t ObjectType;
  int32_t RateIndex;
  uint8_t SinglePosition[16];  // SCE and LFE elements share it
  uint8_t PairPosition[16];
};

// Dynamic range information of the last fill element; parsed, never applied.
struct AacDynamicRange {
  int32_t BandCount;
  int32_t ProgramRefLevel;
  uint8_t BandTop[17];
  uint8_t Sign[17];
  uint8_t Control[17];
  uint8_t Excluded[57];
};

struct AacState {
  BitReader Reader;
  const uint8_t* End;
  int32_t ObjectType;
  int32_t ElementChannels;
  int32_t Channels;
  int32_t OutChannels;
  int32_t RateIndex;
  int32_t SampleRate;
  int32_t FrameLength;
  int32_t AdtsLeft;
  uint8_t Downmix;
  int8_t SbrMode;
  uint8_t Adts;
  uint8_t SkipOutput;
  uint8_t Configured;  // a configuration (or a completed output format) was seen
  AacFilterbankFn Filterbank[4];
  AacReadyBandFn ReadyBand;
  int32_t NoiseSeed;
  Allocator* Alloc;
  AacDynamicRange DynamicRange;
  AacProgramConfig Pce;
  int32_t* ChannelBuffer[AAC_MAX_CHANNELS];
  uint8_t PrevShape[AAC_MAX_CHANNELS];
  uint8_t OutputMap[AAC_MAX_CHANNELS];
  // Element tag and kind (0 single, 1 first of a pair, 2 second of a pair) of
  // each channel decoded in the current frame, for the output placement.
  uint8_t ChannelTag[AAC_MAX_CHANNELS];
  uint8_t ChannelKind[AAC_MAX_CHANNELS];
  // Window sequence and shape of each channel decoded in the current
  // frame: its filterbank runs once the whole frame has been read, so that
  // a frame found damaged at a later element leaves no channel's overlap
  // changed.
  uint8_t FrameSequence[AAC_MAX_CHANNELS];
  uint8_t FrameShape[AAC_MAX_CHANNELS];
  AacIcs Ics[2];
  // Quantised values of an element's two channels (sign-magnitude: bit 0 the
  // sign, bits 1-15 the magnitude); the filterbank reuses the same memory as
  // its 1024-word scratch once the values are requantised.
  union {
    int16_t Spectrum[2][1024];
    int32_t Scratch[1024];
  };
};

// Builds the shared tables (once per process), clears the record and picks
// the filterbank set from the CPU capability word. Always 0.
int Aac_Init(AacState* state, uint32_t cpuCaps, Allocator* allocator, bool downmix);
// Frees every channel buffer through the allocator.
void Aac_Close(AacState* state);
// Flush: AdtsLeft = 0; the next decoded frame primes the overlap and is not output.
void Aac_Reset(AacState* state);
// AudioSpecificConfig: 1 accepted, 0 refused.
int Aac_ParseConfig(AacState* state, const uint8_t* data, int length);
// Configuration from the stream: 0 for ADTS, the header length for ADIF,
// -1 refused.
int Aac_ParseHeader(AacState* state, const uint8_t* data, int length);
// Decodes one raw_data_block (after an ADTS header when the stream has
// them). Returns the bytes consumed (0: nothing decoded). `planes` receives
// up to AAC_MAX_CHANNELS plane pointers; `planeBytes` is FrameLength * 4 when
// a frame was output, else 0. In an ADTS stream the bytes before the sync
// word (or the first 1024 bytes searched without finding one) are consumed
// even when no frame is decoded.
int Aac_DecodeFrame(AacState* state, const uint8_t* data, int length, int32_t** planes, int* planeBytes);
// Writes the PCM output format (planar, 32 bits, 27 fraction bits, the
// engine's rate and output channels); completes the engine from the format
// when no configuration was seen. 1 when the format changed.
int Aac_OutputFormat(AacState* state, AudioFormat* format);
