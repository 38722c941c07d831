// G.711 A-law and u-law decoders: `LAW_` (abstract, parent CODC) expands
// each byte through a 256-entry table of 16-bit samples that the concrete
// class builds when a node is made; `ALAW` and `ULAW` fill the table.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "framework/runtime/array.h"

inline constexpr FourCC LAW_DECODER_CLASS = FOURCC("LAW_");
inline constexpr FourCC ALAW_DECODER_CLASS = FOURCC("ALAW");
inline constexpr FourCC ULAW_DECODER_CLASS = FOURCC("ULAW");

struct LawDecoder {
  Codec Base;
  Array Output;        // the 16-bit samples of the last packet
  int16_t Table[256];  // the sample of each byte value
};
static_assert(std::is_standard_layout_v<LawDecoder>);

// The G.711 expansion of one byte.
int16_t Law_ALawSample(uint8_t byte);
int16_t Law_MuLawSample(uint8_t byte);

// Constructors: the table of the class's law.
ErrorCode Law_CreateALaw(LawDecoder* node);
ErrorCode Law_CreateMuLaw(LawDecoder* node);
// The codec's members (CODC contract).
ErrorCode Law_UpdateInput(Codec* codec);
int Law_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Class blocks of LAW_, ALAW and ULAW (after CODC's).
extern const MetaEntry g_LawDecoderClasses[];
