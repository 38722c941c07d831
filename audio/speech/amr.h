// AMR narrow band and wide band:
//   AMRN, AMRW  codec nodes (parent CODC) over the 3GPP reference decoders
//               (opencore-amr): storage-format frames (a header byte with
//               the frame type, then the frame's bits) in, 16-bit mono PCM
//               out, one 20 ms frame per output;
//   AMFN, AMFW  .amr and .awb files (parent RAWA): the magic, then frames.
// The RTP payloads of AMR (AMPN, AMPW) are net/'s (net/rtp/amr_payload.cpp).
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "engine/readers/raw_format.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC AMR_NB_DECODER_CLASS = FOURCC("AMRN");
inline constexpr FourCC AMR_WB_DECODER_CLASS = FOURCC("AMRW");
inline constexpr FourCC AMR_NB_FILE_CLASS = FOURCC("AMFN");
inline constexpr FourCC AMR_WB_FILE_CLASS = FOURCC("AMFW");

inline constexpr int32_t AMR_NB_FORMAT_TAG = 0x57;
inline constexpr int32_t AMR_WB_FORMAT_TAG = 0x58;

// The frame type of a header or table-of-contents byte (bits 3-6).
constexpr int Amr_FrameType(uint8_t header) { return (header >> 3) & 15; }

// Narrow band: data bytes after the header byte by frame type (8: comfort
// noise; 9-15: none).
inline constexpr uint8_t AMR_NB_FRAME_DATA[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
// Wide band: the whole frame including the header byte (11-13: none;
// 14, 15: lost frame and no data, the header alone).
inline constexpr uint8_t AMR_WB_FRAME_BYTES[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 6, 0, 0, 0, 1, 1};

// The storage-format frame that starts with header (header byte included).
constexpr int32_t Amr_NbFrameBytes(uint8_t header) { return AMR_NB_FRAME_DATA[Amr_FrameType(header)] + 1; }
constexpr int32_t Amr_WbFrameBytes(uint8_t header) {
  const int32_t bytes = AMR_WB_FRAME_BYTES[Amr_FrameType(header)];
  return bytes > 0 ? bytes : 1;
}

struct AmrDecoder {
  Codec Base;
  ByteBuffer Input;  // packet bytes not yet decoded
  void* Library;     // the decoder interface's state; NULL without input
  int32_t Wide;      // AMRW
  int16_t Pcm[320];  // one decoded frame
};
static_assert(std::is_standard_layout_v<AmrDecoder>);

// The codec's members (CODC contract).
ErrorCode Amr_NbUpdateInput(Codec* codec);
ErrorCode Amr_WbUpdateInput(Codec* codec);
int Amr_NbProcess(Codec* codec, const Packet* packet, const FlowState* state);
int Amr_WbProcess(Codec* codec, const Packet* packet, const FlowState* state);
void Amr_NbFlush(Codec* codec);
void Amr_WbFlush(Codec* codec);

// Init members of the file classes.
ErrorCode Amr_NbOpenFile(RawAudioFormat* file);
ErrorCode Amr_WbOpenFile(RawAudioFormat* file);

// Class blocks: AMRN and AMRW (after CODC's; they need the decoder
// libraries), then AMFN and AMFW (after RAWA's).
extern const MetaEntry g_AmrDecoderClasses[];
extern const MetaEntry g_AmrFormatClasses[];
