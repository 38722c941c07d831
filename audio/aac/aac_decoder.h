// The AAC codec node `CAAC`: a codec (parent CODC) around the AAC-LC engine
// (audio/aac/aac.h). It takes either framed access units with an
// AudioSpecificConfig as extra data (MP4, Matroska, FLV, the RTP payloads)
// or a plain byte stream of ADTS or ADIF data (raw .aac files, transport
// streams), finds out which, estimates the byte rate of a byte stream and
// delivers 32-bit PCM with 27 fraction bits: one or two channels as planes
// straight from the engine's channel buffers, more interleaved in WAVE
// order into the node's buffer (the output down-mixes them when the device
// has fewer channels).
//
// `AAC_` is the raw AAC file class: the raw-audio base (engine/readers/raw_format.h)
// opens .aac files and publishes one stream of tag 0xAAC0 without rates;
// this codec finds the framing and the byte rate.
#pragma once

#include <cstdint>
#include <type_traits>

#include "audio/aac/aac.h"
#include "engine/graph/codec.h"
#include "framework/runtime/buffer.h"

inline constexpr FourCC AAC_DECODER_CLASS = FOURCC("CAAC");
inline constexpr FourCC AAC_FILE_CLASS = FOURCC("AAC_");

// The program's own audio format tag of AAC.
inline constexpr int32_t AAC_FORMAT_TAG = 0xAAC0;
// Error text numbers (group CAAC): the stream's configuration is refused;
// it is of a profile (object type) other than Low Complexity, named in the
// text.
inline constexpr int32_t AAC_ERR_UNSUPPORTED = 0x200;
inline constexpr int32_t AAC_ERR_PROFILE = 0x201;

// A byte stream is configured once this many bytes are buffered (LowDelay:
// the smaller count), so that the byte rate is measured over many frames.
inline constexpr int32_t AAC_CONFIG_BYTES = 16384;
inline constexpr int32_t AAC_CONFIG_BYTES_LOW_DELAY = 2048;
// The largest frame per channel: a byte stream is decoded once (channels +
// 1) times this many bytes are buffered.
inline constexpr int32_t AAC_MAX_FRAME_PER_CHANNEL = 768;
// Growth step of the input buffer.
inline constexpr int32_t AAC_INPUT_GROW = 2048;
// An input buffer holding more than AAC_INPUT_LIMIT unread bytes when a
// packet arrives has found no frame in them for a long time (garbage, or
// frames that are only dropped): only its last AAC_INPUT_KEEP bytes stay.
inline constexpr int32_t AAC_INPUT_LIMIT = 64 * 1024;
inline constexpr int32_t AAC_INPUT_KEEP = 4096;

struct AacDecoder {
  Codec Base;
  AacState Engine;
  ByteBuffer InputBuffer;  // bytes not yet decoded
  int32_t EngineReady;     // Engine was initialised for the current input format
  int32_t ErrorShown;      // the unsupported-stream error was reported for this input
  int32_t Configured;      // the engine has a configuration (extra data or the stream's header)
  int32_t Framed;          // every packet is exactly one access unit (AF_FRAMED)
  int32_t LowDelay;        // FLOW_LOW_DELAY
  Tick PrevTime;           // time of the previous packet (framed input)
  Tick OutTime;            // time of the next output; TICK_NOT_SET for none
  int32_t FormatHold;      // frames that may still be dropped before an output format change
  int32_t Draining;        // the producer ended the stream: everything buffered is decoded
  int32_t* Interleaved;    // more than two channels: the frame handed out (malloc)
  int32_t InterleavedSize; // its capacity in values
  int32_t Started;         // a frame went out since the input format was set
  // The first frame decoded only primes the overlap and is not output (after
  // a seek, or a stream whose container says so, AF_PRIMING): outputs then
  // run one access unit behind their packets. Otherwise every frame plays.
  int32_t Lagging;
};
static_assert(std::is_standard_layout_v<AacDecoder>);

// The codec's members (CODC contract).
ErrorCode Aac_Create(AacDecoder* node);
ErrorCode Aac_UpdateInput(Codec* codec);
void Aac_Flush(Codec* codec);
int Aac_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Byte rate of an ADTS stream from the chain of consecutive frames that
// starts at the first acceptable header of data[0, length): bytes x rate /
// samples. *start receives the chain's offset when the chain may be trusted
// to skip what precedes it (it reaches within 256 bytes of the end and spans
// 2 frames or more, or spans 32 frames or more), else -1. Answers 0 when no
// chain was found.
int32_t Aac_AdtsByteRate(const uint8_t* data, int32_t length, int32_t* start);

// Class blocks of CAAC and AAC_ (after CODC's and RAWA's).
extern const MetaEntry g_AacDecoderClasses[];
