// The Vorbis codec node `VORV` (parent CODC) over Tremor, the integer
// Vorbis decoder: the Ogg reader hands over the stream's parsed
// information as borrowed extra data (ExtraLength -1) and every packet as
// the library's packet record (packet Data[0], Length sizeof(ogg_packet)).
// Output: the library's channel buffers as planes of 32-bit samples with
// 24 fraction bits; more than two channels interleaved into the node's
// buffer in WAVE order (Vorbis orders them front left, centre, front
// right, surrounds, LFE).
#pragma once

#include <tremor/ivorbiscodec.h>

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"

inline constexpr FourCC VORBIS_DECODER_CLASS = FOURCC("VORV");
inline constexpr int32_t VORBIS_FORMAT_TAG = 0x1674F;

struct VorbisDecoder {
  Codec Base;
  vorbis_dsp_state Dsp;
  vorbis_block Block;
  int32_t Ready;    // Dsp and Block are set up for the input
  int32_t Samples;  // samples per channel handed out and not yet marked read
  int32_t* Interleaved;      // more than two channels: the frames handed out (malloc)
  int32_t InterleavedSize;   // its capacity in values
};
static_assert(std::is_standard_layout_v<VorbisDecoder>);

// The codec's members (CODC contract).
ErrorCode Vorbis_UpdateInput(Codec* codec);
void Vorbis_Flush(Codec* codec);
int Vorbis_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Class block of VORV (after CODC's).
extern const MetaEntry g_VorbisDecoderClasses[];
