// The Speex codec node `SPEX` (parent CODC) over the speex library: one
// Speex packet (one or more frames) per input packet, one frame per output
// as 16-bit PCM, stereo through the library's in-band stereo handler. The
// stream's Speex header comes as the format's extra data, or is made from
// its rate and channels.
#pragma once

#include <speex/speex_bits.h>
#include <speex/speex_callbacks.h>

#include <cstdint>
#include <type_traits>

#include "engine/graph/codec.h"

inline constexpr FourCC SPEEX_DECODER_CLASS = FOURCC("SPEX");

// Frames dropped after a flush, unless a packet at time 0 comes first.
inline constexpr int32_t SPEEX_DROP_AFTER_FLUSH = 4;
// Bytes of a Speex header in the format's extra data (the library's
// header record as stored in a stream).
inline constexpr int32_t SPEEX_HEADER_BYTES = 80;
// Samples of the largest frame (ultra-wide band) of each channel.
inline constexpr int32_t SPEEX_MAX_FRAME = 640;

struct SpeexDecoder {
  Codec Base;
  void* Decoder;              // the library's decoder state; NULL without input
  SpeexBits Bits;             // the packet being decoded
  int32_t BitsReady;          // Bits and Held were initialised (own buffers)
  // A packet offered before the frames of the current one were all taken
  // (the first output while synchronising), decoded after them.
  SpeexBits Held;
  int32_t HeldWaiting;
  Tick HeldTime;
  void* Stereo;               // SpeexStereoState of a stereo stream, else NULL
  SpeexCallback StereoHandler;
  int32_t FramesPerPacket;
  int32_t FramesLeft;         // frames of the current packet not decoded yet
  int32_t ExtraHeaders;       // header packets still to skip
  int32_t DropCount;          // decoded frames still to throw away
  int32_t FrameSize;          // samples per channel of one frame
  int32_t Channels;
  int16_t Frame[2 * SPEEX_MAX_FRAME];
};
static_assert(std::is_standard_layout_v<SpeexDecoder>);

// The codec's members (CODC contract).
ErrorCode Speex_UpdateInput(Codec* codec);
void Speex_Flush(Codec* codec);
int Speex_Process(Codec* codec, const Packet* packet, const FlowState* state);

// Class block of SPEX (after CODC's).
extern const MetaEntry g_SpeexDecoderClasses[];
