// The H.264 decoder in the media pipeline: the codec node `AVC_` (parent
// CODC) around one embedded AvcInstance, and `RAVC`, the reader of raw
// H.264 byte-stream files (start codes, one video stream, cut into packets
// anywhere; the decoder finds the access units).
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"
#include "engine/readers/raw_format.h"
#include "h264/avc.h"

inline constexpr FourCC AVC_DECODER_CLASS = FOURCC("AVC_");
inline constexpr FourCC AVC_STREAM_CLASS = FOURCC("RAVC");
inline constexpr FourCC AVC_ERROR_GROUP = FOURCC("AVC_");

// Input pixel-format flag of demuxers whose packet times belong to the
// pictures in those packets (the decoder then keeps times with pictures
// instead of handing them out in arrival order).
inline constexpr uint32_t AVC_INPUT_FRAME_TIMES = PF_FRAME_TIMES;
// Extrapolated picture duration when the input has no frame rate: 40 ms.
inline constexpr Tick AVC_DEFAULT_DURATION = 655;
// Process answer: show this picture although the input is late (the first
// picture after a skip or a flush).
inline constexpr int AVC_READY_SHOWN = CODEC_SHOW_ALWAYS;

struct AvcDecoder {
  Codec Base;
  AvcInstance Decoder;
  Tick FrameDuration;    // ticks per picture from the input's frame rate
  int32_t DecodeCount;   // decoder calls since the last skipped picture or flush
  int32_t NoDeblock;     // the advanced setting "no deblocking"
  int32_t ReportArmed;   // the first decoder failure of this input format is still to report
  int32_t Late;          // the last packet came late (drop level above 0)
  int32_t Draining;      // the last call ended the stream
  int32_t BaseFlags;     // decode flags for the whole input format
  int32_t HasOutput;     // a picture went out since the last flush (Resend has one)
  int32_t OutputGeneration;  // the decoder's picture pool the last output belongs to
  int32_t Initialised;   // Decoder holds state to free
  Node* Advanced;        // listened to for the deblocking setting, or NULL
};
static_assert(std::is_standard_layout_v<AvcDecoder>);

// The reader: a raw video reader (SeekPos and SeekTime where every raw
// video reader keeps them).
using AvcStream = RawVideoFormat;

// The codec's members.
ErrorCode Avc_Create(AvcDecoder* node);
void Avc_Destroy(AvcDecoder* node);
int Avc_DeblockChanged(void* node);
ErrorCode Avc_UpdateInput(Codec* codec);
void Avc_Flush(Codec* codec);
int Avc_Process(Codec* codec, const Packet* packet, const FlowState* state);
ErrorCode Avc_Resend(AvcDecoder* node);

// The reader's members.
ErrorCode Avc_OpenStream(AvcStream* reader);
ErrorCode Avc_SeekStream(AvcStream* reader, Tick time, filepos_t filePos, bool exact);

// Class blocks of AVC_ and RAVC (after CODC's, FMTB's and the raw bases').
extern const MetaEntry g_AvcClasses[];
