// What the readers that decode whole files through a library share
// (WavPack, FLAC, Musepack, MIDI): they deliver PCM packets themselves from
// one reused buffer, so no codec node comes between them and the output.
//
// Each SendStream call offers a packet still pending from the last call
// first, then waits until DECODED_INPUT_THRESHOLD bytes are buffered (so a
// block never stalls the process thread on input) unless the input has
// ended, decodes one block and offers it timed by the samples before it.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "engine/demux/demux.h"

inline constexpr int32_t DECODED_INPUT_THRESHOLD = 0x20000;

// Bytes a decoded sample of this depth takes (1 to 4).
int32_t Pcm_SampleBytes(int32_t bits);
// Writes count samples of the given depth as little-endian PCM of
// Pcm_SampleBytes(bits) bytes each, stride bytes apart (8 bits: value +
// 128; depths between whole bytes are shifted up to fill theirs). out may
// be the samples' own memory when stride is at most 4.
void Pcm_PackSamples(const int32_t* samples, int32_t count, int32_t bits, uint8_t* out, int32_t stride);

// The stream's format as PCM of bits significant bits per sample, in whole
// bytes (8 bits: unsigned; the binary point below the top bit of bits),
// one packet per round without lateness rules.
void Decoded_SetPcmFormat(DemuxStream* stream, int32_t rate, int32_t channels, int32_t bits);
// Duration of samples at rate, saturated to the Tick range.
Tick Decoded_Duration(int64_t samples, int32_t rate);

// Offers the stream's pending packet. True when the caller must return
// *result at once (the consumer is busy or a resynchronisation finished).
bool Decoded_OfferPending(Demuxer* demuxer, DemuxStream* stream, ErrorCode* result);
// Whether a decode should wait for more buffered input.
bool Decoded_WaitInput(Demuxer* demuxer);
// Offers samples frames of frameBytes from data as the stream's packet,
// timed by *position at rate; *position moves past them. The consumer's
// ERR_BUFFER_FULL or ERR_NEED_MORE_DATA count as success (the packet stays
// pending).
ErrorCode Decoded_SendPcm(Demuxer* demuxer, DemuxStream* stream, uint8_t* data, int32_t samples, int32_t frameBytes,
                          int64_t* position, int32_t rate);

// Tags through the demuxer's MetaHook (nothing without one), read through
// the primary reader, which is left at the start of the file: the ID3v1
// tag of the last 128 bytes, and an ID3v2 tag at the start.
void Decoded_ReadId3V1(Demuxer* demuxer);
void Decoded_ReadId3V2(Demuxer* demuxer);

// The sample a seek goes to: time at rate, rounded, or, without a time
// (negative), the file position's share of the duration. ERR_NOT_SUPPORTED
// when neither gives one (no time, and no position, duration or file size).
ErrorCode Decoded_SeekTarget(const Demuxer* demuxer, Tick time, filepos_t position, int32_t rate, int64_t* sample);

// Moves the decoder of self to sample; false when the library cannot.
using DecodedSeekFn = bool (*)(void* self, int64_t sample);
// The Seek member of these readers: nothing moves without a time and a
// position; a target at or past total (the stream's samples, -1 unknown)
// ends the stream (*atEnd set) without asking the library; otherwise the
// library seeks (ERR_NOT_SUPPORTED when it cannot). *decodePosition
// becomes the target and every stream is flushed, so nothing decoded
// before the seek is delivered after it.
ErrorCode Decoded_Seek(Demuxer* demuxer, Tick time, filepos_t position, int32_t rate, int64_t total, DecodedSeekFn seek,
                       void* self, int64_t* decodePosition, int32_t* atEnd);
