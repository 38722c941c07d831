// Block-based ADPCM decoders, one class family over the abstract base
// `ADPC` (parent CODC): Microsoft ADPCM (`ADMS`), IMA ADPCM of WAV files
// (`ADIM`), QuickTime IMA4 (`ADIQ`) and G.726 (`G726`). The base gathers
// packet bytes until a whole block is there, decodes one block per output
// into 16-bit interleaved PCM and times it; the decode step branches on the
// node's class.
#pragma once

#include <cstdint>
#include <type_traits>

#include "audio/speech/g726.h"
#include "audio/speech/g726_variant.h"
#include "engine/graph/codec.h"
#include "framework/runtime/array.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC ADPCM_DECODER_CLASS = FOURCC("ADPC");
inline constexpr FourCC MS_ADPCM_CLASS = FOURCC("ADMS");
inline constexpr FourCC IMA_ADPCM_CLASS = FOURCC("ADIM");
inline constexpr FourCC IMA_QT_ADPCM_CLASS = FOURCC("ADIQ");
inline constexpr FourCC G726_DECODER_CLASS = FOURCC("G726");

// Block size when the format gives none; G.726 blocks are always
// ADPCM_G726_BLOCK bytes, QuickTime IMA4 blocks ADPCM_IMA4_BLOCK bytes per
// channel. A block larger than ADPCM_MAX_BLOCK is refused.
inline constexpr int32_t ADPCM_DEFAULT_BLOCK = 1024;
inline constexpr int32_t ADPCM_G726_BLOCK = 120;
inline constexpr int32_t ADPCM_IMA4_BLOCK = 34;
inline constexpr int32_t ADPCM_MAX_BLOCK = 1 << 20;

// The running state of an IMA decoder channel.
struct AdpcmImaState {
  int32_t Predictor;
  int32_t Index;
};

struct AdpcmDecoder {
  Codec Base;
  ByteBuffer Input;  // packet bytes not yet decoded
  Array Output;      // one decoded block: BlockSize x 8 bytes
  int32_t BlockSize;
  int32_t Channels;
  int32_t CodeBits;  // G.726 code size (2..5; another decodes nothing)
  G726State G726[2];  // one per channel; IMA and MS ADPCM blocks start afresh
  AdpcmImaState ImaQt[2];  // QuickTime IMA4: the running state per channel
  // G.726 written by ffmpeg's coder (its block alignment says so) decodes
  // with that coder's arithmetic.
  int32_t G726UsesVariant;
  G726VariantState G726Variant[2];
};
static_assert(std::is_standard_layout_v<AdpcmDecoder>);

// Step one of the block codecs (ADPCM, GSM, AMR): with a packet, the
// pending output's time becomes the packet's time moved back by the bytes
// still buffered before it (at the input's byte rate, not below 0), and
// the packet's bytes are appended to input (growing by grow bytes); without
// a packet the pending output is untimed. ERR_OUT_OF_MEMORY when the bytes
// do not fit.
ErrorCode Adpcm_BufferInput(Codec* codec, ByteBuffer* input, const Packet* packet, size_t grow);

// The codec's members (CODC contract).
ErrorCode Adpcm_UpdateInput(Codec* codec);
void Adpcm_Flush(Codec* codec);
int Adpcm_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Decoders of one block into out (interleaved 16-bit); each answers the
// samples written (all channels). The block's size and channel count must
// have passed the checks of Adpcm_UpdateInput.
int32_t Adpcm_DecodeIma(const uint8_t* block, int32_t size, int channels, int16_t* out);
// QuickTime IMA4 goes on from the running state of each channel where the
// block's header agrees with it (the same step index, the predictor within
// the 7 bits the header drops), else starts from the header; steps are
// scaled by shifts and adds, as the format's own decoders do.
int32_t Adpcm_DecodeImaQt(AdpcmImaState* states, const uint8_t* block, int channels, int16_t* out);
int32_t Adpcm_DecodeMs(const uint8_t* block, int32_t size, int channels, int16_t* out);
// Every whole code of size bytes (most significant bits first), so also
// the short last block of a stream; with variant states (nullptr: the
// recommendation's arithmetic) in the variant's arithmetic.
int32_t Adpcm_DecodeG726(G726State* states, G726VariantState* variant, const uint8_t* block, int32_t size,
                         int channels, int bits, int16_t* out);

// Class blocks of ADPC, ADMS, ADIM, ADIQ and G726 (after CODC's).
extern const MetaEntry g_AdpcmDecoderClasses[];
