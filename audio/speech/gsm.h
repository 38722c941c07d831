// GSM 06.10 codec nodes over libgsm: `GSMC` decodes plain 33-byte frames
// (AIFF-C "GSM "), `GSMS` (derived from it) the 65-byte blocks of the
// Microsoft WAV49 packing (two frames each). Both give 16-bit mono PCM,
// one block per output.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC GSM_DECODER_CLASS = FOURCC("GSMC");
inline constexpr FourCC GSM_MS_DECODER_CLASS = FOURCC("GSMS");

inline constexpr int32_t GSM_FRAME_BYTES = 33;
inline constexpr int32_t GSM_MS_BLOCK_BYTES = 65;
inline constexpr int32_t GSM_FRAME_SAMPLES = 160;

struct GsmDecoder {
  Codec Base;
  ByteBuffer Input;  // packet bytes not yet decoded
  void* Library;     // the libgsm handle; NULL without input
  int32_t BlockSize;  // GSM_FRAME_BYTES or GSM_MS_BLOCK_BYTES
  int16_t Pcm[2 * GSM_FRAME_SAMPLES];
};
static_assert(std::is_standard_layout_v<GsmDecoder>);

// The codec's members (CODC contract).
ErrorCode Gsm_UpdateInput(Codec* codec);
void Gsm_Flush(Codec* codec);
int Gsm_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Class blocks of GSMC and GSMS (after CODC's).
extern const MetaEntry g_GsmDecoderClasses[];
