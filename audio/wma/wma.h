// Windows Media Audio decoding engine, versions 1 and 2 (format tags 0x0160
// and 0x0161): a push-fed decoder object with a four-state interface.
//
// The caller hands it packets (whole or in pieces) with Wma_EngineInput,
// decodes with Wma_EngineDecode (one subframe per call) and fetches the
// finished samples with Wma_EngineGetPcm as interleaved little-endian
// signed 16-bit PCM. The status word that every call writes says what to do
// next: 1 give the next packet, 2 decode, 3 fetch samples. Every parsing
// stage resumes where the bits ran out, so a frame may straddle any number
// of packets; the engine keeps its own copy of what it has not read yet, so
// the caller's data need not outlive the input call.
//
// All decoding arithmetic after the configuration is integer: spectral
// values and the samples of the reconstruction buffers carry five fraction
// bits (32 x the real value) in signed 32-bit words.
//
// Results are 32-bit codes in the style of system result codes; negative
// values are failures. Only the codec node turns them into ErrorCode values.
#pragma once

#include <cstdint>

using WmaResult = int32_t;

inline constexpr WmaResult WMARES_OK = 0;
// Internal: no further frame starts in the current packet.
inline constexpr WmaResult WMARES_NO_MORE_FRAMES = 4;
// Internal (and the answer of an input call): the packet sequence number
// jumped; decoding restarts at the first whole frame of this packet.
inline constexpr WmaResult WMARES_LOST_PACKET = 6;
inline constexpr WmaResult WMARES_FAIL = static_cast<int32_t>(0x80004005u);
inline constexpr WmaResult WMARES_OUT_OF_MEMORY = static_cast<int32_t>(0x8007000Eu);
inline constexpr WmaResult WMARES_INVALID_ARG = static_cast<int32_t>(0x80070057u);
inline constexpr WmaResult WMARES_NOT_SUPPORTED = static_cast<int32_t>(0x80040000u);
// The bitstream contradicts itself (corrupt or truncated frame).
inline constexpr WmaResult WMARES_BROKEN_FRAME = static_cast<int32_t>(0x80040002u);
// Internal: the bits ran out inside a frame; decoding resumes with the next packet.
inline constexpr WmaResult WMARES_ON_HOLD = static_cast<int32_t>(0x80040004u);
inline constexpr WmaResult WMARES_WRONG_STATE = static_cast<int32_t>(0x8004000Au);

// The status word (`WmaEngineStatus`).
enum WmaEngineStatus : int32_t {
  WMA_STATUS_NONE = 0,        // fresh, or a call failed: reset before further use
  WMA_STATUS_NEED_INPUT = 1,  // give the next packet
  WMA_STATUS_DECODE = 2,      // input held: decode
  WMA_STATUS_PCM_READY = 3,   // decoded samples wait to be fetched
};

// Stream description handed to Wma_EngineInit.
struct WmaStreamFormat {
  uint16_t FormatTag;      // 0x0160 version 1, 0x0161 version 2
  uint16_t Channels;
  uint32_t SampleRate;     // Hz
  uint32_t ByteRate;       // average bytes per second
  uint16_t BlockAlign;     // packet size in bytes
  uint16_t BitsPerSample;
  uint32_t ChannelMask;
  uint16_t DecodeFlags;    // from the format's extra data (WMA_FLAG_*)
};

// The requested output: the stream's rate, channels and mask, 16-bit integer.
struct WmaPcmFormat {
  uint32_t SampleRate;
  uint16_t Channels;
  uint32_t ChannelMask;
  uint16_t BitsPerSample;   // 16
  uint16_t BytesPerSample;  // 2
  uint16_t SampleType;      // 0: integer
};

// Decoding options: the first word holds option flags, the word at byte 24
// a mode number. Only all-zero options are accepted.
struct WmaDecodeOptions {
  uint16_t Flags;
  uint8_t Reserved[22];
  uint16_t Mode;
  uint16_t Reserved2;
};
static_assert(sizeof(WmaDecodeOptions) == 28);

// DecodeFlags bits.
inline constexpr uint16_t WMA_FLAG_EXP_VLC = 0x0001;         // Huffman-coded band exponents (else LSP)
inline constexpr uint16_t WMA_FLAG_BIT_RESERVOIR = 0x0002;   // superframes: frames cross packets
inline constexpr uint16_t WMA_FLAG_VARIABLE_BLOCK = 0x0004;  // variable block lengths (with 0x0002)
inline constexpr uint16_t WMA_FLAG_BLOCK_SPLIT = 0x0018;     // two-bit block subdivision exponent
inline constexpr uint16_t WMA_FLAG_BLOCK_ENVELOPE = 0x0020;  // LSP envelope at the block length

struct WmaEngine;

// A new engine, or null when out of memory (or flag non-zero with a negative value).
WmaEngine* Wma_EngineNew(int32_t flag, int32_t value);
// Lets the engine use the faster kernels that the CPU capabilities
// (CpuCaps, framework/device/cpu.h) allow; a new engine uses the portable
// ones. The output is the same either way.
void Wma_EngineUseCpu(WmaEngine* e, uint32_t cpuCaps);

// Validates the formats, configures the engine for the stream and resets it;
// status becomes 1 on success. pullSource must be null.
[[nodiscard]] WmaResult Wma_EngineInit(WmaEngine* engine, const WmaStreamFormat* stream, const WmaPcmFormat* pcm,
                                       const WmaDecodeOptions* options, int32_t* status, void* pullSource);

// Takes length bytes of a packet: a new packet when newPacket is non-zero,
// else the continuation of the current one. lastPacket (or a length of 0)
// marks the end of the input: once the bits run out the engine delivers the
// held-back tail of the last frame. A new packet with hasTime queues its time
// (100 ns units). Answers WMARES_OK, WMARES_LOST_PACKET or a failure; status 2.
WmaResult Wma_EngineInput(WmaEngine* engine, const uint8_t* data, uint32_t length, int32_t newPacket,
                          int32_t lastPacket, int32_t hasTime, int64_t time, int32_t* status, void* skip);

// Decodes the next subframe; samples receives the sample frames now ready.
// Requires status 2.
WmaResult Wma_EngineDecode(WmaEngine* engine, uint32_t* samples, int32_t* status, void* reserved);

// Fetches up to maxSamples ready sample frames into buffer (interleaved
// 16-bit), at most as many as fit in bufferBytes and at most 32767. bytes
// receives the bytes written, time the output time of the first sample
// (100 ns). Requires status 3.
WmaResult Wma_EngineGetPcm(WmaEngine* engine, uint32_t maxSamples, uint32_t* samples, uint8_t* buffer,
                           uint32_t bufferBytes, uint32_t* bytes, int64_t* time, int32_t* status);

// Clears all decoding state (not the configuration); the rest of the current
// packet is dropped and the next packet may carry any sequence number.
void Wma_EngineReset(WmaEngine* engine);

// Frees the engine and everything it holds.
void Wma_EngineDelete(WmaEngine* engine);
